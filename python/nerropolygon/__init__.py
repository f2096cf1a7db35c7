"""nerropolygon: image decoding and off-screen polygon rendering with
libnerroPolygon, from Python.

    import nerropolygon as npg
    img = npg.imread("photo.jpg")                  # uint8 (H, W, 4), RGBA, top row first
    hdr = npg.imread("sky.hdr", dtype="float32")   # float32 (H, W, 4)
    info = npg.image_info("tex.dds")               # width, height, depth, mip_levels, ...
    with npg.Renderer(544, 416) as r:
        r.load_texture("stone", img)
        p = r.quad([(-100, 100), (100, 100), (-100, -100), (100, -100)])
        p.texture(0, "stone", [(0, 0), (1, 0), (0, 1), (1, 1)])
        frame = r.draw()                           # uint8 (416, 544, 4), RGBA

The shared library is found beside the package (as the build or the
installation recorded it), else through the system's search path; the
environment variable NERRO_POLYGON_LIBRARY names it outright.
"""

from . import _native
from ._errors import ImageError, NerroError, RendererError, hresult_name
from ._image import ImageInfo, image_info, imread
from ._renderer import Polygon, Renderer

_number = _native.nerroVersion()
version_info = (_number >> 16, (_number >> 8) & 0xFF, _number & 0xFF)
__version__ = "%d.%d.%d" % version_info
library_path = _native.lib._name

__all__ = ["imread", "image_info", "ImageInfo", "Renderer", "Polygon", "NerroError", "ImageError",
           "RendererError", "hresult_name", "version_info", "__version__", "library_path"]
