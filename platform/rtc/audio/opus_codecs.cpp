/*
 * Wraps libopus at 48 kHz for sending and receiving. The encoder gathers 10 ms blocks in
 * input_buffer_ until a whole packet is there, encodes them in one call and stamps the result with
 * the time of the first block. The decoder holds its libopus state from construction on and turns
 * each payload into 16-bit samples. When libopus cannot make an instance the pointer is null, and
 * encoding then gives an empty result and decoding -1.
 */
#include "rtc/audio/opus_codecs.h"

#include <opus.h>

#include <algorithm>

namespace webrtc {
namespace {

constexpr int kOpusRate = 48000;
constexpr int kMaxOpusFrameBytes = 1275;  // RFC 6716, one frame

// Holds the rate within 6000 to 510000 bit/s. A rate of 0 or less becomes 6000, the lowest, and
// does not select a default.
int clampBitrate(int bps) { return std::min(510000, std::max(6000, bps)); }

// A 48 kHz decoder of channels (1 or 2); null when it cannot be made.
OpusDecoder* createDecoder(size_t channels) {
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(kOpusRate, static_cast<int>(channels), &err);
  return err == OPUS_OK ? dec : nullptr;
}

}  // namespace

AudioEncoderOpus::AudioEncoderOpus(const CodecInst& c)
    : num_channels_(c.channels > 1 ? 2 : 1),
      payload_type_(c.pltype),
      num_10ms_frames_per_packet_(1),
      bitrate_bps_(clampBitrate(c.rate)) {
  // Only the durations Opus can code in one packet; anything else becomes 20 ms.
  const int ms = c.pacsize / (kOpusRate / 1000);
  // pacsize is taken at 48 samples a millisecond: 960 / 48 is 20 ms, two blocks. 1440 / 48 is 30
  // ms, which is not in the list and so becomes two blocks as well.
  num_10ms_frames_per_packet_ = (ms == 10 || ms == 20 || ms == 40 || ms == 60) ? ms / 10 : 2;
  int err = OPUS_OK;
  inst_ = opus_encoder_create(kOpusRate, static_cast<int>(num_channels_),
                              num_channels_ == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                              &err);
  if (err != OPUS_OK) {
    inst_ = nullptr;
    return;
  }
  opus_encoder_ctl(inst_, OPUS_SET_BITRATE(bitrate_bps_));
  input_buffer_.reserve(static_cast<size_t>(num_10ms_frames_per_packet_) * 480 * num_channels_);
}

AudioEncoderOpus::~AudioEncoderOpus() {
  if (inst_) opus_encoder_destroy(inst_);
}

// For 20 ms this is 1275 * 1 + 7 = 1282 bytes, for 60 ms 1275 * 3 + 7 = 3832. At 10 ms the
// division gives 0, which max lifts to one frame.
size_t AudioEncoderOpus::MaxEncodedBytes() const {
  // A packet of 40 or 60 ms holds two or three frames and a short table of contents.
  return static_cast<size_t>(kMaxOpusFrameBytes) * std::max(1, num_10ms_frames_per_packet_ / 2) + 7;
}

void AudioEncoderOpus::SetTargetBitrate(int bits_per_second) {
  bitrate_bps_ = clampBitrate(bits_per_second);
  if (inst_) opus_encoder_ctl(inst_, OPUS_SET_BITRATE(bitrate_bps_));
}

AudioEncoder::EncodedInfo AudioEncoderOpus::EncodeInternal(uint32_t rtp_timestamp,
                                                           const int16_t* audio,
                                                           size_t max_encoded_bytes,
                                                           uint8_t* encoded) {
  EncodedInfo info;
  if (!inst_) return info;
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio, audio + 480 * num_channels_);
  const size_t frame = static_cast<size_t>(num_10ms_frames_per_packet_) * 480;
  // Stereo at 20 ms needs 960 * 2 = 1920 values, so the first call returns empty and the second
  // one encodes.
  if (input_buffer_.size() < frame * num_channels_) return info;
  const opus_int32 room = static_cast<opus_int32>(std::min<size_t>(max_encoded_bytes, 0x7FFFFFFF));
  // libopus takes the frame length per channel, not the number of values in the buffer.
  const int n = opus_encode(inst_, input_buffer_.data(), static_cast<int>(frame), encoded, room);
  // Emptied on failure too: a packet that could not be encoded is dropped, and the next block
  // starts a new one with its own timestamp.
  input_buffer_.clear();
  if (n > 0) {
    info.encoded_bytes = static_cast<size_t>(n);
    info.encoded_timestamp = first_timestamp_in_buffer_;
    info.payload_type = payload_type_;
  }
  return info;
}

AudioDecoderOpus::AudioDecoderOpus(size_t num_channels)
    : dec_(createDecoder(num_channels > 1 ? 2 : 1)), num_channels_(num_channels > 1 ? 2 : 1) {}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (dec_) opus_decoder_destroy(dec_);
}

int AudioDecoderOpus::Init() {
  if (!dec_) return -1;
  return opus_decoder_ctl(dec_, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_bytes,
                             int16_t* decoded, SpeechType* speech_type) {
  if (!dec_ || !encoded || !decoded || encoded_len == 0) return -1;
  // opus_decode counts room and result per channel: 3840 bytes in stereo are room for 960. The
  // return below multiplies by the channels again.
  const int frames = static_cast<int>(max_bytes / (2 * num_channels_));
  const int n = opus_decode(dec_, encoded, static_cast<opus_int32>(encoded_len), decoded, frames, 0);
  if (n < 0) return -1;
  if (speech_type) *speech_type = kSpeech;
  return n * static_cast<int>(num_channels_);
}

// Read from the packet itself, so it works without dec_. The result is per channel where Decode
// counts all channels: 960 against 1920 for 20 ms of stereo.
int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len == 0) return -1;
  const int n = opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(encoded_len), kOpusRate);
  return n < 0 ? -1 : n;
}

}  // namespace webrtc
