"""revaro.probe(): a plain file told from a compressed one, and from one that
looks like a compressed file cut short or damaged."""

import collections
import ctypes
import enum

from revaro._errors import check
from revaro._library import PROBE, lib
from revaro._paths import native


class ProbeKind(enum.IntEnum):
    """What a file is found to be (REVARO_PROBE_*)."""

    PLAIN = 0       # no trace of a compressed file: its bytes are its content
    COMPRESSED = 1  # a compressed file that opens
    DAMAGED = 2     # looks like a damaged compressed file


class Cause(enum.IntEnum):
    """The likely cause of a damaged file (REVARO_CAUSE_*)."""

    NONE = 0
    TRUNCATED = 1      # cut short
    DAMAGED_START = 2  # its first bytes do not lead to its header
    DAMAGED = 3        # carries the header's mark, yet does not open


Probe = collections.namedtuple("Probe", "kind cause expected header opens_as_plain")
Probe.__doc__ = """kind and cause; expected, for a truncated file, the least
length the whole file has; header, for a damaged start, the byte offset of
the header found further in (None when unknown or not so); opens_as_plain,
True when the library's opens take the file for plain (its header out of
reach)."""


def probe(path):
    """Examines the file at path, reading only (a journal a crash left beside
    it is not rolled back), and returns a Probe. A missing path or one that
    is not a regular file raises Error (Status.OPEN), as does what keeps it
    from being examined."""
    found = PROBE()
    check(lib.revaro_probe(native(path), ctypes.byref(found)), path)
    return Probe(ProbeKind(found.kind), Cause(found.cause),
                 None if found.expected < 0 else found.expected,
                 None if found.header < 0 else found.header, bool(found.opens_as_plain))
