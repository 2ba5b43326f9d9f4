"""revaro.open() of http:// names: a compressed file read back through the
tests' own object server, as io reads it, and refused for writing."""

import errno
import os
import subprocess
import sys
import unittest
import urllib.request

import revaro
from support import TempDirCase, pattern

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "tests", "remote", "object_server.py")
# The reason of a library built without remote reading.
REASON_UNSUPPORTED = 58


class RemoteFiles(TempDirCase):
    def setUp(self):
        super().setUp()
        self.server = subprocess.Popen([sys.executable, SERVER, self.dir],
                                       stdout=subprocess.PIPE)
        self.addCleanup(self.stop)
        self.base = "http://127.0.0.1:%d" % int(self.server.stdout.readline())
        self.content = pattern(200000)
        with revaro.open(self.path("f.zkw"), "wb", block_size=4096) as f:
            f.write(self.content)

    def stop(self):
        self.server.stdout.close()
        self.server.terminate()
        self.server.wait()

    def open_or_skip(self, name):
        try:
            return revaro.open(self.base + name, "rb")
        except revaro.Error as e:
            if e.reason == REASON_UNSUPPORTED:
                self.skipTest("built without remote reading")
            raise

    def test_reads_as_a_file(self):
        with self.open_or_skip("/ok/f.zkw") as f:
            self.assertEqual(f.read(), self.content)
            f.seek(150000)
            self.assertEqual(f.read(100), self.content[150000:150100])
            self.assertEqual(f.seek(0, os.SEEK_END), len(self.content))

    def test_a_changed_object_fails_its_read(self):
        # A plain file past the first request's 64 KiB: the second finds it
        # replaced.
        with open(self.path("plain"), "wb") as f:
            f.write(self.content)
        with self.open_or_skip("/replace/plain") as f:
            with self.assertRaises(revaro.Error) as caught:
                f.read()
            self.assertEqual(caught.exception.errno, errno.ESTALE)

    def test_refuses_writing(self):
        self.open_or_skip("/ok/f.zkw").close()
        for mode in ("r+b", "wb", "ab"):
            with self.assertRaises(revaro.Error) as caught:
                revaro.open(self.base + "/ok/f.zkw", mode)
            self.assertEqual(caught.exception.errno, errno.EROFS, mode)
        with urllib.request.urlopen(self.base + "/_counts") as answer:
            self.assertTrue(answer.read())


if __name__ == "__main__":
    unittest.main()
