"""Renderer: frames as numpy arrays, textures from arrays and files, the one
context per process, and errors instead of 0 return codes."""

import threading

import numpy as np
import pytest

import nerropolygon as npg

FULL = [(-1000, 1000), (1000, 1000), (-1000, -1000), (1000, -1000)]
UV = [(0, 0), (1, 0), (0, 1), (1, 1)]


def two_bands():
    texture = np.zeros((4, 4, 4), np.uint8)
    texture[:2] = (255, 0, 0, 255)
    texture[2:] = (0, 0, 255, 255)
    return texture


def test_frame_is_rgba_top_row_first():
    with npg.Renderer(64, 32) as r:
        empty = r.draw()
        assert empty.shape == (32, 64, 4) and empty.dtype == np.uint8
        r.load_texture("bands", two_bands())
        r.quad(FULL).texture(0, "bands", UV)
        frame = r.draw()
        assert (frame[:12] == (255, 0, 0, 255)).all()  # the texture's top half, on top
        assert (frame[-12:] == (0, 0, 255, 255)).all()
        np.testing.assert_array_equal(r.draw(order="BGRA"), frame[..., [2, 1, 0, 3]])


def test_texture_from_a_file_draws_like_the_array(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    path = tmp_path / "bands.png"
    Image.fromarray(two_bands(), "RGBA").save(path)
    frames = []
    for source in (two_bands(), path, path.read_bytes(), two_bands()[..., :3], two_bands() / 255.0):
        with npg.Renderer(48, 48) as r:
            r.load_texture("t", source)
            p = r.quad([(-120, 120), (120, 120), (-120, -120), (120, -120)])
            p.texture(0, "t", UV)
            p.rotate_z(0.3).scale(1.5, 1, 1).translate(20, -30, 0)
            frames.append(r.draw())
    assert (frames[0][..., 3] > 0).sum() > 100
    for other in frames[1:]:
        np.testing.assert_array_equal(other, frames[0])


def test_triangle_covers_less_than_the_quad():
    with npg.Renderer(40, 40) as r:
        r.load_texture("white", np.full((2, 2, 4), 255, np.uint8))
        r.quad(FULL).texture(0, "white", UV)
        quad = (r.draw()[..., 3] > 0).sum()
        r.clear_polygons()
        r.triangle(FULL[:3]).texture(0, "white", UV[:3])
        triangle = (r.draw()[..., 3] > 0).sum()
        assert quad == 1600 and 700 < triangle < 900


def test_one_context_per_process():
    with npg.Renderer(16, 16):
        with pytest.raises(npg.RendererError):
            npg.Renderer(16, 16)
    with npg.Renderer(16, 16) as again:  # free once the first is closed
        assert again.draw().shape == (16, 16, 4)


def test_refusals_raise():
    r = npg.Renderer(16, 16)
    try:
        p = r.quad(FULL)
        with pytest.raises(npg.RendererError, match="no texture 'missing'"):
            p.texture(0, "missing", UV)
        with pytest.raises(npg.RendererError):
            r.load_texture("bad", b"not an image at all")
        with pytest.raises(ValueError):
            r.quad(FULL[:3])
        with pytest.raises(ValueError):
            r.load_texture("flat", np.zeros((4, 4), np.uint8))
        errors = []
        worker = threading.Thread(target=lambda: errors.append(pytest.raises(npg.RendererError, r.draw)))
        worker.start()
        worker.join()
        assert len(errors) == 1
    finally:
        r.close()
    with pytest.raises(npg.RendererError, match="closed"):
        r.draw()
