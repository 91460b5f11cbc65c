/*
 * Holds the state behind one libvpx encoder or decoder, so that a single class per direction can
 * serve both codecs. Each core pairs a libvpx context with its own settings record, an inited flag
 * and a plain pointer to the callback registered with it. The codec type is fixed when the object
 * is built.
 */
#pragma once
// VP8 and VP9 share everything but libvpx's codec interface and a few real-time controls.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <memory>
#include <vector>

#include "rtc/video/video_codec_interface.h"

namespace webrtc {

class LibvpxEncoderCore {
 public:
  explicit LibvpxEncoderCore(VideoCodecType type);
  ~LibvpxEncoderCore();

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size);
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback);
  int32_t Release();
  int32_t Encode(const VideoFrame& frame, const std::vector<FrameType>* frame_types);
  int32_t SetRates(uint32_t bitrate_kbit, uint32_t framerate);

 private:
  int32_t OpenEncoder(int number_of_cores);
  int32_t DeliverOutput(const VideoFrame& frame);

  // Const, so switching codec type takes a new object.
  const VideoCodecType type_;
  bool inited_ = false;
  VideoCodec codec_;
  int cores_ = 1;
  vpx_codec_ctx_t encoder_{};
  vpx_codec_enc_cfg_t config_{};
  // At 30 fps a frame lasts 90000 / 30 = 3000 ticks.
  int64_t pts_ = 0;  // in 1/90000 s, advanced by one frame duration per frame
  EncodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> buffer_;
  // Its deleted copy constructor makes the encoder core non-copyable as well.
  RTPFragmentationHeader fragmentation_;
};

class LibvpxDecoderCore {
 public:
  explicit LibvpxDecoderCore(VideoCodecType type);
  ~LibvpxDecoderCore();

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores);
  int32_t Decode(const EncodedImage& input_image, const CodecSpecificInfo* codec_specific_info);
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback);
  int32_t Release();
  // The reference points into this object and must not outlive it.
  const VideoCodec& settings() const { return codec_; }
  bool inited() const { return inited_; }

 private:
  const VideoCodecType type_;
  bool inited_ = false;
  VideoCodec codec_;
  vpx_codec_ctx_t decoder_{};
  I420BufferPool pool_;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace webrtc
