// Muxing H.264 and AAC elementary streams into MP4 through IOutput, next to "ffmpeg -c copy"
// of the same two files, in the same folder. Both sides do the same work: read and split the
// two stream files (ours through libavformat's readers, as ffmpeg does) and write the MP4.
// Timed by CPU seconds of the work: each side also muxes the first second of the streams, and
// that run (process start, probing, opening the output) is subtracted. Ours runs on the
// calling thread (IOutput owns none); ffmpeg runs its two inputs on a reading thread each,
// which it cannot be told not to, and its figure is the CPU of all its threads. Pairs
// alternate their order.
//   bench_mux_mp4 [seconds=60]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include "bench_pairs.h"
#include "IOutput.h"


namespace {

using Packet = std::vector<uint8_t>;

// The packets of a stream file, the first `limit` of them when limit > 0.
std::vector<Packet> readPackets(const std::string& path, size_t limit = 0) {
    std::vector<Packet> out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while ((limit == 0 || out.size() < limit) && av_read_frame(ctx, pkt) >= 0) {
        out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

// Reads the stream files (all of them, or their first second) and muxes them into out.
bool muxOurs(const std::string& h264, const std::string& aac, const std::string& out, bool firstSecond) {
    const auto video = readPackets(h264, firstSecond ? 25 : 0);
    const auto audio = readPackets(aac, firstSecond ? 47 : 0);
    if (video.empty() || audio.empty()) return false;
    IOutput* o = IOutput::create(out.c_str());
    if (!o) return false;
    o->setVideoParams(AV_CODEC_ID_H264, 1280, 720);
    o->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
    o->start();
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        const double tv = v < video.size() ? v * 40.0 : 1e18;
        const double ta = a < audio.size() ? a * 1024000.0 / 48000 : 1e18;
        if (tv <= ta) {
            o->pushVideo(video[v].data(), static_cast<int32_t>(video[v].size()), 1 + static_cast<uint64_t>(tv), false);
            ++v;
        } else {
            o->pushAudio(audio[a].data(), static_cast<int32_t>(audio[a].size()), 1 + static_cast<uint64_t>(ta), false);
            ++a;
        }
    }
    o->stop();
    IOutput::destroy(o);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int clipSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    char tmpl[] = "/tmp/bench_mux_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string h264 = dir + "/v.h264", aac = dir + "/a.aac";
    const std::string d = std::to_string(clipSeconds);
    av_log_set_level(AV_LOG_ERROR);
    if (benchutil::runChild({"ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=s=1280x720:r=25:d=" + d,
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-bf",
             "0",
             "-g",
             "50",
             "-x264-params",
             "repeat-headers=1",
             "-f",
             "h264",
             h264}).exitCode != 0 ||
        benchutil::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + d,
             "-c:a", "aac", "-ac", "1", "-f", "adts", aac}).exitCode != 0) {
        std::fprintf(stderr, "could not make the input streams\n");
        return 1;
    }
    size_t bytes = 0;
    for (const auto& p : readPackets(h264)) bytes += p.size();
    for (const auto& p : readPackets(aac)) bytes += p.size();
    const std::string ours = dir + "/ours.mp4", ref = dir + "/ref.mp4";
    auto ffmpeg = [&](bool firstSecond) {
        std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-r", "25", "-i", h264,
                                      "-i", aac, "-c", "copy"};
        if (firstSecond) a.insert(a.end(), {"-t", "1"});
        a.push_back(ref);
        return a;
    };
    const benchutil::PairResult r = benchutil::runPairs(
        benchutil::pairCount(5),
        [&] {
            return benchutil::inProcessWorkCpu([&] { return muxOurs(h264, aac, ours, false); },
                                               [&] { return muxOurs(h264, aac, ours, true); });
        },
        [&] { return benchutil::childWorkCpu(ffmpeg(false), ffmpeg(true), "/dev/null"); });
    std::printf("mux %d s of 720p H.264 + AAC (%.1f MB) from their stream files into MP4, CPU seconds of the work:\n",
                clipSeconds, bytes / 1e6);
    benchutil::reportPairs("bench_mux_mp4", "MP4 mux, CPU ours/ffmpeg -c copy", r, 1.5);
    std::filesystem::remove_all(dir);
    return r.ratioSpread().ok() ? 0 : 1;
}
