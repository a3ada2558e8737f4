#!/usr/bin/env bash
# How long quibbit-check takes over a class: 30 copies of a five-second task (a Python program
# that shows red for five seconds of simulated time), with the default number of jobs.
# Usage: bench/check_class.sh BUILD_DIR [count] [jobs] (jobs: default the cores)
set -euo pipefail
build=$1
count=${2:-30}
jobs=${3:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/five-seconds.toml" <<'TOML'
format = 1
world = "open"
name = "five-seconds"
description = "show red for five seconds"

[limits]
time = 10

[[goals]]
kind = "show_colour"
colour = "red"
TOML
mkdir "$work/class"
for n in $(seq -w 1 "$count"); do
  cat >"$work/class/pupil-$n.py" <<'PY'
import vantle

vantle.quibbit_create()
vantle.quibbit_leds(4, 4)
vantle.wait(5000)
vantle.dispose_all()
PY
done
start=$(date +%s.%N)
status=0
"$build/bin/quibbit-check" --jobs "$jobs" --report "$work/report" "$work/five-seconds.toml" "$work"/class/*.py \
  >"$work/out.txt" || status=$?
end=$(date +%s.%N)
summary=$(tail -n 1 "$work/out.txt")
awk -v s="$start" -v e="$end" -v n="$count" -v j="$jobs" -v line="$summary" -v st="$status" \
  'BEGIN { printf "quibbit-check, %d submissions of a 5 s task, %d jobs: %.1f s (goal: 60 s); %s; status %d\n", n, j, e - s, line, st }'
