// One time line on the split's files through gaps of both kinds, and one stream's hostile
// times on the mixed and the split path (see time_line_paths.h).
#include <cstdint>

#include "time_line_paths.h"

namespace {

using timeline::Path;

// Besides the gaps: camera files that take the all-user sound as well, of a meeting whose
// second camera is turned on 1 s after its start (its sound ran from the start).
std::vector<timeline::Case> splitCases(Path p) {
  std::vector<timeline::Case> cases = timeline::gapCases(p);
  timeline::Case c{std::string(timeline::pathName(p)) + ", camera files with the sound, second camera on at 1 s", p};
  c.participants = 2;
  c.lastCameraJoinsMs = 1000;
  c.camerasTakeSound = true;
  cases.push_back(c);
  return cases;
}

TEST(TimeLinePaths, SplitKeepsCamerasWithTheSoundThroughGaps) {
  timeline::runCases(splitCases(Path::kSplitOpus), "tlp_split_opus");
}

TEST(TimeLinePaths, SplitWavKeepsCamerasWithTheSoundThroughGaps) {
  timeline::runCases(splitCases(Path::kSplitPcm), "tlp_split_pcm");
}

// The item times of one stream alone run an hour back, an hour forward or 2^31 ms back from its
// second item on (the other streams keep the recording's clock): the meeting converts whole
// and in order, its length and its flashes and beeps where they were recorded.
TEST(TimeLinePaths, OneStreamsHostileTimesLeaveTheMeetingWhole) {
  std::vector<timeline::Case> cases;
  for (Path p : {Path::kMixedOpus, Path::kSplitOpus}) {
    const std::string name = timeline::pathName(p);
    cases.push_back({name + ", audio items 1 h back", p, timeline::Gap::kNone, 0, 3600000, 0});
    cases.push_back({name + ", video items 1 h forward", p, timeline::Gap::kNone, 0, 0, -3600000});
    cases.push_back({name + ", video items 2^31 ms back", p, timeline::Gap::kNone, 0, 0, INT32_MIN});
  }
  // Two cameras at 15 pictures a second, so that items of both cameras follow one another
  // with no sound between: the split's sound then shows whether one stream's times moved the
  // meeting's clock.
  for (timeline::Case& c : cases)
    if (c.path == Path::kSplitOpus) {
      c.participants = 2;
      c.fps = 15;
    }
  timeline::runCases(cases, "tlp_hostile");
}

// Senders that leave the RTP marker off, in both video error modes: every picture reaches the
// files, the last one too (it leaves when the recording ends), and the meeting's time line
// holds.
TEST(TimeLinePaths, PicturesOfSendersWithoutMarkersReachTheFilesToTheLast) {
  std::vector<timeline::Case> cases;
  for (Path p : {Path::kMixedOpus, Path::kSplitOpus}) {
    for (const bool noError : {true, false}) {
      timeline::Case c{std::string(timeline::pathName(p)) + ", no markers, gap of 3 s, video error mode " +
                           (noError ? "on" : "off"),
                       p, timeline::Gap::kClockJump, 3000};
      c.markerless = true;
      c.videoNoError = noError;
      cases.push_back(c);
    }
  }
  timeline::runCases(cases, "tlp_markerless");
}

}  // namespace
