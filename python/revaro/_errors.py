"""The library's statuses and the exception that carries one."""

import enum
import errno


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
    for a copy .filename2) the files concerned, .errno the nearest error
    number of the system or None."""

    def __init__(self, status, filename=None, filename2=None):
        try:
            status = Status(status)
            text = _TEXT[status]
        except (ValueError, KeyError):
            text = f"unknown status {int(status)}"
        super().__init__(_ERRNO.get(status), text, filename, None, filename2)
        self.status = status

    def __str__(self):
        text = f"[revaro {int(self.status)}] {self.strerror}"
        if self.filename is not None:
            text += f": {self.filename!r}"
        if self.filename2 is not None:
            text += f" -> {self.filename2!r}"
        return text

    def __reduce__(self):
        return (type(self), (int(self.status), self.filename, self.filename2))


def check(status, filename=None, filename2=None):
    """Raises Error for a status that is not OK."""
    if status != Status.OK:
        raise Error(status, filename, filename2)
