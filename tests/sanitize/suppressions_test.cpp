// The sanitizers' suppression files hide only what lies inside the system's libraries: a fault
// planted in code of ours is reported under them (a race where a queued call lands, an encoder
// left open), and the same code done right is not. The planted programs run as children, with
// the repository's suppression file and nothing else of the run's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A bound for the machine: each child ends within a second or two even under the sanitizer.
const char* const kChildLimitSeconds = "120";

testutil::ProcessResult runPlanted(const std::string& program, const std::vector<std::string>& env,
                                   const std::string& mode)
{
    std::vector<std::string> argv{"timeout", "-s", "KILL", kChildLimitSeconds, "env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(testutil::binaryDir() + "/bin/" + program);
    argv.push_back(mode);
    return testutil::runProcess(argv);
}

}  // namespace

#ifdef PLANTED_RACE
namespace {

testutil::ProcessResult runRace(const std::string& mode)
{
    return runPlanted("planted_race",
                      {"TSAN_OPTIONS=suppressions=" + testutil::sourceDir() +
                       "/scripts/tsan.supp:halt_on_error=0:exitcode=66:report_signal_unsafe=0"},
                      mode);
}

}  // namespace

// A plain int written by a thread after it posted, and read where the queued call lands: in a
// lambda run by Qt's slot object, and in a member slot run by Qt's meta-call event. Both frames
// lie on every queued call of ours, so no suppression may name them.
TEST(ThreadSanitizerSuppressions, RaceWhereAQueuedCallLandsIsReported)
{
    for (const char* mode : {"lambda-race", "signal-race"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult r = runRace(mode);
        EXPECT_EQ(r.exitCode, 66) << r.err;
        EXPECT_NE(r.err.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("planted::g_shared"), std::string::npos) << r.err;
    }
}

// What the posting thread wrote before a post through os::handedOff, and a value of ours that a
// queued signal copies, are ordered by the queue: nothing is reported.
TEST(ThreadSanitizerSuppressions, OrderedHandOffThroughTheQueueIsNotReported)
{
    for (const char* mode : {"handoff-clean", "signal-clean"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult r = runRace(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    }
}
#endif

#ifdef PLANTED_LEAK
namespace {

// Full stacks, as the video tests run: the codec libraries keep no frame pointers.
testutil::ProcessResult runLeak(const std::string& mode)
{
    return runPlanted("planted_leak",
                      {"ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
                       "LSAN_OPTIONS=suppressions=" + testutil::sourceDir() + "/scripts/lsan.supp:print_suppressions=0"},
                      mode);
}

}  // namespace

TEST(LeakSanitizerSuppressions, EncoderLeftOpenIsReported)
{
    const testutil::ProcessResult r = runLeak("x264-unclosed");
    EXPECT_NE(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x264_encoder_open"), std::string::npos) << r.err;
}

// x265 3.5 loses one parameter record on every open, closed or not; that alone is suppressed.
TEST(LeakSanitizerSuppressions, EncodersClosedProperlyReportNothing)
{
    for (const char* mode : {"x264-closed", "x265-closed"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult r = runLeak(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    }
}
#endif
