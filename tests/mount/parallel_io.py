"""Programs that use files through a mount at the same time as others:

  parallel_io.py writer FILE MODEL SEED
      random writes, reads and truncations of FILE (made afresh), each read
      and the size after each step checked against a model of the bytes;
      the final model goes to MODEL.
  parallel_io.py reader FILE EXPECTED SEED THREADS
      THREADS threads each read FILE at random places, in pieces of every
      size, and compare what they got with the same bytes of EXPECTED.

Exit 0 when everything matched; otherwise a line saying where it differed.
"""
import os
import random
import sys
import threading

STEPS = 1500
READS = 2000
TEXT_FILE = "/usr/include/linux/fs.h"


def writer(path, model_path, seed):
    rng = random.Random(seed)
    with open(TEXT_FILE, "rb") as f:
        text = f.read()
    model = bytearray()
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    for step in range(STEPS):
        op = rng.random()
        if op < 0.5:
            pos = rng.randrange(0, len(model) + 5000)
            n = rng.randrange(1, 40000)
            start = rng.randrange(0, max(1, len(text) - n))
            data = text[start:start + n]
            if os.pwrite(fd, data, pos) != len(data):
                return "short write at step %d" % step
            if pos > len(model):
                model.extend(b"\0" * (pos - len(model)))
            model[pos:pos + len(data)] = data
        elif op < 0.9:
            pos = rng.randrange(0, len(model) + 100)
            n = rng.randrange(1, 70000)
            if os.pread(fd, n, pos) != bytes(model[pos:pos + n]):
                return "read of %d bytes at %d differs at step %d" % (n, pos, step)
        elif op < 0.97:
            n = rng.randrange(0, len(model) + 10000)
            os.ftruncate(fd, n)
            if n < len(model):
                del model[n:]
            else:
                model.extend(b"\0" * (n - len(model)))
        else:
            os.fsync(fd)
        if os.fstat(fd).st_size != len(model):
            return "size %d, expected %d at step %d" % (os.fstat(fd).st_size, len(model), step)
    os.close(fd)
    with open(path, "rb") as f:
        if f.read() != bytes(model):
            return "content after the last close differs"
    with open(model_path, "wb") as f:
        f.write(model)
    return None


def reader(path, expected_path, seed, threads):
    with open(expected_path, "rb") as f:
        expected = f.read()
    failures = []

    def run(index):
        rng = random.Random(seed * 100 + index)
        fd = os.open(path, os.O_RDONLY)
        try:
            for i in range(READS):
                pos = rng.randrange(0, len(expected) + 100)
                n = rng.choice([1, 4096, rng.randrange(1, 300000)])
                if os.pread(fd, n, pos) != expected[pos:pos + n]:
                    failures.append("thread %d: read of %d bytes at %d differs" % (index, n, pos))
                    return
                if i % 500 == 0:
                    # Sends what follows to the mount again.
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return failures[0] if failures else None


def main():
    if sys.argv[1] == "writer":
        failure = writer(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        failure = reader(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    if failure is not None:
        sys.exit("%s: %s" % (sys.argv[2], failure))


main()
