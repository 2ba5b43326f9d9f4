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
from revaro._checksums import Checksums, file_checksums
from revaro._copy import Progress, compact, convert, copy
from revaro._errors import Error, FileLockedError, Status
from revaro._file import DEFAULT_BUFFER_SIZE, FileIO, open
from revaro._info import Info, Kind, info, kind
from revaro._library import lib as _lib
from revaro._names import can_convert_in_place, journal_name
from revaro._probe import Cause, Probe, ProbeKind, probe

try:
    from revaro._version import VERSION as __version__
except ImportError:  # a copy of the sources that no build or install wrote
    __version__ = "0+unknown"

# The format version of compressed files (ZKW_VERSION), not __version__.
LIBRARY_VERSION = _lib.ZKW_VERSION()

__all__ = [
    "DEFAULT_BUFFER_SIZE", "Cause", "Checksums", "Error", "FileIO", "FileLockedError", "Info", "Kind",
    "LIBRARY_VERSION", "Probe", "ProbeKind", "Problem", "Progress", "Status",
    "can_convert_in_place", "check", "compact", "convert", "copy", "file_checksums", "info",
    "journal_name", "kind", "open", "probe",
]
