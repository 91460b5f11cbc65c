#pragma once
#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

namespace webrtc {

// Sample-by-sample codecs: the packet is the 10 ms blocks of one packet duration, each sample
// coded on its own (G.711 in one byte, L16 in two, network byte order).
class AudioEncoderPcm : public AudioEncoder {
 public:
  struct Config {
    int frame_size_ms = 20;
    int num_channels = 1;
    int payload_type = 0;
  };
  AudioEncoderPcm(const Config& config, int sample_rate_hz);

  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return num_channels_; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return num_10ms_frames_per_packet_; }
  int Max10MsFramesInAPacket() const override { return num_10ms_frames_per_packet_; }
  int GetTargetBitrate() const override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;
  virtual size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) = 0;
  virtual size_t BytesPerSample() const = 0;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  const int num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

class AudioEncoderPcmU : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcmU(const CodecInst& codec_inst);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
};

class AudioEncoderPcmA : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcmA(const CodecInst& codec_inst);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
};

class AudioEncoderPcm16B : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcm16B(const CodecInst& codec_inst);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 2; }
};

// Decoders of sample-by-sample payloads: each sample of bytesPerSample bytes decodes alone.
class AudioDecoderPcmBase : public AudioDecoder {
 public:
  AudioDecoderPcmBase(size_t num_channels, size_t bytes_per_sample)
      : num_channels_(num_channels), bytes_per_sample_(bytes_per_sample) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 protected:
  virtual int16_t DecodeSample(const uint8_t* sample) const = 0;

 private:
  const size_t num_channels_;
  const size_t bytes_per_sample_;
};

class AudioDecoderPcmU : public AudioDecoderPcmBase {
 public:
  explicit AudioDecoderPcmU(size_t num_channels) : AudioDecoderPcmBase(num_channels, 1) {}

 protected:
  int16_t DecodeSample(const uint8_t* sample) const override;
};

class AudioDecoderPcmA : public AudioDecoderPcmBase {
 public:
  explicit AudioDecoderPcmA(size_t num_channels) : AudioDecoderPcmBase(num_channels, 1) {}

 protected:
  int16_t DecodeSample(const uint8_t* sample) const override;
};

// Samples in network byte order.
class AudioDecoderPcm16B : public AudioDecoderPcmBase {
 public:
  explicit AudioDecoderPcm16B(size_t num_channels) : AudioDecoderPcmBase(num_channels, 2) {}

 protected:
  int16_t DecodeSample(const uint8_t* sample) const override;
};

}  // namespace webrtc
