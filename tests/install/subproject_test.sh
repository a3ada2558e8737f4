#!/usr/bin/env bash
# Builds a small user project that adds the vantle source tree with add_subdirectory: the program
# including <vantle/vantle.hpp> builds and runs, and a source including one of the library's
# internal headers (or the simulator's) does not compile, because the header is not found.
set -euo pipefail
vantle_source=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$source_dir/subproject" -B "$work/build" "${generator[@]}" \
  -DVANTLE_SOURCE_DIR="$vantle_source" >/dev/null
cmake --build "$work/build" --target consumer >/dev/null
"$work/build/consumer" >/dev/null
status=0
for header in vantle/transport/serial.hpp vantle/quibbit/quibbit_robot.hpp \
              vantle/platform/clock.hpp sim/bridge/virtual_bridge.hpp; do
  cmake -S "$source_dir/subproject" -B "$work/build" -DPEEK_HEADER="$header" >/dev/null
  if cmake --build "$work/build" --target peek >"$work/peek.log" 2>&1; then
    echo "a consumer could include $header" >&2
    status=1
  elif ! grep -q "$header" "$work/peek.log" ||
       ! grep -qiE "no such file|file not found|cannot open" "$work/peek.log"; then
    echo "including $header failed for another reason than its absence:" >&2
    cat "$work/peek.log" >&2
    status=1
  fi
done
exit $status
