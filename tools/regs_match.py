#!/usr/bin/env python3
"""Compares two register dumps (ours and a reference) frame by frame.

Each dump is rebuilt into the full register state after every frame, so a single
early difference does not make every later line differ. Prints the frame counts,
the share of frames whose fourteen registers (and R13 write) are identical, the
registers that differ most often, and the first differing frames.

usage: regs_match.py OURS REF [--show N]
"""
import sys
from collections import Counter


def frames(path):
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    state = [0] * 14
    out = []
    for line in lines[1:]:
        r13_written = False
        if line != "=":
            line = line.ljust(28)
            for r in range(14):
                cell = line[2 * r:2 * r + 2]
                if cell.strip():
                    state[r] = int(cell, 16)
                    if r == 13:
                        r13_written = True
        out.append((tuple(state), r13_written))
    return out


def main():
    args = sys.argv[1:]
    show = 10
    if "--show" in args:
        i = args.index("--show")
        show = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    ours, ref = frames(args[0]), frames(args[1])
    n = min(len(ours), len(ref))
    same = 0
    per_register = Counter()
    shown = 0
    for i in range(n):
        if ours[i] == ref[i]:
            same += 1
            continue
        diffs = [r for r in range(14) if ours[i][0][r] != ref[i][0][r]]
        if ours[i][1] != ref[i][1]:
            diffs.append("R13 write")
        per_register.update(str(d) for d in diffs)
        if shown < show:
            detail = ", ".join(
                f"R{d}: ours {ours[i][0][d]:02X} ref {ref[i][0][d]:02X}" if isinstance(d, int)
                else f"{d}: ours {ours[i][1]} ref {ref[i][1]}" for d in diffs)
            print(f"frame {i}: {detail}")
            shown += 1
    print(f"frames: ours {len(ours)}, reference {len(ref)}")
    share = 100.0 * same / max(len(ref), 1)
    print(f"identical frames: {same} of {len(ref)} reference frames ({share:.2f}%)")
    if per_register:
        print("differing frames per register: " +
              ", ".join(f"R{k}={v}" if k.isdigit() else f"{k}={v}" for k, v in per_register.most_common()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
