"""revaro: files that may be stored compressed, read and written at any
position like regular files.

    with revaro.open("data.zkw", "wb") as f:        # a new compressed file
        f.write(b"hello")
    with revaro.open("data.zkw", "r", encoding="utf-8") as f:
        text = f.read()
    revaro.kind("data.zkw")                         # Kind.COMPRESSED
    revaro.copy("data.zkw", "data.txt", compressed=False)

A binding over the shared library through ctypes. Failures raise
revaro.Error, an OSError carrying the library's Status; one the system
caused is also the matching OSError subclass, with its errno
(FileNotFoundError, IsADirectoryError, PermissionError, OSError(ENOSPC)),
and an open refused because the compressed file's writer is elsewhere is
revaro.FileLockedError, a BlockingIOError. Positions and
lengths are at most 2**31 - 1. A file object, like a built-in one, is not to
be used from two threads at once.
"""

from revaro._check import Problem, check
from revaro._copy import Progress, compact, convert, copy
from revaro._errors import Error, FileLockedError, Status
from revaro._file import DEFAULT_BUFFER_SIZE, FileIO, open
from revaro._info import Info, Kind, info, kind
from revaro._library import lib as _lib

LIBRARY_VERSION = _lib.ZKW_VERSION()

__all__ = [
    "DEFAULT_BUFFER_SIZE", "Error", "FileIO", "FileLockedError", "Info", "Kind", "LIBRARY_VERSION", "Problem",
    "Progress", "Status", "check", "compact", "convert", "copy", "info", "kind", "open",
]
