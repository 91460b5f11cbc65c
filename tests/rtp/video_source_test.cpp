// The RTP video source: start, reorder buffer, payload-type switches, time stamps, and a table
// of damaged streams (reordering, duplicates, loss, wraps).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "comm/media_helpers.h"
#include "rtp_test_util.h"
#include "video_source_jitter.h"
#include "video_test_util.h"

using rtptest::makeRtp;
using rtptest::RtpFields;
using vexo::ovk::VideoCodec;

namespace {

std::unique_ptr<VideoSource> makeSource(VideoCodec codec, bool noDecodeError,
                                        EncodedFrameTransport* out) {
  std::unique_ptr<VideoSource> s(VideoSource::create(VideoSource::kRtpJitter, "test"));
  EXPECT_TRUE(s);
  EXPECT_EQ(0, s->setCodec(codec, noDecodeError));
  s->setTransport(out);
  return s;
}

// One H.265 IDR unit as a single-packet frame with the marker.
std::vector<uint8_t> idrPacket(uint16_t seq, uint32_t ts, uint8_t type = 19) {
  RtpFields s;
  s.seq = seq;
  s.ts = ts;
  s.marker = true;
  return makeRtp(s, rtptest::h265Nal(type, 50, seq));
}

int feed(VideoSource& s, const std::vector<uint8_t>& p) {
  return s.inputRtp(p.data(), static_cast<uint32_t>(p.size()), 0, 0);
}

std::vector<uint64_t> times(vtest::EncodedCollector& c) {
  std::vector<uint64_t> t;
  for (const auto& f : c.frames()) t.push_back(f.timestamp);
  return t;
}

TEST(VideoSource, CreateKindsAndCodecOnce) {
  EXPECT_EQ(nullptr, VideoSource::create(static_cast<VideoSource::SourceType>(1), "x"));
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  EXPECT_EQ(1003, s->setCodec(vexo::ovk::kH264, false));
  EXPECT_EQ(0, s->destroy());
  EXPECT_EQ(0, s->setCodec(vexo::ovk::kH264, false));
}

TEST(VideoSource, InvalidInput) {
  vtest::EncodedCollector out;
  std::unique_ptr<VideoSource> s(VideoSource::create(VideoSource::kRtpJitter, "t"));
  const auto p = idrPacket(1, 0);
  EXPECT_EQ(-2, feed(*s, p));
  ASSERT_EQ(0, s->setCodec(vexo::ovk::kH265, false));
  std::vector<uint8_t> big(2049, 0x80);
  EXPECT_EQ(-1, s->inputRtp(big.data(), 2049, 0, 0));
  EXPECT_EQ(-1, s->inputRtp(nullptr, 10, 0, 0));
  EXPECT_EQ(-1, s->inputRtp(p.data(), 0, 0, 0));
  const std::vector<uint8_t> junk = {0x12, 0x34};
  EXPECT_EQ(-3, feed(*s, junk));
}

TEST(VideoSource, OversizeDeclarationsAreRefusedNotCopied) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  // An aggregation packet whose second unit claims 200 bytes: taken off the wire, never
  // assembled into a frame.
  RtpFields fields = RtpFields::marked(9);
  EXPECT_EQ(9, feed(*s, makeRtp(fields, {48 << 1, 1, 0, 3, 64, 1, 9, 0, 200, 66, 1})));
  EXPECT_TRUE(out.frames().empty());
  // A parse of only the first bytes still tells the kind of such a packet.
  std::unique_ptr<VideoSourceJitter> parser(new VideoSourceJitter(true, "kpxwriter_rtpparse"));
  ASSERT_EQ(0, parser->setCodec(vexo::ovk::kH265, true));
  std::vector<uint8_t> ap = {48 << 1, 1, 0, 24};
  const auto vps = rtptest::h265Nal(32, 24, 1);
  ap.insert(ap.end(), vps.begin(), vps.end());
  const auto idr = rtptest::h265Nal(19, 300, 2);
  ap.insert(ap.end(), {1, 44});
  ap.insert(ap.end(), idr.begin(), idr.end());
  const auto pkt = makeRtp(fields, ap);
  webrtc::WebRtcRTPHeader h;
  const uint8_t* payload = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, parser->parseHeaderPayload(pkt.data(), pkt.size(), true, &h, &payload, &len));
  EXPECT_EQ(32, h.type.h264.nalu_type);
  EXPECT_EQ(webrtc::kVideoFrameKey, h.frameType);
  EXPECT_EQ(nullptr, payload);
}

TEST(VideoSource, PayloadsLargerThanAReorderSlotStillArriveInOrder) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  s->setUseRtpTimestamp(true);
  auto big = [](uint16_t seq, uint8_t type) {
    return makeRtp(RtpFields::marked(seq, 90u * seq), rtptest::h265Nal(type, 1800, seq));
  };
  feed(*s, big(1, 19));
  feed(*s, big(3, 1));  // too large to be held: goes straight to the frame assembler
  feed(*s, big(2, 1));
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), times(out));
}

TEST(VideoSource, DeltaPacketsBeforeTheFirstKeyAreDropped) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  EXPECT_EQ(7, feed(*s, idrPacket(7, 0, 1)));
  EXPECT_EQ(8, feed(*s, idrPacket(8, 3000, 1)));
  EXPECT_TRUE(out.frames().empty());
  EXPECT_EQ(9, feed(*s, idrPacket(9, 6000)));
  EXPECT_EQ(10, feed(*s, idrPacket(10, 9000, 1)));
  ASSERT_EQ(2u, out.frames().size());
  EXPECT_TRUE(out.frames()[0].key);
  EXPECT_FALSE(out.frames()[1].key);
  EXPECT_EQ(vexo::ovk::kH265, out.frames()[0].codec);
}

// Feeds packets 1 and 3 to a reordering source on RTP times: 1 passes, 3 is held for 2.
void feedOneThenThree(VideoSource& s, vtest::EncodedCollector& out) {
  feed(s, idrPacket(1, 90));
  feed(s, idrPacket(3, 270));
  EXPECT_EQ((std::vector<uint64_t>{1}), times(out));
}

TEST(VideoSource, ReorderBufferPutsPacketsBackInOrder) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  s->setUseRtpTimestamp(true);
  feedOneThenThree(*s, out);
  feed(*s, idrPacket(2, 180));
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), times(out));  // 3 waits for the next offer
  feed(*s, idrPacket(4, 360));
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), times(out));
}

TEST(VideoSource, FarJumpReleasesHeldPackets) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  s->setUseRtpTimestamp(true);
  feedOneThenThree(*s, out);
  feed(*s, idrPacket(203, 90 * 203));
  EXPECT_EQ((std::vector<uint64_t>{1, 3, 203}), times(out));
  // The window follows: the next packets pass straight on.
  feed(*s, idrPacket(204, 90 * 204));
  EXPECT_EQ(4u, out.frames().size());
}

TEST(VideoSource, RtpTimeStampsInMilliseconds) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  s->setUseRtpTimestamp(true);
  feed(*s, idrPacket(5, 900000));
  ASSERT_EQ(1u, out.frames().size());
  EXPECT_EQ(10000u, out.frames()[0].timestamp);
}

TEST(VideoSource, PayloadTypeChangeSwitchesCodec) {
  vtest::EncodedCollector out;
  std::unique_ptr<VideoSourceJitter> s(new VideoSourceJitter(false, "pt"));
  s->setTransport(&out);
  ASSERT_EQ(0, s->setCodec(vexo::ovk::kH264, true));
  RtpFields h264;
  h264.pt = 96;
  h264.seq = 1;
  h264.marker = true;
  const auto a = makeRtp(h264, {0x65, 0x88, 0x84, 0x21});
  EXPECT_EQ(1, s->inputRtp(a.data(), a.size(), 0, 0));
  EXPECT_EQ(vexo::ovk::kH264, s->codec());
  RtpFields vp8 = h264;
  vp8.pt = 100;
  vp8.seq = 2;
  vp8.ts = 3000;
  const auto b = makeRtp(vp8, {0x10, 0x00, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00});
  EXPECT_EQ(2, s->inputRtp(b.data(), b.size(), 0, 0));
  EXPECT_EQ(vexo::ovk::kVp8, s->codec());
  auto frames = out.frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(vexo::ovk::kH264, frames[0].codec);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}), frames[0].data);
  EXPECT_EQ(vexo::ovk::kVp8, frames[1].codec);
  EXPECT_EQ(320, frames[1].width);
  EXPECT_EQ(240, frames[1].height);
}

// The source reads payload types by the media helpers' one table, the one the converters and
// the recording dump use: 101 (as every type but 100, 108 and 119) is H.264, not VP9.
TEST(VideoSource, PayloadTypesReadByTheCommonTable) {
  const std::vector<uint8_t> h264 = {0x65, 0x88, 0x84, 0x21};
  const std::vector<uint8_t> vp8 = {0x10, 0x00, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
  const struct Case {
    int pt;
    std::vector<uint8_t> payload;
    VideoCodec codec;
  } cases[] = {{96, h264, vexo::ovk::kH264},  {101, h264, vexo::ovk::kH264}, {127, h264, vexo::ovk::kH264},
               {100, vp8, vexo::ovk::kVp8},   {108, vp8, vexo::ovk::kVp8},   {119, rtptest::h265Nal(19, 50, 1), vexo::ovk::kH265}};
  for (const auto& c : cases) {
    SCOPED_TRACE("payload type " + std::to_string(c.pt));
    EXPECT_EQ(c.codec, vexo::videoCodecFromPayloadType(c.pt));
    vtest::EncodedCollector out;
    std::unique_ptr<VideoSourceJitter> s(new VideoSourceJitter(false, "pt"));
    s->setTransport(&out);
    // Set to another codec first: the payload type decides.
    ASSERT_EQ(0, s->setCodec(c.codec == vexo::ovk::kVp8 ? vexo::ovk::kH264 : vexo::ovk::kVp8, true));
    RtpFields f;
    f.pt = uint8_t(c.pt);
    f.seq = 1;
    f.marker = true;
    const auto packet = makeRtp(f, c.payload);
    EXPECT_EQ(1, s->inputRtp(packet.data(), packet.size(), 0, 0));
    EXPECT_EQ(c.codec, s->codec());
    const auto frames = out.frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(c.codec, frames[0].codec);
  }
  // VP9 comes in generic payloads, as recordings carry it.
  EXPECT_EQ(webrtc::kRtpVideoGeneric, rtpVideoTypeOfCodec(vexo::ovk::kVp9));
}

TEST(VideoSource, RotationFromTheExtension) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  RtpFields fields = RtpFields::marked(1);
  fields.extProfile = 0xBEDE;
  fields.ext = {0x40, 0x01};  // id 4: a quarter turn
  feed(*s, makeRtp(fields, rtptest::h265Nal(19, 30, 1)));
  ASSERT_EQ(1u, out.frames().size());
  EXPECT_EQ(90, out.frames()[0].rotation);
}

// Deliveries from the input thread and from a puller never overlap in the listener.
class OverlapProbe : public EncodedFrameTransport {
 public:
  int onEncodedFrame(VideoCodec, const uint8_t*, uint32_t, int, int, int, uint64_t, bool,
                     uint8_t) override {
    const int now = ++inside;
    maxInside = std::max(maxInside.load(), now);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
    ++count;
    --inside;
    return 0;
  }
  std::atomic<int> inside{0}, maxInside{0}, count{0};
};

TEST(VideoSource, DeliveryIsSerialisedAcrossThreads) {
  OverlapProbe probe;
  auto s = makeSource(vexo::ovk::kH265, false, &probe);
  const auto frames = rtptest::h265Frames(200, 1000);
  std::vector<int> frameOf;
  const auto packets = rtptest::packetise(frames, 100, 0, &frameOf);
  std::atomic<bool> done{false};
  std::thread puller([&] {
    while (!done) s->outputFrame();
  });
  for (const auto& p : packets) feed(*s, p);
  done = true;
  puller.join();
  while (s->outputFrame()) {
  }
  EXPECT_EQ(1, probe.maxInside.load());
  EXPECT_EQ(200, probe.count.load());
}

// One lock order: the source holds none of its own locks while the listener runs, so the
// listener's owner may set the source up under its own lock meanwhile.
TEST(VideoSource, SettersUnderTheListenersLockDoNotWaitForADelivery) {
  vtest::LockingListener listener;
  auto s = makeSource(vexo::ovk::kH265, true, &listener);
  std::unique_lock<std::mutex> held(listener.owner);
  std::thread input([&] { feed(*s, idrPacket(1, 0)); });
  EXPECT_TRUE(listener.waitInside());
  EXPECT_EQ(1003, s->setCodec(vexo::ovk::kH264, true));
  EXPECT_EQ(0, s->setUseRtpTimestamp(true));
  held.unlock();
  input.join();
  EXPECT_EQ(1, listener.taken.load());
  EXPECT_EQ(0, listener.missed.load());
}

struct DamageCase {
  const char* name;
  uint16_t seq0;
  uint32_t ts0;
  std::function<std::vector<std::vector<uint8_t>>(const std::vector<std::vector<uint8_t>>&,
                                                  const std::vector<int>&)>
      damage;
  // Frames that must arrive; frames that must not.
  std::function<bool(int)> mustArrive;
  std::function<bool(int)> mustNotArrive;
};

std::vector<std::vector<uint8_t>> swapEvery(const std::vector<std::vector<uint8_t>>& p, size_t n) {
  auto out = p;
  // About 5% of the packets change places with a neighbour or one two further on.
  for (size_t i = 3; i + 3 < out.size(); i += n) std::swap(out[i], out[i + 1 + (i / n) % 2]);
  return out;
}

// The packets with the marker bit cleared, as a sender that leaves it off sends them.
std::vector<std::vector<uint8_t>> withoutMarkers(std::vector<std::vector<uint8_t>> packets) {
  for (auto& p : packets) p[1] &= 0x7f;
  return packets;
}

TEST(VideoSource, DamagedStreams) {
  const int kFrames = 100;
  const auto all = [](int) { return true; };
  const auto none = [](int) { return false; };
  const DamageCase cases[] = {
      {"in order", 1000, 5000, [](const auto& p, const auto&) { return p; }, all, none},
      {"reordered", 1000, 5000, [](const auto& p, const auto&) { return swapEvery(p, 20); }, all,
       none},
      {"duplicates", 1000, 5000,
       [](const auto& p, const auto&) {
         std::vector<std::vector<uint8_t>> out;
         for (size_t i = 0; i < p.size(); ++i) {
           out.push_back(p[i]);
           if (i % 7 == 0) out.push_back(p[i]);
           if (i % 11 == 5 && i > 3) out.push_back(p[i - 3]);
         }
         return out;
       },
       all, none},
      {"markers left off, reordered", 1000, 5000,
       [](const auto& p, const auto&) { return withoutMarkers(swapEvery(p, 20)); }, all, none},
      {"sequence wrap", 65500, 5000, [](const auto& p, const auto&) { return swapEvery(p, 20); },
       all, none},
      {"sequence through zero", 65535 - 40, 5000, [](const auto& p, const auto&) { return p; },
       all, none},
      {"time stamp wrap", 1000, 0xffffffffu - 3000 * 20,
       [](const auto& p, const auto&) { return swapEvery(p, 20); }, all, none},
      {"loss in a delta frame", 2000, 5000,
       [](const auto& p, const auto& frameOf) {
         std::vector<std::vector<uint8_t>> out;
         bool dropped = false;
         for (size_t i = 0; i < p.size(); ++i) {
           if (frameOf[i] == 13 && !dropped) {
             dropped = true;
             continue;
           }
           out.push_back(p[i]);
         }
         return out;
       },
       [](int f) { return f <= 12 || (f >= 20 && f <= 60); },
       [](int f) { return f >= 13 && f <= 19; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = rtptest::h265Frames(kFrames, 10);
    std::vector<int> frameOf;
    const auto clean = rtptest::packetise(frames, c.seq0, c.ts0, &frameOf);
    const auto packets = c.damage(clean, frameOf);
    vtest::EncodedCollector out;
    auto s = makeSource(vexo::ovk::kH265, false, &out);
    s->setUseRtpTimestamp(true);
    for (const auto& p : packets) {
      const int r = feed(*s, p);
      ASSERT_GE(r, 0);
      ASSERT_EQ((p[2] << 8) | p[3], r);
    }
    // Each delivered frame is one of the frames sent, whole, in order, and once.
    const auto got = out.frames();
    std::vector<int> indexes;
    for (const auto& g : got) {
      int found = -1;
      for (int i = 0; i < kFrames; ++i) {
        if (frames[i].annexB() == g.data) found = i;
      }
      ASSERT_GE(found, 0) << "a delivered frame is not one that was sent";
      EXPECT_EQ(frames[found].key, g.key);
      if (!indexes.empty()) {
        EXPECT_GT(found, indexes.back());
        // Times follow the 90 kHz clock across the wrap: frames are 33 or 34 ms apart.
        const uint64_t step = (g.timestamp - got[indexes.size() - 1].timestamp) /
                              static_cast<uint64_t>(found - indexes.back());
        EXPECT_TRUE(step == 33 || step == 34) << step;
      }
      indexes.push_back(found);
    }
    // The last frame may still wait in the reorder buffer for a following packet.
    for (int i = 0; i < kFrames - 1; ++i) {
      const bool arrived = std::find(indexes.begin(), indexes.end(), i) != indexes.end();
      if (c.mustArrive(i)) { EXPECT_TRUE(arrived) << "frame " << i; }
      if (c.mustNotArrive(i)) { EXPECT_FALSE(arrived) << "frame " << i; }
    }
  }
}

// An H.264 NAL unit of the type (nal_ref_idc 3) and size (header included), no start code in it.
std::vector<uint8_t> h264Nal(uint8_t type, size_t size, uint32_t seed) {
  std::vector<uint8_t> n = rtptest::h265Nal(1, size, seed);
  n[0] = static_cast<uint8_t>(0x60 | type);
  return n;
}

// H.264 frames as RTP packets of payload type 96: frame i has time stamp 3000 i and is one
// unit of the given type, sent whole (single NAL unit packet) when it is at most 1000 bytes,
// else as FU-A fragments of 1000 bytes; the marker on each frame's last packet.
std::vector<std::vector<uint8_t>> h264Packets(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<std::vector<uint8_t>> out;
  uint16_t seq = 1;
  for (size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    RtpFields f;
    f.pt = 96;
    f.ts = static_cast<uint32_t>(3000 * i);
    if (u.size() <= 1000) {
      f.seq = seq++;
      f.marker = true;
      out.push_back(makeRtp(f, u));
      continue;
    }
    for (size_t at = 1; at < u.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, u.size() - at);
      const bool first = at == 1, last = at + n == u.size();
      std::vector<uint8_t> fu = {static_cast<uint8_t>((u[0] & 0xe0) | 28),
                                 static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (u[0] & 0x1f))};
      fu.insert(fu.end(), u.begin() + long(at), u.begin() + long(at + n));
      f.seq = seq++;
      f.marker = last;
      out.push_back(makeRtp(f, fu));
    }
  }
  return out;
}

// A sender that leaves the marker bit off: with a reorder buffer (always for H.265, for H.264
// when incomplete frames may leave), a packet that ends a NAL unit of a picture ends its frame
// when the next packet follows on with another picture, so every frame still arrives, whole and
// at its own time (the last one sent waits for a next packet, as it may go on).
TEST(VideoSource, FramesOfASenderWithoutMarkersArrive) {
  constexpr size_t kFrames = 6;
  std::vector<std::vector<uint8_t>> idrs;
  for (uint16_t i = 0; i <= kFrames; ++i) idrs.push_back(idrPacket(i + 1, 3000u * i));
  const auto h265 = rtptest::h265Frames(kFrames + 1, 3);
  std::vector<int> frameOf;
  const std::vector<std::vector<uint8_t>> h264Units = {h264Nal(5, 400, 1), h264Nal(1, 2500, 2), h264Nal(1, 300, 3),
                                                       h264Nal(5, 1800, 4), h264Nal(1, 200, 5), h264Nal(1, 2100, 6),
                                                       h264Nal(1, 100, 7)};
  struct Case {
    const char* what;
    VideoCodec codec;
    bool noDecodeError;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::vector<uint8_t>> frames;  // what must arrive first, in Annex B
  } cases[] = {
      {"H.265 single-packet IDR frames", vexo::ovk::kH265, true, idrs, {}},
      {"H.265 parameter sets, fragmented pictures", vexo::ovk::kH265, false,
       rtptest::packetise(h265, 100, 0, &frameOf), {}},
      {"H.264 single and fragmented pictures", vexo::ovk::kH264, false, h264Packets(h264Units), {}},
  };
  for (uint16_t i = 0; i < kFrames; ++i) {
    rtptest::TestFrame f;
    f.nalus.push_back(rtptest::h265Nal(19, 50, i + 1));
    cases[0].frames.push_back(f.annexB());
    cases[1].frames.push_back(h265[i].annexB());
    f.nalus = {h264Units[i]};
    cases[2].frames.push_back(f.annexB());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool marked : {true, false}) {
      SCOPED_TRACE(marked ? "with markers" : "without markers");
      vtest::EncodedCollector out;
      auto s = makeSource(c.codec, c.noDecodeError, &out);
      s->setUseRtpTimestamp(true);
      for (const auto& p : marked ? c.packets : withoutMarkers(c.packets)) ASSERT_GE(feed(*s, p), 0);
      const auto got = out.frames();
      ASSERT_GE(got.size(), kFrames);
      for (size_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(got[i].data, c.frames[i]) << "frame " << i;
        EXPECT_EQ(got[i].timestamp, 3000u * i / 90) << "frame " << i;
      }
    }
  }
}

// A sender that leaves the marker off and loses a picture: the picture before the loss ends
// at the next packet of another time stamp whatever its number (once the reorder buffer gives
// up the lost one, 128 packets on), and the stream's last picture leaves at the flush that
// ends the stream. H.264 single-unit pictures 0 to 139 (0 and 4 key pictures), 3 lost.
TEST(VideoSource, APictureWithoutMarkerEndsAtTheNextPictureAfterALossAndTheLastAtTheFlush) {
  constexpr uint64_t kPictures = 140, kLost = 3;
  std::vector<std::vector<uint8_t>> units, expected;
  for (uint64_t i = 0; i < kPictures; ++i) {
    units.push_back(h264Nal(i == 0 || i == 4 ? 5 : 1, 200, uint32_t(i + 1)));
    rtptest::TestFrame f;
    f.nalus = {units.back()};
    expected.push_back(f.annexB());
  }
  const auto packets = withoutMarkers(h264Packets(units));
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH264, false, &out);
  s->setUseRtpTimestamp(true);
  for (size_t i = 0; i < packets.size(); ++i)
    if (i != kLost) { ASSERT_GE(feed(*s, packets[i]), 0) << "packet " << i; }
  auto arrived = [&out] {
    std::vector<uint64_t> t;
    for (const auto& f : out.frames()) t.push_back((f.timestamp * 90 + 1500) / 3000);
    return t;
  };
  std::vector<uint64_t> all;
  for (uint64_t i = 0; i < kPictures; ++i)
    if (i != kLost) all.push_back(i);
  const auto before = arrived();
  EXPECT_EQ(before, std::vector<uint64_t>(all.begin(), all.end() - 1)) << "the last picture may still go on; got " << before.size() << ", the last " << (before.empty() ? 0 : before.back());
  s->flush();
  const auto after = arrived();
  ASSERT_EQ(after, all) << "got " << after.size() << ", the last " << (after.empty() ? 0 : after.back());
  const auto got = out.frames();
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].data, expected[all[k]]) << "picture " << all[k];
}

// Pictures of H.264 units as RTP packets of payload type 96 without markers, as a sender that
// leaves the marker off sends them, from sequence number 1: picture i has time stamp 3000 i
// (33 ms apart), each unit of at most 1000 bytes goes in one packet, a larger one in FU-A
// fragments of 1000 bytes. *pictureOf gets each packet's picture.
std::vector<std::vector<uint8_t>> markerlessPictures(const std::vector<std::vector<std::vector<uint8_t>>>& pictures,
                                                     std::vector<size_t>* pictureOf) {
  std::vector<std::vector<uint8_t>> out;
  uint16_t seq = 1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (const auto& unit : pictures[i]) {
      std::vector<std::vector<uint8_t>> one = withoutMarkers(h264Packets({unit}));
      for (auto& p : one) {
        p[2] = uint8_t(seq >> 8);
        p[3] = uint8_t(seq & 0xff);
        ++seq;
        const uint32_t ts = uint32_t(3000 * i);
        for (int b = 0; b < 4; ++b) p[4 + b] = uint8_t(ts >> (24 - 8 * b));
        out.push_back(p);
        pictureOf->push_back(i);
      }
    }
  }
  return out;
}

// A picture whose packets carry no marker ends when a packet of another time stamp comes after
// it in sequence. Across a loss that packet comes only when the reorder buffer gives the gap up
// (128 packets on, or the flush that ends the stream): the missing packet may be a further
// slice of the held picture, arriving out of order, so the held picture waits with the packets
// after the gap; a picture the loss made incomplete never leaves. Reordering without loss keeps
// every picture, in order, each leaving once the packet after it is in place (a packet that
// comes in order goes in at once; those it lets follow leave the reorder buffer at the next
// offer). Both error modes.
// Pictures 0 and 4 are key pictures; each picture's time is checked after every packet.
TEST(VideoSource, APictureWithoutMarkerLeavesWhenAPacketOfTheNextPictureArrivesAcrossALoss) {
  constexpr int kAtFlush = -1, kNever = -2;
  constexpr size_t kPictures = 10;
  auto unitsOf = [](size_t picture, size_t units, size_t size) {
    std::vector<std::vector<uint8_t>> u;
    for (size_t k = 0; k < units; ++k)
      u.push_back(h264Nal(picture == 0 || picture == 4 ? 5 : 1, size, uint32_t(picture * 8 + k + 1)));
    return u;
  };
  // Every picture one packet, or two FU-A fragments, or picture 2 in three one-packet slices.
  auto pictures = [&](size_t size, size_t slicesOfTwo) {
    std::vector<std::vector<std::vector<uint8_t>>> p;
    for (size_t i = 0; i < kPictures; ++i) p.push_back(unitsOf(i, i == 2 ? slicesOfTwo : 1, size));
    return p;
  };
  // Packet indexes 0..n-1 without the lost ones, then moved where they arrive.
  auto arrival = [](size_t n, std::vector<size_t> lost, std::vector<std::pair<size_t, size_t>> swaps = {}) {
    std::vector<size_t> a;
    for (size_t i = 0; i < n; ++i)
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) a.push_back(i);
    for (const auto& s : swaps) std::swap(a[s.first], a[s.second]);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<std::vector<uint8_t>>> pictures;
    std::vector<size_t> arrives;  // packet indexes in the order they arrive
    std::vector<int> dueOn;       // per picture: the packet whose arrival delivers it
  } cases[] = {
      {"one packet a picture, picture 3 lost", pictures(200, 1), arrival(10, {3}),
       {1, 2, kAtFlush, kNever, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush}},
      {"two packets a picture, the first of picture 3 lost", pictures(1500, 1), arrival(20, {6}),
       {2, 4, kAtFlush, kNever, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush}},
      {"two packets a picture, the last of picture 3 lost", pictures(1500, 1), arrival(20, {7}),
       {2, 4, 6, kNever, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush}},
      {"one packet a picture, the last picture lost", pictures(200, 1), arrival(10, {9}),
       {1, 2, 3, 4, 5, 6, 7, 8, kAtFlush, kNever}},
      {"one packet a picture, 4 before 3, none lost", pictures(200, 1), arrival(10, {}, {{3, 4}}),
       {1, 2, 3, 5, 5, 6, 7, 8, 9, kAtFlush}},
      // Picture 2 is packets 2 to 4, picture 3 packet 5, and so on.
      {"picture 2 in three slices, the middle one lost", pictures(200, 3), arrival(12, {3}),
       {1, 2, kNever, kNever, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush, kAtFlush}},
  };
  // A case ends at its first wrong step; the next case still runs.
  auto run = [](const Case& c, bool noDecodeError) {
    std::vector<size_t> pictureOf;
    const auto packets = markerlessPictures(c.pictures, &pictureOf);
    std::vector<std::vector<uint8_t>> whole;
    for (const auto& units : c.pictures) {
      rtptest::TestFrame f;
      f.nalus = units;
      whole.push_back(f.annexB());
    }
    vtest::EncodedCollector out;
    auto s = makeSource(vexo::ovk::kH264, noDecodeError, &out);
    s->setUseRtpTimestamp(true);
    auto delivered = [&out, &whole] {
      std::vector<size_t> got;
      for (const auto& f : out.frames()) {
        got.push_back(size_t((f.timestamp * 90 + 1500) / 3000));
        EXPECT_TRUE(got.back() < whole.size() && f.data == whole[got.back()]) << "picture " << got.back() << " is not whole";
      }
      return got;
    };
    std::vector<size_t> arrived;
    for (const size_t packet : c.arrives) {
      ASSERT_GE(feed(*s, packets[packet]), 0) << "packet " << packet;
      arrived.push_back(packet);
      std::vector<size_t> due;
      for (size_t i = 0; i < kPictures; ++i)
        if (c.dueOn[i] >= 0 && std::find(arrived.begin(), arrived.end(), size_t(c.dueOn[i])) != arrived.end())
          due.push_back(i);
      ASSERT_EQ(delivered(), due) << "after packet " << packet << " (picture " << pictureOf[packet] << ")";
    }
    s->flush();
    std::vector<size_t> all;
    for (size_t i = 0; i < kPictures; ++i)
      if (c.dueOn[i] != kNever) all.push_back(i);
    EXPECT_EQ(delivered(), all) << "after the flush";
  };
  // Without decode errors the source has no reorder buffer until picture 0 ends without a
  // marker (in every case the packet after it in number carries picture 1): from then on it
  // ends pictures as the source with decode errors does.
  for (const bool noDecodeError : {false, true}) {
    SCOPED_TRACE(noDecodeError ? "without decode errors" : "selective errors");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      run(c, noDecodeError);
    }
  }
}

// Pictures of one or more slices, each slice one NAL unit of 204 bytes in one packet, from
// sequence number 1, picture i at time stamp 3000 i: the marker on each picture's last packet
// for a marked sender, on none for one that leaves it off. Key pictures as given.
struct SlicedStream {
  std::vector<std::vector<uint8_t>> packets;            // in sending order
  std::vector<std::pair<size_t, size_t>> sliceOf;       // per packet: picture, slice
  std::vector<std::vector<std::vector<uint8_t>>> units;  // per picture, its slices
};

SlicedStream slicedPictures(VideoCodec codec, size_t pictures, size_t slices, bool marked,
                            const std::vector<size_t>& keys) {
  const bool h265 = codec == vexo::ovk::kH265;
  SlicedStream out;
  uint16_t seq = 1;
  for (size_t i = 0; i < pictures; ++i) {
    const bool key = std::find(keys.begin(), keys.end(), i) != keys.end();
    out.units.emplace_back();
    for (size_t k = 0; k < slices; ++k) {
      const uint32_t seed = uint32_t(i * 16 + k + 1);
      out.units.back().push_back(h265 ? rtptest::h265Nal(key ? 19 : 1, 204, seed) : h264Nal(key ? 5 : 1, 204, seed));
      RtpFields f;
      f.pt = h265 ? 119 : 96;
      f.seq = seq++;
      f.ts = uint32_t(3000 * i);
      f.marker = marked && k + 1 == slices;
      out.packets.push_back(makeRtp(f, out.units.back().back()));
      out.sliceOf.push_back({i, k});
    }
  }
  return out;
}

// Reordering, loss and copies of packets never cut a picture: every picture leaves in order and
// byte for byte as sent, or, when a loss took a packet of it, as far as it arrived, or not at
// all. A picture whose end a source holds (one with a reorder buffer: H.265 always, H.264 when
// incomplete frames may leave, and H.264 without decode errors once the sender was seen to
// leave the marker off) and whose further slice was lost leaves with the slices before the
// loss once the gap is given up (here the flush that ends the stream); H.264 without decode
// errors ends a marked sender's picture only at its marker. After a loss the
// pictures up to the next key picture (7) cannot be decoded and never leave. Ten pictures,
// 0 and 7 key pictures, in one or two slices, marked or not, H.264 and H.265, both error modes.
TEST(VideoSource, ReorderingLossAndCopiesNeverCutAPicture) {
  constexpr size_t kPictures = 10;
  // A whole key picture may overtake pictures still incomplete before it: none lies within
  // the reordering of a row.
  const std::vector<size_t> keys = {0, 7};
  // Packet positions of a picture's first and last slice with s slices a picture.
  auto first = [](size_t picture, size_t s) { return picture * s; };
  auto last = [](size_t picture, size_t s) { return picture * s + s - 1; };
  auto inOrder = [](size_t s) {
    std::vector<size_t> a;
    for (size_t i = 0; i < kPictures * s; ++i) a.push_back(i);
    return a;
  };
  // Packet `p` taken out and put back to arrive right after packet `after`.
  auto moved = [](std::vector<size_t> a, size_t p, size_t after) {
    EXPECT_NE(p, after);
    a.erase(std::find(a.begin(), a.end(), p));
    a.insert(std::find(a.begin(), a.end(), after) + 1, p);
    return a;
  };
  auto without = [](std::vector<size_t> a, size_t p) {
    a.erase(std::find(a.begin(), a.end(), p));
    return a;
  };
  auto copyAfter = [](std::vector<size_t> a, size_t p, size_t after) {
    a.insert(std::find(a.begin(), a.end(), after) + 1, p);
    return a;
  };
  std::vector<size_t> all, afterLossOf3;
  for (size_t i = 0; i < kPictures; ++i) {
    all.push_back(i);
    if (i < 3 || i >= 7) afterLossOf3.push_back(i);
  }
  struct Case {
    const char* what;
    std::function<std::vector<size_t>(size_t slices)> arrives;  // packet positions, in order
    // The pictures that leave with one slice a picture and with two: whole, or as far as they
    // arrived where the source holds a picture's end.
    std::vector<size_t> leaveOfOne, leaveOfTwo;
    bool lossy;
  } cases[] = {
      {"in order", inOrder, all, all, false},
      {"picture 3's last packet after picture 4's first (1, 2, 3, 5, 4, 6, 7)",
       [&](size_t s) { return moved(inOrder(s), last(3, s), first(4, s)); }, all, all, false},
      {"picture 3's last packet three packets late",
       [&](size_t s) { return moved(inOrder(s), last(3, s), last(3, s) + 3); }, all, all, false},
      {"picture 4's first packet before picture 3's first",
       [&](size_t s) { return moved(inOrder(s), first(4, s), first(3, s) - 1); }, all, all, false},
      {"picture 3's last packet after picture 4's last",
       [&](size_t s) { return moved(inOrder(s), last(3, s), last(4, s)); }, all, all, false},
      {"picture 3's first packet twice",
       [&](size_t s) { return copyAfter(inOrder(s), first(3, s), first(3, s)); }, all, all, false},
      {"picture 2's last packet again right after picture 3's first",
       [&](size_t s) { return copyAfter(inOrder(s), last(2, s), first(3, s)); }, all, all, false},
      {"picture 3's last packet again after picture 5's first",
       [&](size_t s) { return copyAfter(inOrder(s), last(3, s), first(5, s)); }, all, all, false},
      {"picture 3's last packet late and twice",
       [&](size_t s) { return copyAfter(moved(inOrder(s), last(3, s), first(4, s)), last(3, s), first(5, s)); },
       all, all, false},
      {"picture 3's last packet lost", [&](size_t s) { return without(inOrder(s), last(3, s)); }, afterLossOf3,
       {0, 1, 2, 3, 7, 8, 9}, true},
      {"picture 3's first packet lost", [&](size_t s) { return without(inOrder(s), first(3, s)); }, afterLossOf3,
       afterLossOf3, true},
      {"picture 3's last packet lost, picture 4's first ahead of picture 3's first",
       [&](size_t s) { return without(moved(inOrder(s), first(4, s), first(3, s) - 1), last(3, s)); },
       afterLossOf3, {0, 1, 2, 3, 7, 8, 9}, true},
      {"the last picture's last packet lost",
       [&](size_t s) { return without(inOrder(s), last(kPictures - 1, s)); }, {0, 1, 2, 3, 4, 5, 6, 7, 8}, all,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t slices : {size_t(1), size_t(2)}) {
      SCOPED_TRACE(std::to_string(slices) + " slice(s) a picture");
      for (const VideoCodec codec : {vexo::ovk::kH264, vexo::ovk::kH265}) {
        SCOPED_TRACE(codec == vexo::ovk::kH264 ? "H.264" : "H.265");
        for (const bool noDecodeError : {false, true}) {
          SCOPED_TRACE(noDecodeError ? "without decode errors" : "selective errors");
          for (const bool marked : {true, false}) {
            // Without a reorder buffer nothing ends a marked sender's frame but its marker; the
            // source takes one up when picture 0 ends without one.
            const bool holdsEnds = codec == vexo::ovk::kH265 || !noDecodeError || !marked;
            SCOPED_TRACE(marked ? "marked sender" : "sender without markers");
            const SlicedStream stream = slicedPictures(codec, kPictures, slices, marked, keys);
            const std::vector<size_t> arrives = c.arrives(slices);
            std::vector<size_t> expected = slices == 1 ? c.leaveOfOne : c.leaveOfTwo;
            // What each picture brings: its slices that arrived, in order.
            std::vector<std::vector<uint8_t>> brought(kPictures);
            std::vector<bool> whole(kPictures, true);
            for (size_t i = 0; i < kPictures; ++i) {
              rtptest::TestFrame f;
              for (size_t k = 0; k < slices; ++k) {
                if (std::find(arrives.begin(), arrives.end(), i * slices + k) != arrives.end())
                  f.nalus.push_back(stream.units[i][k]);
                else
                  whole[i] = false;
              }
              brought[i] = f.annexB();
            }
            if (!holdsEnds)
              expected.erase(std::remove_if(expected.begin(), expected.end(), [&](size_t i) { return !whole[i]; }),
                             expected.end());
            vtest::EncodedCollector out;
            auto s = makeSource(codec, noDecodeError, &out);
            s->setUseRtpTimestamp(true);
            for (const size_t p : arrives) EXPECT_GE(feed(*s, stream.packets[p]), 0) << "packet " << p;
            const size_t beforeFlush = out.frames().size();
            s->flush();
            const auto got = out.frames();
            std::vector<size_t> left;
            for (const auto& f : got) left.push_back(size_t((f.timestamp * 90 + 1500) / 3000));
            // Every combination runs: a failure here does not hide the others.
            EXPECT_EQ(left, expected);
            for (size_t k = 0; k < got.size(); ++k)
              EXPECT_TRUE(left[k] < kPictures && got[k].data == brought[left[k]])
                  << "picture " << left[k] << " is not what was sent of it";
            // Without a loss nothing waits for the end of the stream but the last picture of a
            // sender without markers (it may still go on).
            if (!c.lossy) { EXPECT_EQ(beforeFlush, expected.size() - (marked ? 0 : 1)); }
          }
        }
      }
    }
  }
}

// A picture whose further slice is lost leaves with the slices before the loss once the
// reorder buffer gives the gap up by its own rule, 128 packets on, before the stream ends; the
// pictures up to the next key picture cannot be decoded, the key picture and those after it
// leave whole. 150 pictures of two slices, 0 and 20 key pictures; picture 3's second slice lost.
TEST(VideoSource, APictureCutByALossLeavesAsFarAsItArrivedWhenTheReorderBufferGivesTheGapUp) {
  constexpr size_t kPictures = 150, kSlices = 2, kLost = 3 * kSlices + 1;
  for (const VideoCodec codec : {vexo::ovk::kH264, vexo::ovk::kH265}) {
    SCOPED_TRACE(codec == vexo::ovk::kH264 ? "H.264" : "H.265");
    for (const bool marked : {true, false}) {
      SCOPED_TRACE(marked ? "marked sender" : "sender without markers");
      const SlicedStream stream = slicedPictures(codec, kPictures, kSlices, marked, {0, 20});
      vtest::EncodedCollector out;
      auto s = makeSource(codec, false, &out);
      s->setUseRtpTimestamp(true);
      auto left = [&out] {
        std::vector<size_t> l;
        for (const auto& f : out.frames()) l.push_back(size_t((f.timestamp * 90 + 1500) / 3000));
        return l;
      };
      // Picture 3 waits while its gap may still be filled: the window is 128 packets.
      for (size_t p = 0; p < kLost + 128; ++p)
        if (p != kLost) { ASSERT_GE(feed(*s, stream.packets[p]), 0) << "packet " << p; }
      EXPECT_EQ(left(), (std::vector<size_t>{0, 1, 2}));
      for (size_t p = kLost + 128; p < stream.packets.size(); ++p) ASSERT_GE(feed(*s, stream.packets[p]), 0);
      const auto got = out.frames();
      const auto l = left();
      ASSERT_GE(l.size(), 5u);
      EXPECT_EQ((std::vector<size_t>(l.begin(), l.begin() + 5)), (std::vector<size_t>{0, 1, 2, 3, 20}));
      rtptest::TestFrame cut;
      cut.nalus = {stream.units[3][0]};
      EXPECT_EQ(got[3].data, cut.annexB()) << "picture 3 leaves with its first slice";
      for (size_t k = 4; k < l.size(); ++k) {
        EXPECT_EQ(l[k], 16 + k) << "the pictures after the key picture leave in order";
        rtptest::TestFrame f;
        f.nalus = stream.units[l[k]];
        EXPECT_EQ(got[k].data, f.annexB()) << "picture " << l[k];
      }
      EXPECT_GE(l.size(), kPictures - 20 - 1 + 4) << "every picture after the key picture but the last has left";
    }
  }
}

// A packet so late that the reorder buffer gave its number up still goes in, before a picture
// end that is held, which it leaves alone: where only whole frames leave (H.265 without decode
// errors), the picture it completes leaves and the pictures waiting behind that one follow, in
// order and whole. 90 pictures of two slices, only the first a key picture; picture 3's first
// slice arrives 136 packets late.
TEST(VideoSource, APacketLaterThanTheReorderWindowStillCompletesItsPicture) {
  constexpr size_t kPictures = 90, kSlices = 2, kLate = 3 * kSlices, kAfter = kLate + 136;
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked sender" : "sender without markers");
    const SlicedStream stream = slicedPictures(vexo::ovk::kH265, kPictures, kSlices, marked, {0});
    vtest::EncodedCollector out;
    auto s = makeSource(vexo::ovk::kH265, true, &out);
    s->setUseRtpTimestamp(true);
    auto left = [&out] {
      std::vector<size_t> l;
      for (const auto& f : out.frames()) l.push_back(size_t((f.timestamp * 90 + 1500) / 3000));
      return l;
    };
    for (size_t p = 0; p <= kAfter; ++p)
      if (p != kLate) { ASSERT_GE(feed(*s, stream.packets[p]), 0) << "packet " << p; }
    ASSERT_EQ(left(), (std::vector<size_t>{0, 1, 2})) << "picture 3 lacks its first slice";
    ASSERT_GE(feed(*s, stream.packets[kLate]), 0);
    for (size_t p = kAfter + 1; p < stream.packets.size(); ++p) ASSERT_GE(feed(*s, stream.packets[p]), 0);
    s->flush();
    const auto got = out.frames();
    ASSERT_EQ(got.size(), kPictures);
    for (size_t i = 0; i < kPictures; ++i) {
      rtptest::TestFrame f;
      f.nalus = stream.units[i];
      EXPECT_EQ(got[i].data, f.annexB()) << "picture " << i;
      EXPECT_EQ(got[i].timestamp, 3000u * i / 90) << "picture " << i;
    }
  }
}

// A sender whose sequence numbers jump back further than a late packet can lie (1024 numbers
// before the held packet: a restart) is no late sender: its packets still end the picture held
// before them and are held in turn, so a sender without markers goes on delivering its
// pictures after the jump (from the key picture sent with it). H.265 pictures of one packet,
// 0 and 10 key pictures; numbers from 30001, then from 10 on numbers that far back.
TEST(VideoSource, PicturesGoOnAfterTheSequenceNumbersJumpBackFar) {
  constexpr size_t kPictures = 20, kJump = 10;
  for (const int back : {1025, 29000}) {
    SCOPED_TRACE("back by " + std::to_string(back));
    for (const bool noDecodeError : {false, true}) {
      SCOPED_TRACE(noDecodeError ? "without decode errors" : "selective errors");
      for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked sender" : "sender without markers");
        vtest::EncodedCollector out;
        auto s = makeSource(vexo::ovk::kH265, noDecodeError, &out);
        s->setUseRtpTimestamp(true);
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = 0; i < kPictures; ++i) {
          RtpFields f;
          // The first after the jump lies `back` numbers before the last one before it.
          f.seq = uint16_t(i < kJump ? 30001 + i : 30001 + i - 1 - back);
          f.ts = uint32_t(3000 * i);
          f.marker = marked;
          rtptest::TestFrame picture;
          picture.nalus = {rtptest::h265Nal(i == 0 || i == kJump ? 19 : 1, 204, uint32_t(i + 1))};
          sent.push_back(picture.annexB());
          ASSERT_GE(feed(*s, makeRtp(f, picture.nalus[0])), 0) << "picture " << i;
        }
        s->flush();
        const auto got = out.frames();
        std::vector<size_t> left;
        for (const auto& f : got) left.push_back(size_t((f.timestamp * 90 + 1500) / 3000));
        ASSERT_GE(left.size(), 10u);
        EXPECT_EQ((std::vector<size_t>(left.end() - 10, left.end())),
                  (std::vector<size_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}))
            << "the pictures after the jump";
        for (size_t k = 0; k < got.size(); ++k)
          EXPECT_TRUE(left[k] < kPictures && got[k].data == sent[left[k]]) << "picture " << left[k];
      }
    }
  }
}

// A copy of an old packet, up to 1024 numbers before the held end of a picture, is a late
// packet: it leaves the held picture alone, which leaves whole with its further slice.
// 520 H.265 pictures of two slices, marked; the copy arrives between picture 515's slices.
TEST(VideoSource, ALateCopyUpTo1024PacketsBackLeavesTheHeldPictureWhole) {
  constexpr size_t kPictures = 520, kSlices = 2, kPicture = 515, kHeld = kPicture * kSlices;
  for (const size_t back : {size_t(1), size_t(300), size_t(1024)}) {
    SCOPED_TRACE("back by " + std::to_string(back));
    for (const bool noDecodeError : {false, true}) {
      SCOPED_TRACE(noDecodeError ? "without decode errors" : "selective errors");
      const SlicedStream stream = slicedPictures(vexo::ovk::kH265, kPictures, kSlices, true, {0});
      vtest::EncodedCollector out;
      auto s = makeSource(vexo::ovk::kH265, noDecodeError, &out);
      s->setUseRtpTimestamp(true);
      for (size_t p = 0; p < stream.packets.size(); ++p) {
        ASSERT_GE(feed(*s, stream.packets[p]), 0) << "packet " << p;
        if (p == kHeld) { ASSERT_GE(feed(*s, stream.packets[kHeld - back]), 0) << "the copy"; }
      }
      const auto got = out.frames();
      ASSERT_EQ(got.size(), kPictures);
      for (size_t i = 0; i < kPictures; ++i) {
        rtptest::TestFrame f;
        f.nalus = stream.units[i];
        EXPECT_EQ(got[i].data, f.annexB()) << "picture " << i;
      }
    }
  }
}

// Frames take the senders' times handed in with their packets (a recording's item times),
// paced by their RTP clock: the senders' jitter leaves them where their clock puts them, a jump
// of the sender times (a pause, a clock that moved) moves them with it, and without times (0)
// they keep their RTP times.
TEST(VideoSource, FramesFollowTheSenderTimesPacedByTheirRtpClock) {
  struct Case {
    const char* what;
    std::vector<uint32_t> senderMs;  // of pictures 0..n, each 40 ms apart on the RTP clock
    std::vector<uint64_t> expected;
  } cases[] = {
      {"sender times as the RTP clock", {1000, 1040, 1080, 1120}, {1000, 1040, 1080, 1120}},
      {"late by up to 100 ms: jitter", {1000, 1100, 1080, 1190}, {1000, 1040, 1080, 1120}},
      {"early by up to 30 ms: jitter", {1000, 1015, 1080, 1120}, {1000, 1040, 1080, 1120}},
      // The band's limits: 100 ms later and 30 ms earlier still stay on the clock, one more
      // millisecond either way (or an earlier picture inside the later band's width) sets the
      // pace anew; a picture never goes back, so one set before the last waits 1 ms behind it.
      {"100 ms late: the limit", {1000, 1140, 1080, 1120}, {1000, 1040, 1080, 1120}},
      {"101 ms late: set anew", {1000, 1141, 1181, 1221}, {1000, 1141, 1181, 1221}},
      {"30 ms early: the limit", {1000, 1010, 1080, 1120}, {1000, 1040, 1080, 1120}},
      {"31 ms early: set anew", {1000, 1009, 1049, 1089}, {1000, 1009, 1049, 1089}},
      {"60 ms early: set anew", {1000, 980, 1020, 1060}, {1000, 1001, 1020, 1060}},
      {"3 s later from picture 2 on", {1000, 1040, 4080, 4120}, {1000, 1040, 4080, 4120}},
      {"8 s earlier from picture 2 on (a pause left out)", {9000, 9040, 1080, 1120}, {9000, 9040, 9041, 9042}},
      {"no sender times", {0, 0, 0, 0}, {0, 40, 80, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < c.senderMs.size(); ++i) units.push_back(h264Nal(i == 0 ? 5 : 1, 200, uint32_t(i + 1)));
    auto packets = h264Packets(units);
    // 40 ms apart on the 90 kHz clock.
    for (size_t i = 0; i < packets.size(); ++i) {
      const uint32_t ts = uint32_t(3600 * i);
      for (int b = 0; b < 4; ++b) packets[i][4 + b] = uint8_t(ts >> (24 - 8 * b));
    }
    vtest::EncodedCollector out;
    auto s = makeSource(vexo::ovk::kH264, true, &out);
    for (size_t i = 0; i < packets.size(); ++i)
      ASSERT_GE(s->inputRtp(packets[i].data(), uint32_t(packets[i].size()), c.senderMs[i], 0), 0);
    EXPECT_EQ(times(out), c.expected);
  }
}

// A picture sent in several units (slices), each the last packet of its own unit, stays whole
// with a reorder buffer, whether the sender marks its frames or not: a unit's end is taken as
// its frame's end only when the next packet carries another picture.
TEST(VideoSource, PicturesInSeveralSlicesStayWhole) {
  for (const bool marked : {true, false}) {
  SCOPED_TRACE(marked ? "with markers" : "without markers");
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  s->setUseRtpTimestamp(true);
  uint16_t seq = 1;
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t frame = 0; frame <= 8; ++frame) {
    rtptest::TestFrame f;
    const uint8_t type = frame == 0 ? 19 : 1;
    for (int slice = 0; slice < 3; ++slice) {
      f.nalus.push_back(rtptest::h265Nal(type, 300, frame * 3 + slice));
      RtpFields fields;
      fields.seq = seq++;
      fields.ts = 3000 * frame;
      fields.marker = marked && slice == 2;
      ASSERT_GE(feed(*s, makeRtp(fields, f.nalus.back())), 0);
    }
    sent.push_back(f.annexB());
  }
  // The last picture of a sender without markers waits for a next packet.
  const auto got = out.frames();
  ASSERT_GE(got.size(), sent.size() - 1);
  for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(got[i].data, sent[i]) << "frame " << i;
  }
}


// A small key picture sent as one aggregation packet (STAP-A: SPS, PPS and the IDR slice) with
// the marker ends its frame like any other, at the start of the stream and in its middle: a
// packet that only begins with parameter sets is not one that holds nothing else.
TEST(VideoSource, ASmallKeyPictureAggregatedWithItsParameterSetsEndsItsFrame) {
  constexpr uint32_t kPictures = 12;
  auto isKey = [](uint32_t i) { return i % 5 == 0; };
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH264, false, &out);
  s->setUseRtpTimestamp(true);
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < kPictures; ++i) {
    rtptest::TestFrame f;
    if (isKey(i)) f.nalus = {h264Nal(7, 12, i), h264Nal(8, 5, i), h264Nal(5, 30, i)};
    else f.nalus = {h264Nal(1, 20, i)};
    std::vector<uint8_t> payload;
    if (f.nalus.size() == 1) {
      payload = f.nalus[0];
    } else {
      payload.push_back(0x78);  // STAP-A, nal_ref_idc 3
      for (const auto& n : f.nalus) {
        payload.push_back(static_cast<uint8_t>(n.size() >> 8));
        payload.push_back(static_cast<uint8_t>(n.size() & 0xff));
        payload.insert(payload.end(), n.begin(), n.end());
      }
    }
    ASSERT_LT(payload.size(), 100u) << "the case wants a key packet smaller than any picture";
    RtpFields fields;
    fields.pt = 96;
    fields.seq = static_cast<uint16_t>(i + 1);
    fields.ts = 3000 * i;
    fields.marker = true;
    ASSERT_GE(feed(*s, makeRtp(fields, payload)), 0) << "picture " << i;
    sent.push_back(f.annexB());
  }
  const auto got = out.frames();
  ASSERT_EQ(got.size(), sent.size()) << "pictures after a key picture were lost";
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].data, sent[i]) << "picture " << i;
}

}  // namespace

namespace {

// An H.265 aggregation packet of the units.
std::vector<uint8_t> h265Aggregate(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> payload = {48 << 1, 1};
  for (const auto& u : units) {
    payload.push_back(static_cast<uint8_t>(u.size() >> 8));
    payload.push_back(static_cast<uint8_t>(u.size() & 0xff));
    payload.insert(payload.end(), u.begin(), u.end());
  }
  return payload;
}

std::vector<uint8_t> withStartCode(const std::vector<uint8_t>& nal) {
  std::vector<uint8_t> out = {0, 0, 0, 1};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

// The bytes an RTP packet pads itself with are no part of its frame.
TEST(VideoSource, PaddingStaysOutOfTheFrame) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  const auto nal = rtptest::h265Nal(19, 50, 1);
  RtpFields fields = RtpFields::marked(1);
  fields.padding = 12;
  EXPECT_EQ(1, feed(*s, makeRtp(fields, nal)));
  const auto frames = out.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(withStartCode(nal), frames[0].data);
}

// An aggregation packet that carries a key unit is a key packet whatever unit comes first: a
// stream that opens with SEI and then its IDR picture starts with that picture.
TEST(VideoSource, AnAggregationWithAKeyUnitBehindAnotherStartsTheStream) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  const auto sei = rtptest::h265Nal(39, 10, 1);
  const auto idr = rtptest::h265Nal(19, 40, 2);
  EXPECT_EQ(1, feed(*s, makeRtp(RtpFields::marked(1), h265Aggregate({sei, idr}))));
  const auto frames = out.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(frames[0].key);
  std::vector<uint8_t> both = withStartCode(sei);
  const auto second = withStartCode(idr);
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(both, frames[0].data);
}

// Only pictures with a sequence parameter set tell their size: the frames after them carry
// the size last told.
TEST(VideoSource, FramesWithoutParameterSetsCarryTheLastSizeTold) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, true, &out);
  std::vector<uint8_t> sps = {33 << 1, 1};
  const auto body = rtptest::h265SpsBody(320, 240, 8, 8);
  sps.insert(sps.end(), body.begin(), body.end());
  EXPECT_EQ(1, feed(*s, makeRtp(RtpFields::marked(1, 0),
                                h265Aggregate({rtptest::h265Nal(32, 20, 1), sps, rtptest::h265Nal(34, 8, 1),
                                               rtptest::h265Nal(19, 40, 1)}))));
  EXPECT_EQ(2, feed(*s, makeRtp(RtpFields::marked(2, 3000), rtptest::h265Nal(1, 40, 2))));
  const auto frames = out.frames();
  ASSERT_EQ(2u, frames.size());
  for (const auto& f : frames) {
    EXPECT_EQ(320, f.width);
    EXPECT_EQ(240, f.height);
  }
}

// Sequence number 0 is a packet like any other: a packet after it that comes before its
// predecessor waits for it as after any other number.
TEST(VideoSource, SequenceNumberZeroHoldsTheNextButOneLikeAnyOther) {
  vtest::EncodedCollector out;
  auto s = makeSource(vexo::ovk::kH265, false, &out);
  s->setUseRtpTimestamp(true);
  // Picture n is stamped n ms; packet 2 waits for 1, and leaves once 3 is offered.
  for (uint16_t seq : {uint16_t(65535), uint16_t(0), uint16_t(2), uint16_t(1), uint16_t(3)})
    EXPECT_EQ(seq, feed(*s, idrPacket(seq, 90u * static_cast<uint16_t>(seq + 1))));
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4}), times(out));
}

}  // namespace
