#pragma once
// Steps every H.264 and H.265 wrapper of the kit interfaces takes alike.
#include <cstdint>

#include "rtc/video/video_codec_interface.h"
#include "rtc/video/video_frame_buffer.h"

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

// Planes that stay their owner's: a decoder lends its own picture to its callback for the length
// of the call and writes its next picture over the same memory afterwards, so a receiver that
// keeps the picture copies (or scales) it before the call returns.
class LentPicture : public VideoFrameBuffer {
 public:
  LentPicture(int width, int height, const uint8_t* y, int strideY, const uint8_t* u, int strideU,
              const uint8_t* v, int strideV)
      : width_(width), height_(height), y_(y), u_(u), v_(v), stride_y_(strideY), stride_u_(strideU),
        stride_v_(strideV) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return y_; }
  const uint8_t* DataU() const override { return u_; }
  const uint8_t* DataV() const override { return v_; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }
  void* native_handle() const override { return nullptr; }
  rtc::scoped_refptr<VideoFrameBuffer> NativeToI420Buffer() override { return this; }

 private:
  const int width_, height_;
  const uint8_t *const y_, *const u_, *const v_;
  const int stride_y_, stride_u_, stride_v_;
};

// A decoded picture in the decoder's own memory, handed to the callback: lent for the call when
// lend is set (the callback's receiver takes it with the copy flag), else copied into a picture
// of the pool that the receiver may keep. WEBRTC_VIDEO_CODEC_MEMORY when no picture could be had.
struct DecodedPlanes {
  int width, height;
  const uint8_t *y, *u, *v;
  int strideY, strideU, strideV;
};
int32_t deliverDecoded(DecodedImageCallback* callback, bool lend, I420BufferPool& pool,
                       const DecodedPlanes& planes, uint32_t timestamp, int64_t renderTimeMs,
                       int64_t ntpTimeMs, VideoRotation rotation);

// The info line of a decoder's initialisation.
void logDecoderSettings(const VideoCodec& settings, const void* self, const char* method);

}  // namespace webrtc
