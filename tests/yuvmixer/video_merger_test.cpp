// The video merger end to end (four H.264 streams of different colours in, one H.264 stream
// out, decoded by Debian's ffmpeg with each colour in its tile) and its wiring: decoder
// threads, existing ids, settings before an encoder exists, encoder replacement, statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mixer_test_util.h"
#include "software_decoder.h"
#include "test_util.h"
#include "video_merger_generic.h"

namespace {

using namespace mtest;
using vexo::ovk::kH264;

// count frames of one colour, encoded by a synchronous software encoder, 40 ms apart.
std::vector<vtest::EncodedRecord> encodeSolid(Yuv colour, int w, int h, int count) {
  std::unique_ptr<SWEncoder> encoder(SWEncoder::create(kH264, false, false));
  vtest::EncodedCollector out;
  encoder->setTransport(&out);
  for (int i = 0; i < count; ++i) {
    webrtc::VideoFrame frame(solid(w, h, colour), 0, 1000 + i * 40, webrtc::kVideoRotation_0);
    encoder->inputFrame(frame, false);
  }
  return out.frames();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(VideoMerger, FourColoursInOneStreamDecodedByFfmpeg) {
  const Yuv colours[4] = {kRed, kGreen, kBlue, kWhite};
  std::vector<std::vector<vtest::EncodedRecord>> streams;
  for (const Yuv& c : colours) {
    streams.push_back(encodeSolid(c, 160, 96, 12));
    ASSERT_FALSE(streams.back().empty());
  }
  std::unique_ptr<VideoMerger> merger(VideoMerger::create());
  ASSERT_TRUE(merger);
  ASSERT_EQ(0, merger->setRealTime(false));
  ASSERT_EQ(0, merger->getMixer()->setViewSize(320, 192));
  vtest::EncodedCollector out;
  ASSERT_EQ(0, merger->setTransport(false, kH264, &out));
  const float cells[4][2] = {{0, 0}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0.5f}};
  std::vector<std::shared_ptr<EncodedFrameTransport>> inputs;
  for (int s = 0; s < 4; ++s) {
    inputs.push_back(merger->addVideo(kH264, "s" + std::to_string(s), 0, cells[s][0], cells[s][1], 0.5f, 0.5f));
    ASSERT_TRUE(inputs.back()) << s;
  }
  for (size_t i = 0; i < streams[0].size(); ++i) {
    for (int s = 0; s < 4; ++s) {
      const auto& f = streams[s][std::min(i, streams[s].size() - 1)];
      inputs[s]->onEncodedFrame(kH264, f.data.data(), static_cast<uint32_t>(f.data.size()), f.width, f.height,
                                0, f.timestamp, f.key, 0);
    }
    // Let the frames reach the mixer before the next ones, so the inputs' caches never drop.
    ASSERT_TRUE(waitUntil([&] { return !merger->isProcessing(); }));
  }
  ASSERT_TRUE(out.waitFor(6));
  merger.reset();  // stops the mixer before the output is read
  testutil::TempDir dir("merger");
  const std::string path = dir.file("mix.h264");
  ASSERT_TRUE(vtest::writeStream(path, kH264, 320, 192, out.frames()));
  std::string err;
  int exitCode = -1;
  auto pictures = vtest::ffmpegDecode(path, 320, 192, &err, &exitCode);
  ASSERT_EQ(0, exitCode) << err;
  ASSERT_FALSE(pictures.empty());
  const auto& last = *pictures.back();
  const int centres[4][2] = {{80, 48}, {240, 48}, {80, 144}, {240, 144}};
  for (int s = 0; s < 4; ++s) {
    EXPECT_TRUE(near(at(last, centres[s][0], centres[s][1]), colours[s], 12))
        << "tile " << s << ": " << at(last, centres[s][0], centres[s][1]).y << " "
        << at(last, centres[s][0], centres[s][1]).u << " " << at(last, centres[s][0], centres[s][1]).v;
  }
}

TEST(VideoMerger, WiringAndSettings) {
  std::unique_ptr<VideoMerger> merger(VideoMerger::create());
  ASSERT_TRUE(merger);
  EXPECT_EQ(1015, merger->setBitrate(500000));
  EXPECT_EQ(1015, merger->setKeyspan(2000));
  EXPECT_EQ(1015, merger->setVideoEncMode(true));
  EXPECT_EQ(nullptr, merger->getEncoder());
  EXPECT_FALSE(merger->isOverused());

  auto a = merger->addVideo(kH264, "a", 0, 0.0f, 0.0f, 0.5f, 0.5f);
  auto again = merger->addVideo(vexo::ovk::kVp8, "a", 4, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(a.get(), again.get());
  YUVLayerRect r;
  ASSERT_TRUE(static_cast<YUVMixerGeneric*>(merger->getMixer())->inputRect("a", &r));
  EXPECT_FLOAT_EQ(0.0f, r.fx);  // the rectangle of the second call is not applied
  auto b = merger->addVideo(kH264, "b", 0, 0.5f, 0.0f, 0.5f, 0.5f);
  auto c = merger->addVideo(kH264, "c", 0, 0.0f, 0.5f, 0.5f, 0.5f);
  auto d = merger->addVideo(kH264, "d", 0, 0.5f, 0.5f, 0.5f, 0.5f);
  auto threadOf = [](const std::shared_ptr<EncodedFrameTransport>& t) {
    auto* adapter = static_cast<VideoDecoderAdapter*>(t.get());
    return static_cast<SoftwareDecoder*>(adapter->decoder().get())->threadName();
  };
  // Decoders start with their first frame.
  const auto key = encodeSolid(kBlack, 64, 48, 1);
  ASSERT_EQ(1u, key.size());
  for (auto* t : {&a, &b, &c, &d})
    (*t)->onEncodedFrame(kH264, key[0].data.data(), static_cast<uint32_t>(key[0].data.size()), 64, 48, 0, 1000, true, 0);
  EXPECT_EQ("", threadOf(a));
  EXPECT_EQ("", threadOf(c));
  EXPECT_EQ(0u, threadOf(d).find("svdecoder"));
  // A rectangle the mixer refuses (narrower than 0.03 of the view) gives no stream.
  EXPECT_EQ(nullptr, merger->addVideo(kH264, "thin", 0, 0.0f, 0.0f, 0.01f, 0.5f));
  EXPECT_EQ(4u, static_cast<VideoMergerGeneric*>(merger.get())->streamCount());
  EXPECT_EQ(1001, merger->updateVideo("zz", 0, 0.0f, 0.0f, 0.5f, 0.5f));
  EXPECT_EQ(0, merger->updateVideo("b", 2, 0.5f, 0.0f, 0.5f, 0.5f));
  EXPECT_EQ(1001, merger->setVideoDecType("zz", kH264));

  ASSERT_EQ(0, merger->setTransport(false, kH264, static_cast<EncodedFrameTransport*>(nullptr)));
  VideoEncoder* first = merger->getEncoder();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, merger->setBitrate(500000));
  ASSERT_EQ(0, merger->setTransport(false, kH264, static_cast<EncodedFrameTransport*>(nullptr)));
  EXPECT_EQ(first, merger->getEncoder());  // the same codec keeps the encoder
  ASSERT_EQ(0, merger->setTransport(false, vexo::ovk::kVp8, static_cast<EncodedFrameTransport*>(nullptr)));
  EXPECT_EQ(vexo::ovk::kVp8, merger->getEncoder()->getCodec());

  const std::string stats = merger->stats(true);
  EXPECT_EQ(0u, stats.find("vmix:["));
  EXPECT_NE(std::string::npos, stats.find(" dec"));
  // One entry a decoder, separated by commas.
  EXPECT_NE(std::string::npos, stats.find("},{")) << stats;
  EXPECT_EQ(std::string::npos, stats.find("}{")) << stats;
  EXPECT_EQ(']', stats.back());

  EXPECT_EQ(0, merger->removeVideo("b"));
  EXPECT_EQ(0, merger->removeVideo("nobody"));
  {
    // The mixer is asked for every id; it refuses an empty one, which no video has.
    vtest::LogCapture log("error");
    EXPECT_EQ(0, merger->removeVideo(""));
    EXPECT_EQ(1u, log.matching(R"(YUVMixerGeneric::removeVideo: .*Failed: \(RT_FAILED\(rv\)\))").size());
  }
  EXPECT_EQ(3u, static_cast<YUVMixerGeneric*>(merger->getMixer())->inputCount());
  EXPECT_EQ(0, merger->clearVideo());
  EXPECT_EQ(0u, static_cast<YUVMixerGeneric*>(merger->getMixer())->inputCount());
}

}  // namespace

namespace {

// Asks the merger for its statistics from the output listener, as a converter does. Its first
// call lingers before asking, so that the merger's destruction begins while it is still to ask.
class AskingListener : public EncodedFrameTransport {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t*, uint32_t, int, int, int, uint64_t, bool,
                     uint8_t) override {
    if (!inside.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (VideoMerger* m = merger.load()) m->stats(false);
    ++frames;
    return 0;
  }
  std::atomic<VideoMerger*> merger{nullptr};
  std::atomic<bool> inside{false};
  std::atomic<int> frames{0};
};

TEST(VideoMerger, DestroyedWhileItsListenerAsksItSomething) {
  const auto stream = encodeSolid(kRed, 64, 48, 30);
  for (int round = 0; round < 3; ++round) {
    AskingListener listener;
    std::unique_ptr<VideoMerger> merger(VideoMerger::create());
    listener.merger = merger.get();
    merger->getMixer()->setViewSize(64, 48);
    ASSERT_EQ(0, merger->setTransport(false, kH264, &listener));
    auto in = merger->addVideo(kH264, "a", 0, 0.0f, 0.0f, 1.0f, 1.0f);
    for (const auto& f : stream)
      in->onEncodedFrame(kH264, f.data.data(), static_cast<uint32_t>(f.data.size()), f.width, f.height, 0,
                         f.timestamp, f.key, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.inside.load(); }));
    // Must return although the mixer's thread is inside the listener, and must not change the
    // merger under that call (a ThreadSanitizer build reports a base destructor's rewrite of the
    // object's virtual table before the thread was stopped).
    merger.reset();
    listener.merger = nullptr;
    EXPECT_GE(listener.frames, 1);
  }
}

// The merger's decoders lend their own pictures to the composer's inputs (which scale them as
// they come), for every codec that can: no decoded picture is copied whole first.
TEST(VideoMerger, ItsDecodersLendTheirPicturesToTheComposer) {
  std::unique_ptr<VideoMerger> merger(VideoMerger::create());
  ASSERT_TRUE(merger);
  auto a = merger->addVideo(kH264, "a", 0, 0.0f, 0.0f, 0.5f, 0.5f);
  auto b = merger->addVideo(vexo::ovk::kVp8, "b", 0, 0.5f, 0.0f, 0.5f, 0.5f);
  ASSERT_TRUE(a && b);
  auto decoderOf = [](const std::shared_ptr<EncodedFrameTransport>& t) {
    return static_cast<SoftwareDecoder*>(static_cast<VideoDecoderAdapter*>(t.get())->decoder().get());
  };
  const auto key = encodeSolid(kBlack, 64, 48, 1);
  ASSERT_EQ(1u, key.size());
  a->onEncodedFrame(kH264, key[0].data.data(), static_cast<uint32_t>(key[0].data.size()), 64, 48, 0, 1000, true, 0);
  EXPECT_TRUE(decoderOf(a)->lendsPictures());
  EXPECT_FALSE(decoderOf(b)->lendsPictures()) << "the kit's VP8 decoder always gives a copy";
}

// The composer of a conversion clocked by its recording asks each decoder whether it went
// through every frame it was given. A decoder on its feeder's thread (the first three) is done
// when the call returns; one with a thread of its own (the fourth on) is not while a frame is in
// its queue or in its hands (here: handing its picture to an input that is full, its composer
// taking nothing, for up to the 5 s a stuck composer is waited for), and is again after that.
TEST(VideoMerger, ItsComposerKnowsWhenEachDecoderWentThroughItsFrames) {
  std::unique_ptr<VideoMerger> merger(VideoMerger::create());
  ASSERT_TRUE(merger);
  merger->setRealTime(false);  // a file's conversion: a full input holds its decoder back
  const char* ids[] = {"a", "b", "c", "d"};
  std::vector<std::shared_ptr<EncodedFrameTransport>> streams;
  std::vector<std::shared_ptr<YUVInput>> inputs;
  for (int i = 0; i < 4; ++i) {
    const float x = 0.5f * float(i % 2), y = 0.5f * float(i / 2);
    streams.push_back(merger->addVideo(kH264, ids[i], 0, x, y, 0.5f, 0.5f));
    ASSERT_TRUE(streams.back());
    // The input the merger made for the id (asked again, the composer gives the same one).
    inputs.push_back(std::static_pointer_cast<YUVInput>(merger->getMixer()->addOverlayVideo(ids[i], 0, x, y, 0.5f, 0.5f)));
    ASSERT_TRUE(inputs.back());
    EXPECT_TRUE(inputs.back()->producerIdle()) << ids[i] << " before any frame";
  }
  const auto frames = encodeSolid(kRed, 64, 48, 4);
  ASSERT_EQ(4u, frames.size());
  auto feed = [&](int stream, size_t k) {
    const auto& f = frames[k];
    streams[size_t(stream)]->onEncodedFrame(kH264, f.data.data(), static_cast<uint32_t>(f.data.size()), f.width,
                                            f.height, 0, 1000 + 40 * k, k == 0, 0);
  };
  for (size_t k = 0; k < 2; ++k) feed(0, k);
  EXPECT_EQ(2u, inputs[0]->cachedFrames()) << "decoded on the feeder's thread";
  EXPECT_TRUE(inputs[0]->producerIdle()) << "a decoder on its feeder's thread is done when the call returns";

  for (size_t k = 0; k < 4; ++k) feed(3, k);
  // Generous bounds of the machine: a worker thread that decodes three small pictures.
  ASSERT_TRUE(waitUntil([&] { return inputs[3]->cachedFrames() == YUVInput::kMostCachedFrames; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(inputs[3]->producerIdle()) << "its fourth picture waits for room in the full input";
  ASSERT_TRUE(waitUntil([&] { return inputs[3]->producerIdle(); }, std::chrono::seconds(30)));
  EXPECT_EQ(YUVInput::kMostCachedFrames, inputs[3]->cachedFrames());
}

}  // namespace
