#!/usr/bin/env bash
# Makes the packages into packages/: vantle-<version>-windows-x86_64.zip from the mingw-w64
# cross build; vantle_<version>_<arch>.deb, vantle-<version>-linux-<machine>.tar.gz and the
# Python wheel vantle-<version>-cpXY-cpXY-linux_<machine>.whl from the native build.
# By default it builds in folders of its own (build-package/linux, build-package/windows:
# release builds without tests or benchmarks), whatever else was configured in build/. Given
# build folders (as CI passes its tested ones) are used as they are configured.
# Usage: scripts/package.sh [native-build-dir] [windows-build-dir]   (PACKAGES=linux|windows for one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${1:-build-package/linux}
windows=${2:-build-package/windows}
which=${PACKAGES:-linux windows}
out=$root/packages
mkdir -p "$out"

need=()
if [[ " $which " == *" windows "* ]]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
fi
if [[ " $which " == *" linux "* ]]; then
  /usr/bin/python3 -c "import wheel" >/dev/null 2>&1 || need+=(python3-wheel)
fi
scripts/deps.sh "${need[@]}"

# Builds what is installed (a whole build: it is up to date already after the test scripts).
package() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
      -DVANTLE_BUILD_BENCH=OFF "$@" >/dev/null
  else
    cmake "$dir" >/dev/null  # picks up a changed version or install rules
  fi
  cmake --build "$dir"
  (cd "$dir" && cpack -B "$out" >/dev/null)
}

# The wheel, for the Python the native build made the module for (when it made one).
wheel() {
  local dir=$1 python
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if ! compgen -G "$dir/python/vantle/_vantle.*" >/dev/null || [ -z "$python" ]; then
    echo "package: no Python module in $dir (it needs python3-dev and pybind11-dev): no wheel" >&2
    return 0
  fi
  rm -f "$out"/vantle-*.whl
  "$python" python/make_wheel.py "$dir" "$out" >/dev/null
}

if [[ " $which " == *" linux "* ]]; then
  package "$native"
  wheel "$native"
fi
if [[ " $which " == *" windows "* ]]; then
  package "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
fi
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/vantle[-_]*
