"""Reads and writes far into large sparse files, checked against a model.

  large_io.py edges PATH LENGTH [EXPECTED]
      Sets the file's length to LENGTH, writes across and at the positions
      where 32-bit lengths end (2^31 - 1, 2^32) and at the last byte, reads
      them back with the holes around them, and checks the size and the
      content again after a close and a reopen. EXPECTED, when given,
      receives the bytes written at 2^32 (for another program to compare).
  large_io.py verify PATH LENGTH
      Checks, without writing, what edges left (after a remount).
  large_io.py scatter PATH LENGTH COUNT SIZE SEED
      Sets the length to LENGTH, writes COUNT runs of SIZE bytes at random
      offsets, reads each back with a hole beside it and other holes, and
      prints the seconds the writes took.

Exit 0 when everything matched; otherwise the first difference is printed.
"""
import os
import random
import sys
import time

GIB = 1 << 30


class Model:
    """A sparse file: its length and the runs written, later ones last."""

    def __init__(self, length):
        self.length = length
        self.runs = []

    def write(self, offset, data):
        self.runs.append((offset, data))
        self.length = max(self.length, offset + len(data))

    def read(self, offset, count):
        end = min(offset + count, self.length)
        if end <= offset:
            return b""
        out = bytearray(end - offset)
        for start, data in self.runs:
            lo, hi = max(start, offset), min(start + len(data), end)
            if lo < hi:
                out[lo - offset:hi - offset] = data[lo - start:hi - start]
        return bytes(out)


def text_bytes(seed, count):
    """count bytes of compressible text, different for each seed."""
    line = ("run %d: the quick brown fox jumps over the lazy dog\n" % seed).encode()
    return (line * (count // len(line) + 1))[:count]


def check_read(fd, model, offset, count, what):
    got = os.pread(fd, count, offset)
    want = model.read(offset, count)
    if got != want:
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                  min(len(got), len(want)))
        sys.exit("%s: read of %d bytes at %d: %d bytes, want %d, first difference at +%d"
                 % (what, count, offset, len(got), len(want), at))


def check_size(fd, model, what):
    size = os.fstat(fd).st_size
    if size != model.length:
        sys.exit("%s: size %d, want %d" % (what, size, model.length))


def edge_runs(length):
    """The writes of edges: across and at the 32-bit ends, and the last byte."""
    return [
        (2**31 - 100, text_bytes(1, 200)),     # across 2^31 - 1
        (2**31 - 1, b"at-2^31-1"),
        (2**32 - 3, text_bytes(2, 70000)),     # across 2^32
        (2**32 + 200000, text_bytes(3, 1 << 20)),
        (length - 1, b"L"),                    # the last byte
    ]


def edge_reads(fd, model, runs, what):
    for offset, data in runs:
        check_read(fd, model, offset - 4096, len(data) + 8192, what)
    # Holes between the runs, the end, and past the end.
    for offset in (0, GIB, 3 * GIB, model.length - 4096, model.length, model.length + 1000):
        check_read(fd, model, offset, 65536, what)


def edges(path, length, expected):
    model = Model(length)
    runs = edge_runs(length)
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    os.ftruncate(fd, length)
    check_size(fd, model, "after truncate")
    for offset, data in runs:
        if os.pwrite(fd, data, offset) != len(data):
            sys.exit("short write at %d" % offset)
        model.write(offset, data)
    check_size(fd, model, "after the writes")
    edge_reads(fd, model, runs, "while open")
    os.fsync(fd)
    os.close(fd)
    if os.stat(path).st_size != length:
        sys.exit("size after close %d, want %d" % (os.stat(path).st_size, length))
    fd = os.open(path, os.O_RDONLY)
    check_size(fd, model, "after reopen")
    edge_reads(fd, model, runs, "after reopen")
    os.close(fd)
    if expected:
        with open(expected, "wb") as f:
            f.write(model.read(2**32, 65536))


def verify(path, length):
    model = Model(length)
    runs = edge_runs(length)
    for offset, data in runs:
        model.write(offset, data)
    fd = os.open(path, os.O_RDONLY)
    check_size(fd, model, "verify")
    edge_reads(fd, model, runs, "verify")
    os.close(fd)


def scatter(path, length, count, size, seed):
    rng = random.Random(seed)
    model = Model(length)
    # Offsets on 4 KiB edges that do not overlap, with a hole after each.
    slots = length // (2 * size)
    offsets = [slot * 2 * size for slot in rng.sample(range(slots), count)]
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    os.ftruncate(fd, length)
    started = time.monotonic()
    for i, offset in enumerate(offsets):
        data = text_bytes(seed * 1000 + i, size)
        if os.pwrite(fd, data, offset) != size:
            sys.exit("short write at %d" % offset)
        model.write(offset, data)
    os.fsync(fd)
    took = time.monotonic() - started
    check_size(fd, model, "after the writes")
    for offset in offsets:
        check_read(fd, model, offset, size, "run")
        check_read(fd, model, offset + size - 1000, 5000, "run's end and the hole after")
    for _ in range(100):
        check_read(fd, model, rng.randrange(length), 65536, "anywhere")
    os.close(fd)
    print("%d writes of %d bytes: %.2f s" % (count, size, took))


def main():
    mode, path, length = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "edges":
        edges(path, length, sys.argv[4] if len(sys.argv) > 4 else None)
    elif mode == "verify":
        verify(path, length)
    elif mode == "scatter":
        scatter(path, length, int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
