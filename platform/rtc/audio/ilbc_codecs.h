#pragma once
#include <cstddef>
#include <cstdint>

#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct iLBC_encinst_t_;

namespace webrtc {

// iLBC (RFC 3951) at 8 kHz, mono, over libavcodec's decoder. A payload holds whole frames of
// one mode (RFC 3952): 38 bytes for 20 ms (160 samples) or 50 bytes for 30 ms (240 samples);
// its length tells the mode, 20 ms first when both would fit.
class AudioDecoderIlbc : public AudioDecoder {
 public:
  static constexpr size_t kBytes20Ms = 38;
  static constexpr size_t kBytes30Ms = 50;

  AudioDecoderIlbc();
  ~AudioDecoderIlbc() override;
  AudioDecoderIlbc(const AudioDecoderIlbc&) = delete;
  AudioDecoderIlbc& operator=(const AudioDecoderIlbc&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return 1; }

  // Bytes of one frame of the mode a payload of this length is in; 0 for no mode.
  static size_t FrameBytes(size_t encoded_len);

 private:
  // The decoder is opened for one mode; a payload of the other mode opens it again.
  bool open(size_t frameBytes);
  void close();

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  size_t frameBytes_ = 0;
};

// iLBC encoder at 8 kHz, mono. The description's packet size chooses the frames: 160 samples
// one 20 ms frame, 320 two of them, 240 one 30 ms frame, 480 two of them; any other size is
// refused. A packet is the frames' bytes one after the other (RFC 3952).
class AudioEncoderIlbc : public AudioEncoder {
 public:
  explicit AudioEncoderIlbc(const CodecInst& codec_inst);
  ~AudioEncoderIlbc() override;
  AudioEncoderIlbc(const AudioEncoderIlbc&) = delete;
  AudioEncoderIlbc& operator=(const AudioEncoderIlbc&) = delete;

  bool valid() const { return inst_ != nullptr; }
  int SampleRateHz() const override { return 8000; }
  size_t NumChannels() const override { return 1; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return packet_ms_ / 10; }
  int Max10MsFramesInAPacket() const override { return packet_ms_ / 10; }
  // 15200 bit/s in 20 ms frames, 13333 in 30 ms frames.
  int GetTargetBitrate() const override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  iLBC_encinst_t_* inst_ = nullptr;
  int frame_ms_ = 30;
  int packet_ms_ = 30;
  int payload_type_;
  std::vector<int16_t> input_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

}  // namespace webrtc
