#!/usr/bin/env bash
# The Windows programs end to end under wine, against robots of the native simulator: each
# simulated robot's pseudo-terminal becomes a wine COM port (a link in $WINEPREFIX/dosdevices
# and a SERIALCOMM value), the Windows program runs, and its console lines (CR stripped) and the
# robots' motion in the simulator's log are checked. The COM links are removed afterwards: a
# pseudo-terminal number is soon somebody else's terminal.
# Usage: e2e_wine.sh QUIBBIT_SIM WINDOWS_BIN_DIR RUN
#   RUN: examples | siren | move_on_board | multiple_basic_movement | keyboard_controller
set -euo pipefail
# shellcheck source=wine_e2e_checks.sh
source "$(dirname "$0")/wine_e2e_checks.sh"
sim=$1 bin=$2 run=$3
prefix=${WINEPREFIX:-$HOME/.wine}
wine=${VANTLE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
first_com=5
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-wine-e2e.XXXXXX")
sim_pid=
robots=0
tmux_session=

cleanup() {
  [ -n "$tmux_session" ] && tmux kill-session -t "$tmux_session" 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    kill -INT "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  for ((i = 0; i < robots; i++)); do
    rm -f "$prefix/dosdevices/com$((first_com + i))"
    "$wine" reg delete "$key" /v "\\Device\\VantleSimLink$i" /f </dev/null >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the simulator with N robots and maps robot i to COM(first_com + i). Wine's own COM1
# (the host's first UART) is taken out of the listing so that no program probes it.
start_robots() {
  robots=$1
  shift
  "$wine" reg delete "$key" /v '\Device\Serial0' /f </dev/null >/dev/null 2>&1 || true
  "$sim" --robots "$robots" --log "$@" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 200); do
    [ "$(grep -cE '^robot [0-9]+: /dev/' "$work/sim.log")" -ge "$robots" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended at start"
    sleep 0.05
  done
  for ((i = 0; i < robots; i++)); do
    local pty
    pty=$(sed -nE "s#^robot $i: (/dev/[^ ]+).*#\\1#p" "$work/sim.log" | head -n 1)
    [ -c "$pty" ] || fail "robot $i has no pseudo-terminal"
    ln -sfn "$pty" "$prefix/dosdevices/com$((first_com + i))"
    "$wine" reg add "$key" /v "\\Device\\VantleSimLink$i" /t REG_SZ /d "COM$((first_com + i))" /f \
      </dev/null >/dev/null 2>&1
  done
}

stop_robots() {
  kill -INT "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# Runs a Windows program under wine with a time limit; its output (CR stripped) in out.txt.
run_program() {
  local limit=$1 status=0
  shift
  # The program's own status, not the pipeline's: a crash must not pass for success.
  set +e
  timeout "$limit" "$wine" "$@" </dev/null 2>"$work/err.txt" | tr -d '\r' >"$work/out.txt"
  status=${PIPESTATUS[0]}
  set -e
  echo "$status"
}

connected_lines() {
  for ((i = 0; i < $1; i++)); do echo "Quibbit[$i] Connected: COM$((first_com + i))"; done
}
case "$run" in
  examples)
    start_robots 1
    status=$(run_program 60 "$bin/examples.exe")
    stop_robots
    expect_status "$status" 0
    expect_output "$(connected_lines 1; disposed_lines 1)"
    steps=$(wheel_steps 0)
    [ "$steps" = "50 50|-50 -50|0 0" ] || fail "wheels went $steps"
    ;;
  siren)
    start_robots 1
    status=$(run_program 120 "$bin/run-example.exe" siren)
    stop_robots
    expect_status "$status" 0
    expect_output "$(connected_lines 1; disposed_lines 1)"
    sounds=$(sed -nE 's/^\[ *[0-9.]+\] robot 0: .*leds [^,]+, ([^,]+),.*/\1/p' "$work/sim.log" |
      uniq)
    [ "$(grep -vc '^silent$' <<<"$sounds")" -ge 10 ] || fail "the buzzer hardly changed: $sounds"
    [ "$(tail -n 1 <<<"$sounds")" = silent ] || fail "the buzzer was left on"
    ;;
  move_on_board)
    start_robots 1 --world board
    status=$(run_program 180 "$bin/run-example.exe" move_on_board)
    stop_robots
    expect_status "$status" 0
    expect_output "$(connected_lines 1; disposed_lines 1)"
    expect_moved_and_stopped 0
    ;;
  multiple_basic_movement)
    start_robots 4
    status=$(run_program 120 "$bin/run-example.exe" multiple_basic_movement)
    stop_robots
    expect_status "$status" 0
    expect_output "$(connected_lines 4; disposed_lines 4)"
    expected=$(for _ in $(seq 10); do printf '50 50|-50 -50|-50 50|'; done)"0 0"
    for i in 0 1 2 3; do
      steps=$(wheel_steps "$i")
      [ "$steps" = "$expected" ] || fail "robot $i wheels went $steps"
    done
    ;;
  keyboard_controller)
    start_robots 1
    tmux_session=vantle-wine-e2e-$$
    # The program runs in a terminal, where wine gives it a console with keys and Ctrl+C.
    tmux new-session -d -s "$tmux_session" -x 100 -y 30 \
      "WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' '$bin/run-example.exe' keyboard_controller \
       >'$work/raw.txt' 2>'$work/err.txt'; echo \$? >'$work/status.txt'; sleep 60"
    # Waits until robot 0's wheels have become $1 (up to 20 s).
    await_wheels() {
      for _ in $(seq 400); do
        [ "$(field_runs 0 wheels | tail -n 1)" = "$1" ] && return 0
        sleep 0.05
      done
      tr -d '\r' <"$work/raw.txt" >"$work/out.txt" 2>/dev/null || true
      fail "the wheels did not become $1"
    }
    for _ in $(seq 400); do
      grep -q 'Connected' "$work/raw.txt" 2>/dev/null && break
      sleep 0.05
    done
    grep -q 'Connected' "$work/raw.txt" || fail "the program did not connect"
    tmux send-keys -t "$tmux_session" Up
    await_wheels "30 30"
    tmux send-keys -t "$tmux_session" Left
    await_wheels "-30 30"
    tmux send-keys -t "$tmux_session" Space
    await_wheels "0 0"
    tmux send-keys -t "$tmux_session" Down
    await_wheels "-30 -30"
    tmux send-keys -t "$tmux_session" C-c
    for _ in $(seq 400); do
      [ -s "$work/status.txt" ] && break
      sleep 0.05
    done
    tr -d '\r' <"$work/raw.txt" >"$work/out.txt"
    [ -s "$work/status.txt" ] || fail "Ctrl+C did not end the program"
    sleep 0.5 # the simulator logs the last packet's change
    stop_robots
    expect_status "$(cat "$work/status.txt")" 1
    expect_output "$(connected_lines 1; disposed_lines 1)"
    [ "$(field_runs 0 wheels | tail -n 1)" = "0 0" ] || fail "the wheels were left turning"
    ;;
  *)
    echo "usage: $0 QUIBBIT_SIM WINDOWS_BIN_DIR examples|siren|move_on_board|multiple_basic_movement|keyboard_controller" >&2
    exit 2
    ;;
esac
echo "ok: $run"
