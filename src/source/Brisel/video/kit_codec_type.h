#pragma once
#include "comm/ovk_types.h"
#include "rtc/video/video_codec.h"

// The kit's codec type of one of our codecs; anything unknown is taken as H.264.
inline webrtc::VideoCodecType kitCodecType(vexo::ovk::VideoCodec codec) {
  switch (codec) {
    case vexo::ovk::kVp8: return webrtc::kVideoCodecVP8;
    case vexo::ovk::kVp9: return webrtc::kVideoCodecVP9;
    case vexo::ovk::kH265: return webrtc::kVideoCodecH265;
    default: return webrtc::kVideoCodecH264;
  }
}
