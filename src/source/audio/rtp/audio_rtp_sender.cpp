/*
 * Turns encoded audio into RTP packets: sendPacket passes the data to the kit's SendAudio, and the
 * finished packet comes back through the SendToNetwork override, which gives it to the callback.
 */
#include "audio/rtp/audio_rtp_sender.h"

#include "comm/comm_log.h"
#include "comm/result_codes.h"

// RTPSenderAudio is the first base, so the RTPSender it is pointed at is not constructed yet: its
// constructor may keep the pointer but must not call through it.
AudioRtpSender::AudioRtpSender(AudioTrans2Rtp::DataCallback callback,
                               const vexo::ovk::AudioCodecInst& codec)
    : webrtc::RTPSenderAudio(0, static_cast<webrtc::RTPSender*>(this)),
      webrtc::RTPSender(0, false),
      audioPayload_(codec.pltype),
      codec_(codec),
      callback_(std::move(callback)) {
  KZM_LOG_FUNC(LS_INFO, "AudioRtpSender::AudioRtpSender")
      << "audio_payload_ = " << audioPayload_ << " pltype = " << codec_.pltype;
}

AudioRtpSender::~AudioRtpSender() = default;

int AudioRtpSender::setAudioPayload(int payload) {
  KZM_LOG_FUNC(LS_INFO, "AudioRtpSender::setAudioPayload")
      << "audio_payload_ = " << audioPayload_ << " payload = " << payload;
  if (payload < 0 || payload > 127) {
    KZM_LOG_FUNC(LS_WARNING, "AudioRtpSender::setAudioPayload") << "payload type out of 0..127: " << payload;
    return vexo::kResultInvalidParam;
  }
  audioPayload_ = payload;
  return 0;
}

int32_t AudioRtpSender::sendPacket(const uint8_t* data, uint16_t len, uint32_t rtpTimestamp) {
  return SendAudio(webrtc::kAudioFrameCN, audioPayload_, rtpTimestamp, data, len, nullptr);
}

int32_t AudioRtpSender::SendToNetwork(uint8_t* buffer, size_t payload_length,
                                      size_t rtp_header_length, int64_t, webrtc::StorageType, int) {
  if (callback_) {
    // The length covers header and payload together: a 12-byte header with 160 bytes of payload is
    // reported as 172.
    callback_(firstWord_, reinterpret_cast<char*>(buffer),
              static_cast<int>(payload_length + rtp_header_length), OUT_GOING_DATA_RTP);
  }
  return 0;
}
