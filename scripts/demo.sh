#!/usr/bin/env bash
# Builds vantle (with its Python module, when Python's development files and pybind11 are there)
# and runs the example program: against a real Quibbit when its bridge is plugged
# in, otherwise against the simulated robot of quibbit-sim, which draws the run into run.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
targets=(examples run-example quibbit-sim)
if cmake --build build --target help 2>/dev/null | grep '^vantle_python:' >/dev/null; then
  targets+=(vantle_python)
fi
cmake --build build --target "${targets[@]}"
# A bridge dongle is a USB serial device. A program run by quibbit-sim takes the simulator's
# robots first, so with a dongle plugged in the program runs on its own and finds the bridge.
if compgen -G '/dev/ttyACM*' >/dev/null || compgen -G '/dev/ttyUSB*' >/dev/null; then
  exec build/bin/examples
fi
picture="$PWD/run.svg"
build/bin/quibbit-sim --svg "$picture" -- build/bin/examples
echo "Picture of the simulated run: $picture"
