#pragma once
// H.265 for the kit's codec interfaces: encoding over x265, decoding over the OpenHEVC-style
// decoder. Each base class checks arguments and keeps the kit-facing state; the implementation
// class talks to the library.
#include <cstdint>
#include <vector>

#include "nal_encoder_base.h"
#include "openhevc.h"
#include "rtc/video/video_codec_interface.h"

struct x265_api;
struct x265_param;
struct x265_encoder;
struct x265_picture;

namespace webrtc {

class H265EncoderBase : public NalEncoderBase {
 public:
  ~H265EncoderBase() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetRates(uint32_t bitrate_kbit, uint32_t framerate) override;

 protected:
  virtual int32_t i_SetRates(uint32_t bitrate_kbit, uint32_t framerate) = 0;
  virtual int32_t i_InitEncode(const VideoCodec& settings) = 0;
  virtual int32_t i_Encode(const VideoFrame& frame, bool key) = 0;
  virtual void i_Release() = 0;

  uint32_t target_kbit_ = 500;
};

class H265EncoderImpl : public H265EncoderBase {
 public:
  H265EncoderImpl();
  ~H265EncoderImpl() override;
  const char* ImplementationName() const override { return "x265"; }

  // What the last initialisation configured, for diagnostics and tests.
  int maxQp() const;
  int minQp() const;
  // How many times an x265 encoder was opened by this object.
  int opens() const { return opens_; }

 protected:
  int32_t i_SetRates(uint32_t bitrate_kbit, uint32_t framerate) override;
  int32_t i_InitEncode(const VideoCodec& settings) override;
  int32_t i_Encode(const VideoFrame& frame, bool key) override;
  void i_Release() override;

 private:
  const x265_api* api_ = nullptr;
  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  x265_picture* picture_ = nullptr;
  int opens_ = 0;
};

class H265DecoderBase : public VideoDecoder {
 public:
  ~H265DecoderBase() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;

 protected:
  virtual int32_t i_InitDecode() = 0;
  virtual int32_t i_Decode(const EncodedImage& input_image) = 0;
  virtual void i_Release() = 0;

  bool inited_ = false;
  VideoCodec codec_;
  DecodedImageCallback* callback_ = nullptr;
};

class H265DecoderImpl : public H265DecoderBase {
 public:
  H265DecoderImpl();
  ~H265DecoderImpl() override;
  VideoDecoder* Copy() override;
  const char* ImplementationName() const override { return "hevc"; }
  // On: the callback gets the decoder's own picture, valid only for the call (see LentPicture);
  // off: a copy it may keep.
  void lendPictures(bool on) { lend_ = on; }

 protected:
  int32_t i_InitDecode() override;
  int32_t i_Decode(const EncodedImage& input_image) override;
  void i_Release() override;

 private:
  OpenHevc_Handle handle_ = nullptr;
  I420BufferPool pool_;
  bool lend_ = false;
  OpenHevc_Frame output_{};
};

}  // namespace webrtc
