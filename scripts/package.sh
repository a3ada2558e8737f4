#!/usr/bin/env bash
# Makes the packages into packages/: vantle-<version>-windows-x86_64.zip from the mingw-w64
# cross build, and vantle_<version>_<arch>.deb and vantle-<version>-linux-<machine>.tar.gz from
# the native build. A build directory that exists already (scripts/test.sh's, or
# scripts/test-windows.sh's) is reused as it is configured; a missing one is made without tests.
# Usage: scripts/package.sh [native-build-dir] [windows-build-dir]   (PACKAGES=linux|windows for one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${1:-build}
windows=${2:-build-windows}
which=${PACKAGES:-linux windows}
out=$root/packages
mkdir -p "$out"

need=()
if [[ " $which " == *" windows "* ]]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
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

if [[ " $which " == *" linux "* ]]; then
  package "$native"
fi
if [[ " $which " == *" windows "* ]]; then
  package "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
fi
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/vantle[-_]*
