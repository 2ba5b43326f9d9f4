"""What a path holds: kind() and info()."""

import collections
import ctypes
import enum

from revaro._library import KIND_FORMAT2, KIND_MISSING, KIND_PLAIN, lib
from revaro._paths import native


class Kind(enum.Enum):
    MISSING = "missing"          # cannot be opened for reading
    PLAIN = "plain"              # any file not compressed by the library
    COMPRESSED = "compressed"    # compressed in a format version the library opens
    UNSUPPORTED = "unsupported"  # compressed in another format version


Info = collections.namedtuple("Info", "kind version size physical_size")
Info.__doc__ = """kind, the format version of a compressed file (else 0), the
logical length and the size on disk."""


def info(path):
    """An Info for path; a file that cannot be read is Kind.MISSING."""
    kind = ctypes.c_int16(KIND_MISSING)
    logical = ctypes.c_int32()
    physical = ctypes.c_int32()
    lib.ZKW_EXISTS(native(path), ctypes.byref(kind), ctypes.byref(logical),
                   ctypes.byref(physical))
    code = kind.value
    if code == KIND_MISSING:
        return Info(Kind.MISSING, 0, 0, 0)
    if code == KIND_PLAIN:
        found = Kind.PLAIN
    elif code in (lib.ZKW_VERSION(), KIND_FORMAT2):
        found = Kind.COMPRESSED
    else:
        found = Kind.UNSUPPORTED
    return Info(found, 0 if code == KIND_PLAIN else code, max(logical.value, 0),
                max(physical.value, 0))


def kind(path):
    """The Kind of path."""
    return info(path).kind
