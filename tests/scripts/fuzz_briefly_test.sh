#!/usr/bin/env bash
# scripts/fuzz-briefly.sh against a stand-in fuzz target whose pass over its seeds takes as long
# as the case says: a target that gets past its seeds passes; one whose seed pass outlasts the
# time limit it was given is run again with more time, not failed for the machine's slowness; one
# that never gets past its seeds within the test's limit fails, and so does a crash, each saying
# why. The stand-in reads its time limit instead of sleeping, so the cases take no real time.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
echo seed > "$work/seeds/one"
limits="$work/limits"
cat > "$work/target" <<STUB
#!/usr/bin/env bash
# Seeds: 10 runs; each second beyond the seed pass: 100 more.
limit=""
for a in "\$@"; do
  case "\$a" in
    -runs=0) echo "#10	INITED cov: 5 ft: 5" >&2; echo "Done 10 runs in 0 second(s)" >&2; exit 0 ;;
    -max_total_time=*) limit="\${a#-max_total_time=}" ;;
  esac
done
echo "\$limit" >> "$limits"
[ -z "\${FAKE_CRASH:-}" ] || { echo "==1== ERROR: libFuzzer: deadly signal" >&2; exit 77; }
echo "#10	INITED cov: 5 ft: 5" >&2
beyond=\$(( limit > FAKE_SEED_PASS ? (limit - FAKE_SEED_PASS) * 100 : 0 ))
echo "Done \$((10 + beyond)) runs in \$limit second(s)" >&2
echo "stat::number_of_executed_units: \$((10 + beyond))" >&2
STUB
chmod +x "$work/target"

failures=0
# The time limits the runs were given: the first is the seed pass's measured whole seconds, plus
# one, plus the 3 s of fuzzing (4 or 5, as the second turned or not); each next one doubles the
# seeds' part. Prints the count of runs, or "bad" when a limit breaks that rule.
runs_given() {
  awk 'NR == 1 { ok = ($1 == 4 || $1 == 5) }
       NR > 1 { ok = ok && ($1 - 3 == 2 * (last - 3)) }
       { last = $1 } END { print (NR > 0 && ok) ? NR : "bad" }' "$limits"
}

# case name, seconds the seed pass takes in a fuzzing run, crash?, expected status, expected
# runs (the count of limits given; "4|5" for either), text expected on standard error
check() {
  local name="$1" seed_pass="$2" crash="$3" status="$4" runs_want="$5" says="$6"
  : > "$limits"
  local got=0
  FAKE_SEED_PASS="$seed_pass" FAKE_CRASH="$crash" \
    bash "$root/scripts/fuzz-briefly.sh" "$work/target" "$work/seeds" 3 "$work/crash-" \
    2> "$work/err" > /dev/null || got=$?
  local runs_got
  runs_got="$(runs_given)"
  if [ "$got" != "$status" ] || ! [[ "$runs_got" =~ ^($runs_want)$ ]] || ! grep -q -- "$says" "$work/err"; then
    echo "FAIL $name: status $got (want $status), runs $runs_got (want $runs_want) with limits $(paste -sd' ' "$limits"), stderr:"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "seeds read at once fuzz at the first run" 0 "" 0 1 "Done [45]10 runs"
# 4 5 7, or 5 7: the third or the second run gets past a seed pass of 5 s.
check "a slower second seed pass is given more time" 5 "" 0 "2|3" "Done 210 runs"
# The seeds' part doubles up to 64 (or 80) s: the next would outlast the test's 100 s.
check "a seed pass that never ends in time fails" 1000 "" 1 "6|7" "ran no input beyond its seeds"
check "a crash fails at once" 0 1 1 1 "deadly signal"
[ "$failures" -eq 0 ]
