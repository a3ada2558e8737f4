#!/bin/sh
# Builds the libFuzzer targets with clang-14 (address and undefined-behaviour sanitizers) into
# build-fuzz, then runs each for a while from its seed corpus. Usage: scripts/fuzz.sh [seconds]
# (default 30 per target). A crash stops the run; its input is saved in build-fuzz/artifacts/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVANTLE_BUILD_FUZZ=ON -DVANTLE_SANITIZE=address,undefined \
  -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_EXAMPLES=OFF -DVANTLE_BUILD_SIM=OFF \
  -DVANTLE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2

mkdir -p "$build/artifacts"
status=0
for binary in "$build"/bin/*_fuzz; do
  [ -x "$binary" ] || continue
  target=$(basename "$binary" _fuzz)
  seeds=fuzz/corpus/$target
  # The corpus grows in the build tree; the seeds in the repository stay as they are.
  work="$build/corpus/$target"
  mkdir -p "$work" "$seeds"
  echo "fuzz: $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=fuzz/vantle.dict -artifact_prefix="$build/artifacts/$target-" \
      -print_final_stats=1 "$work" "$seeds" 2>"$build/$target.log"; then
    tail -n 40 "$build/$target.log" >&2
    echo "fuzz: $target FAILED (inputs in $build/artifacts/)" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" |
      sed "s/^/fuzz: $target /"
  fi
done
exit $status
