#pragma once
// H.264 for the kit's encoder interface, over libavcodec's libx264 encoder.
#include <cstdint>
#include <vector>

#include "nal_assembler.h"
#include "rtc/video/video_codec_interface.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

class H264Encoder : public VideoEncoder {};

class X264EncoderImpl : public H264Encoder {
 public:
  // constantQuality: quality-driven rate control (the software encoder always asks for it).
  explicit X264EncoderImpl(bool constantQuality = true);
  ~X264EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) override { return 0; }
  int32_t SetRates(uint32_t bitrate_kbit, uint32_t framerate) override;
  const char* ImplementationName() const override { return "libx264"; }

  bool initCalled() const { return init_called_; }
  bool initFailed() const { return init_failed_; }

 private:
  int32_t openCodecContext(int threads);
  int32_t deliver(const AVPacket* packet, const VideoFrame& frame);

  EncodedImageCallback* callback_ = nullptr;
  VideoCodec codec_;
  bool inited_ = false;
  AVCodecContext* context_ = nullptr;
  AVFrame* av_frame_ = nullptr;
  bool init_called_ = false;
  bool init_failed_ = false;
  const bool constant_quality_;
  int64_t last_pts_ = -1;
  NalAssembler nals_;
  RTPFragmentationHeader fragmentation_;
};

}  // namespace webrtc
