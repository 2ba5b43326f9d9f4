"""revaro.probe(), revaro.file_checksums(), FileIO.checksums() and
FileIO.free_space(): what a file is and holds, as the library tells it."""

import unittest

import revaro
from support import TempDirCase, pattern


def noise(n, seed=1):
    """n bytes that do not compress."""
    out = bytearray(n)
    x = seed * 0x9E3779B97F4A7C15 + 1
    mask = 2**64 - 1
    for i in range(n):
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
        out[i] = (x >> 24) & 0xFF
    return bytes(out)


class Probes(TempDirCase):
    def test_each_kind_and_cause(self):
        packed, plain = self.path("packed"), self.path("plain")
        with revaro.open(packed, "wb", block_size=4096) as f:
            f.write(pattern(300000))
        with revaro.open(plain, "wb", compressed=False) as f:
            f.write(pattern(3000))
        with open(packed, "rb") as f:
            data = f.read()
        cut, start = self.path("cut"), self.path("start")
        with open(cut, "wb") as f:
            f.write(data[:1000])
        with open(start, "wb") as f:
            f.write(b"\0" * 4 + data[4:])

        self.assertEqual(revaro.probe(plain), revaro.Probe(
            revaro.ProbeKind.PLAIN, revaro.Cause.NONE, None, None, True))
        self.assertEqual(revaro.probe(packed), revaro.Probe(
            revaro.ProbeKind.COMPRESSED, revaro.Cause.NONE, None, None, False))
        p = revaro.probe(cut)
        self.assertEqual((p.kind, p.cause, p.header, p.opens_as_plain),
                         (revaro.ProbeKind.DAMAGED, revaro.Cause.TRUNCATED, None, True))
        self.assertTrue(1000 < p.expected <= len(data))
        p = revaro.probe(start)
        self.assertEqual((p.kind, p.cause, p.expected),
                         (revaro.ProbeKind.DAMAGED, revaro.Cause.DAMAGED_START, None))
        self.assertTrue(0 < p.header < len(data))
        with open(start, "rb") as f:
            self.assertEqual(f.read(), b"\0" * 4 + data[4:])  # examined, not changed

        for path in (self.path("missing"), self.dir):
            with self.subTest(path=path):
                with self.assertRaises(revaro.Error) as caught:
                    revaro.probe(path)
                self.assertEqual(caught.exception.status, revaro.Status.OPEN)
                self.assertEqual(caught.exception.filename, path)


class Checksums(TempDirCase):
    def test_of_an_open_file_and_of_a_path(self):
        cases = [
            ("by default", dict(), revaro.Checksums.VALID),
            ("without", dict(checksums=False), revaro.Checksums.NONE),
            ("plain", dict(compressed=False, checksums=True), revaro.Checksums.NONE),
        ]
        for label, settings, expected in cases:
            with self.subTest(label):
                path = self.path(label)
                with revaro.open(path, "wb", 0, **settings) as f:
                    f.write(pattern(50000))
                    self.assertEqual(f.checksums(), expected)  # before any commit
                with revaro.open(path, "rb", 0) as f:
                    self.assertIs(f.checksums(), expected)
                self.assertIs(revaro.file_checksums(path), expected)
        with self.assertRaises(revaro.Error) as caught:
            revaro.file_checksums(self.path("missing"))
        self.assertEqual(caught.exception.status, revaro.Status.OPEN)
        f = revaro.FileIO(self.path("by default"))
        f.close()
        with self.assertRaises(ValueError):
            f.checksums()


class FreeSpace(TempDirCase):
    def test_grows_with_rewriting_and_goes_with_compaction(self):
        path = self.path("f")
        with revaro.open(path, "wb", 0, block_size=1024) as f:
            self.assertEqual(f.free_space(), 0)
            # Blocks that do not compress, rewritten to ones that do.
            f.write(noise(100000))
            f.flush()
            f.seek(0)
            f.write(pattern(100000))
            f.flush()
            free = f.free_space()
        self.assertGreater(free, 0)
        before = revaro.info(path).physical_size
        revaro.compact(path)  # gives back exactly the free space
        self.assertEqual(revaro.info(path).physical_size, before - free)
        with revaro.open(path, "rb", 0) as f:
            self.assertEqual(f.free_space(), 0)
        with revaro.open(self.path("plain"), "wb", 0, compressed=False) as f:
            f.write(pattern(5000))
            self.assertEqual(f.free_space(), 0)


if __name__ == "__main__":
    unittest.main()
