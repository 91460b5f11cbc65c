// bench_video_codecs [frames]: frames per second of our encoders and decoders at 1280x720,
// each next to its reference measured in the same run on the same raw input.
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "rtc/video/video_frame_buffer.h"
#include "video_decoder.h"
#include "video_encoder.h"


namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kBitrateKbit = 2048;
// Bytes of one I420 picture: a full-size Y plane and two quarter-size chroma planes, 1280 * 720 *
// 3 / 2 = 1,382,400. The cast makes the product, and the offsets computed from it, size_t rather
// than int.
constexpr size_t kFrameSize = size_t(kWidth) * kHeight * 3 / 2;

// Time is counted as processor time of the whole process (every thread of the codec), so
// that a machine shared with other work still gives comparable figures; ffmpeg reports the
// same (user plus system time) for its own run.
struct Clock {
  using time_point = double;
  // Child processes are not part of this clock, so an ffmpeg run adds nothing to it and has to be
  // timed from ffmpeg's own report.
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  }
};

double secondsSince(Clock::time_point start) { return Clock::now() - start; }

// A file that cannot be opened gives an empty string, which the callers notice by its size or by a
// failed search.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ffmpeg's own measure of its run ("-benchmark": "bench: utime=..s stime=..s rtime=..s"):
// its processor time, user plus system.
double ffmpegSeconds(std::vector<std::string> args, const std::string& dir) {
  // The "bench:" line is written at the info level.
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-benchmark"});
  // The same file serves every run; runChild truncates it, so the figures found below belong to
  // this run and not to an earlier one.
  const std::string err = dir + "/ffmpeg.err";
  if (benchutil::runChild(args, err.c_str()).exitCode != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", readAll(err).c_str());
    return -1;
  }
  const std::string text = readAll(err);
  const size_t user = text.find("utime=");
  const size_t system = text.find("stime=");
  // Without both figures there is no total, so the run counts as failed rather than as a short
  // one.
  if (user == std::string::npos || system == std::string::npos) return -1;
  // The 6 skips the label "utime=" or "stime=", and atof stops at the "s" after the number:
  // "utime=1.20s stime=0.05s" gives 1.25.
  return std::atof(text.c_str() + user + 6) + std::atof(text.c_str() + system + 6);
}

// Keeps our encoder's output in order, one unit per callback. The same units then feed our
// decoder, the bare openh264 decoder and the stream file for ffmpeg, so all decoders work on the
// same bitstream.
struct Sink : EncodedFrameTransport {
  int onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t* data, uint32_t length, int, int, int,
                     uint64_t, bool key, uint8_t) override {
    // The bytes are copied because they are used long after the callback has returned.
    units.push_back({std::vector<uint8_t>(data, data + length), key});
    return 0;
  }
  struct Unit {
    std::vector<uint8_t> data;
    bool key;
  };
  std::vector<Unit> units;
};

// Counts decoded pictures through either callback form and ignores their content. The comma
// expression increments first and then returns 0.
struct Count : YUVFrameTransport {
  int onFrame(const webrtc::VideoFrame&, bool) override { return ++frames, 0; }
  int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override {
    return ++frames, 0;
  }
  int frames = 0;
};

// Writes the units as a file ffmpeg can open. VP8 and VP9 frames carry no start codes to separate
// them, so they go into an IVF container; H.264 and H.265 units are simply joined, which relies on
// the start codes inside them.
void writeStream(const std::string& path, vexo::ovk::VideoCodec codec, const std::vector<Sink::Unit>& units) {
  std::ofstream out(path, std::ios::binary);
  // Writes the low bytes of v, least significant first, as IVF wants whatever the host's byte
  // order: put(1280, 2) writes 00 05.
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  if (codec == vexo::ovk::kVp8 || codec == vexo::ovk::kVp9) {
    // The IVF file header is 32 bytes, the length it states in its own third field; the field
    // widths below must keep adding up to that.
    out.write("DKIF", 4);
    put(0, 2);
    put(32, 2);
    out.write(codec == vexo::ovk::kVp8 ? "VP80" : "VP90", 4);
    put(kWidth, 2);
    put(kHeight, 2);
    // The time base is stored as rate over scale, 30 / 1, so a timestamp step of 1 is one frame.
    put(kFps, 4);
    put(1, 4);
    put(static_cast<uint32_t>(units.size()), 4);
    put(0, 4);
    uint32_t pts = 0;
    for (const auto& u : units) {
      // Each frame header is 12 bytes: a 4-byte size, then a 64-bit timestamp written as a low
      // half and a zero high half.
      put(static_cast<uint32_t>(u.data.size()), 4);
      put(pts++, 4);
      put(0, 4);
      out.write(reinterpret_cast<const char*>(u.data.data()), static_cast<std::streamsize>(u.data.size()));
    }
  } else {
    for (const auto& u : units)
      out.write(reinterpret_cast<const char*>(u.data.data()), static_cast<std::streamsize>(u.data.size()));
  }
}

// One row of the result table: which codec of ours to create, and how the reference for each
// direction is run. The extension names the stream file and helps ffmpeg recognise its format,
// since no input format is passed for decoding.
struct Case {
  const char* name;
  vexo::ovk::VideoCodec codec;
  bool x264;
  const char* extension;
  std::vector<std::string> ffmpegEncode;  // empty: bare openh264 loop
  std::vector<std::string> ffmpegDecoder;  // empty: bare openh264 loop
  int threads;                             // the codec threads our encoder uses
};

// The openh264 encoder alone, with the settings our wrapper gives it.
// Opening the encoder counts, as it does for ours and for ffmpeg.
double bareOpenh264Encode(const std::vector<uint8_t>& raw, int frames) {
  const Clock::time_point start = Clock::now();
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0) return -1;
  SEncParamExt p;
  // The defaults are loaded first, so that fields not set below still hold valid values.
  encoder->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = kWidth;
  p.iPicHeight = kHeight;
  p.fMaxFrameRate = kFps;
  // Bits per second: 2048 * 1024 = 2,097,152, with twice that as the maximum. The main loop gives
  // our encoder the same target.
  p.iTargetBitrate = kBitrateKbit * 1024;
  p.iMaxBitrate = 2 * kBitrateKbit * 1024;
  p.iRCMode = RC_BITRATE_MODE;
  p.iMaxQp = 30;
  p.iMinQp = 15;
  p.iTemporalLayerNum = 4;
  p.iSpatialLayerNum = 1;
  p.iComplexityMode = HIGH_COMPLEXITY;
  // 300 frames, a key frame every 10 seconds at 30 fps.
  p.uiIntraPeriod = kFps * 10;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bEnableFrameSkip = true;
  p.uiMaxNalSize = 1200;
  p.bEnableDenoise = true;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = false;
  p.bEnableSceneChangeDetect = true;
  // The single spatial layer repeats the picture size, rate and bitrates, because openh264
  // configures each layer separately from the stream as a whole.
  p.sSpatialLayers[0].iVideoWidth = kWidth;
  p.sSpatialLayers[0].iVideoHeight = kHeight;
  p.sSpatialLayers[0].fFrameRate = kFps;
  p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
  p.sSpatialLayers[0].iMaxSpatialBitrate = p.iMaxBitrate;
  p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  if (encoder->InitializeExt(&p) != 0) return -1;
  for (int i = 0; i < frames; ++i) {
    // The pictures lie back to back in raw, so picture i starts at i * 1,382,400. The caller must
    // supply at least `frames` whole pictures.
    const uint8_t* y = raw.data() + kFrameSize * i;
    SSourcePicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.iPicWidth = kWidth;
    pic.iPicHeight = kHeight;
    pic.iColorFormat = videoFormatI420;
    pic.iStride[0] = kWidth;
    pic.iStride[1] = pic.iStride[2] = kWidth / 2;
    pic.pData[0] = const_cast<uint8_t*>(y);
    // U starts after the 921,600 bytes of Y, and V another 230,400 bytes on, at 5/4 of the Y size.
    // The casts only satisfy the non-const pointer type of the structure.
    pic.pData[1] = const_cast<uint8_t*>(y + kWidth * kHeight);
    pic.pData[2] = const_cast<uint8_t*>(y + kWidth * kHeight * 5 / 4);
    // Milliseconds, rounded down: 0, 33, 66, 100.
    pic.uiTimeStamp = i * 1000 / kFps;
    if (i == 0) encoder->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    encoder->EncodeFrame(&pic, &info);
  }
  // Read before the teardown, so closing the encoder is not counted.
  const double seconds = secondsSince(start);
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return seconds;
}

// The openh264 decoder alone over the same access units.
double bareOpenh264Decode(const std::vector<Sink::Unit>& units) {
  const Clock::time_point start = Clock::now();
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0) return -1;
  SDecodingParam p;
  std::memset(&p, 0, sizeof(p));
  p.uiTargetDqLayer = 255;
  p.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  decoder->Initialize(&p);
  for (const auto& u : units) {
    // The decoder fills these with pointers to its own picture memory. They are not read, since
    // only the decoding time matters here.
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo out;
    std::memset(&out, 0, sizeof(out));
    decoder->DecodeFrameNoDelay(u.data.data(), static_cast<int>(u.data.size()), planes, &out);
  }
  const double seconds = secondsSince(start);
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 frames; an argument that is not a number becomes 0 and so also gives 10.
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
  char dir_template[] = "/tmp/bench_video_XXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  const char* made = mkdtemp(dir_template);
  if (!made) return 1;
  const std::string dir = made;
  const std::string raw_path = dir + "/input.yuv";
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // The test source has no end of its own; the frame count is what stops it. All encoders then
  // read this one file's pictures.
  if (benchutil::runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
           "testsrc2=size=" + size + ":rate=" + std::to_string(kFps), "-frames:v",
           std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", raw_path},
          (dir + "/make.err").c_str()).exitCode != 0) {
    std::fprintf(stderr, "cannot make the raw input with ffmpeg\n");
    return 1;
  }
  // Loaded once before any clock starts, so the in-process encoders are not charged for reading
  // the file.
  const std::string text = readAll(raw_path);
  std::vector<uint8_t> raw(text.begin(), text.end());
  // A short file would send the encode loops past the end of the buffer.
  if (raw.size() < kFrameSize * frames) return 1;

  const std::string bitrate = std::to_string(kBitrateKbit) + "k";
  // Raw video has no header, so pixel format, size and rate must be stated, and before "-i" so
  // that they apply to the input.
  const std::vector<std::string> rawInput{"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                          "-r", std::to_string(kFps), "-i", raw_path};
  // An empty list selects the bare openh264 loop for that direction. The libx264 row therefore
  // encodes against ffmpeg but decodes against openh264, while the first row uses the bare loops
  // for both.
  std::vector<Case> cases{
      {"h264 openh264", vexo::ovk::kH264, false, "h264", {}, {}, 1},
      {"h264 libx264", vexo::ovk::kH264, true, "h264",
       {"-c:v", "libx264", "-preset", "faster", "-tune", "zerolatency", "-profile:v", "baseline",
        "-crf", "28", "-g", "300", "-bf", "0", "-threads", "1"}, {}, 1},
      {"h265 x265", vexo::ovk::kH265, false, "hevc",
       {"-c:v", "libx265", "-preset", "fast", "-tune", "zerolatency", "-b:v", bitrate,
        "-x265-params", "log-level=error:repeat-headers=1"},
       {"-threads", "1", "-c:v", "hevc"}, 2},
      {"vp8 libvpx", vexo::ovk::kVp8, false, "ivf",
       {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "-6", "-b:v", bitrate, "-minrate",
        bitrate, "-maxrate", bitrate, "-lag-in-frames", "0", "-static-thresh", "1",
        "-noise-sensitivity", "1", "-error-resilient", "default", "-max-intra-rate", "450",
        "-threads", "2"},
       {"-threads", "2", "-c:v", "libvpx"}, 2},
      {"vp9 libvpx", vexo::ovk::kVp9, false, "ivf",
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
        "-aq-mode", "3", "-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate,
        "-lag-in-frames", "0", "-max-intra-rate", "450", "-threads", "2"},
       {"-threads", "2", "-c:v", "libvpx-vp9"}, 2},
  };

  std::printf("%d frames of %s at %d fps, %d kbit/s; frames per processor second (higher is better)\n",
              frames, size.c_str(), kFps, kBitrateKbit);
  std::printf("%-14s %10s %10s %7s %10s %10s %7s  reference\n", "codec", "enc ours", "enc ref",
              "ratio", "dec ours", "dec ref", "ratio");
  for (const Case& c : cases) {
    // Each side runs kRounds times, alternating, and keeps its best time: the machine may be
    // shared, and a slow round says more about the neighbours than about the code.
    constexpr int kRounds = 2;
    // 1e9 stands for "not measured yet". A reference still at 1e9 after all rounds has failed each
    // time and is shown as 0.
    double enc_ours = 1e9, dec_ours = 1e9, enc_ref = 1e9, dec_ref = 1e9;
    Sink sink;
    int decoded = 0;
    std::string reference;
    for (int round = 0; round < kRounds; ++round) {
      std::unique_ptr<SWEncoder> enc(SWEncoder::create(c.codec, false, c.x264));
      // The sink outlives the rounds, so the last round's units must go first; otherwise the
      // decoders would get two streams in a row.
      sink.units.clear();
      enc->setTransport(&sink);
      enc->setFramerate(kFps);
      enc->setBitrate(kBitrateKbit * 1024);
      Clock::time_point start = Clock::now();
      for (int i = 0; i < frames; ++i) {
        const uint64_t ts = static_cast<uint64_t>(i) * 1000 / kFps;
        enc->inputRaw(raw.data() + kFrameSize * i, static_cast<uint32_t>(kFrameSize), kWidth,
                      kHeight, 0, kWidth, ts, true);
      }
      enc_ours = std::min(enc_ours, secondsSince(start));
      // Destroyed after its time was taken and before the decoder is made, so its teardown falls
      // into neither figure.
      enc.reset();

      std::unique_ptr<SWDecoder> dec(SWDecoder::create(c.codec, false));
      Count count;
      dec->setTransport(&count);
      start = Clock::now();
      // Timestamps are rebuilt from the position of the unit, in milliseconds at 30 fps, not taken
      // from the encoder.
      for (size_t i = 0; i < sink.units.size(); ++i)
        dec->inputEncoded(sink.units[i].data.data(),
                          static_cast<uint32_t>(sink.units[i].data.size()), sink.units[i].key,
                          i * 1000 / kFps, 0);
      dec_ours = std::min(dec_ours, secondsSince(start));
      decoded = count.frames;
      dec.reset();

      const std::string stream = dir + "/ours." + c.extension;
      // Written between the timed parts, so the disk work is not counted for our side.
      writeStream(stream, c.codec, sink.units);
      double e, d;
      if (c.ffmpegEncode.empty()) {
        e = bareOpenh264Encode(raw, frames);
        reference = "openh264 alone";
      } else {
        std::vector<std::string> args = rawInput;
        args.insert(args.end(), c.ffmpegEncode.begin(), c.ffmpegEncode.end());
        // The null output encodes everything and throws the result away, so no file writing enters
        // ffmpeg's figure.
        args.insert(args.end(), {"-f", "null", "-"});
        e = ffmpegSeconds(args, dir);
        reference = "ffmpeg";
      }
      if (c.ffmpegDecoder.empty()) {
        d = bareOpenh264Decode(sink.units);
        if (!c.ffmpegEncode.empty()) reference += " / openh264 alone";
      } else {
        std::vector<std::string> args = c.ffmpegDecoder;
        // The decoder options already in args stay in front of "-i", where ffmpeg reads them as
        // choosing the decoder of that input.
        args.insert(args.end(), {"-i", stream, "-f", "null", "-"});
        d = ffmpegSeconds(args, dir);
      }
      // A failed run returns -1, which min would otherwise keep as the best time.
      if (e > 0) enc_ref = std::min(enc_ref, e);
      if (d > 0) dec_ref = std::min(dec_ref, d);
    }
    // Input pictures per processor second: 150 frames in 0.5 s give 300. These are rates, so a
    // ratio above 1 means ours needs less time.
    const double eo = frames / enc_ours, er = enc_ref < 1e9 ? frames / enc_ref : 0;
    // Our decoder is credited with the pictures it delivered, and the reference with the units it
    // was given. Both counts come from the last round, while the times are the best of all rounds.
    const double dof = decoded / dec_ours;
    const double dr = dec_ref < 1e9 ? sink.units.size() / dec_ref : 0;
    std::printf("%-14s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f  %s\n", c.name, eo, er,
                er > 0 ? eo / er : 0, dof, dr, dr > 0 ? dof / dr : 0, reference.c_str());
    // Shows each row as soon as its codec is done, even when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
