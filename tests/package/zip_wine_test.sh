#!/usr/bin/env bash
# The Windows zip as a teacher meets it: unpacked into a fresh folder and run in a fresh wine
# prefix with nothing else installed. quibbit-sim.exe runs examples.exe from the unpacked bin\
# and the robot moves; a user's program built with the mingw-w64 compiler against the unpacked
# tree (find_package(vantle) through CMAKE_PREFIX_PATH, and pkg-config) runs in that simulator
# too. The programs import no DLL of the compiler's runtime.
# Usage: zip_wine_test.sh PACKAGE.zip
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
zip=$(realpath "$1")
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
for file in bin/quibbit-sim.exe bin/run-example.exe bin/examples.exe FIRST-STEPS.txt \
            include/vantle/vantle.hpp include/vantle/version.hpp lib/libvantle.a \
            lib/cmake/vantle/vantleConfig.cmake lib/pkgconfig/vantle.pc \
            share/vantle/examples/examples.cpp share/doc/vantle/README.md; do
  [ -e "$root/$file" ] || fail "the zip has no $file"
done
# Only DLLs every Windows has: nothing of the compiler's runtime (libstdc++, libgcc, winpthread).
for exe in "$root"/bin/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  if grep -qE '^(libstdc|libgcc|libwinpthread)' <<<"$dlls"; then
    fail "$(basename "$exe") needs a DLL of the compiler: $(tr '\n' ' ' <<<"$dlls")"
  fi
done

"$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -p 2>/dev/null || true

# Runs quibbit-sim.exe from the unpacked bin\ with a program, from the current folder.
run_sim() {
  local status=0
  timeout 120 "$wine" "$root/bin/quibbit-sim.exe" --log -- "$@" </dev/null 2>&1 |
    tr -d '\r' >"$work/sim.txt" || status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || fail "quibbit-sim.exe -- $*: status $status"
}

(cd "$root" && run_sim examples.exe)
expect_robot_moved

# The user's program, built with the mingw-w64 compiler as a Windows user would build it: a
# plain toolchain that knows nothing of vantle, which is found through CMAKE_PREFIX_PATH.
cat >"$work/toolchain.cmake" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
TOOLCHAIN
cmake -S "$here/robot" -B "$work/robot" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/robot" >/dev/null
(cd "$work/robot" && run_sim robot.exe)
grep -qx "vantle [0-9.]*" "$work/sim.txt" || fail "the user's program printed no version"
expect_robot_moved
# And without CMake, through the unpacked pkg-config file.
x86_64-w64-mingw32-g++-posix -static "$here/robot/main.cpp" -o "$work/robot/robot_pc.exe" \
  $(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs vantle)
(cd "$work/robot" && run_sim robot_pc.exe)
expect_robot_moved
echo "zip_wine_test: $(basename "$zip") runs its examples and a user's program in a fresh prefix"
