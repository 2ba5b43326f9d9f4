"""The library's statuses and the exception that carries one."""

import ctypes
import enum
import errno
import os

from revaro._library import FAILURE, lib


class Status(enum.IntEnum):
    """A call's status (ZKW_E_*); OK is success."""

    OK = 0
    OPEN = 1
    WRITE = 2
    READ = 3
    CLOSE = 4
    SEEK = 5
    FORMAT = 6
    VERSION = 7
    MEMORY = 8
    PARAM = 9
    CANCELLED = 10
    OTHER = 11


_TEXT = {
    Status.OPEN: "cannot be opened or created",
    Status.WRITE: "writing failed",
    Status.READ: "reading failed",
    Status.CLOSE: "closing failed",
    Status.SEEK: "positioning failed",
    Status.FORMAT: "not a valid compressed file",
    Status.VERSION: "compressed with an unsupported format version",
    Status.MEMORY: "out of memory or of handles",
    Status.PARAM: "an argument was rejected",
    Status.CANCELLED: "cancelled",
    Status.OTHER: "failed inside the library",
}

# The operating system's error number a status amounts to, where one fits.
_ERRNO = {
    Status.WRITE: errno.EIO,
    Status.READ: errno.EIO,
    Status.CLOSE: errno.EIO,
    Status.SEEK: errno.EIO,
    Status.MEMORY: errno.ENOMEM,
    Status.PARAM: errno.EINVAL,
    Status.CANCELLED: errno.ECANCELED,
}


class Error(OSError):
    """A failed call of the library: .status is the Status, .filename (and
    for a copy .filename2) the files concerned, .errno the error number of
    the system that caused it, else the nearest one for the status or None,
    .strerror the words for the cause, else for the status, and .reason the
    library's own cause (0 when none; 1 not a regular file, 2 the compressed
    file's writer is elsewhere). A failure with a cause of the system is also
    the matching OSError subclass (FileNotFoundError, IsADirectoryError,
    PermissionError, ...)."""

    def __init__(self, status, filename=None, filename2=None, error_number=None, reason=0,
                 cause_text=None):
        try:
            status = Status(status)
            text = _TEXT[status]
        except (ValueError, KeyError):
            text = f"unknown status {int(status)}"
        if error_number is None:
            error_number = _ERRNO.get(status)
        super().__init__(error_number, cause_text or text, filename, None, filename2)
        self.status = status
        self.reason = reason

    def __str__(self):
        text = f"[revaro {int(self.status)}] {self.strerror}"
        if self.filename is not None:
            text += f": {self.filename!r}"
        if self.filename2 is not None:
            text += f" -> {self.filename2!r}"
        return text

    def __reduce__(self):
        number = self.errno if self.errno != _ERRNO.get(self.status) else None
        cause_text = self.strerror if self.strerror != _TEXT.get(self.status) else None
        return (type(self), (int(self.status), self.filename, self.filename2, number,
                             self.reason, cause_text))


class NotFoundError(Error, FileNotFoundError):
    """A failure whose cause is a missing file or directory (ENOENT)."""


class IsADirectoryFailure(Error, IsADirectoryError):
    """A failure whose cause is a directory where a file was wanted (EISDIR)."""


class NotADirectoryFailure(Error, NotADirectoryError):
    """A failure whose cause is a file where a directory was wanted (ENOTDIR)."""


class PermissionFailure(Error, PermissionError):
    """A failure whose cause is a permission refused (EACCES, EPERM)."""


class ExistsError(Error, FileExistsError):
    """A failure whose cause is a name already taken (EEXIST)."""


class FileLockedError(Error, BlockingIOError):
    """An open refused because another handle, in this process or another,
    writes the compressed file (EWOULDBLOCK): it may succeed once that one
    is closed."""


class BlockedFailure(Error, BlockingIOError):
    """A failure whose cause is an operation that would block (EAGAIN)."""


class InterruptedFailure(Error, InterruptedError):
    """A failure whose cause is an interrupted system call (EINTR)."""


# The class of a failure by the OSError subclass its error number gives.
_CLASS_OF = {
    FileNotFoundError: NotFoundError,
    IsADirectoryError: IsADirectoryFailure,
    NotADirectoryError: NotADirectoryFailure,
    PermissionError: PermissionFailure,
    FileExistsError: ExistsError,
    BlockingIOError: BlockedFailure,
    InterruptedError: InterruptedFailure,
}

# The statuses whose failures may have a cause in the system.
_OF_THE_SYSTEM = {Status.OPEN, Status.WRITE, Status.READ, Status.CLOSE, Status.SEEK,
                  Status.OTHER}

_REASON_LOCKED = 2


def _last_failure():
    """The calling thread's last failure: (error number or None, reason, text or None)."""
    failure = FAILURE()
    lib.revaro_last_failure(ctypes.byref(failure))
    text = lib.revaro_failure_text(ctypes.byref(failure))
    return (failure.error_number or None, failure.reason,
            text.decode("utf-8", "replace") if text else None)


def failure(status, filename=None, filename2=None):
    """The Error for a failed call's status, with the cause the library kept
    for it: to be made right after the call, before another."""
    number, reason, text = _last_failure() if status in _OF_THE_SYSTEM else (None, 0, None)
    if reason == _REASON_LOCKED:
        cls = FileLockedError
    elif number is not None:
        cls = _CLASS_OF.get(type(OSError(number, "")), Error)
    else:
        cls = Error
    return cls(status, filename, filename2, number, reason, text)


def failure_of_system(number, filename=None):
    """The Error of an open the system refused with error number."""
    cls = _CLASS_OF.get(type(OSError(number, "")), Error)
    return cls(Status.OPEN, filename, None, number, 0, os.strerror(number))


def check(status, filename=None, filename2=None):
    """Raises the Error of a status that is not OK."""
    if status != Status.OK:
        raise failure(status, filename, filename2)
