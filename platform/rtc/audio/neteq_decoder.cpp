/*
 * Maps the jitter buffer's integer decoder types to decoder objects and to sample rates. The two
 * switches are independent: a type can have a rate and still no decoder, as RED, AVT and the
 * comfort noise types do, so a new type needs an entry considered in both. Neither function keeps
 * any state.
 */
#include "rtc/audio/neteq_decoder.h"

#include "rtc/audio/g722_codecs.h"
#include "rtc/audio/ilbc_codecs.h"
#include "rtc/audio/isac_codecs.h"
#include "rtc/audio/opus_codecs.h"
#include "rtc/audio/pcm_codecs.h"

namespace webrtc {

AudioDecoder* CreateKitAudioDecoder(int type) {
  switch (type) {
    case kDecoderPCMu: return new AudioDecoderPcmU(1);
    case kDecoderPCMa: return new AudioDecoderPcmA(1);
    case kDecoderPCMu_2ch: return new AudioDecoderPcmU(2);
    case kDecoderPCMa_2ch: return new AudioDecoderPcmA(2);
    // The L16 types of one channel count share a decoder whatever their rate, since
    // AudioDecoderPcm splits a payload by sample size and channels and holds no rate; the rate has
    // to be asked of KitDecoderSampleRateHz.
    case kDecoderPCM16B:
    case kDecoderPCM16Bwb:
    case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb48kHz: return new AudioDecoderPcm16B(1);
    case kDecoderPCM16B_2ch:
    case kDecoderPCM16Bwb_2ch:
    case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderPCM16Bswb48kHz_2ch: return new AudioDecoderPcm16B(2);
    case kDecoderPCM16B_5ch: return new AudioDecoderPcm16B(5);
    case kDecoderILBC: return new AudioDecoderIlbc();
    // The constructor only stores the rate. Init checks it and makes the codec instance, and
    // before that call Decode gives -1.
    case kDecoderISAC: return new AudioDecoderIsac(16000);
    case kDecoderISACswb: return new AudioDecoderIsac(32000);
    case kDecoderG722: return new AudioDecoderG722(1);
    case kDecoderG722_2ch: return new AudioDecoderG722(2);
    case kDecoderOpus: return new AudioDecoderOpus(1);
    case kDecoderOpus_2ch: return new AudioDecoderOpus(2);
    default: return nullptr;
  }
}

int KitDecoderSampleRateHz(int type) {
  switch (type) {
    case kDecoderPCMu:
    case kDecoderPCMa:
    case kDecoderPCMu_2ch:
    case kDecoderPCMa_2ch:
    case kDecoderILBC:
    case kDecoderPCM16B:
    case kDecoderPCM16B_2ch:
    case kDecoderPCM16B_5ch:
    case kDecoderRED:
    case kDecoderAVT:
    case kDecoderCNGnb: return 8000;
    case kDecoderISAC:
    case kDecoderPCM16Bwb:
    case kDecoderPCM16Bwb_2ch:
    // The rate of the decoded samples, not the RTP clock, which RFC 3551 sets to 8000 for G.722.
    case kDecoderG722:
    case kDecoderG722_2ch:
    case kDecoderCNGwb: return 16000;
    case kDecoderISACswb:
    case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderCNGswb32kHz: return 32000;
    case kDecoderISACfb:
    case kDecoderPCM16Bswb48kHz:
    case kDecoderPCM16Bswb48kHz_2ch:
    case kDecoderCNGswb48kHz:
    case kDecoderOpus:
    case kDecoderOpus_2ch: return 48000;
    default: return -1;
  }
}

}  // namespace webrtc
