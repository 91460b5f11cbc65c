#!/usr/bin/env bash
# One fuzz target as CI runs it (CTest's label fuzz, scripts/fuzz.sh --seeds): once over its
# seeds, then from them for SECONDS of real fuzzing. It fails when a seed fails, when the target
# stops before its time (a crash, a leak, running out of memory or time on a mutated input), and
# when it never ran an input beyond its seeds.
#   scripts/fuzz-briefly.sh TARGET SEEDS_DIR SECONDS CRASH_PREFIX
set -euo pipefail
usage() { sed -n '2,6s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 2; }
[ $# -eq 4 ] || usage
target="$1"
seeds="$2"
seconds="$3"
crashes="$4"
# libFuzzer reads a time limit of 0 as none.
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
work="$(mktemp -d "${TMPDIR:-/tmp}/fuzz-briefly.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"

start=$(date +%s)
"$target" -runs=0 -artifact_prefix="$crashes" "$seeds"
seed_seconds=$(( $(date +%s) - start ))

# libFuzzer's time limit counts from its start, its pass over the seeds included, and once the
# limit has passed in that pass it fuzzes nothing. The first pass above tells how long the seeds
# take, but a busy machine may read them slower the second time: a run that ended at its seeds
# without a fault is run again with twice the seeds' time, as long as the test's own limit
# (CTest's 120 s) leaves room for it. New inputs go to a folder of this run's own, never into the
# seeds.
machine_seconds=100
allow=$((seed_seconds + 1))
while :; do
  "$target" -max_total_time=$((allow + seconds)) -print_final_stats=1 -artifact_prefix="$crashes" \
    "$work/corpus" "$seeds" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  inited=$(sed -n 's/^#\([0-9]*\)[[:space:]]*INITED.*/\1/p' "$work/log" | head -n 1)
  executed=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*\([0-9]*\).*/\1/p' "$work/log" | head -n 1)
  if [ -z "$inited" ] || [ -z "$executed" ]; then
    cat "$work/log" >&2
    echo "fuzz-briefly.sh: $(basename "$target") wrote no count of its runs" >&2
    exit 1
  fi
  [ "$executed" -le "$inited" ] || break
  allow=$((allow * 2))
  if [ $(( $(date +%s) - start + allow + seconds )) -gt "$machine_seconds" ]; then
    cat "$work/log" >&2
    echo "fuzz-briefly.sh: $(basename "$target") ran no input beyond its seeds ($executed runs, $inited to start)" >&2
    exit 1
  fi
done
grep -E '^Done [0-9]+ runs' "$work/log" >&2 || true
