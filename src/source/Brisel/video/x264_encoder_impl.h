/*
 * Encodes I420 pictures to H.264 within the calling thread's Encode call. InitEncode must succeed
 * first, since it opens context_ and allocates av_frame_; Encode then points av_frame_ at the
 * caller's planes and hands every packet it receives to deliver.
 */
#pragma once
// H.264 for the kit's encoder interface, over libavcodec's libx264 encoder.
#include <cstdint>
#include <vector>

#include "nal_encoder_base.h"
#include "rtc/video/video_codec_interface.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

class H264Encoder : public NalEncoderBase {};

class X264EncoderImpl : public H264Encoder {
 public:
  // constantQuality: quality-driven rate control (the software encoder always asks for it).
  explicit X264EncoderImpl(bool constantQuality = true);
  ~X264EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  // Checks the frame rate only; the context keeps the rates from InitEncode.
  int32_t SetRates(uint32_t bitrate_kbit, uint32_t framerate) override;
  const char* ImplementationName() const override { return "libx264"; }

  bool initCalled() const { return init_called_; }
  // Describes the latest InitEncode, so a later success clears it.
  bool initFailed() const { return init_failed_; }

 private:
  int32_t openCodecContext(int threads);
  int32_t deliver(const AVPacket* packet, const VideoFrame& frame);

  AVCodecContext* context_ = nullptr;
  // Reused between calls, and holds the picture's planes only during Encode.
  AVFrame* av_frame_ = nullptr;
  bool init_called_ = false;
  bool init_failed_ = false;
  const bool constant_quality_;
};

}  // namespace webrtc
