#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "audio/codec/audio_decoder.h"
#include "audio/codec/audio_encoder.h"
#include "audio/transcoder/audio_resampler_imp.h"
#include "audio/transcoder/audio_transcoder.h"
#include "comm/comm_utils.h"
#include "rtc/audio/circular_buffer.h"

namespace vexo {

class SWAudioTranscoder : public AudioTranscoder {
 public:
  using GainFunc = std::function<void(int16_t* samples, uint16_t bytes)>;

  static constexpr uint16_t kDecodeCapacity = 65535;
  static constexpr size_t kFifoBytes = 65535;

  // Takes both codecs; either may be null, and the transcoder then refuses to work.
  SWAudioTranscoder(AudioDecoder* decoder, AudioEncoder* encoder);
  ~SWAudioTranscoder() override;

  int SetListener(Listener listener) override;
  int Transcodec(uint32_t timestamp, const uint8_t* payload, uint16_t len) override;
  void SetDump(bool on) override { dump_ = on; }
  uint16_t Max10MsFramesInAPacket() override;
  bool HasPendingPcm() override { return fifo_->Size() > 0; }

  // Applied in place to every decoded buffer. 0, or 1015 like SetListener.
  int SetGainFunc(GainFunc gain);

  // Decoded PCM bytes refused because the FIFO was full.
  uint64_t droppedPcmBytes() const { return droppedPcm_; }
  const std::string& dumpPathIn() const { return dumpIn_.path(); }
  const std::string& dumpPathOut() const { return dumpOut_.path(); }

 private:
  // One 10 ms block in the encoder's format from the FIFO; null when none is ready.
  const int16_t* Resample(uint16_t asked, uint16_t* blockBytes);
  void convertChannels(const int16_t* src, size_t samplesPerChannel, int16_t* dst) const;
  void dump(DumpFile& file, const char* prefix, const void* data, size_t bytes);

  std::unique_ptr<AudioDecoder> decoder_;
  std::unique_ptr<AudioEncoder> encoder_;
  Listener listener_;
  GainFunc gain_;
  bool dump_ = false;
  std::shared_ptr<rtc::CircularBuffer> fifo_;

  int decRate_ = 0;
  int decChannels_ = 0;
  int encRate_ = 0;
  int encChannels_ = 0;
  uint16_t inBlockBytes_ = 0;
  uint16_t midBlockBytes_ = 0;
  uint16_t outBlockBytes_ = 0;
  uint16_t packetPcmBytes_ = 0;
  uint16_t maxEncodedBytes_ = 0;

  std::vector<int16_t> decodeBuf_;
  std::vector<int16_t> inBlock_;
  std::vector<int16_t> midBlock_;
  std::vector<int16_t> outPcm_;
  std::vector<uint8_t> encoded_;
  std::unique_ptr<AudioResamplerImp2> resampler_;

  uint32_t decIn_ = 0;
  uint32_t decOut_ = 0;
  uint32_t encIn_ = 0;
  uint32_t encOut_ = 0;
  uint64_t droppedPcm_ = 0;

  DumpFile dumpIn_;
  DumpFile dumpOut_;
  bool dumpFailed_ = false;
};

}  // namespace vexo
