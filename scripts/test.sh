#!/usr/bin/env bash
# Builds everything and runs every test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake args...]
# CTEST_ARGS, when set, adds ctest arguments (for example "-LE e2e" to leave the end-to-end runs out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 ${CTEST_ARGS:-}
