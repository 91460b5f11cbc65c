#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client on its embedded defaults: the local
# meeting web service on 127.0.0.1, a local RTMP server (nginx with its RTMP module) that takes
# the demo's live streams, and the simulated meeting engine with demo participants.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DBUILD_TESTING=OFF
bin="$build/bin"
if [ ! -x "$bin/talvane" ]; then
  echo "run.sh: the client program is not built yet; what exists was built into $bin."
  exit 0
fi

pids=()
live_dir=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$live_dir" ] && rm -rf "$live_dir"
  return 0
}
trap cleanup EXIT

# The live server: where the local service sends the demo's live streams. Its recordings of the
# streams stay in the folder while the demo runs (ffprobe reads them there). Before it takes a
# stream it asks the service (on_publish): only the key the service handed out with a live that
# still runs publishes. It asks again every two seconds while the push runs (on_update), and a
# push whose live has ended is dropped: it would keep the room's stream from the next live. It
# also reports a push's end (on_publish_done): a live whose push is gone past the service's
# grace (its pusher killed or cut off) is ended there, and its page no longer says 直播中.
live_port="${RTMP_PORT:-19350}"
# The service's port, 18080 unless SERVICE_PORT names another: with a port of each its own, a
# second demo runs beside the first.
service_port="${SERVICE_PORT:-18080}"
case "$service_port" in
  '' | *[!0-9]* | 0*) service_port="" ;;
esac
if [ -z "$service_port" ] || [ "$service_port" -gt 65535 ]; then
  echo "run.sh: SERVICE_PORT must be a port number (1 to 65535), not '${SERVICE_PORT:-}'" >&2
  exit 2
fi
service_args=()
module=""
for m in /usr/lib/nginx/modules/ngx_rtmp_module.so /usr/share/nginx/modules/ngx_rtmp_module.so; do
  [ -r "$m" ] && module="$m" && break
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
if [ -n "$module" ] && [ -x "$nginx_bin" ]; then
  live_dir="$(mktemp -d "${TMPDIR:-/tmp}/talvane-live.XXXXXX")"
  cat > "$live_dir/nginx.conf" <<EOF
load_module $module;
daemon off;
master_process off;
worker_processes 1;
error_log $live_dir/error.log;
pid $live_dir/nginx.pid;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$live_port; chunk_size 4096;
  application live { live on; record all; record_path $live_dir; record_unique on;
    on_publish http://127.0.0.1:$service_port/rtmp/on_publish;
    on_publish_done http://127.0.0.1:$service_port/rtmp/on_publish_done;
    on_update http://127.0.0.1:$service_port/rtmp/on_update; notify_update_timeout 2s; } } }
EOF
  "$nginx_bin" -p "$live_dir" -e "$live_dir/error.log" -c "$live_dir/nginx.conf" >/dev/null 2>&1 &
  pids+=($!)
  service_args=(--live-rtmp "rtmp://127.0.0.1:$live_port/live")
  echo "run.sh: live streams go to rtmp://127.0.0.1:$live_port/live (recorded in $live_dir)"
else
  echo "run.sh: nginx with its RTMP module is missing; a live will report that its server cannot be reached"
fi

if [ -x "$bin/meetingservice" ]; then
  "$bin/meetingservice" --port "$service_port" "${service_args[@]}" &
  pids+=($!)
fi
# The client finds the service at init_site in the settings beside it. Where that names a local
# service (as shipped: http://127.0.0.1:18080) it is pointed at this demo's; a site the user chose
# elsewhere stays. The client reads it once, at its start.
settings="$bin/custom/setting.ini"
site="http://127.0.0.1:$service_port"
local_site='^init_site=http://(127\.0\.0\.1|localhost):[0-9]+/?$'
if [ -w "$settings" ] && grep -qE "$local_site" "$settings" && ! grep -qx "init_site=$site" "$settings"; then
  sed -i -E "s#$local_site#init_site=$site#" "$settings"
fi
export OVK_DEMO_PARTICIPANTS="${OVK_DEMO_PARTICIPANTS:-3}"
cd "$bin"
./talvane "$@"
