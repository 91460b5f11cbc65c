// The all-user sound of a split conversion ends where the recording ends, however long the
// owner takes to let the converter go, and the summary gives the files' own starts and lengths.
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

using splittest::secondsBetween;

// A meeting of two of 5 s unless told otherwise, split into "out" of a folder of its own.
struct SplitMeeting {
  explicit SplitMeeting(const char* folder) : dir(folder) {}
  static recordings::MeetingOptions meeting() {
    recordings::MeetingOptions o;
    o.participants = 2;
    o.durationMs = 5000;
    return o;
  }
  void run(const recordings::MeetingOptions& o = meeting()) {
    rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    out = dir.file("out");
    ASSERT_EQ(split(rec.path, out), 0);
  }
  // The summary the split wrote.
  ::testing::AssertionResult summary(Json::Value& info) const {
    std::istringstream in(testutil::readFile(out + "/rec_info.json"));
    Json::CharReaderBuilder b;
    std::string errors;
    if (!Json::parseFromStream(b, in, &info, &errors)) return ::testing::AssertionFailure() << errors;
    return ::testing::AssertionSuccess();
  }
  testutil::TempDir dir;
  recordings::MeetingRecording rec;
  std::string out;
};

// Every file of the summary is listed with its own length, and the summary's duration is
// the longest file's: the 5 s of the meeting.
void expectOwnLengths(const Json::Value& info) {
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
// 5 s whose video files last 5.0 s is not summarised as 4 s (its last frame's own time counts),
// and the sound of all users summed from the users' PCM, whose last piece is longer than the
// spacing before it, is listed with the length its file holds.
TEST(SplitAudioLength, SummaryGivesTheFilesOwnLengths) {
  for (const bool pcm : {false, true}) {
    SCOPED_TRACE(pcm ? "the users' PCM summed" : "the users' Opus mixed");
    SplitMeeting m("splitsum");
    recordings::MeetingOptions o = SplitMeeting::meeting();
    o.pcmAudio = pcm;
    ASSERT_NO_FATAL_FAILURE(m.run(o));
    Json::Value info;
    ASSERT_TRUE(m.summary(info));
    expectOwnLengths(info);
    if (!pcm) continue;
    // A wav file holds exactly the 5.0 s of the meeting, which no tool measures a hair short.
    EXPECT_EQ(secondsBetween(info["audio"]["start"].asString(), info["audio"]["end"].asString()), 5)
        << info["audio"].toStyledString();
  }
}


// A file's start is its first picture's moment and its end where its last picture ends, each
// cut to the whole second only then: a camera turned on 3 s into the meeting, whose file was
// made when the transfer started (a recording that asks for its files early), starts 3 s in,
// and one turned on 3.9 s in ends with the meeting, not a second before it.
TEST(SplitAudioLength, AFileStartsAtItsFirstPictureAndEndsWhereItsLastOneEnds) {
  struct Case {
    const char* what;
    bool early;
    int joinsMs;
  };
  const Case cases[] = {
      {"files made early, the second camera turned on 3 s in", true, 3000},
      {"the second camera turned on 3.9 s in", false, 3900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitMeeting m("splitstart");
    recordings::MeetingOptions o = SplitMeeting::meeting();
    o.videoJoinsMs = {0, c.joinsMs};
    if (c.early) {
      o.videoCodecRecords = true;
      o.metadata = {{"filecreatedearlie", "true"}};
    }
    ASSERT_NO_FATAL_FAILURE(m.run(o));
    Json::Value info;
    ASSERT_TRUE(m.summary(info));
    const std::string late = m.out + "/" + m.rec.participants[1].videoMid + ".mp4";
    const Json::Value* entry = nullptr;
    for (const Json::Value& v : info["videos"])
      if (v["file"].asString() == late) entry = &v;
    ASSERT_NE(entry, nullptr) << info.toStyledString();
    const mixtest::MediaInfo probed = mixtest::probe(late);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.video.size(), 1u);
    EXPECT_NEAR(probed.duration, (o.durationMs - c.joinsMs) / 1000.0, 0.15) << "the camera's own pictures";
    const std::string start = info["start"].asString();
    EXPECT_EQ(secondsBetween(start, (*entry)["start"].asString()), 3) << entry->toStyledString();
    EXPECT_EQ(secondsBetween(start, (*entry)["end"].asString()), 5) << entry->toStyledString();
  }
}
