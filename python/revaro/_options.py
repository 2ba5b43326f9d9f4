"""The settings of a handle, checked as Python checks arguments, and the
library's record of them."""

import ctypes

from revaro._library import (CODECS, COMPRESSED, FLAG_CHECKSUMS, FLAG_DURABLE, FLAG_NO_CHECKSUMS,
                             MAX_CACHE_BLOCK_SIZE,
                             MAX_CACHE_KB, MAX_FILE_BLOCK_SIZE, MAX_FORMAT2_BLOCK_SIZE,
                             MIN_CACHE_BLOCK_SIZE,
                             MIN_CACHE_KB, MIN_FILE_BLOCK_SIZE, OPTIONS, PLAIN, lib)

_BYTES_PER_KB = 1024


def _size(name, value, low, high):
    """value, an integer from low to high, or None for the library's default."""
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an integer or None")
    if not low <= value <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {value}")
    return value


def flags(durable, checksums):
    """The flag bits of a compaction: checksums adds them."""
    return (FLAG_DURABLE if durable else 0) | (FLAG_CHECKSUMS if checksums else 0)


def created_flags(durable, checksums):
    """The flag bits of an open or copy that may create a compressed file,
    which carries checksums unless checksums is false."""
    return (FLAG_DURABLE if durable else 0) | (0 if checksums else FLAG_NO_CHECKSUMS)


def _codec(codec, level):
    """The codec's number and the level, from a name ("native", "zstd",
    "lz4") or None for the native one, and an integer or None for the
    codec's default; the library checks the level's range."""
    if codec is None:
        codec = "native"
    if not isinstance(codec, str):
        raise TypeError("codec must be a name or None")
    if codec not in CODECS:
        raise ValueError(f"codec must be one of {', '.join(CODECS)}, not {codec!r}")
    if level is None:
        level = 0
    if not isinstance(level, int) or isinstance(level, bool):
        raise TypeError("level must be an integer or None")
    return CODECS[codec], level


def record(flag_bits, compressed, cache_kb, block_size, cache_block_size, codec=None,
           level=None):
    """The library's OPTIONS record. Sizes left None take the library's
    defaults, except that a cache smaller than the default cache block gets
    the largest block it holds. codec and level as _codec takes them."""
    codec_number, level = _codec(codec, level)
    cache_kb = _size("cache_kb", cache_kb, MIN_CACHE_KB, MAX_CACHE_KB)
    # A codec other than the native one makes the second format, whose blocks
    # may be larger (the library checks that they are a power of two).
    largest = MAX_FILE_BLOCK_SIZE if codec_number == CODECS["native"] else MAX_FORMAT2_BLOCK_SIZE
    block_size = _size("block_size", block_size, MIN_FILE_BLOCK_SIZE, largest)
    cache_block_size = _size("cache_block_size", cache_block_size, MIN_CACHE_BLOCK_SIZE,
                             MAX_CACHE_BLOCK_SIZE)
    if cache_block_size is not None and cache_block_size & (cache_block_size - 1):
        raise ValueError(f"cache_block_size must be a power of two, not {cache_block_size}")
    options = OPTIONS()
    lib.revaro_options_init_sized(ctypes.byref(options), ctypes.sizeof(options))
    options.flags = flag_bits
    options.compression = COMPRESSED if compressed else PLAIN
    options.codec = codec_number
    options.level = level
    if cache_kb is not None:
        options.cache_kb = cache_kb
    if block_size is not None:
        options.file_block_size = block_size
    if cache_block_size is not None:
        options.cache_block_size = cache_block_size
    elif options.cache_kb * _BYTES_PER_KB < options.cache_block_size:
        while options.cache_block_size > options.cache_kb * _BYTES_PER_KB:
            options.cache_block_size //= 2
    if options.cache_kb * _BYTES_PER_KB < options.cache_block_size:
        raise ValueError(f"a cache of {options.cache_kb} KB cannot hold a block of "
                         f"{options.cache_block_size} bytes")
    return options
