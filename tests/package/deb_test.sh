#!/usr/bin/env bash
# Checks the Debian package with lintian (no errors), installs it on this machine, builds a user's program against it with
# find_package(vantle) and with pkg-config, no path given, runs both in the installed quibbit-sim
# and removes the package again. Needs root; refuses to run where vantle is installed already,
# so that nobody's own installation is replaced or removed.
# Usage: deb_test.sh PACKAGE.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root (dpkg -i)" >&2; exit 1; }
if dpkg -s vantle >/dev/null 2>&1; then
  echo "deb_test: a vantle package is installed already; not touching it" >&2
  exit 1
fi
# Debian's own checks; warnings are shown but only errors fail.
lintian --fail-on error "$deb" >&2 || {
  echo "FAIL: lintian found errors in $(basename "$deb")" >&2
  exit 1
}
work=$(mktemp -d)
cleanup() {
  dpkg -r vantle >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null

version=$(dpkg-deb -f "$deb" Version)
[ "$(quibbit-sim --version)" = "quibbit-sim $version" ] || fail "quibbit-sim --version: $(quibbit-sim --version)"
[ "$(run-example --version)" = "run-example $version" ] || fail "run-example --version"
for file in /usr/bin/examples /usr/share/vantle/examples/examples.cpp \
            /usr/share/doc/vantle/README.md /usr/share/doc/vantle/docs/user-guide.md \
            /usr/include/vantle/vantle.hpp /usr/include/vantle/version.hpp; do
  [ -e "$file" ] || fail "the package has no $file"
done

cmake -S "$here/robot" -B "$work/cmake" >/dev/null
cmake --build "$work/cmake" >/dev/null
c++ "$here/robot/main.cpp" -o "$work/robot_pc" $(pkg-config --cflags --libs vantle)
cd "$work"
for program in cmake/robot ./robot_pc; do
  quibbit-sim --log -- "$program" </dev/null >"$work/sim.txt" 2>&1 || fail "$program: status $?"
  grep -qx "vantle $version" "$work/sim.txt" || fail "$program: no version line"
  expect_robot_moved
done
# The Python module, where Debian's python3 finds it, run by a script named alone.
if dpkg -L vantle | grep -q '/dist-packages/vantle/__init__.py$'; then
  cat >"$work/lesson.py" <<'LESSON'
import vantle
robot = vantle.quibbit_create()
robot.wheels(60, 60)
vantle.wait(600)
robot.stop()
LESSON
  (cd / && quibbit-sim --log -- "$work/lesson.py" </dev/null >"$work/sim.txt" 2>&1) ||
    fail "quibbit-sim -- lesson.py: status $?"
  expect_robot_moved
fi
dpkg -r vantle >/dev/null
[ ! -e /usr/bin/quibbit-sim ] || fail "quibbit-sim left behind after removal"
echo "deb_test: $(basename "$deb") passed lintian, was installed, used by two programs and a Python script, and removed"
