#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

typedef struct faacEncoder* faacEncHandle;

namespace webrtc {

// AAC-LC over the FAAC interface: gathers 10 ms blocks into 1024-sample frames and gives one
// AAC frame (raw or ADTS) per completed frame, stamped with its own running timestamp.
class AudioEncoderSoftwareAac : public AudioEncoder {
 public:
  struct Config {
    int num_channels = 1;
    int payload_type = 114;
    int bit_rate = 32000;
    int sample_rate_hz = 16000;
    bool raw = false;
  };
  static Config ConfigFrom(const CodecInst& codec, bool raw);

  explicit AudioEncoderSoftwareAac(const Config& config);
  ~AudioEncoderSoftwareAac() override;
  AudioEncoderSoftwareAac(const AudioEncoderSoftwareAac&) = delete;
  AudioEncoderSoftwareAac& operator=(const AudioEncoderSoftwareAac&) = delete;

  // Whether the encoder opened; without it nothing is ever produced.
  bool valid() const { return handle_ != nullptr; }
  int SampleRateHz() const override { return config_.sample_rate_hz; }
  size_t NumChannels() const override { return static_cast<size_t>(config_.num_channels); }
  size_t MaxEncodedBytes() const override { return max_encoded_bytes_; }
  int RtpTimestampRateHz() const override { return config_.sample_rate_hz; }
  // The packet is made of 1024 samples, not of whole 10 ms blocks.
  int Num10MsFramesInNextPacket() const override { return -1; }
  int Max10MsFramesInAPacket() const override { return -1; }
  int GetTargetBitrate() const override { return config_.bit_rate; }
  // The bit rate is fixed when the encoder opens.
  void SetTargetBitrate(int bits_per_second) override {}
  void SetProjectedPacketLossRate(double fraction) override {}
  // The stream's AudioSpecificConfig (empty when the encoder did not open).
  std::vector<uint8_t> AudioSpecificConfig() const;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  Config config_;
  faacEncHandle handle_ = nullptr;
  size_t samples_per_10ms_ = 0;  // over all channels
  size_t input_samples_ = 0;     // one AAC frame over all channels
  size_t max_encoded_bytes_ = 0;
  std::vector<int16_t> input_buffer_;
  uint32_t rtp_timestamp_ = 0;
};

// The AAC encoder behind a lock, rebuilt from its configuration on Reset, for encoders shared
// between a caller and the coding module.
class AudioEncoderMutableAac : public AudioEncoder {
 public:
  explicit AudioEncoderMutableAac(const AudioEncoderSoftwareAac::Config& config);

  void Reset();
  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t MaxEncodedBytes() const override;
  int RtpTimestampRateHz() const override;
  int Num10MsFramesInNextPacket() const override;
  int Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void SetTargetBitrate(int bits_per_second) override;
  void SetProjectedPacketLossRate(double fraction) override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  mutable std::mutex lock_;
  const AudioEncoderSoftwareAac::Config config_;
  // The pointer and the encoder it holds: Reset swaps it while another thread may encode.
  std::unique_ptr<AudioEncoderSoftwareAac> encoder_;  // guarded by lock_
};

}  // namespace webrtc
