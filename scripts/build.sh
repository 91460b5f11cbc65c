#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake.
# BUILD_TARGET names the one target to build (everything by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
