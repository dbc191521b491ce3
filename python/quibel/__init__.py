"""quibel: ZX-Spectrum AY-3-8910 / YM2149 chip music as NumPy arrays.

Renders the songs of the trackers and players of these machines (PT3, STC,
AY, YM, VTX, PSG and more; see :func:`formats`) through an exact emulation of
the chip, with the samples of ``quibel_converter``::

    import quibel
    samples, rate = quibel.read("tune.pt3")            # (frames, 2) int16 at 44100 Hz
    print(quibel.info("tune.pt3").title)
    with quibel.Song("music.ay", 48000, track=3) as song:
        for block in song.blocks(4800, dtype="float32"):
            ...
    quibel.write("tune.flac", "tune.pt3", loops=1, fade=8)   # needs soundfile

The package is pure Python over the C library ``libquibel.so`` (ctypes). It is
looked for in ``$QUIBEL_LIBRARY``, beside the package, where ``make install``
put it, and through the system's loader; :func:`library_path` says which was
loaded.
"""

from __future__ import annotations

from ._errors import (
    DamagedFileError,
    Error,
    InvalidArgumentError,
    LibraryNotFoundError,
    ReadError,
    UnsupportedFormatError,
)
from ._library import LIBRARY_VARIABLE, library_path
from ._song import LAYOUTS, FormatInfo, Song, SongInfo, Source, TrackInfo, formats, info, read, version
from ._write import OUTPUT_FORMATS, write

__version__ = "1.0.0"

__all__ = [
    "read",
    "write",
    "info",
    "formats",
    "version",
    "library_path",
    "Song",
    "SongInfo",
    "TrackInfo",
    "FormatInfo",
    "Source",
    "LAYOUTS",
    "OUTPUT_FORMATS",
    "LIBRARY_VARIABLE",
    "Error",
    "UnsupportedFormatError",
    "DamagedFileError",
    "InvalidArgumentError",
    "ReadError",
    "LibraryNotFoundError",
]

# help() and tracebacks name the public place of each.
for _name in __all__:
    _public = globals()[_name]
    if getattr(_public, "__module__", "").startswith("quibel._"):
        _public.__module__ = __name__
del _name, _public
