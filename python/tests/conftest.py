"""Shared helpers of the Python tests: image files written byte by byte."""

import struct

import numpy as np
import pytest


def dds_bytes(width, height, levels, faces=1, depth=0, fill=None):
    """An A8R8G8B8 DDS (cube when faces == 6, volume when depth > 0) whose
    every pixel of face f, level l, slice z holds fill(f, l, z) as (R, G, B, A)."""
    flags = 0x1007 | 0x20000 | (0x800000 if depth else 0)
    caps2 = 0xFE00 if faces == 6 else (0x200000 if depth else 0)
    head = b"DDS " + struct.pack("<7I", 124, flags, height, width, 0, depth, levels) + bytes(44)
    head += struct.pack("<8I", 32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    head += struct.pack("<5I", 0x401008, caps2, 0, 0, 0)
    body = bytearray()
    for f in range(faces):
        w, h, d = width, height, max(depth, 1)
        for level in range(levels):
            for z in range(d):
                r, g, b, a = fill(f, level, z)
                body += bytes((b, g, r, a)) * (w * h)
            w, h, d = max(1, w // 2), max(1, h // 2), max(1, d // 2)
    return head + bytes(body)


def pfm_bytes(rgb):
    """A little-endian colour PFM of a (H, W, 3) float array given top row first
    (the file stores rows bottom to top)."""
    h, w, _ = rgb.shape
    return b"PF\n%d %d\n-1.0\n" % (w, h) + np.ascontiguousarray(rgb[::-1], dtype="<f4").tobytes()


@pytest.fixture
def rng():
    return np.random.default_rng(20261212)
