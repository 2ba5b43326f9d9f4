"""Random 4 KiB overwrites of a plain file (a file under the mount) by the
rule of format2_slots.c: write i of seed S fills slot slot_of(S, i) with a
line naming slot, write and seed, repeated; after every E writes an fsync,
then the count on its own line.

    python3 format2_slots.py FILE SEED FIRST COUNT EVERY
"""
import os
import sys

MASK = (1 << 64) - 1
SLOT = 4096


def mix(x):
    x = (x + 0x9E3779B97F4A7C15) & MASK
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
    return x ^ (x >> 31)


def slot_of(seed, write, slots):
    return mix((seed * 1000000007 + write) & MASK) % slots


def fill(seed, write, slot):
    line = b"revaro slot %010d write %08d seed %08d\n" % (slot, write, seed)
    return (line * (SLOT // len(line) + 1))[:SLOT]


def main():
    path, seed, first, count, every = sys.argv[1], *map(int, sys.argv[2:6])
    fd = os.open(path, os.O_RDWR)
    slots = os.fstat(fd).st_size // SLOT
    for i in range(first, first + count):
        slot = slot_of(seed, i, slots)
        if os.pwrite(fd, fill(seed, i, slot), slot * SLOT) != SLOT:
            sys.exit("short write %d" % i)
        if (i + 1) % every == 0:
            os.fsync(fd)
            print(i + 1, flush=True)
    os.close(fd)


if __name__ == "__main__":
    main()
