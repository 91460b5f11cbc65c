#pragma once
#include <functional>

#include "audio/rtp/audio_trans2rtp.h"
#include "comm/ovk_types.h"
#include "rtc/audio/rtp_sender.h"

// The RTP packetiser of AudioTrans2Rtp: builds packets with the kit's audio packetiser and
// hands them to a callback instead of a network.
class AudioRtpSender : public webrtc::RTPSenderAudio, public webrtc::RTPSender {
 public:
  AudioRtpSender(AudioTrans2Rtp::DataCallback callback, const vexo::ovk::AudioCodecInst& codec);
  ~AudioRtpSender() override;

  // 0, or 1008 for a payload type outside 0..127 (the previous one stays).
  int setAudioPayload(int payload);
  int audioPayload() const { return audioPayload_; }
  // Packs one encoded packet.
  int32_t sendPacket(const uint8_t* data, uint16_t len, uint32_t rtpTimestamp);

  int32_t SendToNetwork(uint8_t* buffer, size_t payload_length, size_t rtp_header_length,
                        int64_t capture_time_ms, webrtc::StorageType storage, int priority) override;

 private:
  int audioPayload_;
  unsigned int firstWord_ = 0;
  vexo::ovk::AudioCodecInst codec_;
  AudioTrans2Rtp::DataCallback callback_;
};
