"""Finding and loading libnerroPolygon, and the C signatures of its exports."""

import ctypes
import os

from ._errors import ImageError

_SONAME = "libnerroPolygon.so.0"


def _candidates():
    """Paths to try, in order: $NERRO_POLYGON_LIBRARY, the library the build
    or the installation recorded beside this package, then the system's own
    search (LD_LIBRARY_PATH, the linker cache)."""
    chosen = os.environ.get("NERRO_POLYGON_LIBRARY")
    if chosen:
        yield chosen
        return
    try:
        from . import _location
    except ImportError:
        _location = None
    if _location is not None:
        folder = _location.LIBRARY_DIR
        if _location.RELATIVE:
            folder = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), folder))
        yield os.path.join(folder, getattr(_location, "LIBRARY_NAME", _SONAME))
    yield _SONAME


def _load():
    tried = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path}: {error}")
    raise ImportError("nerropolygon: cannot load the shared library; tried\n  " + "\n  ".join(tried)
                      + "\nset NERRO_POLYGON_LIBRARY to the path of libnerroPolygon.so.0")


lib = _load()

c_int32, c_uint32, c_float_p = ctypes.c_int32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_float)


class ImageSummary(ctypes.Structure):
    """The C record NerroImageInfo."""
    _fields_ = [(name, ctypes.c_uint32) for name in
                ("width", "height", "depth", "mipLevels", "format", "resourceType", "container", "faces")]


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


create = _declare("create", c_int32)
dispose = _declare("dispose", None)
setWindowSize = _declare("setWindowSize", None, c_int32, c_int32)
clearTextures = _declare("clearTextures", c_int32)
makePolygon = _declare("makePolygon", c_uint32, c_int32, c_float_p)
disposePolygon = _declare("disposePolygon", c_int32, c_uint32)
clearPolygons = _declare("clearPolygons", c_int32)
setupTextures = _declare("setupTextures", c_int32, c_uint32, ctypes.c_char_p, c_uint32, c_float_p)
setupTranslate = _declare("setupTranslate", c_int32, c_uint32, c_float_p, c_int32)
setupScale = _declare("setupScale", c_int32, c_uint32, c_float_p, c_int32)
setupRotX = _declare("setupRotX", c_int32, c_uint32, c_float_p, c_int32)
setupRotY = _declare("setupRotY", c_int32, c_uint32, c_float_p, c_int32)
setupRotZ = _declare("setupRotZ", c_int32, c_uint32, c_float_p, c_int32)
loadTexturePixels = _declare("loadTexturePixels", c_int32, ctypes.c_char_p, ctypes.c_void_p, c_int32, c_int32)
loadTextureImage = _declare("loadTextureImage", c_int32, ctypes.c_char_p, ctypes.c_void_p, c_uint32)
drawPaintPixels = _declare("drawPaintPixels", c_int32, ctypes.c_void_p, c_int32, c_int32)
nerroVersion = _declare("nerroVersion", c_uint32)
nerroImageInfo = _declare("nerroImageInfo", c_int32, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ImageSummary))
nerroDecodeImage = _declare("nerroDecodeImage", c_int32, ctypes.c_void_p, ctypes.c_size_t, c_uint32, c_uint32,
                            c_uint32, c_uint32, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)
nerroLastImageError = _declare("nerroLastImageError", ctypes.c_char_p)


def last_image_error():
    """Why this thread's last image call failed, as the library words it.
    The one place the reason of a refusal is read from the library."""
    text = nerroLastImageError()
    return text.decode("utf-8", "replace") if text else ""


def check_image_call(result, source):
    """Raises ImageError for a failing HRESULT of an image export."""
    if result != 0:
        raise ImageError(result, last_image_error(), source)
