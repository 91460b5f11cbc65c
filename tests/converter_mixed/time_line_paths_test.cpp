// One time line on the mixed paths, through gaps of both kinds (see time_line_paths.h).
#include "time_line_paths.h"

namespace {

using timeline::Path;

TEST(TimeLinePaths, MixedOpusKeepsSoundWithPicturesThroughGaps) {
  timeline::runCases(timeline::gapCases(Path::kMixedOpus), "tlp_mixed_opus");
}

TEST(TimeLinePaths, MixedPcmKeepsSoundWithPicturesThroughGaps) {
  timeline::runCases(timeline::gapCases(Path::kMixedPcm), "tlp_mixed_pcm");
}

TEST(TimeLinePaths, PassedThroughVideoKeepsSoundWithPicturesThroughGaps) {
  timeline::runCases(timeline::gapCases(Path::kPassThrough), "tlp_pass");
}

}  // namespace
