#pragma once
#include <memory>
#include <string>
#include <vector>

#include "audio/codec/audio_encoder.h"
#include "rtc/audio/audio_encoder.h"

namespace vexo {

// vexo::AudioEncoder over one encoder of the codec set: takes PCM of any length, encodes it
// in 10 ms blocks in the order it came.
class SWAudioEncoder : public AudioEncoder {
 public:
  static constexpr size_t kPcmBufferBytes = 8192;
  // Room below which no further block is encoded in one call (also never below the
  // encoder's largest packet).
  static constexpr size_t kMinOutputRoom = 33;

  // Null with a logged reason when the codec is not supported.
  static SWAudioEncoder* create(const ovk::AudioCodecInst& codec);
  ~SWAudioEncoder() override;

  int encode(int ts, const int16_t* pcm, uint16_t samplesPerChannel, uint16_t* inOutBytes,
             uint8_t* out, int* outTs) override;
  uint16_t sampleRateHz() override;
  uint16_t numChannels() override;
  int maxEncodedBytes() override;
  int num10MsFramesInNextPacket() override;
  int max10MsFramesInAPacket() override;
  int targetBitrate() override;
  void setTargetBitrate(int bps) override;

  // PCM bytes waiting for a whole 10 ms block.
  size_t bufferedBytes() const { return buffered_; }
  // PCM bytes refused because the buffer was full.
  uint64_t droppedBytes() const { return dropped_; }

 private:
  SWAudioEncoder(std::unique_ptr<webrtc::AudioEncoder> encoder, const std::string& name, bool l16);
  void initMembers();
  // Encodes one 10 ms block into out; the bytes written.
  size_t encodeBlock(const int16_t* block, size_t room, uint8_t* out, int* outTs);

  std::unique_ptr<webrtc::AudioEncoder> encoder_;
  std::string name_;
  bool l16_;
  uint16_t pcm10msBytes_ = 0;
  std::vector<uint8_t> pcm_;      // kPcmBufferBytes, made on first need
  size_t buffered_ = 0;
  std::vector<int16_t> scratch_;  // one 10 ms block
  uint32_t rtpTimestamp_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace vexo
