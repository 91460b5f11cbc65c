#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the fuzz
# targets in their own folder (build-fuzz/, clang) and runs each once over its seeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# The build is kept free of warnings: here a compiler warning in our code fails it, with its name.
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$(nproc)")
BUILD_DIR="$root/build-fuzz" bash "$root/scripts/fuzz.sh" --seeds
