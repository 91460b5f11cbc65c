#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (Release) and runs them; every benchmark measures our
# figure and its reference in alternating pairs in the same run. At the end, one table of every
# ratio (ours / reference; the median of the pairs, their spread, and the goal: the largest
# ratio that meets it). A goal on a time of its own (the player's first picture, in ms) is a row
# of that table too, its figure the time.
#   scripts/bench.sh [benchmark names...]     (default: all; e.g. bench_mixed_conversion)
# BENCH_PAIRS sets the pairs per figure (at least 3); BENCH_NO_BUILD=1 runs what build-bench/
# holds without building. The machine should be quiet: the ratios of a loaded machine drift.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF
fi
log="$(mktemp /tmp/bench_log_XXXXXX)"
trap 'rm -f "$log"' EXIT
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  name="$(basename "$b")"
  if [ $# -gt 0 ]; then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  echo "== $name"
  "$b" 2>&1 | grep -v 'Qavg:' | tee -a "$log" || echo "RATIO|$name|(the benchmark failed)|n/a|n/a|n/a|-|" >>"$log"
done
echo
echo "| benchmark | ours / reference | median | spread | goal | met |"
echo "|---|---|---|---|---|---|"
grep '^RATIO|' "$log" | awk -F'|' '{
  met = "-"
  if ($4 == "n/a") met = "not measured"
  else if ($7 != "-") met = ($4 <= $7 + 0) ? "yes" : "no"
  spread = ($5 == "n/a") ? "n/a" : $5 ".." $6
  goal = ($7 == "-") ? "-" : "<= " $7
  printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, spread, goal, met
}'
