/*
 * Builds RTP packets for encoded audio. RTPSenderAudio checks the payload, gets a header from
 * RTPSender, appends the payload and hands the packet to SendToNetwork. RTPSender holds the
 * sequence number and the source identifier; RTPSenderAudio holds whether a talkspurt is running,
 * which decides the marker bit.
 */
#include "rtc/audio/rtp_sender.h"

#include <cstring>
#include <random>

namespace webrtc {
namespace {

uint32_t randomWord() {
  std::random_device rd;
  return rd();
}

}  // namespace

// The mask keeps the start within 0 to 32767, which leaves at least 32768 packets before the
// 16-bit number wraps to 0.
RTPSender::RTPSender(int32_t, bool)
    : ssrc_(randomWord()),
      // RFC 3550 5.1: start the sequence at a random value.
      sequence_number_(static_cast<uint16_t>(randomWord() & 0x7FFF)) {}

RTPSender::~RTPSender() = default;

// Writes 12 bytes at data, with the numbers in network byte order. A refused call leaves the
// sequence number alone; each successful one uses one up.
int32_t RTPSender::BuildRTPheader(uint8_t* data, int payload_type, bool marker_bit,
                                  uint32_t timestamp) {
  if (!data || payload_type < 0 || payload_type > 127) return -1;
  data[0] = 0x80;  // version 2
  data[1] = static_cast<uint8_t>((marker_bit ? 0x80 : 0) | payload_type);
  data[2] = static_cast<uint8_t>(sequence_number_ >> 8);
  data[3] = static_cast<uint8_t>(sequence_number_);
  for (int i = 0; i < 4; ++i) {
    data[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    data[8 + i] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * i));
  }
  ++sequence_number_;
  return static_cast<int32_t>(kRtpHeaderLength);
}

int32_t RTPSender::SendToNetwork(uint8_t*, size_t, size_t, int64_t, StorageType, int) {
  return -1;
}

RTPSenderAudio::RTPSenderAudio(int32_t, RTPSender* rtp_sender) : rtp_sender_(rtp_sender) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int payload_type,
                                  uint32_t capture_timestamp, const uint8_t* payload_data,
                                  size_t payload_size, const RTPFragmentationHeader*) {
  if (frame_type == kEmptyFrame || payload_size == 0) {
    // Silence ends the talkspurt, so the next packet built carries the marker bit.
    in_talkspurt_ = false;
    return 0;
  }
  // Checked before the header is built, so that a payload refused here takes no sequence number
  // and the copy below stays inside packet.
  if (!rtp_sender_ || !payload_data ||
      payload_size > RTPSender::kMaxPacketLength - RTPSender::kRtpHeaderLength) {
    return -1;
  }
  uint8_t packet[RTPSender::kMaxPacketLength];
  const bool marker = !in_talkspurt_;
  const int32_t header = rtp_sender_->BuildRTPheader(packet, payload_type, marker, capture_timestamp);
  if (header < 0) return -1;
  in_talkspurt_ = true;
  memcpy(packet + header, payload_data, payload_size);
  return rtp_sender_->SendToNetwork(packet, payload_size, static_cast<size_t>(header), -1,
                                    kAllowRetransmission, 0) < 0
             ? -1
             : 0;
}

}  // namespace webrtc
