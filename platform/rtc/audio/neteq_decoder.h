#pragma once
#include "rtc/audio/audio_decoder.h"

namespace webrtc {

// Decoder types of the jitter buffer. Codec sets that add decoders continue the numbering
// after kDecoderOpus_2ch.
enum NetEqDecoder {
  kDecoderPCMu = 0,
  kDecoderPCMa,
  kDecoderPCMu_2ch,
  kDecoderPCMa_2ch,
  kDecoderILBC,
  kDecoderISAC,
  kDecoderISACswb,
  kDecoderISACfb,
  kDecoderPCM16B,
  kDecoderPCM16Bwb,
  kDecoderPCM16Bswb32kHz,
  kDecoderPCM16Bswb48kHz,
  kDecoderPCM16B_2ch,
  kDecoderPCM16Bwb_2ch,
  kDecoderPCM16Bswb32kHz_2ch,
  kDecoderPCM16Bswb48kHz_2ch,
  kDecoderPCM16B_5ch,
  kDecoderG722,
  kDecoderG722_2ch,
  kDecoderRED,
  kDecoderAVT,
  kDecoderCNGnb,
  kDecoderCNGwb,
  kDecoderCNGswb32kHz,
  kDecoderCNGswb48kHz,
  kDecoderArbitrary,
  kDecoderOpus,
  kDecoderOpus_2ch,
  kNumKitDecoders  // 28
};

// The kit's decoders by type; null for types it cannot decode here (iLBC, iSAC, RED, DTMF,
// comfort noise, arbitrary, and anything past its own types). The caller owns the result.
AudioDecoder* CreateKitAudioDecoder(int type);
// Sample rate of a kit decoder type, -1 when unknown.
int KitDecoderSampleRateHz(int type);

}  // namespace webrtc
