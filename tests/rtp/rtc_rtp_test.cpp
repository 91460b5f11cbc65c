// The RTP parts of the platform layer: header parser, payload formats, frame assembler.
#include <gtest/gtest.h>

#include <memory>

#include "rtc/rtp/bit_reader.h"
#include "rtc/rtp/frame_assembler.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "rtp_test_util.h"

using namespace webrtc;
using rtptest::makeRtp;
using rtptest::RtpFields;

namespace {

RtpHeaderParser makeParser() {
  RtpHeaderParser p;
  p.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1);
  p.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2);
  p.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3);
  p.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
  p.RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5);
  return p;
}

TEST(RtpHeaderParser, FixedFieldsAndCsrcs) {
  RtpFields s;
  s.seq = 65535;
  s.ts = 0xfedcba98;
  s.pt = 100;
  s.marker = true;
  auto pkt = makeRtp(s, {1, 2, 3});
  RTPHeader h;
  ASSERT_TRUE(makeParser().Parse(pkt.data(), pkt.size(), &h));
  EXPECT_TRUE(h.markerBit);
  EXPECT_EQ(100, h.payloadType);
  EXPECT_EQ(65535, h.sequenceNumber);
  EXPECT_EQ(0xfedcba98u, h.timestamp);
  EXPECT_EQ(0x11223344u, h.ssrc);
  EXPECT_EQ(12u, h.headerLength);
  EXPECT_FALSE(h.extension.hasVideoRotation);
}

struct ExtCase {
  const char* name;
  uint16_t profile;
  std::vector<uint8_t> ext;
};

TEST(RtpHeaderParser, OneAndTwoByteExtensions) {
  const ExtCase cases[] = {
      {"one-byte", 0xBEDE,
       {0x10, 0x85,              // id 1, audio level, voice, 5
        0x22, 0xff, 0xff, 0xfe,  // id 2, offset -2
        0x00,                    // padding
        0x32, 0x12, 0x34, 0x56,  // id 3, absolute send time
        0x40, 0x03,              // id 4, rotation 270
        0x51, 0xab, 0xcd}},      // id 5, transport sequence number
      {"two-byte", 0x1000,
       {0x01, 0x01, 0x85, 0x02, 0x03, 0xff, 0xff, 0xfe, 0x00, 0x03, 0x03, 0x12, 0x34, 0x56,
        0x04, 0x01, 0x03, 0x05, 0x02, 0xab, 0xcd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpFields s;
    s.extProfile = c.profile;
    s.ext = c.ext;
    auto pkt = makeRtp(s, {9, 9});
    RTPHeader h;
    ASSERT_TRUE(makeParser().Parse(pkt.data(), pkt.size(), &h));
    EXPECT_EQ(pkt.size() - 2, h.headerLength);
    EXPECT_TRUE(h.extension.hasAudioLevel);
    EXPECT_TRUE(h.extension.voiceActivity);
    EXPECT_EQ(5, h.extension.audioLevel);
    EXPECT_TRUE(h.extension.hasTransmissionTimeOffset);
    EXPECT_EQ(-2, h.extension.transmissionTimeOffset);
    EXPECT_TRUE(h.extension.hasAbsoluteSendTime);
    EXPECT_EQ(0x123456u, h.extension.absoluteSendTime);
    EXPECT_TRUE(h.extension.hasVideoRotation);
    EXPECT_EQ(3, h.extension.videoRotation);
    EXPECT_TRUE(h.extension.hasTransportSequenceNumber);
    EXPECT_EQ(0xabcd, h.extension.transportSequenceNumber);
  }
}

TEST(RtpHeaderParser, UnregisteredOrMisSizedElementsAreNotRead) {
  RtpHeaderParser p;  // nothing registered
  RtpFields s;
  s.extProfile = 0xBEDE;
  s.ext = {0x40, 0x01};
  auto pkt = makeRtp(s, {1});
  RTPHeader h;
  ASSERT_TRUE(p.Parse(pkt.data(), pkt.size(), &h));
  EXPECT_FALSE(h.extension.hasVideoRotation);
  // Rotation registered but sent with two bytes: not a rotation.
  s.ext = {0x41, 0x01, 0x02};
  pkt = makeRtp(s, {1});
  ASSERT_TRUE(makeParser().Parse(pkt.data(), pkt.size(), &h));
  EXPECT_FALSE(h.extension.hasVideoRotation);
}

TEST(RtpHeaderParser, RefusesBrokenHeaders) {
  RtpFields s;
  s.extProfile = 0xBEDE;
  s.ext = {0x10, 0x85, 0, 0};
  const auto good = makeRtp(s, {1, 2});
  auto parser = makeParser();
  RTPHeader h;
  // Every cut inside the header fails.
  for (size_t n = 0; n < 20; ++n) EXPECT_FALSE(parser.Parse(good.data(), n, &h)) << n;
  auto bad_version = good;
  bad_version[0] = 0x40;
  EXPECT_FALSE(parser.Parse(bad_version.data(), bad_version.size(), &h));
  auto many_csrc = good;
  many_csrc[0] |= 0x0f;  // 15 CSRCs do not fit
  EXPECT_FALSE(parser.Parse(many_csrc.data(), many_csrc.size(), &h));
  auto long_ext = good;
  long_ext[15] = 50;  // extension words beyond the packet
  EXPECT_FALSE(parser.Parse(long_ext.data(), long_ext.size(), &h));
  RtpFields pad;
  pad.padding = 4;
  auto padded = makeRtp(pad, {7, 7});
  ASSERT_TRUE(parser.Parse(padded.data(), padded.size(), &h));
  EXPECT_EQ(4u, h.paddingLength);
  padded.back() = 40;  // more padding than packet
  EXPECT_FALSE(parser.Parse(padded.data(), padded.size(), &h));
}

struct Fu {
  size_t size;
  uint8_t fuHeader;
};

std::vector<std::vector<uint8_t>> packetiseH265(const std::vector<std::vector<uint8_t>>& nalus,
                                                size_t max, FrameType type = kVideoFrameKey) {
  std::vector<uint8_t> data;
  RTPFragmentationHeader frag;
  frag.VerifyAndAllocateFragmentationHeader(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frag.fragmentationOffset[i] = data.size();
    frag.fragmentationLength[i] = nalus[i].size();
    data.insert(data.end(), nalus[i].begin(), nalus[i].end());
  }
  std::unique_ptr<RtpPacketizer> p(RtpPacketizer::Create(kRtpVideoH265, max, type));
  EXPECT_EQ("RtpPacketizerH265", p->ToString());
  EXPECT_EQ(type == kVideoFrameKey, p->IsProtected());
  p->SetPayloadData(data.data(), data.size(), &frag);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> buf(max);
  size_t n = 0;
  bool last = false;
  while (p->NextPacket(buf.data(), &n, &last)) {
    EXPECT_LE(n, max);
    out.emplace_back(buf.begin(), buf.begin() + n);
  }
  EXPECT_TRUE(last);
  EXPECT_EQ(0u, n);
  return out;
}

TEST(RtpPacketizerH265, FragmentsALargeUnitEvenly) {
  const auto nal = rtptest::h265Nal(19, 3000, 1);
  const auto packets = packetiseH265({nal}, 1200);
  ASSERT_EQ(3u, packets.size());
  const size_t sizes[] = {1000, 1000, 998};
  std::vector<uint8_t> joined(nal.begin(), nal.begin() + 2);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sizes[i] + 3, packets[i].size());
    EXPECT_EQ(h265::kFu, h265::NalType(packets[i][0]));
    EXPECT_EQ(nal[1], packets[i][1]);
    const uint8_t fu = packets[i][2];
    EXPECT_EQ(i == 0, (fu & 0x80) != 0);
    EXPECT_EQ(i == 2, (fu & 0x40) != 0);
    EXPECT_EQ(19, fu & 0x3f);
    joined.insert(joined.end(), packets[i].begin() + 3, packets[i].end());
  }
  EXPECT_EQ(nal, joined);
}

TEST(RtpPacketizerH265, AggregatesParameterSets) {
  const auto vps = rtptest::h265Nal(32, 24, 1), sps = rtptest::h265Nal(33, 40, 2),
             pps = rtptest::h265Nal(34, 8, 3);
  const auto packets = packetiseH265({vps, sps, pps}, 1200);
  ASSERT_EQ(1u, packets.size());
  std::vector<uint8_t> want = {static_cast<uint8_t>((vps[0] & 0x81) | (48 << 1)), vps[1], 0, 24};
  want.insert(want.end(), vps.begin(), vps.end());
  want.insert(want.end(), {0, 40});
  want.insert(want.end(), sps.begin(), sps.end());
  want.insert(want.end(), {0, 8});
  want.insert(want.end(), pps.begin(), pps.end());
  EXPECT_EQ(want, packets[0]);
}

TEST(RtpPacketizerH265, UnitOfExactlyMaxIsOneSinglePacket) {
  const auto nal = rtptest::h265Nal(1, 1200, 4);
  const auto packets = packetiseH265({nal}, 1200, kVideoFrameDelta);
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(nal, packets[0]);
}

TEST(RtpPacketizerH265, BrokenFragmentationEntriesAreSkipped) {
  std::vector<uint8_t> data(100, 7);
  RTPFragmentationHeader frag;
  frag.VerifyAndAllocateFragmentationHeader(2);
  frag.fragmentationOffset[0] = 90;
  frag.fragmentationLength[0] = 50;  // runs past the frame
  frag.fragmentationOffset[1] = 0;
  frag.fragmentationLength[1] = 10;
  RtpPacketizerH265 p(kVideoFrameDelta, 1200);
  p.SetPayloadData(data.data(), data.size(), &frag);
  std::vector<uint8_t> buf(1200);
  size_t n;
  bool last;
  ASSERT_TRUE(p.NextPacket(buf.data(), &n, &last));
  EXPECT_EQ(10u, n);
  EXPECT_TRUE(last);
}

struct DepCase {
  const char* name;
  RtpVideoCodecTypes type;
  std::vector<uint8_t> payload;
  bool ok;
  FrameType frame;
  bool first;
  uint8_t nal;
  H264PacketizationTypes pack;
};

TEST(RtpDepacketizer, FormatsTable) {
  const DepCase cases[] = {
      {"h265 FU IDR start", kRtpVideoH265, {49 << 1, 1, 0x80 | 19, 5, 6}, true, kVideoFrameKey, true, 19, kH264FuA},
      {"h265 FU trail", kRtpVideoH265, {49 << 1, 1, 0x40 | 1, 5, 6}, true, kVideoFrameDelta, false, 1, kH264FuA},
      {"h265 FU truncated", kRtpVideoH265, {49 << 1, 1}, false, kEmptyFrame, false, 0, kH264FuA},
      {"h265 FU end without bytes", kRtpVideoH265, {49 << 1, 1, 0x40 | 1}, true, kVideoFrameDelta, false, 1, kH264FuA},
      {"h265 empty", kRtpVideoH265, {}, false, kEmptyFrame, false, 0, kH264FuA},
      {"h265 AP truncated", kRtpVideoH265, {48 << 1, 1, 0, 2, 64, 1}, false, kEmptyFrame, false, 0, kH264FuA},
      {"h265 AP size past end", kRtpVideoH265, {48 << 1, 1, 0, 4, 64, 1, 3, 3, 0, 9, 66, 1}, true, kVideoFrameKey, true, 32, kH264StapA},
      {"h265 AP", kRtpVideoH265, {48 << 1, 1, 0, 3, 64, 1, 9, 0, 2, 66, 1}, true, kVideoFrameKey, true, 32, kH264StapA},
      {"h265 single trail", kRtpVideoH265, {2, 1, 5}, true, kVideoFrameDelta, true, 1, kH264SingleNalu},
      {"h264 FU-A IDR", kRtpVideoH264, {0x7c, 0x85, 1, 2}, true, kVideoFrameKey, true, 5, kH264FuA},
      {"h264 FU-A P", kRtpVideoH264, {0x7c, 0x41, 1, 2}, true, kVideoFrameDelta, false, 1, kH264FuA},
      {"h264 STAP-A with PPS", kRtpVideoH264, {0x78, 0, 2, 0x09, 0x10, 0, 2, 0x68, 1}, true, kVideoFrameKey, true, 9, kH264StapA},
      {"h264 STAP-A past end", kRtpVideoH264, {0x78, 0, 1, 0x41, 0, 20, 0x67, 1}, true, kVideoFrameDelta, true, 1, kH264StapA},
      {"h264 single P", kRtpVideoH264, {0x41, 1, 2}, true, kVideoFrameDelta, true, 1, kH264SingleNalu},
      {"vp8 key start", kRtpVideoVp8, {0x10, 0x00, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00}, true, kVideoFrameKey, true, 0, kH264SingleNalu},
      {"vp8 long picture id", kRtpVideoVp8, {0x90, 0x80, 0x81, 0x23, 0x01}, true, kVideoFrameDelta, true, 0, kH264SingleNalu},
      {"vp8 descriptor only", kRtpVideoVp8, {0x90, 0x80, 0x81}, false, kEmptyFrame, false, 0, kH264SingleNalu},
      {"vp9 key begin", kRtpVideoVp9, {0x88, 0x05, 0xaa}, true, kVideoFrameKey, true, 0, kH264SingleNalu},
      {"vp9 inter", kRtpVideoVp9, {0xc8, 0x05, 0xaa}, true, kVideoFrameDelta, true, 0, kH264SingleNalu},
      {"vp9 ss past end", kRtpVideoVp9, {0x0a, 0x10, 0, 1}, false, kEmptyFrame, false, 0, kH264SingleNalu},
      {"generic key first", kRtpVideoGeneric, {0x03, 1, 2}, true, kVideoFrameKey, true, 0, kH264SingleNalu},
      {"generic delta", kRtpVideoGeneric, {0x00, 1}, true, kVideoFrameDelta, false, 0, kH264SingleNalu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(c.type));
    ASSERT_TRUE(d);
    RtpDepacketizer::ParsedPayload out;
    ASSERT_EQ(c.ok, d->Parse(&out, c.payload.data(), c.payload.size()));
    if (!c.ok) continue;
    EXPECT_EQ(c.frame, out.frame_type);
    EXPECT_EQ(c.first, out.type.isFirstPacket);
    EXPECT_EQ(c.type, out.type.codec);
    if (c.type == kRtpVideoH264 || c.type == kRtpVideoH265) {
      EXPECT_EQ(c.nal, out.type.h264.nalu_type);
      EXPECT_EQ(c.pack, out.type.h264.packetization_type);
    }
  }
  EXPECT_EQ(nullptr, RtpDepacketizer::Create(kRtpVideoNone));
}

TEST(RtpDepacketizer, FirstFragmentRebuildsTheNalHeaderWithoutTouchingTheInput) {
  const std::vector<uint8_t> pkt = {49 << 1 | 1, 0x21, 0x80 | 19, 0xaa, 0xbb};
  const auto copy = pkt;
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH265));
  RtpDepacketizer::ParsedPayload out;
  ASSERT_TRUE(d->Parse(&out, pkt.data(), pkt.size()));
  EXPECT_EQ(copy, pkt);
  ASSERT_EQ(2, out.type.h264.nalu_header_length);
  EXPECT_EQ((19 << 1) | 1, out.type.h264.nalu_header[0]);
  EXPECT_EQ(0x21, out.type.h264.nalu_header[1]);
  EXPECT_EQ(2u, out.payload_length);
}

TEST(RtpDepacketizer, PictureSizeFromSps) {
  const auto body = rtptest::h265SpsBody(1280, 720, 8, 8);
  std::vector<uint8_t> single = {33 << 1, 1};
  single.insert(single.end(), body.begin(), body.end());
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH265));
  RtpDepacketizer::ParsedPayload out;
  ASSERT_TRUE(d->Parse(&out, single.data(), single.size()));
  EXPECT_EQ(1280, out.type.width);
  EXPECT_EQ(720, out.type.height);
  EXPECT_EQ(kVideoFrameKey, out.frame_type);

  // Inside an aggregation packet too.
  std::vector<uint8_t> ap = {48 << 1, 1, 0, 3, 64, 1, 9, 0, static_cast<uint8_t>(single.size())};
  ap.insert(ap.end(), single.begin(), single.end());
  ASSERT_TRUE(d->Parse(&out, ap.data(), ap.size()));
  EXPECT_EQ(1280, out.type.width);

  uint16_t w = 0, h = 0;
  const auto mixed = rtptest::h265SpsBody(1280, 720, 8, 10);
  EXPECT_FALSE(ParseH265SpsSize(mixed.data(), mixed.size(), &w, &h));
  EXPECT_EQ(0, w);
  EXPECT_FALSE(ParseH265SpsSize(body.data(), 19, &w, &h));

  // H.264: baseline 320x240 (20 by 15 macroblocks).
  rtptest::BitWriter b;
  b.bits(66, 8);
  b.bits(0, 8);
  b.bits(30, 8);
  b.ue(0);   // sps id
  b.ue(0);   // log2 max frame num - 4
  b.ue(0);   // poc type 0
  b.ue(0);   // log2 max poc lsb - 4
  b.ue(1);   // ref frames
  b.bits(0, 1);
  b.ue(19);  // width in mbs - 1
  b.ue(14);  // height in map units - 1
  b.bits(1, 1);  // frame mbs only
  b.bits(1, 1);
  b.bits(0, 1);  // no cropping
  const auto h264 = b.bytes();
  ASSERT_TRUE(ParseH264SpsSize(h264.data(), h264.size(), &w, &h));
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
}

struct RoundTripCase {
  const char* name;
  RtpVideoCodecTypes type;
  std::vector<std::vector<uint8_t>> units;  // NAL units, or one VP8 / generic frame
  bool annexB;
  size_t packets;
};

std::vector<uint8_t> bytesOf(uint8_t first, size_t size, uint32_t seed) {
  auto n = rtptest::h265Nal(0, size, seed);
  n[0] = first;
  return n;
}

// Every packetiser's packets, read back by its depacketiser and put together by the frame
// assembler, give the frame that went in.
TEST(RtpPayloadFormats, RoundTripThroughTheFrameAssembler) {
  std::vector<uint8_t> vp8_key = bytesOf(0x10, 2500, 9);
  vp8_key[0] = 0x50;  // key frame: lowest bit clear
  const RoundTripCase cases[] = {
      {"h264 STAP-A and FU-A", kRtpVideoH264,
       {bytesOf(0x67, 10, 1), bytesOf(0x68, 4, 2), bytesOf(0x65, 3000, 3)}, true, 4},
      {"h264 single units", kRtpVideoH264, {bytesOf(0x65, 1000, 4), bytesOf(0x65, 900, 5)}, true, 2},
      {"h264 unit of exactly max", kRtpVideoH264, {bytesOf(0x65, 1200, 6)}, true, 1},
      {"h265", kRtpVideoH265,
       {rtptest::h265Nal(32, 24, 1), rtptest::h265Nal(33, 40, 2), rtptest::h265Nal(34, 8, 3),
        rtptest::h265Nal(19, 3000, 4)}, true, 4},
      {"vp8", kRtpVideoVp8, {vp8_key}, false, 3},
      {"generic", kRtpVideoGeneric, {bytesOf(0x01, 2500, 7)}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame, want;
    RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(c.units.size());
    for (size_t i = 0; i < c.units.size(); ++i) {
      frag.fragmentationOffset[i] = frame.size();
      frag.fragmentationLength[i] = c.units[i].size();
      frame.insert(frame.end(), c.units[i].begin(), c.units[i].end());
      if (c.annexB) want.insert(want.end(), {0, 0, 0, 1});
      want.insert(want.end(), c.units[i].begin(), c.units[i].end());
    }
    std::unique_ptr<RtpPacketizer> p(RtpPacketizer::Create(c.type, 1200, kVideoFrameKey));
    ASSERT_TRUE(p);
    p->SetPayloadData(frame.data(), frame.size(), &frag);
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(c.type));
    VCMJitterBuffer jb;
    jb.Start();
    std::vector<uint8_t> buf(1200);
    size_t n = 0, count = 0;
    bool last = false;
    VCMFrameBufferEnum result = kNoError;
    while (p->NextPacket(buf.data(), &n, &last)) {
      ASSERT_LE(n, 1200u);
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(d->Parse(&parsed, buf.data(), n));
      if (count == 0) { EXPECT_EQ(kVideoFrameKey, parsed.frame_type); }
      WebRtcRTPHeader h;
      h.header.sequenceNumber = static_cast<uint16_t>(65534 + count);
      h.header.timestamp = 1234;
      h.header.markerBit = last;
      h.frameType = parsed.frame_type;
      h.type = parsed.type;
      result = jb.InsertPacket(VCMPacket(parsed.payload, parsed.payload_length, h), nullptr);
      ++count;
    }
    EXPECT_EQ(c.packets, count);
    EXPECT_EQ(kCompleteSession, result);
    uint32_t ts = 0;
    ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
    VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
    ASSERT_TRUE(f);
    EXPECT_EQ(want, std::vector<uint8_t>(f->Buffer(), f->Buffer() + f->Length()));
    EXPECT_EQ(kVideoFrameKey, f->GetFrameType());
    jb.ReleaseFrame(f);
  }
}

TEST(RtpPacketizerFactory, Types) {
  // Under 8 bytes a packet holds nothing but headers (an H.265 fragment would get 3 - 3 bytes).
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoH265, 7, kVideoFrameKey));
  EXPECT_NE(nullptr, std::unique_ptr<RtpPacketizer>(RtpPacketizer::Create(kRtpVideoH265, 8, kVideoFrameKey)));
  std::unique_ptr<RtpPacketizer> g(RtpPacketizer::Create(kRtpVideoGeneric, 100, kVideoFrameKey));
  ASSERT_TRUE(g);
  std::vector<uint8_t> frame(250, 3);
  g->SetPayloadData(frame.data(), frame.size(), nullptr);
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoGeneric));
  std::vector<uint8_t> buf(100), joined;
  size_t n;
  bool last = false;
  int count = 0;
  while (g->NextPacket(buf.data(), &n, &last)) {
    RtpDepacketizer::ParsedPayload out;
    ASSERT_TRUE(d->Parse(&out, buf.data(), n));
    EXPECT_EQ(count == 0, out.type.isFirstPacket);
    EXPECT_EQ(kVideoFrameKey, out.frame_type);
    joined.insert(joined.end(), out.payload, out.payload + out.payload_length);
    ++count;
  }
  EXPECT_EQ(3, count);
  EXPECT_EQ(frame, joined);
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoNone, 1200, kVideoFrameKey));
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoVp9, 1200, kVideoFrameKey));
  EXPECT_EQ("RtpPacketizerH264",
            std::unique_ptr<RtpPacketizer>(RtpPacketizer::Create(kRtpVideoH264, 1200, kVideoFrameKey))
                ->ToString());
  EXPECT_EQ(kRtpVideoH265, RtpVideoTypeFromPayloadName("h265"));
  EXPECT_EQ(kRtpVideoGeneric, RtpVideoTypeFromPayloadName("VP9"));
  EXPECT_EQ(kRtpVideoNone, RtpVideoTypeFromPayloadName("red"));
  EXPECT_EQ(kRtpVideoGeneric, RtpVideoTypeFromPayloadName("I420"));
}

// A packet of `codec` (generic when not given) over `data`, which must outlive it.
VCMPacket packetOf(const std::vector<uint8_t>& data, uint16_t seq, uint32_t ts, bool first, bool marker, bool key,
                   RtpVideoCodecTypes codec = kRtpVideoGeneric) {
  VCMPacket p;
  p.dataPtr = data.data();
  p.sizeBytes = data.size();
  p.seqNum = seq;
  p.timestamp = ts;
  p.isFirstPacket = first;
  p.markerBit = marker;
  p.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  p.codec = codec;
  return p;
}

TEST(VCMJitterBuffer, BoundsRefuseWhatDoesNotFit) {
  VCMJitterBuffer jb(3, 2, 100);
  const std::vector<uint8_t> small(40, 1), big(101, 2);
  EXPECT_EQ(kNotInitialized, jb.InsertPacket(packetOf(small, 1, 0, true, false, true), nullptr));
  jb.Start();
  EXPECT_EQ(kSizeError, jb.InsertPacket(packetOf(big, 1, 0, true, false, true), nullptr));
  EXPECT_EQ(kIncomplete, jb.InsertPacket(packetOf(small, 1, 0, true, false, true), nullptr));
  EXPECT_EQ(kDuplicatePacket, jb.InsertPacket(packetOf(small, 1, 0, true, false, true), nullptr));
  EXPECT_EQ(kIncomplete, jb.InsertPacket(packetOf(small, 2, 0, false, false, true), nullptr));
  // A third packet passes both the packet count and the byte bound of the frame.
  EXPECT_EQ(kSizeError, jb.InsertPacket(packetOf(small, 3, 0, false, true, true), nullptr));
  EXPECT_EQ(1u, jb.NumFrames());
  // Frames beyond the bound push out the oldest ones up to a key frame.
  for (uint16_t i = 0; i < 5; ++i) {
    jb.InsertPacket(packetOf(small, 10 + i, 3000 * (i + 1), true, false, false), nullptr);
  }
  EXPECT_LE(jb.NumFrames(), 3u);
  EXPECT_GT(jb.DroppedFrames(), 0u);
}

TEST(VCMJitterBuffer, AggregatesWhoseUnitsRunPastThePacketAreRefused) {
  const std::vector<uint8_t> cases[] = {
      {48 << 1, 1, 0, 4, 64, 1, 3, 3, 0, 9, 66, 1},  // second unit claims 9 bytes, 2 are there
      {48 << 1, 1, 0, 0, 0, 2, 64, 1},               // a unit of no bytes
      {48 << 1, 1, 0, 2, 64, 1, 0},                  // half a length field at the end
  };
  for (const auto& payload : cases) {
    VCMJitterBuffer jb;
    jb.Start();
    VCMPacket p = packetOf(payload, 0, 0, true, true, true, kRtpVideoH265);
    p.video_header.h264.packetization_type = kH264StapA;
    EXPECT_EQ(kSizeError, jb.InsertPacket(p, nullptr));
    EXPECT_EQ(0u, jb.NumFrames());
    // The same packet cut down to its first unit is taken.
    std::vector<uint8_t> good = {48 << 1, 1, 0, 4, 64, 1, 3, 3};
    p.dataPtr = good.data();
    p.sizeBytes = good.size();
    EXPECT_EQ(kCompleteSession, jb.InsertPacket(p, nullptr));
    uint32_t ts;
    ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
    VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
    ASSERT_TRUE(f);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 64, 1, 3, 3}),
              std::vector<uint8_t>(f->Buffer(), f->Buffer() + f->Length()));
    jb.ReleaseFrame(f);
  }
}

TEST(VCMJitterBuffer, NoErrorsModeWaitsForWholeFramesInOrder) {
  VCMJitterBuffer jb;
  jb.Start();
  const std::vector<uint8_t> a(10, 1), b(10, 2);
  uint32_t ts = 0;
  EXPECT_EQ(kIncomplete, jb.InsertPacket(packetOf(a, 65535, 100, true, false, true), nullptr));
  EXPECT_FALSE(jb.NextCompleteTimestamp(0, &ts));
  EXPECT_EQ(kCompleteSession, jb.InsertPacket(packetOf(b, 0, 100, false, true, true), nullptr));
  ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
  EXPECT_EQ(100u, ts);
  VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Complete());
  EXPECT_EQ(20u, f->Length());
  EXPECT_EQ(65535, f->GetLowSeqNum());
  EXPECT_EQ(0, f->GetHighSeqNum());
  jb.ReleaseFrame(f);
  // A delta frame with a gap before it is not handed out whole; a late packet of the frame
  // that has left is old.
  EXPECT_EQ(kOldPacket, jb.InsertPacket(packetOf(a, 1, 100, false, false, true), nullptr));
  jb.InsertPacket(packetOf(a, 3, 3100, true, true, false), nullptr);
  EXPECT_FALSE(jb.NextCompleteTimestamp(0, &ts));
  EXPECT_FALSE(jb.NextMaybeIncompleteTimestamp(&ts));
  jb.SetDecodeErrorMode(kSelectiveErrors);
  jb.InsertPacket(packetOf(a, 4, 6100, true, true, false), nullptr);
  ASSERT_TRUE(jb.NextMaybeIncompleteTimestamp(&ts));
  EXPECT_EQ(3100u, ts);
  f = jb.ExtractAndSetDecode(ts);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Complete());
  jb.ReleaseFrame(f);
}

// One frame whose time stamp lies far ahead of its neighbours (a sender's clock glitch of 2.2 s)
// leaves: the frames numbered after it, back on the sender's clock, still leave whole and in
// order, instead of counting as old until the clock reaches that stamp. A packet numbered after
// the last one out but stamped at most a second before it is still old.
TEST(VCMJitterBuffer, OneFrameStampedFarAheadDoesNotMakeTheFramesAfterItOld) {
  VCMJitterBuffer jb;
  jb.Start();
  const std::vector<uint8_t> a(10, 1);
  const struct {
    uint16_t seq;
    uint32_t ts;
    bool key;
  } frames[] = {{1, 0, true}, {2, 3600 + 198000, false}, {3, 7200, false}, {4, 10800, false}};
  for (const auto& fr : frames) {
    SCOPED_TRACE(fr.seq);
    EXPECT_EQ(kCompleteSession, jb.InsertPacket(packetOf(a, fr.seq, fr.ts, true, true, fr.key), nullptr));
    uint32_t ts = 0;
    ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
    EXPECT_EQ(fr.ts, ts);
    VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Complete());
    jb.ReleaseFrame(f);
  }
  EXPECT_EQ(kOldPacket, jb.InsertPacket(packetOf(a, 5, 10800 - 90000, true, true, false), nullptr));
  // The last packet out again, however far back its stamp, is a repeat.
  EXPECT_EQ(kOldPacket, jb.InsertPacket(packetOf(a, 4, 10800 - 198000, true, true, false), nullptr));
}

TEST(VCMJitterBuffer, TimeStampsFollowOnAcrossTheirWrapAndAStopStartsAfresh) {
  VCMJitterBuffer jb;
  jb.Start();
  const std::vector<uint8_t> a(10, 1);
  uint32_t ts = 0;
  // The delta frame after the wrap comes later than the key frame before it.
  EXPECT_EQ(kCompleteSession, jb.InsertPacket(packetOf(a, 10, 0xFFFFF000u, true, true, true), nullptr));
  EXPECT_EQ(kCompleteSession, jb.InsertPacket(packetOf(a, 11, 0x800, true, true, false), nullptr));
  for (const uint32_t expected : {0xFFFFF000u, 0x800u}) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
    EXPECT_EQ(expected, ts);
    VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Complete());
    jb.ReleaseFrame(f);
  }
  EXPECT_EQ(kOldPacket, jb.InsertPacket(packetOf(a, 12, 0xFFFFF800u, true, true, true), nullptr));
  // After a stop nothing of the old stream counts: an earlier time stamp and a far sequence
  // number begin a new one.
  jb.Stop();
  jb.Start();
  EXPECT_EQ(kCompleteSession, jb.InsertPacket(packetOf(a, 40000, 0x100, true, true, true), nullptr));
  ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
  EXPECT_EQ(0x100u, ts);
}

}  // namespace
