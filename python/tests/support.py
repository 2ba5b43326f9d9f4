"""A fresh directory for each test's files."""

import os
import shutil
import tempfile
import unittest


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="revaro-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)


def pattern(n, seed=1):
    """n bytes that compress somewhat and repeat with no short period."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF if i % 7 == 0 else 97 + (i // 64) % 26
    return bytes(out)
