#!/bin/sh
# Soak run (not part of CI): ten robots on ten simulated bridges for N minutes (default 10).
# Prints CPU, resident memory, threads, sensory lines sent against answered, reading lag and the
# longest cycle gap every interval. Usage: scripts/soak.sh [minutes] [build directory]
set -eu
cd "$(dirname "$0")/.."
minutes=${1:-10}
build=${2:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake "$build" -DVANTLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench-soak >/dev/null
exec "$build/bin/bench-soak" "$minutes"
