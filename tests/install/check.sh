#!/usr/bin/env bash
# Installs the build in BUILD (default: build) into a temporary prefix and
# builds and runs tests/install/consumer.c three ways: with pkg-config, with
# find_package from the prefix, and with the source tree taken in by
# add_subdirectory. Then runs the Python tests against the installed package.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
python="${PYTHON:-/usr/bin/python3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "-- installed files:"
(cd "$prefix" && find . \( -type f -o -type l \) -not -name '*.pyc' | sort | sed 's/^\.\//   /')

echo "-- the installed tools run"
for tool in nerro-render nerro-image nerro-texconv; do
  "$prefix/bin/$tool" --version
done

echo "-- pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
test "$(pkg-config --modversion nerroPolygon)" = "$(sed -n 's/^#define NERRO_POLYGON_VERSION_STRING "\(.*\)"/\1/p' "$root/include/nerroPolygon.h")"
cc -o "$work/consumer-pc" "$here/consumer.c" $(pkg-config --cflags --libs nerroPolygon) \
   -Wl,-rpath,"$(pkg-config --variable=libdir nerroPolygon)"
"$work/consumer-pc"

echo "-- find_package"
cmake -S "$here" -B "$work/fp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${launchers[@]}" >/dev/null
cmake --build "$work/fp" >/dev/null
"$work/fp/consumer"

echo "-- add_subdirectory"
cmake -S "$here" -B "$work/sub" -G Ninja -DNERRO_SOURCE_DIR="$root" -DCMAKE_BUILD_TYPE=Release \
      -DNERRO_INSTALL=OFF -DNERRO_PYTHON=OFF "${launchers[@]}" >/dev/null
cmake --build "$work/sub" --target consumer -j "$(nproc)" >/dev/null
"$work/sub/consumer"

echo "-- Python package from the prefix (no LD_LIBRARY_PATH)"
unset LD_LIBRARY_PATH NERRO_POLYGON_LIBRARY
site="$prefix/lib/python3/dist-packages"
printf 'P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff' > "$work/tiny.ppm"
(cd "$work" && PYTHONPATH="$site" "$python" - "$prefix" "$work/tiny.ppm" <<'PY'
import os, sys
import nerropolygon as npg
prefix, image = sys.argv[1], sys.argv[2]
assert npg.__file__.startswith(prefix), npg.__file__
assert os.path.realpath(npg.library_path).startswith(os.path.realpath(prefix)), npg.library_path
img = npg.imread(image)
assert img.shape == (2, 2, 4) and tuple(img[0, 0]) == (255, 0, 0, 255), img
with npg.Renderer(64, 48) as r:
    r.load_texture("tiny", img)
    p = r.quad([(-100, 100), (100, 100), (-100, -100), (100, -100)])
    p.texture(0, "tiny", [(0, 0), (1, 0), (0, 1), (1, 1)])
    p.rotate_y(0.5); p.translate(0, 0, 50)
    frame = r.draw()
assert frame.shape == (48, 64, 4) and (frame[..., 3] > 0).any()
print("nerropolygon", npg.__version__, "from", os.path.dirname(npg.__file__), "reads and draws with", npg.library_path)
PY
)
PYTHONPATH="$site" "$python" -m pytest -q -p no:cacheprovider "$root/python/tests"
