/*
 * Runs ffmpeg and ffprobe as child processes and turns their output into values a test can
 * compare; only the packet reader works in-process, through libavformat. The source clip is
 * encoded on first use and then shared, while each measurement starts its own child and keeps
 * nothing between calls. The container check builds on the ffprobe key map, then adds one run over
 * the packets and one full decode. Tool failures come back as values such as false, an empty list
 * or -1, so callers have to test the result.
 */
#include "muxer_media.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "test_util.h"

namespace muxertest {

bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testutil::runProcess(argv);
    return r.exitCode == 0;
}

std::vector<Packet> readPackets(const std::string& path) {
    std::vector<Packet> out;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
    // Probing may read ahead, but libavformat queues those packets, so the loop still begins with
    // the first one.
    avformat_find_stream_info(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        if (pkt->stream_index == 0) out.emplace_back(pkt->data, pkt->data + pkt->size);
        // Needed for skipped streams too, as each read hands over a new buffer reference. The
        // bytes in out are copies and outlive it.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

const Clip& clip() {
    // Never deleted, so no destructor runs at exit. It must stand before c, whose initialiser
    // takes its file names from it.
    static testutil::TempDir* dir = new testutil::TempDir("muxer_clip");
    static Clip c = [] {
        Clip k;
        k.h264 = dir->file("clip.h264");
        k.aac = dir->file("clip.aac");
        k.vp8 = dir->file("clip.ivf");
        k.opus = dir->file("clip.ogg");
        k.vp9 = dir->file("clip9.ivf");
        k.hevc = dir->file("clip.hevc");
        // The box is white while mod(t + 0.54, 1) < 0.039. Frames lie 40 ms apart: 0.44 gives
        // 0.98, 0.48 gives 0.02 and 0.52 gives 0.06, so just the frame at 0.48 is hit. A window
        // longer than 40 ms could catch two.
        const std::string video =
            "color=c=black:s=320x240:r=25:d=4,format=yuv420p,"
            "drawbox=c=white:t=fill:enable='lt(mod(t+0.54\\,1)\\,0.039)'";
        // mod(t + 0.52, 1) < 0.1 holds from 0.48 s to 0.58 s, so the tone starts with the white
        // frame; the two offsets have to change together.
        const std::string tone =
            "aevalsrc='if(lt(mod(t+0.52\\,1)\\,0.1)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=4";
        // The encodes are independent: run them side by side.
        const std::vector<std::vector<std::string>> jobs = {
            {"-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25",
             "-x264-params", "aud=1:repeat-headers=1", "-f", "h264", k.h264},
            {"-f", "lavfi", "-i", tone, "-c:a", "aac", "-b:a", "64k", "-ac", "1", "-f", "adts", k.aac},
            {"-f", "lavfi", "-i", video, "-c:v", "libvpx", "-threads", "1", "-b:v", "300k", "-g", "25",
             "-deadline", "realtime", "-cpu-used", "8", "-f", "ivf", k.vp8},
            {"-f", "lavfi", "-i", video, "-c:v", "libvpx-vp9", "-threads", "1", "-b:v", "300k", "-g", "25",
             "-deadline", "realtime", "-cpu-used", "8", "-f", "ivf", k.vp9},
            {"-f", "lavfi", "-i", video, "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
             "keyint=25:bframes=0:repeat-headers=1:log-level=error", "-f", "hevc", k.hevc},
            {"-f", "lavfi", "-i", tone, "-c:a", "libopus", "-b:a", "48k", "-ac", "1", "-frame_duration", "20",
             "-f", "ogg", k.opus},
        };
        std::vector<std::thread> running;
        for (const auto& j : jobs) running.emplace_back([j] { ffmpeg(j); });
        // No encode may still be writing when the paths are handed out.
        for (auto& t : running) t.join();
        return k;
    }();
    return c;
}

std::map<std::string, std::string> probe(const std::string& path) {
    std::map<std::string, std::string> m;
    const auto r =
        testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,codec_type,width,height,sample_rate,channels,duration:"
                              "format=duration,format_name,nb_streams",
                              "-of", "flat", path});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line like streams.stream.0.codec_name="h264" is cut at its first equals sign and loses
        // its outer quotes; unquoted numbers pass unchanged.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        m[line.substr(0, eq)] = v;
    }
    return m;
}

std::string checkContainer(const ContainerCheck& c) {
    std::ostringstream fail;
    const auto m = probe(c.path);
    // Later findings pile up in one text, but without a stream count at() below would throw, so
    // this one returns at once.
    if (m.count("format.nb_streams") == 0) return "ffprobe could not read " + c.path;
    if (m.at("format.nb_streams") != std::to_string(c.codecs.size()))
        fail << "streams " << m.at("format.nb_streams") << " want " << c.codecs.size() << "; ";
    for (size_t i = 0; i < c.codecs.size(); ++i) {
        const std::string key = "streams.stream." + std::to_string(i) + ".codec_name";
        const std::string got = m.count(key) ? m.at(key) : "";
        if (got != c.codecs[i]) fail << "stream " << i << " codec " << got << " want " << c.codecs[i] << "; ";
    }
    // A missing duration becomes -1 and fails the lower bound; a wanted 4 s accepts 3.9 to 4.1.
    const double dur = m.count("format.duration") ? std::atof(m.at("format.duration").c_str()) : -1;
    if (dur < c.durationSec - 0.1 || dur > c.durationSec + 0.1)
        fail << "duration " << dur << " want " << c.durationSec << "; ";

    const auto pk = testutil::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts", "-of", "csv=p=0", c.path});
    // Streams are interleaved and count dts in their own time bases, so growth is judged per
    // stream.
    std::map<int, long long> last;
    std::istringstream in(pk.out);
    std::string line;
    size_t packets = 0;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const int s = std::atoi(line.substr(0, comma).c_str());
        const std::string d = line.substr(comma + 1);
        // Compared as text, since atoll would turn N/A into a plausible 0.
        if (d == "N/A") {
            fail << "packet without dts in stream " << s << "; ";
            break;
        }
        const long long v = std::atoll(d.c_str());
        // Equal values fail as well. count() goes first because last[s] would insert a 0, and a
        // stream may open at or below zero.
        if (last.count(s) && v <= last[s]) {
            fail << "dts not growing in stream " << s << " (" << last[s] << " then " << v << "); ";
            break;
        }
        last[s] = v;
        ++packets;
    }
    if (packets == 0) fail << "no packets; ";
    if (c.mp4Index) {
        const std::string bytes = testutil::readFile(c.path);
        if (bytes.find("moov") == std::string::npos) fail << "no moov index; ";
    }
    // ffmpeg can conceal damage and still exit with 0, so any text on stderr fails too; -v error
    // keeps ordinary chatter out of it.
    const auto dec =
        testutil::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", c.path, "-f", "null", "-"});
    if (dec.exitCode != 0 || !dec.err.empty()) fail << "decode: " << dec.err << "; ";
    return fail.str();
}

std::vector<double> flashTimes(const std::string& path) {
    std::vector<double> out;
    // The path enters the filter description unescaped, so it must hold no character with a
    // meaning there, such as a comma. The same goes for burstTimes.
    const auto r = testutil::runProcess(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path + ",signalstats", "-show_entries",
         "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // YAVG is the frame's mean luma: in 8-bit limited range black is 16 and white 235, so 128
        // parts them clearly.
        if (std::atof(line.substr(comma + 1).c_str()) > 128)
            out.push_back(std::atof(line.substr(0, comma).c_str()));
    }
    return out;
}

double streamEnd(const std::string& path, const std::string& stream) {
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                         "stream=start_time,duration", "-of", "csv=p=0", path});
    const size_t comma = r.out.find(',');
    if (comma == std::string::npos) return -1;
    // atof stops at the comma, so "0.5,4.0" gives 0.5 + 4.0 = 4.5.
    return std::atof(r.out.c_str()) + std::atof(r.out.c_str() + comma + 1);
}

std::vector<std::pair<double, double>> packetTimes(const std::string& path, const std::string& stream) {
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                         "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    std::vector<std::pair<double, double>> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            out.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + comma + 1));
    }
    return out;
}

double decodedSeconds(const std::string& path) {
    const auto r = testutil::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
    // Mono 16-bit samples take 2 bytes: 384000 bytes are 192000 samples, or 4 s. The fixed rate
    // fits any source because -ar resamples to it.
    return static_cast<double>(r.out.size() / 2) / 48000;
}

std::vector<double> burstTimes(const std::string& path) {
    std::vector<double> out;
    // 480 samples at 48000 Hz make a 10 ms window; reset=1 restarts the statistics for each, or
    // earlier sound would blur the level.
    const auto r = testutil::runProcess(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i",
         "amovie=" + path + ",aresample=48000,asetnsamples=n=480,astats=metadata=1:reset=1", "-show_entries",
         "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level", "-of", "csv=p=0"});
    std::istringstream in(r.out);
    std::string line;
    bool loud = false;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string level = line.substr(comma + 1);
        // Digital silence prints as -inf. A half-scale sine has an RMS of 0.354, about -9 dB, and
        // a window with just 1 ms of it still reads about -19 dB.
        const bool now = level.find("inf") == std::string::npos && std::atof(level.c_str()) > -30.0;
        // Only the step from quiet to loud counts, so a 100 ms burst spanning some ten windows
        // yields one time.
        if (now && !loud) out.push_back(std::atof(line.substr(0, comma).c_str()));
        loud = now;
    }
    return out;
}

}  // namespace muxertest
