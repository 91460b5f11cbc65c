#pragma once
#include <functional>
#include <memory>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

namespace vexo {
class AudioTranscoder;
}
class AudioRtpSender;

enum OUT_GOING_DATA_TYPE {
  OUT_GOING_DATA_RTCP = 0,
  OUT_GOING_DATA_RTP = 1,
};

// Transcodes audio payloads into another codec and hands each encoded packet, packed as an
// RTP packet, to the caller's data callback inside Transcodec.
class BRISEL_AUDIO_API AudioTrans2Rtp {
 public:
  using DataCallback = std::function<void(unsigned int, char* packet, int length, OUT_GOING_DATA_TYPE kind)>;

  AudioTrans2Rtp(vexo::ovk::AudioCodecInst in, vexo::ovk::AudioCodecInst out);
  ~AudioTrans2Rtp();
  AudioTrans2Rtp(const AudioTrans2Rtp&) = delete;
  AudioTrans2Rtp& operator=(const AudioTrans2Rtp&) = delete;

  // Always 0; nothing happens before SetRtpDataCb.
  int Transcodec(unsigned int timestamp, const unsigned char* payload, unsigned short length);
  // The SSRC of the packets (0 keeps a random one); takes effect at SetRtpDataCb.
  void SetSsrc(unsigned int ssrc);
  // The payload type of the packets; takes effect at SetRtpDataCb. 0, or 1008 for a value
  // outside 0..127, which RTP cannot carry (the previous choice stays).
  int SetPayloadType(int payloadType);
  // Starts packing into callback. 0; 1008 for an empty callback; 1015 when the transcoder
  // cannot work for these codecs.
  int SetRtpDataCb(DataCallback callback, vexo::ovk::AudioCodecInst outCodec);

 private:
  std::unique_ptr<vexo::AudioTranscoder> transcoder_;
  std::unique_ptr<AudioRtpSender> sender_;
  unsigned int ssrc_ = 0;
  int payloadType_ = kPayloadUnset;

  static constexpr int kPayloadUnset = 10000;
};
