"""Songs to audio files through soundfile, tagged as quibel convert tags them."""

from __future__ import annotations

import os
import struct
import fcntl
import random
import string
import zlib
from dataclasses import dataclass
from typing import Optional, Tuple

from ._errors import InvalidArgumentError
from ._song import Song, SongInfo, Source, version


@dataclass(frozen=True)
class _OutputFormat:
    container: str  # soundfile's format
    subtype: str
    quality: Optional[float]  # the default of a lossy one: libsndfile's 0 (smallest) to 1 (best)
    rates: Tuple[int, ...]  # the rates it takes, the default last; empty: any, 44100 by default


_FORMATS = {
    "flac": _OutputFormat("FLAC", "PCM_16", None, ()),
    "wav": _OutputFormat("WAV", "PCM_16", None, ()),
    "ogg": _OutputFormat("OGG", "VORBIS", 0.5, ()),
    "opus": _OutputFormat("OGG", "OPUS", 0.25, (8000, 12000, 16000, 24000, 48000)),
    # The encoder's scale is steep here: 0.1 is near 195 kbit/s for these square waves.
    "mp3": _OutputFormat("MP3", "MPEG_LAYER_III", 0.1, (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)),
}

#: The formats :func:`write` writes, named as ``quibel convert -f`` names them.
OUTPUT_FORMATS = tuple(_FORMATS)

# libsndfile's commands, from sndfile.h.
_SET_VBR_ENCODING_QUALITY = 0x1300
_SET_BITRATE_MODE = 0x1305
_BITRATE_MODE_VARIABLE = 2


def write(
    path: "str | os.PathLike[str]",
    source: Source,
    samplerate: Optional[int] = None,
    *,
    format: Optional[str] = None,
    quality: Optional[float] = None,
    track: int = 0,
    loops: int = 0,
    fade: float = 0.0,
    oversample: int = 2,
    layout: str = "abc",
    max_minutes: Optional[float] = 60.0,
) -> None:
    """Renders a song into an audio file, as ``quibel convert`` writes it.

    `format` is ``"flac"``, ``"wav"``, ``"ogg"``, ``"opus"`` or ``"mp3"``, by default
    taken from `path`'s extension. FLAC and WAV are 16-bit and hold exactly the
    samples :func:`read` gives; `quality` (0 to 1) sets the lossy ones (defaults
    0.5, 0.25, 0.1). `samplerate` defaults to 44100 (48000 for Opus, which takes
    8000, 12000, 16000, 24000 or 48000 Hz). The file is tagged with the song's title
    (without one, its file's name), author and comment, the software, and for a
    many-song file the track number (from 1). It is written beside `path` under a hidden name and renamed into place
    when complete, replacing a file there. The other arguments are :class:`Song`'s.

    Needs the ``soundfile`` package (Debian: ``python3-soundfile``).
    """
    try:
        import soundfile
    except ImportError:
        raise ImportError("quibel.write needs the soundfile package (Debian: apt install python3-soundfile)") from None
    target = os.fspath(path)
    name = format if format is not None else os.path.splitext(target)[1].lstrip(".").lower()
    if name not in _FORMATS:
        raise InvalidArgumentError(f"format is one of {', '.join(_FORMATS)}, not {name!r} (from {target!r})")
    kind = _FORMATS[name]
    rate = samplerate if samplerate is not None else (kind.rates[-1] if kind.rates else 44100)
    if kind.rates and rate not in kind.rates:
        raise InvalidArgumentError(
            f"{name.upper()} takes only {', '.join(map(str, kind.rates))} Hz, not {rate}"
        )
    if quality is not None and (kind.quality is None or not 0 <= quality <= 1):
        raise InvalidArgumentError(f"quality is for ogg, opus and mp3, from 0 to 1; not {quality!r} for {name}")

    with Song(
        source, rate, track=track, loops=loops, fade=fade, oversample=oversample, layout=layout,
        max_minutes=max_minutes,
    ) as song:
        descriptor, temporary = _temporary_beside(target)
        owned = False  # by the SoundFile, which closes it
        try:
            out = soundfile.SoundFile(
                descriptor, "w", rate, song.channels, kind.subtype, format=kind.container, closefd=True
            )
            owned = True
            with out:
                if kind.quality is not None:
                    _set_quality(soundfile, out, kind.quality if quality is None else quality)
                tags = song.info
                for tag, text in (
                    ("title", tags.title or _untitled(source, tags)),
                    ("artist", tags.author),
                    ("comment", tags.comment),
                    ("software", "quibel " + version()),
                    ("tracknumber", str(tags.track + 1) if len(tags.tracks) > 1 else ""),
                ):
                    if text:
                        setattr(out, tag, text)
                for block in song.blocks(1 << 16):
                    out.write(block)
            if kind.container == "OGG":
                _set_ogg_serial(temporary, _name_hash(os.path.basename(target)))
            os.replace(temporary, target)
        except BaseException:
            if not owned:
                try:
                    os.close(descriptor)
                except OSError:
                    pass  # closed by libsndfile on its way out
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise


def _untitled(source: Source, tags: "SongInfo") -> str:
    """For a song without a title, as quibel convert names it: its file's name, and
    the song's number in a many-song file (music libraries list no title as "Unknown")."""
    name = getattr(source, "name", None) if not isinstance(source, (str, os.PathLike)) else os.fspath(source)
    if not isinstance(name, (str, bytes)) or not name:
        return ""
    stem = os.path.splitext(os.path.basename(os.fsdecode(name)))[0]
    return stem + (f".{tags.track + 1:02d}" if len(tags.tracks) > 1 else "")


def _temporary_beside(target: str) -> Tuple[int, str]:
    """A new hidden file beside `target`, named as quibel convert names its own
    (".NAME.part-PID-XXXXXX", locked while open), so that a run of it clears what a
    killed process left. The name gives up its end to stay within the folder's limit."""
    folder = os.path.dirname(target) or "."
    os.makedirs(folder, exist_ok=True)
    suffix = f".part-{os.getpid()}-"
    try:
        limit = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = 255
    name = os.fsencode(os.path.basename(target))
    room = max(1, (limit if limit > 0 else 255) - 1 - len(suffix) - 6)
    if len(name) > room:
        end = room
        while end > 0 and (name[end] & 0xC0) == 0x80:  # never inside a UTF-8 sequence
            end -= 1
        name = name[:end]
    letters = string.ascii_letters + string.digits
    for _ in range(100):
        token = "".join(random.choice(letters) for _ in range(6))
        path = os.path.join(folder, os.fsdecode(b"." + name) + suffix + token)
        try:
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            pass  # where locks are not kept, the process id still tells
        return descriptor, path
    raise FileExistsError(f"no free temporary name beside {target}")


def _set_quality(soundfile: object, out: object, quality: float) -> None:
    # soundfile has no setting for these; its handle to libsndfile's sf_command does.
    ffi = getattr(soundfile, "_ffi", None)
    snd = getattr(soundfile, "_snd", None)
    handle = getattr(out, "_file", None)
    if ffi is None or snd is None or handle is None:
        return  # the encoder's default quality
    mode = ffi.new("int*", _BITRATE_MODE_VARIABLE)
    snd.sf_command(handle, _SET_BITRATE_MODE, mode, ffi.sizeof("int"))
    value = ffi.new("double*", quality)
    snd.sf_command(handle, _SET_VBR_ENCODING_QUALITY, value, ffi.sizeof("double"))


# libsndfile picks an Ogg stream's serial number from the clock; quibel convert
# gives each file one of its name instead, so the same song makes the same bytes.


def _name_hash(name: str) -> int:
    value = 2166136261
    for byte in name.encode("utf-8", "surrogateescape"):
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


# The Ogg checksum (CRC-32, polynomial 0x04C11DB7, unreflected, from 0) through zlib's
# reflected one: on bit-reversed bytes, its raw register reversed back.
_REVERSED_BITS = bytes(int(f"{i:08b}"[::-1], 2) for i in range(256))


def _ogg_crc(page: bytes) -> int:
    raw = zlib.crc32(page.translate(_REVERSED_BITS), 0xFFFFFFFF) ^ 0xFFFFFFFF
    return int(f"{raw:032b}"[::-1], 2)


def _set_ogg_serial(path: str, serial: int) -> None:
    """Rewrites every page's serial number and checksum."""
    with open(path, "r+b") as file:
        data = bytearray(file.read())
        at = 0
        while at < len(data):
            if data[at : at + 4] != b"OggS" or at + 27 > len(data):
                raise OSError(f"{path}: not an Ogg stream")
            segments = data[at + 26]
            size = 27 + segments + sum(data[at + 27 : at + 27 + segments])
            struct.pack_into("<I", data, at + 14, serial)
            struct.pack_into("<I", data, at + 22, 0)
            struct.pack_into("<I", data, at + 22, _ogg_crc(bytes(data[at : at + size])))
            at += size
        file.seek(0)
        file.write(data)
