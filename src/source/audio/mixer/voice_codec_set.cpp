/*
 * Picks decoder types for the engine's channels, with names matching AAC in upper or lower case
 * handled here and the others left to the kit's lookup, and makes the decoders and encoders.
 */
#include "audio/mixer/voice_codec_set.h"

#include <strings.h>

#include "audio/kit/aac_codec_set.h"

namespace vexo {

int AacVoiceCodecSet::DecoderType(const webrtc::CodecInst& codec) const {
  if (strcasecmp(codec.plname, "AAC") != 0) return webrtc::KitDecoderType(codec);
  // An AAC codec that fails here, or at a rate outside the switch such as 22050 Hz, gives -1 and
  // is not retried in the kit's lookup.
  if (codec.channels < 1 || codec.channels > 2) return -1;
  switch (codec.plfreq) {
    case 16000:
    case 32000:
    case 44100:
    case 48000: return webrtc::AacDecoderType(codec.plfreq, codec.channels);
    default: return -1;
  }
}

webrtc::AudioDecoder* AacVoiceCodecSet::CreateDecoder(int type) const { return webrtc::CreateAudioDecoder(type); }

int AacVoiceCodecSet::DecoderSampleRateHz(int type) const { return webrtc::CodecSampleRateHz(type); }

std::unique_ptr<webrtc::AudioEncoder> AacVoiceCodecSet::CreateEncoder(const webrtc::CodecInst& codec) const {
  return webrtc::acm2::CreateSpeechEncoder(codec);
}

webrtc::JitterBufferSettings AacVoiceCodecSet::JitterSettings() const {
  webrtc::JitterBufferSettings s;
  s.sample_rate_hz = 16000;
  s.max_packets = 100;
  s.max_delay_ms = 3000;
  return s;
}

const AacVoiceCodecSet& aacVoiceCodecSet() {
  static const AacVoiceCodecSet kSet;
  return kSet;
}

}  // namespace vexo
