#!/usr/bin/env bash
# The wheel as a Python user meets it: pip installs the file alone (no package index) into a
# fresh venv of Debian's Python, and into the user site (under a temporary home) of every other
# Python of the wheel's version on the PATH. Each then imports vantle and runs a lesson in the
# simulator that came in the wheel, with a PATH whose python3 lacks the module, as
#   python -m vantle.sim -- python lesson.py   and   quibbit-sim -- lesson.py   (console script)
# and run-example lists the examples.
# Usage: wheel_test.sh PACKAGE.whl
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
wheel=$(realpath "$1")
version=$(basename "$wheel" | sed -nE 's/^vantle-[0-9.]+-cp([0-9])([0-9]+)-.*/\1.\2/p')
[ -n "$version" ] || { echo "wheel_test: $(basename "$wheel") is no CPython wheel" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/lesson.py" <<'LESSON'
import vantle

robot = vantle.quibbit_create()
robot.wheels(60, 60)
vantle.wait(600)
robot.stop()
vantle.dispose_all()
LESSON
# Where neither `python` nor python3 has the module: the launchers must bring their own.
bare_path=/usr/bin:/bin

# Tries the installed wheel: LABEL PYTHON SCRIPTS-DIR
try_installed() {
  local label=$1 python=$2 scripts=$3
  (cd "$work" && "$python" -c 'import vantle; vantle.QUIBBIT_LEFT_WHEEL') ||
    fail "$label: import vantle"
  (cd "$work" && env PATH="$bare_path" "$python" -m vantle.sim --log -- python lesson.py \
    </dev/null >"$work/sim.txt" 2>&1) || fail "$label: python -m vantle.sim -- python lesson.py"
  expect_robot_moved
  (cd "$work" && env PATH="$bare_path" "$scripts/quibbit-sim" --log -- lesson.py \
    </dev/null >"$work/sim.txt" 2>&1) || fail "$label: quibbit-sim -- lesson.py"
  expect_robot_moved
  "$scripts/run-example" --list | grep -qE '^(example_)?move_on_board ' || fail "$label: run-example --list"
  echo "wheel_test: $label: import, python -m vantle.sim and the console scripts work"
}

debian=/usr/bin/python$version
if [ -x "$debian" ]; then
  "$debian" -m venv "$work/venv"
  "$work/venv/bin/python" -m pip install -q --no-index "$wheel"
  try_installed "venv of $debian" "$work/venv/bin/python" "$work/venv/bin"
fi

# Every other interpreter of that version (by its real executable), e.g. one of pyenv's.
seen=$(realpath "$debian" 2>/dev/null || true)
n=0
while read -r candidate; do
  real=$("$candidate" -c 'import os, sys
if "%d.%d" % sys.version_info[:2] == sys.argv[1]: print(os.path.realpath(sys.executable))' \
    "$version" 2>/dev/null) || continue
  [ -n "$real" ] || continue
  [[ " $seen " == *" $real "* ]] && continue
  seen="$seen $real"
  n=$((n + 1))
  home=$work/home$n
  mkdir "$home"
  HOME=$home PIP_ROOT_USER_ACTION=ignore "$real" -m pip install -q --user --no-index --no-warn-script-location "$wheel" ||
    fail "pip install --user into $real"
  scripts=$(HOME=$home "$real" -c 'import os, sysconfig; print(sysconfig.get_path("scripts", os.name + "_user"))')
  HOME=$home try_installed "user site of $real" "$real" "$scripts"
done < <(which -a "python$version" python3 2>/dev/null | sort -u)
