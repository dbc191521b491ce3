#!/usr/bin/python3
"""plot_song: a song's waveform, spectrogram and what its three channels play, in one PNG.

usage: plot_song.py SONG OUT.png [--track N] [--start S] [--seconds S] [--quibel PROGRAM]

The sound comes from the Python package (quibel.read). The C library does not
hand out the chip's registers, so the channels' notes and volumes come from
`quibel regs`, the program's register dump of the song's first pass, one line per
frame: the tone period of each channel gives its note, its volume register the
loudness, the mixer whether its tone and noise are on.
"""

from __future__ import annotations

import argparse
import io
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import List, Optional

import matplotlib

matplotlib.use("Agg")
import matplotlib.mlab  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))  # the package of this checkout, when not installed
import quibel  # noqa: E402

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
CHANNEL_COLOURS = ["tab:red", "tab:green", "tab:blue"]


def find_quibel(given: Optional[str]) -> str:
    """The quibel program: as given, on PATH, or in this checkout's build."""
    for candidate in [given, shutil.which("quibel"), str(HERE.parent / "build" / "bin" / "quibel")]:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("plot_song: no quibel program found (give --quibel PATH, or build it with make build)")


def registers(program: str, song: str, track: int) -> np.ndarray:
    """(frames, 14) register values, each frame's as written by the end of it."""
    dump = subprocess.run([program, "regs", "--track", str(track), song], check=True, capture_output=True,
                          text=True).stdout.splitlines()
    values = np.zeros(14, np.int32)
    rows: List[np.ndarray] = []
    for line in dump:
        if line.startswith("000102"):  # the header of register numbers
            continue
        if line != "=":
            for r in range(14):
                field = line[2 * r : 2 * r + 2].strip()
                if field:
                    values[r] = int(field, 16)
        rows.append(values.copy())
    return np.array(rows).reshape(-1, 14)


def channel_notes(regs: np.ndarray, clock: int):
    """Per channel: MIDI note (NaN when silent), volume 0..15 (16: the envelope), noise on."""
    mixer = regs[:, 7]
    notes, volumes, noises = [], [], []
    for c in range(3):
        period = regs[:, 2 * c] | ((regs[:, 2 * c + 1] & 0x0F) << 8)
        level = regs[:, 8 + c]
        volume = np.where(level & 0x10, 16, level & 0x0F)
        tone_on = (mixer >> c) & 1 == 0
        noise_on = ((mixer >> (3 + c)) & 1 == 0) & (volume > 0)
        with np.errstate(divide="ignore", invalid="ignore"):
            frequency = clock / (16.0 * np.maximum(period, 1))
            note = 69 + 12 * np.log2(frequency / 440)
        audible = tone_on & (volume > 0) & (period > 0) & (note > 12) & (note < 120)
        notes.append(np.where(audible, note, np.nan))
        volumes.append(volume)
        noises.append(noise_on)
    return notes, volumes, noises


def plot(song_path: str, out: str, track: int, start: float, seconds: Optional[float], program: str) -> None:
    samples, rate = quibel.read(song_path, 44100, track=track, dtype="float32")
    about = quibel.info(song_path, track=track)
    first = int(start * rate)
    last = len(samples) if seconds is None else min(len(samples), first + int(seconds * rate))
    samples = samples[first:last]
    time = np.arange(len(samples)) / rate + start
    mono = samples.mean(axis=1)

    regs = registers(program, song_path, track)
    frame_times = np.arange(len(regs)) / about.frame_rate
    shown = (frame_times >= start) & (frame_times < start + len(samples) / rate)
    notes, volumes, noises = channel_notes(regs[shown], about.clock)
    frame_times = frame_times[shown]

    figure, axes = plt.subplots(5, 1, figsize=(10, 8.2), sharex=True,
                                gridspec_kw={"height_ratios": [1.1, 1.6, 1, 1, 1]})
    title = about.title or Path(song_path).name
    by = f" by {about.author}" if about.author else ""
    figure.suptitle(f"{title}{by}  ({about.format}, {about.chip} at {about.clock / 1e6:.4g} MHz)", fontsize=11)

    # The waveform as the smallest and largest sample of each pixel's span.
    bins = 1600
    edges = np.linspace(0, len(mono), bins + 1).astype(int)
    low = np.minimum.reduceat(mono, edges[:-1])
    high = np.maximum.reduceat(mono, edges[:-1])
    axes[0].fill_between(time[edges[:-1]], low, high, color="0.25", linewidth=0)
    axes[0].set_ylim(-1, 1)
    axes[0].set_ylabel("waveform")

    spectrum, frequencies, _ = matplotlib.mlab.specgram(mono, NFFT=2048, Fs=rate, noverlap=1024)
    top = np.searchsorted(frequencies, 8000)
    level = 10 * np.log10(spectrum[:top] + 1e-12)  # silence stays finite
    axes[1].imshow(level, origin="lower", aspect="auto", cmap="magma", vmin=-110, vmax=-20,
                   extent=(time[0], time[-1], 0, frequencies[top - 1]), interpolation="nearest")
    axes[1].set_ylabel("Hz")

    octave_ticks = list(range(24, 120, 24))  # C1, C3, C5, C7
    for c, axis in enumerate(axes[2:]):
        loud = np.minimum(volumes[c], 15) / 15
        colours = np.zeros((len(frame_times), 4))
        colours[:, :3] = matplotlib.colors.to_rgb(CHANNEL_COLOURS[c])
        colours[:, 3] = np.where(volumes[c] == 16, 1.0, 0.15 + 0.85 * loud)
        axis.scatter(frame_times, notes[c], c=colours, s=2.5, marker="s", linewidths=0, rasterized=True)
        noisy = noises[c]
        floor = np.nanmin(np.concatenate(notes)) - 4 if np.isfinite(np.concatenate(notes)).any() else 24
        axis.scatter(frame_times[noisy], np.full(noisy.sum(), floor), color="0.45", s=2, marker="|",
                     rasterized=True)
        axis.set_ylabel(f"channel {'ABC'[c]}")
        axis.set_yticks(octave_ticks, [f"C{n // 12 - 1}" for n in octave_ticks], fontsize=7)
        finite = np.concatenate([n[np.isfinite(n)] for n in notes])
        if finite.size:
            axis.set_ylim(math.floor(finite.min()) - 6, math.ceil(finite.max()) + 2)
    axes[-1].set_xlabel("seconds (channels: notes by tone period, stronger colour louder, "
                        "solid: envelope; grey ticks: noise)")
    axes[-1].set_xlim(time[0], time[-1])
    figure.tight_layout(rect=(0, 0, 1, 0.97))
    # Drawn in full colour, stored with a palette of its own: a third of the size.
    drawn = io.BytesIO()
    figure.savefig(drawn, dpi=72)
    plt.close(figure)
    from PIL import Image

    Image.open(drawn).convert("RGB").quantize(colors=96, method=Image.Quantize.MEDIANCUT).save(out, optimize=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("song")
    parser.add_argument("out")
    parser.add_argument("--track", type=int, default=0, help="song of a many-song file, from 0")
    parser.add_argument("--start", type=float, default=0.0, help="first second shown")
    parser.add_argument("--seconds", type=float, default=None, help="seconds shown (default: to the end)")
    parser.add_argument("--quibel", default=None, help="the quibel program, for its register dump")
    args = parser.parse_args()
    plot(args.song, args.out, args.track, args.start, args.seconds, find_quibel(args.quibel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
