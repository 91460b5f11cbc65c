// A camera's view hidden and shown again at one moment (a "video-rmv" and a "video-add" of the
// stream with no media between them, as the client's recorder writes them) was never off: the
// split keeps writing the stream into its one file, as long as the meeting. A stream removed for
// good, or added again only after the recording moved on, still has its file end where it was
// removed; one added again later goes on in its next file from its next key picture. Streams
// are measured with ffprobe.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "meeting_recording.h"
#include "split_run.h"
#include "test_util.h"

namespace {

constexpr int kMeetingMs = 1500;
constexpr int kRemovedAtMs = 600;
// The item clock's slack of the time line.
constexpr double kLengthSlack = 0.1;

// The length of the video stream of `file` as ffprobe reads it, -1 when it holds none.
double videoSeconds(const std::string& file) {
  const auto r = testutil::runProcess(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0", file});
  if (r.exitCode != 0 || r.out.empty() || r.out.rfind("N/A", 0) == 0) return -1;
  return std::atof(r.out.c_str());
}

constexpr int kAddedLateAtMs = 900;

struct Case {
  const char* what;
  int addedAtMs;  // the first camera's "video-add" after its "video-rmv"; -1 none
  double expectedSeconds;
  bool laterFile;  // the first camera goes on in a file of its own (base_1)
  bool addedFirst;  // its "video-rmv" follows a "video-add" of it at one moment
};

TEST(SplitReaddedView, AViewShownAgainAtOneMomentKeepsItsFileAndOneRemovedForGoodEndsIt) {
  const Case cases[] = {
      {"every view hidden and shown again at 0.6 s", kRemovedAtMs, kMeetingMs / 1000.0, false, false},
      {"the first camera removed for good at 0.6 s", -1, kRemovedAtMs / 1000.0, false, false},
      // Its pictures after the "video-add" go on in its next file from the next key picture,
      // the meeting's last.
      {"the first camera removed at 0.6 s and added again at 0.9 s", kAddedLateAtMs, kRemovedAtMs / 1000.0, true,
       false},
      // The removal is the last word of that moment: the stream is off, and no later file is made.
      {"the first camera shown again and removed at one moment at 0.6 s", -1, kRemovedAtMs / 1000.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir("split_readd");
    recordings::MeetingOptions o = recordings::smallMeeting(kMeetingMs);
    o.fps = 15;
    // Only the first and the last picture are key pictures: a file closed and made again would
    // have nothing to start from but the last.
    o.keyFrameMs = kMeetingMs;
    const int n = o.participants;
    const int addedAt = c.addedAtMs;
    // Every camera is taken off and put back at one moment; otherwise the first camera alone.
    const bool again = addedAt == kRemovedAtMs;
    const bool addedFirst = c.addedFirst;
    auto step = std::make_shared<int>(0);
    o.atTime = [n, again, addedAt, addedFirst, step](IKpxWriter& w, int ms) {
      float x, y, cw, ch;
      if (*step == 0 && ms >= kRemovedAtMs) {
        *step = 1;
        if (addedFirst) {
          recordings::gridCell(0, n, x, y, cw, ch);
          w.addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, x, y, cw, ch));
        }
        for (int i = 0; i < (again ? n : 1); ++i) {
          const std::string mid = "v" + std::to_string(i + 1);
          w.addUiLayout("video-rmv", IKpxFile::videormv2string(mid));
          if (!again) continue;
          recordings::gridCell(i, n, x, y, cw, ch);
          w.addUiLayout("video-add", IKpxFile::videoadd2string(mid, uint16_t(i), x, y, cw, ch));
        }
      } else if (*step == 1 && !again && addedAt > 0 && ms >= addedAt) {
        *step = 2;
        recordings::gridCell(0, n, x, y, cw, ch);
        w.addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, x, y, cw, ch));
      }
    };
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.participants.size(), 2u);
    const std::string out = dir.file("out");
    const auto outcome = splittest::splitInto(rec.path, out);
    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.result, 0) << outcome.progressText();
    // The first camera's file is the one judged; with the view shown again the second's too.
    for (size_t i = 0; i < (again ? rec.participants.size() : 1); ++i) {
      const std::string file = out + "/" + rec.participants[i].videoMid + ".mp4";
      SCOPED_TRACE(file);
      EXPECT_NEAR(videoSeconds(file), c.expectedSeconds, kLengthSlack);
    }
    EXPECT_EQ(std::filesystem::exists(out + "/" + rec.participants[0].videoMid + "_1.mp4"), c.laterFile);
  }
}

// A camera whose view was removed 1 s into the meeting and added back 1.6 s in, while it sent
// on, goes on in its next file from its next key picture (2 s in) to the meeting's end; the
// summary lists both files with their own starts and ends.
TEST(SplitReaddedView, AViewAddedBackLaterGoesOnInItsNextFile) {
  constexpr int kMeeting = 3000, kRemoved = 1000, kBack = 1600;
  testutil::TempDir dir("split_back");
  recordings::MeetingOptions o = recordings::smallMeeting(kMeeting);
  o.fps = 15;
  o.keyFrameMs = 1000;
  auto step = std::make_shared<int>(0);
  o.atTime = [step](IKpxWriter& w, int ms) {
    if (*step == 0 && ms >= kRemoved) {
      *step = 1;
      w.addUiLayout("video-rmv", IKpxFile::videormv2string("v1"));
    } else if (*step == 1 && ms >= kBack) {
      *step = 2;
      float x, y, cw, ch;
      recordings::gridCell(0, 2, x, y, cw, ch);
      w.addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, x, y, cw, ch));
    }
  };
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  ASSERT_EQ(rec.participants[0].videoMid, "v1");
  const std::string out = dir.file("out");
  const auto outcome = splittest::splitInto(rec.path, out);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.result, 0) << outcome.progressText();

  EXPECT_NEAR(videoSeconds(out + "/v1.mp4"), kRemoved / 1000.0, kLengthSlack);
  EXPECT_NEAR(videoSeconds(out + "/v1_1.mp4"), (kMeeting - 2000) / 1000.0, kLengthSlack);
  EXPECT_NEAR(videoSeconds(out + "/v2.mp4"), kMeeting / 1000.0, kLengthSlack);

  std::istringstream in(testutil::readFile(out + "/rec_info.json"));
  Json::Value info;
  Json::CharReaderBuilder b;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(b, in, &info, &errors)) << errors;
  const std::string start = info["start"].asString();
  auto expectSpan = [&](const std::string& name, long from, long to) {
    SCOPED_TRACE(name);
    for (const Json::Value& v : info["videos"])
      if (v["file"].asString() == out + "/" + name) {
        EXPECT_EQ(splittest::secondsBetween(start, v["start"].asString()), from) << v.toStyledString();
        EXPECT_EQ(splittest::secondsBetween(start, v["end"].asString()), to) << v.toStyledString();
        return;
      }
    ADD_FAILURE() << "not in the summary: " << info.toStyledString();
  };
  expectSpan("v1.mp4", 0, 1);
  expectSpan("v1_1.mp4", 2, 3);
  expectSpan("v2.mp4", 0, 3);
}

}  // namespace
