"""revaro.copy() and revaro.convert() with progress and cancelling, and
what revaro.info() and revaro.kind() tell of a path."""

import os
import pathlib
import unittest

import revaro
from support import TempDirCase, pattern


class Copies(TempDirCase):
    def setUp(self):
        super().setUp()
        self.source = self.path("source.txt")
        self.target = self.path("target.zkw")
        self.data = pattern(40000)
        with open(self.source, "wb") as f:
            f.write(self.data)

    def content(self, path):
        with revaro.open(path) as f:
            return f.read()

    def test_progress_to_the_end(self):
        seen = []
        revaro.copy(self.source, pathlib.Path(self.target), progress=seen.append)
        # Steps of the library's default block, 16384 bytes.
        self.assertEqual([p.done for p in seen], [0, 16384, 32768, 40000, 40000])
        self.assertTrue(all(p.total == p.physical_size == 40000 for p in seen))
        self.assertEqual(revaro.kind(self.target), revaro.Kind.COMPRESSED)
        self.assertEqual(self.content(self.target), self.data)

    def test_false_stops_the_copy(self):
        calls = []

        def until_16384(p):
            calls.append(p.done)
            return p.done < 16384

        with self.assertRaises(revaro.Error) as caught:
            revaro.copy(self.source, self.target, progress=until_16384)
        e = caught.exception
        self.assertEqual(e.status, revaro.Status.CANCELLED)
        self.assertEqual((e.filename, e.filename2), (self.source, self.target))
        self.assertEqual(calls, [0, 16384])

    def test_an_exception_stops_the_copy_and_comes_through(self):
        calls = []

        def interrupt(p):
            calls.append(p.done)
            if p.done:
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            revaro.convert(self.source, progress=interrupt)
        self.assertEqual(calls, [0, 16384])
        # In place, the source is left as it was, and no file beside it.
        self.assertEqual(revaro.kind(self.source), revaro.Kind.PLAIN)
        self.assertEqual(sorted(pathlib.Path(self.dir).iterdir()), [pathlib.Path(self.source)])
        revaro.copy(self.source, self.target)  # the library is in order
        self.assertEqual(self.content(self.target), self.data)

    def test_the_callable_may_use_the_library(self):
        other = self.path("other")
        with revaro.open(other, "wb") as f:
            f.write(b"x" * 777)
        sizes = []

        def look(p):
            with revaro.open(other, buffering=0) as f:
                sizes.append(f.size())
            return revaro.kind(other) is revaro.Kind.COMPRESSED

        revaro.copy(self.source, self.target, progress=look)
        self.assertEqual(sizes, [777] * 5)
        self.assertEqual(self.content(self.target), self.data)

    def test_converts_in_place_both_ways(self):
        revaro.convert(self.source)
        info = revaro.info(self.source)
        self.assertEqual(info.kind, revaro.Kind.COMPRESSED)
        self.assertLess(info.physical_size, 40000)
        revaro.convert(self.source, compressed=False, progress=lambda p: None)
        self.assertEqual(revaro.kind(self.source), revaro.Kind.PLAIN)
        with open(self.source, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_settings_reach_the_result(self):
        revaro.copy(self.source, self.target, checksums=True, block_size=1024)
        with revaro.open(self.target, buffering=0) as f:
            self.assertEqual(f.capacity(), 65535 * 1024)
        revaro.copy(self.source, self.target, compressed=False, durable=True)
        self.assertEqual(revaro.kind(self.target), revaro.Kind.PLAIN)
        self.assertEqual(self.content(self.target), self.data)

    def test_compact_returns_room_freed_by_rewriting(self):
        with revaro.open(self.target, "wb", block_size=1024) as f:
            # Blocks that do not compress, then the same blocks rewritten to
            # ones that do: the room the first took is free inside the file.
            f.write(os.urandom(100000))
            f.flush()
            f.seek(0)
            f.write(pattern(100000))
        before = revaro.info(self.target).physical_size
        seen = []
        revaro.compact(self.target, progress=seen.append)
        self.assertLess(revaro.info(self.target).physical_size, before)
        self.assertEqual(seen[-1].done, 100000)
        self.assertEqual(self.content(self.target), pattern(100000))
        with self.assertRaises(revaro.Error) as caught:
            revaro.compact(self.source)  # a plain file
        self.assertEqual(caught.exception.status, revaro.Status.PARAM)

    def test_failures(self):
        cases = [
            ("missing source", self.path("none"), self.target, {}, revaro.Status.OPEN),
            ("onto itself", self.source, self.source, {}, revaro.Status.PARAM),
            ("no directory", self.source, self.path("no/dir/x"), {}, revaro.Status.OPEN),
        ]
        for name, src, dst, options, status in cases:
            with self.subTest(name):
                with self.assertRaises(revaro.Error) as caught:
                    revaro.copy(src, dst, **options)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(caught.exception.filename2, dst)
        with self.assertRaises(ValueError):
            revaro.copy(self.source, self.target, block_size=63)
        self.assertEqual(self.content(self.source), self.data)


class Checks(TempDirCase):
    def test_names_the_problems_of_a_damaged_file(self):
        packed, plain, damaged = self.path("packed"), self.path("plain"), self.path("damaged")
        with revaro.open(packed, "wb", block_size=1024) as f:
            f.write(pattern(20000))
        with open(plain, "wb") as f:
            f.write(pattern(20000))
        with open(packed, "rb") as f:
            bytes_ = f.read()
        with open(damaged, "wb") as f:
            f.write(bytes_[:-3])  # the block map cut short
        cases = [
            ("compressed", packed, {}, True),
            ("plain", plain, {}, True),
            ("plain where compressed is expected", plain, dict(expect_compressed=True), False),
            ("damaged", damaged, {}, False),
        ]
        for name, path, options, sound in cases:
            with self.subTest(name):
                problems = revaro.check(path, **options)
                self.assertEqual(problems == [], sound)
                for p in problems:
                    self.assertGreater(p.what, 0)
                    self.assertNotIn(p.text, ("", "?"))
                    self.assertTrue(p.offset is None or p.offset >= 0)
        with open(damaged, "rb") as f:
            self.assertEqual(f.read(), bytes_[:-3])  # examined, not changed
        with self.assertRaises(revaro.Error) as caught:
            revaro.check(self.path("missing"))
        self.assertEqual(caught.exception.status, revaro.Status.OPEN)


class Kinds(TempDirCase):
    def test_kinds_and_lengths(self):
        plain, packed = self.path("plain"), self.path("packed")
        with revaro.open(plain, "wb", compressed=False) as f:
            f.write(pattern(3000))
        with revaro.open(packed, "wb") as f:
            f.write(pattern(3000))
        self.assertEqual(revaro.info(self.path("missing")), (revaro.Kind.MISSING, 0, 0, 0))
        self.assertEqual(revaro.info(plain), (revaro.Kind.PLAIN, 0, 3000, 3000))
        info = revaro.info(pathlib.Path(packed))
        self.assertEqual(info[:3], (revaro.Kind.COMPRESSED, revaro.LIBRARY_VERSION, 3000))
        self.assertNotIn(info.physical_size, (0, 3000))
        self.assertEqual(revaro.kind(packed.encode()), revaro.Kind.COMPRESSED)
        wide = self.path("wide")
        with revaro.open(wide, "wb", codec="zstd") as f:
            f.write(pattern(3000))
        self.assertEqual(revaro.info(wide)[:3], (revaro.Kind.COMPRESSED, 200, 3000))


if __name__ == "__main__":
    unittest.main()
