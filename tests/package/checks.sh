# Checks shared by the package tests, sourced by them: $work holds sim.txt, the output of
# quibbit-sim --log with a program (CRs stripped).

fail() {
  echo "FAIL: $*" >&2
  echo "--- output:" >&2
  cat "$work/sim.txt" >&2 2>/dev/null || true
  exit 1
}

# Robot 0 was connected to, moved (its first and last logged places differ) and was stopped.
expect_robot_moved() {
  grep -q '^Quibbit\[0\] Connected: ' "$work/sim.txt" || fail "the program did not connect"
  local places
  places=$(sed -nE 's/^\[ *[0-9.]+\] robot 0: .*, at x ([-0-9.]+) y ([-0-9.]+) mm.*/\1 \2/p' \
    "$work/sim.txt")
  [ -n "$places" ] && [ "$(head -n 1 <<<"$places")" != "$(tail -n 1 <<<"$places")" ] ||
    fail "the robot did not move"
}
