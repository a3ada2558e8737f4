#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a small consumer project against
# it twice: through find_package(vantle) and through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
libdir=$(dirname "$(find "$work/prefix" -name vantle.pc)")
PKG_CONFIG_PATH="$libdir" c++ "$source_dir/consumer/main.cpp" -o "$work/consumer_pc" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs vantle)
"$work/consumer_pc" >/dev/null
