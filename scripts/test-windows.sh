#!/usr/bin/env bash
# Cross-builds vantle for 64-bit Windows with mingw-w64 and runs the Windows test suite and the
# end-to-end runs of the Windows programs under wine, against robots of the native simulator.
# Ends with the test runner's summary; exits non-zero when anything failed.
# Usage: scripts/test-windows.sh [windows-build-dir] [native-build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-windows}
native=${2:-build}

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || need+=(wine64)
command -v wine >/dev/null 2>&1 || need+=(wine)
command -v tmux >/dev/null 2>&1 || need+=(tmux)
command -v socat >/dev/null 2>&1 || need+=(socat)
command -v script >/dev/null 2>&1 || need+=(bsdutils)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
scripts/deps.sh "${need[@]}"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# The native simulator provides the robots for the end-to-end runs.
[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" --target quibbit-sim

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVANTLE_BUILD_BENCH=OFF -DVANTLE_WINE_E2E_SIM="$root/$native/bin/quibbit-sim" >/dev/null
cmake --build "$build"

# A private wine prefix, so the COM links and registry values made here touch nobody's wine.
export WINEPREFIX=$root/$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i </dev/null >/dev/null 2>&1
# A persistent server, warmed up: otherwise wine's helper processes from the first test can hold
# ctest's output pipe and hang it.
"$wineserver" -p 2>/dev/null || true  # fails only when one is already running
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
exit "$status"
