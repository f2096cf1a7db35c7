"""The renderer: polygons with textures drawn off screen into numpy arrays."""

import ctypes
import os
import threading

import numpy as np

from . import _native
from ._errors import RendererError

_lock = threading.Lock()
_active = None  # the open Renderer; the library has one context per process


def _floats(values, count, what):
    flat = np.ascontiguousarray(values, dtype=np.float32).reshape(-1)
    if flat.size != count:
        raise ValueError(f"{what}: {count} numbers expected, got {flat.size}")
    return flat


def _as_bgra_bottom_up(image):
    """A (H, W, 4) RGBA / (H, W, 3) RGB array, top row first, as the library's
    B, G, R, A rows bottom row first (contiguous uint8)."""
    a = np.asarray(image)
    if a.ndim != 3 or a.shape[2] not in (3, 4) or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"texture: an array of shape (height, width, 3 or 4) expected, got {a.shape}")
    if a.dtype != np.uint8:
        if not np.issubdtype(a.dtype, np.floating):
            raise ValueError(f"texture: uint8 or float pixels expected, got {a.dtype}")
        a = np.round(np.clip(np.nan_to_num(a), 0.0, 1.0) * 255.0).astype(np.uint8)
    out = np.empty((a.shape[0], a.shape[1], 4), dtype=np.uint8)
    flipped = a[::-1]
    out[..., 0] = flipped[..., 2]
    out[..., 1] = flipped[..., 1]
    out[..., 2] = flipped[..., 0]
    out[..., 3] = flipped[..., 3] if a.shape[2] == 4 else 255
    return out


class Polygon:
    """A triangle or quad of the scene; made by Renderer.triangle / Renderer.quad.

    Transformations apply in the order scale, rotation about X, Y, Z, then
    translation, whatever order they are set in; each call replaces the
    previous value of its kind. Angles are in radians. Every method returns
    the polygon, so calls may be chained."""

    def __init__(self, renderer, ident, corners):
        self._renderer = renderer
        self.id = ident
        self.corners = corners

    def _call(self, function, what, *args):
        self._renderer._check()
        if function(self.id, *args) != 1:
            raise RendererError(None, f"{what} refused for polygon {self.id}")
        return self

    def texture(self, slot, name, coords):
        """Gives the polygon texture ``name`` in slot 0 or 1, with (u, v) of each corner."""
        uv = _floats(coords, 2 * self.corners, "texture coordinates")
        self._renderer._check()
        if _native.setupTextures(self.id, name.encode(), slot, uv.ctypes.data_as(_native.c_float_p)) != 1:
            raise RendererError(None, f"setupTextures refused: no texture {name!r} or no polygon {self.id}")
        return self

    def translate(self, x, y, z):
        """Moves the polygon by (x, y, z)."""
        v = _floats((x, y, z), 3, "translate")
        return self._call(_native.setupTranslate, "setupTranslate", v.ctypes.data_as(_native.c_float_p), 0)

    def scale(self, x, y, z):
        """Scales the polygon by (x, y, z)."""
        v = _floats((x, y, z), 3, "scale")
        return self._call(_native.setupScale, "setupScale", v.ctypes.data_as(_native.c_float_p), 0)

    def _rotate(self, function, what, angle):
        v = _floats((angle,), 1, what)
        return self._call(function, what, v.ctypes.data_as(_native.c_float_p), 0)

    def rotate_x(self, angle):
        """Turns the polygon about the X axis by ``angle`` radians."""
        return self._rotate(_native.setupRotX, "setupRotX", angle)

    def rotate_y(self, angle):
        """Turns the polygon about the Y axis by ``angle`` radians."""
        return self._rotate(_native.setupRotY, "setupRotY", angle)

    def rotate_z(self, angle):
        """Turns the polygon about the Z axis by ``angle`` radians."""
        return self._rotate(_native.setupRotZ, "setupRotZ", angle)

    def dispose(self):
        """Removes the polygon from the scene."""
        self._renderer._check()
        _native.disposePolygon(self.id)


class Renderer:
    """The library's rendering context, drawing frames of ``width`` x ``height``.

    The library keeps one context per process: opening a second Renderer
    while one is open raises RendererError. Use it as a context manager (or
    call close()); every call must come from the thread that opened it.

        with Renderer(544, 416) as r:
            r.load_texture("stone", "stone.png")
            p = r.quad([(-100, 100), (100, 100), (-100, -100), (100, -100)])
            p.texture(0, "stone", [(0, 0), (1, 0), (0, 1), (1, 1)])
            frame = r.draw()   # uint8 (416, 544, 4), RGBA, top row first
    """

    def __init__(self, width=544, height=416):
        global _active
        width, height = int(width), int(height)
        if width < 1 or height < 1:
            raise ValueError(f"Renderer: size {width} x {height}")
        with _lock:
            if _active is not None:
                raise RendererError(None, "the library has one rendering context per process and it is in use; "
                                          "close the other Renderer first")
            _native.setWindowSize(width, height)
            if _native.create() != 1:
                raise RendererError(None, "the rendering context could not be made")
            _active = self
        self.width, self.height = width, height
        self._thread = threading.get_ident()
        self._closed = False

    def _check(self):
        if self._closed:
            raise RendererError(None, "the Renderer is closed")
        if threading.get_ident() != self._thread:
            raise RendererError(None, "the Renderer is used from a thread other than the one that opened it")

    def close(self):
        """Frees polygons, textures and the context; the Renderer cannot be used afterwards."""
        global _active
        if self._closed:
            return
        self._check()
        _native.dispose()
        self._closed = True
        with _lock:
            _active = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def load_texture(self, name, image):
        """Stores texture ``name`` from a (H, W, 4) RGBA or (H, W, 3) RGB array
        (uint8, or floats in [0, 1]; top row first), or from a path to (or the
        bytes of) an image file of any of the nine containers."""
        self._check()
        key = name.encode()
        if isinstance(image, (str, os.PathLike, bytes, bytearray, memoryview)):
            if isinstance(image, (str, os.PathLike)):
                source = os.fspath(image)
                with open(source, "rb") as f:
                    data = f.read()
            else:
                source, data = "<image data>", bytes(image)
            if not data or _native.loadTextureImage(key, data, len(data)) != 1:
                raise RendererError(None, f"texture {name!r} not loaded: no decoder accepts the image or the device "
                                          "refused it", source)
            return
        pixels = _as_bgra_bottom_up(image)
        if _native.loadTexturePixels(key, pixels.ctypes.data, pixels.shape[1], pixels.shape[0]) != 1:
            raise RendererError(None, f"texture {name!r} of {pixels.shape[1]} x {pixels.shape[0]} not loaded")

    def clear_textures(self):
        """Removes every texture."""
        self._check()
        _native.clearTextures()

    def _polygon(self, quad, corners):
        count = 4 if quad else 3
        xy = _floats(corners, 2 * count, "corners")
        self._check()
        ident = _native.makePolygon(1 if quad else 0, xy.ctypes.data_as(_native.c_float_p))
        if ident == 0:
            raise RendererError(None, "makePolygon refused")
        return Polygon(self, ident, count)

    def triangle(self, corners):
        """A new triangle with corners [(x, y)] * 3 (the frame's centre is (0, 0))."""
        return self._polygon(False, corners)

    def quad(self, corners):
        """A new quad with corners [(x, y)] * 4: top left, top right, bottom left, bottom right."""
        return self._polygon(True, corners)

    def clear_polygons(self):
        """Removes every polygon; ids start again from 1."""
        self._check()
        _native.clearPolygons()

    def draw(self, order="RGBA"):
        """Draws a frame: uint8 array (height, width, 4), top row first, in
        ``order`` "RGBA" or "BGRA"."""
        self._check()
        if order.upper() not in ("RGBA", "BGRA"):
            raise ValueError(f"draw: order RGBA or BGRA, not {order}")
        buffer = np.empty((self.height, self.width, 4), dtype=np.uint8)
        result = _native.drawPaintPixels(buffer.ctypes.data, self.width, self.height)
        if result != 0:
            raise RendererError(result, "drawPaint failed")
        upright = buffer[::-1]
        if order.upper() == "BGRA":
            return np.ascontiguousarray(upright)
        return np.ascontiguousarray(upright[..., [2, 1, 0, 3]])
