#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) from the given builds and tries them as users would:
# the .deb checked by lintian, installed on this machine and removed again; the wheel installed
# with pip into fresh venvs and another Python of its version; the Windows zip unpacked into a
# fresh wine prefix. CI runs it after scripts/test.sh and scripts/test-windows.sh and passes
# their builds; without arguments it uses package.sh's own build folders.
# Usage: scripts/test-packages.sh [native-build-dir] [windows-build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build-package/linux}
windows=${2:-build-package/windows}
need=()
command -v unzip >/dev/null 2>&1 || need+=(unzip)
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
command -v lintian >/dev/null 2>&1 || need+=(lintian)
dpkg -s python3-venv >/dev/null 2>&1 || need+=(python3-venv)
scripts/deps.sh "${need[@]}"
scripts/package.sh "$native" "$windows"
version=$(sed -nE 's/^project\(vantle VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
tests/package/deb_test.sh packages/vantle_"$version"_*.deb
tests/package/wheel_test.sh packages/vantle-"$version"-cp*.whl
tests/package/zip_wine_test.sh packages/vantle-"$version"-windows-x86_64.zip
