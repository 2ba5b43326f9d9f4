"""revaro.FileIO, the raw file over a library handle, and revaro.open()."""

import ctypes
import io
import os

from revaro import _options
from revaro._checksums import Checksums
from revaro._errors import Error, Status, check, failure_of_system
from revaro._library import CODECS, FLAG_CREATE, FLAG_WRITE, INT64_MAX, SEEK_CUR, SEEK_END, SEEK_SET, lib
from revaro._paths import native

# Bytes a buffered object holds between Python and the library.
DEFAULT_BUFFER_SIZE = 32768

_CLOSED = -1


def _parse_mode(mode):
    """(kind, plus, text) of a mode of the built-in open(), where kind is
    'r', 'w', 'a' or 'x'."""
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a string, not {type(mode).__name__}")
    kinds = [c for c in mode if c in "rwax"]
    if (len(kinds) != 1 or len(set(mode)) != len(mode) or set(mode) - set("rwaxbt+")
            or ("b" in mode and "t" in mode)):
        raise ValueError(f"invalid mode: {mode!r}")
    return kinds[0], "+" in mode, "b" not in mode


class FileIO(io.RawIOBase):
    """A file opened through the library: plain or compressed, read and
    written at any position like a regular file. Unbuffered; revaro.open()
    gives it a buffer.

    mode is 'rb' (read an existing file), 'r+b' (read and write it), 'wb' or
    'w+b' (create a new, empty one, replacing any), 'xb' or 'x+b' (create a
    new one, FileExistsError when the name exists), 'ab' or 'a+b' (write at
    its end, creating it when missing). compressed, checksums (blocks carry
    checksums, verified on reading; True by default) and block_size (64 to 64512 bytes) say
    what a created file is; an existing file keeps its own. durable: commits
    survive a crash of the system. cache_kb (1 to 2048) and cache_block_size
    (a power of two from 128 to 16384) size the handle's cache. Sizes left
    None take the library's defaults (a 1024 KB cache of 16384-byte blocks,
    16384-byte file blocks). codec ("native", "zstd" or "lz4") packs the
    blocks of a created compressed file, at level (the codec's own range,
    None for its default); a codec other than "native" makes a file of the
    second format, whose block_size is a power of two from 4096 to 1048576.
    """

    def __init__(self, file, mode="rb", *, compressed=True, durable=False, checksums=True,
                 cache_kb=None, block_size=None, cache_block_size=None, codec=None,
                 level=None):
        self._handle = _CLOSED
        kind, plus, text = _parse_mode(mode)
        if text and "t" in mode:
            raise ValueError("FileIO is binary; use revaro.open() for text")
        path = native(file)
        options = _options.record(_options.created_flags(durable, checksums), compressed, cache_kb,
                                  block_size, cache_block_size, codec, level)
        self.name = file
        self._readable = kind == "r" or plus
        self._writable = kind != "r" or plus
        self._append = kind == "a"
        self.mode = {"r": "rb", "w": "wb", "a": "ab", "x": "xb"}[kind] + ("+" if plus else "")
        if kind == "r":
            flags = FLAG_WRITE if plus else 0
        elif kind in "wx":
            flags = FLAG_CREATE
        else:
            # Created only when nothing is there: a file the library could
            # not examine must be refused, never truncated.
            flags = FLAG_WRITE if os.path.exists(path) else FLAG_CREATE
        options.flags |= flags
        handle = ctypes.c_int16(_CLOSED)
        if kind == "x":
            _open_exclusive(handle, path, options, file)
        else:
            check(lib.revaro_open(ctypes.byref(handle), path, ctypes.byref(options)), file)
        self._handle = handle.value
        if self._append:
            self.seek(0, io.SEEK_END)

    def __repr__(self):
        if self.closed:
            return "<revaro.FileIO [closed]>"
        return f"<revaro.FileIO name={self.name!r} mode={self.mode!r}>"

    # What the file allows.

    def readable(self):
        self._check_open()
        return self._readable

    def writable(self):
        self._check_open()
        return self._writable

    def seekable(self):
        self._check_open()
        return True

    # Transfers.

    def readinto(self, buffer):
        """Reads up to len(buffer) bytes; fewer only at the end of the file."""
        self._check_open()
        if not self._readable:
            raise io.UnsupportedOperation("File not open for reading")
        view = memoryview(buffer).cast("B")
        if not view:
            return 0
        base = ctypes.addressof((ctypes.c_char * len(view)).from_buffer(view))
        got = ctypes.c_size_t()
        self._call(lib.revaro_read64(self._handle, base, len(view), ctypes.byref(got)))
        return got.value

    def readall(self):
        self._check_open()
        left = max(self._length() - self.tell(), 0)
        chunks = []
        while True:
            chunk = bytearray(max(left, 1))
            got = self.readinto(chunk)
            if got == 0:
                break
            chunks.append(bytes(chunk[:got]))
            left = 0 if got < len(chunk) else io.DEFAULT_BUFFER_SIZE
        return b"".join(chunks)

    def write(self, data):
        """Writes all of data at the position (at the end in append mode)."""
        self._check_open()
        if not self._writable:
            raise io.UnsupportedOperation("File not open for writing")
        view = memoryview(data).cast("B")
        if self._append:
            self.seek(0, io.SEEK_END)
        if not view:
            return 0
        if view.readonly:
            block = (ctypes.c_char * len(view)).from_buffer_copy(view)
        else:
            block = (ctypes.c_char * len(view)).from_buffer(view)
        self._call(lib.revaro_write64(self._handle, ctypes.addressof(block), len(view)))
        return len(view)

    # Positions and lengths.

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves to offset from the start, the position or the end and
        returns the new position. A position before the start, or past what
        the file can hold (capacity(); for a compressed file 2**31 - 1), is
        refused (Error with Status.PARAM); one past the end is allowed."""
        self._check_open()
        offset = offset.__index__()
        origins = {io.SEEK_SET: SEEK_SET, io.SEEK_CUR: SEEK_CUR, io.SEEK_END: SEEK_END}
        if whence not in origins:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if not -INT64_MAX <= offset <= INT64_MAX:
            raise Error(Status.PARAM, self.name)
        position = ctypes.c_int64()
        self._call(lib.revaro_seek64(self._handle, offset, origins[whence], ctypes.byref(position)))
        return position.value

    def tell(self):
        self._check_open()
        position = ctypes.c_int64()
        self._call(lib.revaro_tell64(self._handle, ctypes.byref(position)))
        return position.value

    def size(self):
        """The logical length, unflushed writes included."""
        self._check_open()
        return self._length()

    def physical_size(self):
        """The length on disk: for a compressed file what its written
        blocks take."""
        self._check_open()
        # Only a plain file grows past 32 bits, and its length is its size.
        logical = self._length()
        if logical > 2**31 - 1:
            return logical
        length = ctypes.c_int32()
        self._call(lib.ZKW_PLENGTH(self._handle, ctypes.byref(length)))
        return length.value

    def capacity(self):
        """The largest length the file can reach: for a compressed file 65535
        of its blocks, at most 2**31 - 1 bytes, for a plain one 2**43 - 1. A
        write past it is refused (Error with Status.PARAM) and writes
        nothing."""
        self._check_open()
        length = ctypes.c_int64()
        self._call(lib.revaro_capacity64(self._handle, ctypes.byref(length)))
        return length.value

    def checksums(self):
        """What the file's block checksums are worth, a Checksums: as found
        at its open, VALID also for a file this handle created with them."""
        self._check_open()
        state = ctypes.c_int32()
        self._call(lib.revaro_checksums(self._handle, ctypes.byref(state)))
        return Checksums(state.value)

    def codec(self):
        """The codec's name ("native", "zstd", "lz4") and the level a
        compressed file's blocks are packed with, for its life; Error for a
        plain file."""
        self._check_open()
        codec = ctypes.c_int32()
        level = ctypes.c_int32()
        self._call(lib.revaro_codec(self._handle, ctypes.byref(codec), ctypes.byref(level)))
        names = {number: name for name, number in CODECS.items()}
        return names.get(codec.value, str(codec.value)), level.value

    def free_space(self):
        """The bytes inside a compressed file that hold no block, which
        compact() gives back; 0 for a plain file. Read from the file, as
        physical_size() is: blocks still changed in the buffers count once
        written back."""
        self._check_open()
        length = ctypes.c_int64()
        self._call(lib.revaro_free_space64(self._handle, ctypes.byref(length)))
        return length.value

    def truncate(self, size=None):
        """Sets the length to size (by default the position) and returns it,
        as a built-in file does: a cut drops the bytes past it, a growth
        adds zeros, and the position stays where it is. A length past the
        capacity is refused (Error with Status.PARAM)."""
        self._check_open()
        if not self._writable:
            raise io.UnsupportedOperation("File not open for writing")
        size = self.tell() if size is None else size.__index__()
        if not 0 <= size <= INT64_MAX:
            raise Error(Status.PARAM, self.name)
        self._call(lib.revaro_truncate64(self._handle, size))
        return size

    # Writing back and closing.

    def flush(self):
        """Writes every changed block back, and a compressed file's header
        and block map, so that another open sees what was written."""
        self._check_open()
        if self._handle != _CLOSED and self._writable:
            self._call(lib.ZKW_FLUSH(self._handle))

    def close(self):
        """Writes everything back and closes; the file is closed afterwards
        even when this raises."""
        if self._handle == _CLOSED:
            super().close()
            return
        handle, self._handle = self._handle, _CLOSED
        status = lib.ZKW_CLOSE(handle)
        super().close()
        check(status, self.name)

    def __del__(self):
        # Closing here cannot report; close() or a with block can.
        try:
            self.close()
        except Exception:
            pass

    # Helpers.

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _call(self, status):
        check(status, self.name)

    def _length(self):
        length = ctypes.c_int64()
        self._call(lib.revaro_length64(self._handle, ctypes.byref(length)))
        return length.value


def _open_exclusive(handle, path, options, file):
    """Opens path through the library as a new file, after making it with
    O_CREAT | O_EXCL, which the library does not offer: FileExistsError when
    the name exists. Between the two steps another process could put a file
    of its own under the name, which the library's create would then empty;
    a failed open removes the file made here unless the name no longer
    holds it."""
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0),
                             0o666)
    except OSError as e:
        raise failure_of_system(e.errno, file) from None
    try:
        made = os.fstat(descriptor)
        status = lib.revaro_open(ctypes.byref(handle), path, ctypes.byref(options))
        if status != Status.OK:
            try:
                now = os.stat(path)
                if (now.st_dev, now.st_ino) == (made.st_dev, made.st_ino):
                    os.unlink(path)
            except OSError:
                pass
        check(status, file)
    finally:
        os.close(descriptor)


def _flushing(base):
    """A buffered class whose flush() also has the library write back, as
    flushing a built-in file hands its bytes to the system."""

    class Flushing(base):
        def flush(self):
            super().flush()
            self.raw.flush()

    Flushing.__name__ = Flushing.__qualname__ = base.__name__
    Flushing.__module__ = "revaro"
    return Flushing


BufferedReader = io.BufferedReader
BufferedWriter = _flushing(io.BufferedWriter)
BufferedRandom = _flushing(io.BufferedRandom)


def open(file, mode="rb", buffering=-1, encoding=None, errors=None, newline=None, *,
         compressed=True, durable=False, checksums=True, cache_kb=None, block_size=None,
         cache_block_size=None, codec=None, level=None):
    """Opens a file through the library, as the built-in open() opens a
    regular one: modes 'r', 'w', 'x', 'a' with '+', 'b' and 't' (the default is
    binary reading, 'rb'); buffering 0 gives the raw FileIO (binary only),
    -1 a buffer of DEFAULT_BUFFER_SIZE bytes, 1 line buffering (text only),
    more a buffer of that size; text modes wrap the buffer in an
    io.TextIOWrapper with encoding, errors and newline. The keyword-only
    settings are as for FileIO."""
    kind, plus, text = _parse_mode(mode)
    if not isinstance(buffering, int) or isinstance(buffering, bool):
        raise TypeError("buffering must be an integer")
    if not text and (encoding is not None or errors is not None or newline is not None):
        raise ValueError("binary mode doesn't take an encoding, errors or newline argument")
    if text and buffering == 0:
        raise ValueError("can't have unbuffered text I/O")
    raw_mode = kind + "b" + ("+" if plus else "")
    raw = FileIO(file, raw_mode, compressed=compressed, durable=durable, checksums=checksums,
                 cache_kb=cache_kb, block_size=block_size, cache_block_size=cache_block_size,
                 codec=codec, level=level)
    try:
        if buffering == 0:
            return raw
        line_buffering = buffering == 1 and text
        size = DEFAULT_BUFFER_SIZE if buffering in (-1, 1) else buffering
        if size < 0:
            raise ValueError("invalid buffering size")
        if plus:
            buffer = BufferedRandom(raw, size)
        elif kind == "r":
            buffer = BufferedReader(raw, size)
        else:
            buffer = BufferedWriter(raw, size)
        if not text:
            return buffer
        wrapper = io.TextIOWrapper(buffer, encoding, errors, newline, line_buffering)
        wrapper.mode = mode
        return wrapper
    except BaseException:
        raw.close()
        raise
