#!/usr/bin/env bash
# Builds vantle and runs the example program: against a real Quibbit when its bridge is plugged
# in, otherwise against the simulated robot of quibbit-sim, which draws the run into run.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target examples run-example quibbit-sim
picture="$PWD/run.svg"
build/bin/quibbit-sim --svg "$picture" -- build/bin/examples
echo "Picture of the simulated run: $picture"
