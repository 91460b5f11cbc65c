#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or $BUILD_DIR) and runs them.
#   scripts/fuzz.sh --seeds              each target over its seed corpus and a few seconds of
#                                        fuzzing beyond it (what CI runs: scripts/fuzz-briefly.sh)
#   scripts/fuzz.sh SECONDS [TARGET...]  each target (all by default) for SECONDS seconds;
#                                        libFuzzer options may follow after --
# Inputs a run finds are kept in build-fuzz/corpus/<target>/, crashes in build-fuzz/fuzz-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"

usage() { sed -n '2,7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
[ $# -ge 1 ] || usage
mode="$1"
shift
if [ "$mode" != "--seeds" ] && ! [[ "$mode" =~ ^[0-9]+$ ]]; then usage; fi
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift

bash "$root/scripts/install-deps.sh"
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang is not installed, so the fuzz targets are not built (skipped)"
  exit 0
fi
# Line tables are all a crash report needs; full debug information only slows the compile and
# link of the instrumented libraries. A warning fails this build as it fails CI's other one.
BUILD_DIR="$build" BUILD_TARGET=fuzzers bash "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DENABLE_FUZZING=ON -DBUILD_TESTING=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"

if [ "$mode" = "--seeds" ]; then
  cd "$build"
  ctest --output-on-failure --no-tests=error -L '^fuzz$' -j "$(nproc)" ${targets[@]+-R "^($(IFS='|'; echo "${targets[*]}"))_brief$"}
  exit
fi

# Every target has its seeds in tests/<area>/corpus/<target>/.
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/tests/*/corpus/*/; do targets+=("$(basename "$d")"); done
fi
status=0
for t in "${targets[@]}"; do
  seeds=("$root"/tests/*/corpus/"$t")
  if [ ! -x "$build/bin/$t" ] || [ ! -d "${seeds[0]}" ]; then
    echo "fuzz.sh: no fuzz target $t" >&2
    status=1
    continue
  fi
  mkdir -p "$build/corpus/$t" "$build/fuzz-crashes"
  echo "== $t for ${mode}s"
  (cd "$build/bin" && "./$t" -max_total_time="$mode" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-crashes/$t-" "$@" "$build/corpus/$t" "${seeds[0]}") || status=1
done
exit $status
