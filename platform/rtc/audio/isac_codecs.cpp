#include "rtc/audio/isac_codecs.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_coding/codecs/isac/main/include/isac.h"

namespace webrtc {
namespace {

constexpr int kMinBitrate = 10000;
int maxBitrate(int rate) { return rate == 32000 ? 56000 : 32000; }
int clampBitrate(int rate, int bps) {
  return bps <= 0 ? maxBitrate(rate) : std::clamp(bps, kMinBitrate, maxBitrate(rate));
}

// One 60 ms frame at 32 kHz (1920 samples) is the most a payload decodes to (a 16 kHz payload
// given to a 32 kHz decoder comes out at 32 kHz); twice that leaves a margin.
constexpr size_t kMaxDecodedSamples = 3840;

}  // namespace

AudioEncoderIsac::AudioEncoderIsac(const CodecInst& c)
    : sample_rate_hz_(c.plfreq), payload_type_(c.pltype), packet_(AudioDecoderIsac::kMaxPayloadBytes) {
  if ((c.plfreq != 16000 && c.plfreq != 32000) || c.channels != 1) return;
  frame_ms_ = (c.plfreq == 16000 && c.pacsize == 960) ? 60 : 30;
  bitrate_bps_ = clampBitrate(c.plfreq, c.rate);
  ISACStruct* inst = nullptr;
  if (WebRtcIsac_Create(&inst) != 0 || !inst) return;
  // Instantaneous mode: the bit rate and frame length are ours, not the bandwidth estimate's.
  // The decoder side's rate is set too, so that the instance's estimator runs at the same rate.
  if (WebRtcIsac_EncoderInit(inst, 1) != 0 ||
      WebRtcIsac_SetEncSampRate(inst, static_cast<uint16_t>(c.plfreq)) != 0 ||
      WebRtcIsac_SetDecSampRate(inst, static_cast<uint16_t>(c.plfreq)) != 0 ||
      WebRtcIsac_Control(inst, bitrate_bps_, frame_ms_) != 0) {
    WebRtcIsac_Free(inst);
    return;
  }
  inst_ = inst;
}

AudioEncoderIsac::~AudioEncoderIsac() {
  if (inst_) WebRtcIsac_Free(inst_);
}

size_t AudioEncoderIsac::MaxEncodedBytes() const { return sample_rate_hz_ == 32000 ? 600 : 400; }

void AudioEncoderIsac::SetTargetBitrate(int bits_per_second) {
  if (!inst_) return;
  const int bps = clampBitrate(sample_rate_hz_, bits_per_second);
  if (WebRtcIsac_Control(inst_, bps, frame_ms_) == 0) bitrate_bps_ = bps;
}

AudioEncoder::EncodedInfo AudioEncoderIsac::EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                                                           size_t max_encoded_bytes, uint8_t* encoded) {
  EncodedInfo info;
  if (!inst_) return info;
  if (!packet_in_progress_) {
    packet_in_progress_ = true;
    packet_timestamp_ = rtp_timestamp;
  }
  // The codec writes without a bound of its own: into a buffer of its largest payload first.
  const int n = WebRtcIsac_Encode(inst_, audio, packet_.data());
  if (n == 0) return info;  // the frame is not complete yet
  packet_in_progress_ = false;
  if (n < 0 || static_cast<size_t>(n) > packet_.size() || static_cast<size_t>(n) > max_encoded_bytes) {
    return info;
  }
  memcpy(encoded, packet_.data(), static_cast<size_t>(n));
  info.encoded_bytes = static_cast<size_t>(n);
  info.encoded_timestamp = packet_timestamp_;
  info.payload_type = payload_type_;
  return info;
}

AudioDecoderIsac::AudioDecoderIsac(int sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {}

AudioDecoderIsac::~AudioDecoderIsac() {
  if (inst_) WebRtcIsac_Free(inst_);
}

int AudioDecoderIsac::Init() {
  if (sample_rate_hz_ != 16000 && sample_rate_hz_ != 32000) return -1;
  if (!inst_) {
    ISACStruct* inst = nullptr;
    if (WebRtcIsac_Create(&inst) != 0 || !inst) return -1;
    inst_ = inst;
  }
  WebRtcIsac_DecoderInit(inst_);
  if (WebRtcIsac_SetDecSampRate(inst_, static_cast<uint16_t>(sample_rate_hz_)) != 0) return -1;
  pcm_.resize(kMaxDecodedSamples);
  return 0;
}

int AudioDecoderIsac::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  if (!inst_ || !encoded || encoded_len == 0 || encoded_len > kMaxPayloadBytes) return -1;
  int16_t samples16k = 0;
  if (WebRtcIsac_ReadFrameLen(inst_, encoded, &samples16k) != 0 || samples16k <= 0) return -1;
  return samples16k * (sample_rate_hz_ / 16000);
}

int AudioDecoderIsac::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_bytes,
                             int16_t* decoded, SpeechType* speech_type) {
  if (!inst_ || !encoded || !decoded || encoded_len == 0 || encoded_len > kMaxPayloadBytes) return -1;
  int16_t type = 1;
  // The codec writes a whole frame without a bound: into a buffer of the longest one first.
  const int n = WebRtcIsac_Decode(inst_, encoded, encoded_len, pcm_.data(), &type);
  if (n <= 0 || static_cast<size_t>(n) > pcm_.size()) return -1;
  if (static_cast<size_t>(n) * 2 > max_decoded_bytes) return -1;
  memcpy(decoded, pcm_.data(), static_cast<size_t>(n) * 2);
  if (speech_type) *speech_type = type == 2 ? kComfortNoise : kSpeech;
  return n;
}

}  // namespace webrtc
