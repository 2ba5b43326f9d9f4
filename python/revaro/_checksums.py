"""What a file's block checksums are worth: Checksums and file_checksums()."""

import ctypes
import enum

from revaro._errors import check
from revaro._library import lib
from revaro._paths import native


class Checksums(enum.IntEnum):
    """REVARO_CHECKSUMS_* of the C interface."""

    NONE = 0   # the file has none (plain, or created without)
    VALID = 1  # every stored block is verified when read
    STALE = 2  # changed since by a writer that did not keep them; not verified


def file_checksums(path):
    """The Checksums of the file at path, opened read-only for the question;
    what keeps it from opening raises Error."""
    state = ctypes.c_int32()
    check(lib.revaro_file_checksums(native(path), ctypes.byref(state)), path)
    return Checksums(state.value)
