"""Songs: opening, describing, rendering to NumPy arrays, moving about."""

from __future__ import annotations

import ctypes
import errno
import math
import os
import threading
from dataclasses import dataclass
from typing import BinaryIO, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _library as L
from ._errors import DamagedFileError, Error, InvalidArgumentError, ReadError, UnsupportedFormatError

#: A song: a path (``str`` or ``os.PathLike``), the file's bytes, or a binary file object.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

#: Where channels A, B and C sit from left to right, or ``"mono"`` (the ABC mix folded to one channel).
LAYOUTS = ("abc", "acb", "bac", "bca", "cab", "cba", "mono")

#: How long a song cut at ``max_minutes`` fades out, as ``quibel convert`` does.
CUT_FADE_SECONDS = 5.0

_DTYPES = {"int16": np.int16, "float32": np.float32, "float64": np.float64}
# Frames handed to one render call: the GIL is released for each, and Ctrl-C is seen between them.
_CHUNK_FRAMES = 1 << 20
_LARGEST_FIRST_ARRAY = 1 << 26


@dataclass(frozen=True)
class TrackInfo:
    """One song of a file (a many-song ``.ay`` holds several)."""

    index: int  #: from 0, as ``track=`` takes it
    title: str  #: the song's own name
    frames: int  #: song frames of one pass
    seconds: float  #: playing time of one pass


@dataclass(frozen=True)
class SongInfo:
    """What a song is. Texts are ``str`` (the file's code page read as the library reads it)."""

    format: str  #: short format name, such as ``"PT3"``
    title: str
    author: str
    comment: str
    program: str  #: where the song was taken from
    tracker: str  #: what it was made with
    frames: int  #: song frames (player steps) of one pass
    loop_frame: int  #: the frame a repeat resumes at
    frame_rate: float  #: song frames per second
    seconds: float  #: playing time with the loops asked for (``math.inf`` for ever)
    chip: str  #: ``"AY-3-8910"`` or ``"YM2149"``
    chips: int  #: 1, or 2 for a two-chip song
    clock: int  #: chip clock in Hz
    track: int  #: the chosen song of the file, from 0
    tracks: Tuple[TrackInfo, ...]  #: every song of the file
    z80: bool  #: the song runs Z80 code (an AY file)
    effects: bool  #: timer effects between frames (YM digidrums, SID voices, buzzer)

    @property
    def loops(self) -> bool:
        """Whether the song has a part that repeats (its loop frame lies before its end)."""
        return 0 <= self.loop_frame < self.frames


@dataclass(frozen=True)
class FormatInfo:
    """A format the library plays."""

    name: str  #: such as ``"PT3"``
    extension: str  #: lower case with the dot, such as ``".pt3"``


def version() -> str:
    """The C library's version, ``"major.minor.patch"``."""
    return L.text(L.lib().quibel_version())


def formats() -> List[FormatInfo]:
    """Every format the library plays, in the order its content checks run."""
    rows = L.lib().quibel_formats()
    found = []
    i = 0
    while rows[i].name is not None:
        found.append(FormatInfo(L.text(rows[i].name), L.text(rows[i].extension)))
        i += 1
    return found


def _whole(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise InvalidArgumentError(f"{name} must be a whole number, not {value!r}")
    number = int(value)
    if not low <= number <= high:
        raise InvalidArgumentError(f"{name} must be from {low} to {high}, not {number}")
    return number


def _seconds_to_frames(seconds: float, samplerate: int) -> int:
    # As quibel convert rounds: down, in double precision.
    return math.floor(seconds * samplerate) if seconds > 0 else 0


def _raise_for(status: int, detail: str, where: str) -> None:
    message = f"{where}: {detail or L.text(L.lib().quibel_status_string(status))}"
    if status == L.NOT_A_SONG:
        raise UnsupportedFormatError(message, status)
    if status == L.UNSUPPORTED:
        raise DamagedFileError(message, status)
    if status == L.BAD_ARGUMENT:
        raise InvalidArgumentError(message, status)
    if status == L.OUT_OF_MEMORY:
        raise MemoryError(message)
    if status == L.IO_ERROR:
        raise ReadError(message, status, _errno_of(where))
    raise Error(message, status)


def _errno_of(path: str) -> int:
    if os.path.isdir(path):
        return errno.EISDIR
    return errno.EIO if os.path.lexists(path) else errno.ENOENT


def _source_bytes(source: object) -> Tuple[Optional[bytes], Optional[bytes], str]:
    """(the bytes, or the encoded path to open, and a name for messages)."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        return None, os.fsencode(path), os.fsdecode(path)
    if isinstance(source, bytes):
        return source, None, "<bytes>"
    if isinstance(source, (bytearray, memoryview)):
        return bytes(source), None, "<bytes>"
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode ('rb')")
        name = getattr(source, "name", None)
        return bytes(data), None, name if isinstance(name, str) else "<file>"
    raise TypeError(f"a song is a path, bytes or a binary file object, not {type(source).__name__}")


class _Handle:
    """One quibel_song, closed exactly once; the lock keeps a close from meeting a render."""

    def __init__(self, data: Optional[bytes], path: Optional[bytes], name: str, settings: L.Settings) -> None:
        self.pointer = ctypes.c_void_p()
        self.lock = threading.Lock()
        lib = L.lib()
        if path is not None:
            status = lib.quibel_open_file(path, ctypes.byref(settings), ctypes.byref(self.pointer))
        else:
            assert data is not None
            status = lib.quibel_open_memory(data, len(data), ctypes.byref(settings), ctypes.byref(self.pointer))
        if status != L.OK:
            detail = L.text(lib.quibel_last_error(self.pointer))
            self.close()
            _raise_for(status, detail, name)

    def close(self) -> None:
        with self.lock:
            if self.pointer and L.loaded() is not None:  # at interpreter exit the library may be gone first
                L.loaded().quibel_close(self.pointer)
            self.pointer = ctypes.c_void_p()

    def __del__(self) -> None:
        self.close()

    def info(self) -> L.Info:
        raw = L.Info()
        L.lib().quibel_get_info(self.pointer, ctypes.byref(raw))
        return raw

    def last_error(self) -> str:
        return L.text(L.lib().quibel_last_error(self.pointer))


def _settings(samplerate: int, oversample: int, layout: int, track: int) -> L.Settings:
    return L.Settings(L.SETTINGS_VERSION, samplerate, oversample, layout, track, 0)


class _Pending:
    """Rendered frames not yet handed out, in one growing array."""

    def __init__(self, channels: int) -> None:
        self.channels = channels
        self.buffer = np.empty((0, channels), np.int16)
        self.start = 0
        self.end = 0

    def __len__(self) -> int:
        return self.end - self.start

    def space(self, frames: int) -> np.ndarray:
        """Room for `frames` more at the end, as a view to render into."""
        if self.end + frames > len(self.buffer):
            held = self.end - self.start
            grown = np.empty((max(held + frames, 2 * held), self.channels), np.int16)
            grown[:held] = self.buffer[self.start : self.end]
            self.buffer, self.start, self.end = grown, 0, held
        return self.buffer[self.end : self.end + frames]

    def commit(self, frames: int) -> None:
        self.end += frames

    def tail(self, frames: int) -> np.ndarray:
        return self.buffer[self.end - frames : self.end]

    def take(self, frames: int) -> np.ndarray:
        if frames == len(self) and self.start == 0 and 4 * len(self.buffer) <= 5 * frames:
            taken = self.buffer[: self.end]  # all of it: handed over without a copy
            self.clear()
            return taken
        taken = self.buffer[self.start : self.start + frames].copy()
        self.start += frames
        return taken

    def clear(self) -> None:
        self.buffer = np.empty((0, self.channels), np.int16)
        self.start = self.end = 0


def _fade_out(samples: np.ndarray, frames: int) -> None:
    """The last `frames` frames faded linearly to silence: gain (n - i) / n, truncated toward zero."""
    if frames <= 0:
        return
    tail = samples[-frames:]
    gains = np.arange(frames, 0, -1, dtype=np.int64)[:, None]
    product = tail.astype(np.int64) * gains
    tail[:] = np.sign(product) * (np.abs(product) // frames)


class Song:
    """A song opened for rendering: a context manager, closed on leaving it.

    ``samplerate`` in Hz; ``track`` the song of a many-song file, from 0. The
    length is the one ``quibel convert`` gives: one pass, or ``loops`` more times
    through the loop (``-1``: for ever) for a song that loops, its last ``fade``
    seconds faded out (with loops or without; a song that does not loop plays
    once, unfaded); whatever plays longer than ``max_minutes`` (``None``:
    no limit) is cut there and faded over its last 5 seconds. ``oversample`` is the
    chip emulation's factor; ``layout`` one of ``"abc"``, ``"acb"``, ``"bac"``,
    ``"bca"``, ``"cab"``, ``"cba"`` (channels A, B, C from left to right) or
    ``"mono"``.

    One song is for one thread at a time; any number of songs render at once on
    different threads (the GIL is released while rendering).

    >>> with quibel.Song("tune.pt3", 48000) as song:
    ...     for block in song.blocks(4800):
    ...         analyse(block)
    """

    def __init__(
        self,
        source: Source,
        samplerate: int = 44100,
        *,
        track: int = 0,
        loops: int = 0,
        fade: float = 0.0,
        oversample: int = 2,
        layout: str = "abc",
        max_minutes: Optional[float] = 60.0,
    ) -> None:
        self._handle: Optional[_Handle] = None
        rate = _whole("samplerate", samplerate, 1, 0x7FFFFFFF)
        factor = _whole("oversample", oversample, 1, 0x7FFFFFFF)
        number = _whole("track", track, 0, 0x7FFFFFFF)
        loop_count = _whole("loops", loops, -1, 0x7FFFFFFF)
        if not isinstance(layout, str) or layout.lower() not in LAYOUTS:
            raise InvalidArgumentError(f"layout is one of {', '.join(LAYOUTS)}, not {layout!r}")
        if not isinstance(fade, (int, float)) or not fade >= 0 or math.isinf(fade):
            raise InvalidArgumentError(f"fade is a number of seconds from 0, not {fade!r}")
        if max_minutes is not None and (not isinstance(max_minutes, (int, float)) or not max_minutes > 0):
            raise InvalidArgumentError(f"max_minutes is a number above 0 or None, not {max_minutes!r}")
        layout_index = LAYOUTS.index(layout.lower())

        data, path, self.name = _source_bytes(source)
        settings = _settings(rate, factor, layout_index, number)
        self._handle = _Handle(data, path, self.name, settings)
        raw = self._handle.info()
        tracks = _tracks(data, path, self.name, raw, settings)
        #: The sample rate in Hz.
        self.samplerate: int = rate
        #: 2, or 1 for the mono layout.
        self.channels: int = 1 if LAYOUTS[layout_index] == "mono" else 2

        # The length plan quibel convert makes.
        repeats = 0 <= raw.loop_frame < raw.frames
        self._repeat = loop_count if repeats else 0
        L.lib().quibel_set_repeat(self._handle.pointer, self._repeat)
        self._max_frames = None if max_minutes is None else _seconds_to_frames(max_minutes * 60, rate)
        # A song that loops is cut at the end of its last pass (the first one too): that end fades.
        self._fade_frames = _seconds_to_frames(fade, rate) if repeats else 0
        self._cut_fade_frames = 0 if max_minutes is None else _seconds_to_frames(CUT_FADE_SECONDS, rate)
        self._hold = max(self._fade_frames, self._cut_fade_frames)
        self._pending = _Pending(self.channels)
        self._rendered = 0  # output frames from the song's start, for the cap
        self._ended = False
        self._cut = False
        self._faded = False
        self._scratch = np.empty((1, self.channels), np.int16)

        raw = self._handle.info()
        duration = raw.duration_ms
        self._info = SongInfo(
            format=L.text(raw.format),
            title=L.text(raw.title),
            author=L.text(raw.author),
            comment=L.text(raw.comment),
            program=L.text(raw.program),
            tracker=L.text(raw.tracker),
            frames=raw.frames,
            loop_frame=raw.loop_frame,
            frame_rate=raw.frame_rate,
            seconds=math.inf if duration < 0 else duration / 1000,
            chip="YM2149" if raw.chip_type == 1 else "AY-3-8910",
            chips=raw.chip_count,
            clock=raw.chip_clock,
            track=raw.track,
            tracks=tracks,
            z80=bool(raw.flags & L.FLAG_Z80),
            effects=bool(raw.flags & L.FLAG_EFFECTS),
        )

    # ---- ownership

    def __enter__(self) -> "Song":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Frees the song; later calls but ``close`` raise ``ValueError``."""
        if self._handle is not None:
            self._handle.close()
            self._handle = None
        if hasattr(self, "_pending"):
            self._pending.clear()

    @property
    def closed(self) -> bool:
        """Whether the song has been closed."""
        return self._handle is None

    def _live(self) -> _Handle:
        if self._handle is None:
            raise ValueError("the song is closed")
        return self._handle

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.samplerate} Hz, {self.channels} channels"
        return f"<quibel.Song {self.name!r} track {self._info.track}: {self._info.format}, {state}>"

    # ---- what it is

    @property
    def info(self) -> SongInfo:
        """What the song is: format, texts, lengths, chips, the file's songs."""
        return self._info

    @property
    def tracks(self) -> Tuple[TrackInfo, ...]:
        """Every song of the file, with its name (one for most formats)."""
        return self._info.tracks

    def __len__(self) -> int:
        """The song's length in sample frames, from its duration: what ``read()`` gives,
        to the millisecond (a Z80 song's code may stretch its frames: up to 0.03% more).
        A song looping for ever without ``max_minutes`` has none: ``TypeError``."""
        seconds = self._info.seconds
        if math.isinf(seconds):
            if self._max_frames is None:
                raise TypeError("a song that loops for ever has no length")
            return self._max_frames
        frames = _seconds_to_frames(seconds, self.samplerate)
        return frames if self._max_frames is None else min(frames, self._max_frames)

    # ---- rendering

    def _render_more(self, frames: int) -> None:
        """Renders up to `frames` more into the pending frames, noting the end and a cut."""
        handle = self._live()
        want = frames if self._max_frames is None else min(frames, self._max_frames - self._rendered)
        if want <= 0:  # at the cap: a frame more tells whether the song goes on
            with handle.lock:
                got = L.lib().quibel_render(handle.pointer, self._scratch.ctypes.data, 1)
            self._check_render(got)
            self._ended, self._cut = True, got > 0
            return
        target = self._pending.space(want)
        with handle.lock:
            got = L.lib().quibel_render(handle.pointer, target.ctypes.data, want)
        self._check_render(got)
        if got == 0:
            self._ended = True
        self._pending.commit(got)
        self._rendered += got

    def _check_render(self, got: int) -> None:
        if got < 0:
            _raise_for(-got, self._live().last_error(), self.name)

    def read(self, frames: int = -1, *, dtype: str = "int16", always_2d: bool = True) -> np.ndarray:
        """The next `frames` sample frames (all that are left for ``-1``), fewer at the end.

        An array of shape (frames, channels), or (frames,) for mono unless
        `always_2d`. ``dtype="int16"`` gives the converter's samples exactly;
        ``"float32"`` and ``"float64"`` give them divided by 32768, in [-1, 1).
        """
        kind = _dtype(dtype)
        count = _whole("frames", frames, -1, 1 << 62)
        if count < 0 and self._max_frames is None and self._repeat < 0:
            raise InvalidArgumentError("a song that loops for ever without max_minutes has no end to read to")
        self._live()
        unbounded = count < 0
        while not self._ended and (unbounded or len(self._pending) < count + self._hold):
            if unbounded:
                left = len(self) - self._rendered if not math.isinf(self._info.seconds) else _CHUNK_FRAMES
                need = max(left + self.samplerate // 10, 4096)
                # One array for the whole song, rendered in chunks; a stated length of hours grows as it comes.
                self._pending.space(min(need, _LARGEST_FIRST_ARRAY))
            else:
                need = max(count + self._hold - len(self._pending), 4096)
            self._render_more(min(need, _CHUNK_FRAMES))
        if self._ended and not self._faded:
            fade = self._cut_fade_frames if self._cut else self._fade_frames
            _fade_out(self._pending.tail(len(self._pending)), min(fade, len(self._pending)))
            self._faded = True
        ready = len(self._pending) if self._ended else max(len(self._pending) - self._hold, 0)
        out = self._pending.take(ready if unbounded else min(count, ready))
        return _shaped(out, kind, always_2d)

    def blocks(
        self, blocksize: int, overlap: int = 0, *, dtype: str = "int16", always_2d: bool = True
    ) -> Iterator[np.ndarray]:
        """Successive blocks of `blocksize` frames up to the end (the last one may be
        shorter), each beginning with the last `overlap` frames of the one before."""
        size = _whole("blocksize", blocksize, 1, 1 << 40)
        shared = _whole("overlap", overlap, 0, size - 1)
        previous: Optional[np.ndarray] = None
        while True:
            wanted = size if previous is None else size - shared
            fresh = self.read(wanted, dtype=dtype, always_2d=True)
            if len(fresh) == 0:
                return
            block = fresh if previous is None or shared == 0 else np.concatenate((previous[-shared:], fresh))
            yield block if always_2d or self.channels != 1 else block[:, 0]
            if len(fresh) < wanted:
                return
            previous = block

    def seek(self, seconds: float) -> None:
        """Moves to `seconds` from the start (to the millisecond), across loops, through
        the C API's seek: forward it plays on without sound, back it starts again.
        Past the end, the song is at its end and ``read`` gives nothing more."""
        if not isinstance(seconds, (int, float, np.integer, np.floating)) or not seconds >= 0:
            raise InvalidArgumentError(f"a position is a number of seconds from 0, not {seconds!r}")
        handle = self._live()
        ms = int(round(float(seconds) * 1000))
        with handle.lock:
            status = L.lib().quibel_seek_ms(handle.pointer, ms)
        self._pending.clear()
        self._faded = self._cut = False
        self._ended = status == L.END
        if status not in (L.OK, L.END):
            _raise_for(status, handle.last_error(), self.name)
        # The cap counts output frames from the start: the first frame at or after the position.
        self._rendered = (ms * self.samplerate + 999) // 1000

    def tell(self) -> float:
        """The position of the next frame ``read`` gives, in seconds from the start (to the millisecond)."""
        handle = self._live()
        ms = ctypes.c_int64()
        L.lib().quibel_tell_ms(handle.pointer, ctypes.byref(ms))
        return max(round(ms.value / 1000 - len(self._pending) / self.samplerate, 3), 0.0)


def _tracks(
    data: Optional[bytes], path: Optional[bytes], name: str, opened: L.Info, settings: L.Settings
) -> Tuple[TrackInfo, ...]:
    """Every song of the file; the others each opened on their own for their names and lengths."""
    tracks = []
    for index in range(max(opened.track_count, 1)):
        if index == opened.track:
            tracks.append(TrackInfo(index, L.text(opened.title), opened.frames, opened.duration_ms / 1000))
            continue
        other = _Handle(data, path, name, _settings(settings.sample_rate, settings.oversample, settings.layout, index))
        row = other.info()
        tracks.append(TrackInfo(index, L.text(row.title), row.frames, row.duration_ms / 1000))
        other.close()
    return tuple(tracks)


def _dtype(dtype: object) -> type:
    try:
        return _DTYPES[np.dtype(dtype).name]  # type: ignore[arg-type]
    except (TypeError, KeyError):
        raise InvalidArgumentError(f"dtype is int16, float32 or float64, not {dtype!r}") from None


def _shaped(samples: np.ndarray, kind: type, always_2d: bool) -> np.ndarray:
    if kind is not np.int16:
        samples = np.multiply(samples, 1 / 32768, dtype=kind)
    if not always_2d and samples.shape[1] == 1:
        samples = samples[:, 0]
    return samples


def read(
    source: Source,
    samplerate: int = 44100,
    *,
    dtype: str = "int16",
    track: int = 0,
    loops: int = 0,
    fade: float = 0.0,
    oversample: int = 2,
    layout: str = "abc",
    always_2d: bool = True,
    max_minutes: Optional[float] = 60.0,
) -> Tuple[np.ndarray, int]:
    """Renders a whole song: ``(samples, samplerate)``.

    `source` is a path, an ``os.PathLike``, the file's ``bytes`` or a binary file
    object. The array is (frames, 2), or (frames, 1) for ``layout="mono"`` ((frames,)
    when not `always_2d`). ``dtype="int16"`` gives exactly ``quibel_converter``'s
    samples for the same rate and oversample factor; ``"float32"``/``"float64"`` give
    them divided by 32768, in [-1, 1). The other arguments are :class:`Song`'s.

    Raises :class:`UnsupportedFormatError` or :class:`DamagedFileError` for bytes that
    are not a song quibel plays, :class:`ReadError` for a file that cannot be read,
    and :class:`InvalidArgumentError` (a ``ValueError``) for a bad argument.

    >>> samples, rate = quibel.read("tune.pt3")
    """
    with Song(
        source,
        samplerate,
        track=track,
        loops=loops,
        fade=fade,
        oversample=oversample,
        layout=layout,
        max_minutes=max_minutes,
    ) as song:
        return song.read(dtype=dtype, always_2d=always_2d), song.samplerate


def info(source: Source, *, track: int = 0) -> SongInfo:
    """What a song is, without rendering it (see :class:`SongInfo`)."""
    with Song(source, track=track) as song:
        return song.info
