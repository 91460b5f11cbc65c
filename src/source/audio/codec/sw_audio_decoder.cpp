/*
 * Picks a decoder of the codec set by codec name and wraps it so that payloads come out as 16-bit
 * PCM with sizes in bytes. AudioDecoder::Create only forwards to SWAudioDecoder::create, which
 * checks the format, makes the decoder and starts it before wrapping it. An existing wrapper
 * therefore holds a started decoder, and decode uses it without a check. The caller owns the
 * returned object.
 */
#include "audio/codec/sw_audio_decoder.h"

#include <strings.h>

#include <cstring>

#include "audio/codec/audio_codec_inst.h"
#include "audio/kit/aac_codec_set.h"
#include "audio/kit/audio_decoder_pcm_raw.h"
#include "comm/comm_log.h"
#include "rtc/audio/isac_codecs.h"

namespace vexo {
namespace {

// The bounded length keeps an unterminated name from being read past its array.
std::string nameOf(const ovk::AudioCodecInst& codec) {
  return std::string(codec.plname, strnlen(codec.plname, sizeof codec.plname - 1));
}

// The upper bound keeps sampleRate() exact: 96000 would come back as 30464 after the cast to 16
// bits.
bool usableFormat(const ovk::AudioCodecInst& c) {
  return c.plfreq > 0 && c.plfreq <= 65535 && c.channels >= 1 && c.channels <= 2;
}

// Names match in any case, and "aac" as a prefix, so "aac_raw" and "AAC" get the same type for the
// same rate and channels. A negative result leaves create without a decoder, which it reports as
// not supported.
int decoderType(const std::string& name, const ovk::AudioCodecInst& c) {
  const char* n = name.c_str();
  if (strcasecmp(n, "pcmu") == 0) return c.channels >= 2 ? webrtc::kDecoderPCMu_2ch : webrtc::kDecoderPCMu;
  if (strcasecmp(n, "pcma") == 0) return c.channels > 1 ? webrtc::kDecoderPCMa_2ch : webrtc::kDecoderPCMa;
  if (strcasecmp(n, "ilbc") == 0) return webrtc::kDecoderILBC;
  if (strcasecmp(n, "opus") == 0) return c.channels > 1 ? webrtc::kDecoderOpus_2ch : webrtc::kDecoderOpus;
  if (strcasecmp(n, "g722") == 0) return c.channels > 1 ? webrtc::kDecoderG722_2ch : webrtc::kDecoderG722;
  if (strncasecmp(n, "aac", 3) == 0) return webrtc::AacDecoderType(c.plfreq, c.channels);
  return -1;
}

}  // namespace

AudioDecoder::AudioDecoder() = default;
// The base class has no data members, so there is nothing to copy.
AudioDecoder::AudioDecoder(const AudioDecoder&) {}
AudioDecoder& AudioDecoder::operator=(const AudioDecoder&) { return *this; }
AudioDecoder::~AudioDecoder() = default;

AudioDecoder* AudioDecoder::Create(const ovk::AudioCodecInst& codec) {
  return SWAudioDecoder::create(codec);
}

SWAudioDecoder* SWAudioDecoder::create(const ovk::AudioCodecInst& codec) {
  const std::string name = nameOf(codec);
  std::unique_ptr<webrtc::AudioDecoder> decoder;
  if (!usableFormat(codec)) {
    // Rates are reported in 16 bits and the PCM paths handle mono and stereo only.
  } else if (strcasecmp(name.c_str(), "isac") == 0) {
    // Made from the description's own rate; a rate the codec does not have fails its Init.
    decoder = std::make_unique<webrtc::AudioDecoderIsac>(codec.plfreq);
  } else if (strcasecmp(name.c_str(), "l16") == 0) {
    decoder = std::make_unique<webrtc::AudioDecoderPcmRaw>(codec.channels > 1 ? codec.channels : 1);
  } else {
    const int type = decoderType(name, codec);
    if (type >= 0) decoder.reset(webrtc::CreateAudioDecoder(type));
  }
  if (!decoder) {
    KZM_LOG(LS_ERROR) << "decoder not supported. " << toString(codec);
    return nullptr;
  }
  // On failure the unique_ptr frees the decoder, so no half-started one gets out.
  const int ret = decoder->Init();
  if (ret != 0) {
    KZM_LOG(LS_ERROR) << "decoder:" << toString(codec) << " Init ret:" << ret;
    return nullptr;
  }
  // The address must be logged before the move below, which leaves decoder null.
  KZM_LOG(LS_INFO) << "create decoder " << toString(codec) << " imp:" << static_cast<const void*>(decoder.get());
  return new SWAudioDecoder(std::move(decoder), codec.plfreq, name);
}

SWAudioDecoder::SWAudioDecoder(std::unique_ptr<webrtc::AudioDecoder> decoder, int32_t plfreq,
                               const std::string& name)
    : decoder_(std::move(decoder)), plfreq_(plfreq), name_(name) {}

SWAudioDecoder::~SWAudioDecoder() = default;

int SWAudioDecoder::decode(const uint8_t* data, uint16_t len, uint16_t sampleRate,
                           uint16_t* inOutBytes, int16_t* out) {
  if (!inOutBytes) return 0;
  // The room is read before the count is cleared, so every later exit without PCM reports 0 bytes.
  const size_t room = *inOutBytes;
  *inOutBytes = 0;
  if (!data || !out || len == 0) return 0;
  webrtc::AudioDecoder::SpeechType speech = webrtc::AudioDecoder::kSpeech;
  const int samples = decoder_->Decode(data, len, sampleRate, room, out, &speech);
  // The sample count is taken over all channels: 20 ms of 48000 Hz stereo is 1920 samples, so 3840
  // bytes. A negative count, or one larger than the room, is reported as nothing decoded.
  if (samples > 0 && static_cast<size_t>(samples) * 2 <= room) {
    *inOutBytes = static_cast<uint16_t>(samples * 2);
  }
  return 0;
}

// Asked of the decoder itself, whereas sampleRate() returns the rate from the description.
int SWAudioDecoder::channels() { return static_cast<int>(decoder_->Channels()); }

}  // namespace vexo
