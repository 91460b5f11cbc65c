#pragma once
// What the kit's H.264 and H.265 encoders (openh264, libx264, x265) have in common around their
// libraries: the callback a coded picture goes to, the settings of the last initialisation and
// the NAL units of the picture being delivered, described as its fragments.
#include <cstdint>

#include "nal_assembler.h"
#include "rtc/video/video_codec_interface.h"

namespace webrtc {

class NalEncoderBase : public VideoEncoder {
 public:
  // Kept for the pictures encoded from now on; null stops their delivery.
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // Loss and round-trip time change nothing in these encoders.
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) override { return 0; }

 protected:
  bool inited_ = false;
  VideoCodec codec_;
  EncodedImageCallback* callback_ = nullptr;
  NalAssembler nals_;
  RTPFragmentationHeader fragmentation_;
};

}  // namespace webrtc
