/*
 * Codes audio sample by sample for G.711 and 16-bit linear PCM. A PcmSampleFormat supplies the
 * sample size and the two conversion functions, and one encoder and one decoder class serve all
 * the formats through it. The encoder gathers 10 ms blocks until a packet is full, converts them
 * and empties its buffer; the decoder keeps nothing between payloads.
 */
#include "rtc/audio/pcm_codecs.h"

#include <algorithm>

#include "rtc/audio/g711.h"

namespace webrtc {
namespace {

// 160 samples at 8000 Hz are 160 / 8 = 20 ms. A rate under 1000 would make the divisor 0, so it
// gets 10 ms instead.
int frameSizeMs(const CodecInst& c) {
  return c.plfreq >= 1000 ? c.pacsize / (c.plfreq / 1000) : 10;
}

void encodeUlaw(int16_t sample, uint8_t* out) { *out = LinearToUlaw(sample); }
int16_t decodeUlaw(const uint8_t* in) { return UlawToLinear(*in); }
void encodeAlaw(int16_t sample, uint8_t* out) { *out = LinearToAlaw(sample); }
int16_t decodeAlaw(const uint8_t* in) { return AlawToLinear(*in); }

// High byte first: -2 is 0xFFFE and goes out as FF, FE. The cast to int16_t in decode16B brings
// the sign back.
void encode16B(int16_t sample, uint8_t* out) {
  const uint16_t v = static_cast<uint16_t>(sample);
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v & 0xFF);
}
int16_t decode16B(const uint8_t* in) { return static_cast<int16_t>((in[0] << 8) | in[1]); }

// Whole 10 ms blocks, at least one.
int packetMs(const CodecInst& c) { return std::max(10, frameSizeMs(c) / 10 * 10); }

}  // namespace

// The header's extern declarations give these constants external linkage. Its templates take them
// as reference arguments, and each encoder and decoder keeps a reference rather than a copy, so a
// format must outlive the objects that use it.
const PcmSampleFormat kPcmULaw = {1, 8000, encodeUlaw, decodeUlaw};
const PcmSampleFormat kPcmALaw = {1, 8000, encodeAlaw, decodeAlaw};
const PcmSampleFormat kPcm16B = {2, 0, encode16B, decode16B};

// The last initialiser reads sample_rate_hz_ and num_channels_, so those must stay declared before
// full_frame_samples_ in the class. 8 kHz mono with a 20 ms packet gives 1 * 20 * 8000 / 1000 =
// 160 samples.
AudioEncoderPcm::AudioEncoderPcm(const CodecInst& c, const PcmSampleFormat& format)
    : format_(format),
      sample_rate_hz_(format.fixed_rate_hz ? format.fixed_rate_hz : c.plfreq),
      num_channels_(static_cast<size_t>(std::max(1, c.channels))),
      payload_type_(c.pltype),
      num_10ms_frames_per_packet_(packetMs(c) / 10),
      full_frame_samples_(num_channels_ * static_cast<size_t>(packetMs(c)) * sample_rate_hz_ / 1000) {
  speech_buffer_.reserve(full_frame_samples_);
}

size_t AudioEncoderPcm::MaxEncodedBytes() const { return full_frame_samples_ * format_.bytes_per_sample; }

// Follows from the format, channels and rate and cannot be tuned: mono G.711 is 8 * 1 * 1 * 8000 =
// 64000 bit/s.
int AudioEncoderPcm::GetTargetBitrate() const {
  return static_cast<int>(8 * format_.bytes_per_sample * num_channels_ * sample_rate_hz_);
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
    for (size_t i = 0; i < full_frame_samples_; ++i) {
      format_.encode(speech_buffer_[i], encoded + i * format_.bytes_per_sample);
    }
    info.encoded_bytes = full_frame_samples_ * format_.bytes_per_sample;
    info.encoded_timestamp = first_timestamp_in_buffer_;
    info.payload_type = payload_type_;
  }
  // A packet that does not fit the caller's room is lost rather than left to grow the buffer.
  speech_buffer_.clear();
  return info;
}

int AudioDecoderPcm::Decode(const uint8_t* encoded, size_t encoded_len, int,
                            size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  // Counts samples over all channels. The division drops an odd last byte of a two-byte format.
  const size_t samples = encoded_len / format_.bytes_per_sample;
  if (!encoded || !decoded || samples > max_decoded_bytes / 2) return -1;
  for (size_t i = 0; i < samples; ++i) decoded[i] = format_.decode(encoded + i * format_.bytes_per_sample);
  if (speech_type) *speech_type = kSpeech;
  return static_cast<int>(samples);
}

// Per channel, unlike the result of Decode: 320 bytes of stereo L16 are 320 / (2 * 2) = 80
// samples.
int AudioDecoderPcm::PacketDuration(const uint8_t*, size_t encoded_len) const {
  return static_cast<int>(encoded_len / (format_.bytes_per_sample * num_channels_));
}

}  // namespace webrtc
