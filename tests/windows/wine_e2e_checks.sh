# Checks shared by the wine end-to-end scripts, sourced by them. They expect $run (the run's
# name) and $work (a directory holding out.txt, err.txt and sim.log) to be set.

fail() {
  echo "FAIL ($run): $*" >&2
  echo "--- program output:" >&2
  cat "$work/out.txt" >&2 2>/dev/null || true
  echo "--- program errors:" >&2
  cat "$work/err.txt" >&2 2>/dev/null || true
  echo "--- simulator log (last 40 lines):" >&2
  tail -n 40 "$work/sim.log" >&2 2>/dev/null || true
  exit 1
}

expect_output() {
  [ "$(cat "$work/out.txt")" = "$1" ] || fail "console lines differ; expected:"$'\n'"$1"
}

expect_status() {
  [ "$1" = "$2" ] || fail "exit status $1, expected $2"
}

disposed_lines() {
  for ((i = 0; i < $1; i++)); do echo "Quibbit[$i] Disposed"; done
}

# Robot i's distinct successive values of one field of the log ("wheels", ...), one per line.
field_runs() {
  sed -nE "s/^\[ *[0-9.]+\] robot $1: .*\b$2 ([^,]+),.*/\\1/p" "$work/sim.log" | uniq
}

# The wheel values after the leading rest, joined by "|".
wheel_steps() {
  field_runs "$1" wheels | sed '1{/^0 0$/d}' | paste -sd'|'
}

# Robot i moved (its first and last logged places differ) and its wheels ended at rest.
expect_moved_and_stopped() {
  local places
  places=$(sed -nE "s/^\[ *[0-9.]+\] robot $1: .*, at x ([-0-9.]+) y ([-0-9.]+) mm heading ([-0-9.]+).*/\1 \2 \3/p" \
    "$work/sim.log")
  [ -n "$places" ] && [ "$(head -n 1 <<<"$places")" != "$(tail -n 1 <<<"$places")" ] ||
    fail "robot $1 did not move on the board"
  [ "$(field_runs "$1" wheels | tail -n 1)" = "0 0" ] || fail "robot $1's wheels were left turning"
}
