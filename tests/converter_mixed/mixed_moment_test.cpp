// Every composed picture of a mixed conversion is one moment of the meeting. The cameras of a
// made-up meeting share their moments, and each of their pictures carries its moment's number
// as a code of bright and grey cells (MeetingOptions::momentCode). The MP4 is decoded whole by
// ffmpeg and every tile of every picture read back: all tiles of a picture show the same moment,
// the first picture holds every camera, picture j is moment j (nothing dropped, nothing added),
// the picture times step by the meeting's interval (at the start, at a layout change and where
// a pause ends) and no tile keeps a black last column or row in a grid whose cells do not divide
// the picture evenly. A consumer slower than the meeting makes the conversion slower but costs
// no picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "cpu_hog.h"
#include "flash_probe.h"
#include "media_probe.h"
#include "meeting_recording.h"
#include "transfer_outcome.h"

namespace {

constexpr int kFps = 15;
constexpr double kInterval = 1.0 / kFps;
// A picture time step off the meeting's interval by more than this is no step of the meeting:
// the file's time stamps are whole milliseconds at the finest.
constexpr double kStepSlack = 0.002;
// Grey levels (full range, as ffmpeg gives the luma) below this are the black of an empty tile.
constexpr double kBlackBelow = 50;
constexpr double kOneAbove = (recordings::kMomentCodeZero + recordings::kMomentCodeOne) / 2.0;

struct Case {
  const char* what;
  int participants;
  int relayoutAtMs = -1;
  int pauseAtMs = -1;
  int pauseMs = 0;
  // The cameras come back this long after the sound when the pause ends: the stretch between
  // is filled with views of the last moment before the pause.
  int camerasBackAfterMs = 0;
};

const Case kCases[] = {
    {"four cameras", 4},
    {"nine cameras (cells 427 and 426 pixels wide)", 9},
    {"sixteen cameras", 16},
    {"nine cameras, every video taken off and put back at 1.5 s", 9, 1500},
    {"nine cameras, the meeting paused for 1 s at 1.5 s", 9, -1, 1500, 1000},
    {"nine cameras, the meeting paused for 1 s at 1.5 s, the cameras back 0.5 s after the sound", 9, -1, 1500, 1000,
     500},
};

recordings::MeetingOptions meetingOf(int participants, int durationMs) {
  recordings::MeetingOptions o;
  o.participants = participants;
  o.width = 320;
  o.height = 180;
  o.outputWidth = 1280;
  o.outputHeight = 720;
  o.fps = kFps;
  o.durationMs = durationMs;
  o.keyFrameMs = 2000;
  o.momentCode = true;
  return o;
}

// The MP4's pictures as grey planes of width x height, in presentation order.
std::vector<std::string> greyPictures(const std::string& mp4, int width, int height) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-i", mp4, "-map", "0:v:0", "-fps_mode", "passthrough",
                                 "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::string> out;
  const size_t size = size_t(width) * size_t(height);
  for (size_t at = 0; at + size <= r.out.size(); at += size) out.push_back(r.out.substr(at, size));
  return out;
}

double meanOf(const std::string& grey, int width, int x0, int y0, int x1, int y1) {
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += uint8_t(grey[size_t(y) * size_t(width) + size_t(x)]);
  return n ? sum / double(n) : -1;
}

// The moment a tile shows, or -1 where a cell is black (no camera's picture there).
int momentOf(const std::string& grey, int width, const recordings::Participant& p) {
  int value = 0;
  const int cols = recordings::kMomentCodeColumns, rows = recordings::kMomentCodeRows;
  for (int b = 0; b < cols * rows; ++b) {
    const int c = b % cols, r = b / cols;
    const int x0 = p.left + c * p.width / cols, x1 = p.left + (c + 1) * p.width / cols;
    const int y0 = p.top + r * p.height / rows, y1 = p.top + (r + 1) * p.height / rows;
    const double mean =
        meanOf(grey, width, x0 + (x1 - x0) / 4, y0 + (y1 - y0) / 4, x1 - (x1 - x0) / 4, y1 - (y1 - y0) / 4);
    if (mean < kBlackBelow) return -1;
    if (mean > kOneAbove) value |= 1 << b;
  }
  return value;
}

// Every tile of every picture shows moment j in picture j (with a stretch without pictures,
// where views of the last moment before it fill it: one moment, that of its first tile); the
// first picture holds every camera.
void expectOneMomentPerPicture(const std::vector<std::string>& pictures, const recordings::MeetingRecording& rec,
                               bool filled = false) {
  for (size_t j = 0; j < pictures.size(); ++j) {
    std::string shown;
    int wrong = 0;
    const int want = filled ? momentOf(pictures[j], rec.outputWidth, rec.participants.front()) : int(j % 256);
    for (const auto& p : rec.participants) {
      const int m = momentOf(pictures[j], rec.outputWidth, p);
      shown += std::to_string(m) + " ";
      if (m != want || m < 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "picture " << j << " shows moments " << shown << "(-1: no camera's picture)";
  }
}

// No tile leaves its last column or row black: the tiles of the grid meet.
void expectTilesMeet(const std::string& grey, const recordings::MeetingRecording& rec) {
  for (const auto& p : rec.participants) {
    const int x = p.left + p.width - 1, y = p.top + p.height - 1;
    const double column = meanOf(grey, rec.outputWidth, x, p.top + p.height / 4, x + 1, p.top + p.height * 3 / 4);
    const double row = meanOf(grey, rec.outputWidth, p.left + p.width / 4, y, p.left + p.width * 3 / 4, y + 1);
    EXPECT_GT(column, kBlackBelow) << p.videoMid << ": its last column " << x << " is black";
    EXPECT_GT(row, kBlackBelow) << p.videoMid << ": its last row " << y << " is black";
  }
}

TEST(MixedMoment, EveryTileOfAPictureShowsItsMomentAndPicturesKeepTheMeetingsInterval) {
  testutil::TempDir dir("mixed_moment");
  constexpr int kDurationMs = 4000;
  const size_t n = sizeof(kCases) / sizeof(kCases[0]);
  std::vector<recordings::MeetingRecording> recs(n);
  for (size_t i = 0; i < n; ++i) {
    recordings::MeetingOptions o = meetingOf(kCases[i].participants, kDurationMs);
    o.relayoutAtMs = kCases[i].relayoutAtMs;
    if (kCases[i].pauseAtMs >= 0) {
      o.clockJumpAtMs = kCases[i].pauseAtMs;
      o.clockJumpByMs = kCases[i].pauseMs;
      o.pauseMovesSenders = true;
      o.videoResumesAfterJumpMs = kCases[i].camerasBackAfterMs;
    }
    recs[i] = recordings::writeMeetingRecording(dir.file("m" + std::to_string(i)), o);
    ASSERT_TRUE(recs[i].ok) << kCases[i].what << ": " << recs[i].error;
  }
  std::vector<mixtest::TransferOutcome> outcomes;
  {
    // Beside busy threads at twice the cores: a conversion from a file composes what the
    // recording holds, however little processor time its decoders get.
    mixtest::CpuHog hog;
    outcomes = mixtest::convertSideBySide(
        n, [&](size_t i) { return recs[i].path; }, [&](size_t i) { return dir.file("m" + std::to_string(i) + ".mp4"); });
  }
  for (size_t i = 0; i < n; ++i) {
    const Case& c = kCases[i];
    const recordings::MeetingRecording& rec = recs[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(outcomes[i].finished) << "the conversion did not end";
    ASSERT_EQ(outcomes[i].result, 0) << outcomes[i].progressText();
    const std::string mp4 = dir.file("m" + std::to_string(i) + ".mp4");
    EXPECT_EQ(mixtest::decodeErrors(mp4), "");

    const auto times = mixtest::videoTimes(mp4);
    const bool filled = c.camerasBackAfterMs > 0;
    if (!filled) { EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant) << "one picture per moment of the meeting"; }
    for (size_t j = 1; j < times.size(); ++j) {
      const double step = times[j] - times[j - 1];
      const std::string which = "the step to picture " + std::to_string(j) + " at " + std::to_string(times[j] - times[0]);
      // The step over the pause is the pause and one interval: no picture is owed for it.
      // Where the cameras come back later, the views that fill the stretch keep the cameras'
      // moments, so that theirs follow at the interval: the step over the pause is then the
      // pause and about one interval (the filling views keep the views' distance in whole
      // milliseconds, 66 here, and lie up to a few milliseconds off the cameras' moments at the
      // stretch's start).
      if (c.pauseAtMs >= 0 && times[j - 1] - times[0] < c.pauseAtMs / 1000.0 &&
          times[j] - times[0] > c.pauseAtMs / 1000.0) {
        if (filled) {
          EXPECT_GE(step, c.pauseMs / 1000.0) << which;
          EXPECT_LE(step, c.pauseMs / 1000.0 + 1.5 * kInterval) << which;
        } else {
          EXPECT_NEAR(step, kInterval + c.pauseMs / 1000.0, kStepSlack) << which;
        }
        continue;
      }
      EXPECT_NEAR(step, kInterval, kStepSlack) << which;
    }

    const auto pictures = greyPictures(mp4, rec.outputWidth, rec.outputHeight);
    ASSERT_EQ(pictures.size(), times.size()) << "every picture decoded";
    expectOneMomentPerPicture(pictures, rec, filled);
    expectTilesMeet(pictures.back(), rec);
  }
}

// The moment every tile of every picture shows (-1: black), picture by picture.
std::vector<std::vector<int>> tileMoments(const std::string& mp4, const recordings::MeetingRecording& rec) {
  std::vector<std::vector<int>> out;
  for (const auto& picture : greyPictures(mp4, rec.outputWidth, rec.outputHeight)) {
    std::vector<int> tiles;
    for (const auto& p : rec.participants) tiles.push_back(momentOf(picture, rec.outputWidth, p));
    out.push_back(tiles);
  }
  return out;
}

std::string tilesText(const std::vector<int>& tiles) {
  std::string t;
  for (int m : tiles) t += std::to_string(m) + " ";
  return t;
}

// A conversion from a file reads as fast as it likes, so what it composes depends on the
// recording alone: one recording converted alone and then six times beside busy threads at
// twice the cores (three side by side) gives the same tiles in every picture, each of its
// picture's moment, the first picture with every camera.
TEST(MixedMoment, ABusyMachineChangesNoTileOfAnyPicture) {
  constexpr size_t kBusyConversions = 6;
  testutil::TempDir dir("mixed_moment_busy");
  for (int participants : {9, 16}) {
    SCOPED_TRACE(std::to_string(participants) + " cameras");
    const std::string name = "busy" + std::to_string(participants);
    const auto rec = recordings::writeMeetingRecording(dir.file(name), meetingOf(participants, 3000));
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string alone = dir.file(name + "-alone.mp4");
    const auto first = mixtest::convertSideBySide(
        1, [&](size_t) { return rec.path; }, [&](size_t) { return alone; });
    ASSERT_TRUE(first[0].finished && first[0].result == 0) << first[0].progressText();
    const auto want = tileMoments(alone, rec);
    ASSERT_EQ(int(want.size()), rec.videoFramesPerParticipant);
    expectOneMomentPerPicture(greyPictures(alone, rec.outputWidth, rec.outputHeight), rec);

    std::vector<mixtest::TransferOutcome> busy;
    {
      mixtest::CpuHog hog;
      busy = mixtest::convertSideBySide(
          kBusyConversions, [&](size_t) { return rec.path; }, [&](size_t i) { return dir.file(name + "-busy" + std::to_string(i) + ".mp4"); });
    }
    for (size_t i = 0; i < busy.size(); ++i) {
      SCOPED_TRACE("beside the busy threads, conversion " + std::to_string(i));
      ASSERT_TRUE(busy[i].finished && busy[i].result == 0) << busy[i].progressText();
      const auto got = tileMoments(dir.file(name + "-busy" + std::to_string(i) + ".mp4"), rec);
      ASSERT_EQ(got.size(), want.size()) << "pictures";
      int differing = 0;
      for (size_t j = 0; j < got.size(); ++j)
        if (got[j] != want[j] && ++differing <= 5)
          ADD_FAILURE() << "picture " << j << " shows " << tilesText(got[j]) << "where alone it showed "
                        << tilesText(want[j]);
      EXPECT_EQ(differing, 0) << "pictures that differ from the conversion alone";
    }
  }
}

// A consumer of the composed pictures slower than the meeting (here the frame callback of the
// conversion: 150 ms a picture against the meeting's 67 ms, and once 2.5 s, as a thread of a
// busy machine may wait for a core) makes the conversion take longer; it never costs a picture,
// in the callback or in the file. A mix is given up only after 5 s without any frame reaching
// an output.
TEST(MixedMoment, ASlowConsumerCostsNoPicture) {
  testutil::TempDir dir("mixed_moment_slow");
  constexpr int kDurationMs = 3000;
  constexpr auto kConsumerTime = std::chrono::milliseconds(150);
  constexpr int kStallAt = 5;
  constexpr auto kStall = std::chrono::milliseconds(2500);
  const auto rec = recordings::writeMeetingRecording(dir.file("slow"), meetingOf(9, kDurationMs));
  ASSERT_TRUE(rec.ok) << rec.error;
  IKpx2Player* p = IKpx2Player::create(rec.path, false);
  ASSERT_NE(p, nullptr);
  const std::string mp4 = dir.file("slow.mp4");
  ASSERT_TRUE(p->setOutputFile(mp4, false));
  std::atomic<int> consumed{0};
  ASSERT_TRUE(p->setYuvFrameCb(nullptr, [&](uint32_t, const uint8_t*, uint32_t, int, int, int, int, int, void*) {
    std::this_thread::sleep_for(consumed == kStallAt ? kStall : kConsumerTime);
    ++consumed;
  }));
  // A bound on a hang only: the consumer alone needs 44 x 150 ms and 2.5 s.
  const auto outcome = mixtest::runTransfer(p, std::chrono::seconds(120));
  ASSERT_TRUE(outcome.finished) << "the conversion did not end";
  ASSERT_EQ(outcome.result, 0) << outcome.progressText();
  EXPECT_EQ(consumed.load(), rec.videoFramesPerParticipant) << "pictures the slow consumer got";
  const auto times = mixtest::videoTimes(mp4);
  EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant) << "pictures in the file";
  const auto pictures = greyPictures(mp4, rec.outputWidth, rec.outputHeight);
  ASSERT_EQ(pictures.size(), times.size()) << "every picture decoded";
  expectOneMomentPerPicture(pictures, rec);
}

}  // namespace
