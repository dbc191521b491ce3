"""libquibel.so through ctypes: where it is found, and the C API's declarations.

ctypes releases the GIL around every call into a CDLL, so songs render in
parallel on Python threads.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import List, Optional, Tuple

from ._errors import LibraryNotFoundError

#: The environment variable naming the library to load, ahead of every other place.
LIBRARY_VARIABLE = "QUIBEL_LIBRARY"

_SONAME = "libquibel.so.1"


class Settings(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint32),
        ("sample_rate", ctypes.c_uint32),
        ("oversample", ctypes.c_int32),
        ("layout", ctypes.c_int32),
        ("track", ctypes.c_int32),
        ("repeat", ctypes.c_int32),
    ]


class Info(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("title", ctypes.c_char_p),
        ("author", ctypes.c_char_p),
        ("comment", ctypes.c_char_p),
        ("program", ctypes.c_char_p),
        ("tracker", ctypes.c_char_p),
        ("frames", ctypes.c_int32),
        ("loop_frame", ctypes.c_int32),
        ("frame_rate", ctypes.c_double),
        ("chip_clock", ctypes.c_uint32),
        ("chip_type", ctypes.c_int32),
        ("chip_count", ctypes.c_int32),
        ("track", ctypes.c_int32),
        ("track_count", ctypes.c_int32),
        ("duration_ms", ctypes.c_int64),
        ("flags", ctypes.c_uint32),
    ]


class Format(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("extension", ctypes.c_char_p)]


SETTINGS_VERSION = 1
OK, NOT_A_SONG, UNSUPPORTED, BAD_ARGUMENT, OUT_OF_MEMORY, IO_ERROR, END = range(7)
FLAG_Z80 = 1
FLAG_EFFECTS = 2

_song_p = ctypes.c_void_p

# name: (result type, argument types)
_DECLARATIONS = {
    "quibel_version": (ctypes.c_char_p, []),
    "quibel_formats": (ctypes.POINTER(Format), []),
    "quibel_status_string": (ctypes.c_char_p, [ctypes.c_int]),
    "quibel_open_memory": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Settings), ctypes.POINTER(_song_p)],
    ),
    "quibel_open_file": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(Settings), ctypes.POINTER(_song_p)]),
    "quibel_close": (None, [_song_p]),
    "quibel_get_info": (ctypes.c_int, [_song_p, ctypes.POINTER(Info)]),
    "quibel_render": (ctypes.c_long, [_song_p, ctypes.c_void_p, ctypes.c_size_t]),
    "quibel_set_repeat": (ctypes.c_int, [_song_p, ctypes.c_int32]),
    "quibel_seek_ms": (ctypes.c_int, [_song_p, ctypes.c_int64]),
    "quibel_tell_ms": (ctypes.c_int, [_song_p, ctypes.POINTER(ctypes.c_int64)]),
    "quibel_last_error": (ctypes.c_char_p, [_song_p]),
}


def _candidates() -> List[Tuple[str, str]]:
    """Every place to try, in order, as (what it is, the name handed to dlopen)."""
    here = Path(__file__).resolve().parent
    found: List[Tuple[str, str]] = []
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        found.append((f"${LIBRARY_VARIABLE}", explicit))
    for name in (_SONAME, "libquibel.so"):
        found.append(("beside the package", str(here / name)))
    try:  # written by `make install`: where the C library went, relative to the package
        from . import _install_location  # type: ignore[attr-defined]

        found.append(("where make install put it", str((here / _install_location.LIBRARY_DIR / _SONAME).resolve())))
    except ImportError:
        pass
    found.append(("the system's loader", _SONAME))
    located = ctypes.util.find_library("quibel")
    if located and located != _SONAME:
        found.append(("the system's loader", located))
    # `make install`'s default prefix, which the loader's cache knows only after ldconfig.
    for folder in ("/usr/local/lib", "/usr/local/lib/x86_64-linux-gnu", "/usr/local/lib64"):
        found.append(("the default install prefix", os.path.join(folder, _SONAME)))
    return found


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    seen = set()
    for where, name in _candidates():
        if name in seen:
            continue
        seen.add(name)
        if os.sep in name and not os.path.exists(name):
            tried.append(f"  {name} ({where}): no such file")
            continue
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            tried.append(f"  {name} ({where}): {error}")
            continue
        try:
            for function, (result, arguments) in _DECLARATIONS.items():
                entry = getattr(library, function)
                entry.restype = result
                entry.argtypes = arguments
        except AttributeError as error:
            tried.append(f"  {name} ({where}): not the quibel C library ({error})")
            continue
        return library, name
    raise LibraryNotFoundError(
        "quibel: libquibel.so could not be loaded. Tried, in order:\n"
        + "\n".join(tried)
        + f"\nInstall the C library (make install), or set {LIBRARY_VARIABLE} to the path of libquibel.so."
    )


_lib: Optional[ctypes.CDLL] = None
_path: str = ""


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use."""
    global _lib, _path
    if _lib is None:
        _lib, _path = _load()
    return _lib


def loaded() -> Optional[ctypes.CDLL]:
    """The library if it has been loaded, else None."""
    return _lib


def library_path() -> str:
    """What the library was loaded as: a path, or the name the system's loader resolved."""
    lib()
    return _path


def text(raw: Optional[bytes]) -> str:
    """A UTF-8 string of the library's; bytes that are not UTF-8 shown as replacement characters."""
    return raw.decode("utf-8", "replace") if raw else ""
