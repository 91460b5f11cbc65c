// Muxing pre-encoded H.264 and AAC into MP4 through IOutput, next to "ffmpeg -c copy" of the
// same two streams measured in the same run. Both write to the same folder; the reference
// includes ffmpeg's process start, which is also reported on its own (a run on an empty input).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include "bench_process.h"
#include "IOutput.h"


namespace {

using Packet = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::vector<Packet> readPackets(const std::string& path) {
    std::vector<Packet> out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int clipSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = 5;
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
    const auto video = readPackets(h264);
    const auto audio = readPackets(aac);
    size_t bytes = 0;
    for (const auto& p : video) bytes += p.size();
    for (const auto& p : audio) bytes += p.size();

    double ours = 1e9, ref = 1e9, start = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const std::string out = dir + "/ours.mp4";
        const auto t0 = Clock::now();
        IOutput* o = IOutput::create(out.c_str());
        o->setVideoParams(AV_CODEC_ID_H264, 1280, 720);
        o->setAudioParams(AV_CODEC_ID_AAC, 48000, 1, 1024);
        o->start();
        size_t v = 0, a = 0;
        while (v < video.size() || a < audio.size()) {
            const double tv = v < video.size() ? v * 40.0 : 1e18;
            const double ta = a < audio.size() ? a * 1024000.0 / 48000 : 1e18;
            if (tv <= ta) {
                o->pushVideo(video[v].data(), static_cast<int32_t>(video[v].size()),
                             1 + static_cast<uint64_t>(tv), false);
                ++v;
            } else {
                o->pushAudio(audio[a].data(), static_cast<int32_t>(audio[a].size()),
                             1 + static_cast<uint64_t>(ta), false);
                ++a;
            }
        }
        o->stop();
        IOutput::destroy(o);
        const auto t1 = Clock::now();
        benchutil::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-r", "25", "-i", h264, "-i", aac, "-c",
             "copy", dir + "/ref.mp4"});
        const auto t2 = Clock::now();
        benchutil::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=d=0.01", "-f", "null",
             "-"});
        const auto t3 = Clock::now();
        ours = std::min(ours, seconds(t0, t1));
        ref = std::min(ref, seconds(t1, t2));
        start = std::min(start, seconds(t2, t3));
    }
    std::printf("mux %d s of 720p H.264 + AAC (%.1f MB) into MP4, best of %d:\n", clipSeconds, bytes / 1e6,
                rounds);
    std::printf("  IOutput:          %8.1f ms\n", ours * 1000);
    std::printf("  ffmpeg -c copy:   %8.1f ms  (of which process start ~%.1f ms)\n", ref * 1000,
                start * 1000);
    std::printf("  ratio ours/ref:   %8.2f  (goal: within 1.5)\n", ours / ref);
    std::filesystem::remove_all(dir);
    return 0;
}
