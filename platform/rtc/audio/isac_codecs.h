#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

struct WebRtcISACStruct;

namespace webrtc {

// iSAC (the floating-point codec), mono, at 16 kHz (wideband) or 32 kHz (super-wideband).
// Frames are 30 ms, or 60 ms at 16 kHz when the description's packet size asks for 960
// samples. The bit rate is the description's, held in the codec's range (10000 to 32000 bit/s
// at 16 kHz, to 56000 at 32 kHz); a rate of 0 or less takes the top of that range.
class AudioEncoderIsac : public AudioEncoder {
 public:
  explicit AudioEncoderIsac(const CodecInst& codec_inst);
  ~AudioEncoderIsac() override;
  AudioEncoderIsac(const AudioEncoderIsac&) = delete;
  AudioEncoderIsac& operator=(const AudioEncoderIsac&) = delete;

  // False for rates other than 16000 and 32000, for more than one channel, or when the codec
  // refused its settings.
  bool valid() const { return inst_ != nullptr; }
  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return 1; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return frame_ms_ / 10; }
  int Max10MsFramesInAPacket() const override { return frame_ms_ / 10; }
  int GetTargetBitrate() const override { return bitrate_bps_; }
  void SetTargetBitrate(int bits_per_second) override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  WebRtcISACStruct* inst_ = nullptr;
  int sample_rate_hz_;
  int frame_ms_ = 30;
  int bitrate_bps_ = 0;
  int payload_type_;
  bool packet_in_progress_ = false;
  uint32_t packet_timestamp_ = 0;
  std::vector<uint8_t> packet_;
};

// Decodes iSAC payloads into mono PCM at the decoder's rate (16000 or 32000).
class AudioDecoderIsac : public AudioDecoder {
 public:
  explicit AudioDecoderIsac(int sample_rate_hz);
  ~AudioDecoderIsac() override;
  AudioDecoderIsac(const AudioDecoderIsac&) = delete;
  AudioDecoderIsac& operator=(const AudioDecoderIsac&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  // -1 for a rate other than 16000 and 32000.
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return 1; }

  // The longest payload the codec writes; longer ones are refused.
  static constexpr size_t kMaxPayloadBytes = 600;

 private:
  WebRtcISACStruct* inst_ = nullptr;
  int sample_rate_hz_;
  std::vector<int16_t> pcm_;
};

}  // namespace webrtc
