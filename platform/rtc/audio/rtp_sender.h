#pragma once
#include "rtc_base/frame_type.h"
#include <cstddef>
#include <cstdint>

namespace webrtc {

enum StorageType { kDontRetransmit = 0, kAllowRetransmission = 1 };

struct RTPFragmentationHeader;

// Builds RTP packets (RFC 3550: version 2, no padding, extension or CSRC) with one SSRC and a
// running sequence number, both random at start, and hands each to SendToNetwork.
class RTPSender {
 public:
  static constexpr size_t kRtpHeaderLength = 12;
  static constexpr size_t kMaxPacketLength = 1500;

  // id and audio name the sender in logs of larger stacks; this one keeps neither.
  RTPSender(int32_t id, bool audio);
  virtual ~RTPSender();
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  void SetSSRC(uint32_t ssrc) { ssrc_ = ssrc; }
  uint32_t SSRC() const { return ssrc_; }
  void SetSequenceNumber(uint16_t seq) { sequence_number_ = seq; }
  uint16_t SequenceNumber() const { return sequence_number_; }

  // Writes the header for the next packet into data (kRtpHeaderLength bytes) and advances the
  // sequence number; gives the header length, or -1 for a payload type outside 0..127.
  int32_t BuildRTPheader(uint8_t* data, int payload_type, bool marker_bit, uint32_t timestamp);

  // Delivers one finished packet. Without a transport nothing can be sent: -1.
  virtual int32_t SendToNetwork(uint8_t* buffer, size_t payload_length, size_t rtp_header_length,
                                int64_t capture_time_ms, StorageType storage, int priority);

 private:
  uint32_t ssrc_;
  uint16_t sequence_number_;
};

// Packs encoded audio frames into RTP packets of an RTPSender, one frame a packet; the first
// packet of a stream and the first after silence carry the marker bit.
class RTPSenderAudio {
 public:
  RTPSenderAudio(int32_t id, RTPSender* rtp_sender);
  virtual ~RTPSenderAudio();
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  // 0 when the packet was handed on; -1 for a bad payload type, a frame too large for one
  // packet, or a failed delivery. An empty frame sends nothing and gives 0.
  int32_t SendAudio(FrameType frame_type, int payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, size_t payload_size,
                    const RTPFragmentationHeader* fragmentation);

 private:
  RTPSender* rtp_sender_;
  bool in_talkspurt_ = false;
};

}  // namespace webrtc
