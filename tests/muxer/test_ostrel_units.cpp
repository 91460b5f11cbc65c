// The muxer's inner rules: container choice, audio extradata, the timestamp synchroniser,
// packet times and the SPS parser.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Synchrotimer.h"
#include "comm/comm_log.h"
#include "h264util.h"
#include "muxer_media.h"
#include "outputImp.h"
#include "test_util.h"

using namespace ostrel;

TEST(ContainerChoice, NamesAndMuxers) {
    struct Case {
        const char* name;
        int32_t video;
        const char* wantName;
        const char* wantMuxer;
        bool url;
    };
    const Case cases[] = {
        {"/rec/a", AV_CODEC_ID_H264, "/rec/a.mp4", "mp4", false},
        {"/rec.d/a", AV_CODEC_ID_H264, "/rec.d/a.mp4", "mp4", false},
        {"C:\\rec.d\\a", AV_CODEC_ID_H264, "C:\\rec.d\\a.mp4", "mp4", false},
        {"/rec/a.", AV_CODEC_ID_H264, "/rec/a.mp4", "mp4", false},
        {"/rec/a", AV_CODEC_ID_VP8, "/rec/a.webm", "webm", false},
        {"/rec/a.ts", AV_CODEC_ID_H264, "/rec/a.ts", "mpegts", false},
        {"/rec/a.avi", AV_CODEC_ID_H264, "/rec/a.avi", "avi", false},
        // audio only: only the final extension becomes .mp3, the container stays MP4
        {"/rec/x.mp4/a.mp4", 0, "/rec/x.mp4/a.mp3", "mp4", false},
        {"/rec/a.mp4", AV_CODEC_ID_H264, "/rec/a.mp4", "mp4", false},
        // local names that merely begin like a scheme are files
        {"rtmpfile", AV_CODEC_ID_H264, "rtmpfile.mp4", "mp4", false},
        {"udp_capture.ts", AV_CODEC_ID_H264, "udp_capture.ts", "mpegts", false},
        {"rtmp://127.0.0.1/live/x", AV_CODEC_ID_H264, "rtmp://127.0.0.1/live/x", "flv", true},
        {"udp://127.0.0.1:1234", AV_CODEC_ID_H264, "udp://127.0.0.1:1234", "mpegts", true},
        {"https://h/x.m3u8", AV_CODEC_ID_H264, "https://h/x.m3u8", "", true},
    };
    for (const auto& c : cases) {
        const ContainerChoice got = chooseContainer(c.name, c.video);
        EXPECT_EQ(got.name, c.wantName) << c.name;
        EXPECT_EQ(got.muxer, c.wantMuxer) << c.name;
        EXPECT_EQ(got.url, c.url) << c.name;
    }
}

TEST(AudioExtradata, AudioSpecificConfigAndOpusHead) {
    EXPECT_EQ(audioExtradata(AV_CODEC_ID_AAC, 48000, 1), (std::vector<uint8_t>{0x11, 0x88}));
    EXPECT_EQ(audioExtradata(AV_CODEC_ID_AAC, 44100, 2), (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(audioExtradata(AV_CODEC_ID_AAC, 16000, 1), (std::vector<uint8_t>{0x14, 0x08}));
    const auto opus = audioExtradata(AV_CODEC_ID_OPUS, 48000, 2);
    ASSERT_EQ(opus.size(), 19u);
    EXPECT_EQ(std::string(opus.begin(), opus.begin() + 8), "OpusHead");
    EXPECT_EQ(opus[9], 2);
    EXPECT_EQ(opus[12] | (opus[13] << 8) | (opus[14] << 16), 48000);
}

TEST(Synchrotimer, FirstVideoFrameAndRepeatedTimestamps) {
    Synchrotimer s([] { return uint64_t{777}; });
    EXPECT_EQ(s.videoStep(5000), 30u);
    EXPECT_EQ(s.videoMs(), 5030u);

    Synchrotimer r([] { return uint64_t{777}; });
    r.videoStep(1000);
    r.videoStep(1000);  // becomes 1010
    EXPECT_EQ(r.video().lastTimestamp, 1010u);
    r.videoStep(990);  // becomes 1020
    EXPECT_EQ(r.video().lastTimestamp, 1020u);
}

TEST(Synchrotimer, RealAudioRunningBackwardsKeepsTheClock) {
    Synchrotimer s([] { return uint64_t{1}; });
    s.setSyntheticAudio(false);
    s.repairAudio(2000);
    s.repairAudio(2040);
    const double before = s.audio().clock;
    EXPECT_EQ(s.repairAudio(2010), 0u);
    EXPECT_EQ(s.audio().clock, before);
}

TEST(Synchrotimer, SyntheticAudioSteps) {
    Synchrotimer s;
    s.setAudioParams(44100, 1024);
    EXPECT_EQ(s.syntheticAudioStep(), 23u);
    EXPECT_EQ(s.syntheticAudioStep(), 23u);
    EXPECT_NEAR(s.audio().clock, 2 * 1024 * 1000.0 / 44100, 1e-9);

    Synchrotimer v([] { return uint64_t{1}; });
    v.setAudioParams(48000, 1024);
    v.videoStep(1970);  // video clock 2000
    v.syntheticAudioStep();
    EXPECT_NEAR(v.audio().clock, 2000 + 1024 * 1000.0 / 48000, 1e-9);
}

// Audio parameters of no rate or no samples would make the frame time infinite: they are
// not taken, and the frame time stays what it was.
TEST(Synchrotimer, AudioParamsOfZeroAreNotTaken) {
    Synchrotimer s;
    EXPECT_DOUBLE_EQ(s.frameMs(), 64.0);
    s.setAudioParams(0, 1024);
    s.setAudioParams(48000, 0);
    EXPECT_DOUBLE_EQ(s.frameMs(), 64.0);
    s.setAudioParams(48000, 960);
    EXPECT_DOUBLE_EQ(s.frameMs(), 20.0);
}

TEST(Synchrotimer, FillerAudioOncePerStretch) {
    Synchrotimer s([] { return uint64_t{1}; });
    s.setAudioParams(16000, 1024);  // 64 ms frames
    s.syntheticAudioStep();
    s.videoStep(1000);
    s.videoStep(1064);  // video 1094 ms ahead of audio at 64 ms
    EXPECT_TRUE(s.generate_audio());
    EXPECT_FALSE(s.generate_audio());
}

TEST(Synchrotimer, MissingTimestampUsesTheInjectedClock) {
    Synchrotimer s([] { return uint64_t{123456}; });
    s.setSyntheticAudio(false);
    s.repairAudio(0);
    EXPECT_EQ(s.audio().startTimestamp, 123456u);
}

// A timestamp jump is measured against the medium's own clock: more than 240000 ms beyond it
// starts the medium's time line afresh (it goes on 5 ms later, or where the other medium stands
// when that is ahead); more than 15000 ms beyond it is kept and logged as a "bigger duration".
// The sound's own jumps reset its line as the pictures' do.
TEST(Synchrotimer, JumpsBeyondTheClockResetOrAreKept) {
    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
    vexo::setLogParamsSink("info", [&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    });
    const uint64_t start = 1000, clock = start + 30;  // the first frame's clock
    struct Case {
        const char* what;
        uint64_t jump;          // beyond the clock
        uint64_t audioAt;       // a real audio frame first, at this time (0: none)
        uint64_t duration;      // the step the jump gets (0: the jump itself)
        bool reset, bigger;
        bool audioOwnTimes = false;  // the audio keeps no clock here (setVideoKeepsItsJumps)
        bool onAudio = false;        // the jump is the sound's, on the audio clock
    } cases[] = {
        {"just past the reset limit", 240001, 0, 5, true, false},
        {"at the reset limit", 240000, 0, 0, false, true},
        {"just past the bigger-duration limit", 15001, 0, 0, false, true},
        {"at the bigger-duration limit", 15000, 0, 0, false, false},
        {"past the reset limit, audio ahead", 240001, 300000, 300030 - clock, true, false},
        // The audio's own times move no clock to re-base against: the jump is the pictures' own.
        {"past the reset limit, audio on its own times", 240001, 0, 0, false, true, true},
        {"the sound's jump past the reset limit", 240001, 0, 5, true, false, false, true},
        {"the sound's jump at the reset limit", 240000, 0, 0, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Synchrotimer s([] { return uint64_t{1}; });
        s.setSyntheticAudio(false);
        // Only the case that asks for it: by default the pictures' jumps are re-based.
        if (c.audioOwnTimes) s.setVideoKeepsItsJumps(true);
        auto step = [&](uint64_t ts) { return c.onAudio ? s.repairAudio(ts) : s.videoStep(ts); };
        auto ms = [&] { return c.onAudio ? s.audioMs() : s.videoMs(); };
        step(start);
        ASSERT_EQ(ms(), clock);
        if (c.audioAt) s.repairAudio(c.audioAt);
        {
            std::lock_guard<std::mutex> g(lock);
            lines.clear();
        }
        const uint64_t distance = clock + c.jump;  // from the last timestamp
        const uint64_t duration = step(start + distance);
        EXPECT_EQ(duration, c.duration ? c.duration : distance);
        EXPECT_EQ(ms(), clock + duration);
        EXPECT_EQ((c.onAudio ? s.audio() : s.video()).startTimestamp, c.reset ? start + distance : start)
            << "the time line starts afresh";
        std::lock_guard<std::mutex> g(lock);
        auto logged = [&](const char* text) {
            for (const auto& l : lines)
                if (l.find(text) != std::string::npos) return true;
            return false;
        };
        EXPECT_EQ(logged(" reset timestamp, ts:"), c.reset);
        EXPECT_EQ(logged(" bigger duration, ts:"), c.bigger);
    }
    vexo::setLogParamsSink("none", vexo::LogSinkFunction());
}

// Milliseconds become den / 1000 ticks each, rounded down; the stream keeps its first pts as
// its start time and the last packet's duration.
TEST(PacketTimes, TicksPerMillisecondRoundedDown) {
    AVFormatContext* ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->time_base = AVRational{1, 44100};
    ASSERT_EQ(st->start_time, AV_NOPTS_VALUE);
    AVPacket* pkt = av_packet_alloc();
    setPacketTimes(pkt, st, 1000, 23);
    EXPECT_EQ(pkt->pts, 44100);  // an integer scale of 44 would give 44000
    EXPECT_EQ(pkt->dts, 44100);
    EXPECT_EQ(pkt->duration, 1014);  // 1014.3
    EXPECT_EQ(st->start_time, 44100);
    EXPECT_EQ(st->duration, 1014);
    setPacketTimes(pkt, st, 5, 5);  // 220.5 ticks each
    EXPECT_EQ(pkt->pts, 220);
    EXPECT_EQ(pkt->duration, 220);
    EXPECT_EQ(st->start_time, 44100);  // the first one stays
    setPacketTimes(pkt, st, 3600000, 23);
    EXPECT_EQ(pkt->pts, 158760000);
    EXPECT_EQ(st->duration, 1014);
    av_packet_free(&pkt);
    avformat_free_context(ctx);
}

// Times counted in samples become ticks exactly, before the start (a priming frame) as well.
TEST(PacketTimes, SamplesBecomeTicksExactly) {
    AVFormatContext* ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    st->time_base = AVRational{1, 44100};
    setPacketTimesIn(pkt, st, -1024, 1024, 44100);
    EXPECT_EQ(pkt->pts, -1024);
    EXPECT_EQ(pkt->duration, 1024);
    EXPECT_EQ(st->start_time, -1024);
    st->time_base = AVRational{1, 90000};  // MPEG-TS
    setPacketTimesIn(pkt, st, 48000 * 3600 + 1024, 1024, 48000);
    EXPECT_EQ(pkt->pts, int64_t(90000) * 3600 + 1920);
    EXPECT_EQ(pkt->duration, 1920);
    av_packet_free(&pkt);
    avformat_free_context(ctx);
}

// Writes SPS fields as an encoder would, with emulation prevention.
class SpsWriter {
public:
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    void se(int32_t v) { ue(v > 0 ? 2 * v - 1 : -2 * v); }
    std::vector<uint8_t> nal() {
        bit(1);  // rbsp stop bit
        while (n_ % 8) bit(0);
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : bytes_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(int b) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
        ++n_;
    }
    std::vector<uint8_t> bytes_;
    int n_ = 0;
};

struct SpsFields {
    uint32_t profile = 66;
    uint32_t constraintByte = 0;  // constraint_set0..5 flags and the reserved bits
    uint32_t widthMbs = 120, heightMapUnits = 68;
    bool frameMbsOnly = true;
    bool crop = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    int scalingDeltas = 0;  // non-zero: scaling lists with large deltas (a long SPS)
    // Non-empty: every scaling list is coded with just these deltas, the last of which brings
    // the next scale to 0, which ends the list before its size (the rest take a default).
    std::vector<int> shortListDeltas;
};

std::vector<uint8_t> makeSps(const SpsFields& s) {
    SpsWriter w;
    w.bits(0x67, 8);
    w.bits(s.profile, 8);
    w.bits(s.constraintByte, 8);
    w.bits(40, 8);
    w.ue(0);
    if (h264_profile_has_chroma_info(s.profile)) {
        w.ue(1);  // 4:2:0
        w.ue(0);
        w.ue(0);
        w.bits(0, 1);
        w.bits(s.scalingDeltas || !s.shortListDeltas.empty() ? 1 : 0, 1);
        if (!s.shortListDeltas.empty()) {
            for (int i = 0; i < 8; ++i) {
                w.bits(1, 1);
                for (int d : s.shortListDeltas) w.se(d);
            }
        } else if (s.scalingDeltas) {
            for (int i = 0; i < 8; ++i) {
                w.bits(1, 1);
                const int size = i < 6 ? 16 : 64;
                for (int j = 0; j < size; ++j) w.se(j % 2 ? -s.scalingDeltas : s.scalingDeltas);
            }
        }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(0);  // pic_order_cnt_type
    w.ue(0);
    w.ue(1);  // max_num_ref_frames
    w.bits(0, 1);
    w.ue(s.widthMbs - 1);
    w.ue(s.heightMapUnits - 1);
    w.bits(s.frameMbsOnly ? 1 : 0, 1);
    if (!s.frameMbsOnly) w.bits(0, 1);
    w.bits(1, 1);
    w.bits(s.crop ? 1 : 0, 1);
    if (s.crop) {
        w.ue(s.cropLeft);
        w.ue(s.cropRight);
        w.ue(s.cropTop);
        w.ue(s.cropBottom);
    }
    w.bits(0, 1);  // no VUI
    return w.nal();
}

// The profiles whose SPS carries chroma format, bit depths and scaling matrices: the
// standard's list and the withdrawn High 4:4:4 (144).
TEST(SpsParser, ProfilesWithChromaFields) {
    for (uint32_t p : {100u, 110u, 122u, 144u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        EXPECT_TRUE(h264_profile_has_chroma_info(p)) << p;
    for (uint32_t p : {0u, 66u, 77u, 88u, 255u}) EXPECT_FALSE(h264_profile_has_chroma_info(p)) << p;
}

TEST(SpsParser, SizesFromWrittenSps) {
    struct Case {
        SpsFields spec;
        int32_t w, h;
    };
    std::vector<Case> cases;
    cases.push_back({SpsFields{}, 1920, 1088});
    SpsFields crop;
    crop.crop = true;
    crop.cropBottom = 4;
    cases.push_back({crop, 1920, 1080});
    SpsFields high = crop;
    high.profile = 100;
    cases.push_back({high, 1920, 1080});
    SpsFields high444 = crop;  // profile 244 carries the chroma fields too
    high444.profile = 244;
    cases.push_back({high444, 1920, 1080});
    SpsFields oldHigh444 = crop;  // and so does the withdrawn 144
    oldHigh444.profile = 144;
    cases.push_back({oldHigh444, 1920, 1080});
    SpsFields field;
    field.frameMbsOnly = false;
    field.heightMapUnits = 34;
    field.crop = true;
    field.cropBottom = 2;  // field pictures crop in units of 4 lines
    cases.push_back({field, 1920, 1080});
    SpsFields silly = crop;  // a crop wider than the picture is ignored, the vertical one too
    silly.cropLeft = 600;
    silly.cropRight = 400;
    cases.push_back({silly, 1920, 1088});
    SpsFields tall;  // a crop taller than the picture is ignored, the horizontal one kept
    tall.crop = true;
    tall.cropLeft = 8;
    tall.cropBottom = 600;
    cases.push_back({tall, 1904, 1088});
    SpsFields longSps = crop;  // scaling lists push the size fields far beyond 96 bytes
    longSps.profile = 100;
    longSps.scalingDeltas = 100;
    cases.push_back({longSps, 1920, 1080});
    // Scales wrap modulo 256 (8 + 250 is 2, then 2 - 2 ends the list) and 128 is a scale like
    // any other (8 + 120, then 128 - 128 ends it): a list read one delta too long or too short
    // puts the size fields elsewhere.
    for (const std::vector<int>& deltas : {std::vector<int>{250, -2}, std::vector<int>{120, -128}}) {
        SpsFields shortLists = crop;
        shortLists.profile = 100;
        shortLists.shortListDeltas = deltas;
        cases.push_back({shortLists, 1920, 1080});
    }

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto nal = makeSps(cases[i].spec);
        if (cases[i].spec.scalingDeltas) {
            ASSERT_GT(nal.size(), 96u);
        }
        int32_t w = -1, h = -1;
        h264_parse_sps(nal.data(), static_cast<int32_t>(nal.size()), &w, &h);
        EXPECT_EQ(w, cases[i].w) << "case " << i;
        EXPECT_EQ(h, cases[i].h) << "case " << i;
    }
}

// Bits the syntax fixes at 0 (the forbidden bit, the four after constraint_set0..3) are read,
// and a set one is noted at verbose while the parse goes on.
TEST(SpsParser, BitsThatMustBeZeroAreNotedAtVerbose) {
    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
    vexo::setLogParamsSink("verbose", [&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    });
    struct Case {
        const char* what;
        uint32_t constraintByte;
        uint8_t firstByte;
        const char* noted;  // null: nothing
    } cases[] = {
        {"clean", 0xf0, 0x67, nullptr},
        {"constraint_set4 and 5", 0x0c, 0x67, "h264_check_0s: field error,4bits should be 0, now is 12"},
        {"forbidden bit", 0, 0xe7, "h264_check_0s: field error,1bits should be 0, now is 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpsFields f;
        f.constraintByte = c.constraintByte;
        auto nal = makeSps(f);
        nal[0] = c.firstByte;
        {
            std::lock_guard<std::mutex> g(lock);
            lines.clear();
        }
        int32_t w = 0, h = 0;
        h264_parse_sps(nal.data(), static_cast<int32_t>(nal.size()), &w, &h);
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(h, 1088);
        std::lock_guard<std::mutex> g(lock);
        size_t noted = 0;
        for (const auto& l : lines) noted += l.find("h264_check_0s") != std::string::npos;
        EXPECT_EQ(noted, c.noted ? 1u : 0u);
        if (c.noted) {
            bool found = false;
            for (const auto& l : lines) found = found || l.find(c.noted) != std::string::npos;
            EXPECT_TRUE(found) << c.noted;
        }
    }
    vexo::setLogParamsSink("none", vexo::LogSinkFunction());
}

TEST(SpsParser, TruncatedSpsGivesZeroWidthWithoutReadingBeyond) {
    const auto nal = makeSps(SpsFields{});
    // Cut inside the header fields: the width code is missing.
    std::vector<uint8_t> cut(nal.begin(), nal.begin() + 5);
    int32_t w = -1, h = -1;
    h264_parse_sps(cut.data(), static_cast<int32_t>(cut.size()), &w, &h);
    EXPECT_EQ(w, 0);
    h264_parse_sps(nullptr, 0, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(SpsParser, RealEncoderSpsOfEveryPlaceholderAndHighProfiles) {
    struct Case {
        std::string file;
        int w, h;
    };
    const std::string dir = testutil::sourceDir() + "/src/source/Quarnet/placeholder/";
    std::vector<Case> cases = {{dir + "placeholder_1920x1080.h264", 1920, 1080},
                               {dir + "placeholder_1280x720.h264", 1280, 720},
                               {dir + "placeholder_640x480.h264", 640, 480},
                               {dir + "placeholder_320x240.h264", 320, 240}};
    testutil::TempDir tmp("sps");
    for (const char* profile : {"high", "high444"}) {
        const std::string f = tmp.file(std::string(profile) + ".h264");
        ASSERT_TRUE(
            muxertest::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=352x200:r=25:d=0.04", "-frames:v", "1",
                               "-c:v", "libx264", "-profile:v", profile, "-pix_fmt",
                               std::string(profile) == "high" ? "yuv420p" : "yuv444p", "-f", "h264", f}));
        cases.push_back({f, 352, 200});
    }
    for (const auto& c : cases) {
        const std::string bytes = testutil::readFile(c.file);
        ASSERT_GT(bytes.size(), 8u) << c.file;
        const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
        ASSERT_EQ(isSps_Pps(d, static_cast<int>(bytes.size())), 1) << c.file;
        const size_t start = d[2] == 1 ? 3 : 4;
        size_t end = start;
        while (end + 3 < bytes.size() &&
               !(d[end] == 0 && d[end + 1] == 0 && (d[end + 2] == 1 || d[end + 2] == 0)))
            ++end;
        int32_t w = 0, h = 0;
        h264_parse_sps(d + start, static_cast<int32_t>(end - start), &w, &h);
        EXPECT_EQ(w, c.w) << c.file;
        EXPECT_EQ(h, c.h) << c.file;
    }
}

TEST(IsSpsPps, StartCodesAndTypes) {
    const uint8_t sps3[] = {0, 0, 1, 0x67, 0x42};
    const uint8_t pps4[] = {0, 0, 0, 1, 0x68, 0xce};
    const uint8_t idr4[] = {0, 0, 0, 1, 0x65, 0x88};
    const uint8_t three[] = {0, 0, 1};
    const uint8_t bare[] = {0, 0, 0, 1};
    EXPECT_EQ(isSps_Pps(sps3, sizeof(sps3)), 1);
    EXPECT_EQ(isSps_Pps(pps4, sizeof(pps4)), 2);
    EXPECT_EQ(isSps_Pps(idr4, sizeof(idr4)), 0);
    EXPECT_EQ(isSps_Pps(three, sizeof(three)), 0);
    EXPECT_EQ(isSps_Pps(bare, sizeof(bare)), 0);
}
