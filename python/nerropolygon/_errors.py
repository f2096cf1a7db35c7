"""The exceptions the package raises."""

_HRESULT_NAMES = {
    0x80004005: "E_FAIL",
    0x8007000E: "E_OUTOFMEMORY",
    0x8876086C: "D3DERR_INVALIDCALL",
    0x8876086A: "D3DERR_NOTAVAILABLE",
    0x88760B59: "ERR_INVALIDDATA",
}


def hresult_name(code):
    """The library's name of an HRESULT (given signed or unsigned)."""
    code &= 0xFFFFFFFF
    return _HRESULT_NAMES.get(code, f"0x{code:08X}")


class NerroError(Exception):
    """A call into libnerroPolygon failed.

    Attributes: ``hresult`` (the library's result code as an unsigned
    32-bit number, or None when the call reports only failure), ``code_name``
    (its name, e.g. "ERR_INVALIDDATA"), ``reason`` (the library's or the
    package's words) and ``source`` (the file name, or a description of the
    data, or None)."""

    def __init__(self, hresult, reason, source=None):
        self.hresult = None if hresult is None else hresult & 0xFFFFFFFF
        self.code_name = None if hresult is None else hresult_name(hresult)
        self.reason = reason
        self.source = source
        text = reason or "failed"
        if self.code_name:
            text += f" ({self.code_name}, 0x{self.hresult:08X})"
        if source is not None:
            text = f"{source}: {text}"
        super().__init__(text)


class ImageError(NerroError, ValueError):
    """An image could not be read, or a level, face or slice it lacks was asked for."""


class RendererError(NerroError, RuntimeError):
    """The renderer refused a call (no context, unknown polygon or texture, ...)."""
