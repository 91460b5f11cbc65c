#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs each; every benchmark prints our figure
# next to its reference measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
