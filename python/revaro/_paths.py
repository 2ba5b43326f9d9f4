"""Paths as the library takes them."""

import os


def native(path):
    """The path as bytes for the C functions; refuses what open() refuses."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded
