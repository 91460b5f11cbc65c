/*
 * Supplies the default answers of a codec set: a description becomes a decoder type by name,
 * channel count and, for L16, rate, and that type then yields the decoder and its sample rate. The
 * methods are virtual, so another set can replace these choices.
 */
#include "rtc/voice/voice_codec_set.h"

#include <strings.h>

#include "rtc/audio/neteq_decoder.h"

namespace webrtc {

int KitDecoderType(const CodecInst& c) {
  const bool stereo = c.channels == 2;
  if (c.channels < 1 || c.channels > 2) return -1;
  if (strcasecmp(c.plname, "PCMU") == 0) return stereo ? kDecoderPCMu_2ch : kDecoderPCMu;
  if (strcasecmp(c.plname, "PCMA") == 0) return stereo ? kDecoderPCMa_2ch : kDecoderPCMa;
  if (strcasecmp(c.plname, "G722") == 0) return stereo ? kDecoderG722_2ch : kDecoderG722;
  // Opus decodes mono and stereo packets alike into the channel count of the description.
  if (strcasecmp(c.plname, "opus") == 0) return stereo ? kDecoderOpus_2ch : kDecoderOpus;
  // The only name whose rate matters here; PCMU or G722 match at any plfreq.
  if (strcasecmp(c.plname, "L16") == 0) {
    switch (c.plfreq) {
      case 8000: return stereo ? kDecoderPCM16B_2ch : kDecoderPCM16B;
      case 16000: return stereo ? kDecoderPCM16Bwb_2ch : kDecoderPCM16Bwb;
      case 32000: return stereo ? kDecoderPCM16Bswb32kHz_2ch : kDecoderPCM16Bswb32kHz;
      case 48000: return stereo ? kDecoderPCM16Bswb48kHz_2ch : kDecoderPCM16Bswb48kHz;
      default: return -1;
    }
  }
  return -1;
}

int VoiceCodecSet::DecoderType(const CodecInst& codec) const { return KitDecoderType(codec); }

AudioDecoder* VoiceCodecSet::CreateDecoder(int type) const { return CreateKitAudioDecoder(type); }

int VoiceCodecSet::DecoderSampleRateHz(int type) const { return KitDecoderSampleRateHz(type); }

// With null here PlayoutRecorder::start refuses any format but L16, which needs no encoder.
std::unique_ptr<AudioEncoder> VoiceCodecSet::CreateEncoder(const CodecInst&) const { return nullptr; }

}  // namespace webrtc
