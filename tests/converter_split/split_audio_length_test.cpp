// The all-user sound of a split conversion ends where the recording ends, however long the
// owner takes to let the converter go, and the summary gives the files' own lengths.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "media_probe.h"
#include "meeting_recording.h"
#include "split_run.h"
#include "test_util.h"

namespace {

// Splits into `dir` and gives the result (-1 when it did not end). The owner may take its time
// to destroy the converter: the sound must not grow meanwhile.
int split(const std::string& recording, const std::string& dir) {
  const mixtest::TransferOutcome o = splittest::splitInto(recording, dir, std::chrono::milliseconds(400));
  return o.finished ? o.result : -1;
}

// Seconds between two local "YYYY-MM-DD HH:MM:SS" times of the summary; -1 when unreadable.
long secondsBetween(const std::string& from, const std::string& to) {
  auto parse = [](const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    tm.tm_isdst = -1;
    return in.fail() ? time_t(-1) : std::mktime(&tm);
  };
  const time_t a = parse(from), b = parse(to);
  return a == time_t(-1) || b == time_t(-1) ? -1 : long(b - a);
}

// A 5 s meeting of two, split into "out" of a folder of its own.
struct SplitMeeting {
  explicit SplitMeeting(const char* folder) : dir(folder) {}
  void run() {
    rec = recordings::writeMeetingRecording(dir.file("meeting"), 2, 5000);
    ASSERT_TRUE(rec.ok) << rec.error;
    out = dir.file("out");
    ASSERT_EQ(split(rec.path, out), 0);
  }
  testutil::TempDir dir;
  recordings::MeetingRecording rec;
  std::string out;
};

}  // namespace

TEST(SplitAudioLength, AllUserSoundEndsWithTheRecording) {
  SplitMeeting m("splitlen");
  ASSERT_NO_FATAL_FAILURE(m.run());
  const recordings::MeetingRecording& rec = m.rec;
  const std::string& out = m.out;
  const mixtest::MediaInfo info = mixtest::probe(out + "/audio_alluser.mp3");
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.audio.size(), 1u);
  // At most one AAC frame (1024 samples at 16 kHz) and one 10 ms mix block past the end.
  const double frame = 1024.0 / 16000 + 0.010;
  EXPECT_NEAR(info.duration, rec.durationMs / 1000.0, frame);
}

// The summary's lengths are the files' own in whole seconds (rounded down): a recording of
// 5 s whose video files last 5.0 s is not summarised as 4 s (its last frame's own time counts).
TEST(SplitAudioLength, SummaryGivesTheFilesOwnLengths) {
  SplitMeeting m("splitsum");
  ASSERT_NO_FATAL_FAILURE(m.run());
  const std::string& out = m.out;
  Json::Value info;
  {
    std::istringstream in(testutil::readFile(out + "/rec_info.json"));
    Json::CharReaderBuilder b;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(b, in, &info, &errors)) << errors;
  }
  // A length a tool measures a hair off a whole second may round either way.
  auto wholeSeconds = [](double seconds) {
    return std::vector<long>{long(std::floor(seconds - 0.005)), long(std::floor(seconds + 0.005))};
  };
  auto expectLength = [&](const Json::Value& entry, double measured) {
    SCOPED_TRACE(entry.toStyledString() + " measured " + std::to_string(measured));
    const long span = secondsBetween(entry["start"].asString(), entry["end"].asString());
    const std::vector<long> ok = wholeSeconds(measured);
    EXPECT_TRUE(span == ok[0] || span == ok[1]);
  };
  ASSERT_TRUE(info["videos"].isArray());
  ASSERT_EQ(info["videos"].size(), 2u);
  double longest = 0;
  for (const Json::Value& v : info["videos"]) {
    const mixtest::MediaInfo m = mixtest::probe(v["file"].asString());
    ASSERT_TRUE(m.ok) << v["file"].asString();
    longest = std::max(longest, m.duration);
    expectLength(v, m.duration);
  }
  const mixtest::MediaInfo a = mixtest::probe(info["audio"]["file"].asString());
  ASSERT_TRUE(a.ok);
  expectLength(info["audio"], a.duration);
  const std::vector<long> ok = wholeSeconds(std::max(longest, a.duration));
  const long duration = long(info["duration"].asUInt());
  EXPECT_TRUE(duration == ok[0] || duration == ok[1]) << duration << " for " << std::max(longest, a.duration);
  EXPECT_EQ(duration, 5) << "the recording's 5 s";
}
