"""imread and image_info: agreement with Pillow where the decoding rules are
the same, the library's own rules where they differ, levels, faces and
slices, float output, errors and threads."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nerropolygon as npg
from conftest import dds_bytes, pfm_bytes

Image = pytest.importorskip("PIL.Image")


@pytest.mark.parametrize("mode,ext", [
    ("RGBA", "png"), ("RGB", "png"), ("L", "png"), ("LA", "png"), ("P", "png"),
    ("RGB", "bmp"), ("RGBA", "tga"), ("RGB", "tga"), ("RGB", "ppm"), ("RGB", "jpg"), ("L", "jpg"),
])
def test_same_pixels_as_pillow(tmp_path, rng, mode, ext):
    # Pillow writes PNG without a gamma chunk: no conversion on either side.
    source = Image.fromarray(rng.integers(0, 256, (23, 37, 4), dtype=np.uint8)).convert(mode)
    path = tmp_path / f"pattern.{ext}"
    source.save(path)
    expected = np.asarray(Image.open(path).convert("RGBA"))
    got = npg.imread(path)
    assert got.dtype == np.uint8 and got.shape == (23, 37, 4)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(npg.imread(path, order="BGRA"), expected[..., [2, 1, 0, 3]])


def test_bmp_alpha_is_kept(tmp_path, rng):
    # Pillow reads a 32-bit BMP as opaque; the library keeps the fourth byte.
    pixels = rng.integers(0, 256, (9, 7, 4), dtype=np.uint8)
    path = tmp_path / "alpha.bmp"
    Image.fromarray(pixels, "RGBA").save(path)
    np.testing.assert_array_equal(npg.imread(path), pixels)


def test_float_output(tmp_path, rng):
    pixels = rng.integers(0, 256, (5, 6, 4), dtype=np.uint8)
    path = tmp_path / "p.png"
    Image.fromarray(pixels, "RGBA").save(path)
    got = npg.imread(path, dtype="float32")
    assert got.dtype == np.float32 and got.shape == (5, 6, 4)
    np.testing.assert_allclose(got, pixels / 255.0, rtol=0, atol=1e-6)

    # Float files keep values above 1 and come top row first.
    hdr = np.array([[[0.25, 2.0, 7.5], [1e-3, 0.0, 1.0]], [[3.0, 4.0, 5.0], [0.5, 0.5, 0.5]]], dtype=np.float32)
    (tmp_path / "f.pfm").write_bytes(pfm_bytes(hdr))
    got = npg.imread(tmp_path / "f.pfm", dtype=np.float32)
    np.testing.assert_array_equal(got[..., :3], hdr)
    np.testing.assert_array_equal(got[..., 3], 1.0)
    assert npg.image_info(tmp_path / "f.pfm").container == "pfm"


def test_levels_faces_and_slices(tmp_path):
    colour = lambda f, level, z: (10 + 40 * f, 5 + 50 * level, 7 + 30 * z, 255)
    cube = tmp_path / "cube.dds"
    cube.write_bytes(dds_bytes(8, 8, 3, faces=6, fill=colour))
    info = npg.image_info(cube)
    assert (info.width, info.height, info.depth, info.mip_levels, info.faces) == (8, 8, 1, 3, 6)
    assert (info.resource_type, info.container, info.format_name) == ("cube", "dds", "A8R8G8B8")
    for face in range(6):
        for level in range(3):
            got = npg.imread(cube, level=level, face=face)
            assert got.shape == (8 >> level, 8 >> level, 4)
            assert (got == colour(face, level, 0)).all(), (face, level)

    volume = dds_bytes(4, 4, 2, depth=4, fill=colour)
    info = npg.image_info(volume)
    assert (info.depth, info.resource_type, info.level_size(1)) == (4, "volume", (2, 2, 2))
    for level, slices in ((0, 4), (1, 2)):
        for z in range(slices):
            assert (npg.imread(volume, level=level, slice=z) == colour(0, level, z)).all()


def test_errors_name_the_file_and_the_reason(tmp_path):
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"\x5a" * 100)
    with pytest.raises(npg.ImageError) as caught:
        npg.imread(junk)
    assert str(junk) in str(caught.value) and "ERR_INVALIDDATA" in str(caught.value)
    assert caught.value.hresult == 0x88760B59 and caught.value.source == str(junk)
    with pytest.raises(ValueError):  # ImageError is a ValueError
        npg.image_info(junk)

    cube = tmp_path / "cube.dds"
    cube.write_bytes(dds_bytes(4, 4, 2, faces=6, fill=lambda *a: (1, 2, 3, 4)))
    for kwargs, words in (({"level": 2}, "mip level 2"), ({"face": 6}, "face 6"), ({"slice": 1}, "slice 1")):
        with pytest.raises(npg.ImageError) as caught:
            npg.imread(cube, **kwargs)
        assert caught.value.code_name == "D3DERR_INVALIDCALL" and words in caught.value.reason

    with pytest.raises(FileNotFoundError):
        npg.imread(tmp_path / "missing.png")
    with pytest.raises(ValueError):
        npg.imread(cube, dtype="float32", order="BGRA")
    with pytest.raises(ValueError):
        npg.imread(cube, dtype="int16")


def test_threads_decode_as_one_at_a_time(tmp_path, rng):
    files = []
    for i, ext in enumerate(("png", "jpg", "bmp", "tga", "png")):
        path = tmp_path / f"img{i}.{ext}"
        Image.fromarray(rng.integers(0, 256, (64 + i, 48, 4), dtype=np.uint8)).convert(
            "RGB" if ext == "jpg" else "RGBA").save(path)
        files.append(path)
    cube = tmp_path / "cube.dds"
    cube.write_bytes(dds_bytes(32, 32, 6, faces=6, fill=lambda f, l, z: (f * 30, l * 40, 9, 255)))
    jobs = [(f, {}) for f in files] + [(cube, {"level": l, "face": l % 6}) for l in range(6)]
    jobs += [(f, {"dtype": "float32"}) for f in files]
    alone = [npg.imread(path, **kw) for path, kw in jobs]
    start = threading.Barrier(4)

    def work(offset):
        start.wait()
        results = []
        for round_ in range(10):
            for k in range(len(jobs)):
                j = (k + offset + round_) % len(jobs)
                results.append((j, npg.imread(jobs[j][0], **jobs[j][1])))
        return results

    with ThreadPoolExecutor(4) as pool:
        for results in pool.map(work, range(4)):
            for j, got in results:
                np.testing.assert_array_equal(got, alone[j])
