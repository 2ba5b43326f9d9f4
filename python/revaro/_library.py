"""Finding and loading the shared library, and the C functions' prototypes.

The library is looked for, in order: at the path in the environment variable
REVARO_LIBRARY; at the path the build or the install wrote into _location.py
beside this file; by its name, where the system's loader finds libraries.
"""

import ctypes
import os

SONAME = "librevaro.so.1"

# Bounds and constants of the C interface (revaro/revaro.h).
# The range of a 64-bit position or length.
INT64_MAX = 2**63 - 1
MIN_CACHE_KB, MAX_CACHE_KB = 1, 2048
MIN_CACHE_BLOCK_SIZE, MAX_CACHE_BLOCK_SIZE = 128, 16384
MIN_FILE_BLOCK_SIZE, MAX_FILE_BLOCK_SIZE = 64, 64512
MAX_FORMAT2_BLOCK_SIZE = 1048576  # REVARO_FORMAT2_MAX_BLOCK_SIZE
FLAG_CREATE = 2
FLAG_WRITE = 4
FLAG_DURABLE = 8
FLAG_CHECKSUMS = 16
FLAG_NO_CHECKSUMS = 32
COMPRESSED = 0
PLAIN = -1
CODECS = {"native": 0, "zstd": 1, "lz4": 2}
SEEK_SET = 1
SEEK_CUR = 2
SEEK_END = 3
KIND_MISSING = -1
KIND_PLAIN = 0
KIND_FORMAT2 = 200  # REVARO_KIND_FORMAT2: the second compressed format


class PROGRESS(ctypes.Structure):
    """The progress record of a copy, 24 bytes, packed."""

    _pack_ = 1
    _fields_ = [
        ("window", ctypes.c_uint16),
        ("message", ctypes.c_uint16),
        ("wParam", ctypes.c_uint16),
        ("lParam", ctypes.c_int32),
        ("cancel", ctypes.c_int16),
        ("total", ctypes.c_int32),
        ("physical", ctypes.c_int32),
        ("done", ctypes.c_int32),
    ]


assert ctypes.sizeof(PROGRESS) == 24


class OPTIONS(ctypes.Structure):
    """The settings of a handle for the extended open and copy."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("compression", ctypes.c_int32),
        ("cache_kb", ctypes.c_int32),
        ("cache_block_size", ctypes.c_int32),
        ("file_block_size", ctypes.c_int32),
        ("threads", ctypes.c_int32),
        ("codec", ctypes.c_int32),
        ("level", ctypes.c_int32),
    ]

class FAILURE(ctypes.Structure):
    """The cause of a thread's last failure."""

    _fields_ = [
        ("error_number", ctypes.c_int32),
        ("reason", ctypes.c_int32),
    ]


REASON_NONE = 0
REASON_NOT_REGULAR = 1
REASON_LOCKED = 2


class PROBLEM(ctypes.Structure):
    """One problem found by the check."""

    _fields_ = [
        ("what", ctypes.c_int16),
        ("offset", ctypes.c_int32),
        ("block", ctypes.c_int32),
    ]


class PROBE(ctypes.Structure):
    """What the probe of a file found."""

    _fields_ = [
        ("kind", ctypes.c_int16),
        ("cause", ctypes.c_int16),
        ("expected", ctypes.c_int32),
        ("header", ctypes.c_int32),
        ("opens_as_plain", ctypes.c_int32),
    ]


CHECK_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(PROBLEM), ctypes.c_void_p)
CHECK_EXPECT_COMPRESSED = 1

WINDOW_PROC = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16,
    ctypes.c_int32, ctypes.c_void_p)


def _candidates():
    named = os.environ.get("REVARO_LIBRARY")
    if named:
        yield named
    try:
        from revaro._location import LIBRARY
    except ImportError:
        pass
    else:
        yield LIBRARY
    yield SONAME


def _load():
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as e:
            tried.append(f"{candidate}: {e}")
    raise ImportError("revaro: cannot load the shared library (set REVARO_LIBRARY "
                      "to its path); tried " + "; ".join(tried))


def _declare(lib):
    i16, i32, p16, p32 = (ctypes.c_int16, ctypes.c_int32,
                          ctypes.POINTER(ctypes.c_int16), ctypes.POINTER(ctypes.c_int32))
    i64, p64, size = ctypes.c_int64, ctypes.POINTER(ctypes.c_int64), ctypes.c_size_t
    prototypes = {
        "ZKW_OPEN": (i16, [p16, ctypes.c_char_p, i16, i16, i16, i16]),
        "ZKW_CLOSE": (i16, [i16]),
        "ZKW_FLUSH": (i16, [i16]),
        "ZKW_PLENGTH": (i16, [i16, p32]),
        "ZKW_EXISTS": (i16, [ctypes.c_char_p, p16, p32, p32]),
        "ZKW_COPY": (i16, [ctypes.c_char_p, ctypes.c_char_p, i16, i16,
                           ctypes.POINTER(PROGRESS)]),
        "ZKW_VERSION": (i16, []),
        "revaro_options_init_sized": (None, [ctypes.POINTER(OPTIONS), ctypes.c_uint32]),
        "revaro_open": (i16, [p16, ctypes.c_char_p, ctypes.POINTER(OPTIONS)]),
        "revaro_copy": (i16, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(OPTIONS),
                              ctypes.POINTER(PROGRESS)]),
        "revaro_compact": (i16, [ctypes.c_char_p, i32, ctypes.POINTER(PROGRESS)]),
        "revaro_check": (i16, [ctypes.c_char_p, ctypes.c_int, CHECK_CALLBACK, ctypes.c_void_p]),
        "revaro_problem_text": (ctypes.c_char_p, [i16]),
        "revaro_checksums": (i16, [i16, p32]),
        "revaro_codec": (i16, [i16, p32, p32]),
        "revaro_file_checksums": (i16, [ctypes.c_char_p, p32]),
        "revaro_probe": (i16, [ctypes.c_char_p, ctypes.POINTER(PROBE)]),
        "revaro_journal_name": (i32, [ctypes.c_char_p, ctypes.c_char_p, i32]),
        "revaro_temporary_name_fits": (ctypes.c_int, [ctypes.c_char_p]),
        "revaro_last_failure": (None, [ctypes.POINTER(FAILURE)]),
        "revaro_failure_text": (ctypes.c_char_p, [ctypes.POINTER(FAILURE)]),
        "revaro_window_create": (ctypes.c_uint16, [WINDOW_PROC, ctypes.c_void_p]),
        "revaro_window_destroy": (None, [ctypes.c_uint16]),
        "revaro_read64": (i16, [i16, ctypes.c_void_p, size, ctypes.POINTER(size)]),
        "revaro_write64": (i16, [i16, ctypes.c_void_p, size]),
        "revaro_seek64": (i16, [i16, i64, ctypes.c_int, p64]),
        "revaro_tell64": (i16, [i16, p64]),
        "revaro_length64": (i16, [i16, p64]),
        "revaro_truncate64": (i16, [i16, i64]),
        "revaro_capacity64": (i16, [i16, p64]),
        "revaro_free_space64": (i16, [i16, p64]),
    }
    for name, (result, arguments) in prototypes.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


lib = _declare(_load())
