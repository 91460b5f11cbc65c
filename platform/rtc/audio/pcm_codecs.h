#pragma once
#include <vector>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

namespace webrtc {

// How one sample of a sample-by-sample codec is written and read: G.711 in one byte, L16 in
// two, network byte order.
struct PcmSampleFormat {
  size_t bytes_per_sample;
  int fixed_rate_hz;  // G.711's 8000; 0 for L16, whose rate the codec description gives
  void (*encode)(int16_t sample, uint8_t* out);
  int16_t (*decode)(const uint8_t* in);
};
extern const PcmSampleFormat kPcmULaw;
extern const PcmSampleFormat kPcmALaw;
extern const PcmSampleFormat kPcm16B;

// Sample-by-sample codecs: the packet is the 10 ms blocks of one packet duration, each sample
// coded on its own in the format given.
class AudioEncoderPcm : public AudioEncoder {
 public:
  AudioEncoderPcm(const CodecInst& codec_inst, const PcmSampleFormat& format);

  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return num_channels_; }
  size_t MaxEncodedBytes() const override;
  int Num10MsFramesInNextPacket() const override { return num_10ms_frames_per_packet_; }
  int Max10MsFramesInAPacket() const override { return num_10ms_frames_per_packet_; }
  int GetTargetBitrate() const override;

 protected:
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;

 private:
  const PcmSampleFormat& format_;
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  const int num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

// Decoders of sample-by-sample payloads: each sample decodes alone.
class AudioDecoderPcm : public AudioDecoder {
 public:
  AudioDecoderPcm(size_t num_channels, const PcmSampleFormat& format)
      : num_channels_(num_channels), format_(format) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 private:
  const size_t num_channels_;
  const PcmSampleFormat& format_;
};

// The encoder and the decoder of one format, by the codec's name.
template <const PcmSampleFormat& kFormat>
class AudioEncoderPcmOf : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcmOf(const CodecInst& codec_inst) : AudioEncoderPcm(codec_inst, kFormat) {}
};
template <const PcmSampleFormat& kFormat>
class AudioDecoderPcmOf : public AudioDecoderPcm {
 public:
  explicit AudioDecoderPcmOf(size_t num_channels) : AudioDecoderPcm(num_channels, kFormat) {}
};

using AudioEncoderPcmU = AudioEncoderPcmOf<kPcmULaw>;
using AudioEncoderPcmA = AudioEncoderPcmOf<kPcmALaw>;
using AudioEncoderPcm16B = AudioEncoderPcmOf<kPcm16B>;

using AudioDecoderPcmU = AudioDecoderPcmOf<kPcmULaw>;
using AudioDecoderPcmA = AudioDecoderPcmOf<kPcmALaw>;
using AudioDecoderPcm16B = AudioDecoderPcmOf<kPcm16B>;

}  // namespace webrtc
