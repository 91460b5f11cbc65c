#pragma once
// H.264 for the kit's codec interfaces, over openh264.
#include <cstdint>
#include <vector>

#include "nal_encoder_base.h"
#include "rtc/video/video_codec_interface.h"

class ISVCEncoder;
class ISVCDecoder;

namespace webrtc {

class H264EncoderImpl : public NalEncoderBase {
 public:
  H264EncoderImpl();
  ~H264EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetRates(uint32_t bitrate_kbit, uint32_t framerate) override;
  bool SupportsNativeHandle() const override { return false; }
  const char* ImplementationName() const override { return "openh264"; }

  // What the last initialisation configured, for diagnostics and tests.
  int maxQp() const { return max_qp_; }
  int minQp() const { return min_qp_; }
  int level() const { return level_; }  // 0 when the library chooses
  bool temporalLayers() const { return temporal_layers_; }

 private:
  ISVCEncoder* encoder_ = nullptr;
  uint32_t target_kbit_ = 500;
  bool temporal_layers_ = true;
  int max_qp_ = 0;
  int min_qp_ = 0;
  int level_ = 0;
};

class H264DecoderImpl : public VideoDecoder {
 public:
  H264DecoderImpl();
  ~H264DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  VideoDecoder* Copy() override;
  const char* ImplementationName() const override { return "openh264"; }
  // On: the callback gets openh264's own picture, valid only for the call (see LentPicture);
  // off: a copy it may keep.
  void lendPictures(bool on) { lend_ = on; }

 private:
  ISVCDecoder* decoder_ = nullptr;
  I420BufferPool pool_;
  bool lend_ = false;
  bool inited_ = false;
  VideoCodec codec_;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace webrtc
