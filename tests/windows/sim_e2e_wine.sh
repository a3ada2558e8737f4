#!/usr/bin/env bash
# The Windows simulator end to end under wine: quibbit-sim.exe serves its robots on named pipes
# and runs a Windows program against them (-- PROGRAM ARGS). Checks the program's console lines
# (CR stripped; the simulator's own port and log lines set apart), the robots' motion in the
# simulator's log, the exit status the simulator passes on, and that the announcements are gone.
# Usage: sim_e2e_wine.sh WINDOWS_BIN_DIR RUN
#   RUN: examples | move_on_board | multiple_basic_movement | interrupt | interrupt_alone
set -euo pipefail
# shellcheck source=wine_e2e_checks.sh
source "$(dirname "$0")/wine_e2e_checks.sh"
bin=$1 run=$2
prefix=${WINEPREFIX:-$HOME/.wine}
wine=${VANTLE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-wine-sim-e2e.XXXXXX")
tmux_session=

cleanup() {
  [ -n "$tmux_session" ] && tmux kill-session -t "$tmux_session" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the simulator with a program under wine, with a time limit; everything it and the
# program print goes to all.txt, CRs stripped, and is then split (see split_output).
run_sim() {
  local limit=$1 status=0
  shift
  set +e
  timeout "$limit" "$wine" "$bin/quibbit-sim.exe" --log "$@" </dev/null 2>"$work/err.txt" |
    tr -d '\r' >"$work/all.txt"
  status=${PIPESTATUS[0]}
  set -e
  split_output
  echo "$status"
}

# The simulator's port lines ("robot N: PIPE (announced as FILE)") and log lines ("[ t] robot
# N: ...") into sim.log; the rest is the program's.
split_output() {
  grep -E '^(robot [0-9]+: |\[ *[0-9.]+\] robot [0-9]+: )' "$work/all.txt" >"$work/sim.log" || true
  grep -vE '^(robot [0-9]+: |\[ *[0-9.]+\] robot [0-9]+: )' "$work/all.txt" >"$work/out.txt" || true
}

pipe_of() {
  sed -nE "s#^robot $1: ([^ ]+) \\(announced as .*#\\1#p" "$work/sim.log" | head -n 1
}

announcements_gone() {
  local n file
  for ((n = 0; n < $1; n++)); do
    file=$(sed -nE "s#^robot $n: .* \\(announced as (.*)\\)\$#\\1#p" "$work/sim.log" | head -n 1)
    [ -n "$file" ] || fail "robot $n was not announced"
    # C:\users\... lies in the prefix's drive_c.
    file=${file#[Cc]:}
    file=$prefix/drive_c${file//\\//}
    [ ! -e "$file" ] || fail "robot $n's announcement $file is left behind"
  done
}

connected_lines() {
  local i pipe
  for ((i = 0; i < $1; i++)); do
    pipe=$(pipe_of "$i")
    [ -n "$pipe" ] || fail "no pipe for robot $i"
    echo "Quibbit[$i] Connected: $pipe"
  done
}
case "$run" in
  examples)
    status=$(run_sim 60 -- examples.exe)
    expect_status "$status" 0
    expect_output "$(connected_lines 1; disposed_lines 1)"
    steps=$(wheel_steps 0)
    [ "$steps" = "50 50|-50 -50|0 0" ] || fail "wheels went $steps"
    announcements_gone 1
    ;;
  move_on_board)
    status=$(run_sim 180 --world board -- run-example.exe move_on_board)
    expect_status "$status" 0
    expect_output "$(connected_lines 1; disposed_lines 1)"
    expect_moved_and_stopped 0
    announcements_gone 1
    ;;
  multiple_basic_movement)
    status=$(run_sim 120 --robots 4 -- run-example.exe multiple_basic_movement)
    expect_status "$status" 0
    expect_output "$(connected_lines 4; disposed_lines 4)"
    expected=$(for _ in $(seq 10); do printf '50 50|-50 -50|-50 50|'; done)"0 0"
    for i in 0 1 2 3; do
      steps=$(wheel_steps "$i")
      [ "$steps" = "$expected" ] || fail "robot $i wheels went $steps"
    done
    announcements_gone 4
    ;;
  interrupt)
    # In a terminal wine gives the programs a console: Ctrl+C reaches the simulator and the
    # program in it; the program ends with status 1 and the simulator with it.
    tmux_session=vantle-wine-sim-e2e-$$
    tmux new-session -d -s "$tmux_session" -x 100 -y 30 \
      "cd '$bin' && WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' quibbit-sim.exe --log -- \
       run-example.exe keyboard_controller >'$work/raw.txt' 2>'$work/err.txt'; \
       echo \$? >'$work/status.txt'; sleep 60"
    refresh() {
      tr -d '\r' <"$work/raw.txt" >"$work/all.txt" 2>/dev/null || true
      split_output
    }
    for _ in $(seq 400); do
      grep -q 'Connected' "$work/raw.txt" 2>/dev/null && break
      sleep 0.05
    done
    refresh
    grep -q 'Connected' "$work/out.txt" || fail "the program did not connect"
    tmux send-keys -t "$tmux_session" Up
    for _ in $(seq 400); do
      refresh
      [ "$(field_runs 0 wheels | tail -n 1)" = "30 30" ] && break
      sleep 0.05
    done
    [ "$(field_runs 0 wheels | tail -n 1)" = "30 30" ] || fail "the wheels did not become 30 30"
    tmux send-keys -t "$tmux_session" C-c
    for _ in $(seq 400); do
      [ -s "$work/status.txt" ] && break
      sleep 0.05
    done
    refresh
    [ -s "$work/status.txt" ] || fail "Ctrl+C did not end the run"
    expect_status "$(cat "$work/status.txt")" 1
    expect_output "$(connected_lines 1; disposed_lines 1)"
    [ "$(field_runs 0 wheels | tail -n 1)" = "0 0" ] || fail "the wheels were left turning"
    announcements_gone 1
    ;;
  interrupt_alone)
    # Without a program the first Ctrl+C ends the simulator: status 0, the picture drawn, the
    # announcements withdrawn.
    tmux_session=vantle-wine-sim-e2e-$$
    tmux new-session -d -s "$tmux_session" -x 100 -y 30 \
      "cd '$work' && WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' '$bin/quibbit-sim.exe' --log \
       --robots 2 --svg run.svg >'$work/raw.txt' 2>'$work/err.txt'; echo \$? >'$work/status.txt'; \
       sleep 60"
    for _ in $(seq 400); do
      grep -q '^robot 1: ' "$work/raw.txt" 2>/dev/null && break
      sleep 0.05
    done
    tr -d '\r' <"$work/raw.txt" >"$work/all.txt"
    split_output
    grep -q '^robot 1: ' "$work/sim.log" || fail "the simulator did not start its robots"
    tmux send-keys -t "$tmux_session" C-c
    for _ in $(seq 400); do
      [ -s "$work/status.txt" ] && break
      sleep 0.05
    done
    [ -s "$work/status.txt" ] || fail "Ctrl+C did not end the simulator"
    expect_status "$(cat "$work/status.txt")" 0
    grep -q '</svg>' "$work/run.svg" 2>/dev/null || fail "no picture of the run"
    announcements_gone 2
    ;;
  *)
    echo "usage: $0 WINDOWS_BIN_DIR examples|move_on_board|multiple_basic_movement|interrupt|interrupt_alone" >&2
    exit 2
    ;;
esac
echo "ok: sim $run"
