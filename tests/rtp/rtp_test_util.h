#pragma once
// Builders of RTP packets and small H.265 streams for the RTP tests.
#include <cstdint>
#include <string>
#include <vector>

namespace rtptest {

struct RtpFields {
  // The last packet of a frame (marker set) at `seq` and `ts`, every other field as below.
  static RtpFields marked(uint16_t seq, uint32_t ts = 0) {
    RtpFields f;
    f.seq = seq;
    f.ts = ts;
    f.marker = true;
    return f;
  }

  uint16_t seq = 0;
  uint32_t ts = 0;
  uint8_t pt = 119;
  bool marker = false;
  uint32_t ssrc = 0x11223344;
  // Header extension: profile and raw bytes (a multiple of 4), none while the profile is 0.
  bool hasExtension() const { return extProfile != 0; }
  uint16_t extProfile = 0;
  std::vector<uint8_t> ext;
  uint8_t padding = 0;
};

std::vector<uint8_t> makeRtp(const RtpFields& fields, const std::vector<uint8_t>& payload);

// An H.265 NAL unit of the type and size (header included) with varied bytes.
std::vector<uint8_t> h265Nal(uint8_t type, size_t size, uint32_t seed);

struct TestFrame {
  std::vector<std::vector<uint8_t>> nalus;
  bool key = false;
  std::vector<uint8_t> annexB() const;
};

// count frames, a key frame (VPS, SPS, PPS, IDR) every keyEvery, the others one TRAIL_R unit;
// the picture units are large enough to be fragmented.
std::vector<TestFrame> h265Frames(int count, int keyEvery);

// The frames as RTP packets through the H.265 packetiser (payload 1200): each frame's last
// packet has the marker; frame i has time stamp ts0 + 3000 i; sequence numbers from seq0.
// frameOf receives each packet's frame index.
std::vector<std::vector<uint8_t>> packetise(const std::vector<TestFrame>& frames, uint16_t seq0,
                                            uint32_t ts0, std::vector<int>* frameOf);

// Bits written MSB first, with Exp-Golomb codes; no emulation prevention.
class BitWriter {
 public:
  void bits(uint32_t value, int count);
  void ue(uint32_t value);
  std::vector<uint8_t> bytes() const;  // padded with a stop bit and zeros

 private:
  std::vector<uint8_t> data_;
  int used_ = 0;
};

// The bytes of an H.265 SPS after its NAL header, with the given size and bit depths.
std::vector<uint8_t> h265SpsBody(uint32_t width, uint32_t height, uint32_t depthLuma,
                                 uint32_t depthChroma);

}  // namespace rtptest
