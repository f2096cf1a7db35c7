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

echo "-- Python package from the prefix"
site="$prefix/lib/python3/dist-packages"
(cd "$work" && PYTHONPATH="$site" "$python" -c \
  "import nerropolygon as npg, os; assert os.path.dirname(npg.__file__).startswith('$site'), npg.__file__; print('nerropolygon', npg.__version__, 'from', os.path.dirname(npg.__file__))")
PYTHONPATH="$site" "$python" -m pytest -q -p no:cacheprovider "$root/python/tests"
