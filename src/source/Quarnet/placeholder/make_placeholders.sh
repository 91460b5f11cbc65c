#!/bin/sh
# Makes the four black key frames an H.264 media file writes when audio arrives before any
# video, so that players open the file at the right size from its first second.
# Each file is one Baseline picture: SPS, PPS, the encoder's user-data SEI and one IDR slice,
# every NAL unit behind a four-byte start code (the first-key-frame gate of the output looks
# only at the first NAL unit, and a uniform start code keeps the frames byte-comparable).
# Usage: make_placeholders.sh [output-folder]; needs Debian's ffmpeg with libx264 and python3.
set -eu
out=${1:-$(dirname "$0")}
mkdir -p "$out"
make_one() { # name size level
  ffmpeg -v error -y -f lavfi -i "color=c=black:s=$2:r=25:d=0.04" -frames:v 1 \
    -c:v libx264 -profile:v baseline -level "$3" -pix_fmt yuv420p -preset medium \
    -x264-params "aud=0:keyint=1:bframes=0" -bsf:v h264_metadata=aud=remove \
    -f h264 "$out/$1.tmp"
  python3 - "$out/$1.tmp" "$out/$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
# split on 3- and 4-byte start codes; re-emit every NAL unit with a 4-byte start code
nals, i, n = [], 0, len(data)
starts = []
while i + 3 <= n:
    if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
        starts.append(i + 3)
        i += 3
    else:
        i += 1
for k, s in enumerate(starts):
    e = starts[k + 1] - 3 if k + 1 < len(starts) else n
    nal = data[s:e]
    while k + 1 < len(starts) and nal.endswith(b'\x00'):
        nal = nal[:-1]
    nals.append(nal)
types = [b[0] & 0x1f for b in nals]
if types != [7, 8, 6, 5]:
    sys.exit('unexpected NAL layout %r' % types)
open(sys.argv[2], 'wb').write(b''.join(b'\x00\x00\x00\x01' + b for b in nals))
EOF
  rm -f "$out/$1.tmp"
}
make_one placeholder_1920x1080.h264 1920x1080 4.0
make_one placeholder_1280x720.h264 1280x720 3.1
make_one placeholder_640x480.h264 640x480 3.0
make_one placeholder_320x240.h264 320x240 1.3
