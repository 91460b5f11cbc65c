#pragma once
// The last step of the libx264 and x265 encoders: a coded picture, gathered as NAL units,
// goes to the kit's callback with one fragment per unit and the codec named in its info.
#include <cstdint>

#include "nal_assembler.h"
#include "rtc/video/video_codec_interface.h"

namespace webrtc {

// Describes the units in nals as the fragments of image (in fragmentation, which the callback
// reads) and hands image to callback as a picture of type, named name. The callback's own
// answer does not change the encoder's: always WEBRTC_VIDEO_CODEC_OK.
inline int32_t deliverNals(EncodedImageCallback* callback, const EncodedImage& image,
                           const NalAssembler& nals, RTPFragmentationHeader* fragmentation,
                           VideoCodecType type, const char* name) {
  nals.fillFragmentation(fragmentation);
  CodecSpecificInfo info;
  info.codecType = type;
  info.codec_name = name;
  callback->Encoded(image, &info, fragmentation);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
