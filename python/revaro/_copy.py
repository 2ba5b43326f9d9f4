"""Whole-file copies, conversions and compactions in place, with progress."""

import collections
import ctypes

from revaro import _options
from revaro._errors import Error, Status, check
from revaro._library import PROGRESS, WINDOW_PROC, lib
from revaro._paths import native

Progress = collections.namedtuple("Progress", "done total physical_size")
Progress.__doc__ = """Where a copy has got to: bytes copied, the source's
logical length and its size on disk."""


def _watched(progress, call, names):
    """Runs call, which takes the progress record or None, with progress
    watching when given."""
    if progress is None:
        check(call(None), *names)
        return
    record = PROGRESS()
    failure = []

    def receive(window, message, w_param, l_param, context):
        if failure:
            return 0
        try:
            if progress(Progress(record.done, record.total, record.physical)) is False:
                record.cancel = 1
        except BaseException as e:  # handed back once the copy has stopped
            failure.append(e)
            record.cancel = 1
        return 0

    procedure = WINDOW_PROC(receive)
    record.window = lib.revaro_window_create(procedure, None)
    if record.window == 0:
        raise Error(Status.MEMORY, *names)
    try:
        status = call(ctypes.byref(record))
    finally:
        lib.revaro_window_destroy(record.window)
    if failure:
        raise failure[0]
    check(status, *names)


def _copy(source, target, names, compressed, durable, checksums, block_size, cache_kb,
          cache_block_size, progress, codec=None, level=None):
    options = _options.record(_options.created_flags(durable, checksums), compressed, cache_kb,
                              block_size, cache_block_size, codec, level)
    _watched(progress, lambda record: lib.revaro_copy(source, target, ctypes.byref(options),
                                                      record), names)


def copy(src, dst, *, compressed=True, durable=False, checksums=True, block_size=None,
         cache_kb=None, cache_block_size=None, progress=None, codec=None, level=None):
    """Copies the content of src into a new file dst (replacing one there),
    with the settings of revaro.open() for the result. progress, when given,
    is called with a Progress at the start, after every step and at the end;
    returning False stops the copy (Error with Status.CANCELLED), and an
    exception it raises stops the copy and comes through. A failed copy may
    leave dst as far as it got; src is never changed. Paths reach the library
    as given, at most 149 bytes."""
    _copy(native(src), native(dst), (src, dst), compressed, durable, checksums, block_size,
          cache_kb, cache_block_size, progress, codec, level)


def convert(path, *, compressed=True, durable=False, checksums=True, block_size=None,
            cache_kb=None, cache_block_size=None, progress=None, codec=None, level=None):
    """Converts path in place to a compressed or plain file: the finished
    file replaces it in one rename, keeping its times and permissions; on
    failure path is left as it was. Settings and progress as for copy()."""
    _copy(native(path), None, (path,), compressed, durable, checksums, block_size, cache_kb,
          cache_block_size, progress, codec, level)


def compact(path, *, durable=False, checksums=False, progress=None):
    """Rewrites the compressed file at path in place as a fresh copy of its
    content, so that room freed inside it by rewriting is returned; it keeps
    its block size, permissions and times and is replaced in one step only
    once the new form is complete. A file that is not compressed: Error
    with Status.PARAM. progress as for copy()."""
    source = native(path)
    flag_bits = _options.flags(durable, checksums)
    _watched(progress, lambda record: lib.revaro_compact(source, flag_bits, record), (path,))
