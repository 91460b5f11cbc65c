#!/usr/bin/env bash
# scripts/build.sh against stand-ins for dpkg-query, cmake and apt-get that record their calls:
# the first start configures, a second with the same options does not, other options or a
# configure by hand since do; the package check is one query; nothing is installed.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
log="$work/calls.log"
cat > "$work/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
echo "dpkg-query" >> "$log"
shift 2
for p in "\$@"; do echo "\$p installed"; done
STUB
cat > "$work/bin/cmake" <<STUB
#!/usr/bin/env bash
if [ "\$1" = "--build" ]; then echo "build" >> "$log"; exit 0; fi
echo "configure \$*" >> "$log"
touch "$work/build/build.ninja" "$work/build/CMakeCache.txt"
STUB
for tool in apt-get sudo; do
  printf '#!/usr/bin/env bash\necho "%s" >> "%s"\n' "$tool" "$log" > "$work/bin/$tool"
done
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

start() { : > "$log"; BUILD_DIR="$work/build" bash "$root/scripts/build.sh" "$@" > /dev/null; }
count() { grep -c "^$1" "$log" || true; }
fail() { echo "FAIL: $*"; cat "$log"; exit 1; }

start -DBUILD_TESTING=OFF
[ "$(count configure)" = 1 ] || fail "the first start configures"
[ "$(count dpkg-query)" = 1 ] || fail "the packages are checked in one query"
[ "$(count apt-get)" = 0 ] || fail "nothing is installed when everything is"
start -DBUILD_TESTING=OFF
[ "$(count configure)" = 0 ] || fail "a second start with the same options configures again"
[ "$(count build)" = 1 ] || fail "a second start still builds"
start -DBUILD_TESTING=ON
[ "$(count configure)" = 1 ] || fail "other options configure"
touch -d "@$(( $(date +%s) + 5 ))" "$work/build/CMakeCache.txt"
start -DBUILD_TESTING=ON
[ "$(count configure)" = 1 ] || fail "a configure by hand since makes the next start configure"
echo "ok"
