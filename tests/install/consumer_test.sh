#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small consumer project against it twice:
# through find_package(vantle) and through pkg-config. The install also has the programs, which
# tell the library's version, the example sources and the documentation.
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
version=$(sed -n 's/^#define VANTLE_VERSION_STRING "\(.*\)"$/\1/p' "$work/prefix/include/vantle/version.hpp")
[ -n "$version" ] || { echo "no version in the installed version.hpp" >&2; exit 1; }
# Each program the build made (a build may leave the simulator or the examples out).
for program in quibbit-sim quibbit-check run-example; do
  [ -x "$build_dir/bin/$program" ] || continue
  said=$("$work/prefix/bin/$program" --version)
  [ "$said" = "$program $version" ] || { echo "$program --version said \"$said\"" >&2; exit 1; }
done
[ ! -x "$build_dir/bin/examples" ] || [ -x "$work/prefix/bin/examples" ] ||
  { echo "the install has no bin/examples" >&2; exit 1; }
for file in share/vantle/examples/examples.cpp share/doc/vantle/README.md \
            share/doc/vantle/CHANGELOG.md share/doc/vantle/docs/user-guide.md; do
  [ -e "$work/prefix/$file" ] || { echo "the install has no $file" >&2; exit 1; }
done
