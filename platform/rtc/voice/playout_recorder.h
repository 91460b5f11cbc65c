#pragma once
// Writing a channel's playout, or the whole mix, into an output stream: raw 16-bit PCM in the
// description's rate and channel count for "L16", packets of the description's codec otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/audio/audio_encoder.h"
#include "rtc/audio/codec_inst.h"
#include "rtc/audio/resampler.h"

namespace webrtc {

class VoiceCodecSet;

// Where a playout recording goes.
class OutStream {
 public:
  virtual ~OutStream() {}
  virtual bool Write(const void* buf, size_t len) = 0;
  virtual int Rewind() { return -1; }
};

// One 10 ms block from one rate and channel count to another (stereo to mono by the mean of
// the two samples, mono to stereo by copying, then resampled).
class FormatConverter {
 public:
  // The converted block (dstRate / 100 samples per channel) in out; false when a format is
  // not usable.
  bool convert(const int16_t* src, int srcRate, size_t srcChannels, int dstRate, size_t dstChannels,
               std::vector<int16_t>* out);

 private:
  std::vector<int16_t> remixed_;
  PushResampler<int16_t> resampler_;
};

class PlayoutRecorder {
 public:
  // 0, or -1 when the description cannot be written (no encoder for it, unusable format). A
  // running recording is replaced.
  int start(OutStream* stream, const CodecInst& codec, const VoiceCodecSet& codecs);
  // After stop returns, the stream is never written again.
  void stop();
  bool active() const;
  // One 10 ms block of playout.
  void record(const int16_t* audio, int rate, size_t channels);

 private:
  // Held through a whole record call, so that stop waits for a block being written.
  mutable std::mutex lock_;
  // guarded by lock_:
  OutStream* stream_ = nullptr;
  CodecInst codec_{};
  std::unique_ptr<AudioEncoder> encoder_;
  std::unique_ptr<FormatConverter> converter_;
  std::vector<int16_t> block_;
  std::vector<uint8_t> encoded_;
  uint32_t timestamp_ = 0;
};

}  // namespace webrtc
