#!/usr/bin/env bash
# build_and_run_host.sh <build dir> <compiler> <host source> <install prefix> <libdir> [compiler flags]
set -euo pipefail
build="$1" cc="$2" source="$3" prefix="$4" libdir="$5" extra="${6:-}"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs tessarin-xades)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
"$cc" -Wall -Wextra $extra -o "$work/host" "$source" $flags
# The host finds both libraries through the run path that pkg-config's flags give it, with fresh emulated trees.
mkdir -p "$work/machine" "$work/user"
env -u LD_LIBRARY_PATH TESSARIN_MACHINE_DIR="$work/machine" TESSARIN_USER_DIR="$work/user" "$work/host"
