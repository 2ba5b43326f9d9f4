"""revaro.journal_name(), revaro.can_convert_in_place() and the version."""

import os
import unittest

import revaro
from support import TempDirCase, pattern


class Names(TempDirCase):
    def test_journal_name_is_the_journal_a_writer_leaves_beside(self):
        # A short name and one too long for the suffix, whose journal has a
        # shortened name: both must be the file a writer makes.
        for name in ("data.txt", "n" * 250):
            with self.subTest(length=len(name)):
                path = self.path(name)
                journal = revaro.journal_name(path)
                self.assertIsInstance(journal, str)
                self.assertEqual(os.path.dirname(journal), self.dir)
                self.assertLessEqual(len(os.fsencode(os.path.basename(journal))), 255)
                if len(name) < 100:
                    self.assertEqual(journal, path + ".rvj")
                with revaro.open(path, "wb", 0) as f:
                    f.write(pattern(100000))
                    f.flush()
                    f.seek(0)
                    f.write(pattern(100000, 2))  # overwrites: their old bytes are saved
                    self.assertTrue(os.path.exists(journal))
                self.assertFalse(os.path.exists(journal))
        self.assertEqual(revaro.journal_name(os.fsencode(self.path("é"))),
                         os.fsencode(self.path("é")) + b".rvj")
        for bad in ("", "a\0b"):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    revaro.journal_name(bad)

    def test_can_convert_in_place_as_convert_finds_it(self):
        fits = self.path("short.txt")
        self.assertTrue(revaro.can_convert_in_place(fits))
        self.assertFalse(revaro.can_convert_in_place(self.path("l" * 200 + ".txt")))
        self.assertFalse(revaro.can_convert_in_place(""))
        self.assertFalse(revaro.can_convert_in_place("a\0b"))
        with revaro.open(fits, "wb", compressed=False) as f:
            f.write(pattern(5000))
        revaro.convert(fits)
        self.assertEqual(revaro.kind(fits), revaro.Kind.COMPRESSED)


class Version(unittest.TestCase):
    def test_the_package_version(self):
        self.assertEqual(revaro.__version__, os.environ["REVARO_PACKAGE_VERSION"])


if __name__ == "__main__":
    unittest.main()
