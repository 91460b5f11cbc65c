#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake.
# BUILD_TARGET names the one target to build (everything by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build}"
# A configured folder with the same options is not configured again (Ninja re-runs CMake by
# itself when a CMake file changed); the options of the last configure are kept beside it, and a
# configure by hand since (a newer cache) makes the next start configure again.
# Line tables (-g1) are all a backtrace needs; full debug information made the build about a
# third slower on two cores. Arguments given after these (a build type, other flags) win.
set -- "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
stamp="$build/.configure-args"
args="$(printf '%s\n' "$@")"
if [ ! -f "$build/build.ninja" ] || [ ! -f "$stamp" ] || [ "$build/CMakeCache.txt" -nt "$stamp" ] \
  || [ "$(cat "$stamp")" != "$args" ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
  printf '%s' "$args" > "$stamp"
fi
cmake --build "$build" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
