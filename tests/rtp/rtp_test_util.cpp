/*
 * Builds RTP packets and synthetic H.265 streams whose every byte is reproducible, so a test can
 * compare what comes out with what went in. Units from h265Nal are grouped into frames, packetise
 * splits those with the WebRTC packetizer and wraps each payload through makeRtp, and annexB gives
 * the bytes expected back. BitWriter stands apart from that path and serves h265SpsBody, for tests
 * that need a readable picture size.
 */
#include "rtp_test_util.h"

#include <memory>

#include "rtc/rtp/rtp_format.h"

namespace rtptest {

std::vector<uint8_t> makeRtp(const RtpFields& s, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p;
  const bool ext = s.hasExtension();
  // 0x80 is RTP version 2; with extension and padding both present the byte becomes 0xB0. The CSRC
  // count stays 0, so the fixed header is 12 bytes.
  p.push_back(static_cast<uint8_t>(0x80 | (ext ? 0x10 : 0) | (s.padding ? 0x20 : 0)));
  p.push_back(static_cast<uint8_t>((s.marker ? 0x80 : 0) | (s.pt & 0x7f)));
  p.push_back(static_cast<uint8_t>(s.seq >> 8));
  p.push_back(static_cast<uint8_t>(s.seq));
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(s.ts >> (8 * i)));
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(s.ssrc >> (8 * i)));
  if (ext) {
    p.push_back(static_cast<uint8_t>(s.extProfile >> 8));
    p.push_back(static_cast<uint8_t>(s.extProfile));
    // The length counts 32-bit words without the extension's own 4-byte header. Two bytes give (2
    // + 3) / 4 = 1 word, and two zeros fill it up.
    const size_t words = (s.ext.size() + 3) / 4;
    p.push_back(static_cast<uint8_t>(words >> 8));
    p.push_back(static_cast<uint8_t>(words));
    p.insert(p.end(), s.ext.begin(), s.ext.end());
    p.resize(p.size() + words * 4 - s.ext.size(), 0);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  if (s.padding) {
    // The last padding byte holds the count and counts itself: 12 means 11 zeros, then 12.
    p.resize(p.size() + s.padding - 1, 0);
    p.push_back(s.padding);
  }
  return p;
}

// The size must be at least 2, for the header. The same seed gives the same bytes.
std::vector<uint8_t> h265Nal(uint8_t type, size_t size, uint32_t seed) {
  std::vector<uint8_t> n(size);
  n[0] = static_cast<uint8_t>(type << 1);
  n[1] = 1;
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 2; i < size; ++i) {
    x = x * 1103515245u + 12345;
    // Never two zero bytes in a row: the units must not hold a start code.
    n[i] = static_cast<uint8_t>((x >> 16) | 1);
  }
  return n;
}

std::vector<uint8_t> TestFrame::annexB() const {
  std::vector<uint8_t> out;
  for (const auto& n : nalus) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<TestFrame> h265Frames(int count, int keyEvery) {
  std::vector<TestFrame> frames;
  for (int i = 0; i < count; ++i) {
    TestFrame f;
    f.key = i % keyEvery == 0;
    if (f.key) {
      // Seeds step by 7 a frame and use offsets 1 to 5, so no two units share one and a frame can
      // be recognised by its bytes.
      f.nalus.push_back(h265Nal(32, 24, i * 7 + 1));
      f.nalus.push_back(h265Nal(33, 40, i * 7 + 2));
      f.nalus.push_back(h265Nal(34, 8, i * 7 + 3));
      f.nalus.push_back(h265Nal(19, 3000, i * 7 + 4));
    } else {
      // Sizes run from 1500 to 1900, above the 1200-byte payload limit.
      f.nalus.push_back(h265Nal(1, 1500 + (i % 5) * 100, i * 7 + 5));
    }
    frames.push_back(f);
  }
  return frames;
}

std::vector<std::vector<uint8_t>> packetise(const std::vector<TestFrame>& frames, uint16_t seq0,
                                            uint32_t ts0, std::vector<int>* frameOf) {
  std::vector<std::vector<uint8_t>> packets;
  uint16_t seq = seq0;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> data;
    webrtc::RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(frames[i].nalus.size());
    for (size_t k = 0; k < frames[i].nalus.size(); ++k) {
      // Taken before the unit is appended, without start codes: a key frame's units begin at 0,
      // 24, 64 and 72.
      frag.fragmentationOffset[k] = data.size();
      frag.fragmentationLength[k] = frames[i].nalus[k].size();
      data.insert(data.end(), frames[i].nalus[k].begin(), frames[i].nalus[k].end());
    }
    std::unique_ptr<webrtc::RtpPacketizer> p(webrtc::RtpPacketizer::Create(
        webrtc::kRtpVideoH265, 1200, frames[i].key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta));
    p->SetPayloadData(data.data(), data.size(), &frag);
    std::vector<uint8_t> buf(1200);
    size_t n = 0;
    bool last = false;
    while (p->NextPacket(buf.data(), &n, &last)) {
      RtpFields s;
      // Wraps from 65535 to 0, as RTP sequence numbers do.
      s.seq = seq++;
      s.ts = ts0 + static_cast<uint32_t>(3000 * i);
      s.marker = last;
      packets.push_back(makeRtp(s, std::vector<uint8_t>(buf.begin(), buf.begin() + n)));
      if (frameOf) frameOf->push_back(static_cast<int>(i));
    }
  }
  return packets;
}

void BitWriter::bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // used_ counts the bits taken in the last byte; 0 means the next bit opens a new one.
    if (used_ == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
}

void BitWriter::ue(uint32_t value) {
  // Writes value + 1 behind as many zeros as it has bits after its first: 0 becomes the single bit
  // 1, while 320 becomes 8 zeros and the 9 bits of 321.
  const uint64_t v = uint64_t(value) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  bits(0, len);
  bits(static_cast<uint32_t>(v), len + 1);
}

std::vector<uint8_t> BitWriter::bytes() const {
  // Works on a copy, so the writer can go on afterwards without the stop bit in its data.
  BitWriter copy = *this;
  copy.bits(1, 1);
  while (copy.used_ != 0) copy.bits(0, 1);
  copy.data_.resize(copy.data_.size() + 4, 0x80);  // trailing data a real SPS has
  return copy.data_;
}

std::vector<uint8_t> h265SpsBody(uint32_t width, uint32_t height, uint32_t depthLuma,
                                 uint32_t depthChroma) {
  BitWriter w;
  w.bits(0, 4);   // vps id
  w.bits(0, 3);   // max sub-layers - 1
  w.bits(1, 1);   // temporal id nesting
  w.bits(0, 2);   // profile space
  w.bits(0, 1);   // tier
  w.bits(1, 5);   // profile
  w.bits(0x60000000, 32);
  w.bits(0xb, 4);
  w.bits(0, 22);
  w.bits(0, 22);  // 44 reserved bits
  w.bits(93, 8);  // level
  w.ue(0);        // sps id
  w.ue(1);        // 4:2:0
  w.ue(width);
  w.ue(height);
  w.bits(0, 1);   // no conformance window
  // Stored as an offset from 8, so depths below 8 would wrap around.
  w.ue(depthLuma - 8);
  w.ue(depthChroma - 8);
  return w.bytes();
}

}  // namespace rtptest
