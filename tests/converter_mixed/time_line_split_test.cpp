// One time line on the split's files through gaps of both kinds, and one stream's hostile
// times on the mixed and the split path (see time_line_paths.h).
#include <cstdint>

#include "time_line_paths.h"

namespace {

using timeline::Path;

TEST(TimeLinePaths, SplitKeepsCamerasWithTheSoundThroughGaps) {
  timeline::runCases(timeline::gapCases(Path::kSplitOpus), "tlp_split_opus");
}

TEST(TimeLinePaths, SplitWavKeepsCamerasWithTheSoundThroughGaps) {
  timeline::runCases(timeline::gapCases(Path::kSplitPcm), "tlp_split_pcm");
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
  timeline::runCases(cases, "tlp_hostile");
}

// Senders that leave the RTP marker off, taken with the video error mode off: every picture
// reaches the files, the last one too (it leaves when the recording ends), and the meeting's
// time line holds.
TEST(TimeLinePaths, PicturesOfSendersWithoutMarkersReachTheFilesToTheLast) {
  std::vector<timeline::Case> cases;
  for (Path p : {Path::kMixedOpus, Path::kSplitOpus}) {
    timeline::Case c{std::string(timeline::pathName(p)) + ", no markers, gap of 3 s", p, timeline::Gap::kClockJump,
                     3000};
    c.markerless = true;
    cases.push_back(c);
  }
  timeline::runCases(cases, "tlp_markerless");
}

}  // namespace
