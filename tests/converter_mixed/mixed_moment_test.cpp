// Every composed picture of a mixed conversion is one moment of the meeting. The cameras of a
// made-up meeting share their moments, and each of their pictures carries its moment's number
// as a code of bright and grey cells (MeetingOptions::momentCode). The MP4 is decoded whole by
// ffmpeg and every tile of every picture read back: all tiles of a picture show the same moment,
// the first picture holds every camera, picture j is moment j (nothing dropped, nothing added),
// the picture times step by the meeting's interval (at the start, at a layout change and where
// a pause ends) and no tile keeps a black last column or row in a grid whose cells do not divide
// the picture evenly. The same recording gives the same pictures alone and beside busy threads,
// also with cameras of other moments, turned on late or losing pictures, and with the time
// stamp; a camera passed through and composed from mid-meeting on goes on where its passed
// pictures end; the time stamp counts from the recording's first item. A consumer slower than
// the meeting makes the conversion slower but costs no picture. When the followed camera stops,
// the views keep the moments of the camera its pictures name next.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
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

// The composed pictures of a conversion as its frame callback gets them (before they are coded):
// each one's time and a hash of its pixels.
struct View {
  uint32_t time = 0;
  uint64_t hash = 0;
  bool operator==(const View& o) const { return time == o.time && hash == o.hash; }
};

struct ViewedConversion {
  mixtest::TransferOutcome outcome;
  std::vector<View> views;
};

uint64_t pixelHash(const uint8_t* data, uint32_t length, int width, int height) {
  // The planes' stride from the length the callback gives: (w + 1) / 2 chroma samples per row.
  int stride = width;
  const auto lengthOf = [height](int s) { return s * height + 2 * ((s + 1) / 2) * ((height + 1) / 2); };
  while (stride < 4 * width && uint32_t(lengthOf(stride)) < length) ++stride;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t* row, int n) {
    for (int i = 0; i < n; ++i) h = (h ^ row[i]) * 1099511628211ull;
  };
  for (int y = 0; y < height; ++y) mix(data + size_t(y) * size_t(stride), width);
  const uint8_t* chroma = data + size_t(stride) * size_t(height);
  const int cs = (stride + 1) / 2, cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int y = 0; y < 2 * ch; ++y) mix(chroma + size_t(y) * size_t(cs), cw);
  return h;
}

// Converts with the settings the converter program passes (the time stamp as asked, a sole
// camera mixed or passed through as asked), keeping every composed picture.
ViewedConversion convertViewed(const std::string& kpx, const std::string& mp4, bool stamp,
                               bool mixSole = true) {
  ViewedConversion c;
  IKpx2Player* p = IKpx2Player::create(kpx, false);
  if (!p) return c;
  if (!p->setOutputFile(mp4, false)) {
    IKpxTransfer::destroy(p);
    return c;
  }
  p->setTimestamp(stamp);
  p->setMixSoleVideo(mixSole);
  std::mutex lock;
  std::vector<View> views;  // guarded by lock
  p->setYuvFrameCb(nullptr, [&](uint32_t time, const uint8_t* data, uint32_t length, int width, int height,
                                int, uint8_t, uint8_t, void*) {
    const uint64_t hash = pixelHash(data, length, width, height);
    std::lock_guard<std::mutex> g(lock);
    views.push_back(View{time, hash});
  });
  c.outcome = mixtest::runTransfer(p, std::chrono::seconds(120));
  std::lock_guard<std::mutex> g(lock);
  c.views = views;
  return c;
}

std::vector<ViewedConversion> convertViewedSideBySide(size_t n, const std::string& kpx,
                                                      const std::function<std::string(size_t)>& mp4,
                                                      bool stamp) {
  std::vector<ViewedConversion> out(n);
  std::vector<std::thread> running;
  for (size_t i = 0; i < n; ++i) running.emplace_back([&, i] { out[i] = convertViewed(kpx, mp4(i), stamp); });
  for (auto& t : running) t.join();
  return out;
}

// Each tile shows its camera's latest picture up to its picture's moment (with the slack of a
// moment, 10 ms), or no picture before the camera's first: cameras of other moments than the
// followed one, and cameras turned on late, whatever a busy machine did.
void expectLatestPictureOfEachCamera(const std::vector<std::string>& pictures,
                                     const std::vector<double>& times,
                                     const recordings::MeetingRecording& rec,
                                     const recordings::MeetingOptions& o) {
  ASSERT_EQ(pictures.size(), times.size());
  int wrong = 0;
  for (size_t j = 0; j < pictures.size(); ++j) {
    const int64_t at = std::llround((times[j] - times[0]) * 1000);
    for (const auto& p : rec.participants) {
      const int phase = size_t(p.index) < o.videoPhasesMs.size() ? o.videoPhasesMs[size_t(p.index)] : 0;
      const int stop = size_t(p.index) < o.videoStopsMs.size() ? o.videoStopsMs[size_t(p.index)] : -1;
      int latest = -1;
      for (int k = 0; k < rec.videoFramesPerParticipant; ++k) {
        const int64_t pictureAt = phase + int64_t(k) * 1000 / o.fps;
        if (stop >= 0 && pictureAt >= stop) break;
        if (pictureAt >= p.firstVideoMs && pictureAt <= at + 10) latest = k % 256;
      }
      const int shown = momentOf(pictures[j], rec.outputWidth, p);
      if (shown != latest && ++wrong <= 5)
        ADD_FAILURE() << "picture " << j << " at " << at << " ms: " << p.videoMid << " shows " << shown
                      << ", its latest picture is " << latest;
    }
  }
  EXPECT_EQ(wrong, 0) << "tiles off their camera's latest picture";
}

// A conversion from a file reads as fast as it likes, so what it composes depends on the
// recording alone: each recording converted alone and then beside busy threads at twice the
// cores (three side by side) gives the same pictures, pixel for pixel (as composed, time stamp
// included), at the same times, and its file the same picture times and tiles: with cameras of
// one moment; of moments 17 ms apart (the camera followed, and what each tile shows, is the
// recording's choice, not the decoders'); turned on late (a camera's first picture lands in the
// picture of its own moment); with pictures lost on their way (the picture after the loss waits
// for that camera as for any other); with the followed camera stopped (the camera followed next
// is chosen once every camera's pictures up to the stopped one's due moment are in); and with
// layout events (each changes the same pictures).
TEST(MixedMoment, ABusyMachineChangesNoPixelOfAnyPicture) {
  testutil::TempDir dir("mixed_moment_busy");
  struct Case {
    const char* what;
    recordings::MeetingOptions options;
    size_t busyConversions;
    bool stamp;
    bool oneMomentPerPicture;   // every camera shows the moment of the picture
    bool latestPictureOfEach;   // every tile its camera's latest picture up to the picture's moment
  };
  std::vector<Case> cases;
  cases.push_back({"9 cameras", meetingOf(9, 3000), 6, false, true, false});
  cases.push_back({"16 cameras", meetingOf(16, 3000), 6, false, true, false});
  {
    recordings::MeetingOptions o = meetingOf(4, 3000);
    o.videoPhasesMs = {0, 17, 33, 50};
    cases.push_back(
        {"4 cameras of moments 0, 17, 33 and 50 ms apart, with the time stamp", o, 3, true, false, true});
  }
  {
    recordings::MeetingOptions o = meetingOf(4, 3000);
    o.videoJoinsMs = {0, 700, 1500, 2300};
    cases.push_back(
        {"cameras turned on at 0, 0.7, 1.5 and 2.3 s, with the time stamp", o, 3, true, false, true});
  }
  {
    // The followed camera's view goes to another camera only once every camera's pictures up to
    // its due moment are in, however late a busy machine decodes them.
    recordings::MeetingOptions o = meetingOf(3, 3000);
    o.videoPhasesMs = {0, 40, 20};
    o.videoStopsMs = {2000, -1, -1};
    cases.push_back({"the followed camera stopped at 2 s, the others of moments 40 and 20 ms after it", o, 3, false,
                     false, true});
  }
  {
    recordings::MeetingOptions o = meetingOf(4, 3000);
    o.lostPicturesMs = {{1, 533}, {2, 1200}, {3, 2400}};
    cases.push_back({"pictures lost at 0.53, 1.2 and 2.4 s, with the time stamp", o, 3, true, false, false});
  }
  {
    recordings::MeetingOptions o = meetingOf(4, 3000);
    auto step = std::make_shared<int>(0);
    o.atTime = [step](IKpxWriter& w, int ms) {
      const uint8_t yellow[3] = {255, 255, 0};
      if (ms >= 1000 && *step == 0 && ++*step)
        w.addUiLayout("osdtxt-add", IKpxFile::osdtxtadd2string(7, "Weekly meeting", 0.3f, 0.45f, 28, yellow));
      if (ms >= 1500 && *step == 1 && ++*step) w.addUiLayout("video-rmv", IKpxFile::videormv2string("v3"));
      if (ms >= 2000 && *step == 2 && ++*step) w.addUiLayout("osd-rmv", IKpxFile::osdrmv2string(7));
    };
    cases.push_back({"an overlay from 1 s to 2 s and a camera taken off at 1.5 s, with the time stamp", o, 3,
                     true, false, false});
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const std::string name = "busy" + std::to_string(n);
    const auto rec = recordings::writeMeetingRecording(dir.file(name), c.options);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string alone = dir.file(name + "-alone.mp4");
    const ViewedConversion first = convertViewed(rec.path, alone, c.stamp);
    ASSERT_TRUE(first.outcome.finished && first.outcome.result == 0) << first.outcome.progressText();
    const auto want = tileMoments(alone, rec);
    const auto wantTimes = mixtest::videoTimes(alone);
    ASSERT_EQ(want.size(), wantTimes.size());
    EXPECT_EQ(first.views.size(), want.size()) << "every composed picture in the file";
    if (c.oneMomentPerPicture) {
      ASSERT_EQ(int(want.size()), rec.videoFramesPerParticipant);
      expectOneMomentPerPicture(greyPictures(alone, rec.outputWidth, rec.outputHeight), rec);
    }
    if (c.latestPictureOfEach)
      expectLatestPictureOfEachCamera(greyPictures(alone, rec.outputWidth, rec.outputHeight), wantTimes, rec,
                                      c.options);

    std::vector<ViewedConversion> busy;
    std::vector<std::string> files;
    for (size_t i = 0; i < c.busyConversions; ++i)
      files.push_back(dir.file(name + "-busy" + std::to_string(i) + ".mp4"));
    {
      mixtest::CpuHog hog;
      for (size_t from = 0; from < c.busyConversions; from += 3) {
        auto three = convertViewedSideBySide(
            std::min<size_t>(3, c.busyConversions - from), rec.path,
            [&](size_t i) { return files[from + i]; }, c.stamp);
        busy.insert(busy.end(), three.begin(), three.end());
      }
    }
    for (size_t i = 0; i < busy.size(); ++i) {
      SCOPED_TRACE("beside the busy threads, conversion " + std::to_string(i));
      ASSERT_TRUE(busy[i].outcome.finished && busy[i].outcome.result == 0) << busy[i].outcome.progressText();
      EXPECT_EQ(busy[i].views.size(), first.views.size()) << "composed pictures";
      int differing = 0;
      for (size_t j = 0; j < std::min(busy[i].views.size(), first.views.size()); ++j)
        if (!(busy[i].views[j] == first.views[j]) && ++differing <= 3)
          ADD_FAILURE() << "composed picture " << j << " at " << busy[i].views[j].time
                        << " differs from the one alone, at " << first.views[j].time;
      EXPECT_EQ(differing, 0) << "composed pictures that differ from the conversion alone";
      EXPECT_EQ(mixtest::videoTimes(files[i]), wantTimes) << "the file's picture times";
      const auto got = tileMoments(files[i], rec);
      ASSERT_EQ(got.size(), want.size()) << "pictures";
      differing = 0;
      for (size_t j = 0; j < got.size(); ++j)
        if (got[j] != want[j] && ++differing <= 3)
          ADD_FAILURE() << "picture " << j << " shows " << tilesText(got[j]) << "where alone it showed "
                        << tilesText(want[j]);
      EXPECT_EQ(differing, 0) << "pictures of the file that differ from the conversion alone";
    }
  }
}

// A sole camera passed through until an overlay comes (at 2 s) and composed from there on: the
// composer's pictures start one interval after the last picture passed through (nothing of the
// stretch passed through is composed again), the file's picture times rise at the meeting's
// interval throughout, and each composed picture is the one a conversion that composes the
// camera from the start makes at that time, its time stamp included (counted from the
// recording's start, not from the composer's first picture).
TEST(MixedMoment, ACameraComposedFromAnOverlayOnGoesOnWhereItsPicturesPassedThroughEnd) {
  testutil::TempDir dir("mixed_moment_sole");
  recordings::MeetingOptions o = meetingOf(1, 4000);
  auto added = std::make_shared<bool>(false);
  o.atTime = [added](IKpxWriter& w, int ms) {
    const uint8_t yellow[3] = {255, 255, 0};
    if (ms < 2000 || *added) return;
    *added = true;
    w.addUiLayout("osdtxt-add", IKpxFile::osdtxtadd2string(7, "Weekly meeting", 0.3f, 0.45f, 28, yellow));
  };
  const auto rec = recordings::writeMeetingRecording(dir.file("sole"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const std::string passed = dir.file("passed.mp4"), mixed = dir.file("mixed.mp4");
  ViewedConversion a, b;
  std::thread other([&] { b = convertViewed(rec.path, mixed, true, true); });
  a = convertViewed(rec.path, passed, true, false);
  other.join();
  ASSERT_TRUE(a.outcome.finished && a.outcome.result == 0) << a.outcome.progressText();
  ASSERT_TRUE(b.outcome.finished && b.outcome.result == 0) << b.outcome.progressText();

  const auto times = mixtest::videoTimes(passed);
  EXPECT_EQ(int(times.size()), rec.videoFramesPerParticipant) << "one picture per moment of the meeting";
  for (size_t j = 1; j < times.size(); ++j)
    EXPECT_NEAR(times[j] - times[j - 1], kInterval, kStepSlack)
        << "the step to picture " << j << " at " << times[j];

  ASSERT_FALSE(b.views.empty());
  const uint32_t origin = b.views.front().time;  // the camera's first picture, at the meeting's start
  ASSERT_FALSE(a.views.empty()) << "composed once the overlay came";
  EXPECT_EQ(a.views.front().time, origin + 2000)
      << "the first picture composed: the camera's first after 2 s";
  int differing = 0;
  for (const View& v : a.views) {
    auto same =
        std::find_if(b.views.begin(), b.views.end(), [&v](const View& w) { return w.time == v.time; });
    if (same == b.views.end() || same->hash != v.hash) {
      if (++differing <= 3)
        ADD_FAILURE() << "the picture composed at " << (v.time - origin) << " ms "
                      << (same == b.views.end() ? "has no time of the camera composed throughout"
                                                : "differs from the camera composed throughout");
    }
  }
  EXPECT_EQ(differing, 0) << "of " << a.views.size() << " composed pictures";
}

// The time stamp counts each picture's seconds from the recording's first item, not from the
// first picture composed: a camera whose first picture comes 200 ms after the meeting's sound
// (too soon for views that fill) shows the next second from 1 s into the recording on, not from
// 1.2 s. The camera shows one flat colour, so that only the time stamp tells the composed
// pictures apart.
TEST(MixedMoment, TheTimeStampCountsFromTheRecordingsFirstItemNotFromTheFirstPicture) {
  testutil::TempDir dir("mixed_moment_stamp");
  recordings::MeetingOptions o = meetingOf(1, 2000);
  o.momentCode = false;
  o.videoJoinsMs = {200};
  const auto rec = recordings::writeMeetingRecording(dir.file("late"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const ViewedConversion c = convertViewed(rec.path, dir.file("late.mp4"), true, true);
  ASSERT_TRUE(c.outcome.finished && c.outcome.result == 0) << c.outcome.progressText();
  ASSERT_FALSE(c.views.empty());
  // The camera's first picture is the meeting's third, 200 ms after its start.
  const uint32_t origin = c.views.front().time - 200;
  auto viewAt = [&c, origin](uint32_t ms) -> const View* {
    for (const View& v : c.views)
      if (uint32_t(v.time - origin) + 5 >= ms && uint32_t(v.time - origin) <= ms + 5) return &v;
    ADD_FAILURE() << "no composed picture at " << ms << " ms";
    return nullptr;
  };
  const View* early = viewAt(266);
  const View* before = viewAt(933);
  const View* second = viewAt(1000);
  const View* later = viewAt(1133);
  const View* after = viewAt(1200);
  ASSERT_TRUE(early && before && second && later && after);
  EXPECT_EQ(before->hash, early->hash) << "one camera picture and one second throughout the first";
  EXPECT_NE(second->hash, before->hash) << "the picture 1 s in shows the next second";
  EXPECT_EQ(later->hash, second->hash) << "1.133 s in: the second of 1 s";
  EXPECT_EQ(after->hash, second->hash) << "1.2 s in: still the second of 1 s";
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

// When the followed camera stops, the views go on with the camera its pictures name: the one
// holding the latest picture before the stopped camera's next one was due (its view shows the
// other cameras' pictures up to it), or, where none holds one, the one whose next picture comes
// first. The views then lie at that camera's moments, every one of them, and every tile shows its
// camera's latest picture: with three cameras there is a choice to make, and a view at another
// camera's moment leaves a picture shown late, or a moment without its picture.
TEST(MixedMoment, AfterTheFollowedCameraStopsTheViewsKeepTheMomentsOfTheCameraItsPicturesName) {
  testutil::TempDir dir("mixed_moment_stop");
  struct Case {
    const char* what;
    std::vector<int> phasesMs, joinsMs;
    int followed;  // the camera the views follow once the first one stopped
    int fromMs;    // from here on every view lies at a moment of that camera
  };
  // The first camera's last picture is at 1933 ms, its next one is due at 2000.
  const Case cases[] = {
      {"the other cameras' moments 40 and 20 ms after the stopped one's", {0, 40, 20}, {}, 1, 1940},
      // Between the stop and 2.4 s views of the last moment fill the stretch.
      {"the other cameras turned on at 2.4 s, with pictures 9 ms apart", {0, 9, 0}, {0, 2400, 2400}, 2, 2370},
  };
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    recordings::MeetingOptions o = meetingOf(3, 3000);
    o.videoPhasesMs = c.phasesMs;
    o.videoJoinsMs = c.joinsMs;
    o.videoStopsMs = {2000, -1, -1};
    const std::string name = "stop" + std::to_string(n);
    const auto rec = recordings::writeMeetingRecording(dir.file(name), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const std::string mp4 = dir.file(name + ".mp4");
    const mixtest::TransferOutcome outcome = convertViewed(rec.path, mp4, false).outcome;
    ASSERT_TRUE(outcome.finished && outcome.result == 0) << outcome.progressText();
    const auto times = mixtest::videoTimes(mp4);
    ASSERT_FALSE(times.empty());
    // The followed camera's moments from fromMs on, and the views there (ms from the first).
    const recordings::Participant& followed = rec.participants[size_t(c.followed)];
    std::vector<int64_t> moments, views;
    for (int k = 0; k < rec.videoFramesPerParticipant; ++k) {
      const int64_t at = c.phasesMs[size_t(c.followed)] + int64_t(k) * 1000 / o.fps;
      if (at >= c.fromMs && at >= followed.firstVideoMs) moments.push_back(at);
    }
    for (double t : times) {
      const int64_t at = std::llround((t - times[0]) * 1000);
      if (at >= c.fromMs) views.push_back(at);
    }
    ASSERT_FALSE(moments.empty());
    EXPECT_EQ(views, moments) << "the views from " << c.fromMs << " ms on against the moments of " << followed.videoMid;
    expectLatestPictureOfEachCamera(greyPictures(mp4, rec.outputWidth, rec.outputHeight), times, rec, o);
  }
}

}  // namespace
