#include "audio/transcoder/sw_audio_gain.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/result_codes.h"

namespace vexo {
namespace {

// The codecs whose payloads the gain can scale, looked up by payload type (first match).
const std::vector<ovk::AudioCodecInst>& gainCodecs() {
  static const std::vector<ovk::AudioCodecInst> list = {
      audioCodecInst(108, "L16", 16000, 160, 1, 256000),  audioCodecInst(130, "L16", 44100, 441, 1, 705600),
      audioCodecInst(0, "PCMU", 8000, 160, 1, 64000),     audioCodecInst(8, "PCMA", 8000, 160, 1, 64000),
      audioCodecInst(102, "ILBC", 8000, 240, 1, 13300),   audioCodecInst(111, "opus", 48000, 960, 2, 64000),
      audioCodecInst(9, "G722", 16000, 320, 1, 64000),    audioCodecInst(103, "ISAC", 16000, 480, 1, 32000),
      audioCodecInst(104, "ISAC", 32000, 960, 1, 56000),  audioCodecInst(114, "AAC", 16000, 1024, 1, 32000),
      audioCodecInst(116, "AAC", 48000, 1024, 1, 32000),  audioCodecInst(124, "AAC", 44100, 1024, 1, 32000),
  };
  return list;
}

const ovk::AudioCodecInst* findGainCodec(uint16_t payloadType) {
  for (const auto& c : gainCodecs()) {
    if (c.pltype == payloadType) return &c;
  }
  return nullptr;
}

bool unity(float gain) { return gain >= 0.95f && gain <= 1.05f; }

// Room for the samples of the longest payload a decoder gives: over 300 ms of 48 kHz stereo,
// and its byte count fits 16 bits.
constexpr size_t kPcmSamples = 32767;

}  // namespace

AudioGain::AudioGain() = default;
AudioGain::AudioGain(const AudioGain&) {}
AudioGain& AudioGain::operator=(const AudioGain&) { return *this; }
AudioGain::~AudioGain() = default;

AudioGain* AudioGain::Create() { return new SWAudioGain(); }

std::string AudioGain::codecName(uint16_t payloadType) {
  const ovk::AudioCodecInst* c = findGainCodec(payloadType);
  return c ? std::string(c->plname) : std::string();
}

SWAudioGain::SWAudioGain() = default;
SWAudioGain::~SWAudioGain() = default;

void SWAudioGain::applyGain(float gain, int16_t* samples, uint16_t bytes) {
  if (unity(gain) || !samples) return;
  const size_t count = bytes / 2;
  if (gain < 1.0f) {
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(samples[i] * gain);
    return;
  }
  const int limit = static_cast<int>(32767.0 / static_cast<double>(gain));
  for (size_t i = 0; i < count; ++i) {
    const int s = samples[i];
    if (s > limit) {
      samples[i] = 32767;
    } else if (s < -limit) {
      samples[i] = -32768;
    } else {
      samples[i] = static_cast<int16_t>(s * gain);
    }
  }
}

int SWAudioGain::SetGain(float gain) {
  if (gain == gain_) return 0;
  if (!(gain > 0.2f && gain < 5.0f)) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioGain::SetGain") << "invalid gain:" << gain << " must range in[0.2f, 5.0f]";
    return kResultInvalidParam;
  }
  KZM_LOG_THIS(LS_INFO, "SWAudioGain::SetGain") << "gain old:" << gain_ << " new:" << gain;
  gain_ = gain;
  return 0;
}

void SWAudioGain::resetCodec(uint16_t payloadType) {
  KZM_LOG_THIS(LS_INFO, "SWAudioGain::resetCodec") << "audio payload:" << payloadType;
  decoder_.reset();
  encoder_.reset();
  encoderSamples_ = 0;
  const ovk::AudioCodecInst* codec = findGainCodec(payloadType);
  if (!codec) return;
  codec_ = *codec;
  decoder_.reset(AudioDecoder::Create(codec_));
}

// A payload is decoded, scaled and encoded again in packets of its own size: a 20 ms iLBC
// payload re-coded in the codec list's 30 ms frames would come back larger than it went and be
// refused, and a 10 ms one of a 20 ms codec would come back only every other time.
int SWAudioGain::Process(uint16_t payloadType, const uint8_t* src, uint16_t len, uint8_t* dst,
                         uint16_t* dstLen) {
  if (!dst || !src || len == 0 || !dstLen || *dstLen == 0) return kResultInvalidParam;
  if (unity(gain_)) {
    if (len > *dstLen) return kResultNoData;
    memcpy(dst, src, len);
    *dstLen = len;
    return 0;
  }
  if (payloadType != payloadType_) {
    payloadType_ = payloadType;
    resetCodec(payloadType);
  }
  if (!decoder_) return kResultBadStream;
  if (pcm_.empty()) pcm_.resize(kPcmSamples);
  uint16_t bytes = static_cast<uint16_t>(pcm_.size() * 2);
  if (decoder_->decode(src, len, decoder_->sampleRate(), &bytes, pcm_.data()) != 0 || bytes == 0) return kResultNoData;
  applyGain(gain_, pcm_.data(), bytes);
  const int channels = std::max(1, decoder_->channels());
  const int samples = bytes / 2 / channels;
  if (samples == 0) return kResultNoData;
  if (!encoder_ || samples != encoderSamples_) {
    ovk::AudioCodecInst codec = codec_;
    codec.pacsize = samples;
    encoder_.reset(AudioEncoder::Create(codec));
    encoderSamples_ = samples;
    KZM_LOG_THIS(LS_INFO, "SWAudioGain::Process") << "audio payload:" << payloadType << " packet of " << samples
                                                    << " samples" << (encoder_ ? "" : ": no encoder");
    if (encoder_) encoded_.resize(static_cast<size_t>(std::max(encoder_->maxEncodedBytes(), 1)) + 4096);
  }
  if (!encoder_) return kResultBadStream;
  // A codec whose payloads vary in size spends no more than the payload spent (the codec list's
  // rate may be higher): at its new level the sound needs no more.
  const int64_t spent = int64_t(len) * 8 * decoder_->sampleRate() / samples;
  if (spent < encoder_->targetBitrate()) encoder_->setTargetBitrate(static_cast<int>(spent));
  uint16_t produced = static_cast<uint16_t>(std::min<size_t>(encoded_.size(), 65535));
  int ts = 0;
  if (encoder_->encode(0, pcm_.data(), static_cast<uint16_t>(samples), &produced, encoded_.data(), &ts) != 0 ||
      produced == 0)
    return kResultNoData;
  // Such a codec may still spend a few bytes more on one payload than its sender did: what comes
  // back is judged by the room the caller gives.
  if (produced > *dstLen) return kResultNoData;
  memcpy(dst, encoded_.data(), produced);
  *dstLen = produced;
  return 0;
}

}  // namespace vexo
