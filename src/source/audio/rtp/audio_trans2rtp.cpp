/*
 * Joins a transcoder to an RTP sender. The constructor makes the transcoder, while SetSsrc and
 * SetPayloadType only store their values. SetRtpDataCb builds the sender, applies those values and
 * installs the listener that carries encoded packets from Transcodec to the sender, so a value set
 * later waits for the next SetRtpDataCb.
 */
#include "audio/rtp/audio_trans2rtp.h"

#include <arpa/inet.h>

#include "audio/rtp/audio_rtp_sender.h"
#include "audio/transcoder/audio_transcoder.h"
#include "comm/comm_log.h"
#include "comm/result_codes.h"

AudioTrans2Rtp::AudioTrans2Rtp(vexo::ovk::AudioCodecInst in, vexo::ovk::AudioCodecInst out) {
  KZM_LOG_FUNC(LS_INFO, "AudioTrans2Rtp::AudioTrans2Rtp");
  transcoder_.reset(vexo::AudioTranscoder::Create(in, out));
}

AudioTrans2Rtp::~AudioTrans2Rtp() {
  KZM_LOG_FUNC(LS_INFO, "AudioTrans2Rtp::~AudioTrans2Rtp");
  // The transcoder's listener points into the sender: it goes first.
  transcoder_.reset();
  sender_.reset();
}

int AudioTrans2Rtp::Transcodec(unsigned int timestamp, const unsigned char* payload,
                               unsigned short length) {
  if (transcoder_) transcoder_->Transcodec(timestamp, payload, length);
  return 0;
}

void AudioTrans2Rtp::SetSsrc(unsigned int ssrc) {
  // The byte swap is for the log alone; the SSRC is stored and later given to the sender as it was
  // passed.
  KZM_LOG_FUNC(LS_INFO, "AudioTrans2Rtp::SetSsrc") << "ssrc_ = " << ntohl(ssrc_) << " ssrc = " << ntohl(ssrc);
  ssrc_ = ssrc;
}

int AudioTrans2Rtp::SetPayloadType(int payloadType) {
  KZM_LOG_FUNC(LS_INFO, "AudioTrans2Rtp::SetPayloadType")
      << "audio_payload_ = " << payloadType_ << " payload = " << payloadType;
  if (payloadType < 0 || payloadType > 127) {
    // Cutting it to 8 bits would silently send another codec's payload type.
    KZM_LOG_FUNC(LS_WARNING, "AudioTrans2Rtp::SetPayloadType") << "payload type out of 0..127: " << payloadType;
    return vexo::kResultInvalidParam;
  }
  payloadType_ = payloadType;
  return 0;
}

int AudioTrans2Rtp::SetRtpDataCb(DataCallback callback, vexo::ovk::AudioCodecInst outCodec) {
  if (!callback) {
    KZM_LOG_FUNC(LS_WARNING, "AudioTrans2Rtp::SetRtpDataCb") << "empty data callback";
    return vexo::kResultInvalidParam;
  }
  // The old listener holds a bare pointer to the sender that the next line destroys, so it has to
  // be detached first.
  if (transcoder_) transcoder_->SetListener(nullptr);
  sender_.reset(new AudioRtpSender(std::move(callback), outCodec));
  if (ssrc_ != 0) sender_->SetSSRC(ssrc_);
  // The unset mark, 10000, lies outside 0..127 and cannot clash with a chosen type; while it
  // stands the sender keeps outCodec's pltype.
  if (payloadType_ != kPayloadUnset) {
    KZM_LOG_FUNC(LS_INFO, "AudioTrans2Rtp::SetRtpDataCb") << "audio_payload_ = " << payloadType_;
    sender_->setAudioPayload(payloadType_);
  }
  if (!transcoder_) return vexo::kResultBadStream;
  AudioRtpSender* sender = sender_.get();
  return transcoder_->SetListener([sender](const uint8_t* data, uint16_t len, uint32_t ts) {
    sender->sendPacket(data, len, ts);
  });
}
