#pragma once
// Media fixtures of the muxer tests: source streams made with Debian's ffmpeg, read back
// packet by packet with libavformat, and the checks that judge a written container with
// ffprobe and a full ffmpeg decode.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace muxertest {

using Packet = std::vector<uint8_t>;

// Runs ffmpeg with the arguments (after "-v error -y"); true on success.
bool ffmpeg(const std::vector<std::string>& args);

// Every packet of the file's first stream, in file order (raw H.264 comes as access units,
// ADTS as whole ADTS frames).
std::vector<Packet> readPackets(const std::string& path);

// A 4 s clip: 320x240 at 25 fps, black with one white frame at 0.48 s, 1.48 s, 2.48 s and
// 3.48 s, and 100 ms bursts of a 1 kHz tone starting at the same instants.
struct Clip {
    std::string h264;  // Annex-B, access unit delimiters, parameter sets before every key frame
    std::string aac;   // ADTS, 48 kHz mono, 1024 samples per frame
    std::string vp8;   // IVF
    std::string vp9;   // IVF
    std::string hevc;  // Annex-B, parameter sets before every key frame
    std::string opus;  // Ogg, 48 kHz mono, 20 ms frames
};
// Made once per process into a folder that lives as long as the process.
const Clip& clip();

// ffprobe's flat output of streams and format as key -> value ("streams.stream.0.codec_name").
std::map<std::string, std::string> probe(const std::string& path);

struct ContainerCheck {
    std::string path;
    std::vector<std::string> codecs;  // expected codec names in stream order
    double durationSec = 0;           // expected container duration
    bool mp4Index = false;            // an MP4 must carry its moov index
};
// Codecs, duration within 100 ms, dts growing in each stream, the index, and a full decode
// without a single message. Returns an empty text when all hold, else what failed.
std::string checkContainer(const ContainerCheck& c);

// Where a stream ends (s): its start time plus its duration, as ffprobe reads them ("a:0").
double streamEnd(const std::string& path, const std::string& stream);

// Presentation times (s) and durations of one stream's packets ("v:0"), in file order.
std::vector<std::pair<double, double>> packetTimes(const std::string& path, const std::string& stream);

// How long the first sound stream plays when decoded sample after sample (a pause that only
// lies between the frames' times is not heard as one).
double decodedSeconds(const std::string& path);

// Presentation times (s) of decoded video frames brighter than mid grey.
std::vector<double> flashTimes(const std::string& path);
// Start times (s) of tone bursts after silence, in 10 ms windows.
std::vector<double> burstTimes(const std::string& path);

}  // namespace muxertest
