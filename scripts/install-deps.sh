#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: when everything is present it only checks and returns.
# Also builds the iSAC and iLBC codecs from Debian's source (scripts/deps/webrtc-audio-codecs.sh).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # media tools used by the tests (ffmpeg, ffprobe), RTMP server, X server for screenshots
  ffmpeg nginx-light libnginx-mod-rtmp xvfb xauth sox
  # Qt 5
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qttools5-dev-tools
  # libraries
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libssl-dev libjsoncpp-dev libqrencode-dev libvpx-dev libopenh264-dev libx265-dev libx264-dev
  libopus-dev libfaad-dev libyuv-dev libturbojpeg0-dev libjpeg62-turbo-dev cimg-dev libfreetype-dev
  # data: the Unihan readings behind the pinyin table, and a font that covers Chinese
  unicode-data fonts-wqy-microhei python3
)
# Further packages that later areas need are listed one a line in scripts/deps/*.txt.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if compgen -G "$here/deps/*.txt" >/dev/null; then
  while read -r p; do [ -n "$p" ] && packages+=("$p"); done < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$')
fi

# One query for all of them: a package per call costs seconds on every start.
declare -A installed=()
while read -r name state; do
  [ "$state" = "installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# iSAC and iLBC: Debian has them only in a library that cannot be linked into a shared one, so
# they are built once from Debian's source package (skipped when already built).
bash "$here/deps/webrtc-audio-codecs.sh"
