"""Failures raised as the OSError subclass of their cause, with errno,
strerror and filename set, and still revaro.Error with the library's
Status; checksums on by default for the files made."""

import ctypes
import errno
import os
import pickle
import subprocess
import sys
import textwrap

import revaro
from support import TempDirCase


class Causes(TempDirCase):
    def test_failed_opens(self):
        held = self.path("held")
        with revaro.open(held, "wb") as f:
            f.write(b"content")
        with open(self.path("exists"), "wb"):
            pass
        os.mkfifo(self.path("fifo"))
        private = self.path("private")
        with open(private, "wb"):
            pass
        os.chmod(private, 0)
        # (name, path, mode, class, errno, strerror)
        cases = [
            ("missing", self.path("none"), "rb", FileNotFoundError, errno.ENOENT,
             "No such file or directory"),
            ("missing directory", self.path("none/f"), "wb", FileNotFoundError, errno.ENOENT,
             "No such file or directory"),
            ("directory", self.dir, "rb", IsADirectoryError, errno.EISDIR, "Is a directory"),
            ("name too long", self.path("n" * 300), "wb", OSError, errno.ENAMETOOLONG,
             "File name too long"),
            ("exclusive", self.path("exists"), "xb", FileExistsError, errno.EEXIST,
             "File exists"),
            ("writer elsewhere", held, "r+b", revaro.FileLockedError, errno.EWOULDBLOCK,
             "being written by another handle or process"),
            ("FIFO", self.path("fifo"), "rb", revaro.Error, None, "not a regular file"),
        ]
        if os.geteuid() != 0:  # root opens every file
            cases.append(("permission", private, "rb", PermissionError, errno.EACCES,
                          "Permission denied"))
        with revaro.open(held, "r+b"):
            for name, path, mode, cls, number, text in cases:
                with self.subTest(name):
                    with self.assertRaises(cls) as caught:
                        revaro.open(path, mode)
                    e = caught.exception
                    self.assertIsInstance(e, revaro.Error)
                    self.assertEqual(e.status, revaro.Status.OPEN)
                    self.assertEqual(e.errno, number)
                    self.assertEqual(e.strerror, text)
                    self.assertEqual(e.filename, path)
                    copied = pickle.loads(pickle.dumps(e))
                    self.assertIs(type(copied), type(e))
                    self.assertEqual((copied.errno, copied.strerror), (number, text))
        self.assertTrue(issubclass(revaro.FileLockedError, BlockingIOError))

    def test_exclusive_create_makes_a_new_file(self):
        path = self.path("new")
        with revaro.open(path, "xb") as f:
            self.assertEqual(f.mode, "xb")
            f.write(b"made")
        with revaro.open(path, "rb") as f:
            self.assertEqual(f.read(), b"made")
        self.assertEqual(revaro.check(path), [])

    def test_a_write_the_system_refuses(self):
        # A file size limit makes the system refuse the write itself (EFBIG).
        program = textwrap.dedent(f"""
            import errno, os, resource, signal, revaro
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))
            for compressed in (False, True):
                try:
                    with revaro.open({self.path("big")!r}, "wb", compressed=compressed) as f:
                        f.write(os.urandom(200000))
                except OSError as e:
                    assert e.errno == errno.EFBIG, (compressed, e.errno, e)
                    assert isinstance(e, revaro.Error), e
                else:
                    raise SystemExit("the write went through")
            """)
        subprocess.run([sys.executable, "-c", program], check=True, env=os.environ)


def checksums_state(path):
    """What the block checksums of the file at path are worth (REVARO_CHECKSUMS_*)."""
    state = ctypes.c_int32(-1)
    status = revaro._lib.revaro_file_checksums(os.fsencode(path), ctypes.byref(state))
    assert status == 0, status
    return state.value


class Checksums(TempDirCase):
    def test_on_by_default_for_created_compressed_files(self):
        none, valid = 0, 1
        source = self.path("source")
        with revaro.open(source, "wb", compressed=False) as f:
            f.write(b"content " * 1000)
        made = {
            "open": lambda p: revaro.open(p, "wb").close(),
            "open, checksums=False": lambda p: revaro.open(p, "wb", checksums=False).close(),
            "copy": lambda p: revaro.copy(source, p),
            "copy, checksums=False": lambda p: revaro.copy(source, p, checksums=False),
        }
        for name, make in made.items():
            with self.subTest(name):
                path = self.path(name)
                make(path)
                self.assertEqual(checksums_state(path),
                                 none if "False" in name else valid)
