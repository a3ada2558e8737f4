#!/usr/bin/env bash
# Builds in Release and prints the link figures (1 and 10 robots on pseudo-terminals), the floor
# under the library's CPU figure and the ratio of the two for 10 robots, the same robot's timing
# with 0 and 4 live pages open (quibbit-sim --view), then what a Python executable costs the
# cycle (1 and 10 simulated robots), when the module is built, and how long quibbit-check takes
# over a class of 30 five-second runs.
# Last, the simulated seconds per real second of a lockstep run (quibbit-sim --speed max).
# Usage: scripts/bench.sh [seconds per run] ; BUILD_DIR overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_BENCH=ON \
  -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j2 --target bench-link-figures bench-pty-floor bench-view-figures >/dev/null
echo "machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
figures=$("$build/bin/bench-link-figures" "${1:-15}")
echo "$figures"
# What any one-thread-per-robot design costs at the least on this machine, for comparison.
floor=$("$build/bin/bench-pty-floor" 10 "${1:-15}")
echo "$floor"
library_cpu=$(echo "$figures" | awk -F'|' '/library CPU/ { gsub(/ /, "", $4); print $4 }')
floor_cpu=$(echo "$floor" | awk -F': ' '{ split($2, v, " "); print v[1] }')
awk -v l="$library_cpu" -v f="$floor_cpu" \
  'BEGIN { if (f > 0) printf "library CPU / floor, 10 robots: %.2f\n", l / f }'
# The live page must not disturb the robots: sensory interval and answers with 0 and 4 viewers.
"$build/bin/bench-view-figures" "${1:-15}"
if cmake --build "$build" -j2 --target vantle_python quibbit-sim >/dev/null 2>&1; then
  python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
  for robots in 1 10; do
    PYTHONPATH="$build/python" "$build/bin/quibbit-sim" --quiet --robots "$robots" -- \
      "${python:-python3}" bench/python_executable.py "${1:-15}" | grep -v '^Quibbit\[' | grep -v '^robot '
  done
  if cmake --build "$build" -j2 --target quibbit-check >/dev/null 2>&1; then
    bench/check_class.sh "$build" 30
    bench/check_class.sh "$build" 30 6
  fi
else
  echo "Python module not built: no Python executable figures"
fi
# Lockstep speed: simulated seconds per real second of move_on_board at --speed max, from the
# simulator's start to its end, in a world of 1 and of 10 robots. The simulated time is that of
# the last log line.
if cmake -S . -B "$build" -DVANTLE_BUILD_EXAMPLES=ON >/dev/null &&
  cmake --build "$build" -j2 --target quibbit-sim run-example >/dev/null 2>&1; then
  for robots in 1 10; do
    start=$(date +%s.%N)
    out=$("$build/bin/quibbit-sim" --speed max --robots "$robots" -- \
      "$build/bin/run-example" move_on_board 2>&1)
    end=$(date +%s.%N)
    simulated=$(echo "$out" | sed -n 's/^\[ *\([0-9.]*\)\].*/\1/p' | tail -1)
    awk -v s="$simulated" -v a="$start" -v b="$end" -v r="$robots" 'BEGIN {
      printf "lockstep move_on_board, %d robot(s): %.2f simulated s in %.3f real s: %.1f simulated s per real s\n",
        r, s, b - a, (b > a ? s / (b - a) : 0) }'
  done
else
  echo "examples not built: no lockstep figures"
fi
