/*
 * Ties the AAC decoder type numbers to sample rates and channel counts, and builds codec objects
 * from a type number or a codec description. The decoder functions answer for the AAC types
 * themselves and pass other numbers on to the kit's own functions. CreateSpeechEncoder stands
 * apart from the type numbers: it chooses by codec name alone.
 */
#include "audio/kit/aac_codec_set.h"

#include <strings.h>

#include "audio/kit/audio_decoder_acc.h"
#include "audio/kit/audio_encoder_software_aac.h"
#include "rtc/audio/g722_codecs.h"
#include "rtc/audio/ilbc_codecs.h"
#include "rtc/audio/isac_codecs.h"
#include "rtc/audio/opus_codecs.h"
#include "rtc/audio/pcm_codecs.h"

namespace webrtc {

bool CodecSupported(int type) { return type >= 0 && type < kNumDecoderTypes; }

int CodecSampleRateHz(int type) {
  switch (type) {
    case kDecoderAAC:
    case kDecoderAAC_2ch: return 16000;
    case kDecoderAAC_32kHz:
    case kDecoderAAC_32kHz_2ch: return 32000;
    case kDecoderAAC_48kHz:
    case kDecoderAAC_48kHz_2ch: return 48000;
    case kDecoderAAC_44kHz:
    case kDecoderAAC_44kHz_2ch: return 44100;
    default: return KitDecoderSampleRateHz(type);
  }
}

// The channel count matters only for the four listed rates: 48000 Hz with 2 channels gives
// kDecoderAAC_48kHz_2ch, but 22050 Hz with 2 channels still gives the mono fallback.
int AacDecoderType(int sample_rate_hz, int channels) {
  const bool stereo = channels > 1;
  switch (sample_rate_hz) {
    case 16000: return stereo ? kDecoderAAC_2ch : kDecoderAAC;
    case 32000: return stereo ? kDecoderAAC_32kHz_2ch : kDecoderAAC_32kHz;
    case 44100: return stereo ? kDecoderAAC_44kHz_2ch : kDecoderAAC_44kHz;
    case 48000: return stereo ? kDecoderAAC_48kHz_2ch : kDecoderAAC_48kHz;
    default: return kDecoderAAC_44kHz;
  }
}

// Only the channel count goes into an AAC decoder; the rate reaches it later, with each Decode
// call.
AudioDecoder* CreateAudioDecoder(int type) {
  switch (type) {
    case kDecoderAAC:
    case kDecoderAAC_32kHz:
    case kDecoderAAC_48kHz:
    case kDecoderAAC_44kHz: return new AudioDecoderACC(1);
    case kDecoderAAC_2ch:
    case kDecoderAAC_32kHz_2ch:
    case kDecoderAAC_48kHz_2ch:
    case kDecoderAAC_44kHz_2ch: return new AudioDecoderACC(2);
    default: return CreateKitAudioDecoder(type);
  }
}

namespace acm2 {

std::unique_ptr<AudioEncoder> CreateSpeechEncoder(const CodecInst& codec) {
  CodecInst c = codec;
  // The name is terminated in a local copy, because strcasecmp would run past a plname filled to
  // its last byte.
  c.plname[sizeof c.plname - 1] = '\0';
  if (strcasecmp(c.plname, "opus") == 0) {
    auto enc = std::make_unique<AudioEncoderOpus>(c);
    // A constructor cannot return a failure, so valid() is asked before the encoder is handed out.
    if (enc->valid()) return enc;
    return nullptr;
  }
  if (strcasecmp(c.plname, "pcmu") == 0) return std::make_unique<AudioEncoderPcmU>(c);
  if (strcasecmp(c.plname, "pcma") == 0) return std::make_unique<AudioEncoderPcmA>(c);
  if (strcasecmp(c.plname, "l16") == 0) {
    // The rate must split into whole 10 ms blocks: 16000 passes, 11025 leaves a remainder of 25
    // and is refused.
    if (c.plfreq < 100 || c.plfreq % 100 != 0) return nullptr;
    return std::make_unique<AudioEncoderPcm16B>(c);
  }
  if (strcasecmp(c.plname, "g722") == 0) {
    auto enc = std::make_unique<AudioEncoderG722>(c);
    if (enc->valid()) return enc;
    return nullptr;
  }
  if (strcasecmp(c.plname, "aac") == 0) {
    return std::make_unique<AudioEncoderMutableAac>(AudioEncoderSoftwareAac::ConfigFrom(c, false));
  }
  if (strcasecmp(c.plname, "isac") == 0) {
    auto enc = std::make_unique<AudioEncoderIsac>(c);
    if (enc->valid()) return enc;
    return nullptr;
  }
  if (strcasecmp(c.plname, "ilbc") == 0) {
    auto enc = std::make_unique<AudioEncoderIlbc>(c);
    if (enc->valid()) return enc;
    return nullptr;
  }
  return nullptr;
}

}  // namespace acm2
}  // namespace webrtc
