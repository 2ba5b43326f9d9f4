"""Whole-file copies and conversions in place, with progress."""

import collections
import ctypes

from revaro._errors import Error, Status, check
from revaro._library import (COMPRESSED, MAX_BLOCK_SIZE, MIN_BLOCK_SIZE, PLAIN,
                             PROGRESS, WINDOW_PROC, lib)
from revaro._file import DEFAULT_BLOCK_SIZE, _bounded
from revaro._paths import native

Progress = collections.namedtuple("Progress", "done total physical_size")
Progress.__doc__ = """Where a copy has got to: bytes copied, the source's
logical length and its size on disk."""


def _run(source, target, compressed, block_size, progress, names):
    _bounded("block_size", block_size, MIN_BLOCK_SIZE, MAX_BLOCK_SIZE)
    compression = COMPRESSED if compressed else PLAIN
    if progress is None:
        check(lib.ZKW_COPY(source, target, block_size, compression, None), *names)
        return
    record = PROGRESS()
    failure = []

    def receive(window, message, w_param, l_param, context):
        if failure:
            return 0
        try:
            if progress(Progress(record.done, record.total, record.physical)) is False:
                record.cancel = 1
        except BaseException as e:  # noqa: B902 - handed back after the copy
            failure.append(e)
            record.cancel = 1
        return 0

    procedure = WINDOW_PROC(receive)
    record.window = lib.revaro_window_create(procedure, None)
    if record.window == 0:
        raise Error(Status.MEMORY, *names)
    try:
        status = lib.ZKW_COPY(source, target, block_size, compression,
                              ctypes.byref(record))
    finally:
        lib.revaro_window_destroy(record.window)
    if failure:
        raise failure[0]
    check(status, *names)


def copy(src, dst, *, compressed=True, block_size=DEFAULT_BLOCK_SIZE, progress=None):
    """Copies the content of src into a new file dst (replacing one there),
    compressed or plain, block_size bytes per step (the block size of a
    compressed result). progress, when given, is called with a Progress at
    the start, after every step and at the end; returning False stops the
    copy (Error with Status.CANCELLED), and an exception it raises stops the
    copy and comes through. A failed copy may leave dst as far as it got;
    src is never changed. Paths reach the library as given, at most 149
    bytes."""
    _run(native(src), native(dst), compressed, block_size, progress, (src, dst))


def convert(path, *, compressed=True, block_size=DEFAULT_BLOCK_SIZE, progress=None):
    """Converts path in place to a compressed or plain file: the finished
    file replaces it in one rename, keeping its times and permissions; on
    failure path is left as it was. progress as for copy()."""
    _run(native(path), None, compressed, block_size, progress, (path,))
