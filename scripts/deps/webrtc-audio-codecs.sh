#!/usr/bin/env bash
# Builds the iSAC (float) and iLBC C codecs, with the signal-processing pieces they call, from
# Debian's libtgowt source package into a position-independent static library:
#   $WEBRTC_CODECS_PREFIX (default /opt/talvane-webrtc-codecs)/lib/libwebrtc_audio_codecs.a
#   and the codecs' headers under .../include, in their source-tree paths.
# Debian ships these codecs only inside libtg_owt.a, which is not position-independent and so
# cannot go into our shared audio library. No codec source is kept in this repository: it comes
# from the Debian archive through apt (signed indexes) on every fresh machine.
# Idempotent: skips when the library was built by this same script.
set -euo pipefail

prefix="${WEBRTC_CODECS_PREFIX:-/opt/talvane-webrtc-codecs}"
self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
recipe="$(sha256sum "$self" | cut -d' ' -f1)"
stamp="$prefix/.built-by"
if [ -f "$prefix/lib/libwebrtc_audio_codecs.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$recipe" ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The source index of the archive and suite the binary package comes from, in a source list of
# this script's own: the system's lists stay as they are (a second entry for a source the system
# already names with other options would make apt refuse every list).
origin="$(apt-cache madison libtgowt-dev | awk -F' [|] ' '/Packages/ {print $3; exit}')"
if [ -z "$origin" ]; then
  $sudo apt-get update -qq
  origin="$(apt-cache madison libtgowt-dev | awk -F' [|] ' '/Packages/ {print $3; exit}')"
fi
# "http://deb.debian.org/debian bookworm/main amd64 Packages"
read -r uri suitecomp _ <<<"$origin"
if [ -z "${uri:-}" ] || [ "${suitecomp:-}" = "${suitecomp#*/}" ]; then
  echo "webrtc-audio-codecs: no Debian archive offers libtgowt" >&2
  exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
signed=""
[ -f "$keyring" ] && signed="[signed-by=$keyring] "
mkdir -p apt/lists/partial apt/parts
echo "deb-src $signed$uri ${suitecomp%%/*} ${suitecomp#*/}" > apt/sources.list
aptopts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/parts"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# (As root into a folder apt's download user cannot write, apt warns that it fetches unsandboxed.)
apt-get "${aptopts[@]}" update -qq 2> >(grep -v 'unsandboxed' >&2) >/dev/null
# apt checks the files against the archive's signed source index.
apt-get "${aptopts[@]}" source -qq --download-only libtgowt 2> >(grep -v 'unsandboxed' >&2) >/dev/null
orig="$(ls libtgowt_*.orig.tar.* | head -1)"
top="$({ tar -tf "$orig" || true; } | head -1 | cut -d/ -f1)"
codecs=modules/audio_coding/codecs
spl=common_audio/signal_processing
# Exactly what the iSAC and iLBC entry points reach (checked with a linker map).
tar -xf "$orig" \
  "$top/src/$codecs/isac/bandwidth_info.h" "$top/src/$codecs/isac/main" "$top/src/$codecs/ilbc" \
  "$top/src/modules/third_party/fft" "$top/src/common_audio/third_party/spl_sqrt_floor" \
  "$top/src/$spl" "$top/src/rtc_base/checks.h" "$top/src/rtc_base/sanitizer.h" \
  "$top/src/rtc_base/compile_assert_c.h" "$top/src/rtc_base/system/arch.h" \
  "$top/src/rtc_base/system/ignore_warnings.h" "$top/src/rtc_base/system/inline.h"
src="$work/$top/src"

# Stand-ins for what the C files include but this build does not carry: one attribute macro,
# the fatal-error hook of the checks, and the one saturating cast the dot product uses.
mkdir -p shim/absl/base shim/rtc_base/numerics
cat > shim/absl/base/attributes.h <<'EOF'
#pragma once
#define ABSL_MUST_USE_RESULT __attribute__((warn_unused_result))
EOF
cat > shim/rtc_base/numerics/safe_conversions.h <<'EOF'
#pragma once
#include <limits>
namespace rtc {
template <typename Dst, typename Src>
constexpr Dst saturated_cast(Src v) {
  return v > std::numeric_limits<Dst>::max()   ? std::numeric_limits<Dst>::max()
         : v < std::numeric_limits<Dst>::min() ? std::numeric_limits<Dst>::min()
                                               : static_cast<Dst>(v);
}
}  // namespace rtc
EOF
cat > shim/fatal_message.c <<'EOF'
#include <stdio.h>
#include <stdlib.h>
void rtc_FatalMessage(const char* file, int line, const char* msg) {
  fprintf(stderr, "%s:%d: %s\n", file, line, msg);
  abort();
}
EOF

sources=("$src/$codecs"/isac/main/source/*.c "$src/$codecs"/ilbc/*.c
  "$src/modules/third_party/fft/fft.c" "$src/common_audio/third_party/spl_sqrt_floor/spl_sqrt_floor.c"
  "$work/shim/fatal_message.c")
for f in auto_corr_to_refl_coef auto_correlation copy_set_operations cross_correlation \
  division_operations downsample_fast filter_ar_fast_q12 filter_ma_fast_q12 ilbc_specific_functions \
  levinson_durbin min_max_operations refl_coef_to_lpc spl_init splitting_filter \
  vector_scaling_operations; do
  sources+=("$src/$spl/$f.c")
done
sources+=("$src/$spl/dot_product_with_scale.cc")

# Hidden symbols: the codecs stay inside the library that links them.
flags=(-O2 -fPIC -fvisibility=hidden -DNDEBUG -DWEBRTC_LINUX -DWEBRTC_POSIX -w -I"$work/shim" -I"$src")
mkdir -p obj
n=0
for f in "${sources[@]}"; do
  n=$((n + 1))
  case "$f" in
    *.cc) echo "g++ -std=c++17 ${flags[*]} -c '$f' -o obj/$n.o" ;;
    *) echo "gcc -std=gnu11 ${flags[*]} -c '$f' -o obj/$n.o" ;;
  esac
done > compile.txt
xargs -P "$(nproc)" -I{} sh -c '{}' < compile.txt
[ "$(ls obj | wc -l)" -eq "$n" ] || { echo "webrtc-audio-codecs: compile failed" >&2; exit 1; }
ar rcs libwebrtc_audio_codecs.a obj/*.o

stage="$work/stage"
mkdir -p "$stage/lib" "$stage/include/$codecs/isac/main/include" "$stage/include/$codecs/ilbc"
cp libwebrtc_audio_codecs.a "$stage/lib/"
cp "$src/$codecs/isac/bandwidth_info.h" "$stage/include/$codecs/isac/"
cp "$src/$codecs/isac/main/include/isac.h" "$stage/include/$codecs/isac/main/include/"
cp "$src/$codecs/ilbc/ilbc.h" "$stage/include/$codecs/ilbc/"
tar -xOf "$(ls libtgowt_*.debian.tar.* | head -1)" debian/copyright > "$stage/copyright"
echo "$recipe" > "$stage/.built-by"
$sudo rm -rf "$prefix"
$sudo mkdir -p "$(dirname "$prefix")"
$sudo cp -r "$stage" "$prefix"
echo "webrtc-audio-codecs: built $n files into $prefix"
