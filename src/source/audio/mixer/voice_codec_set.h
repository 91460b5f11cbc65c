#pragma once
// The voice engine's codecs with AAC: every engine channel decodes the AAC rows of the codec
// table, coded playout recordings get the coding module's encoders (AAC in ADTS framing), and
// the jitter buffer gets the coding module's limits.
#include "rtc/voice/voice_codec_set.h"

namespace vexo {

class AacVoiceCodecSet : public webrtc::VoiceCodecSet {
 public:
  int DecoderType(const webrtc::CodecInst& codec) const override;
  webrtc::AudioDecoder* CreateDecoder(int type) const override;
  int DecoderSampleRateHz(int type) const override;
  std::unique_ptr<webrtc::AudioEncoder> CreateEncoder(const webrtc::CodecInst& codec) const override;
  // 16000 Hz, at most 100 packets and 3000 ms.
  webrtc::JitterBufferSettings JitterSettings() const override;
};

// The one set the library installs into the engine.
const AacVoiceCodecSet& aacVoiceCodecSet();

}  // namespace vexo
