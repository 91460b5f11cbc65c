/*
 * Puts G.722 behind the common encoder and decoder interfaces. Both classes own one coder per
 * channel and keep scratch buffers between calls, so an object holds the state of a single stream
 * and must not be shared between streams.
 */
#pragma once
#include <memory>
#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

namespace webrtc {

// Defined in the .cpp, which keeps libavcodec out of this header. The destructors of both classes
// must therefore be defined there too, where unique_ptr sees the complete type.
class G722Channel;

// G.722 at 16 kHz, 4 bits per sample. Each channel is coded on its own and the channels'
// bytes are interleaved octet by octet. The RTP clock runs at 8 kHz (RFC 3551).
class AudioEncoderG722 : public AudioEncoder {
 public:
  explicit AudioEncoderG722(const CodecInst& codec_inst);
  ~AudioEncoderG722() override;

  // Check after construction: when a channel's coder failed to open, encoding gives empty results.
  bool valid() const;
  int SampleRateHz() const override { return 16000; }
  int RtpTimestampRateHz() const override { return 8000; }
  size_t NumChannels() const override { return num_channels_; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return num_10ms_frames_per_packet_; }
  int Max10MsFramesInAPacket() const override { return num_10ms_frames_per_packet_; }
  int GetTargetBitrate() const override { return 64000 * static_cast<int>(num_channels_); }

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  size_t num_channels_;
  int payload_type_;
  int num_10ms_frames_per_packet_;
  std::vector<std::unique_ptr<G722Channel>> channels_;
  // Interleaved input waiting for a full packet; empty means the next block sets the timestamp.
  std::vector<int16_t> speech_buffer_;
  std::vector<int16_t> mono_;
  // Coded bytes, one channel after the other, before interleaving.
  std::vector<uint8_t> coded_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

class AudioDecoderG722 : public AudioDecoder {
 public:
  // Counts above 1 become 2, and 0 becomes 1.
  explicit AudioDecoderG722(size_t num_channels);
  ~AudioDecoderG722() override;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 private:
  size_t num_channels_;
  std::vector<std::unique_ptr<G722Channel>> channels_;
  std::vector<uint8_t> split_;
  std::vector<int16_t> mono_;
};

}  // namespace webrtc
