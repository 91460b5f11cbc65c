// The sanitizers' suppression files hide only what lies inside the system's libraries: a fault
// planted in code of ours is reported under them (a race where a queued call lands or in what Qt
// copies and sends, an encoder left open, a widget handler that loses memory), and the same code
// done right is not. The planted programs run as children, with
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

// A copy constructor and a destructor of ours that race while Qt copies a queued signal's argument
// (under QMetaType::create, on the emitting thread) or drops it (under QMetaType::destroy, on the
// receiving one) are reported, each with the frame Qt runs it under.
TEST(ThreadSanitizerSuppressions, RaceInOurCopyOrDropOfAQueuedArgumentIsReported)
{
    const struct {
        const char* mode;
        const char* variable;
        const char* qtFrame;
    } cases[] = {{"copy-race", "planted::g_copies", "QMetaType::create"},
                 {"drop-race", "planted::g_drops", "QMetaType::destroy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const testutil::ProcessResult r = runRace(c.mode);
        EXPECT_EQ(r.exitCode, 66) << r.err;
        bool found = false;
        // One report names both the variable and the frame of Qt's copy or drop.
        for (size_t at = r.err.find("WARNING: ThreadSanitizer: data race"); at != std::string::npos && !found;) {
            const size_t next = r.err.find("WARNING: ThreadSanitizer: data race", at + 1);
            const std::string report = r.err.substr(at, next == std::string::npos ? std::string::npos : next - at);
            found = report.find(c.variable) != std::string::npos && report.find(c.qtFrame) != std::string::npos;
            at = next;
        }
        EXPECT_TRUE(found) << r.err;
    }
}

// What the posting thread wrote before a post through os::handedOff, and a value of ours that a
// queued signal copies, are ordered by the queue (the latter told to the sanitizer by Qt's hooks
// in every program of the build): nothing is reported.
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

// Full stacks by default, as the video tests run: the codec libraries keep no frame pointers.
testutil::ProcessResult runLeak(const std::string& mode, bool fullStacks = true)
{
    return runPlanted("planted_leak",
                      {std::string("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=") + (fullStacks ? "0" : "1"),
                       "LSAN_OPTIONS=suppressions=" + testutil::sourceDir() + "/scripts/lsan.supp:print_suppressions=0"},
                      mode);
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(LeakSanitizerSuppressions, EncoderLeftOpenIsReported)
{
    const testutil::ProcessResult r = runLeak("x264-unclosed");
    EXPECT_NE(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x264_encoder_open"), std::string::npos) << r.err;
}

// What the system libraries alone lose is suppressed, each by its own line: x265 3.5's parameter
// record on every open, and the screen Qt's offscreen platform makes at the start (with full
// stacks and with the fast unwinder the tests use by default).
TEST(LeakSanitizerSuppressions, WhatOnlySystemLibrariesLoseIsNotReported)
{
    const struct {
        const char* mode;
        bool fullStacks;
    } cases[] = {{"x264-closed", true}, {"x265-closed", true}, {"widget-clean", true}, {"widget-clean", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.fullStacks ? ", full stacks" : ", fast unwinder"));
        const testutil::ProcessResult r = runLeak(c.mode, c.fullStacks);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    }
    const testutil::ProcessResult widget = runLeak("widget-clean");
    EXPECT_EQ(widget.out, "painted 1 focused 1 activated 1\n");
}

// A block lost in each of a widget's paint, focus and activation handlers, which run under the
// offscreen platform's event dispatch, is reported: three leaks, each with its handler.
TEST(LeakSanitizerSuppressions, LeaksInWidgetHandlersAreReported)
{
    for (const bool fullStacks : {true, false}) {
        SCOPED_TRACE(fullStacks ? "full stacks" : "fast unwinder");
        const testutil::ProcessResult r = runLeak("widget-handlers", fullStacks);
        EXPECT_EQ(r.out, "painted 1 focused 1 activated 1\n");
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.err, "Direct leak of 96 byte(s)"), 3u) << r.err;
        EXPECT_EQ(count(r.err, "in loseBlock"), 3u) << r.err;
        if (fullStacks) {
            for (const char* handler : {"paintEvent", "focusInEvent", "changeEvent"})
                EXPECT_NE(r.err.find(std::string("in ") + handler), std::string::npos) << handler << "\n" << r.err;
        }
    }
}

// The parameters and the picture our encoder allocates of x265 (its allocator, as x265's own
// record) are reported when never freed.
TEST(LeakSanitizerSuppressions, X265ParametersAndPicturesOfOursNeverFreedAreReported)
{
    for (const char* mode : {"x265-param", "x265-picture"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult r = runLeak(mode);
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.err, "Direct leak of"), 1u) << r.err;
        EXPECT_NE(r.err.find("x265_malloc"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("in x265Closed"), std::string::npos) << r.err;
    }
}
#endif
