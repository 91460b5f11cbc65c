// The RTMP pusher media file end to end: a local nginx with the RTMP module records what is
// published, ffprobe and ffmpeg judge the recording; and the pusher's behaviour without a
// server, with a name that does not resolve, with bad addresses and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "MediaFile.h"
#include "OvkAsyncResolver.h"
#include "RtmpPush.h"
#include "RtmpPusherProxy.h"
#include "audio/codec/audio_codec_inst.h"
#include "rtmp_test_support.h"
#include "muxer_media.h"
#include "test_util.h"

using rtmptest::LogLines;
using rtmptest::ResolverGate;
using rtmptest::waitFor;

namespace {

struct FileDeleter {
    void operator()(MediaFile* f) const { MediaFile::Destroy(f); }
};
using FilePtr = std::unique_ptr<MediaFile, FileDeleter>;

// A 3 s clip made once: 320x240 H.264 at 25 fps without B-frames (the pusher sends dts =
// pts), three slices a picture, one access unit per entry; 16 kHz mono 16-bit PCM.
struct Clip {
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> pcm;
};

std::vector<std::vector<uint8_t>> accessUnits(const std::string& bytes) {
    std::vector<std::vector<uint8_t>> out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t start = 0;
    for (size_t i = 0; i + 4 < n; ++i) {
        // Every access unit opens with a delimiter (type 9) after a 4-byte start code.
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1 && (p[i + 4] & 0x1F) == 9 && i > start) {
            out.emplace_back(p + start, p + i);
            start = i;
        }
    }
    if (start < n) out.emplace_back(p + start, p + n);
    return out;
}

const Clip& clip() {
    static Clip c;
    static std::once_flag once;
    std::call_once(once, [] {
        static testutil::TempDir dir("rtmpclip");
        const auto v = testutil::runProcess(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3",
             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
             "-x264-params", "aud=1:repeat-headers=1:slices=3", "-f", "h264", dir.file("v.h264")});
        const auto a = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=frequency=440:sample_rate=16000", "-t", "3", "-ac", "1", "-f",
                                             "s16le", dir.file("a.pcm")});
        if (v.exitCode == 0) c.units = accessUnits(testutil::readFile(dir.file("v.h264")));
        const std::string pcm = testutil::readFile(dir.file("a.pcm"));
        if (a.exitCode == 0) c.pcm.assign(pcm.begin(), pcm.end());
    });
    return c;
}

constexpr uint32_t kPcmBlock = 640;  // 20 ms of 16 kHz mono

// Feeds the clip in time order (audio every 20 ms, video every 40 ms) from startMs on, for
// durationMs; every call must answer 0.
void feed(MediaFile* f, int durationMs, uint64_t startMs = 20) {
    const Clip& c = clip();
    size_t unit = 0;
    for (int t = 0; t < durationMs; t += 20) {
        const size_t off = static_cast<size_t>(t / 20) * kPcmBlock;
        if (off + kPcmBlock <= c.pcm.size()) {
            ASSERT_EQ(f->IncomingAudioData(c.pcm.data() + off, kPcmBlock, startMs + static_cast<uint64_t>(t)), 0);
        }
        if (t % 40 == 0 && unit < c.units.size()) {
            const auto& u = c.units[unit++];
            ASSERT_EQ(f->IncomingVideoData(u.data(), static_cast<uint32_t>(u.size()), startMs + static_cast<uint64_t>(t),
                                           320, 240, false),
                      0);
        }
    }
}

// Packets per stream, in stream order.
std::vector<int> packetCounts(const std::string& path) {
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                         "stream=nb_read_packets", "-of", "csv=p=0", path});
    std::vector<int> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::atoi(line.c_str()));
    return out;
}

// Stream, dts and size of every packet, for a failure's message.
std::string packetTimes(const std::string& path) {
    return testutil::runProcess(
               {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts,size", "-of", "csv=p=0", path})
        .out;
}

// The stream indices of the recording by codec.
std::string streamOf(const std::map<std::string, std::string>& p, const std::string& codec) {
    for (int i = 0; i < 2; ++i) {
        auto it = p.find("streams.stream." + std::to_string(i) + ".codec_name");
        if (it != p.end() && it->second == codec) return "streams.stream." + std::to_string(i) + ".";
    }
    return "";
}

// H.264 and AAC, in the order the server wrote them, the duration within 100 ms, times that
// grow and a decode without a message; empty when all hold.
std::string checkRecording(const std::string& flv, const std::map<std::string, std::string>& p, double seconds) {
    muxertest::ContainerCheck c;
    c.path = flv;
    c.durationSec = seconds;
    c.codecs = {"h264", "aac"};
    if (streamOf(p, "aac") == "streams.stream.0.") std::swap(c.codecs[0], c.codecs[1]);
    return muxertest::checkContainer(c);
}

class NameListener : public MediaFile::Listener {
public:
    std::vector<std::string> names;
    void onFileCreated(const char* n) override { names.push_back(n); }
};

class RtmpPusher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MediaFile::setLogParams("verbose", [this](const std::string& l) { log.add(l); }), 0);
    }
    void TearDown() override { MediaFile::setLogParams("none", std::function<void(const std::string&)>()); }

    // nginx in the test's folder; skipped (not installed here) when the module is missing.
    bool startNginx() {
        if (rtmptest::Nginx::modulePath().empty()) return false;
        nginx.reset(new rtmptest::Nginx(dir.path()));
        return nginx->start();
    }
    std::string deadUrl() { return "rtmp://127.0.0.1:" + std::to_string(rtmptest::freePort()) + "/live/x"; }
    static RtmpPusherProxy* pusher(MediaFile* f) { return dynamic_cast<RtmpPusherProxy*>(f); }

    testutil::TempDir dir{"rtmp"};
    std::unique_ptr<rtmptest::Nginx> nginx;
    LogLines log;
};

}  // namespace

TEST_F(RtmpPusher, PublishesH264AndAacThatNginxRecords) {
    ASSERT_FALSE(clip().units.empty());
    ASSERT_FALSE(clip().pcm.empty());
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/streamkey9?token=tok3nXYZ";
    FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(pusher(f.get()), nullptr);
    EXPECT_EQ(f->GetMediaFile(), nullptr);
    NameListener listener;
    f->SetListener(&listener);
    ASSERT_EQ(f->Start(), 0);
    // A dotted address connects inside Start.
    EXPECT_TRUE(pusher(f.get())->session().hasSession()) << nginx->errorLog();
    // Told on SetListener and again by Start.
    ASSERT_EQ(listener.names, std::vector<std::string>(2, url));

    feed(f.get(), 3000);
    EXPECT_EQ(f->SetAudioCodec(makeAudioCodecInst(48000, "AAC", 1)), 1015);
    EXPECT_TRUE(log.has("RtmpPusher: must set audio codec before input audio data. "));
    EXPECT_EQ(pusher(f.get())->reconnects(), 0) << log.joined();
    EXPECT_EQ(pusher(f.get())->videoFrames(), 75u);
    ASSERT_EQ(f->Stop(), 0);
    f.reset();
    nginx->stop();

    // The parameter sets repeat before every key frame; only the first pair went out.
    EXPECT_EQ(log.count("m_spsLen="), 1);
    EXPECT_TRUE(log.has("RtmpPush::connect play stream success rtmp = 0x"));
    // Neither the stream key nor the query reaches the log.
    EXPECT_FALSE(log.has("streamkey9"));
    EXPECT_FALSE(log.has("tok3nXYZ"));

    const std::string flv = dir.file("streamkey9.flv");
    const auto p = muxertest::probe(flv);
    EXPECT_EQ(checkRecording(flv, p, 3.0), "");
    const std::string v = streamOf(p, "h264"), a = streamOf(p, "aac");
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(p.at(v + "width"), "320");
    EXPECT_EQ(p.at(v + "height"), "240");
    EXPECT_EQ(p.at(a + "sample_rate"), "44100");
    EXPECT_EQ(p.at(a + "channels"), "1");
    const auto counts = packetCounts(flv);
    ASSERT_EQ(counts.size(), 2u);
    // One tag per picture, its three slices together.
    EXPECT_EQ(counts[v == "streams.stream.0." ? 0 : 1], 75);
    // About 3 s of AAC at 44.1 kHz (1024 samples a packet), less the encoder's delay.
    EXPECT_NEAR(counts[a == "streams.stream.0." ? 0 : 1], 129, 4);
}

// Every packet's time (ms) of the recording's video and sound stream, in file order.
struct StreamTimes {
    std::vector<int64_t> video, sound;
};

StreamTimes streamTimes(const std::string& flv) {
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=index,codec_type:packet=stream_index,dts", "-of", "csv", flv});
    std::vector<std::pair<int, int64_t>> packets;
    int videoIndex = -1, soundIndex = -1;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        if (f.size() >= 3 && f[0] == "stream" && f[2] == "video") videoIndex = std::atoi(f[1].c_str());
        if (f.size() >= 3 && f[0] == "stream" && f[2] == "audio") soundIndex = std::atoi(f[1].c_str());
        if (f.size() >= 3 && f[0] == "packet" && f[2] != "N/A")
            packets.emplace_back(std::atoi(f[1].c_str()), std::atoll(f[2].c_str()));
    }
    StreamTimes t;
    for (const auto& p : packets) {
        if (p.first == videoIndex) t.video.push_back(p.second);
        if (p.first == soundIndex) t.sound.push_back(p.second);
    }
    return t;
}

std::string text(const std::vector<int64_t>& v) {
    std::ostringstream s;
    for (size_t i = 0; i < v.size() && i < 40; ++i) s << v[i] << " ";
    return s.str();
}

// Sound and pictures keep the times they are given: PCM with times from its first block's
// time, PCM without times as one sound from 0, pictures at their own times, all one AAC frame
// (23 ms at 44.1 kHz) later in the stream, as the coder's first frame comes before the sound.
// The pictures wait for the coder's late frames, so that the stream goes out in time order,
// and a stream whose sound never comes holds them at most a second. The sound ends with the
// last sample given: 3 s at 44.1 kHz and the coder's priming frame are 131 frames.
TEST_F(RtmpPusher, SoundAndPicturesKeepTheirTimesInTheStream) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    struct Case {
        const char* what;
        bool sound;
        bool soundTimed;
        int64_t firstPicture;  // after the sound's first packet in the stream (ms)
        size_t mostHeld;       // pictures waiting for the sound at any time
    } const cases[] = {
        {"sound with times", true, true, 23, 6},
        // The sound's first sample lies at 0, the first picture at 20.
        {"sound without times", true, false, 20 + 23, 6},
        {"pictures alone", false, false, 0, 1000 / 40 + 2},
    };
    const Clip& c = clip();
    ASSERT_GE(c.units.size(), 75u);
    std::vector<size_t> held(3, 0);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/times" + std::to_string(i);
        FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Start(), 0);
        for (int t = 0; t < 3000; t += 20) {
            if (cases[i].sound) {
                ASSERT_EQ(f->IncomingAudioData(c.pcm.data() + t / 20 * kPcmBlock, kPcmBlock,
                                               cases[i].soundTimed ? uint64_t(20 + t) : uint64_t(0)),
                          0);
            }
            if (t % 40 == 0) {
                const auto& u = c.units[size_t(t / 40)];
                ASSERT_EQ(f->IncomingVideoData(u.data(), uint32_t(u.size()), uint64_t(20 + t), 320, 240, false), 0);
            }
            held[i] = std::max(held[i], pusher(f.get())->heldPictures());
        }
        EXPECT_EQ(f->Stop(), 0) << log.joined();
        EXPECT_EQ(pusher(f.get())->heldPictures(), 0u);
    }
    nginx->stop();
    EXPECT_FALSE(log.has("Non-monotonous DTS")) << "the stream went out in time order" << log.joined();
    for (size_t i = 0; i < 3; ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.what);
        EXPECT_LE(held[i], k.mostHeld);
        const StreamTimes t = streamTimes(dir.file("times" + std::to_string(i) + ".flv"));
        ASSERT_EQ(t.video.size(), 75u) << text(t.video);
        for (size_t n = 1; n < t.video.size(); ++n) EXPECT_EQ(t.video[n] - t.video[n - 1], 40) << text(t.video);
        if (!k.sound) {
            EXPECT_TRUE(t.sound.empty());
            continue;
        }
        ASSERT_EQ(t.sound.size(), 131u) << text(t.sound);
        EXPECT_EQ(t.video.front() - t.sound.front(), k.firstPicture) << text(t.video) << "/ " << text(t.sound);
        for (size_t n = 1; n < t.sound.size(); ++n) {
            // 1024 samples at 44.1 kHz: 23.2 ms, kept in whole ms without drifting.
            EXPECT_NEAR(double(t.sound[n] - t.sound.front()), double(n) * 1024000 / 44100, 1.0) << text(t.sound);
        }
    }
}

// Sound without times keeps its place on the line through a pause: what came while paused
// still took its time, so after Resume the new push's sound starts where the pictures are
// (the first picture 40 ms after the sound's first sample, plus the coder's frame), and it ends
// with its last sample (1 s at 44.1 kHz and the priming: 45 frames).
TEST_F(RtmpPusher, SoundWithoutTimesKeepsItsPlaceThroughAPause) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    const Clip& c = clip();
    ASSERT_GE(c.units.size(), 63u);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/paused";
    FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Start(), 0);
    // 1 s, 0.5 s paused, 1 s: the second second from a key picture on (one every 25).
    for (int t = 0; t < 2500; t += 20) {
        if (t == 1000) { ASSERT_EQ(f->Pause(), 0); }
        if (t == 1500) { ASSERT_EQ(f->Resume(), 0); }
        ASSERT_EQ(f->IncomingAudioData(c.pcm.data() + t / 20 * kPcmBlock, kPcmBlock, uint64_t(0)), 0);
        if (t % 40 == 0) {
            const auto& u = c.units[size_t((t < 1500 ? t : t - 500) / 40)];
            ASSERT_EQ(f->IncomingVideoData(u.data(), uint32_t(u.size()), uint64_t(20 + t), 320, 240, false), 0);
        }
    }
    EXPECT_EQ(f->Stop(), 0) << log.joined();
    nginx->stop();
    // The recording of the stream's second publish (nginx writes each publish afresh).
    const StreamTimes t = streamTimes(dir.file("paused.flv"));
    ASSERT_EQ(t.video.size(), 25u) << text(t.video);
    ASSERT_EQ(t.sound.size(), 45u) << text(t.sound);
    // The sound again from 1.5 s, the first picture at 1.54 s.
    EXPECT_EQ(t.video.front() - t.sound.front(), 40 + 23) << text(t.video) << "/ " << text(t.sound);
    EXPECT_FALSE(log.has("Non-monotonous DTS")) << log.joined();
}

// A server lost mid-stream (nginx killed; a server that takes the stream for a while, drops it
// and then every later connection after its handshake) makes the stream no success: Stop says
// so, whether the pusher was still reconnecting or had given up. A server that comes back
// after the drop is no loss.
TEST_F(RtmpPusher, AServerLostMidStreamMakesStopFail) {
    enum Server { kNginxKilled, kDropsForGood, kComesBack };
    struct Case {
        const char* what;
        Server server;
        bool untilGivenUp;
        int stopResult;
    } cases[] = {
        {"nginx killed, stopped while reconnecting", kNginxKilled, false, RtmpPusherProxy::kStreamLost},
        {"nginx killed, stopped once given up", kNginxKilled, true, RtmpPusherProxy::kStreamLost},
        {"dropped, later connections dropped after the handshake", kDropsForGood, true,
         RtmpPusherProxy::kStreamLost},
        {"dropped, the next connection takes the stream", kComesBack, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int lostLines = log.count("the stream lost its server");
        std::atomic<bool> drop{false};
        std::unique_ptr<rtmptest::ScriptedServer> server;
        std::string url;
        if (c.server == kNginxKilled) {
            if (!startNginx())
                GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
            url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/lost";
        } else {
            const bool comesBack = c.server == kComesBack;
            server.reset(new rtmptest::ScriptedServer(
                [&drop, comesBack](rtmptest::ScriptedServer& s) {
                    const bool first = s.connection() == 0;
                    if (!first && !comesBack) return;  // the handshake, then dropped
                    if (!rtmptest::acceptPublish(s)) return;
                    while (!s.quitting() && !(first && drop)) s.readMessagesFor(20);
                },
                comesBack ? 2 : 100));
            url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live/lost";
        }
        FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(f, nullptr);
        RtmpPusherProxy* p = pusher(f.get());
        ASSERT_EQ(f->Start(), 0);
        ASSERT_TRUE(p->session().hasSession());
        feed(f.get(), 1000);
        uint64_t taken = 0;
        ASSERT_EQ(f->GetFramesWritten(&taken), 0);
        ASSERT_GT(taken, 0u);

        if (c.server == kNginxKilled)
            nginx->kill();
        else
            drop = true;
        // The stream goes on in real time until the loss is noticed (or the stream given up).
        uint64_t at = 1020;
        const auto lossSeen = [&] {
            return c.untilGivenUp ? p->givenUp() : p->reconnects() > 0 && p->session().connected();
        };
        ASSERT_TRUE(waitFor(
            [&] {
                feed(f.get(), 100, at);
                at += 100;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return lossSeen();
            },
            60000))
            << log.joined();
        if (c.server == kComesBack) {
            // Once the next connection took frames, the stream is whole again.
            const uint64_t before = taken;
            ASSERT_TRUE(waitFor([&] {
                feed(f.get(), 100, at);
                at += 100;
                return f->GetFramesWritten(&taken) == 0 && taken > before + 10;
            }));
        }
        EXPECT_EQ(p->givenUp(), c.untilGivenUp);
        EXPECT_EQ(f->Stop(), c.stopResult) << log.joined();
        EXPECT_EQ(log.count("the stream lost its server") - lostLines, c.stopResult != 0 ? 1 : 0);
        f.reset();
        server.reset();
        nginx.reset();
    }
}

// A server that stops reading mid-stream but keeps the connection open (a front before nginx
// that passes on the stream's first part only, early or just before the end; a server of our
// own): the sends still go into the connection, so every one succeeds. With the system's
// normal buffers its side even acknowledges everything sent (a 2 s stream is far less than
// they hold). Stop gives the server the step's 5 s to confirm the end, then fails; a server
// that takes everything makes Stop succeed.
TEST_F(RtmpPusher, AServerThatStopsReadingMidStreamMakesStopFail) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    constexpr int kStreamMs = 2000;
    struct Case {
        const char* what;
        size_t budget;
        rtmptest::FrontBuffers buffers;
        int stallAtMs;  // the front stops reading here in the stream; -1: by its budget only
        bool ownServer;
        int stopResult;
    } cases[] = {
        {"a front with 4 KB buffers that stops reading after 24 KB", 24 << 10, rtmptest::kSmallBuffers, -1,
         false, RtmpPusherProxy::kStreamLost},
        {"a front that stops reading after 24 KB", 24 << 10, rtmptest::kSystemBuffers, -1, false,
         RtmpPusherProxy::kStreamLost},
        {"a front that stops reading 0.2 s before the end", SIZE_MAX, rtmptest::kSystemBuffers, 1800, false,
         RtmpPusherProxy::kStreamLost},
        {"a server of our own that stops reading after 1 s", 0, rtmptest::kSystemBuffers, 1000, true,
         RtmpPusherProxy::kStreamLost},
        {"a front with 4 KB buffers that passes everything on", SIZE_MAX, rtmptest::kSmallBuffers, -1, false,
         0},
        {"a front that passes everything on", SIZE_MAX, rtmptest::kSystemBuffers, -1, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int tailLines = log.count("the server did not take the end of the stream within 5000 ms");
        const int endLostLines = log.count("the server stopped taking the stream; its end was published nowhere.");
        std::unique_ptr<rtmptest::StallingFront> front;
        std::unique_ptr<rtmptest::ScriptedServer> own;
        std::atomic<bool> stopReading{false}, stoppedReading{false};
        int port = 0;
        if (c.ownServer) {
            own.reset(new rtmptest::ScriptedServer([&stopReading, &stoppedReading](rtmptest::ScriptedServer& s) {
                if (!rtmptest::acceptPublish(s)) return;
                while (!s.quitting() && !stopReading) s.readMessagesFor(20);
                stoppedReading = true;
                while (!s.quitting()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }));
            port = own->port();
        } else {
            front = std::make_unique<rtmptest::StallingFront>(nginx->port(), c.budget, c.buffers);
            port = front->port();
        }
        const std::string url =
            "rtmp://127.0.0.1:" + std::to_string(port) + "/live/front" + std::to_string(n++);
        FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(f, nullptr);
        RtmpPusherProxy* p = pusher(f.get());
        ASSERT_EQ(f->Start(), 0);
        ASSERT_TRUE(p->session().hasSession());
        if (c.stallAtMs >= 0) {
            feed(f.get(), c.stallAtMs);
            if (own) {
                stopReading = true;
                // The server's own thread; generous for a busy machine.
                ASSERT_TRUE(waitFor([&] { return stoppedReading.load(); }));
            } else {
                front->stall();
            }
            feed(f.get(), kStreamMs - c.stallAtMs, 20 + static_cast<uint64_t>(c.stallAtMs));
        } else {
            feed(f.get(), kStreamMs);
        }
        if (front) {
            EXPECT_EQ(front->stalled(), c.stopResult != 0) << "relayed " << front->relayed();
        }
        int stopped = -1;
        EXPECT_TRUE(rtmptest::endsWithinBound([&] { stopped = f->Stop(); },
                                              [&] {
                                                  front.reset();
                                                  own.reset();
                                              }))
            << "Stop was still waiting after " << rtmptest::kBound.count() << " s";
        EXPECT_EQ(stopped, c.stopResult) << log.joined();
        // Every send went into the connection: the loss shows only at the end.
        EXPECT_EQ(p->reconnects(), 0);
        EXPECT_EQ(log.count("the server did not take the end of the stream within 5000 ms") - tailLines,
                  c.stopResult != 0 ? 1 : 0);
        EXPECT_EQ(log.count("the server stopped taking the stream; its end was published nowhere.") - endLostLines,
                  c.stopResult != 0 ? 1 : 0);
    }
}

// An interrupt from another thread ends Stop's wait for the server to confirm the end at once,
// rather than after the step's 5 s, and the stream counts as lost.
TEST_F(RtmpPusher, AnInterruptEndsTheWaitForTheEnd) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    auto front = std::make_unique<rtmptest::StallingFront>(nginx->port(), SIZE_MAX, rtmptest::kSystemBuffers);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(front->port()) + "/live/interrupted";
    FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Start(), 0);
    ASSERT_TRUE(pusher(f.get())->session().hasSession());
    feed(f.get(), 1000);
    front->stall();
    int stopped = 0;
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { stopped = f->Stop(); }, [&] { front.reset(); },
                                          [&] {
                                              waitFor([&] { return log.has("RtmpPusherProxy::Stop"); });
                                              f->Interrupt();
                                          }));
    EXPECT_EQ(stopped, RtmpPusherProxy::kStreamLost);
    EXPECT_TRUE(log.has("the server did not take the end of the stream within 5000 ms: cancelled"))
        << log.joined();
}

// Only the server can tell that it read the whole stream: its answer to the end (FCUnpublish,
// deleteStream), its acknowledgement of every byte by the window, or its orderly close of the
// connection once it read everything. A server that reads everything but gives none of these
// cannot be told from one that stopped reading: its end fails too, after the step's 5 s.
TEST_F(RtmpPusher, OnlyTheServerConfirmsTheEndOfAStream) {
    struct Case {
        const char* what;
        rtmptest::ServerManners manners;
        bool closesAtTheEnd;
        int stopResult;
        const char* told;
    } cases[] = {
        {"a server that answers the end only", {true, false}, false, 0, "answered the unpublish"},
        {"a server that acknowledges only", {false, true}, false, 0, "acknowledged every byte"},
        {"a server that closes the connection at the end",
         {false, false},
         true,
         0,
         "closed the connection after reading everything"},
        {"a server that neither answers nor acknowledges",
         {false, false},
         false,
         RtmpPusherProxy::kStreamLost,
         "no answer; it acknowledged nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int told = log.count(c.told);
        const bool closes = c.closesAtTheEnd;
        // With a second connection, the first is closed when its script returns.
        rtmptest::ScriptedServer server(
            [closes](rtmptest::ScriptedServer& s) {
                if (s.connection() > 0 || !rtmptest::acceptPublish(s)) return;
                if (closes) {
                    while (!s.quitting() && s.readCommand() != "deleteStream") {
                    }
                    return;
                }
                while (!s.quitting()) s.readMessagesFor(20);
            },
            2, c.manners);
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/end";
        FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Start(), 0);
        ASSERT_TRUE(pusher(f.get())->session().hasSession());
        feed(f.get(), 1000);
        EXPECT_EQ(f->Stop(), c.stopResult) << log.joined();
        EXPECT_EQ(log.count(c.told) - told, 1) << log.joined();
    }
}

// A server that closes the connection right after its publish answer, every time: the system
// takes the first sends of every new connection, but the server never takes anything of the
// stream, so the reconnections do not start afresh and the stream is given up after 4 of them.
TEST_F(RtmpPusher, AServerThatClosesAfterThePublishAnswerIsGivenUp) {
    rtmptest::ScriptedServer server([](rtmptest::ScriptedServer& s) { rtmptest::acceptPublish(s); }, 1000);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/closing";
    FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    RtmpPusherProxy* p = pusher(f.get());
    ASSERT_EQ(f->Start(), 0);
    // In real time: the back-off waits 0.5, 1, 2 and 4 s between the attempts, so it is given
    // up after some 8 s; the limit is generous for a busy machine.
    uint64_t at = 20;
    EXPECT_TRUE(waitFor(
        [&] {
            feed(f.get(), 100, at);
            at += 100;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return p->givenUp();
        },
        40000))
        << "reconnections: " << p->reconnects();
    EXPECT_EQ(p->reconnects(), RtmpPusherProxy::kMaxRetries);
    EXPECT_EQ(f->Stop(), RtmpPusherProxy::kStreamLost);
    EXPECT_TRUE(log.has("the server took nothing after 4 reconnections; given up.")) << log.joined();
}

// An address with a user part publishes to the host after it, by a dotted address or a name;
// the password reaches no log.
TEST_F(RtmpPusher, AnAddressWithAUserPartPublishesToItsHost) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const std::string url =
            "rtmp://pub:pa55word@" + host + ":" + std::to_string(nginx->port()) + "/live/user" + host;
        FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(f, nullptr);
        RtmpPusherProxy* p = pusher(f.get());
        ASSERT_EQ(f->Start(), 0);
        // A name connects on the resolver's thread; generous for a busy machine.
        ASSERT_TRUE(waitFor([p] { return p->session().connected(); }));
        EXPECT_TRUE(p->session().hasSession()) << log.joined();
        feed(f.get(), 1000);
        EXPECT_EQ(p->reconnects(), 0);
        EXPECT_EQ(f->Stop(), 0) << log.joined();
    }
    nginx->stop();
    EXPECT_FALSE(log.has("pa55word"));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string flv = dir.file("user" + host + ".flv");
        EXPECT_EQ(checkRecording(flv, muxertest::probe(flv), 1.0), "") << host;
    }
}

TEST_F(RtmpPusher, HostNameConnectsThroughTheResolver) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    const std::string url = "rtmp://localhost:" + std::to_string(nginx->port()) + "/live/named";
    FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    RtmpPusherProxy* p = pusher(f.get());
    // A converter's live output hands over its PCM description: the AAC follows its rate.
    ASSERT_EQ(f->SetAudioCodec(makeAudioCodecInst(16000, "L16", 1)), 0);
    EXPECT_EQ(p->aacCodec().plfreq, 16000);
    {
        ResolverGate gate;
        ASSERT_EQ(f->Start(), 0);  // at once, the name still unresolved
        EXPECT_FALSE(p->session().connected());
        const auto& pcm = clip().pcm;
        EXPECT_EQ(f->IncomingAudioData(pcm.data(), kPcmBlock, uint64_t(20)), 0);  // dropped
        EXPECT_EQ(p->audioFrames(), 0u);
    }
    ASSERT_TRUE(waitFor([p] { return p->session().connected(); }));
    EXPECT_TRUE(p->session().hasSession()) << nginx->errorLog();
    EXPECT_TRUE(log.has("OvkAsyncResolver cb strRtmpUrl = rtmp://localhost:" + std::to_string(nginx->port()) +
                        "/live/*** ip = 127.0.0.1"));
    feed(f.get(), 1000);
    f->Stop();
    f.reset();
    nginx->stop();
    const std::string flv = dir.file("named.flv");
    const auto probed = muxertest::probe(flv);
    EXPECT_FALSE(streamOf(probed, "h264").empty());
    EXPECT_NEAR(std::stod(probed.at("format.duration")), 1.0, 0.1);
    // Video times follow the 64 ms steps of 16 kHz AAC, so pictures are not evenly spaced:
    // decoded as they stand, not onto a fixed frame rate.
    const auto decode = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", flv, "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "") << packetTimes(flv);
    const std::string a = streamOf(probed, "aac");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(probed.at(a + "sample_rate"), "16000");
    // 1 s of AAC at 16 kHz: 1024 samples (64 ms) a packet.
    const auto counts = packetCounts(flv);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_NEAR(counts[a == "streams.stream.0." ? 0 : 1], 15, 2);
}

TEST_F(RtmpPusher, SessionSendsParameterSetsOnceAndWarnsOnTimeGoingBack) {
    if (!startNginx()) GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
    RtmpPush push;
    push.connect("rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/direct");
    ASSERT_TRUE(push.hasSession()) << nginx->errorLog();
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10, 0, 0, 3, 0, 0x10, 0, 0, 3, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x20};
    const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xcb, 0x83, 0xcb, 0x20};
    const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
    EXPECT_EQ(push.sendSpsAndPps(sps, sizeof(sps), pps, sizeof(pps), 0, true), 0);
    EXPECT_EQ(push.sendSpsAndPps(sps, sizeof(sps), pps, sizeof(pps), 40, false), 0);
    EXPECT_EQ(log.count("m_spsLen="), 1);
    EXPECT_EQ(push.sendSpsAndPps(sps, sizeof(sps), pps, sizeof(pps), 80, true), 0);
    EXPECT_EQ(log.count("m_spsLen="), 2);
    EXPECT_EQ(push.sendH264Frame(idr, sizeof(idr), true, 600), 0);
    // A start code is zeros followed by 1 for the kit's test, also with a third zero before it.
    const uint8_t longStart[] = {0, 0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x04};
    EXPECT_EQ(push.sendH264Frame(longStart, sizeof(longStart), false, 600), 0);
    EXPECT_FALSE(log.has("not h264 frame ts=600"));
    // A start code with nothing after it is a unit the kit cannot write.
    const uint8_t startOnly[] = {0, 0, 0, 1};
    EXPECT_EQ(push.sendH264Frame(startOnly, sizeof(startOnly), false, 600), -1);
    // One ADTS frame: AAC LC, 44.1 kHz, mono, 2 bytes of payload.
    const uint8_t adts[] = {0xff, 0xf1, 0x50, 0x40, 0x01, 0x3f, 0xfc, 0x21, 0x10};
    EXPECT_EQ(push.sendAacFrame(adts, sizeof(adts), 500), 0);  // still sent
    EXPECT_TRUE(log.has("RtmpPush: Non-monotonous DTS. pre:600 cur:500 audio"));
    EXPECT_EQ(log.count("Non-monotonous DTS"), 1) << "the first time, 0, is in order";
    const uint8_t noStart[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(push.sendH264Frame(noStart, sizeof(noStart), false, 640), -1);
    EXPECT_TRUE(log.has("not h264 frame ts=640,buffer:{0x1,0x2,0x3,0x4,0x5,}"));
    push.closed();
    EXPECT_FALSE(push.hasSession());
}

TEST_F(RtmpPusher, WithoutServerEverySendReconnectsAndNothingHangs) {
    FilePtr f(MediaFile::Create(deadUrl().c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_NE(f, nullptr);
    RtmpPusherProxy* p = pusher(f.get());
    NameListener listener;
    f->SetListener(&listener);
    ASSERT_EQ(f->Start(), 0);
    EXPECT_EQ(listener.names.size(), 2u);
    EXPECT_TRUE(p->session().connected());
    EXPECT_FALSE(p->session().hasSession());
    feed(f.get(), 1000);
    EXPECT_EQ(p->frameMs(), 23);
    EXPECT_EQ(p->primingMs(), 23);
    EXPECT_GT(p->reconnects(), 0);
    EXPECT_GE(log.count("simple handshake failed. rtmp = "), p->reconnects() + 1);
    EXPECT_TRUE(log.has("sendAacFrame faild "));
    EXPECT_FALSE(p->session().hasSession());

    // Pause twice does nothing more; Resume starts again and tells the listener once more.
    EXPECT_EQ(f->Pause(), 0);
    EXPECT_EQ(f->Pause(), 0);
    EXPECT_EQ(log.count("pushUrl()="), 1);
    EXPECT_FALSE(p->isConnected());
    EXPECT_EQ(p->audioFrames(), 0u);
    EXPECT_EQ(f->IncomingAudioData(clip().pcm.data(), kPcmBlock, uint64_t(20)), 0);
    EXPECT_EQ(p->audioFrames(), 0u);  // paused: dropped
    EXPECT_EQ(f->Resume(), 0);
    EXPECT_TRUE(p->isConnected());
    EXPECT_EQ(listener.names.size(), 3u);
}

// A server that takes the connection but never completes the handshake (silent, or dripping a
// byte a second so that no single read waits long) is no session: the attempt ends within its
// bound, nothing the pusher is given reaches a server, and Stop says the stream was lost,
// as it does without any server, never that it went out. (Each attempt waits out its 5 s
// step limit; the two servers are tried side by side.)
TEST_F(RtmpPusher, AServerThatNeverCompletesTheHandshakeIsNoSession) {
    struct Case {
        const char* name;
        int dripMs;
    } const cases[] = {{"a server that stays silent", 0}, {"a server that drips a byte a second", 1000}};
    struct Outcome {
        bool started = false, attemptEnded = false, session = true, sent = false;
        uint64_t framesWritten = 1;
        int stopped = 0;
    };
    std::vector<Outcome> outcomes(2);
    std::vector<std::unique_ptr<rtmptest::SilentServer>> servers;
    for (const Case& c : cases) servers.push_back(std::make_unique<rtmptest::SilentServer>(c.dripMs));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < 2; ++i) {
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(servers[i]->port()) + "/live/x";
        runs.emplace_back([&, i, url] {
            FilePtr f(MediaFile::Create(url.c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
            if (!f) return;
            RtmpPusherProxy* p = pusher(f.get());
            Outcome& o = outcomes[i];
            o.started = f->Start() == 0;
            o.attemptEnded = p->session().connected();
            // Sound until the first AAC frame is sent: its send fails and tries the server once
            // more, which costs that attempt's 5 s again.
            for (int t = 0; t < 400 && p->reconnects() == 0; t += 20)
                f->IncomingAudioData(clip().pcm.data() + t / 20 * kPcmBlock, kPcmBlock, uint64_t(20 + t));
            o.sent = p->reconnects() > 0;
            o.session = p->session().hasSession();
            f->GetFramesWritten(&o.framesWritten);
            o.stopped = f->Stop();
        });
    }
    EXPECT_TRUE(rtmptest::endsWithinBound([&] { for (auto& t : runs) t.join(); }, [&] { servers.clear(); }))
        << "the pushers were still waiting after " << rtmptest::kBound.count() << " s";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome& o = outcomes[i];
        if (servers.size() == 2) { EXPECT_GE(servers[i]->accepted(), 1) << "the server was reached"; }
        EXPECT_TRUE(o.started) << "Start only begins the attempt";
        EXPECT_TRUE(o.attemptEnded);
        EXPECT_TRUE(o.sent) << "a frame was sent and failed";
        EXPECT_FALSE(o.session) << "a handshake never completed makes no session";
        EXPECT_EQ(o.framesWritten, 0u) << "the server took nothing";
        EXPECT_EQ(o.stopped, RtmpPusherProxy::kStreamLost);
    }
}

TEST_F(RtmpPusher, AacAt48kHzSetsItsFrameTimes) {
    FilePtr f(MediaFile::Create(deadUrl().c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    RtmpPusherProxy* p = pusher(f.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->session().soundRate(), 3);
    EXPECT_EQ(f->SetAudioCodec(makeAudioCodecInst(48000, "AAC", 1)), 0);
    EXPECT_EQ(p->aacCodec().plfreq, 48000);
    EXPECT_EQ(p->session().soundRate(), 0);
    EXPECT_EQ(p->session().soundType(), 0);
    EXPECT_EQ(f->SetAudioCodec(makeAudioCodecInst(48000, "AAC", 2)), 0);
    EXPECT_EQ(p->session().soundType(), 1);
    ASSERT_EQ(f->Start(), 0);
    EXPECT_EQ(f->IncomingAudioData(clip().pcm.data(), kPcmBlock, uint64_t(20)), 0);
    EXPECT_EQ(p->frameMs(), 21);
    EXPECT_EQ(p->primingMs(), 21);
    EXPECT_NE(log.joined().find("first audio in. plfreq:48000 channels:2 tsdelta:21\n"), std::string::npos)
        << log.joined();
}

// A pause in timed PCM is filled at once with silence of its length, so that the block after it
// sounds at its time. (One repeated block per call put the sound after a pause early by the
// pause, and played each block twice until it caught up.)
TEST_F(RtmpPusher, AudioPauseIsFilledAtOnceWithItsLength) {
    struct Case {
        std::vector<uint64_t> times;
        std::vector<int64_t> soundMs;  // the sound given to the coder after each block
    } cases[] = {
        // 100 ms missing after 100 ms: the block at 220 ms ends at 240 ms.
        {{20, 40, 60, 80, 100, 220, 240, 260, 280, 300, 320, 340},
         {20, 40, 60, 80, 100, 220, 240, 260, 280, 300, 320, 340}},
        // Times that start at 0 (the first block takes the clock and counts from the line's
        // start) are no pause, and a later pause is still filled.
        {{0, 20, 40, 60, 80, 100, 220, 240, 260, 280, 300, 320},
         {20, 40, 60, 80, 100, 120, 240, 260, 280, 300, 320, 340}},
        // A skip of 40 ms at most is the producer's jitter: nothing is added.
        {{20, 40, 80, 100, 140}, {20, 40, 60, 80, 100}},
        // One just longer is a pause, filled to the millisecond.
        {{20, 40, 101, 121}, {20, 40, 101, 121}},
    };
    for (const Case& c : cases) {
        FilePtr f(MediaFile::Create(deadUrl().c_str(), rtmp, vexo::ovk::kH264, audio, false));
        RtmpPusherProxy* p = pusher(f.get());
        ASSERT_EQ(f->Start(), 0);
        for (size_t i = 0; i < c.times.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i) + " at " + std::to_string(c.times[i]) + " ms");
            ASSERT_EQ(f->IncomingAudioData(clip().pcm.data(), kPcmBlock, c.times[i]), 0);
            EXPECT_EQ(p->audioFrames(), i + 1) << "each block is given once";
            EXPECT_EQ(int64_t(p->soundSamples() / 16), c.soundMs[i]);
        }
    }
}

TEST_F(RtmpPusher, UnresolvableNameFailsCleanly) {
    const int destroyed = OvkAsyncResolver::destroyedCount();
    FilePtr f(MediaFile::Create("rtmp://nohost.invalid/live/x", rtmp, vexo::ovk::kH264, audio_video, false));
    RtmpPusherProxy* p = pusher(f.get());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(f->Start(), 0);
    ASSERT_TRUE(waitFor([p] { return p->session().connected(); }));
    EXPECT_TRUE(log.has("OnResolveResult faild  "));
    EXPECT_TRUE(log.has("ip = 0.0.0.0"));
    EXPECT_TRUE(log.has("simple handshake failed. rtmp = "));
    EXPECT_FALSE(p->session().hasSession());
    // The next output fails and starts a new resolution; destroying meanwhile is safe.
    feed(f.get(), 200);
    EXPECT_GT(p->reconnects(), 0);
    f.reset();
    EXPECT_TRUE(waitFor([destroyed] { return OvkAsyncResolver::destroyedCount() >= destroyed + 2; }));
}

TEST_F(RtmpPusher, BadAddressesAreRefused) {
    for (const char* url : {"http://h/live/x", "rtmp:///live/s3cr3t", "rtmp://", "rtmp://h", "/tmp/out.flv",
                            "rtmps://h/live/x"}) {
        EXPECT_EQ(MediaFile::Create(url, rtmp, vexo::ovk::kH264, audio_video, false), nullptr) << url;
        EXPECT_EQ(MediaFile::Create(url, rtmp, vexo::ovk::kH264, audio_video, true), nullptr) << url;
    }
    EXPECT_EQ(log.count("MediaFile::Create: rtmp url refused"), 12);
    EXPECT_FALSE(log.has("s3cr3t"));
    // Through the proxy the pusher is the file that does the work.
    FilePtr proxied(MediaFile::Create(deadUrl().c_str(), rtmp, vexo::ovk::kH264, audio_video));
    ASSERT_NE(proxied, nullptr);
    EXPECT_NE(pusher(proxied->GetMediaFile()), nullptr);
}

TEST_F(RtmpPusher, BadInputIsRefused) {
    FilePtr f(MediaFile::Create(deadUrl().c_str(), rtmp, vexo::ovk::kH264, audio_video, false));
    ASSERT_EQ(f->Start(), 0);
    std::vector<uint8_t> big(819201, 0);
    EXPECT_EQ(f->IncomingAudioData(nullptr, 640, uint64_t(20)), 1008);
    EXPECT_EQ(f->IncomingAudioData(big.data(), 3, uint64_t(20)), 1008);
    EXPECT_EQ(f->IncomingAudioData(big.data(), 2049, uint64_t(20)), 1008);
    EXPECT_EQ(f->IncomingVideoData(nullptr, 100, uint64_t(20)), 1008);
    EXPECT_EQ(f->IncomingVideoData(big.data(), 3, uint64_t(20)), 1008);
    EXPECT_EQ(f->IncomingVideoData(big.data(), 819201, uint64_t(20)), 1008);
    EXPECT_TRUE(log.has("(RT_FAILED(rv))"));

    // An SPS of 120 bytes stops the walk of its buffer.
    std::vector<uint8_t> longSps{0, 0, 0, 1, 0x67};
    longSps.resize(124, 0x11);
    EXPECT_EQ(f->IncomingVideoData(longSps.data(), static_cast<uint32_t>(longSps.size()), uint64_t(20)), 0);
    EXPECT_TRUE(log.has("wrong sps or pps nut = 7size = 124"));
    // Bytes without a start code.
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(f->IncomingVideoData(junk, sizeof(junk), uint64_t(40)), 0);
    EXPECT_TRUE(log.has("h264 raw data invalid. srs_h264_startswith_annexb"));
    EXPECT_FALSE(pusher(f.get())->parametersSent());
}
