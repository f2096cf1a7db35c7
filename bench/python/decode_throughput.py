#!/usr/bin/env python3
"""Decoding throughput from Python: nerropolygon.imread against Pillow on the
same files, both giving an 8-bit RGBA numpy array top row first.

    PYTHONPATH=build/python python3 bench/python/decode_throughput.py FILE_OR_FOLDER...

Each photograph given is also written as BMP, TGA, PPM and JPEG (quality 90)
with Pillow, so that every container both read is measured on the same
pixels. Times are CPU seconds of this process (the best of --repeat runs of
as many decodes as fit in --seconds), so other work on the machine does not
count against either side. Also prints the largest difference between the
two decodes of each file."""

import argparse
import os
import sys
import tempfile
import time

import numpy as np
from PIL import Image

import nerropolygon as npg


def pillow_rgba(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def best_time(function, path, seconds, repeat):
    function(path)  # warm caches
    best = float("inf")
    for _ in range(repeat):
        count, start = 0, time.process_time()
        while True:
            function(path)
            count += 1
            spent = time.process_time() - start
            if spent >= seconds:
                break
        best = min(best, spent / count)
    return best


def files_of(arguments):
    for arg in arguments:
        if os.path.isdir(arg):
            for name in sorted(os.listdir(arg)):
                yield os.path.join(arg, name)
        else:
            yield arg


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--seconds", type=float, default=0.3)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--min-pixels", type=int, default=100_000, help="skip smaller images")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        cases = []
        for path in files_of(args.paths):
            try:
                with Image.open(path) as im:
                    if im.width * im.height < args.min_pixels:
                        continue
                    stem = os.path.splitext(os.path.basename(path))[0]
                    cases.append(path)
                    rgb = im.convert("RGB")
                    for ext, options in (("bmp", {}), ("tga", {}), ("ppm", {}), ("jpg", {"quality": 90})):
                        if path.lower().endswith(ext):
                            continue
                        out = os.path.join(scratch, f"{stem}.{ext}")
                        rgb.save(out, **options)
                        cases.append(out)
            except (OSError, ValueError):
                continue
        print(f"nerropolygon {npg.__version__} ({npg.library_path}), Pillow {Image.__version__}, numpy {np.__version__}")
        print(f"{'file':34} {'pixels':>9} {'nerro MPix/s':>12} {'Pillow MPix/s':>13} {'ratio':>6} {'max diff':>8}")
        totals = {}
        for path in cases:
            try:
                ours = npg.imread(path)
            except npg.ImageError as error:
                print(f"{os.path.basename(path):34} skipped: {error}")
                continue
            theirs = pillow_rgba(path)
            diff = int(np.abs(ours.astype(np.int16) - theirs.astype(np.int16)).max()) if ours.shape == theirs.shape \
                else -1
            pixels = ours.shape[0] * ours.shape[1]
            t_ours = best_time(npg.imread, path, args.seconds, args.repeat)
            t_theirs = best_time(pillow_rgba, path, args.seconds, args.repeat)
            ext = os.path.splitext(path)[1].lower()
            agg = totals.setdefault(ext, [0, 0.0, 0.0])
            agg[0] += pixels
            agg[1] += t_ours
            agg[2] += t_theirs
            print(f"{os.path.basename(path):34} {pixels:9d} {pixels / t_ours / 1e6:12.1f} "
                  f"{pixels / t_theirs / 1e6:13.1f} {t_theirs / t_ours:6.2f} {diff:8d}")
        print("\nby container (all files of that kind together):")
        for ext, (pixels, t_ours, t_theirs) in sorted(totals.items()):
            print(f"  {ext:5} nerro {pixels / t_ours / 1e6:7.1f} MPix/s   Pillow {pixels / t_theirs / 1e6:7.1f} MPix/s   "
                  f"ratio {t_theirs / t_ours:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
