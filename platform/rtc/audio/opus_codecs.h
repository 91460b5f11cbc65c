/*
 * Declares the Opus encoder and decoder behind the common audio codec interfaces. Each object owns
 * one libopus instance, made in its constructor and destroyed with it, which is why neither class
 * can be copied. The encoder also keeps the samples of an unfinished packet between calls, so one
 * object serves one stream.
 */
#pragma once
#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

// Named only, so that includers of this header do not need opus.h.
struct OpusEncoder;
struct OpusDecoder;

namespace webrtc {

// Opus at 48 kHz; one packet per packet duration of the description (10, 20, 40 or 60 ms).
class AudioEncoderOpus : public AudioEncoder {
 public:
  explicit AudioEncoderOpus(const CodecInst& codec_inst);
  ~AudioEncoderOpus() override;
  AudioEncoderOpus(const AudioEncoderOpus&) = delete;
  AudioEncoderOpus& operator=(const AudioEncoderOpus&) = delete;

  // While this is false, EncodeInternal returns an empty result and buffers nothing.
  bool valid() const { return inst_ != nullptr; }
  int SampleRateHz() const override { return 48000; }
  size_t NumChannels() const override { return num_channels_; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return num_10ms_frames_per_packet_; }
  int Max10MsFramesInAPacket() const override { return num_10ms_frames_per_packet_; }
  int GetTargetBitrate() const override { return bitrate_bps_; }
  void SetTargetBitrate(int bits_per_second) override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  OpusEncoder* inst_ = nullptr;
  size_t num_channels_;
  int payload_type_;
  int num_10ms_frames_per_packet_;
  int bitrate_bps_;
  // Interleaved samples of the packet being gathered. Empty means that the next block starts a
  // packet and sets first_timestamp_in_buffer_.
  std::vector<int16_t> input_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

class AudioDecoderOpus : public AudioDecoder {
 public:
  explicit AudioDecoderOpus(size_t num_channels);
  ~AudioDecoderOpus() override;
  AudioDecoderOpus(const AudioDecoderOpus&) = delete;
  AudioDecoderOpus& operator=(const AudioDecoderOpus&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  // Resets the decoder's state but keeps the instance, so it can be called again before a new
  // stream; -1 when dec_ is null or the reset fails.
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 protected:
  OpusDecoder* const dec_;  // null when it could not be made
  const size_t num_channels_;
};

}  // namespace webrtc
