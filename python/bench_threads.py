#!/usr/bin/python3
"""How fast quibel.read renders, and what eight Python threads gain over one.

usage: bench_threads.py [SONG...] [--threads N] [--repeat R]

Renders each song (default: the first eight songs of the corpus's SongInLines5.ay,
of about equal cost, or the demo song eight times) once on one thread after
another, then all at once on N threads, and prints the
wall times, the speed-up and the times real time. The GIL is released while the
library renders, so the threads run in parallel.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import List, Tuple

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
os.environ.setdefault("QUIBEL_LIBRARY", str(HERE.parent / "build" / "lib" / "libquibel.so.1"))
import quibel  # noqa: E402

CORPUS = HERE.parent.parent / "shared" / "corpus"
MANY_SONGS = CORPUS / "SongInLines5.ay"


def render(job: Tuple[str, int]) -> float:
    """Seconds of audio rendered."""
    samples, rate = quibel.read(job[0], track=job[1])
    return len(samples) / rate


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("songs", nargs="*")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the fastest counts")
    args = parser.parse_args()
    songs: List[Tuple[str, int]] = [(s, 0) for s in args.songs] or (
        [(str(MANY_SONGS), t) for t in range(8)] if MANY_SONGS.is_file()
        else [(str(HERE.parent / "examples" / "demo.psg"), 0)] * 8
    )
    print(f"quibel {quibel.version()} from {quibel.library_path()}; {len(songs)} songs, {os.cpu_count()} processors")
    audio = sum(render(s) for s in songs)  # also warms the page cache

    serial = min(_timed(lambda: [render(s) for s in songs]) for _ in range(args.repeat))
    with ThreadPoolExecutor(args.threads) as pool:
        parallel = min(_timed(lambda: list(pool.map(render, songs))) for _ in range(args.repeat))
    print(f"{audio:.0f} s of audio")
    print(f"one thread, in turn: {serial:.2f} s wall ({audio / serial:.0f}x real time)")
    print(f"{args.threads} threads at once:  {parallel:.2f} s wall ({audio / parallel:.0f}x real time), "
          f"{serial / parallel:.2f}x faster")
    return 0


def _timed(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


if __name__ == "__main__":
    sys.exit(main())
