// The software decoder and encoder: listeners, queues, settings, key frames, fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <regex>

#include "codec_options.h"
#include "frame_buffers.h"
#include "h264_impl.h"
#include "h265_impl.h"
#include "software_decoder.h"
#include "software_encoder.h"
#include "stat_window.h"
#include "test_util.h"
#include "x264_encoder_impl.h"
#include "video_test_util.h"

namespace {

using vexo::ovk::kH264;
using vexo::ovk::kH265;
using vexo::ovk::kVp8;
using vexo::ovk::kVp9;

// Gives the encoder one test picture of width x height (pattern `seed`) taken at `ms`; its result.
int encodePicture(SoftwareEncoder& enc, int width, int height, int seed = 0, uint32_t ms = 0) {
  return enc.inputFrame(webrtc::VideoFrame(vtest::makePicture(width, height, seed), ms, ms, webrtc::kVideoRotation_0),
                        false);
}

// The default settings of a codec `type`, at width x height.
webrtc::VideoCodec settingsOf(webrtc::VideoCodecType type, int width, int height) {
  webrtc::VideoCodec s;
  webrtc::VideoCodingModule::Codec(type, &s);
  s.width = width;
  s.height = height;
  return s;
}

// A single-threaded software encoder of `codec` (libx264 for H.264 when `useX264`) whose output
// a collector keeps.
struct CollectedEncoder {
  explicit CollectedEncoder(vexo::ovk::VideoCodec codec, bool useX264 = false) : enc(false, useX264) {
    enc.setCodec(codec);
    enc.setTransport(&out);
  }
  SoftwareEncoder enc;
  vtest::EncodedCollector out;  // the encoder's transport
};

// An encoded image over bytes the test keeps.
webrtc::EncodedImage imageOf(std::vector<uint8_t>& bytes, bool key, uint32_t ts = 0) {
  webrtc::EncodedImage image(bytes.data(), bytes.size(), bytes.size());
  image._frameType = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
  image._timeStamp = ts;
  image._encodedWidth = 64;
  image._encodedHeight = 48;
  return image;
}

TEST(ListenerTest, SharedListenerFirstThenRawAndExpiredOnesAreSkipped) {
  SoftwareEncoder encoder(false, false);
  std::vector<uint8_t> bytes{0, 0, 0, 1, 0x65, 1, 2, 3};
  webrtc::EncodedImage image = imageOf(bytes, true);

  // Nobody listens: dropped silently.
  EXPECT_EQ(0, encoder.Encoded(image, nullptr, nullptr));

  auto shared = std::make_shared<vtest::EncodedCollector>();
  vtest::EncodedCollector raw;
  shared->result = 5;
  raw.result = 7;
  encoder.setTransport(std::weak_ptr<EncodedFrameTransport>(shared));
  encoder.setTransport(&raw);
  EXPECT_EQ(7, encoder.Encoded(image, nullptr, nullptr));  // the last listener's answer
  EXPECT_EQ(1u, shared->frames().size());
  EXPECT_EQ(1u, raw.frames().size());

  shared.reset();  // the weak reference expires
  EXPECT_EQ(7, encoder.Encoded(image, nullptr, nullptr));
  EXPECT_EQ(2u, raw.frames().size());

  auto again = std::make_shared<vtest::EncodedCollector>();
  encoder.setTransport(std::weak_ptr<EncodedFrameTransport>(again));
  encoder.setTransport(static_cast<EncodedFrameTransport*>(nullptr));  // clears both
  EXPECT_EQ(0, encoder.Encoded(image, nullptr, nullptr));
  EXPECT_EQ(0u, again->frames().size());
  EXPECT_EQ(2u, raw.frames().size());
}

TEST(InterfaceTest, FixedAnswers) {
  EXPECT_EQ(16u, VideoDecoder::waitingMaxSize(true));
  EXPECT_EQ(48u, VideoDecoder::waitingMaxSize(false));
  EXPECT_EQ(8u, VideoEncoder::waitingMaxSize(true));
  EXPECT_EQ(24u, VideoEncoder::waitingMaxSize(false));
  EXPECT_TRUE(SWDecoder::isSupported(static_cast<vexo::ovk::VideoCodec>(99)));
  std::unique_ptr<SWDecoder> dec(SWDecoder::create(kH264, false));
  EXPECT_EQ(1001, dec->setYuvFormat(vexo::ovk::kFourCCI420));
  EXPECT_EQ(vexo::ovk::makeFourCC('I', '4', '2', '0'), dec->getYuvFormat());
  std::unique_ptr<SWEncoder> enc(SWEncoder::create(kH264, false, false));
  EXPECT_FALSE(enc->isHardware());
  EXPECT_EQ(1001, enc->setYuvFormat(vexo::ovk::kFourCCI420));
  EXPECT_EQ(vexo::ovk::kFourCCI420, enc->getYuvFormat());
}

TEST(DefaultBitrateTest, TableByLongerSide) {
  struct Case {
    int w, h;
    uint32_t lower, upper;
  } cases[] = {{1920, 1080, 1500000, 5000000}, {1919, 1080, 700000, 2100000},
               {320, 180, 30000, 200000},      {100, 5000, 3000000, 20000000},
               {0, 0, 30000, 200000},          {640, 360, 250000, 700000}};
  for (const Case& c : cases) {
    auto r = VideoEncoder::getDefaultBitrate(c.w, c.h);
    EXPECT_EQ(c.lower, r.first) << c.w << "x" << c.h;
    EXPECT_EQ(c.upper, r.second) << c.w << "x" << c.h;
  }
}

TEST(DefaultBitrateTest, FormulaAndItsFloorForTinyPictures) {
  EXPECT_EQ(2720u, SoftwareEncoder::defaultKbit(1920, 1080));
  EXPECT_EQ(1792u, SoftwareEncoder::defaultKbit(1280, 720));
  EXPECT_EQ(880u, SoftwareEncoder::defaultKbit(640, 360));
  EXPECT_EQ(424u, SoftwareEncoder::defaultKbit(320, 180));
  EXPECT_EQ(5592u, SoftwareEncoder::defaultKbit(3840, 2160));
  // The fit itself gives 0 or less here.
  EXPECT_EQ(30u, SoftwareEncoder::defaultKbit(8, 8));
  EXPECT_EQ(30u, SoftwareEncoder::defaultKbit(2, 2));
  EXPECT_EQ(30u, SoftwareEncoder::defaultKbit(0, 0));
}

TEST(EncoderSettingsTest, KeyFrameIntervalBounds) {
  SoftwareEncoder enc(false, false);
  EXPECT_EQ(1008, enc.setKeyFrameInterval(999));
  EXPECT_EQ(1008, enc.setKeyFrameInterval(25001));
  EXPECT_EQ(5000u, enc.keyFrameInterval());
  EXPECT_EQ(0, enc.setKeyFrameInterval(1000));
  EXPECT_EQ(1000u, enc.keyFrameInterval());
  EXPECT_EQ(0, enc.setKeyFrameInterval(25000));
  EXPECT_EQ(25000u, enc.keyFrameInterval());
}

TEST(EncoderSettingsTest, FrameRateZeroIsRefusedAndHighRatesAreCapped) {
  SoftwareEncoder enc(false, false);
  EXPECT_EQ(1008, enc.setFramerate(0));
  EXPECT_EQ(1008, enc.setFramerate(-5));
  EXPECT_EQ(30, enc.frameRate());
  EXPECT_EQ(0, enc.setFramerate(256));  // once its low byte, 0
  EXPECT_EQ(255, enc.frameRate());
  EXPECT_EQ(0, enc.setFramerate(15));
  EXPECT_EQ(15, enc.frameRate());
  // The idle wait never divides by zero and stays within 5..50 ms.
  EXPECT_EQ(50, SoftwareEncoder::idleWaitMs(0));
  EXPECT_EQ(50, SoftwareEncoder::idleWaitMs(1));
  EXPECT_EQ(8, SoftwareEncoder::idleWaitMs(30));
  EXPECT_EQ(5, SoftwareEncoder::idleWaitMs(255));
  EXPECT_EQ(17u, SoftwareEncoder::kIdlePassesPerUpdate);
  EXPECT_EQ(10, SoftwareDecoder::kIdleSleepMs);
  EXPECT_EQ(11u, SoftwareDecoder::kIdlePassesPerUpdate);
}

TEST(EncoderSettingsTest, CodecThreadsBelowOneAreRefused) {
  SoftwareEncoder enc(false, false);
  enc.setCodec(kVp8);
  EXPECT_EQ(1008, enc.setCodecThreadNum(0));
  EXPECT_EQ(1008, enc.setCodecThreadNum(-2));
  EXPECT_EQ(0, enc.setCodecThreadNum(256));  // once its low byte, 0
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  EXPECT_EQ(0, encodePicture(enc, 64, 48));
  EXPECT_TRUE(enc.hasCodecObject());
  EXPECT_EQ(1u, out.frames().size());
  // A frame without pixels is refused and leaves the codec as it is.
  const webrtc::VideoFrame empty(rtc::scoped_refptr<webrtc::VideoFrameBuffer>(), 0, 0, webrtc::kVideoRotation_0);
  EXPECT_EQ(1015, enc.inputFrame(empty, false));
  EXPECT_EQ(1015, enc.inputFrame(empty, true));
  EXPECT_TRUE(enc.hasCodecObject());
  EXPECT_EQ(0, encodePicture(enc, 64, 48, 1, 40));
  EXPECT_EQ(2u, out.frames().size());
}

TEST(EncoderSettingsTest, SetBitrateDrivesTheCodecSettings) {
  SoftwareEncoder enc(false, false);
  enc.setCodec(kVp8);
  EXPECT_EQ(1008, enc.setBitrate(-1));
  EXPECT_EQ(1008, enc.setBitrate(1023)) << "under 1 kbit/s";
  EXPECT_EQ(0, enc.setBitrate(1024));
  EXPECT_EQ(0, enc.setBitrate(1000000));
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  EXPECT_EQ(0, encodePicture(enc, 64, 48));
  EXPECT_EQ(976u, enc.settings().startBitrate);
  EXPECT_EQ(976u, enc.settings().targetBitrate);
  EXPECT_EQ(1952u, enc.settings().maxBitrate);
  EXPECT_EQ(244u, enc.settings().minBitrate);
  EXPECT_EQ(64, enc.settings().width);
}

TEST(EncoderSettingsTest, DefaultBitrateFollowsThePictureSize) {
  CollectedEncoder e(kVp8);
  ASSERT_EQ(0, encodePicture(e.enc, 1920, 1080));
  EXPECT_EQ(2720u, e.enc.settings().startBitrate);
  EXPECT_EQ(5440u, e.enc.settings().maxBitrate);
  EXPECT_EQ(680u, e.enc.settings().minBitrate);
  ASSERT_EQ(0, encodePicture(e.enc, 1280, 720, 1, 40));
  EXPECT_EQ(1280, e.enc.settings().width);
  EXPECT_EQ(1792u, e.enc.settings().startBitrate);
  EXPECT_EQ(2u, e.out.frames().size());
  EXPECT_TRUE(e.out.frames()[1].key);  // a re-created codec starts with a key frame
}

class KeyFrameTest : public testing::TestWithParam<vexo::ovk::VideoCodec> {};

TEST_P(KeyFrameTest, FirstFrameAndEveryIntervalAreKeyFrames) {
  SoftwareEncoder enc(false, false);
  enc.setCodec(GetParam());
  ASSERT_EQ(0, enc.setKeyFrameInterval(1000));
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  const uint64_t stamps[] = {0, 400, 999, 1000, 1400, 1999, 2000, 2001};
  for (size_t i = 0; i < 8; ++i) {
    auto pic = vtest::makePicture(96, 64, static_cast<int>(i));
    ASSERT_EQ(0, enc.inputRaw(pic->DataY(), static_cast<uint32_t>(pic->size()), 96, 64, 0, 96,
                              stamps[i], true));
  }
  auto frames = out.frames();
  ASSERT_EQ(8u, frames.size());
  const bool expected[] = {true, false, false, true, false, false, true, false};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(expected[i], frames[i].key) << "ts " << stamps[i];
    EXPECT_EQ(stamps[i], frames[i].timestamp);
    EXPECT_EQ(GetParam(), frames[i].codec);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeyFrameTest, testing::Values(kH264, kH265, kVp8, kVp9));

TEST(FragmentTest, SingleNalDeliveryKeepsEachStartCodeWhateverItsLength) {
  SoftwareEncoder enc(false, false);
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  enc.setVideoCombinedData(false);
  // SPS with a 4-byte start code, PPS with a 3-byte one (libx264 writes those), a slice.
  std::vector<uint8_t> bytes{0, 0, 0, 1, 0x67, 0xaa, 0xbb, 0, 0, 1, 0x68, 0xcc, 0, 0, 0, 1, 0x65, 1, 2};
  webrtc::RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(3);
  header.fragmentationOffset[0] = 4;
  header.fragmentationLength[0] = 3;
  header.fragmentationOffset[1] = 10;
  header.fragmentationLength[1] = 2;
  header.fragmentationOffset[2] = 16;
  header.fragmentationLength[2] = 3;
  ASSERT_EQ(0, enc.Encoded(imageOf(bytes, true), nullptr, &header));
  auto frames = out.frames();
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7), frames[0].data);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 7, bytes.begin() + 12), frames[1].data);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), frames[2].data);

  // Combined again: one call with the whole access unit.
  enc.setVideoCombinedData(true);
  ASSERT_EQ(0, enc.Encoded(imageOf(bytes, true), nullptr, &header));
  ASSERT_EQ(4u, out.frames().size());
  EXPECT_EQ(bytes, out.frames()[3].data);
}

TEST(FragmentTest, ManyNalUnitsAreAllDelivered) {
  SoftwareEncoder enc(false, false);
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  enc.setVideoCombinedData(false);
  std::vector<uint8_t> bytes;
  webrtc::RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(40);
  for (int i = 0; i < 40; ++i) {
    bytes.insert(bytes.end(), {0, 0, 0, 1, 0x41, static_cast<uint8_t>(i)});
    header.fragmentationOffset[i] = bytes.size() - 2;
    header.fragmentationLength[i] = 2;
  }
  ASSERT_EQ(0, enc.Encoded(imageOf(bytes, false), nullptr, &header));
  auto frames = out.frames();
  ASSERT_EQ(40u, frames.size());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x41, static_cast<uint8_t>(i)}), frames[i].data);

  // A header pointing outside the image is refused, not read.
  header.fragmentationOffset[39] = bytes.size() + 10;
  EXPECT_EQ(1015, enc.Encoded(imageOf(bytes, false), nullptr, &header));
}

TEST(FragmentTest, RealH264AccessUnitSplitsIntoSpsPpsAndSlice) {
  SoftwareEncoder enc(false, false);
  enc.setCodec(kH264);
  enc.setMostCompatibility(true);  // one slice, no temporal layers
  vtest::EncodedCollector out;
  enc.setTransport(&out);
  enc.setVideoCombinedData(false);
  auto pic = vtest::makePicture(64, 48, 0);
  ASSERT_EQ(0, enc.inputFrame(webrtc::VideoFrame(pic, 0, 0, webrtc::kVideoRotation_0), false));
  auto frames = out.frames();
  ASSERT_EQ(3u, frames.size());
  const int types[] = {7, 8, 5};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_GE(frames[i].data.size(), 5u);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), std::vector<uint8_t>(frames[i].data.begin(), frames[i].data.begin() + 4));
    EXPECT_EQ(types[i], frames[i].data[4] & 0x1f);
    EXPECT_TRUE(frames[i].key);
  }
}

QueuedEncodedFrame* queued(bool key, uint32_t ts) {
  QueuedEncodedFrame* f = new QueuedEncodedFrame();
  f->image = webrtc::EncodedImage(new uint8_t[4]{0, 0, 1, 0x65}, 4, 4);
  f->image._frameType = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
  f->image._timeStamp = ts;
  return f;
}

TEST(EncodedFramesTest, BurstsAreKeptWhole) {
  EncodedFrames q(16);
  for (uint32_t i = 0; i < 50; ++i) q.pushEncoded(queued(i == 0, i));
  EXPECT_EQ(50u, q.count());
  EXPECT_EQ(0u, q.dropped());
  QueuedEncodedFrame* first = q.pop();
  EXPECT_EQ(0u, first->image._timeStamp);
  q.freeFrame(first);
}

TEST(EncodedFramesTest, AtTheHardLimitItRestartsFromTheNewestKeyFrame) {
  EncodedFrames q(16);  // hard limit 128
  q.pushEncoded(queued(true, 0));
  for (uint32_t i = 1; i < 100; ++i) q.pushEncoded(queued(false, i));
  q.pushEncoded(queued(true, 100));
  for (uint32_t i = 101; i < 128; ++i) q.pushEncoded(queued(false, i));
  ASSERT_EQ(128u, q.count());
  // The next push finds the queue full: frames before the key frame at 100 go.
  q.pushEncoded(queued(false, 128));
  EXPECT_EQ(29u, q.count());
  EXPECT_EQ(100u, q.dropped());
  QueuedEncodedFrame* front = q.pop();
  EXPECT_EQ(100u, front->image._timeStamp);
  EXPECT_EQ(webrtc::kVideoFrameKey, front->image._frameType);
  q.freeFrame(front);
}

TEST(EncodedFramesTest, WithoutAKeyFrameItWaitsForTheNextOne) {
  EncodedFrames q(16);
  q.pushEncoded(queued(true, 0));
  for (uint32_t i = 1; i < 128; ++i) q.pushEncoded(queued(false, i));
  ASSERT_EQ(128u, q.count());
  q.pushEncoded(queued(false, 128));  // full, and the only key frame is the front
  EXPECT_EQ(0u, q.count());
  EXPECT_TRUE(q.waitingForKey());
  q.pushEncoded(queued(false, 129));  // still no key frame: dropped
  EXPECT_EQ(0u, q.count());
  q.pushEncoded(queued(true, 130));
  q.pushEncoded(queued(false, 131));
  EXPECT_EQ(2u, q.count());
  EXPECT_FALSE(q.waitingForKey());
  EXPECT_EQ(130u, q.dropped());  // the 128 queued, 128 and 129
}

// A worker waits for work rather than polling: a frame pushed before or during the wait, or a
// wake (as when stopping), ends it; only an idle wait runs out.
TEST(EncodedFramesTest, AWaitingWorkerWakesForAPushOrAWakeOnly) {
  constexpr int kLongMs = 60000;  // a missed wake shows as a false result after a minute
  EncodedFrames q(16);
  EXPECT_FALSE(q.waitForWork(0));  // nothing came
  q.pushEncoded(queued(true, 0));
  EXPECT_TRUE(q.waitForWork(kLongMs));  // the push before the wait is not missed
  EXPECT_FALSE(q.waitForWork(0));       // and counts once
  q.freeFrame(q.pop());
  for (const bool byPush : {true, false}) {
    SCOPED_TRACE(byPush ? "push from another thread" : "wake from another thread");
    // Whether the push or wake lands before or during the wait, the wait ends with true.
    std::future<bool> woken = std::async(std::launch::async, [&] { return q.waitForWork(kLongMs); });
    if (byPush) q.pushEncoded(queued(true, 2));
    else q.wake();
    EXPECT_TRUE(woken.get());
    if (byPush) q.freeFrame(q.pop());
  }
  EXPECT_EQ(0u, q.count());
}

// Each line of a queue starts with the queue's address and its method, as every object's line.
TEST(EncodedFramesTest, ItsLinesNameTheQueueAndTheMethod) {
  vtest::LogCapture log("info");
  {
    EncodedFrames q(2);
    for (uint32_t i = 0; i < 14; ++i) q.pushEncoded(queued(i == 0, i));  // eleven overflow calls
    q.clear();
  }
  const std::string queue = R"(0x[0-9a-f]+: FrameBuffers<class webrtc::EncodedImage>::)";
  EXPECT_EQ(1u, log.matching(queue + R"(dropFrame: buffs:12 over full\. front:0 I len:4$)").size())
      << "the tenth call warns, with the count before the frame goes in";
  EXPECT_EQ(1u, log.matching(queue + R"(clear: size:14$)").size());
  EXPECT_EQ(1u, log.matching(queue + R"(clear: size:14 drop:0 all:14$)").size());
}

// An idle worker looks at its queue again after each sleep and brings its rates up to date at
// every n-th look (eleven for the decoder, seventeen for the encoder); a frame that comes
// between looks does not start the count again.
TEST(EncodedFramesTest, AnIdleWorkerUpdatesItsRatesAtEveryNthLook) {
  EncodedFrames q(16);
  uint32_t passes = 0;
  int updates = 0;
  for (int i = 0; i < 10; ++i) q.idlePass(passes, 11, 0, [&] { ++updates; });
  EXPECT_EQ(0, updates);
  q.pushEncoded(queued(true, 0));
  q.freeFrame(q.pop());  // a frame between two looks
  q.idlePass(passes, 11, 0, [&] { ++updates; });
  EXPECT_EQ(1, updates) << "the eleventh idle look";
  for (int i = 0; i < 11; ++i) q.idlePass(passes, 11, 0, [&] { ++updates; });
  EXPECT_EQ(2, updates);
  // The sleep of a pass is what a frame's push ends: the push is used up by it.
  q.pushEncoded(queued(true, 1));
  q.idlePass(passes, 11, 60000, [] {});  // ends at once: a frame came
  EXPECT_FALSE(q.waitForWork(0)) << "the pass's sleep took the push's wake";
  q.freeFrame(q.pop());
}

TEST(DecodedFramesTest, AFullQueueDropsItsOldestFrame) {
  DecodedFrames q(8);
  for (uint32_t i = 0; i < 10; ++i)
    q.push(new webrtc::VideoFrame(vtest::makePicture(16, 16, 0), i, i, webrtc::kVideoRotation_0));
  EXPECT_EQ(9u, q.count());
  EXPECT_EQ(1u, q.dropped());
  webrtc::VideoFrame* oldest = q.pop();
  EXPECT_EQ(1u, oldest->timestamp());
  delete oldest;
}

TEST(StatWindowTest, RatePerSecondOverThreeSecondWindows) {
  vexo::StatWindow w;
  for (uint32_t t = 1000; t < 4000; t += 100) w.event(t);  // 30 events in 2.9 s
  EXPECT_EQ(0u, w.rate);
  w.event(4001);  // past 2999 ms: 31 events / 3
  EXPECT_EQ(10u, w.rate);
  w.update(7100);
  EXPECT_EQ(0u, w.rate);
  EXPECT_EQ(31u, w.total);
}

// The clock's first reading opens the window, also when it comes without an event: frames that
// start later share the window with the idle time before them.
TEST(StatWindowTest, AnUpdateBeforeTheFirstEventOpensTheWindow) {
  vexo::StatWindow w;
  w.update(10000);
  for (uint32_t t = 10100; t < 13000; t += 100) w.event(t);  // 29 events
  w.event(12999);
  EXPECT_EQ(10000u, w.windowStart) << "2999 ms is still the first window";
  w.event(13000);
  EXPECT_EQ(10u, w.rate) << "the window opened at 10000 closes at 13000: 31 events / 3";
  EXPECT_EQ(13000u, w.windowStart);
}

TEST(DecoderTest, CodecChangeGetsANewCodecObject) {
  std::unique_ptr<SoftwareDecoder> dec(new SoftwareDecoder(false));
  auto out = std::make_shared<vtest::RawCollector>();
  dec->setTransport(std::weak_ptr<YUVFrameTransport>(out));
  for (const auto& f : vtest::encodeFrames(kH264, 64, 48, 3))
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, f.timestamp, 0));
  EXPECT_EQ(3u, out->frames().size());
  EXPECT_EQ(0, dec->setCodec(kH265));
  EXPECT_TRUE(dec->hasCodecObject());
  for (const auto& f : vtest::encodeFrames(kH265, 80, 64, 3))
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, f.timestamp, 0));
  auto frames = out->frames();
  ASSERT_EQ(6u, frames.size());
  EXPECT_EQ(80, frames[5].picture->width());
  EXPECT_EQ(0, dec->setCodec(kVp8));
  for (const auto& f : vtest::encodeFrames(kVp8, 32, 32, 2))
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, f.timestamp, 0));
  EXPECT_EQ(8u, out->frames().size());
}

TEST(DecoderTest, ThreadedDecoderStartsItsWorkerOnTheFirstInput) {
  std::unique_ptr<SoftwareDecoder> dec(static_cast<SoftwareDecoder*>(SWDecoder::create(kH264, true)));
  EXPECT_FALSE(dec->hasCodecObject());
  EXPECT_EQ("", dec->threadName());
  vtest::RawCollector out;
  dec->setTransport(&out);
  auto frames = vtest::encodeFrames(kH264, 64, 48, 5);
  for (const auto& f : frames)
    EXPECT_EQ(0, dec->inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, f.timestamp, 0));
  EXPECT_TRUE(std::regex_match(dec->threadName(), std::regex("svdecoder[0-9]+")));
  ASSERT_TRUE(out.waitFor(5));
  EXPECT_EQ(160u, out.frames()[4].timestamp);
  dec.reset();  // stops and joins the worker
}

TEST(DecoderTest, RotationIsNormalisedAndApplied) {
  SoftwareDecoder dec(false);
  dec.setCodec(kVp8);
  vtest::RawCollector out;
  dec.setTransport(&out);
  auto f = vtest::encodeFrames(kVp8, 64, 48, 1)[0];
  EXPECT_EQ(0, dec.inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), true, 5, 100));
  auto frames = out.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(48, frames[0].picture->width());
  EXPECT_EQ(64, frames[0].picture->height());
  EXPECT_EQ(0, frames[0].rotation);
}

// A listener that notes the copy flag and the picture's bytes at the call, and keeps the picture.
struct KeepingListener : YUVFrameTransport {
  struct Seen {
    bool copy;
    std::vector<uint8_t> bytes;  // at the call
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> kept;
  };
  static std::vector<uint8_t> bytesOf(const webrtc::VideoFrameBuffer& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.height(); ++y)
      out.insert(out.end(), b.DataY() + y * b.StrideY(), b.DataY() + y * b.StrideY() + b.width());
    for (int y = 0; y < (b.height() + 1) / 2; ++y) {
      out.insert(out.end(), b.DataU() + y * b.StrideU(), b.DataU() + y * b.StrideU() + (b.width() + 1) / 2);
      out.insert(out.end(), b.DataV() + y * b.StrideV(), b.DataV() + y * b.StrideV() + (b.width() + 1) / 2);
    }
    return out;
  }
  int onFrame(const webrtc::VideoFrame& frame, bool copy) override {
    seen.push_back(Seen{copy, bytesOf(*frame.video_frame_buffer()), frame.video_frame_buffer()});
    return 0;
  }
  int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override { return 0; }
  std::vector<Seen> seen;
};

// Handed over, the H.264 and H.265 decoders lend their own pictures, flagged for copying;
// otherwise (and always for the kit's codecs) a picture the listener keeps stays as it was
// decoded while the decoder goes on. Either way the pictures are the same.
TEST(DecoderTest, PicturesAreLentWithTheCopyFlagOnlyWhenHandedOver) {
  for (auto codec : {kH264, kH265, kVp8}) {
    const auto stream = vtest::encodeFrames(codec, 64, 48, 6);
    std::vector<std::vector<uint8_t>> decoded[2];
    for (bool handOver : {false, true}) {
      SCOPED_TRACE(std::string(codec == kH264 ? "h264" : codec == kH265 ? "h265" : "vp8") +
                   (handOver ? ", handed over" : ", not handed over"));
      SoftwareDecoder dec(false);
      dec.setCodec(codec);
      auto out = std::make_shared<KeepingListener>();
      dec.setTransport(std::weak_ptr<YUVFrameTransport>(out));
      if (handOver) dec.setHandOver(true);  // not told, a decoder gives pictures that may be kept
      for (const auto& f : stream)
        EXPECT_EQ(0, dec.inputEncoded(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, f.timestamp, 0));
      const bool lends = handOver && codec != kVp8;
      EXPECT_EQ(lends, dec.lendsPictures());
      ASSERT_EQ(stream.size(), out->seen.size());
      for (size_t i = 0; i < out->seen.size(); ++i) {
        const auto& s = out->seen[i];
        EXPECT_EQ(lends, s.copy) << "picture " << i;
        if (!s.copy) { EXPECT_TRUE(KeepingListener::bytesOf(*s.kept) == s.bytes) << "kept picture " << i; }
        decoded[handOver].push_back(s.bytes);
      }
    }
    EXPECT_TRUE(decoded[0] == decoded[1]);
  }
}

TEST(DecoderTest, BadInputGivesAResultCode) {
  SoftwareDecoder dec(false);
  dec.setCodec(kVp9);
  EXPECT_EQ(1008, dec.inputEncoded(nullptr, 10, true, 0, 0));
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(0, dec.inputEncoded(junk, sizeof(junk), true, 0, 0));  // decode errors stay inside
  EXPECT_TRUE(std::regex_match(dec.stats(), std::regex(R"(\{q:0 fps i:[0-9]+ o:0 [0-9:]+m?s\})")))
      << dec.stats();
}

TEST(EncoderTest, ThreadedEncoderDeliversOnItsWorker) {
  std::unique_ptr<SoftwareEncoder> enc(
      static_cast<SoftwareEncoder*>(SWEncoder::create(kVp8, true, false)));
  vtest::EncodedCollector out;
  enc->setTransport(&out);
  for (int i = 0; i < 4; ++i) {
    auto pic = vtest::makePicture(64, 48, i);
    ASSERT_EQ(0, enc->inputRaw(pic->DataY(), static_cast<uint32_t>(pic->size()), 64, 48, 0, 64, 100u * i, true));
  }
  ASSERT_TRUE(out.waitFor(4));
  EXPECT_TRUE(std::regex_match(enc->threadName(), std::regex("svencoder[0-9]+")));
  EXPECT_EQ(300u, out.frames()[3].timestamp);
  EXPECT_EQ(1015, enc->inputRaw(nullptr, 0, 64, 48, 0, 64, 0, false));
  auto pic = vtest::makePicture(64, 48, 0);
  EXPECT_EQ(1008, enc->inputRaw(pic->DataY(), 100, 64, 48, 0, 64, 0, true));  // too short
  EXPECT_TRUE(std::regex_match(enc->stats(), std::regex(R"(enc\{q:[0-9]+ fps i:[0-9]+ o:[0-9]+ .* 64x48\})")))
      << enc->stats();
}

// A listener that holds the encoder's worker inside its first delivery until the test lets
// it go, so that the frames given meanwhile wait in the encoder's queue.
class GatedCollector : public vtest::EncodedCollector {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width, int height,
                     int rotation, uint64_t timestamp, bool key, uint8_t temporal) override {
    std::unique_lock<std::mutex> l(gate_lock_);
    if (!first_done_) {
      first_done_ = true;
      inside_ = true;
      gate_cv_.notify_all();
      // A wait for the test thread, generous for a busy machine; a missed release shows as a
      // failed expectation below, not as a hang.
      gate_cv_.wait_for(l, std::chrono::seconds(30), [this] { return open_; });
    }
    l.unlock();
    return vtest::EncodedCollector::onEncodedFrame(codec, data, length, width, height, rotation, timestamp, key,
                                                   temporal);
  }
  bool waitInside() {
    std::unique_lock<std::mutex> l(gate_lock_);
    return gate_cv_.wait_for(l, std::chrono::seconds(30), [this] { return inside_; });
  }
  void open() {
    std::lock_guard<std::mutex> l(gate_lock_);
    open_ = true;
    gate_cv_.notify_all();
  }

 private:
  std::mutex gate_lock_;
  std::condition_variable gate_cv_;
  bool first_done_ = false, inside_ = false, open_ = false;  // guarded by gate_lock_
};

// Key frames are timed by the latest input, whichever frame the worker takes next: frames
// queued behind a key frame become key frames as soon as the newest input is one interval on.
TEST(EncoderTest, AQueuedFrameIsAKeyFrameOnceTheLatestInputIsAnIntervalOn) {
  std::unique_ptr<SoftwareEncoder> enc(static_cast<SoftwareEncoder*>(SWEncoder::create(kVp8, true, false)));
  ASSERT_EQ(0, enc->setKeyFrameInterval(1000));
  GatedCollector out;
  enc->setTransport(&out);
  const uint64_t stamps[] = {0, 500, 1000};
  auto give = [&](int i) {
    auto pic = vtest::makePicture(64, 48, i);
    return enc->inputRaw(pic->DataY(), static_cast<uint32_t>(pic->size()), 64, 48, 0, 64, stamps[i], true);
  };
  ASSERT_EQ(0, give(0));
  ASSERT_TRUE(out.waitInside());
  ASSERT_EQ(0, give(1));  // both wait in the queue while the worker delivers the first
  ASSERT_EQ(0, give(2));
  out.open();
  ASSERT_TRUE(out.waitFor(3));
  const auto frames = out.frames();
  ASSERT_EQ(3u, frames.size());
  EXPECT_TRUE(frames[0].key);
  EXPECT_TRUE(frames[1].key) << "taken when the latest input (1000) was an interval past the key at 0";
  EXPECT_FALSE(frames[2].key) << "the key interval counts from 1000 now";
}

// The first input starts the encoder with the codec's preset size (1920 x 1080); its frame of
// another size then opens the codec again at that size, with the default rate for it.
TEST(EncoderTest, TheFirstInputStartsAtThePresetSizeThenReopensAtItsOwn) {
  vtest::LogCapture log("info");
  CollectedEncoder e(kVp8);
  ASSERT_EQ(0, encodePicture(e.enc, 64, 48));
  const auto opened = log.matching(R"(SoftwareEncoder::resetVideoCodec: \[sw enc\] codec:\S+\s+wh:)");
  ASSERT_EQ(2u, opened.size());
  EXPECT_NE(std::string::npos, opened[0].find(" wh:1920x1080 fps:30 bps:680-5440-2720-2720,30")) << opened[0];
  EXPECT_NE(std::string::npos, opened[1].find(" wh:64x48 ")) << opened[1];
  EXPECT_EQ(1u, e.out.frames().size());
}

// An encoder that asked for libx264 and whose codec then refuses to open stops asking for it,
// whatever its codec.
TEST(EncoderTest, ACodecThatRefusesToOpenEndsTheAskForLibx264) {
  CollectedEncoder e(kVp8);
  ASSERT_EQ(0, e.enc.setVideoEncMode(2));
  ASSERT_TRUE(e.enc.useX264());
  EXPECT_EQ(0, encodePicture(e.enc, 64, 48));
  EXPECT_TRUE(e.enc.useX264()) << "VP8 opened: nothing to fall back from";
  EXPECT_EQ(1015, encodePicture(e.enc, 16384, 16)) << "wider than VP8 can code (16383)";
  EXPECT_FALSE(e.enc.useX264());
}

// One lock order: the encoder holds none of its own locks while the listener runs, so the
// listener's owner may set the encoder up under its own lock meanwhile (a merger does).
TEST(EncoderTest, SettersUnderTheListenersLockDoNotWaitForADelivery) {
  std::unique_ptr<SoftwareEncoder> enc(static_cast<SoftwareEncoder*>(SWEncoder::create(kVp8, true, false)));
  vtest::LockingListener listener;
  enc->setTransport(&listener);
  std::unique_lock<std::mutex> held(listener.owner);
  auto pic = vtest::makePicture(64, 48, 0);
  ASSERT_EQ(0, enc->inputRaw(pic->DataY(), static_cast<uint32_t>(pic->size()), 64, 48, 0, 64, 0, true));
  EXPECT_TRUE(listener.waitInside());
  EXPECT_EQ(0, enc->setBitrate(300 * 1024));
  EXPECT_EQ(0, enc->setMostCompatibility(true));
  held.unlock();
  enc.reset();
  EXPECT_EQ(1, listener.taken.load());
  EXPECT_EQ(0, listener.missed.load());
}

TEST(EncoderTest, X264FallsBackToOpenH264WhenItCannotOpen) {
  // libx264 refuses odd sizes for 4:2:0; openh264 takes them. Any even size stays with x264.
  const struct {
    int width, height;
    bool x264;
  } cases[] = {{65, 49, false}, {66, 49, false}, {65, 50, false}, {66, 50, true}, {64, 48, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CollectedEncoder e(kH264, true);
    EXPECT_EQ(0, encodePicture(e.enc, c.width, c.height));
    EXPECT_EQ(c.x264, e.enc.useX264());
    EXPECT_EQ(1u, e.out.frames().size());
  }
}

TEST(H264CodecTest, SettingsChecksAndQpRange) {
  webrtc::H264EncoderImpl enc;
  webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH264, 64, 48);
  s.startBitrate = 500;
  s.maxBitrate = 400;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(&s, 1, 1200));
  s.maxBitrate = 1000;
  s.qpMax = 30;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_EQ(30, enc.maxQp());
  EXPECT_EQ(15, enc.minQp());
  s.qpMax = 80;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_EQ(50, enc.maxQp());
  EXPECT_EQ(10, enc.minQp());
  EXPECT_EQ(0, enc.level());
}

TEST(H264CodecTest, MostCompatibilityFixesTheLevelBySize) {
  webrtc::Config options;
  options.Set<webrtc::Config_MostCompatibility>(new webrtc::Config_MostCompatibility(true));
  for (auto c : {std::make_tuple(1280, 720, 31), std::make_tuple(1920, 1080, 41)}) {
    webrtc::H264EncoderImpl enc;
    webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH264, std::get<0>(c), std::get<1>(c));
    s.startBitrate = 1000;
    s.extra_options = &options;
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EXPECT_EQ(std::get<2>(c), enc.level());
    EXPECT_FALSE(enc.temporalLayers());
  }
}

TEST(H264CodecTest, DecoderRefusesOtherCodecs) {
  webrtc::H264DecoderImpl dec;
  webrtc::VideoCodec s;
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &s);
  vtest::RawCollector sink;
  std::vector<uint8_t> bytes{0, 0, 0, 1, 0x65, 0x88};
  webrtc::EncodedImage image = imageOf(bytes, true);
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH265;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, dec.Decode(image, false, nullptr, &info, -1));
  ASSERT_EQ(0, dec.InitDecode(&s, 1));
  struct Sink : webrtc::DecodedImageCallback {
    int32_t Decoded(webrtc::VideoFrame&) override { return 0; }
  } cb;
  dec.RegisterDecodeCompleteCallback(&cb);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, dec.Decode(image, false, nullptr, &info, -1));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, dec.Decode(image, false, nullptr, nullptr, -1));
}

// A picture the library codes as an IDR of its own accord (its intra period of ten seconds of
// frames, ten frames at one frame a second) is a key frame, although a delta frame was asked.
TEST(H264CodecTest, AnIdrTheLibraryChoseIsAKeyFrame) {
  webrtc::H264EncoderImpl enc;
  webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH264, 64, 48);
  s.maxFramerate = 1;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  struct Keys : webrtc::EncodedImageCallback {
    int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                    const webrtc::RTPFragmentationHeader* f) override {
      bool idr = false;
      for (size_t i = 0; f && i < f->fragmentationVectorSize; ++i)
        idr = idr || (image._buffer[f->fragmentationOffset[i]] & 0x1f) == 5;
      frames.push_back({image._frameType == webrtc::kVideoFrameKey, idr});
      return 0;
    }
    std::vector<std::pair<bool, bool>> frames;  // (key frame, holds an IDR slice)
  } keys;
  enc.RegisterEncodeCompleteCallback(&keys);
  for (int i = 0; i < 24; ++i) {
    std::vector<webrtc::FrameType> types{i == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta};
    ASSERT_EQ(0, enc.Encode(webrtc::VideoFrame(vtest::makePicture(64, 48, i), 1000u * i, 0, webrtc::kVideoRotation_0),
                            nullptr, &types));
  }
  int chosen = 0;
  for (size_t i = 0; i < keys.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(keys.frames[i].second, keys.frames[i].first) << "a frame is a key frame exactly when it holds an IDR";
    if (i > 0 && keys.frames[i].second) ++chosen;
  }
  EXPECT_GE(chosen, 1) << "the intra period of 10 frames passed twice";
}

// The H.265 decoder hands on every picture it has ready, each stamped with its own time: a
// stream with B-frames comes out in the order of its pictures' times.
TEST(H265CodecTest, ReorderedPicturesKeepTheirOwnTimes) {
  testutil::TempDir dir("h265order");
  const std::string stream = dir.file("b.ts");  // Annex B units with their times
  ASSERT_TRUE(vtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "12", "-c:v",
                                "libx265", "-x265-params", "log-level=error:bframes=2", "-pix_fmt", "yuv420p",
                                stream}));
  webrtc::H265DecoderImpl dec;
  webrtc::VideoCodec s;
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH265, &s);
  ASSERT_EQ(0, dec.InitDecode(&s, 1));
  struct Times : webrtc::DecodedImageCallback {
    int32_t Decoded(webrtc::VideoFrame& f) override {
      times.push_back(f.timestamp());
      return 0;
    }
    std::vector<uint32_t> times;
  } out;
  dec.RegisterDecodeCompleteCallback(&out);
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH265;
  std::vector<uint32_t> sent;
  bool reordered = false;
  for (vtest::Packet& p : vtest::readPackets(stream)) {
    webrtc::EncodedImage image(p.data.data(), p.data.size(), p.data.size());
    image._timeStamp = static_cast<uint32_t>(p.pts);
    reordered = reordered || (!sent.empty() && image._timeStamp < sent.back());
    sent.push_back(image._timeStamp);
    EXPECT_EQ(0, dec.Decode(image, false, nullptr, &info, -1));
  }
  ASSERT_TRUE(reordered) << "the stream is to hold B-frames";
  ASSERT_GE(out.times.size(), 8u);
  EXPECT_TRUE(std::is_sorted(out.times.begin(), out.times.end())) << "pictures in the order of their times";
  std::sort(sent.begin(), sent.end());
  EXPECT_TRUE(std::equal(out.times.begin(), out.times.end(), sent.begin())) << "each with its own time";
}

TEST(H265CodecTest, SameSettingsDoNotReopenAndQpFollowsTheSettings) {
  webrtc::H265EncoderImpl enc;
  webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH265, 64, 48);
  s.qpMax = 30;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_EQ(1, enc.opens());
  EXPECT_EQ(30, enc.maxQp());
  EXPECT_EQ(15, enc.minQp());
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_EQ(1, enc.opens());
  s.qpMax = 1;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_EQ(2, enc.opens());
  EXPECT_EQ(50, enc.maxQp());
  EXPECT_EQ(10, enc.minQp());
  // The current rate with a new frame rate changes nothing.
  EXPECT_EQ(0, enc.SetRates(s.startBitrate, 10));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc.SetRates(100, 0));
}

TEST(H265CodecTest, ClosingOneEncoderLeavesTheOthersWorking) {
  // x265 keeps process-wide state: the first encoder's close must not pull it from under the
  // second.
  std::unique_ptr<SoftwareEncoder> first(new SoftwareEncoder(false, false));
  std::unique_ptr<SoftwareEncoder> second(new SoftwareEncoder(false, false));
  first->setCodec(kH265);
  second->setCodec(kH265);
  vtest::EncodedCollector out;
  second->setTransport(&out);
  auto frame = [](int i) {
    return webrtc::VideoFrame(vtest::makePicture(96, 64, i), 40u * i, 40 * i, webrtc::kVideoRotation_0);
  };
  ASSERT_EQ(0, first->inputFrame(frame(0), false));
  ASSERT_EQ(0, second->inputFrame(frame(0), false));
  first.reset();
  for (int i = 1; i < 4; ++i) ASSERT_EQ(0, second->inputFrame(frame(i), false));
  EXPECT_EQ(4u, out.frames().size());
  second.reset();
  // A new encoder after all were closed starts cleanly too.
  SoftwareEncoder third(false, false);
  third.setCodec(kH265);
  vtest::EncodedCollector more;
  third.setTransport(&more);
  ASSERT_EQ(0, third.inputFrame(frame(0), false));
  EXPECT_EQ(1u, more.frames().size());
}

TEST(H265CodecTest, DecoderRefusesOtherCodecs) {
  webrtc::H265DecoderImpl dec;
  webrtc::VideoCodec s;
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH265, &s);
  ASSERT_EQ(0, dec.InitDecode(&s, 1));
  struct Sink : webrtc::DecodedImageCallback {
    int32_t Decoded(webrtc::VideoFrame&) override { return 0; }
  } cb;
  dec.RegisterDecodeCompleteCallback(&cb);
  std::vector<uint8_t> bytes{0, 0, 0, 1, 0x26, 0x01};
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH264;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, dec.Decode(imageOf(bytes, true), false, nullptr, &info, -1));
}


TEST(EncoderTest, ACodecChangeTakesEffectEvenAtTheSameSize) {
  CollectedEncoder e(kVp8);
  // 1920x1080 is the size a codec change presets: no size change to trigger the re-creation.
  auto pic = vtest::makePicture(1920, 1080, 0);
  ASSERT_EQ(0, e.enc.inputFrame(webrtc::VideoFrame(pic, 0, 0, webrtc::kVideoRotation_0), false));
  e.enc.setCodec(kH264);
  ASSERT_EQ(0, e.enc.inputFrame(webrtc::VideoFrame(pic, 40, 40, webrtc::kVideoRotation_0), false));
  auto frames = e.out.frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(kH264, frames[1].codec);
  EXPECT_TRUE(frames[1].key);
  ASSERT_GE(frames[1].data.size(), 5u);
  EXPECT_EQ(7, frames[1].data[4] & 0x1f);  // an H.264 SPS, not VP8 data
}

// Frames whose times stand still or go back (a source's jitter, a clock set back) are all
// coded: libx264 gets presentation times that keep rising.
TEST(X264CodecTest, FramesWhoseTimesDoNotRiseAreAllCoded) {
  webrtc::X264EncoderImpl enc(true);
  webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH264, 64, 48);
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  struct Count : webrtc::EncodedImageCallback {
    int32_t Encoded(const webrtc::EncodedImage&, const webrtc::CodecSpecificInfo*,
                    const webrtc::RTPFragmentationHeader*) override {
      ++frames;
      return 0;
    }
    int frames = 0;
  } count;
  enc.RegisterEncodeCompleteCallback(&count);
  const uint32_t stamps[] = {1000, 1000, 1000, 960, 1040};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    std::vector<webrtc::FrameType> types{i == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta};
    EXPECT_EQ(0, enc.Encode(webrtc::VideoFrame(vtest::makePicture(64, 48, static_cast<int>(i)), stamps[i], 0,
                                               webrtc::kVideoRotation_0),
                            nullptr, &types));
  }
  EXPECT_EQ(5, count.frames);
}

TEST(X264CodecTest, SettingsRatesAndKeyFrameRequests) {
  webrtc::X264EncoderImpl enc(true);
  webrtc::VideoCodec s;
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecVP8, &s);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, enc.SetRates(500, 30));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(&s, 1, 1200));
  EXPECT_TRUE(enc.initCalled());
  EXPECT_TRUE(enc.initFailed());
  webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &s);
  s.width = 64;
  s.height = 48;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  EXPECT_FALSE(enc.initFailed());
  EXPECT_EQ(0, enc.SetRates(800, 30));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc.SetRates(800, 0));

  struct Units : webrtc::EncodedImageCallback {
    int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                    const webrtc::RTPFragmentationHeader* f) override {
      std::vector<int> types;
      for (size_t i = 0; f && i < f->fragmentationVectorSize; ++i)
        types.push_back(image._buffer[f->fragmentationOffset[i]] & 0x1f);
      frames.push_back({image._frameType == webrtc::kVideoFrameKey, types, image._encodedWidth});
      return 0;
    }
    struct Frame {
      bool key;
      std::vector<int> types;
      uint32_t width;
    };
    std::vector<Frame> frames;
  } units;
  enc.RegisterEncodeCompleteCallback(&units);
  for (int i = 0; i < 6; ++i) {
    std::vector<webrtc::FrameType> types{i == 4 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta};
    const int width = i == 5 ? 80 : 64;  // a new size re-opens the encoder
    ASSERT_EQ(0, enc.Encode(webrtc::VideoFrame(vtest::makePicture(width, 48, i), 40u * i, 0,
                                               webrtc::kVideoRotation_0),
                            nullptr, &types));
  }
  ASSERT_EQ(6u, units.frames.size());
  EXPECT_FALSE(units.frames[3].key);
  EXPECT_TRUE(units.frames[4].key);
  // SPS, PPS and the IDR slice, each found after its start code (SEI may come along).
  std::vector<int> key_types = units.frames[4].types;
  key_types.erase(std::remove(key_types.begin(), key_types.end(), 6), key_types.end());
  EXPECT_EQ((std::vector<int>{7, 8, 5}), key_types);
  EXPECT_EQ(80u, units.frames[5].width);
  EXPECT_TRUE(units.frames[5].key);
}

// Constant quality must still keep under the target rate: busy pictures at 100 kbit/s.
TEST(X264CodecTest, TargetRateCapsConstantQuality) {
  webrtc::X264EncoderImpl enc(true);
  webrtc::VideoCodec s = settingsOf(webrtc::kVideoCodecH264, 320, 240);
  s.startBitrate = s.targetBitrate = 100;
  s.minBitrate = 30;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  struct Bytes : webrtc::EncodedImageCallback {
    int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                    const webrtc::RTPFragmentationHeader*) override {
      total += image._length;
      return 0;
    }
    size_t total = 0;
  } bytes;
  enc.RegisterEncodeCompleteCallback(&bytes);
  const int frames = 100;  // four seconds at the codec's 25 frames per second
  for (int i = 0; i < frames; ++i) {
    std::vector<webrtc::FrameType> types{webrtc::kVideoFrameDelta};
    ASSERT_EQ(0, enc.Encode(webrtc::VideoFrame(vtest::makePicture(320, 240, i * 7), 40u * i, 0,
                                               webrtc::kVideoRotation_0),
                            nullptr, &types));
  }
  const double kbits = bytes.total * 8.0 / 1000.0 / (frames / 25.0);
  EXPECT_GT(kbits, 20.0);
  EXPECT_LT(kbits, 150.0);
}

TEST(PictureBufferTest, PoolReusesOnlyBuffersNobodyHolds) {
  webrtc::I420BufferPool pool(2);
  rtc::scoped_refptr<webrtc::I420Buffer> a = pool.CreateBuffer(16, 8);
  const webrtc::I420Buffer* first = a.get();
  a = nullptr;
  rtc::scoped_refptr<webrtc::I420Buffer> b = pool.CreateBuffer(16, 8);
  EXPECT_EQ(first, b.get());  // free again: reused
  rtc::scoped_refptr<webrtc::I420Buffer> c = pool.CreateBuffer(16, 8);
  EXPECT_NE(b.get(), c.get());  // b is held
  rtc::scoped_refptr<webrtc::I420Buffer> d = pool.CreateBuffer(16, 8);
  ASSERT_TRUE(d);  // pool full: a buffer of its own
  EXPECT_EQ(2u, pool.size());
  rtc::scoped_refptr<webrtc::I420Buffer> e = pool.CreateBuffer(32, 8);
  EXPECT_EQ(32, e->width());  // a new size drops the old buffers
  EXPECT_EQ(1u, pool.size());
  EXPECT_EQ(16, b->width());  // which stay valid for their holders
  EXPECT_FALSE(pool.CreateBuffer(0, 8));
}

}  // namespace
