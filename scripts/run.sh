#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client on its embedded defaults: the local
# meeting web service on 127.0.0.1 and the simulated meeting engine with demo participants.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DBUILD_TESTING=OFF
bin="$build/bin"
if [ ! -x "$bin/talvane" ]; then
  echo "run.sh: the client program is not built yet; what exists was built into $bin."
  exit 0
fi
service_pid=""
if [ -x "$bin/meetingservice" ]; then
  "$bin/meetingservice" &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
fi
export OVK_DEMO_PARTICIPANTS="${OVK_DEMO_PARTICIPANTS:-3}"
cd "$bin"
./talvane "$@"
