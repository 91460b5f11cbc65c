#pragma once
// Where an output's pictures flash and its sound beeps, read back with ffprobe and ffmpeg: for
// meetings whose participants flash white and beep together at known moments, so that a test
// sees whether picture and sound keep the recording's timing and one time line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "media_probe.h"
#include "test_util.h"

namespace mixtest {

inline std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") out.push_back(std::atof(line.c_str()));
  return out;
}

// Presentation times of the video frames, in decoding order of the file's packets sorted.
inline std::vector<double> videoTimes(const std::string& file) {
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time", "-of", "csv=p=0", file});
  auto t = numbers(r.out);
  std::sort(t.begin(), t.end());
  return t;
}

// The length ffprobe gives the stream ("v:0", "a:0"); -1 when it gives none.
inline double streamDuration(const std::string& file, const char* which) {
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", which, "-show_entries",
                                 "stream=duration", "-of", "csv=p=0", file});
  auto d = numbers(r.out);
  return d.empty() ? -1 : d.front();
}

// Mean brightness of every decoded picture, in presentation order, one per packet.
inline std::vector<double> brightness(const std::string& file) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                                 "-vf", "scale=32:18,format=gray", "-f", "rawvideo", "-"});
  std::vector<double> out;
  const size_t size = 32 * 18;
  for (size_t at = 0; at + size <= r.out.size(); at += size) {
    double sum = 0;
    for (size_t i = 0; i < size; ++i) sum += uint8_t(r.out[at + i]);
    out.push_back(sum / size);
  }
  return out;
}

// Starts (seconds) of the runs where the test holds, each after at least minGap without.
template <class Pred>
std::vector<double> onsets(size_t count, Pred on, const std::function<double(size_t)>& timeOf, double minGap) {
  std::vector<double> out;
  double lastOn = -1e9;
  for (size_t i = 0; i < count; ++i) {
    if (!on(i)) continue;
    const double t = timeOf(i);
    if (t - lastOn > minGap) out.push_back(t);
    lastOn = t;
  }
  return out;
}

// Where (seconds of the file's time line) white pictures begin, given the pictures' sorted
// presentation times.
inline std::vector<double> flashesSeen(const std::string& file, const std::vector<double>& times) {
  const auto light = brightness(file);
  if (light.size() != times.size()) return {};
  return onsets(
      light.size(), [&](size_t i) { return light[i] > 200; }, [&](size_t i) { return times[i]; }, 0.5);
}

// Where (seconds of the file's time line) beeps begin in the sound, found in 5 ms windows of
// its 16 kHz samples, from the sound stream's start time on.
inline std::vector<double> beepsHeard(const std::string& file) {
  auto start = numbers(testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=start_time", "-of", "csv=p=0", file})
                           .out);
  const double audioStart = start.empty() ? 0 : start.front();
  const auto pcm = decodeSound(file);
  const size_t window = 80;  // 5 ms at 16 kHz
  std::vector<double> rms;
  for (size_t at = 0; at + window <= pcm.size(); at += window) {
    double s = 0;
    for (size_t i = at; i < at + window; ++i) s += double(pcm[i]) * pcm[i];
    rms.push_back(std::sqrt(s / window));
  }
  return onsets(
      rms.size(), [&](size_t i) { return rms[i] > 2000; },
      [&](size_t i) { return audioStart + double(i) * window / 16000; }, 0.5);
}

}  // namespace mixtest
