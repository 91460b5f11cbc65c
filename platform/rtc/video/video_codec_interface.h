#pragma once
// The encoder and decoder interfaces every codec of the kit follows, with the records that pass
// through them: encoded images, their NAL-unit fragmentation and codec-specific information.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/video/video_codec.h"
#include "rtc/video/video_frame.h"

namespace webrtc {

#define WEBRTC_VIDEO_CODEC_REQUEST_SLI 2
#define WEBRTC_VIDEO_CODEC_NO_OUTPUT 1
#define WEBRTC_VIDEO_CODEC_OK 0
#define WEBRTC_VIDEO_CODEC_ERROR -1
#define WEBRTC_VIDEO_CODEC_LEVEL_EXCEEDED -2
#define WEBRTC_VIDEO_CODEC_MEMORY -3
#define WEBRTC_VIDEO_CODEC_ERR_PARAMETER -4
#define WEBRTC_VIDEO_CODEC_ERR_SIZE -5
#define WEBRTC_VIDEO_CODEC_TIMEOUT -6
#define WEBRTC_VIDEO_CODEC_UNINITIALIZED -7
#define WEBRTC_VIDEO_CODEC_ERR_REQUEST_SLI -12
#define WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE -13

enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

// Where each NAL unit (or partition) lies inside an encoded image: offsets point at the unit's
// first payload byte, after its start code.
struct RTPFragmentationHeader {
 public:
  RTPFragmentationHeader() = default;
  RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader&) = delete;

  // Makes room for size fragments (keeping the first ones) and sets the count to size.
  void VerifyAndAllocateFragmentationHeader(size_t size);
  void CopyFrom(const RTPFragmentationHeader& src);

  uint16_t fragmentationVectorSize = 0;
  size_t* fragmentationOffset = nullptr;
  size_t* fragmentationLength = nullptr;
  uint16_t* fragmentationTimeDiff = nullptr;
  uint8_t* fragmentationPlType = nullptr;

 private:
  std::vector<size_t> offsets_;
  std::vector<size_t> lengths_;
  std::vector<uint16_t> time_diffs_;
  std::vector<uint8_t> pl_types_;
};

class EncodedImage {
 public:
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, size_t length, size_t size)
      : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  FrameType _frameType = kVideoFrameDelta;
  // Not owned by the image: whoever fills it keeps the memory alive during the callback.
  uint8_t* _buffer = nullptr;
  size_t _length = 0;
  size_t _size = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  bool _completeFrame = false;
  int qp_ = -1;
};

struct CodecSpecificInfoVP8 {
  int16_t pictureId;
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int keyIdx;
};

struct CodecSpecificInfoVP9 {
  int16_t picture_id;
  bool inter_pic_predicted;
  bool flexible_mode;
  bool ss_data_available;
  uint8_t temporal_idx;
  uint8_t spatial_idx;
  bool temporal_up_switch;
  bool inter_layer_predicted;
  uint8_t gof_idx;
  uint8_t num_spatial_layers;
};

struct CodecSpecificInfoH264 {
  bool temporal_layers;  // the stream is coded with temporal layers
  uint8_t temporal_idx;
  uint8_t spatial_idx;
};

struct CodecSpecificInfoH265 {
  uint8_t temporal_idx;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoVP9 VP9;
  CodecSpecificInfoH264 H264;
  CodecSpecificInfoH265 H265;
};

struct CodecSpecificInfo {
  CodecSpecificInfo();
  VideoCodecType codecType;
  const char* codec_name;
  CodecSpecificInfoUnion codecSpecific;
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() {}
  // Called once per encoded image; the image's memory is valid only during the call.
  virtual int32_t Encoded(const EncodedImage& encoded_image,
                          const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation) = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() {}
  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t decode_time_ms) {
    return Decoded(decoded_image);
  }
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() {}
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             size_t max_payload_size) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // frame_types holds one requested type (key or delta); null or empty asks for nothing.
  virtual int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<FrameType>* frame_types) = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) = 0;
  // bitrate in kbit/s.
  virtual int32_t SetRates(uint32_t bitrate, uint32_t framerate) = 0;
  virtual void OnDroppedFrame() {}
  virtual int32_t SetPeriodicKeyFrames(bool enable) { return WEBRTC_VIDEO_CODEC_ERROR; }
  virtual bool SupportsNativeHandle() const { return false; }
  virtual const char* ImplementationName() const { return "unknown"; }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() {}
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info,
                         int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() { return WEBRTC_VIDEO_CODEC_OK; }
  // A new decoder with this one's settings, or null.
  virtual VideoDecoder* Copy() { return nullptr; }
  virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace webrtc
