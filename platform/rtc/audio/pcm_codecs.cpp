#include "rtc/audio/pcm_codecs.h"

#include <algorithm>

#include "rtc/audio/g711.h"

namespace webrtc {
namespace {

int frameSizeMs(const CodecInst& c) {
  return c.plfreq >= 1000 ? c.pacsize / (c.plfreq / 1000) : 10;
}

AudioEncoderPcm::Config configOf(const CodecInst& c) {
  AudioEncoderPcm::Config config;
  config.frame_size_ms = std::max(10, frameSizeMs(c) / 10 * 10);
  config.num_channels = std::max(1, c.channels);
  config.payload_type = c.pltype;
  return config;
}

}  // namespace

AudioEncoderPcm::AudioEncoderPcm(const Config& config, int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz),
      num_channels_(static_cast<size_t>(config.num_channels)),
      payload_type_(config.payload_type),
      num_10ms_frames_per_packet_(config.frame_size_ms / 10),
      full_frame_samples_(static_cast<size_t>(config.num_channels) * config.frame_size_ms *
                          sample_rate_hz / 1000) {
  speech_buffer_.reserve(full_frame_samples_);
}

size_t AudioEncoderPcm::MaxEncodedBytes() const { return full_frame_samples_ * BytesPerSample(); }

int AudioEncoderPcm::GetTargetBitrate() const {
  return static_cast<int>(8 * BytesPerSample() * num_channels_ * sample_rate_hz_);
}

AudioEncoder::EncodedInfo AudioEncoderPcm::EncodeInternal(uint32_t rtp_timestamp,
                                                          const int16_t* audio,
                                                          size_t max_encoded_bytes,
                                                          uint8_t* encoded) {
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  const size_t block = num_channels_ * static_cast<size_t>(sample_rate_hz_ / 100);
  speech_buffer_.insert(speech_buffer_.end(), audio, audio + block);
  EncodedInfo info;
  if (speech_buffer_.size() < full_frame_samples_) return info;
  if (MaxEncodedBytes() <= max_encoded_bytes) {
    info.encoded_bytes = EncodeCall(speech_buffer_.data(), full_frame_samples_, encoded);
    info.encoded_timestamp = first_timestamp_in_buffer_;
    info.payload_type = payload_type_;
  }
  // A packet that does not fit the caller's room is lost rather than left to grow the buffer.
  speech_buffer_.clear();
  return info;
}

AudioEncoderPcmU::AudioEncoderPcmU(const CodecInst& c) : AudioEncoderPcm(configOf(c), 8000) {}

size_t AudioEncoderPcmU::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  for (size_t i = 0; i < input_len; ++i) encoded[i] = LinearToUlaw(audio[i]);
  return input_len;
}

AudioEncoderPcmA::AudioEncoderPcmA(const CodecInst& c) : AudioEncoderPcm(configOf(c), 8000) {}

size_t AudioEncoderPcmA::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  for (size_t i = 0; i < input_len; ++i) encoded[i] = LinearToAlaw(audio[i]);
  return input_len;
}

AudioEncoderPcm16B::AudioEncoderPcm16B(const CodecInst& c)
    : AudioEncoderPcm(configOf(c), c.plfreq) {}

size_t AudioEncoderPcm16B::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  for (size_t i = 0; i < input_len; ++i) {
    const uint16_t v = static_cast<uint16_t>(audio[i]);
    encoded[2 * i] = static_cast<uint8_t>(v >> 8);
    encoded[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return 2 * input_len;
}

int AudioDecoderPcmBase::Decode(const uint8_t* encoded, size_t encoded_len, int,
                                size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  const size_t samples = encoded_len / bytes_per_sample_;
  if (!encoded || !decoded || samples > max_decoded_bytes / 2) return -1;
  for (size_t i = 0; i < samples; ++i) decoded[i] = DecodeSample(encoded + i * bytes_per_sample_);
  if (speech_type) *speech_type = kSpeech;
  return static_cast<int>(samples);
}

int AudioDecoderPcmBase::PacketDuration(const uint8_t*, size_t encoded_len) const {
  return static_cast<int>(encoded_len / (bytes_per_sample_ * num_channels_));
}

int16_t AudioDecoderPcmU::DecodeSample(const uint8_t* sample) const { return UlawToLinear(*sample); }

int16_t AudioDecoderPcmA::DecodeSample(const uint8_t* sample) const { return AlawToLinear(*sample); }

int16_t AudioDecoderPcm16B::DecodeSample(const uint8_t* sample) const {
  return static_cast<int16_t>((sample[0] << 8) | sample[1]);
}

}  // namespace webrtc
