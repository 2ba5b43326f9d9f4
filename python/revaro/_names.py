"""Names the library gives files beside a file: its rollback journal's, and
whether a conversion in place has room for the name it builds under."""

import ctypes
import os

from revaro._errors import Error, Status
from revaro._library import lib
from revaro._paths import native


def journal_name(path):
    """The path of the rollback journal of the file at path: path with
    ".rvj" appended, or for a name too long for that a shortened name with a
    hash of it, in the same directory; a str for a str or path-like path,
    bytes for bytes. Only forms the name: the journal exists while a handle
    has written to the file, and after a crash."""
    encoded = native(path)
    if not encoded:
        raise ValueError("journal_name: empty path")
    size = len(encoded) + 8
    while True:
        name = ctypes.create_string_buffer(size)
        length = lib.revaro_journal_name(encoded, name, size)
        if length < 0:
            raise Error(Status.MEMORY, path)
        if length < size:
            formed = name.raw[:length]
            return formed if isinstance(os.fspath(path), bytes) else os.fsdecode(formed)
        size = length + 1


def can_convert_in_place(path):
    """True when convert() has room to build path's new form beside it: path
    has at most 149 bytes and still fits once "." and 3 digits replace its
    extension. convert() of a path for which this is False is refused."""
    try:
        encoded = native(path)
    except ValueError:
        return False
    return lib.revaro_temporary_name_fits(encoded) != 0
