#pragma once
// Steps every H.264 and H.265 wrapper of the kit interfaces takes alike.
#include <cstdint>

#include "rtc/video/video_codec_interface.h"

namespace webrtc {

// Re-initialises an encoder whose stored settings have another picture size than the frame:
// a copy of the settings at the frame's size, one core, payloads of 1200 bytes. 0 when the
// size was the same or the encoder took the new one; else the encoder's negative result,
// after a warning naming method and both sizes.
int32_t updateEncoderSize(VideoEncoder* encoder, const VideoCodec& settings,
                          const VideoFrame& frame, const void* self, const char* method);

// The result codes a decoder answers to the checks below.
struct DecodeCheckResults {
  int32_t no_callback;
  int32_t no_codec_info;
  int32_t other_codec;
};

// The checks before decoding: initialised, a callback, data, codec information of the
// decoder's own type (codecWord names it in the log, e.g. "h264"). 0 when all pass; else the
// failing check's result, after an error line.
int32_t checkDecodeInput(bool initialised, bool hasCallback, const EncodedImage& image,
                         const CodecSpecificInfo* info, VideoCodecType type,
                         const char* codecWord, const DecodeCheckResults& results,
                         const void* self, const char* method);

// A new decoder of the type initialised with the settings and one core; null when that fails.
template <class Decoder>
VideoDecoder* copyDecoder(const VideoCodec& settings) {
  Decoder* copy = new Decoder();
  if (copy->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// Size, time stamps and rotation of an encoded image, taken from the frame it codes.
void describeImage(const VideoFrame& frame, EncodedImage* image);

// The info line of a decoder's initialisation.
void logDecoderSettings(const VideoCodec& settings, const void* self, const char* method);

}  // namespace webrtc
