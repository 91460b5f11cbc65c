#pragma once
// What the mixed-conversion tests read back from an output file, always with Debian's own
// ffprobe and ffmpeg: stream facts, one decoded picture, the decoded sound, and the NAL
// units of the video stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace mixtest {

struct StreamInfo {
  std::string codec;
  int width = 0, height = 0;
  int sampleRate = 0;
};

struct MediaInfo {
  bool ok = false;
  double duration = 0;  // seconds, of the container
  std::vector<StreamInfo> video, audio;
};

inline MediaInfo probe(const std::string& file) {
  MediaInfo info;
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,sample_rate:format=duration", "-of",
                                 "default=nw=1", file});
  if (r.exitCode != 0) return info;
  std::istringstream in(r.out);
  std::string line;
  StreamInfo cur;
  std::string type;
  auto flush = [&] {
    if (type == "video") info.video.push_back(cur);
    if (type == "audio") info.audio.push_back(cur);
    cur = StreamInfo();
    type.clear();
  };
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") {
      flush();
      cur.codec = value;
    } else if (key == "codec_type") {
      type = value;
    } else if (key == "width") {
      cur.width = std::atoi(value.c_str());
    } else if (key == "height") {
      cur.height = std::atoi(value.c_str());
    } else if (key == "sample_rate") {
      cur.sampleRate = std::atoi(value.c_str());
    } else if (key == "duration") {
      info.duration = std::atof(value.c_str());
    }
  }
  flush();
  info.ok = true;
  return info;
}

// Expects what a meeting's MP4 holds: one H.264 video and one AAC sound stream.
inline void expectH264WithAac(const MediaInfo& info) {
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.video.size(), 1u);
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  EXPECT_EQ(info.audio[0].codec, "aac");
}

// Decoding the whole file reports nothing at the error level. The frames keep the file's own
// time base: composed video may hold two pictures a millisecond apart, which a rounding to
// the guessed frame rate would report as equal times.
inline std::string decodeErrors(const std::string& file) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-enc_time_base:v", "-1", "-f", "null", "-"});
  if (r.exitCode != 0) return "exit " + std::to_string(r.exitCode) + ": " + r.err;
  return r.err;
}

// One picture at the given second as packed RGB (3 bytes a pixel).
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  bool ok() const { return width > 0 && height > 0 && rgb.size() == size_t(width) * height * 3; }
  // Mean colour of the rectangle's middle half (away from edges and scaling seams).
  void meanOfMiddle(int left, int top, int w, int h, double out[3]) const {
    const int x0 = left + w / 4, x1 = left + w * 3 / 4, y0 = top + h / 4, y1 = top + h * 3 / 4;
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t at = (size_t(y) * width + x) * 3;
        for (int c = 0; c < 3; ++c) sum[c] += uint8_t(rgb[at + c]);
        ++n;
      }
    for (int c = 0; c < 3; ++c) out[c] = n ? sum[c] / n : -1;
  }
};

inline Picture pictureAt(const std::string& file, double second, int width, int height) {
  Picture p;
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-ss", std::to_string(second), "-i", file, "-frames:v", "1",
                                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (r.exitCode != 0) return p;
  p.width = width;
  p.height = height;
  p.rgb = r.out;
  return p;
}

// The sound as 16 kHz mono samples.
inline std::vector<int16_t> decodeSound(const std::string& file) {
  std::vector<int16_t> pcm;
  auto r = testutil::runProcess(
      {"ffmpeg", "-v", "error", "-i", file, "-vn", "-f", "s16le", "-ac", "1", "-ar", "16000", "-"});
  if (r.exitCode != 0) return pcm;
  pcm.resize(r.out.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(uint8_t(r.out[2 * i]) | (uint8_t(r.out[2 * i + 1]) << 8));
  return pcm;
}

// Power of one frequency over samples [begin, end) (Goertzel), per sample.
inline double tonePower(const std::vector<int16_t>& pcm, size_t begin, size_t end, double hz, double rate = 16000) {
  const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = begin; i < end && i < pcm.size(); ++i) {
    const double s0 = pcm[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = double(end - begin);
  return n > 0 ? (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n) : 0;
}

// The mean of tonePower over pieces of `piece` samples from begin (the last piece ends at end at
// the latest). The converter's audio mixer starts a stream again where its packets arrived after
// a pause in the recording, a whole number of 10 ms later: 4.5 cycles of 450 Hz, so that over one
// window the tone before the restart cancels the tone after it when the restart lies near the
// window's middle. Each piece holds a whole number of cycles of the tones the tests use (200 ms
// at 16 kHz: 300, 450, 600 and 750 Hz), so that one restart shifts no more than the piece it
// falls in, and the tones of a mix do not leak into each other's measure.
inline double tonePowerInPieces(const std::vector<int16_t>& pcm, size_t begin, size_t end, double hz,
                                size_t piece = 3200) {
  double sum = 0;
  size_t pieces = 0;
  for (size_t at = begin; piece > 0 && at + piece <= end && at + piece <= pcm.size(); at += piece, ++pieces)
    sum += tonePower(pcm, at, at + piece, hz);
  return pieces > 0 ? sum / double(pieces) : 0;
}

// The slice NAL units (types 1 and 5) of an Annex B stream, in order, trailing zeros cut.
inline std::vector<std::string> slicesOf(const std::string& s) {
  std::vector<std::string> slices;
  auto nextStart = [&s](size_t from) {
    for (size_t i = from; i + 3 <= s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
    return s.size();
  };
  size_t at = nextStart(0);
  while (at < s.size()) {
    const size_t begin = at + 3;
    const size_t next = nextStart(begin);
    size_t end = next;
    while (end > begin && s[end - 1] == 0) --end;
    if (end > begin && ((s[begin] & 0x1f) == 1 || (s[begin] & 0x1f) == 5)) slices.push_back(s.substr(begin, end - begin));
    at = next;
  }
  return slices;
}

// The slices of the file's first video stream.
inline std::vector<std::string> videoSlices(const std::string& file, const testutil::TempDir& dir) {
  const std::string es = dir.file("slices.h264");
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:v:0", "-c:v", "copy", "-bsf:v",
                                 "h264_mp4toannexb", "-f", "h264", es});
  if (r.exitCode != 0) return {};
  return slicesOf(testutil::readFile(es));
}

// Expects a converted meeting's MP4 whole: H.264 of the recording's output size with AAC, as
// long as the recording (within 0.2 s), and decoding without an error.
inline void expectWholeMeetingMp4(const std::string& file, int width, int height, int durationMs) {
  const MediaInfo info = probe(file);
  ASSERT_TRUE(info.ok) << file;
  ASSERT_EQ(info.video.size(), 1u);
  EXPECT_EQ(info.video[0].codec, "h264");
  EXPECT_EQ(info.video[0].width, width);
  EXPECT_EQ(info.video[0].height, height);
  ASSERT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.audio[0].codec, "aac");
  EXPECT_NEAR(info.duration, durationMs / 1000.0, 0.2);
  EXPECT_EQ(decodeErrors(file), "");
}

}  // namespace mixtest
