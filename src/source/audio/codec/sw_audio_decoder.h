#pragma once
#include <memory>
#include <string>

#include "audio/codec/audio_decoder.h"
#include "rtc/audio/audio_decoder.h"

namespace vexo {

// vexo::AudioDecoder over one decoder of the codec set.
class SWAudioDecoder : public AudioDecoder {
 public:
  // Null with a logged reason when the codec is not supported or its decoder does not start.
  static SWAudioDecoder* create(const ovk::AudioCodecInst& codec);
  ~SWAudioDecoder() override;

  int decode(const uint8_t* data, uint16_t len, uint16_t sampleRate, uint16_t* inOutBytes,
             int16_t* out) override;
  int channels() override;
  uint16_t sampleRate() override { return static_cast<uint16_t>(plfreq_); }

 private:
  SWAudioDecoder(std::unique_ptr<webrtc::AudioDecoder> decoder, int32_t plfreq,
                 const std::string& name);

  std::unique_ptr<webrtc::AudioDecoder> decoder_;
  int32_t plfreq_;
  std::string name_;
};

}  // namespace vexo
