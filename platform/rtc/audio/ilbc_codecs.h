#pragma once
#include <cstddef>
#include <cstdint>

#include "rtc/audio/audio_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

// iLBC (RFC 3951) at 8 kHz, mono, over libavcodec's decoder. A payload holds whole frames of
// one mode (RFC 3952): 38 bytes for 20 ms (160 samples) or 50 bytes for 30 ms (240 samples);
// its length tells the mode, 20 ms first when both would fit. There is no encoder here.
class AudioDecoderIlbc : public AudioDecoder {
 public:
  static constexpr size_t kBytes20Ms = 38;
  static constexpr size_t kBytes30Ms = 50;

  AudioDecoderIlbc();
  ~AudioDecoderIlbc() override;
  AudioDecoderIlbc(const AudioDecoderIlbc&) = delete;
  AudioDecoderIlbc& operator=(const AudioDecoderIlbc&) = delete;

  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return 1; }

  // Bytes of one frame of the mode a payload of this length is in; 0 for no mode.
  static size_t FrameBytes(size_t encoded_len);

 private:
  // The decoder is opened for one mode; a payload of the other mode opens it again.
  bool open(size_t frameBytes);
  void close();

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  size_t frameBytes_ = 0;
};

}  // namespace webrtc
