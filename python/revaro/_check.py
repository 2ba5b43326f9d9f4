"""revaro.check(): a file examined without changing it."""

import collections

from revaro._errors import Status, check as _check_status
from revaro._library import CHECK_CALLBACK, CHECK_EXPECT_COMPRESSED, lib
from revaro._paths import native

Problem = collections.namedtuple("Problem", "what text offset block")
Problem.__doc__ = """One problem found: its number (REVARO_PROBLEM_* of the C
interface), a description, the byte offset where it shows and the block
concerned (None when there is none)."""


def check(path, *, expect_compressed=False):
    """Examines path, a compressed file (its record store, header, block map
    and every block) or a plain one (readable to its end), without changing
    it, and returns the list of problems found: empty for a sound file. With
    expect_compressed a file without the compressed magic is damaged rather
    than plain. What keeps it from reading the file raises Error."""
    found = []

    def receive(problem, context):
        p = problem.contents
        found.append((p.what, p.offset, p.block))
        return 0

    callback = CHECK_CALLBACK(receive)
    status = lib.revaro_check(native(path), CHECK_EXPECT_COMPRESSED if expect_compressed else 0,
                              callback, None)
    # A damaged file is an answer, not a failure, once its problems are named.
    if not (status == Status.FORMAT and found):
        _check_status(status, path)
    return [Problem(what, lib.revaro_problem_text(what).decode("utf-8", "replace"),
                    None if offset < 0 else offset, None if block < 0 else block)
            for what, offset, block in found]
