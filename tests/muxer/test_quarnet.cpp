// Media files: the factory, the single-thread proxy, the MP4 files over the muxer with their
// placeholder picture, WAV files and the shared log settings.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include "MediaFile.h"
#include "PlaceholderVideo.h"
#include "SigleThreadMediaFileProxy.h"
#include "TbFmpgFile.h"
#include "WavFile.h"
#include "comm/media_helpers.h"
#include "muxer_media.h"
#include "size_limit.h"
#include "test_util.h"

namespace {

struct FileDeleter {
    void operator()(MediaFile* f) const { MediaFile::Destroy(f); }
};
using FilePtr = std::unique_ptr<MediaFile, FileDeleter>;

vexo::ovk::AudioCodecInst codec(const char* name, int rate, int pac, int channels) {
    vexo::ovk::AudioCodecInst c{};
    std::memset(c.plname, 0, sizeof(c.plname));
    std::strncpy(c.plname, name, sizeof(c.plname) - 1);
    c.pltype = 0;
    c.plfreq = rate;
    c.pacsize = pac;
    c.channels = channels;
    c.rate = 64000;
    return c;
}

std::string threadName() {
    char n[32] = {0};
    pthread_getname_np(pthread_self(), n, sizeof(n));
    return n;
}

// Records every call the proxy makes and the thread it makes it on.
class RecordingFile : public MediaFile {
public:
    struct Call {
        Call(std::string w = {}, std::string t = {}, std::vector<uint8_t> d = {}, uint64_t s = 0, int x = 0,
             int y = 0)
            : what(std::move(w)), thread(std::move(t)), data(std::move(d)), ts(s), a(x), b(y) {}
        std::string what;
        std::string thread;
        std::vector<uint8_t> data;
        uint64_t ts = 0;
        int a = 0, b = 0;
    };
    std::mutex m;
    std::vector<Call> calls;
    std::function<void()> onAudio;  // runs inside the first audio call

    void add(Call c) {
        c.thread = threadName();
        std::lock_guard<std::mutex> g(m);
        calls.push_back(std::move(c));
    }
    int Start() override {
        add({"Start"});
        return 7;
    }
    int Stop() override {
        add({"Stop"});
        return 0;
    }
    int IncomingAudioData(const uint8_t* d, uint32_t n, uint64_t ts, int rate, int ch) override {
        add({"audio5", "", {d, d + n}, ts, rate, ch});
        return 0;
    }
    int IncomingAudioData(const uint8_t*, uint32_t, int, int) override { return 99; }
    int IncomingAudioData(const uint8_t* d, uint32_t n, uint64_t ts) override {
        add({"audio3", "", {d, d + n}, ts});
        if (onAudio) {
            auto f = std::move(onAudio);
            onAudio = nullptr;
            f();
        }
        return 0;
    }
    int IncomingAudioData(const uint8_t*, uint32_t) override { return 99; }
    int IncomingVideoData(const uint8_t*, uint32_t, uint64_t, int, int, int, bool, int) override {
        return 99;
    }
    int IncomingVideoData(const uint8_t* d, uint32_t n, uint64_t ts, int w, int h, bool key) override {
        add({key ? "video6key" : "video6", "", {d, d + n}, ts, w, h});
        return 0;
    }
    int IncomingVideoData(const uint8_t*, uint32_t, int, int, bool) override { return 99; }
    int IncomingVideoData(const uint8_t* d, uint32_t n, uint64_t ts) override {
        add({"video3", "", {d, d + n}, ts});
        return 0;
    }
    int IncomingVideoData(const uint8_t*, uint32_t) override { return 99; }
    int GetFramesWritten(uint64_t* frames) override {
        *frames = 42;
        return 0;
    }
    int Pause() override {
        add({"Pause"});
        return 0;
    }
    int Resume() override { return 0; }
    int GetFileName(char*, unsigned) override { return 0; }
    int SetListener(Listener*) override { return 0; }
    int GetDuration(int*, int*) override { return 0; }
    MediaFile* GetMediaFile() override { return nullptr; }
    int SetAudioCodec(const vexo::ovk::AudioCodecInst&) override { return 0; }
    int SetVideoSize(int, int) override { return 0; }
    void SetPlaceholderVideo(bool) override {}
    void SetFrameLog(bool) override {}
};

// Waits until the proxy's worker has handled everything queued; false after a minute, far
// beyond what a busy machine needs to write a few seconds of media.
bool drained(SigleThreadMediaFileProxy* proxy) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (proxy->pendingAudio() + proxy->pendingVideo() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class NameListener : public MediaFile::Listener {
public:
    std::vector<std::string> names;
    void onFileCreated(const char* n) override { names.push_back(n); }
};

}  // namespace

TEST(MediaFileFactory, FormatsBuiltAndRefused) {
    testutil::TempDir dir("mf");
    const std::string n = dir.file("x");
    std::vector<std::string> lines;
    ASSERT_EQ(MediaFile::setLogParams("error", [&lines](const std::string& l) { lines.push_back(l); }), 0);
    for (MediaFormat f :
         {avi, webm, static_cast<MediaFormat>(6), h323, raw, rtmp, static_cast<MediaFormat>(42)})  // rtmp: not an rtmp:// address
        EXPECT_EQ(MediaFile::Create(n.c_str(), f, vexo::ovk::kH264, audio_video, false), nullptr) << f;
    EXPECT_EQ(MediaFile::Create(n.c_str(), ts, vexo::ovk::kVp8, audio_video, false), nullptr);
    EXPECT_EQ(MediaFile::Create(n.c_str(), pcm_ts, vexo::ovk::kVp9, audio_video, false), nullptr);
    MediaFile::setLogParams("none", std::function<void(const std::string&)>());
    auto logged = [&lines](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(logged("MediaFile::Create: ts file only support 264/265 video codec, curr codec:vp8"));
    EXPECT_TRUE(logged("MediaFile::Create: pcm ts file only support 264/265 video codec, curr codec:vp9"));
    EXPECT_TRUE(logged("rtmp url refused"));

    FilePtr tsFile(MediaFile::Create(n.c_str(), ts, vexo::ovk::kH265, audio_video, false));
    ASSERT_NE(tsFile, nullptr);
    EXPECT_NE(dynamic_cast<TbFmpgFile*>(tsFile.get()), nullptr);
    EXPECT_EQ(tsFile->GetMediaFile(), nullptr);
    FilePtr wavFile(MediaFile::Create(n.c_str(), wav, vexo::ovk::kH264, audio, false));
    EXPECT_NE(dynamic_cast<WavFile*>(wavFile.get()), nullptr);
    FilePtr proxied(MediaFile::Create(n.c_str(), mp4_aac, vexo::ovk::kH264, audio_video));
    ASSERT_NE(proxied, nullptr);
    EXPECT_NE(dynamic_cast<TbFmpgFile*>(proxied->GetMediaFile()), nullptr);

    EXPECT_EQ(mediaFormatName(mp4_aac), "mp4_aac");
    EXPECT_EQ(mediaFormatName(h323), "323");
    EXPECT_EQ(mediaFormatName(ts), "unknow");
    EXPECT_EQ(mediaTypeName(static_cast<MediaType>(9)), "audio");
}

TEST(MediaFileBase, FileNameListenerAndUnsupportedOperations) {
    testutil::TempDir dir("mf");
    FilePtr f(MediaFile::Create("abcdef", mp4_aac, vexo::ovk::kH264, audio_video, false));
    char buf[8];
    std::memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(f->GetFileName(buf, 0), 0);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(f->GetFileName(buf, 4), 0);
    EXPECT_STREQ(buf, "abc");

    NameListener l;
    EXPECT_EQ(f->SetListener(&l), 0);
    ASSERT_EQ(l.names.size(), 1u);
    EXPECT_EQ(l.names[0], "abcdef");
    EXPECT_EQ(f->Pause(), 0);

    FilePtr unnamed(MediaFile::Create("", mp4_aac, vexo::ovk::kH264, audio_video, false));
    NameListener quiet;
    unnamed->SetListener(&quiet);
    EXPECT_TRUE(quiet.names.empty());
    EXPECT_EQ(unnamed->Start(), 1015);
    EXPECT_EQ(unnamed->CheckCommit(), 0) << "a file without a name holds nothing to refuse";

    FilePtr w(MediaFile::Create(dir.file("a").c_str(), wav, vexo::ovk::kH264, audio, false));
    EXPECT_EQ(w->Pause(), 1004);
    const uint8_t frame[8] = {0};
    EXPECT_EQ(w->IncomingVideoData(frame, sizeof(frame)), 1015);
}

#if defined(__GNUC__)
namespace {
// The place of a virtual operation in its class's table, as the Itanium C++ ABI that gcc and
// clang follow encodes it in a pointer to member: one more than the byte offset of its entry.
template <typename F>
long tableSlot(F op) {
    static_assert(sizeof(F) == 2 * sizeof(void*), "a pointer to member function holds two words");
    uintptr_t word = 0;
    std::memcpy(&word, &op, sizeof(word));
    return static_cast<long>((word - 1) / sizeof(void*));
}
}  // namespace

// A program built against the exported table calls each operation by its place: the 21
// operations and the destructor come first, in this order, whatever the library adds after.
TEST(MediaFileTable, ExportedOperationsKeepTheirPlaces) {
    using M = MediaFile;
    EXPECT_EQ(tableSlot(&M::Start), 0);
    EXPECT_EQ(tableSlot(&M::Stop), 1);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, uint64_t, int, int)>(&M::IncomingAudioData)), 2);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, int, int)>(&M::IncomingAudioData)), 3);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, uint64_t)>(&M::IncomingAudioData)), 4);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t)>(&M::IncomingAudioData)), 5);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, uint64_t, int, int, int, bool, int)>(
                  &M::IncomingVideoData)),
              6);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, uint64_t, int, int, bool)>(
                  &M::IncomingVideoData)),
              7);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, int, int, bool)>(&M::IncomingVideoData)), 8);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t, uint64_t)>(&M::IncomingVideoData)), 9);
    EXPECT_EQ(tableSlot(static_cast<int (M::*)(const uint8_t*, uint32_t)>(&M::IncomingVideoData)), 10);
    EXPECT_EQ(tableSlot(&M::Pause), 11);
    EXPECT_EQ(tableSlot(&M::Resume), 12);
    EXPECT_EQ(tableSlot(&M::GetFileName), 13);
    EXPECT_EQ(tableSlot(&M::SetListener), 14);
    EXPECT_EQ(tableSlot(&M::GetDuration), 15);
    EXPECT_EQ(tableSlot(&M::GetMediaFile), 16);
    EXPECT_EQ(tableSlot(&M::SetAudioCodec), 17);
    EXPECT_EQ(tableSlot(&M::SetVideoSize), 18);
    EXPECT_EQ(tableSlot(&M::SetPlaceholderVideo), 19);
    EXPECT_EQ(tableSlot(&M::SetFrameLog), 20);
    // 21 and 22: the destructor's two entries; the library's own operations follow.
    for (long slot : {tableSlot(&M::GetFramesWritten), tableSlot(&M::Interrupt), tableSlot(&M::SetHoldFinished),
                      tableSlot(&M::Commit), tableSlot(&M::Discard)})
        EXPECT_GE(slot, 23);
}
#endif

TEST(Proxy, RunsTheFileOnItsWorkerInOrderWithCopiedMedia) {
    auto* a = new RecordingFile;
    auto* b = new RecordingFile;
    {
        SigleThreadMediaFileProxy p1(a, mp4_aac, vexo::ovk::kH264, audio_video);
        SigleThreadMediaFileProxy p2(b, mp4_aac, vexo::ovk::kH264, audio_video);
        const std::string n1 = p1.workerName(), n2 = p2.workerName();
        ASSERT_EQ(n1.rfind("MediaFile", 0), 0u);
        EXPECT_EQ(std::stoi(n2.substr(9)), std::stoi(n1.substr(9)) + 1);

        uint8_t bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(p1.IncomingAudioData(bytes, 4, 123, 48000, 2), 0);
        bytes[0] = 9;  // the producer reuses its buffer at once
        EXPECT_EQ(p1.IncomingAudioData(bytes, 4, 124), 0);
        EXPECT_EQ(p1.IncomingVideoData(bytes, 4, 125, 320, 240, 0, true, 0), 0);
        EXPECT_EQ(p1.Start(), 7);  // synchronous, after the queued media
        std::lock_guard<std::mutex> g(a->m);
        ASSERT_EQ(a->calls.size(), 4u);
        EXPECT_EQ(a->calls[0].what, "audio5");
        EXPECT_EQ(a->calls[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(a->calls[0].ts, 123u);
        EXPECT_EQ(a->calls[0].a, 48000);
        EXPECT_EQ(a->calls[0].b, 2);
        EXPECT_EQ(a->calls[1].data[0], 9);
        EXPECT_EQ(a->calls[2].what, "video6key");
        EXPECT_EQ(a->calls[2].a, 320);
        EXPECT_EQ(a->calls[3].what, "Start");
        for (const auto& c : a->calls) EXPECT_EQ(c.thread, n1);
    }
}

// The converter asks whether a file wrote anything at all; a proxy answers for its file.
TEST(Proxy, TellsWhatItsFileWrote) {
    SigleThreadMediaFileProxy p(new RecordingFile, mp4_aac, vexo::ovk::kH264, audio_video);
    uint64_t frames = 0;
    EXPECT_EQ(p.GetFramesWritten(&frames), 0);
    EXPECT_EQ(frames, 42u);
}

TEST(Proxy, RefusesWrongMediaAndBadDataAndStopsForGood) {
    auto* f = new RecordingFile;
    SigleThreadMediaFileProxy p(f, mp4_aac, vexo::ovk::kH264, video);
    const uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(p.IncomingAudioData(bytes, 2), 1015);
    EXPECT_EQ(p.IncomingVideoData(bytes, 0), -1);
    EXPECT_EQ(p.IncomingVideoData(nullptr, 2), -1);
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.IncomingVideoData(bytes, 2), -2);
    EXPECT_EQ(p.Start(), 7);  // without a worker: directly
    std::lock_guard<std::mutex> g(f->m);
    ASSERT_EQ(f->calls.size(), 2u);
    EXPECT_EQ(f->calls[0].what, "Stop");
    EXPECT_EQ(f->calls[0].thread, threadName());
}

TEST(Proxy, StopDropsWhatIsQueuedAndStartFromTheWorkerRunsDirectly) {
    auto* f = new RecordingFile;
    auto* p = new SigleThreadMediaFileProxy(f, mp4_aac, vexo::ovk::kH264, audio);
    std::mutex m;
    std::condition_variable cv;
    bool queued = false, stopped = false;
    int startResult = 0;
    f->onAudio = [&] {
        startResult = p->Start();  // on the worker itself: no self-wait
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return queued; });
        p->Stop();  // the four frames queued behind this one are dropped
        stopped = true;
        cv.notify_all();
    };
    const uint8_t bytes[2] = {1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p->IncomingAudioData(bytes, 2, i + 1), 0);
    {
        std::unique_lock<std::mutex> l(m);
        queued = true;
        cv.notify_all();
        cv.wait(l, [&] { return stopped; });
    }
    EXPECT_EQ(startResult, 7);
    // the handled frame is counted off once its call has returned on the worker
    for (long spins = 0; p->pendingAudio() != 4 && spins < 100000000; ++spins) std::this_thread::yield();
    EXPECT_EQ(p->pendingAudio(), 4);
    EXPECT_EQ(p->IncomingAudioData(bytes, 2, 9), -2);
    {
        std::lock_guard<std::mutex> g(f->m);
        ASSERT_EQ(f->calls.size(), 3u);
        EXPECT_EQ(f->calls[0].what, "audio3");
        EXPECT_EQ(f->calls[1].what, "Start");
        EXPECT_EQ(f->calls[2].what, "Stop");
    }
    delete p;  // joins the worker and deletes the file
}

TEST(WavFile, NameCompletion) {
    struct Case {
        const char* name;
        MediaType type;
        const char* want;
    };
    const Case cases[] = {{"rec", audio, "rec.wav"},
                          {"rec", video, "rec.264"},
                          {"rec.wav", audio, "rec.wav"},
                          {"rec.abcd", audio, "rec.abcd"},
                          {"rec.a", audio, "rec.a.wav"}};
    for (const auto& c : cases) {
        WavFile w(c.name, c.type);
        EXPECT_EQ(w.fileName(), c.want) << c.name;
    }
}

namespace {
uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
}  // namespace

TEST(WavFile, HeaderSizesAndFormatReadByFfprobe) {
    testutil::TempDir dir("wav");
    FilePtr w(MediaFile::Create(dir.file("one").c_str(), wav, vexo::ovk::kH264, audio, false));
    NameListener l;
    w->SetListener(&l);
    EXPECT_EQ(w->Start(), 0);
    std::vector<uint8_t> pcm(1600);
    for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<uint8_t>(i % 64);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(w->IncomingAudioData(pcm.data(), 1600, 16000, 1), 0);
    EXPECT_EQ(w->Start(), 0);       // open already: no second notice
    EXPECT_EQ(l.names.size(), 2u);  // once at SetListener, once at the first Start
    EXPECT_EQ(w->Stop(), 0);
    const std::string b = testutil::readFile(dir.file("one.wav"));
    ASSERT_EQ(b.size(), 44u + 32000u);
    EXPECT_EQ(le32(b, 4), 32036u);
    EXPECT_EQ(le32(b, 40), 32000u);
    auto m = muxertest::probe(dir.file("one.wav"));
    EXPECT_EQ(m["streams.stream.0.codec_name"], "pcm_s16le");
    EXPECT_EQ(m["streams.stream.0.sample_rate"], "16000");
    EXPECT_NEAR(std::atof(m["format.duration"].c_str()), 1.0, 0.01);
    const auto dec = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", dir.file("one.wav"), "-f", "null", "-"});
    EXPECT_EQ(dec.err, "");

    // rate 0: the description set before decides
    FilePtr s(MediaFile::Create(dir.file("two.wav").c_str(), wav, vexo::ovk::kH264, audio, false));
    s->SetAudioCodec(codec("L16", 48000, 480, 2));
    EXPECT_EQ(s->IncomingAudioData(pcm.data(), 1600), 0);
    s->Stop();
    const std::string h = testutil::readFile(dir.file("two.wav"));
    ASSERT_GE(h.size(), 44u);
    EXPECT_EQ(le16(h, 22), 2u);
    EXPECT_EQ(le32(h, 24), 48000u);
    EXPECT_EQ(le32(h, 28), 192000u);
    EXPECT_EQ(le16(h, 32), 4u);

    // An input too short for a sample opens the file all the same; bytes from nowhere do not.
    FilePtr shortInput(MediaFile::Create(dir.file("three.wav").c_str(), wav, vexo::ovk::kH264, audio, false));
    EXPECT_EQ(shortInput->IncomingAudioData(nullptr, 2, 16000, 1), -1);
    EXPECT_EQ(shortInput->IncomingAudioData(nullptr, 1, 16000, 1), 0);  // no sample is read
    EXPECT_EQ(shortInput->IncomingAudioData(pcm.data(), 1, 16000, 1), 0);
    EXPECT_EQ(shortInput->IncomingAudioData(pcm.data(), 5, 16000, 1), 0);
    EXPECT_EQ(shortInput->Stop(), 0);
    const std::string t = testutil::readFile(dir.file("three.wav"));
    ASSERT_EQ(t.size(), 44u + 4u);
    EXPECT_EQ(le32(t, 40), 4u);

    FilePtr bad(MediaFile::Create("/nonexistent-folder/x.wav", wav, vexo::ovk::kH264, audio, false));
    EXPECT_EQ(bad->IncomingAudioData(pcm.data(), 1600, 16000, 1), 1001);

    // No usable rate or channel count, not even from the description: no header is written.
    FilePtr noRate(MediaFile::Create(dir.file("four.wav").c_str(), wav, vexo::ovk::kH264, audio, false));
    noRate->SetAudioCodec(codec("L16", 0, 0, 0));
    EXPECT_EQ(noRate->IncomingAudioData(pcm.data(), 1600), 1008);
    EXPECT_EQ(noRate->IncomingAudioData(pcm.data(), 1600, 16000, 0), 1008);
    EXPECT_EQ(noRate->IncomingAudioData(pcm.data(), 1600, 16000, 1), 0);
    EXPECT_EQ(noRate->Stop(), 0);
    EXPECT_EQ(le16(testutil::readFile(dir.file("four.wav")), 22), 1u);
}

// An empty name stays empty: Start refuses it instead of writing a hidden ".wav".
TEST(WavFile, AnEmptyNameIsRefusedAtStart) {
    std::vector<std::string> lines;
    ASSERT_EQ(MediaFile::setLogParams("error", [&lines](const std::string& l) { lines.push_back(l); }), 0);
    WavFile w("", audio);
    EXPECT_EQ(w.fileName(), "");
    EXPECT_EQ(w.Start(), 1015);
    MediaFile::setLogParams("none", std::function<void(const std::string&)>());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WavFile::Start: filename is empty."), std::string::npos) << lines[0];
}

TEST(WavFile, OnlyADashAloneMeansStandardOutput) {
    testutil::TempDir dir("wav");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::vector<uint8_t> pcm(320, 1);
    {
        FilePtr dashName(MediaFile::Create("-take1.wav", wav, vexo::ovk::kH264, audio, false));
        dashName->IncomingAudioData(pcm.data(), 320, 16000, 1);
        dashName->Stop();
    }
    // "-" itself: standard output, captured here in a file; the header is not rewritten.
    fflush(stdout);
    const int saved = dup(1);
    const int out = open(dir.file("stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    {
        FilePtr dash(MediaFile::Create("-", wav, vexo::ovk::kH264, audio, false));
        dash->IncomingAudioData(pcm.data(), 320, 16000, 1);
        dash->Stop();
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(out);
    ASSERT_EQ(chdir(old), 0);
    const std::string file = testutil::readFile(dir.file("-take1.wav"));
    ASSERT_EQ(file.size(), 44u + 320u);
    EXPECT_EQ(le32(file, 40), 320u);
    const std::string piped = testutil::readFile(dir.file("stdout.bin"));
    ASSERT_EQ(piped.size(), 44u + 320u);
    EXPECT_EQ(piped.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(piped, 40), 0u);
}

// A sound file takes its name only once written whole: one whose writing failed (the disk
// full) is reported and leaves nothing under its name, nor its working file.
TEST(WavFile, OnlyAWholeFileTakesItsName) {
    testutil::TempDir dir("wavname");
    const std::vector<uint8_t> pcm(1600, 1);
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "disk full after 8 KiB" : "whole");
        const std::string name = dir.file(full ? "full.wav" : "whole.wav");
        int stopped = 0;
        {
            std::unique_ptr<testutil::FileSizeLimit> limit;
            if (full) limit = std::make_unique<testutil::FileSizeLimit>(8192);
            FilePtr w(MediaFile::Create(name.c_str(), wav, vexo::ovk::kH264, audio, false));
            ASSERT_EQ(w->Start(), 0);
            for (int i = 0; i < 20; ++i) w->IncomingAudioData(pcm.data(), 1600, 16000, 1);
            EXPECT_FALSE(std::filesystem::exists(name)) << "a file being written has not its name yet";
            stopped = w->Stop();
        }
        EXPECT_FALSE(std::filesystem::exists(name + ".part"));
        if (full) {
            EXPECT_NE(stopped, 0);
            EXPECT_FALSE(std::filesystem::exists(name));
        } else {
            EXPECT_EQ(stopped, 0);
            EXPECT_EQ(testutil::readFile(name).size(), 44u + 32000u);
        }
    }
}

TEST(Placeholder, PictureBySize) {
    EXPECT_EQ(placeholderPicture(1920, 1080).width, 1920);
    EXPECT_EQ(placeholderPicture(1280, 720).width, 1280);
    EXPECT_EQ(placeholderPicture(1919, 1080).width, 1280);
    EXPECT_EQ(placeholderPicture(640, 480).width, 640);
    EXPECT_EQ(placeholderPicture(639, 480).width, 320);
    const auto& p = placeholderPicture(320, 240);
    ASSERT_GT(p.size, 100u);
    EXPECT_EQ(isSps_Pps(p.data, static_cast<int>(p.size)), 1);
}

namespace {
// An H.264 file fed with the clip's AAC first (times 1000..1500 ms) and its video after.
struct AudioFirstRun {
    std::string name;
    uint32_t shift = 0;
};
AudioFirstRun audioFirst(const std::string& name, vexo::ovk::VideoCodec vc, int w, int h) {
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    TbFmpgFile f(name.c_str(), vc, audio_video);
    f.SetAudioCodec(codec("AAC", 48000, 1024, 1));
    f.SetVideoSize(w, h);
    f.SetPlaceholderVideo(true);
    EXPECT_EQ(f.Start(), 0);
    size_t a = 0;
    for (; a < 24; ++a) f.IncomingAudioData(audio[a].data(), audio[a].size(), 1000 + a * 500 / 23);
    for (size_t v = 0; v < videoPkts.size(); ++v) {
        const uint64_t tv = 1 + v * 40;
        while (a < audio.size() && 1500 + (a - 24) * 21 <= 500 + tv) {
            f.IncomingAudioData(audio[a].data(), audio[a].size(), 1500 + (a - 24) * 21);
            ++a;
        }
        f.IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv);
    }
    f.Stop();
    return {f.fileName(), f.videoShift()};
}
}  // namespace

TEST(TbFmpgFile, PlaceholderPictureThenShiftedVideo) {
    testutil::TempDir dir("tb");
    const auto run = audioFirst(dir.file("ph.mp4"), vexo::ovk::kH264, 1280, 720);
    EXPECT_EQ(run.shift, 500u);
    auto m = muxertest::probe(run.name);
    EXPECT_EQ(m["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(m["streams.stream.1.codec_name"], "aac");
    // the placeholder at the start, the clip's first picture half a second later
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                         "frame=pts_time,width", "-of", "csv=p=0", run.name});
    std::istringstream in(r.out);
    std::vector<std::pair<double, int>> frames;  // pts, width
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            frames.emplace_back(std::atof(line.c_str()), std::atoi(line.c_str() + comma + 1));
    }
    ASSERT_GE(frames.size(), 100u);
    EXPECT_EQ(frames[0].second, 1280);
    EXPECT_EQ(frames[1].second, 320);
    EXPECT_NEAR(frames[1].first - frames[0].first, 0.5, 0.05);
    EXPECT_NEAR(frames[2].first - frames[1].first, 0.04, 0.005);
    const auto dec =
        testutil::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", run.name, "-f", "null", "-"});
    EXPECT_EQ(dec.err, "");
}

TEST(TbFmpgFile, VideoShiftFollowsTheAudioSeenBeforeTheFirstPicture) {
    struct Case {
        vexo::ovk::VideoCodec codec;
        bool placeholder;
        bool audioFirst;
        uint32_t shift;
    };
    // VP8 writes no placeholder picture but keeps the shift; video first never shifts.
    const Case cases[] = {{vexo::ovk::kVp8, true, true, 500u},
                          {vexo::ovk::kH264, true, false, 0u},
                          {vexo::ovk::kH264, false, true, 0u}};
    testutil::TempDir dir("tb");
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (const auto& c : cases) {
        TbFmpgFile f(dir.file("s").c_str(), c.codec, audio_video);  // not started: only the timing
        f.SetPlaceholderVideo(c.placeholder);
        if (!c.audioFirst) f.IncomingVideoData(bytes, 4, 1);
        f.IncomingAudioData(bytes, 4, 1000);
        f.IncomingAudioData(bytes, 4, 1500);
        f.IncomingVideoData(bytes, 4, 1);
        EXPECT_EQ(f.videoShift(), c.shift) << c.codec << " " << c.placeholder << " " << c.audioFirst;
    }
}

TEST(TbFmpgFile, AudioOnlyFileAndDurationBeforeStart) {
    testutil::TempDir dir("tb");
    FilePtr f(MediaFile::Create(dir.file("talk.mp4").c_str(), mp4_aac, vexo::ovk::kH264, audio, false));
    int a = -1, v = -1;
    EXPECT_EQ(f->GetDuration(&a, &v), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(v, 0);
    f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
    f->SetPlaceholderVideo(true);  // no video track: never a placeholder
    NameListener l;
    ASSERT_EQ(f->Start(), 0);
    f->SetListener(&l);
    ASSERT_EQ(l.names.size(), 1u);
    EXPECT_EQ(l.names[0], dir.file("talk.mp3"));
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    for (size_t i = 0; i < audio.size(); ++i)
        f->IncomingAudioData(audio[i].data(), audio[i].size(), 1 + i * 21);
    f->Stop();
    EXPECT_EQ(muxertest::checkContainer({dir.file("talk.mp3"), {"aac"}, 4.0, true}), "");
}

TEST(TbFmpgFile, ProxiedMp4AndTsFromEncodedStreams) {
    testutil::TempDir dir("tb");
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    for (MediaFormat fmt : {mp4_aac, ts}) {
        const std::string name = dir.file(fmt == ts ? "p.ts" : "p.mp4");
        FilePtr f(MediaFile::Create(name.c_str(), fmt, vexo::ovk::kH264, audio_video));
        f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
        f->SetVideoSize(320, 240);
        ASSERT_EQ(f->Start(), 0);
        size_t a = 0;
        for (size_t v = 0; v < videoPkts.size(); ++v) {
            const uint64_t tv = 1 + v * 40;
            f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv, 320, 240, v % 25 == 0);
            while (a < audio.size() && 1 + a * 1024 * 1000 / 48000 <= tv + 40) {
                f->IncomingAudioData(audio[a].data(), audio[a].size(), 1 + a * 1024 * 1000 / 48000);
                ++a;
            }
        }
        // the worker writes what was queued before Stop discards anything
        auto* proxy = static_cast<SigleThreadMediaFileProxy*>(f.get());
        ASSERT_TRUE(drained(proxy));
        EXPECT_EQ(f->Stop(), 0);
        EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.0, fmt != ts}), "") << name;
    }
}

// Coded AAC with times (the road of a recording whose sound is stored as AAC) lies where its
// times say on the pictures' time line, whichever medium reaches the file first; a pause in
// its times stays that long, filled with silent frames, so that a player that plays the frames
// one after the other hears it too (to within half a frame). A frame's time is where its sound
// ends, as the first frame a file takes counts as the priming before its sound.
TEST(TbFmpgFile, CodedAacKeepsItsTimesAndItsPauses) {
    testutil::TempDir dir("tbaac");
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const auto sourceBursts = muxertest::burstTimes(muxertest::clip().aac);
    ASSERT_EQ(sourceBursts.size(), 4u);
    const double sourceDelay = sourceBursts[0] - 0.48;
    const double frameSec = 1024 / 48000.0;
    struct Case {
        MediaFormat format;
        int leadMs;        // the sound's times against the pictures' (negative: it reaches the file first)
        uint64_t pauseMs;  // in the sound's times from 2 s on, between the second and third bursts
    } const cases[] = {{mp4_aac, -1, 0}, {mp4_aac, 40, 0}, {mp4_aac, 0, 2000}, {ts, 0, 2000}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format == ts ? "MPEG-TS" : "MP4") + ", sound " + std::to_string(c.leadMs) +
                     " ms after the pictures, a pause of " + std::to_string(c.pauseMs) + " ms");
        const std::string name = dir.file("a" + std::to_string(n++) + (c.format == ts ? ".ts" : ".mp4"));
        FilePtr f(MediaFile::Create(name.c_str(), c.format, vexo::ovk::kH264, audio_video, false));
        f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
        f->SetVideoSize(320, 240);
        ASSERT_EQ(f->Start(), 0);
        auto audioTime = [&](size_t a) {
            return uint64_t(41 + c.leadMs) + (a + 1) * 1024 * 1000 / 48000 +
                   (a * frameSec >= 2.0 ? c.pauseMs : 0);
        };
        size_t a = 0, v = 0;
        while (a < audio.size() || v < videoPkts.size()) {
            const uint64_t tv = v < videoPkts.size() ? 41 + v * 40 : UINT64_MAX;
            if (a < audio.size() && audioTime(a) < tv) {
                f->IncomingAudioData(audio[a].data(), audio[a].size(), audioTime(a));
                ++a;
            } else {
                f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv, 320, 240, v % 25 == 0);
                ++v;
            }
        }
        EXPECT_EQ(f->Stop(), 0);
        const auto flashes = muxertest::flashTimes(name);
        const auto bursts = muxertest::burstTimes(name);
        ASSERT_EQ(flashes.size(), 4u);
        ASSERT_EQ(bursts.size(), 4u);
        const double pause = c.pauseMs / 1000.0;
        for (size_t k = 0; k < bursts.size(); ++k)
            EXPECT_NEAR(bursts[k] - sourceDelay - c.leadMs / 1000.0 - (k >= 2 ? pause : 0), flashes[k],
                        0.015 + (k >= 2 ? frameSec / 2 : 0))
                << "burst " << k;
        EXPECT_NEAR(muxertest::decodedSeconds(name), audio.size() * frameSec + pause, frameSec)
            << "the pause is sound a player plays";
        if (c.leadMs >= 0) {
            // Coded elsewhere, the first frame is the file's priming and its time is where its
            // sound ends: it starts a frame before that, to the sample (an MP4's edit list counts
            // whole milliseconds, so there to the millisecond).
            const auto videoTimes = muxertest::packetTimes(name, "v:0");
            const auto audioTimes = muxertest::packetTimes(name, "a:0");
            ASSERT_FALSE(videoTimes.empty());
            ASSERT_FALSE(audioTimes.empty());
            double firstVideo = videoTimes[0].first;
            for (const auto& p : videoTimes) firstVideo = std::min(firstVideo, p.first);
            const double firstStart = (double(audioTime(0)) - 41) / 1000.0 - frameSec;
            EXPECT_NEAR(audioTimes[0].first - firstVideo, firstStart, c.format == ts ? 0.5 / 48000 : 0.001)
                << "the sound's first frame";
        }
    }
}

// A media file destroyed while it runs, without Stop (directly or on its worker), leaves no
// working file behind and nothing new under its name when it was not written whole: before
// any frame, or after a write failed (the disk full).
TEST(TbFmpgFile, AFileDestroyedWhileItRunsLeavesNoWorkingFile) {
    namespace fs = std::filesystem;
    testutil::TempDir dir("tbdestroy");
    const auto audio = muxertest::readPackets(muxertest::clip().aac);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    struct Case {
        const char* what;
        MediaFormat format;
        bool proxied;
        bool diskFull;
    } const cases[] = {
        {"MP4 before any frame", mp4_aac, false, false},
        {"MP4 on its worker before any frame", mp4_aac, true, false},
        {"MP4 after a write failed", mp4_aac, false, true},
        {"MP4 on its worker after a write failed", mp4_aac, true, true},
        {"MPEG-TS on its worker after a write failed", ts, true, true},
    };
    const std::string before = "a file from before";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file("d" + std::to_string(n++) + (c.format == ts ? ".ts" : ".mp4"));
        ASSERT_TRUE(testutil::writeFile(name, before));
        {
            std::unique_ptr<testutil::FileSizeLimit> limit;
            if (c.diskFull) limit = std::make_unique<testutil::FileSizeLimit>(8 << 10);
            FilePtr f(MediaFile::Create(name.c_str(), c.format, vexo::ovk::kH264, audio_video, c.proxied));
            ASSERT_NE(f, nullptr);
            f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
            f->SetVideoSize(320, 240);
            ASSERT_EQ(f->Start(), 0);
            if (c.diskFull) {
                size_t a = 0;
                for (size_t v = 0; v < videoPkts.size(); ++v) {
                    const uint64_t tv = 1 + v * 40;
                    f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv, 320, 240, v % 25 == 0);
                    for (; a < audio.size() && 1 + a * 1024 * 1000 / 48000 <= tv + 40; ++a)
                        f->IncomingAudioData(audio[a].data(), audio[a].size(), 1 + a * 1024 * 1000 / 48000);
                }
            }
            if (c.proxied) {
                // The worker writes what was queued before the file goes.
                auto* proxy = static_cast<SigleThreadMediaFileProxy*>(f.get());
                ASSERT_TRUE(drained(proxy));
            }
        }
        EXPECT_FALSE(fs::exists(name + ".part")) << "no working file is left";
        EXPECT_TRUE(testutil::readFile(name) == before)
            << "what was not written whole takes no name; " << fs::file_size(name) << " bytes lie under it";
    }
}

TEST(LogSettings, BothLibrariesWriteIntoOneFile) {
    testutil::TempDir dir("log");
    const std::string log = dir.file("media.log");
    ASSERT_EQ(MediaFile::setLogParams("info", log), 0);
    {
        FilePtr f(
            MediaFile::Create(dir.file("l.mp4").c_str(), mp4_aac, vexo::ovk::kH264, audio_video, false));
        f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
        f->Start();
        f->Stop();
    }
    const std::string text = testutil::readFile(log);
    EXPECT_NE(text.find("OutputImp::OutputImp"), std::string::npos);  // the muxer's line
    EXPECT_NE(text.find("support IOutput."), std::string::npos);      // this library's line
    EXPECT_NE(text.find("ffmpeg:"), std::string::npos);
    MediaFile::setLogParams("none", std::string());
}

#if QUARNET_HAVE_AUDIO_TRANSCODER
#include "TbFmpgFilePcm.h"

namespace {
// The clip's tone as 16-bit PCM at the rate and channel count asked for.
std::vector<uint8_t> clipPcm(int rate, int channels) {
    testutil::TempDir dir("pcm");
    const std::string f = dir.file("tone.raw");
    EXPECT_TRUE(muxertest::ffmpeg({"-i", muxertest::clip().aac, "-f", "s16le", "-ar", std::to_string(rate),
                                   "-ac", std::to_string(channels), f}));
    const std::string b = testutil::readFile(f);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Video and 20 ms PCM blocks in time order through the file (proxied or not).
void feedPcmAndVideo(MediaFile* f, const std::vector<uint8_t>& pcm, size_t bytesPer20ms,
                     const std::vector<muxertest::Packet>& videoPkts) {
    size_t a = 0;
    for (size_t v = 0; v < videoPkts.size(); ++v) {
        const uint64_t tv = 1 + v * 40;
        f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv);
        while ((a + 1) * bytesPer20ms <= pcm.size() && 1 + a * 20 <= tv + 40) {
            f->IncomingAudioData(pcm.data() + a * bytesPer20ms, bytesPer20ms, 1 + a * 20);
            ++a;
        }
    }
}

// PCM without times (as the converter feeds its files) in 10 ms blocks beside the clip's
// pictures at 1 + 40 v ms (+ pauseMs from picture pauseFrom on): the sound leads the pictures
// by leadMs as it reaches the file. Returns the seconds of PCM fed.
double feedUntimedPcmAndVideo(MediaFile* f, const std::vector<uint8_t>& pcm, size_t bytesPer10ms,
                              const std::vector<muxertest::Packet>& videoPkts, int leadMs = 0,
                              size_t pauseFrom = SIZE_MAX, uint64_t pauseMs = 0) {
    size_t a = 0;
    auto audioUpTo = [&](double ms) {
        for (; (a + 1) * bytesPer10ms <= pcm.size() && a * 10.0 <= ms; ++a)
            f->IncomingAudioData(pcm.data() + a * bytesPer10ms, bytesPer10ms, uint64_t(0));
    };
    for (size_t v = 0; v < videoPkts.size(); ++v) {
        audioUpTo(v * 40.0 + leadMs);
        f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), 1 + v * 40 + (v >= pauseFrom ? pauseMs : 0));
    }
    audioUpTo(1e9);
    return a / 100.0;
}

// Where the clip's AAC, made by ffmpeg's encoder, has its first burst (s), and how late that
// is against the picture's flash: the source's own offset, measured on it, so that only a
// file's share is judged.
struct SourceSound {
    double firstBurst = 0;
    double delay = 0;
};
SourceSound sourceSound() {
    const auto bursts = muxertest::burstTimes(muxertest::clip().aac);
    EXPECT_FALSE(bursts.empty());
    if (bursts.empty()) return {};
    return {bursts[0], bursts[0] - 0.48};
}
}  // namespace

// PCM with times lies on the pictures' time line where its times say: its AAC frames follow
// from the sound's first time by the samples before them (the encoder's priming out of play),
// the sound ends where the PCM does (the encoder emptied at Stop), a pause in the times
// becomes exactly that much silence (from 41 ms on), and no silent frame is stuffed into
// continuous sound, nor before blocks that come up to 40 ms late (a sender's jitter).
TEST(TbFmpgFilePcm, TimedPcmKeepsItsPlaceItsLengthAndItsPauses) {
    testutil::TempDir dir("pcmf");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const SourceSound source = sourceSound();
    const size_t block = 640;  // 20 ms
    const size_t blocks = pcm.size() / block;
    const double pcmSec = blocks * 0.020;
    struct Case {
        MediaFormat format;
        const char* name;
        uint64_t pauseMs;  // in the times from 2 s on, between the second and third bursts
        uint64_t lateMs;   // every fourth block's time this much late
    } const cases[] = {{mp4, "p.mp4", 0, 0},    {pcm_ts, "p.ts", 0, 0}, {mp4, "g.mp4", 2000, 0},
                       {pcm_ts, "g.ts", 2000, 0}, {mp4, "j.mp4", 0, 40}, {mp4, "s.mp4", 41, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", a pause of " + std::to_string(c.pauseMs) + " ms, blocks " +
                     std::to_string(c.lateMs) + " ms late");
        const std::string name = dir.file(c.name);
        FilePtr f(MediaFile::Create(name.c_str(), c.format, vexo::ovk::kH264, audio_video, false));
        ASSERT_NE(dynamic_cast<TbFmpgFilePcm*>(f.get()), nullptr);
        ASSERT_EQ(f->Start(), 0);  // the base default: L16 16 kHz mono
        auto timeOf = [&](size_t a) {
            return 1 + a * 20 + (a * 20 >= 2000 ? c.pauseMs : 0) + (a % 4 == 3 ? c.lateMs : 0);
        };
        size_t a = 0;
        for (size_t v = 0; v < videoPkts.size(); ++v) {
            const uint64_t tv = 1 + v * 40;
            f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv);
            for (; a < blocks && timeOf(a) <= tv + 40; ++a) f->IncomingAudioData(pcm.data() + a * block, block, timeOf(a));
        }
        for (; a < blocks; ++a) f->IncomingAudioData(pcm.data() + a * block, block, timeOf(a));
        EXPECT_EQ(f->Stop(), 0);
        EXPECT_EQ(dynamic_cast<TbFmpgFilePcm*>(f.get())->fillerTotal(), 0u) << "no silence made up";
        const double pause = c.pauseMs / 1000.0;
        // The sound and the pictures end about 4 s after their first times, with the pause.
        EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.05 + pause, c.format == mp4}), "");
        EXPECT_EQ(muxertest::probe(name)["streams.stream.1.sample_rate"], "16000");
        const auto flashes = muxertest::flashTimes(name);
        const auto bursts = muxertest::burstTimes(name);
        ASSERT_EQ(flashes.size(), 4u);
        ASSERT_EQ(bursts.size(), 4u);
        for (size_t k = 0; k < bursts.size(); ++k)
            EXPECT_NEAR(bursts[k] - source.delay - (k >= 2 ? pause : 0), flashes[k], 0.015) << "burst " << k;
        // From the first burst to the sound's end is the rest of the PCM and the pause: nothing
        // cut, nothing added. MPEG-TS keeps no frame's length: its last frame counts whole.
        const double length = muxertest::streamEnd(name, "a:0") - bursts[0];
        const double expected = pcmSec - source.firstBurst + pause;
        EXPECT_GT(length, expected - 0.015) << "sound length";
        EXPECT_LT(length, expected + 0.015 + (c.format == pcm_ts ? 0.064 : 0)) << "sound length";
        EXPECT_NEAR(muxertest::decodedSeconds(name), muxertest::streamEnd(name, "a:0"), 0.1)
            << "the pause is sound a player plays";
    }
}

// Timed PCM that comes before the first picture of a file that gets a placeholder picture lies
// from the placeholder on, whatever its first time: its first sample where the placeholder
// stands, at the file's start, and its length whole; the first picture comes as much later as
// sound came before it.
TEST(TbFmpgFilePcm, TimedPcmBeforeThePicturesStartsWithThePlaceholder) {
    testutil::TempDir dir("pcmph");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const std::string name = dir.file("ph.mp4");
    FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, audio_video, false));
    f->SetVideoSize(320, 240);
    f->SetPlaceholderVideo(true);
    ASSERT_EQ(f->Start(), 0);
    const size_t block = 640;  // 20 ms
    // 3.78 s: with the encoder's priming, the last AAC frame holds 64 samples of sound, and the
    // sound ends there, not where the frame would.
    const size_t blocks = 189;
    ASSERT_GE(pcm.size(), blocks * block);
    auto timeOf = [](size_t a) { return uint64_t(5001 + a * 20); };
    size_t a = 0;
    for (; a < 25; ++a) f->IncomingAudioData(pcm.data() + a * block, block, timeOf(a));
    for (size_t v = 0; v < videoPkts.size(); ++v) {
        const uint64_t tv = 1 + v * 40;
        for (; a < blocks && timeOf(a) - 5001 <= 500 + tv; ++a)
            f->IncomingAudioData(pcm.data() + a * block, block, timeOf(a));
        f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), tv);
    }
    for (; a < blocks; ++a) f->IncomingAudioData(pcm.data() + a * block, block, timeOf(a));
    EXPECT_EQ(f->Stop(), 0);
    const uint32_t shift = static_cast<TbFmpgFile*>(f.get())->videoShift();
    EXPECT_EQ(shift, 500u) << "the sound that came before the first picture";
    // The placeholder is the first picture; the sound's first sample lies with it.
    const auto pictures = muxertest::packetTimes(name, "v:0");
    ASSERT_FALSE(pictures.empty());
    double placeholder = pictures[0].first;
    for (const auto& p : pictures) placeholder = std::min(placeholder, p.first);
    EXPECT_NEAR(muxertest::streamEnd(name, "a:0") - blocks * 0.020, placeholder, 0.015)
        << "the sound's start (its end less its length)";
    // The pictures lie as much after the sound's matching moments as sound came before them.
    const SourceSound source = sourceSound();
    const auto bursts = muxertest::burstTimes(name);
    const auto flashes = muxertest::flashTimes(name);
    ASSERT_EQ(bursts.size(), 4u);
    ASSERT_EQ(flashes.size(), 4u);
    for (size_t k = 0; k < bursts.size(); ++k)
        EXPECT_NEAR(bursts[k] - source.delay + shift / 1000.0, flashes[k], 0.015) << "burst " << k;
}

// PCM without times is one sound from the file's start: its bursts sound with the clip's
// flashes whether the sound or the pictures reach the file first, and the sound lasts as long
// as the PCM (the AAC encoder's priming kept out of play, its last samples not lost).
TEST(TbFmpgFilePcm, SoundWithoutTimesKeepsItsPlaceAndLengthWhicheverComesFirst) {
    testutil::TempDir dir("pcmf");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const SourceSound source = sourceSound();
    std::map<std::string, std::vector<double>> firstBursts;  // by container
    struct Order {
        int leadMs;
        MediaFormat format;
        const char* ext;
    };
    for (const Order& o : {Order{0, mp4, ".mp4"}, Order{300, mp4, ".mp4"}, Order{0, pcm_ts, ".ts"},
                           Order{300, pcm_ts, ".ts"}}) {
        const int leadMs = o.leadMs;
        SCOPED_TRACE("sound ahead by " + std::to_string(leadMs) + " ms into " + o.ext);
        const std::string name = dir.file("t" + std::to_string(leadMs) + o.ext);
        FilePtr f(MediaFile::Create(name.c_str(), o.format, vexo::ovk::kH264, audio_video, false));
        ASSERT_EQ(f->Start(), 0);
        const double pcmSec = feedUntimedPcmAndVideo(f.get(), pcm, 320, videoPkts, leadMs);
        f->Stop();
        EXPECT_EQ(muxertest::checkContainer({name, {"h264", "aac"}, 4.0, o.format == mp4}), "");
        const auto flashes = muxertest::flashTimes(name);
        const auto bursts = muxertest::burstTimes(name);
        ASSERT_EQ(bursts.size(), flashes.size());
        ASSERT_FALSE(bursts.empty());
        // From the first burst to the sound's end is the rest of the PCM: nothing cut, nothing
        // added.
        const double soundEnd = muxertest::streamEnd(name, "a:0");
        EXPECT_NEAR(soundEnd - bursts[0], pcmSec - source.firstBurst, 0.015) << "sound length";
        for (size_t k = 0; k < bursts.size(); ++k)
            EXPECT_NEAR(bursts[k] - source.delay, flashes[k], 0.015) << "burst " << k;
        auto& first = firstBursts[o.ext];
        if (first.empty()) first = bursts;
        for (size_t k = 0; k < bursts.size() && k < first.size(); ++k)
            EXPECT_NEAR(bursts[k], first[k], 0.001) << "burst " << k << " moved with the order";
    }
}

// A camera that pauses for longer than the file so far while the sound runs on (as a split's
// camera file gets it): the sound, timed by its samples, moves no clock of the muxer's
// synchroniser, so the pictures after the pause must keep their own times rather than be
// put back against it; and the picture after the pause lasts as the others do, so the
// pictures' stream ends with its last picture, not a pause later.
TEST(TbFmpgFilePcm, PicturesAfterALongCameraPauseKeepTheirTimes) {
    testutil::TempDir dir("pcmf");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    ASSERT_EQ(videoPkts.size(), 100u);
    const SourceSound source = sourceSound();
    const std::string name = dir.file("pause.mp4");
    const double pause = 250.0;  // beyond 4 minutes plus the time written, where a clock reset would set in
    FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, audio_video, false));
    ASSERT_EQ(f->Start(), 0);
    feedUntimedPcmAndVideo(f.get(), pcm, 320, videoPkts, 0, 50, static_cast<uint64_t>(pause * 1000));
    EXPECT_EQ(f->Stop(), 0);
    const auto flashes = muxertest::flashTimes(name);  // at 0.48, 1.48, 2.48 and 3.48 s of the clip
    ASSERT_EQ(flashes.size(), 4u);
    EXPECT_NEAR(flashes[1] - flashes[0], 1.0, 0.005);
    EXPECT_NEAR(flashes[2] - flashes[1], pause + 1.0, 0.005) << "the pictures after the pause";
    EXPECT_NEAR(flashes[3] - flashes[2], 1.0, 0.005);
    // The last picture (the clip's 100th, 12 after the last flash) lasts 40 ms, and so the
    // file ends there.
    EXPECT_NEAR(muxertest::streamEnd(name, "v:0") - flashes[3], 0.52, 0.005);
    EXPECT_NEAR(std::atof(muxertest::probe(name)["format.duration"].c_str()), flashes[3] + 0.52, 0.005);
    const auto bursts = muxertest::burstTimes(name);
    ASSERT_FALSE(bursts.empty());
    EXPECT_NEAR(bursts[0] - source.delay, flashes[0], 0.015) << "the sound keeps its place";
}

// PCM at a rate the AAC encoder does not code (8 kHz, 24 kHz) is resampled to 16 kHz, and its
// sound still ends where its samples do. A rate with no whole sample in 10 ms (22.05 kHz,
// 11.025 kHz), which the encoder cannot resample, is refused at Start: no file without its
// sound.
TEST(TbFmpgFilePcm, SoundAtARateOfItsOwnEndsWhereItsSamplesDo) {
    testutil::TempDir dir("pcmrate");
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const SourceSound source = sourceSound();
    for (const int rate : {8000, 24000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const auto pcm = clipPcm(rate, 1);
        const std::string name = dir.file("r" + std::to_string(rate) + ".mp4");
        FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, audio_video, false));
        f->SetAudioCodec(codec("L16", rate, rate / 100, 1));
        ASSERT_EQ(f->Start(), 0);
        const double pcmSec = feedUntimedPcmAndVideo(f.get(), pcm, size_t(rate / 100 * 2), videoPkts);
        EXPECT_EQ(f->Stop(), 0);
        EXPECT_EQ(muxertest::probe(name)["streams.stream.1.sample_rate"], "16000");
        const auto flashes = muxertest::flashTimes(name);
        const auto bursts = muxertest::burstTimes(name);
        ASSERT_EQ(bursts.size(), 4u);
        ASSERT_EQ(flashes.size(), 4u);
        for (size_t k = 0; k < bursts.size(); ++k)
            EXPECT_NEAR(bursts[k] - source.delay, flashes[k], 0.015) << "burst " << k;
        EXPECT_NEAR(muxertest::streamEnd(name, "a:0") - bursts[0], pcmSec - source.firstBurst, 0.015)
            << "sound length";
    }
    for (const int rate : {22050, 11025}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const std::string name = dir.file("r" + std::to_string(rate) + ".mp4");
        FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, audio_video, false));
        f->SetAudioCodec(codec("L16", rate, rate / 100, 1));
        EXPECT_EQ(f->Start(), 1008);
        const std::vector<uint8_t> pcm(size_t(rate / 50) * 2, 1);
        f->IncomingAudioData(pcm.data(), uint32_t(pcm.size()), uint64_t(0));
        f->Stop();
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_FALSE(std::filesystem::exists(name + ".part"));
    }
}

// AAC frames are counted in samples: every frame lasts its 1024 samples at 44.1 and 48 kHz
// too (whole milliseconds would make them 1014 or 1058 ticks), and a sound-only file keeps
// exactly the encoder's priming frame out of play.
TEST(TbFmpgFilePcm, AacFramesLastTheirSamplesAtEveryRate) {
    testutil::TempDir dir("pcmticks");
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    struct Case {
        int rate, channels;
        MediaType type;
    } const cases[] = {{44100, 1, audio}, {48000, 2, audio}, {44100, 1, audio_video}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s)" +
                     (c.type == audio ? ", sound only" : ", with pictures"));
        const auto pcm = clipPcm(c.rate, c.channels);
        const std::string name = dir.file("s" + std::to_string(n++) + ".mp4");
        FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, c.type, false));
        f->SetAudioCodec(codec("L16", c.rate, c.rate / 100, c.channels));
        ASSERT_EQ(f->Start(), 0);
        const size_t block = size_t(c.rate / 100 * 2 * c.channels);
        if (c.type == audio) {
            for (size_t a = 0; (a + 1) * block <= pcm.size(); ++a)
                f->IncomingAudioData(pcm.data() + a * block, uint32_t(block), uint64_t(0));
        } else {
            feedUntimedPcmAndVideo(f.get(), pcm, block, videoPkts);
        }
        EXPECT_EQ(f->Stop(), 0);
        char written[512] = {0};
        f->GetFileName(written, sizeof(written));
        const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "packet=pts,duration", "-of", "csv=p=0", written});
        std::vector<std::pair<long long, long long>> packets;  // in ticks of 1/rate
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const size_t comma = line.find(',');
            if (comma != std::string::npos) packets.emplace_back(std::atoll(line.c_str()), std::atoll(line.c_str() + comma + 1));
        }
        ASSERT_GT(packets.size(), 150u);
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            ASSERT_EQ(packets[i].second, 1024) << "packet " << i;
            ASSERT_EQ(packets[i + 1].first - packets[i].first, 1024) << "packet " << i;
        }
        if (c.type == audio) {
            EXPECT_EQ(packets[0].first, -1024) << "the priming frame before the sound's start";
        }
    }
}

// A PCM-fed file started again after its Stop writes a new file with its sound, as the first:
// nothing of the first file's sound carries over, not where it ended either, so a second
// recording longer than the first keeps all of its sound.
TEST(TbFmpgFilePcm, AFileStartedAgainWritesItsSoundAgain) {
    namespace fs = std::filesystem;
    testutil::TempDir dir("pcmagain");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().h264);
    const SourceSound source = sourceSound();
    const std::string name = dir.file("again.mp4");
    FilePtr f(MediaFile::Create(name.c_str(), mp4, vexo::ovk::kH264, audio_video, false));
    const struct {
        size_t pictures;  // of the clip's 100, 40 ms apart
        size_t bursts;
    } runs[] = {{50, 2}, {100, 4}};
    std::vector<std::vector<double>> bursts;
    for (size_t run = 0; run < std::size(runs); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(runs[run].pictures * 40) + " ms");
        const std::vector<muxertest::Packet> pictures(videoPkts.begin(),
                                                      videoPkts.begin() + static_cast<long>(runs[run].pictures));
        const size_t soundBytes = std::min(pcm.size(), runs[run].pictures * 1280);  // 40 ms a picture
        const std::vector<uint8_t> sound(pcm.begin(), pcm.begin() + static_cast<long>(soundBytes));
        ASSERT_EQ(f->Start(), 0);
        const double pcmSec = feedUntimedPcmAndVideo(f.get(), sound, 320, pictures);
        ASSERT_EQ(f->Stop(), 0);
        const std::string kept = dir.file("run" + std::to_string(run) + ".mp4");
        fs::rename(name, kept);
        EXPECT_EQ(muxertest::checkContainer({kept, {"h264", "aac"}, runs[run].pictures * 0.04, true}), "");
        bursts.push_back(muxertest::burstTimes(kept));
        ASSERT_EQ(bursts.back().size(), runs[run].bursts);
        EXPECT_NEAR(muxertest::streamEnd(kept, "a:0") - bursts.back()[0], pcmSec - source.firstBurst, 0.015)
            << "sound length";
    }
    // Each burst where it lies in the whole clip's file.
    for (size_t run = 0; run < bursts.size(); ++run)
        for (size_t k = 0; k < bursts[run].size(); ++k)
            EXPECT_NEAR(bursts[run][k], bursts[1][k], 0.001) << "run " << run << ", burst " << k;
}

TEST(TbFmpgFilePcm, OpusBesideVp8InWebm) {
    testutil::TempDir dir("pcmf");
    const auto pcm = clipPcm(48000, 2);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().vp8);
    FilePtr f(MediaFile::Create(dir.file("o").c_str(), mp4, vexo::ovk::kVp8, audio_video, false));
    f->SetAudioCodec(codec("L16", 48000, 480, 2));
    ASSERT_EQ(f->Start(), 0);
    auto* file = dynamic_cast<TbFmpgFilePcm*>(f.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->audioCodecId(), 86076);
    EXPECT_EQ(file->codedAudio().plfreq, 48000);
    EXPECT_EQ(file->codedAudio().channels, 2);
    feedPcmAndVideo(f.get(), pcm, 48 * 20 * 4, videoPkts);
    f->Stop();
    EXPECT_EQ(muxertest::checkContainer({dir.file("o.webm"), {"vp8", "opus"}, 4.0, false}), "");
    auto m = muxertest::probe(dir.file("o.webm"));
    EXPECT_EQ(m["streams.stream.1.channels"], "2");
}

// Sound that came but reached the file in no frame (less than one Opus frame of it beside VP8)
// makes Stop answer 1009: the file is not what its owner fed. One whole frame of it is enough.
TEST(TbFmpgFilePcm, StopTellsWhenNoneOfTheSoundReachedTheFile) {
    testutil::TempDir dir("pcmnone");
    const auto pcm = clipPcm(16000, 1);
    const auto videoPkts = muxertest::readPackets(muxertest::clip().vp8);
    for (const size_t blocks : {size_t(1), size_t(5)}) {
        SCOPED_TRACE(std::to_string(blocks * 10) + " ms of sound");
        FilePtr f(MediaFile::Create(dir.file("s" + std::to_string(blocks)).c_str(), mp4, vexo::ovk::kVp8,
                                    audio_video, false));
        ASSERT_EQ(f->Start(), 0);
        for (size_t a = 0; a < blocks; ++a) f->IncomingAudioData(pcm.data() + a * 320, 320, uint64_t(0));
        // Fewer pictures than would ask for filler sound.
        for (size_t v = 0; v < 5; ++v) f->IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), 1 + v * 40);
        EXPECT_EQ(f->Stop(), blocks == 1 ? 1009 : 0);
    }
}

TEST(TbFmpgFilePcm, FillerAudioIsOneFrameOfSamplesAndLongInputsAreWhole) {
    testutil::TempDir dir("pcmf");
    const auto pcm = clipPcm(16000, 1);
    // Half a second of sound in one call, then pictures alone: the sound falls behind. Opus
    // beside VP8 is timed by the muxer's synchroniser, which asks for filler; AAC lies on its
    // own line, where the time without sound is no sound, and nothing is made up.
    struct Case {
        vexo::ovk::VideoCodec codec;
        std::string video;
        size_t fillerBytes;  // 0: no filler at all
    } const cases[] = {
        // 960 samples of Opus at 48 kHz are 320 of 16-bit mono at 16 kHz: 640 bytes
        {vexo::ovk::kVp8, muxertest::clip().vp8, 640},
        {vexo::ovk::kH264, muxertest::clip().h264, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vexo::videoCodecName(c.codec));
        const auto videoPkts = muxertest::readPackets(c.video);
        TbFmpgFilePcm f(dir.file("gap").c_str(), c.codec, audio_video);
        ASSERT_EQ(f.Start(), 0);
        f.IncomingAudioData(pcm.data(), 16000, 1);
        for (size_t v = 0; v < videoPkts.size(); ++v)
            f.IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), 1 + v * 40);
        EXPECT_EQ(f.fillerTotal() > 0, c.fillerBytes > 0);
        EXPECT_EQ(f.fillerBytes(), c.fillerBytes);
        f.Stop();
        // Started again, the file begins as the first run did: pictures before the run's own
        // first sound make up none.
        const uint32_t made = f.fillerTotal();
        ASSERT_EQ(f.Start(), 0);
        for (size_t v = 0; v < videoPkts.size(); ++v)
            f.IncomingVideoData(videoPkts[v].data(), videoPkts[v].size(), 1 + v * 40);
        EXPECT_EQ(f.fillerTotal(), made) << "started again, pictures alone";
        f.Stop();
    }

    // one call of three seconds (96000 bytes, beyond a 16-bit length) is encoded whole
    FilePtr longIn(MediaFile::Create(dir.file("long.mp4").c_str(), mp4, vexo::ovk::kH264, audio, false));
    ASSERT_EQ(longIn->Start(), 0);
    ASSERT_GE(pcm.size(), 96000u);
    EXPECT_EQ(longIn->IncomingAudioData(pcm.data(), 96000, 1), 0);
    longIn->Stop();
    auto m = muxertest::probe(dir.file("long.mp3"));
    EXPECT_NEAR(std::atof(m["format.duration"].c_str()), 3.0, 0.15);

    // beside a codec that has no sound encoder, a filler request makes nothing (and no crash)
    TbFmpgFilePcm noCoder(dir.file("i420.mp4").c_str(), vexo::ovk::kI420, audio_video);
    noCoder.onGenAudioFrame();
    EXPECT_EQ(noCoder.fillerBytes(), 0u);
}
#endif

// A file held for its owner answers, when asked before its commit, what the commit would: 0
// while the names are its own, 1022 once another writer finished a file under its name; asking
// names nothing. A file that holds nothing has nothing to refuse.
TEST(MediaFileHeld, ACheckAnswersAsTheCommitWouldAndNamesNothing) {
    namespace fs = std::filesystem;
    testutil::TempDir dir("mfcheck");
    const auto aac = muxertest::readPackets(muxertest::clip().aac);
    const auto h264 = muxertest::readPackets(muxertest::clip().h264);
    const std::vector<uint8_t> pcm(1600, 1);
    struct Case {
        const char* what;
        MediaFormat format;
        bool proxied;
    } const cases[] = {
        {"WAV", wav, false},
        {"MP4", mp4_aac, false},
        {"MP4 on its worker", mp4_aac, true},
    };
    const std::string other = "another writer's file";
    int n = 0;
    for (const Case& c : cases) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (taken ? ", its name taken" : ""));
            const std::string name = dir.file("c" + std::to_string(n++) + (c.format == wav ? ".wav" : ".mp4"));
            FilePtr f(MediaFile::Create(name.c_str(), c.format, vexo::ovk::kH264, c.format == wav ? audio : audio_video,
                                        c.proxied));
            ASSERT_NE(f, nullptr);
            f->SetHoldFinished(true);
            EXPECT_EQ(f->CheckCommit(), 0) << "never started";
            if (c.format == wav) {
                ASSERT_EQ(f->Start(), 0);
                for (int i = 0; i < 20; ++i) f->IncomingAudioData(pcm.data(), 1600, 16000, 1);
            } else {
                f->SetAudioCodec(codec("AAC", 48000, 1024, 1));
                f->SetVideoSize(320, 240);
                ASSERT_EQ(f->Start(), 0);
                size_t a = 0;
                for (size_t v = 0; v < h264.size(); ++v) {
                    const uint64_t tv = 1 + v * 40;
                    f->IncomingVideoData(h264[v].data(), h264[v].size(), tv, 320, 240, v % 25 == 0);
                    for (; a < aac.size() && 1 + a * 1024 * 1000 / 48000 <= tv + 40; ++a)
                        f->IncomingAudioData(aac[a].data(), aac[a].size(), 1 + a * 1024 * 1000 / 48000);
                }
            }
            if (c.proxied) {
                // The worker writes what was queued before the stop.
                ASSERT_TRUE(drained(static_cast<SigleThreadMediaFileProxy*>(f.get())));
            }
            ASSERT_EQ(f->Stop(), 0);
            if (taken) {
                ASSERT_TRUE(testutil::writeFile(dir.file("elsewhere"), other));
                fs::rename(dir.file("elsewhere"), name);
            }
            EXPECT_EQ(f->CheckCommit(), taken ? 1022 : 0);
            EXPECT_EQ(fs::exists(name), taken) << "the check named the file";
            EXPECT_EQ(f->Commit(), taken ? 1022 : 0);
            EXPECT_EQ(f->CheckCommit(), 0) << "nothing is held after the commit";
            if (taken) {
                EXPECT_EQ(testutil::readFile(name), other);
            } else {
                EXPECT_GT(fs::file_size(name), 1000u);
            }
        }
    }
}
