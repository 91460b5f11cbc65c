// The output muxer writing to a network address: every open and write gives up after 5 s
// without an end (a server that accepts and stays silent, one that drips a byte a second, one
// that stalls mid-stream), later ones give up at once, and an interrupt from another thread
// ends the one under way. A file is not affected by any of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IOutput.h"
#include "muxer_media.h"
#include "rtmp_test_support.h"
#include "test_util.h"

using rtmptest::LogLines;

namespace {

// libavcodec's ids of the codecs the outputs are given.
constexpr int32_t kH264 = 27;
constexpr int32_t kAac = 86018;

struct OutputDeleter {
    void operator()(IOutput* o) const { IOutput::destroy(o); }
};
using OutputPtr = std::unique_ptr<IOutput, OutputDeleter>;

OutputPtr makeOutput(const std::string& name) {
    OutputPtr o(IOutput::create(name.c_str()));
    if (o) {
        o->setVideoParams(kH264, 320, 240);
        o->setAudioParams(kAac, 48000, 1, 1024);
    }
    return o;
}

// The picture followed by a unit of filler data of that many bytes.
muxertest::Packet padded(muxertest::Packet picture, size_t filler) {
    picture.insert(picture.end(), {0, 0, 0, 1, 0x0c});
    picture.resize(picture.size() + filler, 0xff);
    return picture;
}

std::string address(int port) { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/key"; }

class NetworkOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IOutput::setLogParams("info", [this](const std::string& l) { log.add(l); }), 0);
    }
    void TearDown() override { IOutput::setLogParams("none", std::function<void(const std::string&)>()); }

    LogLines log;
};

}  // namespace

TEST_F(NetworkOutput, AnOpenThatGetsNoAnswerGivesUp) {
    struct Case {
        const char* what;
        int dripMs;
    } cases[] = {{"a server that accepts and stays silent", 0},
                 {"a server that drips a byte a second", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int timedOut = log.count("the network step ran past 5000 ms");
        auto server = std::make_unique<rtmptest::SilentServer>(c.dripMs);
        OutputPtr out = makeOutput(address(server->port()));
        ASSERT_NE(out, nullptr);
        int32_t result = 0;
        EXPECT_TRUE(rtmptest::endsWithinBound([&] { result = out->start(); }, [&] { server.reset(); }))
            << "the open was still waiting after " << rtmptest::kBound.count() << " s";
        EXPECT_EQ(result, -2);
        EXPECT_FALSE(out->isRunning());
        EXPECT_EQ(log.count("the network step ran past 5000 ms") - timedOut, 1) << log.joined();
        if (server) {
            EXPECT_EQ(server->accepted(), 1);
        }
    }
}

TEST_F(NetworkOutput, AWriteToAServerThatStallsGivesUp) {
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    testutil::TempDir dir("netout");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_GT(video.size(), 2u);
    OutputPtr out = makeOutput(address(nginx.port()));
    ASSERT_EQ(out->start(), 0);
    // The key frame with its parameter sets writes the header; the server takes it.
    ASSERT_EQ(out->pushVideo(video[0].data(), static_cast<int32_t>(video[0].size()), 40, false), 0);
    nginx.freeze(true);
    // Pictures padded with filler data until the connection's buffers are full and a write
    // has to wait for the stalled server.
    const muxertest::Packet big = padded(video[1], 256 << 10);
    int32_t failed = 0;
    int pushed = 0;
    const bool inTime = rtmptest::endsWithinBound(
        [&] {
            for (uint64_t ts = 80; failed >= 0 && pushed < 2000; ts += 40, ++pushed)
                failed = out->pushVideo(big.data(), static_cast<int32_t>(big.size()), ts, false);
        },
        [&] { nginx.kill(); });
    EXPECT_TRUE(inTime) << "a write was still waiting after " << rtmptest::kBound.count() << " s; pushed "
                        << pushed;
    EXPECT_LT(failed, 0) << "pushed " << pushed;
    EXPECT_TRUE(log.has("the network step ran past 5000 ms")) << log.joined();
    // Given up: later writes and the end fail at once instead of waiting again.
    int32_t later = 0;
    int32_t stopped = 0;
    EXPECT_TRUE(rtmptest::endsWithinBound(
        [&] {
            later = out->pushVideo(big.data(), static_cast<int32_t>(big.size()), 100000, false);
            stopped = out->stop();
        },
        [&] { nginx.kill(); }));
    EXPECT_LT(later, 0);
    EXPECT_NE(stopped, 0) << "the stream is incomplete";
    EXPECT_EQ(log.count("the network step ran past 5000 ms"), 1);
    nginx.freeze(false);
}

// A server that stops reading mid-stream and keeps the connection open (a front before nginx
// that passes on the stream's first part only): every write still goes into the connection,
// so only the end can tell; with the system's normal buffers its side even acknowledges all
// that was written. stop gives the server one network step to answer the end of the stream,
// then fails; a server that takes everything makes stop succeed.
TEST_F(NetworkOutput, AServerThatStopsReadingMidStreamFailsTheEnd) {
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    testutil::TempDir dir("netstall");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_GT(video.size(), 2u);
    // Pictures padded with 4 KB of filler data: 40 KB in all after the key frame, which
    // the connection's buffers hold without a write having to wait.
    const muxertest::Packet filled = padded(video[1], 4 << 10);
    struct Case {
        const char* what;
        size_t budget;
        rtmptest::FrontBuffers buffers;
        bool fails;
    } cases[] = {
        {"a front with 4 KB buffers that stops reading after 16 KB", 16 << 10, rtmptest::kSmallBuffers, true},
        {"a front that stops reading after 16 KB", 16 << 10, rtmptest::kSystemBuffers, true},
        {"a front that stops reading after 40 KB", 40 << 10, rtmptest::kSystemBuffers, true},
        {"a front with 4 KB buffers that passes everything on", SIZE_MAX, rtmptest::kSmallBuffers, false},
        {"a front that passes everything on", SIZE_MAX, rtmptest::kSystemBuffers, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int tailLines = log.count("the server did not take the end of the stream");
        auto front = std::make_unique<rtmptest::StallingFront>(nginx.port(), c.budget, c.buffers);
        // Video alone: the muxer interleaving the streams would hold the pictures back for
        // the sound.
        OutputPtr out(IOutput::create(address(front->port()).c_str()));
        ASSERT_NE(out, nullptr);
        out->setVideoParams(kH264, 320, 240);
        ASSERT_EQ(out->start(), 0);
        ASSERT_EQ(out->pushVideo(video[0].data(), static_cast<int32_t>(video[0].size()), 40, false), 0);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(out->pushVideo(filled.data(), static_cast<int32_t>(filled.size()), 80 + 40 * i, false), 0);
        if (c.fails) {
            // The relay's own thread; generous for a busy machine.
            EXPECT_TRUE(rtmptest::waitFor([&] { return front->stalled(); })) << "relayed " << front->relayed();
        }
        int32_t stopped = 0;
        EXPECT_TRUE(rtmptest::endsWithinBound([&] { stopped = out->stop(); }, [&] { front.reset(); }))
            << "stop was still waiting after " << rtmptest::kBound.count() << " s";
        EXPECT_EQ(stopped != 0, c.fails) << log.joined();
        EXPECT_EQ(log.count("the server did not take the end of the stream") - tailLines, c.fails ? 1 : 0);
        EXPECT_FALSE(log.has("the stream's connection is not known")) << "the check did not run";
    }
}

// A server that stopped reading mid-stream and then, while stop waits for its answer to the
// end, closes the connection in order (the stream's last bytes still unread, so never
// acknowledged) or resets it: the end fails either way, never taken for the close of a server
// that read everything. The reset ends the wait at once; the close in order leaves the bytes
// waiting, and the wait ends at the step's 5 s.
TEST_F(NetworkOutput, AServerThatHangsUpWhileTheEndWaitsFailsTheEnd) {
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    testutil::TempDir dir("nethangup");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_GT(video.size(), 2u);
    // 40 KB after the key frame: the front's 4 KB buffers take little of what comes after
    // its first 16 KB, the rest stays with the client, unacknowledged.
    const muxertest::Packet filled = padded(video[1], 4 << 10);
    struct Case {
        const char* what;
        rtmptest::StallingFront::HangUp how;
        int32_t stopResult;
        const char* told;
        bool waitsOutTheStep;
    } cases[] = {
        {"a server that closes in order with bytes unread", rtmptest::StallingFront::kInOrder, -ETIMEDOUT,
         "the server did not take the end of the stream: closed the connection with bytes unread", true},
        {"a server that resets the connection", rtmptest::StallingFront::kReset, -ECONNRESET,
         "the server did not take the end of the stream: the connection broke", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int told = log.count(c.told);
        const int timedOut = log.count("the network step ran past 5000 ms");
        const int waiting = log.count("waiting for the server's answer");
        auto front = std::make_unique<rtmptest::StallingFront>(nginx.port(), 16 << 10, rtmptest::kSmallBuffers);
        OutputPtr out(IOutput::create(address(front->port()).c_str()));
        ASSERT_NE(out, nullptr);
        out->setVideoParams(kH264, 320, 240);
        ASSERT_EQ(out->start(), 0);
        ASSERT_EQ(out->pushVideo(video[0].data(), static_cast<int32_t>(video[0].size()), 40, false), 0);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(out->pushVideo(filled.data(), static_cast<int32_t>(filled.size()), 80 + 40 * i, false), 0);
        // The relay's own thread; generous for a busy machine.
        ASSERT_TRUE(rtmptest::waitFor([&] { return front->stalled(); })) << "relayed " << front->relayed();
        int32_t stopped = 0;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(rtmptest::endsWithinBound([&] { stopped = out->stop(); }, [&] { front.reset(); },
                                              [&] {
                                                  rtmptest::waitFor([&] {
                                                      return log.count("waiting for the server's answer") > waiting;
                                                  });
                                                  front->hangUp(c.how);
                                              }))
            << "stop was still waiting after " << rtmptest::kBound.count() << " s";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(stopped, c.stopResult) << log.joined();
        EXPECT_EQ(log.count(c.told) - told, 1) << log.joined();
        EXPECT_EQ(log.count("the network step ran past 5000 ms") - timedOut, c.waitsOutTheStep ? 1 : 0);
        // A reset ends the wait before the step's 5 s (the wait starts after t0, so a wait that
        // ran out would end later), on a machine however busy.
        if (!c.waitsOutTheStep) {
            EXPECT_LT(seconds, 5.0);
        }
    }
}

// An interrupt from another thread ends the wait for the server's answer to the end at once,
// rather than after the step's time, and the end fails.
TEST_F(NetworkOutput, AnInterruptEndsTheWaitForTheEnd) {
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    testutil::TempDir dir("netendcancel");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_GT(video.size(), 2u);
    auto front = std::make_unique<rtmptest::StallingFront>(nginx.port(), SIZE_MAX, rtmptest::kSystemBuffers);
    OutputPtr out(IOutput::create(address(front->port()).c_str()));
    ASSERT_NE(out, nullptr);
    out->setVideoParams(kH264, 320, 240);
    ASSERT_EQ(out->start(), 0);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(out->pushVideo(video[i].data(), static_cast<int32_t>(video[i].size()), 40 + 40 * i, false),
                  0);
    front->stall();
    int32_t stopped = 0;
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { stopped = out->stop(); }, [&] { front.reset(); },
                                          [&] {
                                              rtmptest::waitFor(
                                                  [&] { return log.has("waiting for the server's answer"); });
                                              out->interrupt();
                                          }));
    EXPECT_NE(stopped, 0);
    EXPECT_TRUE(log.has("interrupt, network steps end now.")) << log.joined();
    EXPECT_FALSE(log.has("the network step ran past")) << "it ended by the interrupt, not by its time";
}

// An output whose open or write ran past its time is used once more: a later start gets a
// new chance and, with the server answering now, publishes as a new output does.
TEST_F(NetworkOutput, AnOutputStartedAgainAfterItsNetworkTimedOutWorks) {
    if (rtmptest::Nginx::modulePath().empty())
        GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    testutil::TempDir dir("netagain");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_GT(video.size(), 25u);
    const muxertest::Packet big = padded(video[1], 256 << 10);
    struct Case {
        const char* what;
        size_t budget;  // what the front passes on before it stalls
    } cases[] = {{"its open got no answer", 0}, {"a write found the server stalled", 32 << 10}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int timedOut = log.count("the network step ran past 5000 ms");
        auto front = std::make_unique<rtmptest::StallingFront>(nginx.port(), c.budget);
        const std::string stream = "again" + std::to_string(n++);
        OutputPtr out = makeOutput("rtmp://127.0.0.1:" + std::to_string(front->port()) + "/live/" + stream);
        ASSERT_NE(out, nullptr);
        if (c.budget == 0) {
            int32_t first = 0;
            EXPECT_TRUE(rtmptest::endsWithinBound([&] { first = out->start(); }, [&] { front.reset(); }));
            EXPECT_EQ(first, -2);
        } else {
            ASSERT_EQ(out->start(), 0);
            ASSERT_EQ(out->pushVideo(video[0].data(), static_cast<int32_t>(video[0].size()), 40, false), 0);
            int32_t failed = 0;
            EXPECT_TRUE(rtmptest::endsWithinBound(
                [&] {
                    for (uint64_t ts = 80; failed >= 0 && ts < 80000; ts += 40)
                        failed = out->pushVideo(big.data(), static_cast<int32_t>(big.size()), ts, false);
                },
                [&] { front.reset(); }));
            EXPECT_LT(failed, 0);
            EXPECT_NE(out->stop(), 0);
        }
        EXPECT_EQ(log.count("the network step ran past 5000 ms") - timedOut, 1) << log.joined();
        EXPECT_FALSE(out->isRunning());

        ASSERT_NE(front, nullptr);
        front->relayNewConnections();
        ASSERT_EQ(out->start(), 0) << log.joined();
        for (size_t i = 0; i < 25; ++i)
            ASSERT_EQ(out->pushVideo(video[i].data(), static_cast<int32_t>(video[i].size()), 40 + 40 * i, false),
                      0);
        EXPECT_EQ(out->stop(), 0) << log.joined();
        EXPECT_EQ(out->framesWritten(), 25u);
        EXPECT_EQ(front->accepted(), 2) << front->clients() << log.joined();
        // nginx closes its recording of the stream once the stream has gone; generous for a
        // busy machine.
        const auto frames = [&] {
            return testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                         dir.file(stream + ".flv")})
                .out;
        };
        EXPECT_TRUE(rtmptest::waitFor([&] { return frames() == "25\n"; })) << frames();
    }
}

TEST_F(NetworkOutput, AnInterruptEndsTheOpenUnderWay) {
    auto server = std::make_unique<rtmptest::SilentServer>();
    OutputPtr out = makeOutput(address(server->port()));
    int32_t result = 0;
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { result = out->start(); }, [&] { server.reset(); },
                                          [&] {
                                              rtmptest::waitFor([&] { return server->accepted() == 1; });
                                              out->interrupt();
                                          }));
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(log.has("interrupt, network steps end now.")) << log.joined();
    EXPECT_FALSE(log.has("the network step ran past")) << "it ended by the interrupt, not by its time";
    // It holds: a new start gives up at once too.
    EXPECT_EQ(out->start(), -2);

    // A file is not affected.
    testutil::TempDir dir("netout");
    const std::vector<muxertest::Packet> video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_FALSE(video.empty());
    OutputPtr file = makeOutput(dir.file("a.mp4"));
    file->interrupt();
    ASSERT_EQ(file->start(), 0);
    EXPECT_EQ(file->pushVideo(video[0].data(), static_cast<int32_t>(video[0].size()), 40, false), 0);
    EXPECT_EQ(file->stop(), 0);
    EXPECT_EQ(file->framesWritten(), 1u);
}
