"""python3 -m quibel info FILE... | render FILE OUT.wav: a quick check of the package."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import Error, formats, info, library_path, version, write


def _describe(path: str) -> str:
    song = info(path)
    lines = [
        path,
        f"  format: {song.format}",
        f"  title: {song.title}",
        f"  author: {song.author}",
    ]
    if song.comment:
        lines.append(f"  comment: {song.comment}")
    lines += [
        f"  length: {song.frames} frames ({song.seconds:.2f} s at {song.frame_rate:g} frames/s)",
        f"  loop frame: {song.loop_frame}",
        f"  chips: {song.chips} x {song.chip} at {song.clock} Hz",
    ]
    if len(song.tracks) > 1:
        lines.append(f"  songs: {len(song.tracks)}")
        lines += [f"    {t.index:2d}  {t.seconds:7.2f} s  {t.title}" for t in song.tracks]
    return "\n".join(lines)


def main(argv: Optional[List[str]] = None) -> int:
    """The command line; returns the exit status."""
    parser = argparse.ArgumentParser(prog="python3 -m quibel", description=__doc__)
    parser.add_argument("--version", action="store_true", help="the library's version and where it was loaded from")
    commands = parser.add_subparsers(dest="command")
    about = commands.add_parser("info", help="describe songs")
    about.add_argument("files", nargs="+", metavar="FILE")
    render = commands.add_parser("render", help="render a song to an audio file (WAV, FLAC, Ogg, Opus, MP3)")
    render.add_argument("file", metavar="FILE")
    render.add_argument("out", metavar="OUT")
    render.add_argument("-r", "--rate", type=int, default=None, help="sample rate in Hz (default 44100)")
    render.add_argument("--track", type=int, default=0, help="song of a many-song file, from 0")
    render.add_argument("--loops", type=int, default=0, help="more times through the loop")
    render.add_argument("--fade", type=float, default=0.0, help="with --loops: fade the last S seconds")
    commands.add_parser("formats", help="the formats the library plays")
    args = parser.parse_args(argv)

    if args.version:
        print(f"quibel {version()} ({library_path()})")
        return 0
    try:
        if args.command == "info":
            status = 0
            for path in args.files:
                try:
                    print(_describe(path))
                except Error as error:
                    print(error, file=sys.stderr)
                    status = 1
            return status
        if args.command == "render":
            write(args.out, args.file, args.rate, track=args.track, loops=args.loops, fade=args.fade)
            return 0
        if args.command == "formats":
            for row in formats():
                print(f"{row.name:6s} {row.extension}")
            return 0
    except (Error, ImportError) as error:
        print(f"python3 -m quibel: {error}", file=sys.stderr)
        return 1
    parser.print_help()
    return 2


if __name__ == "__main__":
    sys.exit(main())
