#pragma once
// The codecs an engine works with: which decoder a receive payload gets, and which encoder a
// playout recording in a coded format gets. The kit's own set decodes the kit's codecs and
// writes only L16; a library with more codecs installs its own set before making an engine.
#include <memory>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"

namespace webrtc {

struct JitterBufferSettings {
  int sample_rate_hz = 16000;
  int max_packets = 50;
  int max_delay_ms = 2000;
};

class VoiceCodecSet {
 public:
  virtual ~VoiceCodecSet() {}
  // The jitter-buffer decoder type for a receive description, -1 when this set cannot decode it.
  virtual int DecoderType(const CodecInst& codec) const;
  // A decoder of the type (owned by the caller), or null.
  virtual AudioDecoder* CreateDecoder(int type) const;
  virtual int DecoderSampleRateHz(int type) const;
  // An encoder for a coded playout recording, or null.
  virtual std::unique_ptr<AudioEncoder> CreateEncoder(const CodecInst& codec) const;
  virtual JitterBufferSettings JitterSettings() const { return JitterBufferSettings(); }
};

// The kit's mapping of a table row to a decoder type (by name, rate and channels), -1 for
// codecs the kit has no decoder for.
int KitDecoderType(const CodecInst& codec);

}  // namespace webrtc
