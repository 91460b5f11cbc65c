// Containers written through IOutput from real encoded streams, judged by ffprobe and a full
// ffmpeg decode.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <memory>
#include <mutex>
#include <regex>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
}

#include "IOutput.h"
#include "muxer_media.h"
#include "size_limit.h"
#include "test_util.h"

using muxertest::Packet;

namespace {

struct OutputDeleter {
    void operator()(IOutput* o) const { IOutput::destroy(o); }
};
using OutputPtr = std::unique_ptr<IOutput, OutputDeleter>;

struct Streams {
    std::vector<Packet> video;
    double videoMs = 40;
    std::vector<Packet> audio;
    double audioMs = 1024 * 1000.0 / 48000;
};

// Pushes both streams in time order, the video first at equal times; timestamps start at
// base so that none is 0 (0 means "now" to the muxer).
void pushInterleaved(IOutput* out, const Streams& s, uint64_t base = 1) {
    size_t v = 0, a = 0;
    while (v < s.video.size() || a < s.audio.size()) {
        const double tv = v < s.video.size() ? v * s.videoMs : 1e18;
        const double ta = a < s.audio.size() ? a * s.audioMs : 1e18;
        if (tv <= ta) {
            const Packet& p = s.video[v++];
            out->pushVideo(p.data(), static_cast<int32_t>(p.size()), base + static_cast<uint64_t>(tv), false);
        } else {
            const Packet& p = s.audio[a++];
            out->pushAudio(p.data(), static_cast<int32_t>(p.size()), base + static_cast<uint64_t>(ta), false);
        }
    }
}

// An output with the codecs given (0: none), started; audio is 48 kHz mono, 1024 samples.
OutputPtr startOutput(const std::string& name, int32_t videoCodec, int32_t audioCodec,
                      uint16_t samplesPerFrame = 1024) {
    OutputPtr out(IOutput::create(name.c_str()));
    if (videoCodec) out->setVideoParams(videoCodec, 320, 240);
    if (audioCodec) out->setAudioParams(audioCodec, 48000, 1, samplesPerFrame);
    EXPECT_EQ(out->start(), 0) << name;
    return out;
}

// The whole of both streams into a new output, stopped at the end.
void muxAll(const std::string& name, int32_t videoCodec, int32_t audioCodec, const Streams& s,
            uint16_t samplesPerFrame = 1024) {
    OutputPtr out = startOutput(name, videoCodec, audioCodec, samplesPerFrame);
    pushInterleaved(out.get(), s);
    out->stop();
}

Streams h264Aac() {
    Streams s;
    s.video = muxertest::readPackets(muxertest::clip().h264);
    s.audio = muxertest::readPackets(muxertest::clip().aac);
    return s;
}

}  // namespace

TEST(OutputMux, H264AndAacIntoMp4AndTs) {
    const Streams s = h264Aac();
    ASSERT_EQ(s.video.size(), 100u);
    ASSERT_GT(s.audio.size(), 180u);
    testutil::TempDir dir("mux");
    for (const char* ext : {".mp4", ".ts"}) {
        const std::string name = dir.file(std::string("av") + ext);
        OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
        EXPECT_EQ(out->start(), 0);  // already running: nothing changes
        pushInterleaved(out.get(), s);
        EXPECT_NEAR(static_cast<double>(out->duration()), 4000, 100);
        out->stop();
        EXPECT_FALSE(out->isRunning());
        EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.0, std::string(ext) == ".mp4"}), "")
            << ext;
    }
}

namespace {

// The NAL unit types of an Annex-B access unit, in order, each with its start and end.
struct Unit {
    int type;
    size_t begin, end;  // from its start code to the next one
};
std::vector<Unit> annexBUnits(const Packet& au) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t code = au[starts[k] + 2] == 1 ? 3 : 4;
        units.push_back({au[starts[k] + code] & 0x1f, starts[k], k + 1 < starts.size() ? starts[k + 1] : au.size()});
    }
    return units;
}

// The access unit without its sequence and picture parameter sets.
Packet withoutParameterSets(const Packet& au) {
    Packet out;
    for (const Unit& u : annexBUnits(au))
        if (u.type != 7 && u.type != 8) out.insert(out.end(), au.begin() + u.begin, au.begin() + u.end);
    return out;
}

// The NAL unit types of a sample as MP4 and FLV store it: each unit after its 4-byte length.
std::vector<int> sampleUnitTypes(const Packet& sample) {
    std::vector<int> types;
    for (size_t at = 0; at + 4 < sample.size();) {
        const size_t length = (size_t{sample[at]} << 24) | (size_t{sample[at + 1]} << 16) |
                              (size_t{sample[at + 2]} << 8) | sample[at + 3];
        types.push_back(sample[at + 4] & 0x1f);
        at += 4 + length;
    }
    return types;
}

bool has(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

TEST(OutputMux, KeyFrameWithoutParameterSetsGetsThemInFront) {
    // Only the first key frame brings its parameter sets; the later ones come without. The
    // containers whose muxer keeps the parameter sets only in its header (MP4, FLV) get them
    // in front of every later key frame too, so that each key frame carries the parameter sets
    // it decodes with, also when they changed after the header was written.
    Streams s;
    s.video = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_EQ(s.video.size(), 100u);
    size_t keys = 0;
    for (size_t i = 0; i < s.video.size(); ++i) {
        const std::vector<Unit> units = annexBUnits(s.video[i]);
        const bool idr = std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.type == 5; });
        if (!idr) continue;
        ++keys;
        if (i > 0) s.video[i] = withoutParameterSets(s.video[i]);
        const std::vector<Unit> left = annexBUnits(s.video[i]);
        ASSERT_EQ(i == 0, std::any_of(left.begin(), left.end(), [](const Unit& u) { return u.type == 7; }))
            << "frame " << i;
    }
    ASSERT_GE(keys, 4u) << "a key frame a second at least";
    testutil::TempDir dir("mux");
    for (const char* ext : {".mp4", ".flv"}) {
        SCOPED_TRACE(ext);
        const std::string name = dir.file(std::string("once") + ext);
        muxAll(name, AV_CODEC_ID_H264, 0, s);
        EXPECT_EQ(muxertest::checkContainer({name, {"h264"}, 4.0, std::string(ext) == ".mp4"}), "");
        const std::vector<Packet> samples = muxertest::readPackets(name);
        ASSERT_EQ(samples.size(), 100u);
        size_t carried = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const std::vector<int> types = sampleUnitTypes(samples[i]);
            if (!has(types, 5)) continue;
            EXPECT_TRUE(has(types, 7) && has(types, 8)) << "key frame " << i << " without its parameter sets";
            carried += has(types, 7) && has(types, 8);
        }
        EXPECT_EQ(carried, keys);
        // from the second GOP on: it decodes from its own key frame
        const auto r = testutil::runProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-ss", "1.5", "-i", name, "-frames:v", "5", "-f", "null", "-"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

namespace {

// What reaches libavutil's log at info or above, while a test listens.
std::mutex avLogLock;
std::string avLogText;  // guarded by avLogLock

void collectAvLog(void*, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_INFO) return;
    char line[1024];
    vsnprintf(line, sizeof(line), fmt, vl);
    std::lock_guard<std::mutex> g(avLogLock);
    avLogText += line;
}

}  // namespace

// The header of an H.264 output is written from the first parameter sets; both go, as a hex
// dump with their start codes, to libavutil's log at info.
TEST(OutputMux, ParameterSetsOfTheHeaderAreHexDumped) {
    const Streams s = h264Aac();
    testutil::TempDir dir("mux");
    {
        std::lock_guard<std::mutex> g(avLogLock);
        avLogText.clear();
    }
    av_log_set_callback(collectAvLog);
    OutputPtr out = startOutput(dir.file("dump.mp4"), AV_CODEC_ID_H264, 0);
    out->pushVideo(s.video[0].data(), static_cast<int32_t>(s.video[0].size()), 1, false);
    av_log_set_callback(av_log_default_callback);
    out->stop();
    std::lock_guard<std::mutex> g(avLogLock);
    EXPECT_TRUE(std::regex_search(avLogText, std::regex("00000000  00 00 (00 )?01 67 "))) << avLogText;
    EXPECT_TRUE(std::regex_search(avLogText, std::regex("00000000  00 00 (00 )?01 68 "))) << avLogText;
}

// The picture size is read from the SPS whether its start code has three bytes or four; the
// header waits until both SPS and PPS have come.
TEST(OutputMux, ParameterSetsAfterEitherStartCode) {
    const Streams s = h264Aac();
    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
    IOutput::setLogParams("info", [&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    });
    auto logged = [&](const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    // The access unit with three-byte start codes only.
    auto shortCodes = [](const Packet& au) {
        Packet out;
        for (size_t i = 0; i < au.size(); ++i) {
            if (i + 3 < au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) continue;
            out.push_back(au[i]);
        }
        return out;
    };
    const Packet& key = s.video[0];
    Packet withoutPps;
    for (const Unit& u : annexBUnits(key))
        if (u.type != 8) withoutPps.insert(withoutPps.end(), key.begin() + u.begin, key.begin() + u.end);
    ASSERT_LT(shortCodes(key).size(), key.size());
    testutil::TempDir dir("mux");
    int n = 0;
    for (bool three : {false, true}) {
        SCOPED_TRACE(three ? "three-byte start codes" : "four-byte start codes");
        const Packet frame = three ? shortCodes(key) : key;
        const Packet spsOnly = three ? shortCodes(withoutPps) : withoutPps;
        {
            std::lock_guard<std::mutex> g(lock);
            lines.clear();
        }
        OutputPtr out(IOutput::create(dir.file("size" + std::to_string(n++) + ".mp4").c_str()));
        out->setVideoParams(AV_CODEC_ID_H264, 100, 100);
        ASSERT_EQ(out->start(), 0);
        // An SPS without a PPS writes no header yet.
        EXPECT_EQ(out->pushVideo(spsOnly.data(), static_cast<int32_t>(spsOnly.size()), 1, false), -5);
        EXPECT_FALSE(logged("write_header, sps:"));
        EXPECT_TRUE(logged("resolution changed. wh:100x100 -> 320x240"));
        EXPECT_EQ(out->pushVideo(frame.data(), static_cast<int32_t>(frame.size()), 41, false), 0);
        EXPECT_TRUE(logged("write_header, sps:"));
        out->stop();
    }
    IOutput::setLogParams("none", std::function<void(const std::string&)>());
}

TEST(OutputMux, HevcAndVp9KeyFramesAreFlagged) {
    struct Case {
        std::string source;
        int32_t codec;
        const char* name;
        const char* probeName;
    };
    const Case cases[] = {{muxertest::clip().hevc, AV_CODEC_ID_HEVC, "h.mp4", "hevc"},
                          {muxertest::clip().vp9, AV_CODEC_ID_VP9, "v.webm", "vp9"}};
    testutil::TempDir dir("mux");
    for (const auto& c : cases) {
        Streams s;
        s.video = muxertest::readPackets(c.source);
        ASSERT_EQ(s.video.size(), 100u) << c.name;
        const std::string name = dir.file(c.name);
        muxAll(name, c.codec, 0, s);
        EXPECT_EQ(muxertest::checkContainer({name, {c.probeName}, 4.0, std::string(c.probeName) == "hevc"}),
                  "");
        const auto r = testutil::runProcess(
            {"ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", name});
        size_t keys = 0;
        for (size_t i = 0; i < r.out.size(); ++i) keys += r.out[i] == 'K';
        EXPECT_GE(keys, 4u) << c.name;  // one per second at least
        EXPECT_EQ(r.out.substr(0, 1), "K") << c.name;
    }
}

TEST(OutputMux, Vp8AndOpusIntoWebm) {
    Streams s;
    s.video = muxertest::readPackets(muxertest::clip().vp8);
    s.audio = muxertest::readPackets(muxertest::clip().opus);
    s.audioMs = 20;
    ASSERT_EQ(s.video.size(), 100u);
    testutil::TempDir dir("mux");
    const std::string name = dir.file("vp");  // no extension: .webm for VP8
    OutputPtr out = startOutput(name, AV_CODEC_ID_VP8, AV_CODEC_ID_OPUS, 960);
    EXPECT_EQ(std::string(out->name()), name + ".webm");
    pushInterleaved(out.get(), s);
    out->stop();
    EXPECT_EQ(muxertest::checkContainer({name + ".webm", {"vp8", "opus"}, 4.0, false}), "");
}

TEST(OutputMux, AudioOnlyMp4IsNamedMp3AndWritten) {
    Streams s;
    s.audio = muxertest::readPackets(muxertest::clip().aac);
    testutil::TempDir dir("mux");
    const std::string name = dir.file("voice.mp4");
    OutputPtr out = startOutput(name, 0, AV_CODEC_ID_AAC);
    EXPECT_EQ(std::string(out->name()), dir.file("voice.mp3"));
    pushInterleaved(out.get(), s);
    EXPECT_NEAR(static_cast<double>(out->duration()), 4000, 100);
    out->stop();
    EXPECT_EQ(muxertest::checkContainer({dir.file("voice.mp3"), {"aac"}, 4.0, true}), "");
}

// A frame that is neither raw AAC nor a whole ADTS frame is refused by the ADTS filter: its
// push answers the filter's error, and the frames after it are written as before.
TEST(OutputMux, AnAacFrameTheFilterRefusesAnswersItsError) {
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    ASSERT_GT(audio.size(), 2u);
    testutil::TempDir dir("mux");
    OutputPtr out = startOutput(dir.file("refused.mp4"), 0, AV_CODEC_ID_AAC);
    const std::vector<uint8_t> broken(300, 0xff);  // an ADTS sync word, then no header
    EXPECT_LT(out->pushAudio(broken.data(), static_cast<int32_t>(broken.size()), 1, false), 0);
    for (size_t a = 0; a < 2; ++a)
        EXPECT_EQ(out->pushAudio(audio[a].data(), static_cast<int32_t>(audio[a].size()), 22 + a * 21, false), 0);
    EXPECT_EQ(out->framesWritten(), 2u);
    EXPECT_EQ(out->stop(), 0);
}

TEST(OutputMux, AudioBeforeTheFirstKeyFrameIsKept) {
    // One second of audio, then audio and video together: nothing of the first second is lost.
    Streams s = h264Aac();
    testutil::TempDir dir("mux");
    const std::string name = dir.file("late_video.mp4");
    OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
    const size_t early = 47;  // about 1 s
    for (size_t i = 0; i < early; ++i)
        EXPECT_EQ(
            out->pushAudio(s.audio[i].data(), static_cast<int32_t>(s.audio[i].size()), 1000 + i * 21, false),
            0);
    Streams rest;
    rest.video = s.video;
    rest.audio.assign(s.audio.begin() + early, s.audio.end());
    pushInterleaved(out.get(), rest, 2000);
    out->stop();
    auto m = muxertest::probe(name);
    const double audioSec = std::atof(m["streams.stream.1.duration"].c_str());
    EXPECT_NEAR(audioSec, s.audio.size() * 1024 / 48000.0, 0.1);
    const auto dec =
        testutil::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", name, "-f", "null", "-"});
    EXPECT_EQ(dec.err, "");
}

TEST(OutputMux, AudioVideoOutputWithoutVideoBecomesAudioOnly) {
    Streams s;
    s.audio = muxertest::readPackets(muxertest::clip().aac);
    testutil::TempDir dir("mux");
    const std::string name = dir.file("mix.mp4");
    muxAll(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, s);
    EXPECT_EQ(muxertest::checkContainer({name, {"aac"}, 4.0, true}), "");
}

TEST(OutputMux, FrameGateAndHeldBackParameterSets) {
    const Streams s = h264Aac();
    testutil::TempDir dir("mux");
    OutputPtr out = startOutput(dir.file("gate.ts"), AV_CODEC_ID_H264, 0);
    // a P frame before any key frame is dropped (0), not written
    EXPECT_EQ(out->pushVideo(s.video[1].data(), static_cast<int32_t>(s.video[1].size()), 1000, false), 0);
    // audio to an output without an audio stream
    EXPECT_EQ(out->pushAudio(s.video[1].data(), 10, 1000, false), -3);
    EXPECT_EQ(out->pushVideo(nullptr, 10, 1000, false), -1);

    // the key frame's parameter sets alone: held back (-4) once the header is written
    const Packet& key = s.video[0];
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1) {
            starts.push_back(i > 0 && key[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    ASSERT_GE(starts.size(), 4u);  // AUD, SPS, PPS, ... slice
    const Packet params(key.begin() + starts[1], key.begin() + starts[3]);
    EXPECT_EQ(out->pushVideo(params.data(), static_cast<int32_t>(params.size()), 1040, false), -4);

    // a picture whose length happens to equal SPS + PPS is still a picture
    Packet slice(params.size(), 0x9a);
    slice[0] = slice[1] = slice[2] = 0;
    slice[3] = 1;
    slice[4] = 0x41;  // a non-IDR slice
    EXPECT_EQ(out->pushVideo(slice.data(), static_cast<int32_t>(slice.size()), 1080, false), 0);
    out->stop();

    OutputPtr none(IOutput::create(dir.file("none.mp4").c_str()));
    EXPECT_EQ(none->start(), -1);
    EXPECT_EQ(none->pushVideo(key.data(), 10, 1, false), -2);

    // A stopped output that still waited for its first key frame is not running: -2, not a
    // frame dropped by the gate.
    OutputPtr waiting = startOutput(dir.file("waiting.ts"), AV_CODEC_ID_H264, 0);
    EXPECT_EQ(waiting->pushVideo(s.video[1].data(), static_cast<int32_t>(s.video[1].size()), 1000, false), 0);
    waiting->stop();
    EXPECT_EQ(waiting->pushVideo(s.video[1].data(), static_cast<int32_t>(s.video[1].size()), 1040, false), -2);
}

TEST(OutputMux, ProtocolPrefixesInFileNamesAreNames) {
    Streams s;
    s.audio = muxertest::readPackets(muxertest::clip().aac);
    testutil::TempDir dir("mux");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    OutputPtr out(IOutput::create("pipe:1.ts"));
    out->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
    const int started = out->start();
    if (started == 0) {
        pushInterleaved(out.get(), s);
        out->stop();
    }
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(muxertest::checkContainer({dir.file("pipe:1.ts"), {"aac"}, 4.0, false}), "");
}

TEST(OutputMux, UdpUrlCarriesMpegTsToTheAddress) {
    // A receiver on the loopback address, started and closed by the test.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int rcvbuf = 8 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));

    Streams s;
    s.audio = muxertest::readPackets(muxertest::clip().aac);
    s.audio.resize(20);
    const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1316";
    muxAll(url, 0, AV_CODEC_ID_AAC, s);

    size_t datagrams = 0, syncOk = 0;
    uint8_t buf[2048];
    for (;;) {
        const ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) break;
        ++datagrams;
        if (n % 188 == 0 && buf[0] == 0x47) ++syncOk;
    }
    close(sock);
    EXPECT_GT(datagrams, 2u);
    EXPECT_EQ(syncOk, datagrams);  // every datagram is whole MPEG-TS packets
}

// A file takes its name only once it is written whole (its trailer, at least one frame, and one
// is enough): while it is written, after a write that failed (the disk full) and after a stop
// before any frame (the container waiting for its first picture, or begun without a frame),
// nothing new lies under the name a good file would have, a file of that name from before stays
// as it was, and no working file is left behind.
TEST(OutputMux, OnlyAWholeFileTakesItsName) {
    namespace fs = std::filesystem;
    const Streams s = h264Aac();
    testutil::TempDir dir("muxname");
    struct Case {
        const char* name;
        const char* ext;
        int limitPercent;  // 0: none; else the share of the whole MP4 a file may hold
        bool video;        // the output has a video stream besides its sound
        bool frames;       // the streams are pushed
        bool whole;
        bool onePicture = false;  // only the first picture is pushed, to a picture-only output
    };
    const Case cases[] = {
        {"whole", ".mp4", 0, true, true, true},
        {"whole", ".ts", 0, true, true, true},
        {"disk full at half", ".mp4", 50, true, true, false},
        {"disk full at half", ".ts", 50, true, true, false},
        {"disk full at 95 percent", ".mp4", 95, true, true, false},
        {"stopped before its first picture", ".mp4", 0, true, false, false},
        {"sound only, stopped before its first frame", ".mp4", 0, false, false, false},
        {"a single picture", ".mp4", 0, true, true, true, true},
    };
    const std::string before = "a file from before";
    uint64_t wholeSize = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.ext);
        const std::string name = dir.file("out" + std::to_string(n++) + c.ext);
        if (!c.whole) {
            ASSERT_TRUE(testutil::writeFile(name, before));
        }
        int32_t stopped = 0;
        {
            std::unique_ptr<testutil::FileSizeLimit> limit;
            if (c.limitPercent) limit = std::make_unique<testutil::FileSizeLimit>(wholeSize * c.limitPercent / 100);
            if (limit) {
                ASSERT_TRUE(limit->ok());
            }
            OutputPtr out = startOutput(name, c.video ? AV_CODEC_ID_H264 : 0, c.onePicture ? 0 : AV_CODEC_ID_AAC);
            if (c.onePicture) {
                out->pushVideo(s.video[0].data(), static_cast<int32_t>(s.video[0].size()), 1, false);
            } else if (c.frames) {
                pushInterleaved(out.get(), s);
            }
            if (c.whole) {
                EXPECT_FALSE(fs::exists(name)) << "a file being written has not its name yet";
            }
            stopped = out->stop();
        }
        EXPECT_FALSE(fs::exists(name + ".part")) << "no working file is left";
        if (c.onePicture) {
            EXPECT_EQ(stopped, 0);
            EXPECT_TRUE(fs::exists(name)) << "a file of one picture is whole";
        } else if (c.whole) {
            EXPECT_EQ(stopped, 0);
            EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.0, std::string(c.ext) == ".mp4"}), "");
            if (wholeSize == 0) wholeSize = fs::file_size(name);
        } else {
            if (c.frames) {
                EXPECT_NE(stopped, 0) << "a write that failed is reported";
            }
            EXPECT_EQ(testutil::readFile(name), before) << "what could not be written whole takes no name";
        }
    }
}

// A file written whole by an output that gives it its name itself (not held for its owner)
// fails its stop when, while it was written, another writer took its working name or finished
// a file under its name: that file is the other writer's and stays as it is, and the stop
// never reports a file of its own under the name.
TEST(OutputMux, AStopOverANameAnotherWriterTookMeanwhileFails) {
    namespace fs = std::filesystem;
    const Streams s = h264Aac();
    struct Case {
        const char* what;
        bool workingName;  // the working file is replaced; else a file is finished under the name
        bool before;       // a file lay under the name before the start
    } const cases[] = {
        {"its working file replaced by another writer's", true, false},
        {"its working file replaced, over a file from before", true, true},
        {"a file finished under its name meanwhile", false, false},
        {"a file from before rewritten meanwhile", false, true},
    };
    const std::string other = "another writer's file, written while this one ran";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir("muxtaken");
        const std::string name = dir.file("out.mp4");
        if (c.before) {
            ASSERT_TRUE(testutil::writeFile(name, "a file from before"));
        }
        OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
        pushInterleaved(out.get(), s);
        const std::string work = name + ".part";
        ASSERT_TRUE(fs::exists(work));
        const std::string taken = c.workingName ? work : name;
        // Written through a new file renamed into place, as a finishing writer does.
        ASSERT_TRUE(testutil::writeFile(dir.file("elsewhere"), other));
        fs::rename(dir.file("elsewhere"), taken);
        EXPECT_NE(out->stop(), 0) << "the stop reported a file it does not own";
        EXPECT_EQ(testutil::readFile(taken), other) << "the other writer's file was not left as it was";
        if (c.workingName) {
            if (c.before)
                EXPECT_EQ(testutil::readFile(name), "a file from before") << "the older file lost its bytes";
            else
                EXPECT_FALSE(fs::exists(name)) << "the name took a file";
        } else {
            EXPECT_FALSE(fs::exists(work)) << "this output's working file was left";
        }
    }
}

// An output that holds no finished file (never started, or stopped before any frame) has
// nothing to name: its commit succeeds and touches nothing.
TEST(OutputMux, ACommitWithNothingHeldSucceedsAndTouchesNothing) {
    namespace fs = std::filesystem;
    testutil::TempDir dir("muxheld");
    const std::string name = dir.file("out.mp4");
    ASSERT_TRUE(testutil::writeFile(name, "a file from before"));
    OutputPtr out(IOutput::create(name.c_str()));
    out->holdFinishedFile(true);
    EXPECT_EQ(out->checkCommit(), 0) << "never started";
    EXPECT_EQ(out->commit(), 0) << "never started";
    out->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
    ASSERT_EQ(out->start(), 0);
    out->stop();
    EXPECT_EQ(out->checkCommit(), 0) << "stopped before any frame";
    EXPECT_EQ(out->commit(), 0) << "stopped before any frame";
    EXPECT_EQ(testutil::readFile(name), "a file from before");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.mp4"});
}

// An output that ends without its trailer leaves no working file behind and nothing new under
// its name (a file of that name from before stays as it was), whichever way it ended: its start
// refused by the container (WebM takes no AAC), or destroyed while it ran without a stop before
// any frame, with pictures of which none was a key frame, or after a write failed (the disk
// full).
TEST(OutputMux, AnOutputEndedWithoutItsTrailerLeavesNoWorkingFile) {
    namespace fs = std::filesystem;
    const Streams s = h264Aac();
    ASSERT_GT(s.video.size(), 2u);
    testutil::TempDir dir("muxwork");
    enum End {
        kStartRefused,
        kDestroyedBeforeAnyFrame,
        kDestroyedWithoutAKeyFrame,
        kDestroyedAfterAFailedWrite
    };
    struct Case {
        const char* what;
        const char* ext;
        End end;
    } const cases[] = {
        {"its start refused by the container", ".webm", kStartRefused},
        {"destroyed before any frame", ".mp4", kDestroyedBeforeAnyFrame},
        {"destroyed before any frame", ".ts", kDestroyedBeforeAnyFrame},
        {"destroyed with no key frame among its pictures", ".mp4", kDestroyedWithoutAKeyFrame},
        {"destroyed after a write failed", ".mp4", kDestroyedAfterAFailedWrite},
        {"destroyed after a write failed", ".ts", kDestroyedAfterAFailedWrite},
    };
    const std::string before = "a file from before";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.ext);
        const std::string name = dir.file("out" + std::to_string(n++) + c.ext);
        ASSERT_TRUE(testutil::writeFile(name, before));
        if (c.end == kStartRefused) {
            OutputPtr out(IOutput::create(name.c_str()));
            out->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
            EXPECT_EQ(out->start(), -2);
            EXPECT_FALSE(out->isRunning());
        } else {
            std::unique_ptr<testutil::FileSizeLimit> limit;
            if (c.end == kDestroyedAfterAFailedWrite) {
                limit = std::make_unique<testutil::FileSizeLimit>(8 << 10);
                ASSERT_TRUE(limit->ok());
            }
            OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
            if (c.end == kDestroyedWithoutAKeyFrame) {
                for (size_t i = 1; i < s.video.size() && i < 10; ++i)
                    out->pushVideo(s.video[i].data(), static_cast<int32_t>(s.video[i].size()), 40 * i, false);
            } else if (c.end == kDestroyedAfterAFailedWrite) {
                pushInterleaved(out.get(), s);
            }
            EXPECT_TRUE(out->isRunning());
        }
        EXPECT_FALSE(fs::exists(name + ".part")) << "no working file is left";
        EXPECT_TRUE(testutil::readFile(name) == before)
            << "what was not written whole takes no name; " << fs::file_size(name) << " bytes lie under it";
    }
}

TEST(OutputMux, UnwritableFileFailsToStart) {
    OutputPtr out(IOutput::create("/nonexistent-folder/x/a.mp4"));
    out->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
    EXPECT_EQ(out->start(), -2);
    EXPECT_FALSE(out->isRunning());
    EXPECT_EQ(IOutput::create(nullptr), nullptr);
    EXPECT_EQ(IOutput::create(""), nullptr);
}

TEST(OutputMux, AudioAndVideoStayInSync) {
    const Streams s = h264Aac();
    testutil::TempDir dir("sync");
    const std::string name = dir.file("sync.mp4");
    muxAll(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, s);

    // The AAC encoder delays its output by its priming samples; that is the source's own
    // offset and is measured on the source stream, so that only the muxer's share is judged.
    const auto sourceBursts = muxertest::burstTimes(muxertest::clip().aac);
    ASSERT_EQ(sourceBursts.size(), 4u);
    const double encoderDelay = sourceBursts[0] - 0.48;
    ASSERT_LT(std::fabs(encoderDelay), 0.06);

    const auto flashes = muxertest::flashTimes(name);
    const auto bursts = muxertest::burstTimes(name);
    ASSERT_EQ(flashes.size(), 4u);
    ASSERT_EQ(bursts.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_LT(std::fabs(bursts[i] - encoderDelay - flashes[i]), 0.040)
            << "burst " << bursts[i] << " flash " << flashes[i] << " encoder delay " << encoderDelay;
}

// An AAC frame holds 1024 samples, whatever frame length the output is told (a PCM frame's, as
// a caller that described coded sound as PCM tells it): every frame lasts its samples, frames
// one frame apart follow one another with no silence put between, and the sound lasts as long
// as its frames.
TEST(OutputMux, AacFramesLastTheirSamplesWhateverLengthTheyAreGiven) {
    const Streams s = h264Aac();
    testutil::TempDir dir("muxaaclen");
    const double frameSec = 1024 / 48000.0;
    for (uint16_t told : {uint16_t(160), uint16_t(960)}) {
        SCOPED_TRACE("AAC described with " + std::to_string(told) + " samples a frame");
        const std::string name = dir.file("told" + std::to_string(told) + ".mp4");
        OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, told);
        out->setAudioMediaTimes(1024);
        pushInterleaved(out.get(), s);
        out->stop();
        const auto audio = muxertest::packetTimes(name, "a:0");
        ASSERT_EQ(audio.size(), s.audio.size()) << "frames put in or left out";
        for (size_t i = 0; i + 1 < audio.size(); ++i) {
            ASSERT_NEAR(audio[i].second, frameSec, 1e-6) << "audio packet " << i;
            ASSERT_NEAR(audio[i + 1].first - audio[i].first, frameSec, 1e-6) << "audio packet " << i;
        }
        EXPECT_NEAR(muxertest::decodedSeconds(name), (s.audio.size() - 1) * frameSec, 2 * frameSec);
    }
}

// Audio on its own times lands where its times say on the video's time line, whichever
// medium reaches the output first; the encoder's priming lies before the sound's origin; the
// last frame ends where the sound is said to end; and no filler is ever asked for.
TEST(OutputMux, AudioOnItsOwnTimesIgnoresArrivalOrderAndEndsWhereTold) {
    const Streams s = h264Aac();
    testutil::TempDir dir("mux");
    const uint32_t primingSamples = 1024;
    const double primingSec = primingSamples / 48000.0;
    auto audioTs = [&](size_t n) { return 1 + static_cast<uint64_t>(n * s.audioMs); };
    std::vector<std::vector<std::pair<double, double>>> audioPackets;
    for (size_t early : {size_t(0), size_t(20)}) {
        SCOPED_TRACE(std::to_string(early) + " audio frames before the first picture");
        const std::string name = dir.file("own" + std::to_string(early) + ".mp4");
        OutputPtr out = startOutput(name, AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
        out->setAudioMediaTimes(primingSamples);
        size_t a = 0;
        auto pushAudioUpTo = [&](double ms) {
            for (; a < s.audio.size() && a * s.audioMs <= ms; ++a) {
                if (a + 1 == s.audio.size()) out->endAudioAt(audioTs(a) + 10);
                EXPECT_EQ(out->pushAudio(s.audio[a].data(), static_cast<int32_t>(s.audio[a].size()), audioTs(a),
                                         false),
                          0);
            }
        };
        pushAudioUpTo(early * s.audioMs - 1);
        for (size_t v = 0; v < s.video.size(); ++v) {
            out->pushVideo(s.video[v].data(), static_cast<int32_t>(s.video[v].size()), 1 + v * 40, false);
            if (v == 25) {
                EXPECT_FALSE(out->needAudio()) << "the video runs a second ahead of no sound";
            }
            if (v >= 25) pushAudioUpTo(v * 40.0 - 1000);
        }
        pushAudioUpTo(1e9);
        out->stop();
        EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.0, true}), "");
        const auto video = muxertest::packetTimes(name, "v:0");
        const auto audio = muxertest::packetTimes(name, "a:0");
        ASSERT_FALSE(video.empty());
        ASSERT_EQ(audio.size(), s.audio.size());
        double firstVideo = video[0].first;
        for (const auto& p : video) firstVideo = std::min(firstVideo, p.first);
        EXPECT_NEAR(audio[0].first, firstVideo - primingSec, 0.0011) << "the sound's origin";
        const double soundEnd = muxertest::streamEnd(name, "a:0");
        EXPECT_NEAR(soundEnd, audio.back().first + 0.010, 0.0011) << "the last frame ends where told";
        // Each frame lasts its 1024 samples (21.333 ms), not a rounded 21 or 22 ms.
        for (size_t i = 0; i + 1 < audio.size(); ++i) {
            ASSERT_NEAR(audio[i].second, 1024 / 48000.0, 1e-6) << "audio packet " << i;
            ASSERT_NEAR(audio[i + 1].first - audio[i].first, 1024 / 48000.0, 1e-6) << "audio packet " << i;
        }
        audioPackets.push_back(audio);
    }
    ASSERT_EQ(audioPackets[0].size(), audioPackets[1].size());
    for (size_t i = 0; i < audioPackets[0].size(); ++i)
        ASSERT_NEAR(audioPackets[0][i].first, audioPackets[1][i].first, 1e-6) << "audio packet " << i;
}
