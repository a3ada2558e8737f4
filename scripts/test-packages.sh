#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) from the given builds and tries them as users would:
# the .deb installed on this machine and removed again, the Windows zip unpacked into a fresh
# wine prefix. Run after scripts/test.sh and scripts/test-windows.sh, whose builds it reuses.
# Usage: scripts/test-packages.sh [native-build-dir] [windows-build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}
windows=${2:-build-windows}
need=()
command -v unzip >/dev/null 2>&1 || need+=(unzip)
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
scripts/deps.sh "${need[@]}"
scripts/package.sh "$native" "$windows"
version=$(sed -nE 's/^project\(vantle VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
tests/package/deb_test.sh packages/vantle_"$version"_*.deb
tests/package/zip_wine_test.sh packages/vantle-"$version"-windows-x86_64.zip
