"""Reading images through the library's decoders and pixel codecs."""

import ctypes
import os
from dataclasses import dataclass

import numpy as np

from . import _native
from ._errors import ImageError

RGBA8, BGRA8, RGBA32F = 0, 1, 2

CONTAINERS = ("bmp", "jpeg", "tga", "png", "dds", "ppm", "dib", "hdr", "pfm")
RESOURCE_TYPES = {3: "texture", 4: "volume", 5: "cube"}
FORMAT_NAMES = {
    20: "R8G8B8", 21: "A8R8G8B8", 22: "X8R8G8B8", 23: "R5G6B5", 24: "X1R5G5B5", 25: "A1R5G5B5",
    26: "A4R4G4B4", 27: "R3G3B2", 28: "A8", 29: "A8R3G3B2", 30: "X4R4G4B4", 31: "A2B10G10R10",
    32: "A8B8G8R8", 33: "X8B8G8R8", 34: "G16R16", 35: "A2R10G10B10", 36: "A16B16G16R16", 40: "A8P8",
    41: "P8", 50: "L8", 51: "A8L8", 52: "A4L4", 60: "V8U8", 61: "L6V5U5", 62: "X8L8V8U8", 63: "Q8W8V8U8",
    64: "V16U16", 67: "A2W10V10U10", 81: "L16", 110: "Q16W16V16U16", 111: "R16F", 112: "G16R16F",
    113: "A16B16G16R16F", 114: "R32F", 115: "G32R32F", 116: "A32B32G32R32F", 117: "CxV8U8",
    0x59565955: "UYVY", 0x47424752: "R8G8_B8G8", 0x32595559: "YUY2", 0x42475247: "G8R8_G8B8",
    0x31545844: "DXT1", 0x32545844: "DXT2", 0x33545844: "DXT3", 0x34545844: "DXT4", 0x35545844: "DXT5",
}


@dataclass(frozen=True)
class ImageInfo:
    """The summary of an image file (sizes of the top mip level).

    ``format`` is the stored pixel format's Direct3D 9 number and
    ``format_name`` its name without the D3DFMT_ prefix; ``resource_type``
    is "texture", "volume" or "cube"; ``container`` one of "bmp", "jpeg",
    "tga", "png", "dds", "ppm", "dib", "hdr", "pfm"."""
    width: int
    height: int
    depth: int
    mip_levels: int
    format: int
    format_name: str
    resource_type: str
    container: str
    faces: int

    def level_size(self, level):
        """(width, height, depth) of mip level ``level``."""
        return (max(1, self.width >> level), max(1, self.height >> level), max(1, self.depth >> level))


def _read(source):
    """(bytes, name for messages) of a path or of bytes-like data."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), "<image data>"
    path = os.fspath(source)
    with open(path, "rb") as f:
        return f.read(), path


def _summary(data, name):
    summary = _native.ImageSummary()
    _native.check_image_call(_native.nerroImageInfo(data, len(data), ctypes.byref(summary)), name)
    return summary


def _to_info(s):
    return ImageInfo(s.width, s.height, s.depth, s.mipLevels, s.format,
                     FORMAT_NAMES.get(s.format, str(s.format)),
                     RESOURCE_TYPES.get(s.resourceType, str(s.resourceType)),
                     CONTAINERS[s.container] if s.container < len(CONTAINERS) else str(s.container), s.faces)


def image_info(source):
    """The ImageInfo of an image file (a path) or of image bytes.

    Raises ImageError (a ValueError) naming the file when no decoder accepts
    it, OSError when the file cannot be read."""
    data, name = _read(source)
    return _to_info(_summary(data, name))


def imread(source, dtype="uint8", level=0, face=0, slice=0, order="RGBA"):
    """Decodes an image file (a path) or image bytes into a numpy array.

    Any of the library's nine containers (BMP, DIB, TGA, DDS, PPM, PFM, HDR,
    JPEG, PNG). Returns an array of shape (height, width, 4), top row first:
    ``dtype`` "uint8" gives 8-bit channels, "float32" float channels (8-bit
    images scaled to [0, 1], HDR and float images as stored). ``order`` is
    "RGBA" or, for uint8, "BGRA". ``level``, ``face`` and ``slice`` choose a
    mip level, a cube face (0 to 5) and a volume slice.

    The library's decoding rules apply (see the README): for instance PNG
    files with a gamma chunk are converted to gamma 2.2, BMP alpha is kept.

    Raises ImageError (a ValueError) naming the file and the reason, OSError
    when the file cannot be read."""
    dt = np.dtype(dtype)
    order = order.upper()
    if dt == np.uint8 and order in ("RGBA", "BGRA"):
        layout = RGBA8 if order == "RGBA" else BGRA8
    elif dt == np.float32 and order == "RGBA":
        layout = RGBA32F
    else:
        raise ValueError(f"imread: dtype uint8 (RGBA or BGRA) or float32 (RGBA), not {dt} {order}")
    for what, value in (("level", level), ("face", face), ("slice", slice)):
        if not 0 <= int(value) < 2 ** 32:
            raise ValueError(f"imread: {what} {value} out of range")
    data, name = _read(source)
    summary = _summary(data, name)
    width, height = max(1, summary.width >> level), max(1, summary.height >> level)
    if level < summary.mipLevels:
        out = np.empty((height, width, 4), dtype=dt)
    else:
        out = np.empty((1, 1, 4), dtype=dt)  # the library names the refusal
    result = _native.nerroDecodeImage(data, len(data), level, face, slice, layout,
                                      out.ctypes.data, out.strides[0], out.nbytes)
    _native.check_image_call(result, name)
    return out
