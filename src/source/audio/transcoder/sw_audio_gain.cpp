#include "audio/transcoder/sw_audio_gain.h"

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
  transcoder_.reset();
  const ovk::AudioCodecInst* codec = findGainCodec(payloadType);
  if (!codec) return;
  auto t = std::make_shared<SWAudioTranscoder>(AudioDecoder::Create(*codec), AudioEncoder::Create(*codec));
  // The gain is read at each call, so changing it needs no new transcoder.
  if (t->SetGainFunc([this](int16_t* samples, uint16_t bytes) { applyGain(gain_, samples, bytes); }) != 0) {
    return;
  }
  t->SetListener([this](const uint8_t* data, uint16_t len, uint32_t) {
    if (len > srcLen_ || len > dstRoom_) return;
    if (hasOutput_ && len > produced_) return;
    memcpy(dst_, data, len);
    produced_ = len;
    hasOutput_ = true;
  });
  transcoder_ = std::move(t);
}

int SWAudioGain::Process(uint16_t payloadType, const uint8_t* src, uint16_t len, uint8_t* dst,
                         uint16_t* dstLen) {
  if (!dst || !src || len == 0 || !dstLen || *dstLen == 0) return kResultInvalidParam;
  dst_ = dst;
  dstRoom_ = *dstLen;
  srcLen_ = len;
  produced_ = 0;
  hasOutput_ = false;
  if (unity(gain_)) {
    if (len <= dstRoom_) {
      memcpy(dst, src, len);
      produced_ = len;
      hasOutput_ = true;
    }
  } else {
    if (payloadType != payloadType_) {
      payloadType_ = payloadType;
      resetCodec(payloadType);
    }
    if (!transcoder_) return kResultBadStream;
    transcoder_->Transcodec(0, src, len);
  }
  dst_ = nullptr;
  if (!hasOutput_) return kResultNoData;
  *dstLen = produced_;
  return 0;
}

}  // namespace vexo
