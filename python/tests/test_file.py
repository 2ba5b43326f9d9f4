"""revaro.open() and revaro.FileIO: the io stack over plain and compressed
files, transfers across the library's per-call limit, seeks, modes and
failures."""

import errno
import io
import os
import pickle
import unittest
from unittest import mock

import revaro
import revaro._file
from support import TempDirCase, pattern

KINDS = {"compressed": True, "plain": False}


class Transfers(TempDirCase):
    def test_round_trips_across_the_per_call_limit(self):
        for label, compressed in KINDS.items():
            for n in (0, 1, 65534, 65535, 2 * 65534 + 1, 300000):
                for buffering in (0, -1):
                    with self.subTest(kind=label, n=n, buffering=buffering):
                        path = self.path(f"{label}-{n}-{buffering}")
                        data = pattern(n, n)
                        with revaro.open(path, "wb", buffering,
                                         compressed=compressed) as f:
                            self.assertEqual(f.write(data), n)
                            self.assertEqual(f.tell(), n)
                        self.assertEqual(revaro.info(path).size, n)
                        with revaro.open(path, "rb", buffering) as f:
                            self.assertEqual(f.read(), data)
                            self.assertEqual(f.read(), b"")
                        with revaro.open(path, "rb", 0) as raw:
                            chunk = bytearray(65535)
                            pieces = []
                            while got := raw.readinto(chunk):
                                pieces.append(bytes(chunk[:got]))
                            self.assertEqual(b"".join(pieces), data)

    def test_the_io_stack_fits(self):
        path = self.path("stack")
        cases = [
            ("wb", 0, revaro.FileIO),
            ("rb", 0, revaro.FileIO),
            ("rb", -1, io.BufferedReader),
            ("wb", -1, io.BufferedWriter),
            ("r+b", -1, io.BufferedRandom),
            ("w", -1, io.TextIOWrapper),
            ("r", 1, io.TextIOWrapper),
        ]
        for mode, buffering, expected in cases:
            with self.subTest(mode=mode, buffering=buffering):
                with revaro.open(path, mode, buffering) as f:
                    self.assertIsInstance(f, expected)
                    self.assertFalse(f.closed)
                    self.assertEqual(f.mode, mode if mode != "r+b" else "rb+")
                self.assertTrue(f.closed)
        self.assertIsInstance(revaro.FileIO(path), io.RawIOBase)

    def test_text_lines_and_seeks(self):
        for label, compressed in KINDS.items():
            with self.subTest(kind=label):
                path = self.path(label)
                lines = [f"línea {i} of the log\n" for i in range(5000)]
                with revaro.open(path, "w", encoding="utf-8",
                                 compressed=compressed) as f:
                    f.writelines(lines)
                self.assertEqual(revaro.kind(path),
                                 revaro.Kind.COMPRESSED if compressed else revaro.Kind.PLAIN)
                with revaro.open(path, "r", encoding="utf-8") as f:
                    self.assertEqual(list(f), lines)
                    f.seek(0)
                    self.assertEqual(f.readline(), lines[0])
                    mark = f.tell()
                    f.readline()
                    f.seek(mark)
                    self.assertEqual(f.readline(), lines[1])
                with revaro.open(path, "rb") as f:
                    f.seek(-len(lines[-1].encode("utf-8")), io.SEEK_END)
                    self.assertEqual(f.read().decode("utf-8"), lines[-1])

    def test_reading_and_writing_one_file(self):
        path = self.path("update")
        data = bytearray(pattern(100000))
        with revaro.open(path, "wb") as f:
            f.write(data)
        with revaro.open(path, "r+b") as f:
            self.assertEqual(f.read(10), bytes(data[:10]))
            f.write(b"0123456789")  # right where the reading stopped
            data[10:20] = b"0123456789"
            f.seek(70000)
            f.write(memoryview(b"xyz"))
            data[70000:70003] = b"xyz"
            f.seek(0, io.SEEK_END)
            f.write(bytearray(b"tail"))
            data += b"tail"
            f.seek(5)
            self.assertEqual(f.read(20), bytes(data[5:25]))
        with revaro.open(path) as f:
            self.assertEqual(f.read(), bytes(data))

    def test_exclusive_creation(self):
        for label, compressed in KINDS.items():
            for mode, buffering in (("xb", 0), ("x+b", -1), ("x", -1)):
                with self.subTest(kind=label, mode=mode):
                    path = self.path(f"{label}-{mode}")
                    data = pattern(70000) if "b" in mode else "text\n" * 1000
                    with revaro.open(path, mode, buffering, compressed=compressed) as f:
                        f.write(data)
                    self.assertEqual(revaro.kind(path),
                                     revaro.Kind.COMPRESSED if compressed else revaro.Kind.PLAIN)
                    with revaro.open(path, "rb" if "b" in mode else "r") as f:
                        self.assertEqual(f.read(), data)
                    # The name exists now: refused, and the file is left whole.
                    with self.assertRaises(FileExistsError):
                        revaro.open(path, mode, buffering, compressed=compressed)
                    with revaro.open(path, "rb" if "b" in mode else "r") as f:
                        self.assertEqual(f.read(), data)
        with revaro.FileIO(self.path("modes"), "x+b") as raw:
            self.assertEqual(raw.mode, "xb+")
            self.assertTrue(raw.readable() and raw.writable())
        # A dangling symbolic link is an existing name, as for the built-in.
        os.symlink(self.path("nowhere"), self.path("link"))
        with self.assertRaises(FileExistsError):
            revaro.open(self.path("link"), "xb")
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_exclusive_creation_that_fails_removes_only_its_own_file(self):
        real = revaro._file.lib

        class Refusing:
            """The library, refusing every open after running replace."""

            def __init__(self, replace):
                self.replace = replace

            def __getattr__(self, name):
                return getattr(real, name)

            def revaro_open(self, *arguments):
                self.replace()
                return revaro.Status.OPEN

        path = self.path("refused")

        def put_another_file():
            os.unlink(path)
            with open(path, "wb") as f:
                f.write(b"another's")

        cases = [("the name made here", lambda: None, False),
                 ("another's file under the name", put_another_file, True)]
        for label, replace, left in cases:
            with self.subTest(label):
                with mock.patch.object(revaro._file, "lib", Refusing(replace)):
                    with self.assertRaises(revaro.Error) as caught:
                        revaro.open(path, "xb")
                self.assertEqual(caught.exception.status, revaro.Status.OPEN)
                self.assertEqual(os.path.exists(path), left)
                if left:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), b"another's")
                    os.unlink(path)

    def test_append_creates_then_extends(self):
        path = self.path("log")
        for i in range(3):
            with revaro.open(path, "a", encoding="ascii") as f:
                f.write(f"round {i}\n")
        with revaro.open(path, "a+b") as f:
            f.seek(0)
            self.assertEqual(f.read(7), b"round 0")
            f.write(b"end\n")  # still at the end
        with revaro.open(path, "r", encoding="ascii") as f:
            self.assertEqual(f.read(), "round 0\nround 1\nround 2\nend\n")
        # A file that cannot be opened is refused, never truncated.
        damaged = self.path("damaged")
        with revaro.open(damaged, "wb") as f:
            f.write(pattern(20000))
        with open(damaged, "r+b") as f:
            f.truncate(f.seek(0, io.SEEK_END) - 3)
        with open(damaged, "rb") as f:
            before = f.read()
        with self.assertRaises(revaro.Error) as caught:
            revaro.open(damaged, "ab")
        self.assertEqual(caught.exception.status, revaro.Status.FORMAT)
        with open(damaged, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_seeks_from_each_origin(self):
        with revaro.open(self.path("seek"), "w+b", 0) as f:
            f.write(pattern(1000))
            cases = [
                (10, io.SEEK_SET, 10),
                (5, io.SEEK_CUR, 15),
                (-1, io.SEEK_SET, None),
                (-16, io.SEEK_CUR, None),
                (-1000, io.SEEK_END, 0),
                (4000, io.SEEK_END, 5000),
                (2**31 - 1, io.SEEK_SET, 2**31 - 1),
                (1, io.SEEK_CUR, None),
                (2**40, io.SEEK_SET, None),
                (3, io.SEEK_SET, 3),
            ]
            now = f.tell()
            for offset, whence, expected in cases:
                with self.subTest(offset=offset, whence=whence):
                    if expected is None:
                        with self.assertRaises(revaro.Error) as caught:
                            f.seek(offset, whence)
                        self.assertEqual(caught.exception.status, revaro.Status.PARAM)
                        self.assertEqual(caught.exception.errno, errno.EINVAL)
                    else:
                        now = f.seek(offset, whence)
                        self.assertEqual(now, expected)
                    self.assertEqual(f.tell(), now)
            self.assertEqual(f.size(), 1000)
            with self.assertRaises(ValueError):
                f.seek(0, 3)

    def test_write_past_the_end_leaves_zeros(self):
        path = self.path("gap")
        with revaro.open(path, "wb") as f:
            f.write(b"head")
            f.seek(50000)
            f.write(b"tail")
        with revaro.open(path) as f:
            self.assertEqual(f.read(), b"head" + bytes(49996) + b"tail")

    def test_flush_makes_the_bytes_visible_to_another_open(self):
        path = self.path("flush")
        with revaro.open(path, "wb") as f:
            f.write(b"first part")
            f.flush()
            with revaro.open(path) as other:
                self.assertEqual(other.read(), b"first part")

    def test_a_dropped_file_is_written_back(self):
        path = self.path("dropped")
        f = revaro.open(path, "wb")
        f.write(b"kept")
        del f
        with revaro.open(path) as f:
            self.assertEqual(f.read(), b"kept")

    def test_settings_reach_the_library(self):
        data = pattern(100000)
        cases = [
            ("defaults", {}, 65535 * 16384),
            ("plain", dict(compressed=False), 2**43 - 1),
            ("durable", dict(durable=True), 65535 * 16384),
            ("checksums", dict(checksums=True), 65535 * 16384),
            ("smallest blocks", dict(block_size=64), 65535 * 64),
            ("largest blocks", dict(block_size=64512), 2**31 - 1),
            ("small cache, its block chosen to fit", dict(cache_kb=1), 65535 * 16384),
            ("cache of small blocks", dict(cache_kb=2048, cache_block_size=128), 65535 * 16384),
        ]
        for name, settings, capacity in cases:
            with self.subTest(name):
                path = self.path(name)
                with revaro.open(path, "wb", **settings) as f:
                    f.write(data)
                    self.assertEqual(f.raw.capacity(), capacity)
                with revaro.open(path, "rb", 0, **settings) as f:
                    self.assertEqual(f.capacity(), capacity)
                    self.assertEqual(f.read(), data)

    def test_writes_past_the_capacity_are_refused(self):
        with revaro.open(self.path("small"), "wb", 0, block_size=64) as f:
            capacity = f.capacity()
            f.seek(capacity - 2)
            with self.assertRaises(revaro.Error) as caught:
                f.write(b"abc")
            self.assertEqual(caught.exception.status, revaro.Status.PARAM)
            f.write(b"ab")
            self.assertEqual(f.size(), capacity)

    def test_truncate_cuts_and_grows_keeping_the_position(self):
        for name, compressed in KINDS.items():
            with self.subTest(name):
                path = self.path("cut-" + name)
                content = pattern(100000)
                with revaro.open(path, "w+b", compressed=compressed) as f:
                    f.write(content)
                    f.seek(30000)
                    self.assertEqual(f.truncate(), 30000)
                    self.assertEqual(f.truncate(50000), 50000)
                    self.assertEqual(f.tell(), 30000)
                    f.seek(0)
                    self.assertEqual(f.read(), content[:30000] + bytes(20000))
                    with self.assertRaises(revaro.Error) as caught:
                        f.truncate(-1)
                    self.assertEqual(caught.exception.status, revaro.Status.PARAM)
                with revaro.open(path) as f:
                    self.assertEqual(f.read(), content[:30000] + bytes(20000))

    def test_sparse_plain_file_past_four_gib(self):
        path = self.path("sparse")
        length = 5 << 30
        with open(path, "wb") as f:
            try:
                f.truncate(length)
            except OSError:
                self.skipTest("no sparse files here")
        if os.stat(path).st_blocks * 512 >= 1 << 20:
            os.remove(path)
            self.skipTest("no sparse files here")
        places = [2**31 - 1, 2**32, length - 1]
        with revaro.open(path, "r+b", buffering=0) as f:
            self.assertEqual(f.seek(0, io.SEEK_END), length)
            for at in places:
                f.seek(at)
                f.write(b"mark")
            self.assertEqual(f.size(), length + 3)
            self.assertEqual(f.physical_size(), length + 3)
            f.truncate(length + 2)
            self.assertEqual(f.tell(), length + 3)
        with revaro.open(path, "rb") as f:
            for at in places:
                with self.subTest(at=at):
                    f.seek(at)
                    self.assertEqual(f.read(4), b"mark"[:min(4, length + 2 - at)])
            f.seek(2**32 - 2)
            self.assertEqual(f.read(8), bytes(2) + b"mark" + bytes(2))
            self.assertEqual(f.tell(), 2**32 + 6)
        with open(path, "rb") as f:
            f.seek(2**32)
            self.assertEqual(f.read(4), b"mark")

    def test_lengths(self):
        path = self.path("lengths")
        with revaro.open(path, "wb", 0, block_size=1024) as f:
            f.write(pattern(200000))
            f.flush()
            self.assertEqual(f.size(), 200000)
            self.assertLess(0, f.physical_size())
            self.assertLess(f.physical_size(), 200000)


class Codecs(TempDirCase):
    def test_a_created_files_codec_and_level_are_its_own(self):
        data = pattern(200000, 3)
        for codec, level, expected in ((None, None, ("native", 0)), ("zstd", 3, ("zstd", 3)),
                                       ("zstd", None, ("zstd", 3)), ("lz4", -2, ("lz4", -2)),
                                       ("lz4", 9, ("lz4", 9))):
            with self.subTest(codec=codec, level=level):
                path = self.path(f"{codec}-{level}")
                with revaro.open(path, "wb", codec=codec, level=level) as f:
                    f.write(data)
                with revaro.open(path, "r+b", 0, codec="lz4", level=1) as raw:
                    self.assertEqual(raw.codec(), expected)
                    self.assertEqual(raw.read(), data)

    def test_the_second_formats_blocks_reach_a_mebibyte(self):
        data = pattern(3 << 20, 7)
        path = self.path("large-blocks")
        with revaro.open(path, "wb", codec="lz4", block_size=1 << 20) as f:
            f.write(data)
        with revaro.open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        with self.assertRaises(ValueError):
            revaro.open(self.path("native"), "wb", block_size=1 << 20)

    def test_copies_and_conversions_take_a_codec(self):
        data = pattern(100000, 5)
        source = self.path("source")
        with open(source, "wb") as f:
            f.write(data)
        revaro.copy(source, self.path("copy"), codec="zstd", level=9)
        revaro.convert(source, codec="lz4")
        for path, expected in ((self.path("copy"), ("zstd", 9)), (source, ("lz4", 0))):
            with revaro.open(path, "rb", 0) as raw:
                self.assertEqual(raw.codec(), expected)
                self.assertEqual(raw.read(), data)

    def test_codecs_and_levels_it_does_not_have_are_refused(self):
        for codec, level, expected in (("brotli", None, ValueError), (1, None, TypeError),
                                       ("zstd", 1.5, TypeError), ("zstd", 20, revaro.Error),
                                       ("native", 1, revaro.Error)):
            with self.subTest(codec=codec, level=level):
                with self.assertRaises(expected):
                    revaro.open(self.path("refused"), "wb", codec=codec, level=level)
        with revaro.open(self.path("plain"), "wb", 0, compressed=False) as raw:
            with self.assertRaises(revaro.Error):
                raw.codec()


class Refusals(TempDirCase):
    def test_arguments(self):
        path = self.path("f")
        cases = [
            (ValueError, dict(mode="rw")),
            (ValueError, dict(mode="rbt")),
            (ValueError, dict(mode="rr")),
            (ValueError, dict(mode="q")),
            (ValueError, dict(mode="xw")),
            (ValueError, dict(mode="w", buffering=0)),
            (ValueError, dict(mode="wb", encoding="utf-8")),
            (TypeError, dict(mode=1)),
            (ValueError, dict(mode="wb", cache_kb=0)),
            (ValueError, dict(mode="wb", cache_kb=2049)),
            (ValueError, dict(mode="wb", block_size=63)),
            (ValueError, dict(mode="wb", block_size=64513)),
            (ValueError, dict(mode="wb", block_size=2**32 + 4096)),
            (ValueError, dict(mode="wb", cache_block_size=1000)),
            (ValueError, dict(mode="wb", cache_block_size=32768)),
            (ValueError, dict(mode="wb", cache_kb=1, cache_block_size=2048)),
            (TypeError, dict(mode="wb", block_size=4096.0)),
            (TypeError, dict(mode="wb", cache_kb=True)),
            (ValueError, dict(file=self.path("a\0b"), mode="wb")),
        ]
        for expected, arguments in cases:
            with self.subTest(**{k: repr(v) for k, v in arguments.items()}):
                arguments.setdefault("file", path)
                with self.assertRaises(expected):
                    revaro.open(**arguments)

    def test_failures_carry_the_status_and_the_file(self):
        damaged = self.path("damaged")
        with revaro.open(damaged, "wb") as f:
            f.write(pattern(10000))
        with open(damaged, "r+b") as f:  # the block map cut short
            f.truncate(f.seek(0, io.SEEK_END) - 3)
        cases = [
            (self.path("missing"), revaro.Status.OPEN, errno.ENOENT),
            (damaged, revaro.Status.FORMAT, None),
        ]
        for path, status, number in cases:
            with self.subTest(status=status):
                with self.assertRaises(OSError) as caught:
                    revaro.open(path)
                e = caught.exception
                self.assertIsInstance(e, revaro.Error)
                self.assertEqual(e.status, status)
                self.assertEqual(e.errno, number)
                self.assertEqual(e.filename, path)
                self.assertIn(repr(path), str(e))
                self.assertEqual(pickle.loads(pickle.dumps(e)).status, status)

    def test_error_texts_and_numbers(self):
        cases = [
            (revaro.Status.READ, errno.EIO, "reading failed"),
            (revaro.Status.MEMORY, errno.ENOMEM, "out of memory or of handles"),
            (revaro.Status.CANCELLED, errno.ECANCELED, "cancelled"),
            (revaro.Status.VERSION, None, "compressed with an unsupported format version"),
        ]
        for status, number, text in cases:
            with self.subTest(status=status):
                e = revaro.Error(status, "a", "b")
                self.assertEqual((e.errno, e.strerror), (number, text))
                self.assertEqual(str(e), f"[revaro {int(status)}] {text}: 'a' -> 'b'")

    def test_directions_and_closed_files(self):
        path = self.path("f")
        with revaro.open(path, "wb") as f:
            f.write(b"text")
            with self.assertRaises(io.UnsupportedOperation):
                f.read()
        for buffering in (0, -1):
            with revaro.open(path, "rb", buffering) as f:
                with self.assertRaises(io.UnsupportedOperation):
                    f.write(b"more")
                with self.assertRaises(io.UnsupportedOperation):
                    f.fileno()
                with self.assertRaises(io.UnsupportedOperation):
                    f.truncate(0)
            for call in (f.read, f.tell, lambda: f.seek(0)):
                with self.assertRaises(ValueError):
                    call()
            f.close()  # closing twice does nothing
        with revaro.open(path) as f:
            self.assertEqual(f.read(), b"text")


if __name__ == "__main__":
    unittest.main()
