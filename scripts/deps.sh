#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The Python module and its tests, for Debian's own interpreter.
[ -x /usr/bin/python3 ] || need+=(python3)
compgen -G "/usr/include/python3*/Python.h" >/dev/null || need+=(python3-dev)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c "import pytest" >/dev/null 2>&1 || need+=(python3-pytest)
# The module in a notebook (its test runs a Jupyter kernel), and the wheel.
/usr/bin/python3 -c "import nbclient" >/dev/null 2>&1 || need+=(python3-nbclient)
/usr/bin/python3 -c "import ipykernel" >/dev/null 2>&1 || need+=(python3-ipykernel)
/usr/bin/python3 -c "import wheel" >/dev/null 2>&1 || need+=(python3-wheel)
[ -f /usr/include/boost/beast/websocket.hpp ] || need+=(libboost-dev)
# World and challenge files are TOML, read by toml++ (headers only).
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
# quibbit-check writes its reports through nlohmann-json and sandboxes runs with bubblewrap.
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v bwrap >/dev/null 2>&1 || need+=(bubblewrap)
# The live page's tests drive a real browser, from Debian's own Python.
command -v chromium >/dev/null 2>&1 || need+=(chromium)
command -v chromedriver >/dev/null 2>&1 || need+=(chromium-driver)
/usr/bin/python3 -c "import selenium" >/dev/null 2>&1 || need+=(python3-selenium)
for extra in "$@"; do
  case "$extra" in
    rsvg) command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin) ;;
    *) need+=("$extra") ;;
  esac
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
