#pragma once
// AAC in the audio coding module's codec set: the jitter buffer's AAC decoder types with
// their factory, and the module's encoder factory that also builds the AAC encoder.
#include <memory>

#include "rtc/audio/audio_decoder.h"
#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"
#include "rtc/audio/neteq_decoder.h"

namespace webrtc {

enum AacDecoderType {
  kDecoderAAC = kNumKitDecoders,  // 28: mono 16000 Hz
  kDecoderAAC_32kHz,              // 29
  kDecoderAAC_48kHz,              // 30
  kDecoderAAC_2ch,                // 31: stereo 16000 Hz
  kDecoderAAC_32kHz_2ch,          // 32
  kDecoderAAC_48kHz_2ch,          // 33
  kDecoderAAC_44kHz,              // 34: mono 44100 Hz
  kDecoderAAC_44kHz_2ch,          // 35
  kNumDecoderTypes                // 36
};

// Whether the jitter buffer knows the decoder type.
bool CodecSupported(int type);
// Sample rate of a decoder type, -1 when unknown.
int CodecSampleRateHz(int type);
// The AAC decoder type for a rate and channel count; other rates give the 44100 Hz mono type.
int AacDecoderType(int sample_rate_hz, int channels);
// A decoder of the type, or null when it cannot be made here. The caller owns it.
AudioDecoder* CreateAudioDecoder(int type);

namespace acm2 {
// The coding module's encoder for a description (name in any case). "aac" (exactly) gives the
// locked AAC encoder in ADTS mode; null for a description its codec refuses (iSAC other than
// 16 or 32 kHz mono, iLBC packet sizes other than 20, 30, 40 or 60 ms) and for names outside
// the codec table.
std::unique_ptr<AudioEncoder> CreateSpeechEncoder(const CodecInst& codec);
}  // namespace acm2

}  // namespace webrtc
