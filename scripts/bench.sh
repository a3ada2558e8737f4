#!/usr/bin/env bash
# Builds in Release and prints the link figures (1 and 10 robots on pseudo-terminals), and the
# same robot's timing with 0 and 4 live pages open (quibbit-sim --view).
# Usage: scripts/bench.sh [seconds per run] ; BUILD_DIR overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_BENCH=ON \
  -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j2 --target bench-link-figures bench-pty-floor bench-view-figures >/dev/null
echo "machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
"$build/bin/bench-link-figures" "${1:-15}"
# What any one-thread-per-robot design costs at the least on this machine, for comparison.
"$build/bin/bench-pty-floor" 10 "${1:-15}"
# The live page must not disturb the robots: sensory interval and answers with 0 and 4 viewers.
"$build/bin/bench-view-figures" "${1:-15}"
