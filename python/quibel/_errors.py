"""The exceptions quibel raises, each carrying the library's own message."""

from __future__ import annotations

import errno as _errno


class Error(Exception):
    """Base of every error quibel raises about a song.

    ``message`` is the library's detail (``quibel_last_error``), ``status`` the C
    API's status code (0 when the check was made in Python).
    """

    def __init__(self, message: str, status: int = 0) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


class UnsupportedFormatError(Error):
    """No format quibel plays recognises the bytes (random data, a text file,
    a song whose header is cut short)."""


class DamagedFileError(Error):
    """A format quibel knows recognises the file but refuses its content: damaged
    or truncated, or a variant of the format that is not played; the message says
    which (such as "YM file truncated in its texts" or "YM4! files are not supported")."""


class InvalidArgumentError(Error, ValueError):
    """An argument out of range for this song: a track past the file's songs, a
    sample rate the chip cannot be rendered at, a negative rate. Also a ValueError."""


class ReadError(Error, OSError):
    """The source could not be read (missing, a directory, unreadable). Also an OSError."""

    def __init__(self, message: str, status: int = 0, errno: int = _errno.EIO) -> None:
        Error.__init__(self, message, status)
        self.errno = errno
        self.strerror = message


class LibraryNotFoundError(Error, ImportError):
    """libquibel.so could not be loaded; the message lists every place tried."""
