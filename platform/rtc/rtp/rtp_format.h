#pragma once
// Payload formats: the packetisers that cut an encoded frame into RTP payloads and the
// depacketisers that read one payload back. Created through the factories by RTP video type.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rtc/rtp/rtp_defines.h"

namespace webrtc {

class RtpPacketizer {
 public:
  // Generic, VP8, H.264 and H.265; null for any other type (VP9 is not sent).
  static RtpPacketizer* Create(RtpVideoCodecTypes type, size_t max_payload_len,
                               FrameType frame_type);
  virtual ~RtpPacketizer() {}

  // fragmentation lists the NAL units (offsets and lengths without start codes) for H.265;
  // the generic format ignores it. The data must outlive the packetiser's use.
  virtual void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                              const RTPFragmentationHeader* fragmentation) = 0;
  // Writes the next payload into buffer (max_payload_len bytes at least). false, with 0 bytes
  // and last true, when nothing is left.
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
  virtual bool IsProtected() const = 0;  // key frames only
  virtual bool AllowRetransmission() const = 0;
  virtual std::string ToString() = 0;
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    FrameType frame_type = kEmptyFrame;
    RTPVideoHeader type;
  };

  // Generic, VP8, VP9, H.264 and H.265; null for any other type.
  static RtpDepacketizer* Create(RtpVideoCodecTypes type);
  virtual ~RtpDepacketizer() {}
  // false for a payload the format cannot read; parsed_payload->payload then means nothing.
  virtual bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                     size_t payload_data_length) = 0;

 protected:
  // The opening of every codec's Parse: false for no output, and false with an error logged
  // for an empty payload; otherwise the output's header is reset to one of codec.
  static bool BeginParse(ParsedPayload* out, const uint8_t* data, size_t length, RtpVideoCodecTypes codec);
};

// The RTP video type of a payload name ("VP8", "H264", "H265"; "VP9", "I420" and unknown names
// are generic; "ULPFEC" and "RED" none), compared case-insensitively.
RtpVideoCodecTypes RtpVideoTypeFromPayloadName(const char* name);

// Packets of nearly equal size, none above room, rather than full ones and a short tail.
size_t EvenPacketSize(size_t total, size_t room);

namespace h265 {
constexpr uint8_t kAp = 48;
constexpr uint8_t kFu = 49;
inline uint8_t NalType(uint8_t header0) { return (header0 >> 1) & 0x3f; }
inline bool IsKeyNal(uint8_t type) { return (type >= 16 && type <= 21) || (type >= 32 && type <= 34); }
}  // namespace h265

namespace h264 {
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
}  // namespace h264

class RtpPacketizerH265 : public RtpPacketizer {
 public:
  RtpPacketizerH265(FrameType frame_type, size_t max_payload_len);
  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  bool IsProtected() const override { return frame_type_ == kVideoFrameKey; }
  bool AllowRetransmission() const override { return true; }
  std::string ToString() override { return "RtpPacketizerH265"; }

 private:
  struct Packet {
    uint32_t offset;
    uint32_t size;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header[2];
  };
  void Fragment(size_t index);
  size_t Aggregate(size_t index);

  FrameType frame_type_;
  size_t max_payload_len_;
  const uint8_t* payload_ = nullptr;
  size_t payload_size_ = 0;
  std::vector<std::pair<size_t, size_t>> nalus_;  // offset, length
  std::deque<Packet> packets_;
};

// RFC 6184 packetisation mode 1: small NAL units go together in STAP-A packets, large ones
// are cut into FU-A fragments of nearly equal size.
class RtpPacketizerH264 : public RtpPacketizer {
 public:
  RtpPacketizerH264(FrameType frame_type, size_t max_payload_len);
  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  bool IsProtected() const override { return frame_type_ == kVideoFrameKey; }
  bool AllowRetransmission() const override { return true; }
  std::string ToString() override { return "RtpPacketizerH264"; }

 private:
  struct Packet {
    size_t offset;
    size_t size;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header;
  };
  FrameType frame_type_;
  size_t max_payload_len_;
  const uint8_t* payload_ = nullptr;
  std::deque<Packet> packets_;
};

// Formats with a one-byte header before an even share of the frame's bytes.
class RtpPacketizerSplit : public RtpPacketizer {
 public:
  RtpPacketizerSplit(FrameType frame_type, size_t max_payload_len);
  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  bool AllowRetransmission() const override { return true; }

 protected:
  virtual uint8_t HeaderByte(bool first) const = 0;
  FrameType frame_type_;

 private:
  size_t max_payload_len_;
  const uint8_t* payload_ = nullptr;
  size_t remaining_ = 0;
  size_t per_packet_ = 0;
  bool first_ = true;
};

// VP8: one partition behind a one-byte descriptor (start of partition 0 on the first packet).
class RtpPacketizerVp8 : public RtpPacketizerSplit {
 public:
  using RtpPacketizerSplit::RtpPacketizerSplit;
  bool IsProtected() const override { return frame_type_ == kVideoFrameKey; }
  std::string ToString() override { return "RtpPacketizerVp8"; }

 private:
  uint8_t HeaderByte(bool first) const override { return first ? 0x10 : 0x00; }
};

// Generic: key-frame bit 0x01 and first-packet bit 0x02 in the header byte.
class RtpPacketizerGeneric : public RtpPacketizerSplit {
 public:
  using RtpPacketizerSplit::RtpPacketizerSplit;
  bool IsProtected() const override { return true; }
  std::string ToString() override { return "RtpPacketizerGeneric"; }

 private:
  uint8_t HeaderByte(bool first) const override;
};

}  // namespace webrtc
