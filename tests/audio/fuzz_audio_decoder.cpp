// Payloads from outside into every decoder of the codec set, AAC, Opus and iSAC above all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/codec/audio_codec_inst.h"
#include "audio/codec/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const vexo::ovk::AudioCodecInst codecs[] = {
      vexo::aacCodecInst(44100, 2), vexo::aacCodecInst(16000, 1), makeAudioCodecInst(48000, "opus", 2),
      makeAudioCodecInst(16000, "G722", 2), makeAudioCodecInst(8000, "PCMU", 1), makeAudioCodecInst(16000, "L16", 1),
      makeAudioCodecInst(16000, "ISAC", 1), makeAudioCodecInst(32000, "ISAC", 1),
      vexo::audioCodecInst(102, "ILBC", 8000, 240, 1, 13300)};
  const auto& codec = codecs[data[0] % (sizeof codecs / sizeof codecs[0])];
  std::unique_ptr<vexo::AudioDecoder> dec(vexo::AudioDecoder::Create(codec));
  if (!dec) return 0;
  std::vector<int16_t> out(8192);
  // Two payloads, so that decoders which prime on the first also decode one.
  for (int i = 0; i < 2; ++i) {
    uint16_t bytes = static_cast<uint16_t>(out.size() * 2);
    dec->decode(data + 1, static_cast<uint16_t>(size - 1 > 65535 ? 65535 : size - 1), dec->sampleRate(), &bytes,
                out.data());
  }
  return 0;
}
