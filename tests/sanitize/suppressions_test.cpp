// The sanitizers' suppression files hide only what lies inside the system's libraries: a fault
// planted in code of ours is reported under them (a race where a queued call lands or in what Qt
// copies, sends or fills, an encoder left open, a widget handler that loses memory), and the same
// code done right is not; and each line that hides a library's own work is needed (its library's
// own work, planted, is reported without it). The planted programs run as children, with the
// repository's suppression file (or a copy less one line) and nothing else of the run's options.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "xvfb_server.h"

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

const std::string kThreadSuppressions = testutil::sourceDir() + "/scripts/tsan.supp";

// With the repository's suppression file by default, or another, and more of the environment.
testutil::ProcessResult runRace(const std::string& mode, const std::string& suppressions = kThreadSuppressions,
                                const std::vector<std::string>& moreEnv = {})
{
    std::vector<std::string> env{"TSAN_OPTIONS=suppressions=" + suppressions +
                                 ":halt_on_error=0:exitcode=66:report_signal_unsafe=0"};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    return runPlanted("planted_race", env, mode);
}

// The repository's suppression file less the lines that contain `line`, in a file of the test's
// own.
std::string suppressionsWithout(const std::string& line, const std::string& name)
{
    std::ifstream in(kThreadSuppressions);
    const std::string path = testutil::binaryDir() + "/sanitize_thread_" + name + ".supp";
    std::ofstream out(path);
    int dropped = 0;
    for (std::string text; std::getline(in, text);) {
        if (text.rfind('#', 0) != 0 && text.find(line) != std::string::npos)
            ++dropped;
        else
            out << text << "\n";
    }
    EXPECT_EQ(dropped, 1) << line;
    return path;
}

// The number of reports whose text holds each of `parts`.
size_t reportsWith(const std::string& err, const std::vector<std::string>& parts)
{
    const std::string start = "WARNING: ThreadSanitizer: data race";
    size_t n = 0;
    for (size_t at = err.find(start); at != std::string::npos;) {
        const size_t next = err.find(start, at + 1);
        const std::string report = err.substr(at, next == std::string::npos ? std::string::npos : next - at);
        bool all = true;
        for (const std::string& part : parts)
            all = all && report.find(part) != std::string::npos;
        n += all ? 1 : 0;
        at = next;
    }
    return n;
}

}  // namespace

// A plain int written by a thread after it posted, and read where the queued call lands: in a
// lambda run by Qt's slot object, and in a member slot run by Qt's meta-call event. Both frames
// lie on every queued call of ours, so no suppression may name them. The queue hooks order a call
// after what its thread did up to its post and nothing later: not a direct slot connected after
// the queued one, nor an emission nested in such a slot (direct-after-race,
// nested-emission-race), nor the same sender's next emission (later-emission-race), nor a
// receiver's destruction after emissions whose calls it does not drop (dropped-race).
TEST(ThreadSanitizerSuppressions, RaceWhereAQueuedCallLandsIsReported)
{
    for (const char* mode : {"lambda-race", "singleshot-race", "signal-race", "direct-after-race",
                             "nested-emission-race", "later-emission-race", "dropped-race"}) {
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
        // One report names both the variable and the frame of Qt's copy or drop.
        EXPECT_GE(reportsWith(r.err, {c.variable, c.qtFrame}), 1u) << r.err;
    }
}

// What the posting thread wrote before a post through os::handedOff or before it started a zero
// timer for another thread's object, and a value of ours that a queued signal copies, are ordered by the
// queue (told to the sanitizer by Qt's hooks in every program of the build): nothing is reported.
TEST(ThreadSanitizerSuppressions, OrderedHandOffThroughTheQueueIsNotReported)
{
    for (const char* mode : {"handoff-clean", "singleshot-clean", "signal-clean", "fanout-clean"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult r = runRace(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    }
}
// A buffer of ours that Qt copies, sends or fills, through each entry point that takes a raw
// buffer, while another thread writes it (or reads it, where Qt fills it): one report, through
// Qt's entry point and the planted thread's access. Qt's own calls into the C library are left out
// by the suppression file; these are checked where our buffer enters Qt.
TEST(ThreadSanitizerSuppressions, OurBufferThatQtCopiesSendsOrFillsWhileAThreadUsesItIsReported)
{
    const struct {
        const char* mode;
        const char* qtEntry;
        const char* threadSide;
    } cases[] = {{"bytes-race", "QByteArray::QByteArray(char const*, int)", "planted::fillBuffer"},
                 {"append-race", "QByteArray::append(char const*, int)", "planted::fillBuffer"},
                 {"utf8-race", "QString::fromUtf8_helper(char const*, int)", "planted::fillBuffer"},
                 {"latin1-race", "QString::fromLatin1_helper(char const*, int)", "planted::fillBuffer"},
                 {"latin1-terminated-race", "QString::fromLatin1_helper(char const*, int)", "planted::fillBuffer"},
                 {"local8bit-race", "QString::fromLocal8Bit_helper(char const*, int)", "planted::fillBuffer"},
                 {"codec-race", "QTextCodec::toUnicode(char const*) const", "planted::fillBuffer"},
                 {"device-race", "QIODevice::write(char const*, long long)", "planted::fillBuffer"},
                 {"send-race", "QUdpSocket::writeDatagram(char const*, long long", "planted::fillBuffer"},
                 {"fill-race", "QIODevice::read(char*, long long)", "planted::sumBuffer"},
                 {"receive-race", "QUdpSocket::readDatagram(char*, long long", "planted::sumBuffer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const testutil::ProcessResult r = runRace(c.mode);
        EXPECT_EQ(r.exitCode, 66) << r.err;
        EXPECT_EQ(reportsWith(r.err, {}), 1u) << r.err;
        EXPECT_EQ(reportsWith(r.err, {c.qtEntry, c.threadSide, "planted::g_buffer"}), 1u) << r.err;
    }
}

// The same buffer through every one of those entry points after the thread that wrote it ended,
// and read by a thread after: nothing is reported.
TEST(ThreadSanitizerSuppressions, OurBufferPassedToQtInOrderIsNotReported)
{
    const testutil::ProcessResult r = runRace("bytes-clean");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    // Eleven ways through Qt, 256 bytes each, and the one byte appended to.
    EXPECT_NE(r.out.find("through 2817\n"), std::string::npos) << r.out;
}

// A size of 0 passes none of the buffer, however it ends: nothing of it is read while the thread
// writes it.
TEST(ThreadSanitizerSuppressions, NoneOfOurBufferPassedToQtIsNotReported)
{
    const testutil::ProcessResult r = runRace("empty-clean");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "passed 1\n");
}

// Qt Core's own shared data, which its reference counts and locks order out of the sanitizer's
// sight: a QByteArray shared with a thread that detaches its copy (inside Qt) while the main
// thread drops its own. Clean with the suppression file; reported without its Qt Core line, whose
// need this shows.
TEST(ThreadSanitizerSuppressions, QtCoresOwnSharedDataIsHiddenOnlyByItsLine)
{
    const testutil::ProcessResult with = runRace("qt-shared-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.err.find("ThreadSanitizer"), std::string::npos) << with.err;
    EXPECT_NE(with.out.find("thread appended 65\n"), std::string::npos) << with.out;

    const testutil::ProcessResult without =
        runRace("qt-shared-clean", suppressionsWithout("called_from_lib:libQt5Core.so.5", "without_qt_core"));
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"libQt5Core.so.5"}), 1u) << without.err;
}

// Qt Network's and Qt D-Bus's own bookkeeping: a body of ours posted to a server of the program's
// own goes to and from Qt's HTTP thread (which writes it into its socket through an entry point
// that checks it), and Qt's network status watches the bus from a thread Qt starts. Clean with the
// suppression file, which has no Qt D-Bus line. Qt hands that work between its threads by queued
// calls without a sender, which the queue hooks order at their post: without the Qt Network line
// too it stays clean, and only with the hooks switched off as well is it reported, in each
// library's own objects.
TEST(ThreadSanitizerSuppressions, QtNetworkAndDBusOwnHandOffsAreOrderedByTheQueueHooks)
{
    const testutil::ProcessResult with = runRace("qt-network-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.err.find("ThreadSanitizer"), std::string::npos) << with.err;
    EXPECT_EQ(with.out, "fetched hello\n");

    const std::string without = suppressionsWithout("called_from_lib:libQt5Network.so.5", "without_qt_network");
    const testutil::ProcessResult ordered = runRace("qt-network-clean", without);
    EXPECT_EQ(ordered.exitCode, 0) << ordered.err;
    EXPECT_EQ(ordered.err.find("ThreadSanitizer"), std::string::npos) << ordered.err;
    EXPECT_EQ(ordered.out, "fetched hello\n");
    const testutil::ProcessResult unordered = runRace("qt-network-clean", without, {"TSAN_QUEUE_ORDER=off"});
    // Reported as Qt's own threads end, which may be after the exit status was chosen.
    for (const char* library : {"libQt5Network.so.5", "libQt5DBus.so.5"})
        EXPECT_GE(reportsWith(unordered.err, {library}), 1u) << library << "\n" << unordered.err;
    EXPECT_EQ(unordered.out, "fetched hello\n");
}

// A value of ours that a queued signal copies on the emitting thread and hands to the receiver's
// is ordered only by the hooks every program of the build links (cmake/tsan/QueueOrder.cpp): with
// them switched off, the same clean program is reported.
TEST(ThreadSanitizerSuppressions, QueuedSignalsValueIsOrderedByTheQueueHooksAlone)
{
    const testutil::ProcessResult r = runRace("signal-clean", kThreadSuppressions, {"TSAN_QUEUE_ORDER=off"});
    EXPECT_EQ(r.exitCode, 66) << r.err;
    // The slot's copy of the value against the copy Qt made of it on the emitting thread.
    EXPECT_GE(reportsWith(r.err, {"PlantedValue::PlantedValue", "QMetaType::create"}), 1u) << r.err;
    EXPECT_NE(r.out.find("slot took 7 9\n"), std::string::npos) << r.out;
}
// One emission that posts a value to many receivers, the first of which takes its call while the
// emission still posts the others: each call waits for the emission to end, which releases to it
// what the emission did, the copy Qt made for it included, before it counts as ended. Reported
// with the hooks switched off.
TEST(ThreadSanitizerSuppressions, QueuedCallsTakenDuringTheirEmissionAreOrderedByItsEnd)
{
    const testutil::ProcessResult with = runRace("fanout-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.err.find("ThreadSanitizer"), std::string::npos) << with.err;
    EXPECT_EQ(with.out, "took 1800 calls, 5400\n");
    const testutil::ProcessResult without = runRace("fanout-clean", kThreadSuppressions, {"TSAN_QUEUE_ORDER=off"});
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"PlantedValue::PlantedValue", "QMetaType::create"}), 1u) << without.err;
}

// A QMutex that two threads contend for waits and wakes inside Qt Core, unseen: ordered by the
// queue hooks' wrappers of those calls alone, reported with the hooks switched off.
TEST(ThreadSanitizerSuppressions, AContendedQMutexIsOrderedByTheQueueHooksAlone)
{
    const testutil::ProcessResult with = runRace("qmutex-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.err.find("ThreadSanitizer"), std::string::npos) << with.err;
    EXPECT_EQ(with.out, "counted 40000\n");
    const testutil::ProcessResult without = runRace("qmutex-clean", kThreadSuppressions, {"TSAN_QUEUE_ORDER=off"});
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"planted::g_shared"}), 1u) << without.err;
}

// The hooks read Qt's own event (its type, sender and semaphore) where it is delivered, after Qt
// made it on the emitting thread and handed it over under its own lock: those reads are Qt's
// order, not ours, and are left unseen, so that a queued value stays clean even with Qt Core's own
// work in the sanitizer's sight (the Qt Core line dropped).
TEST(ThreadSanitizerSuppressions, QueueHooksReadingQtsEventIsNotReportedEvenWithQtCoreInSight)
{
    const testutil::ProcessResult r =
        runRace("signal-clean", suppressionsWithout("called_from_lib:libQt5Core.so.5", "hooks_without_qt_core"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("slot took 7 9\n"), std::string::npos) << r.out;
}

// A connection disconnected while a thread's emission uses it is deleted by that emission, on
// that thread, after Qt's connection lock: our lambda's slot object and its captures, called and
// dropped on the main thread, are freed there. Hidden by its Qt line alone.
TEST(ThreadSanitizerSuppressions, AConnectionLeftToAnotherThreadsEmissionIsHiddenOnlyByItsLine)
{
    const testutil::ProcessResult with = runRace("orphan-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_NE(with.out.find("lambda read 5\n"), std::string::npos) << with.out;
    const testutil::ProcessResult without =
        runRace("orphan-clean", suppressionsWithout("race:QObjectPrivate::ConnectionData::deleteOrphaned", "without_orphans"));
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"QObjectPrivate::ConnectionData::deleteOrphaned"}), 1u) << without.err;
}

// A queued call whose receiver is deleted before it arrives is dropped there, its copy of our
// value destroyed on the receiver's thread: ordered by the queue hooks (the receiver's destruction
// acquires what the emissions of the calls it drops released), reported with them switched off.
// A widget drops its posted events in its own destructor, before QObject's removal hook.
TEST(ThreadSanitizerSuppressions, AQueuedCallDroppedWithItsReceiverIsOrderedByTheQueueHooksAlone)
{
    for (const char* mode : {"dropped-clean", "widget-dropped-clean"}) {
        SCOPED_TRACE(mode);
        const testutil::ProcessResult with = runRace(mode);
        EXPECT_EQ(with.exitCode, 0) << with.err;
        EXPECT_EQ(with.out, "dropped the call\n");
        const testutil::ProcessResult without = runRace(mode, kThreadSuppressions, {"TSAN_QUEUE_ORDER=off"});
        EXPECT_EQ(without.exitCode, 66) << without.err;
        EXPECT_GE(reportsWith(without.err, {"PlantedValue::~PlantedValue", "PlantedValue::PlantedValue"}), 1u)
            << without.err;
    }
}

// Qt Gui converts and smoothly scales a large picture in parts that it hands to its global thread
// pool as functions, made on the calling thread and freed on a pool thread after the pool's own
// lock: ordered by the queue hooks' wrapper of the pool's start alone (no suppression names Qt
// Gui), reported with the hooks switched off.
TEST(ThreadSanitizerSuppressions, QtGuisPoolPartsAreOrderedByTheQueueHooksAlone)
{
    const testutil::ProcessResult with = runRace("qt-pool-clean");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_NE(with.out.find("pool gave 2400x1600 and 1620x1080 of ff3060c0\n"), std::string::npos) << with.out;
    const testutil::ProcessResult without = runRace("qt-pool-clean", kThreadSuppressions, {"TSAN_QUEUE_ORDER=off"});
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"libQt5Gui.so.5"}), 1u) << without.err;
}

// Qt's xcb platform reads the X server's events on a thread of its own and hands them, with the
// list's nodes that carry them, to the GUI thread inside its own library, which frees them there:
// ordered by the queue hooks' wrappers of libxcb's reading alone (no suppression names the xcb
// platform), reported with the hooks switched off.
TEST(ThreadSanitizerSuppressions, QtsX11EventsAreOrderedByTheQueueHooksAlone)
{
    testutil::XvfbServer server({"-screen", "0", "640x480x24"});
    if (!server.why().empty())
        GTEST_SKIP() << server.why();
    const std::string display = "DISPLAY=" + server.display();
    const testutil::ProcessResult with = runRace("qt-x11-clean", kThreadSuppressions, {display});
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.err.find("ThreadSanitizer"), std::string::npos) << with.err;
    EXPECT_EQ(with.out, "window at 90,60\n");
    const testutil::ProcessResult without =
        runRace("qt-x11-clean", kThreadSuppressions, {display, "TSAN_QUEUE_ORDER=off"});
    EXPECT_EQ(without.exitCode, 66) << without.err;
    EXPECT_GE(reportsWith(without.err, {"libQt5XcbQpa.so.5"}), 1u) << without.err;

    // A thread of ours that reads X events is seen whole.
    const testutil::ProcessResult ours = runRace("x11-reader-race", kThreadSuppressions, {display});
    EXPECT_EQ(ours.exitCode, 66) << ours.err;
    EXPECT_GE(reportsWith(ours.err, {"x11Events"}), 1u) << ours.err;
}
#endif

#ifdef PLANTED_LEAK
namespace {

const std::string kLeakSuppressions = testutil::sourceDir() + "/scripts/lsan.supp";

// Full stacks by default, as the video tests run: the codec libraries keep no frame pointers.
testutil::ProcessResult runLeak(const std::string& mode, bool fullStacks = true,
                                const std::string& suppressions = kLeakSuppressions,
                                const std::vector<std::string>& moreEnv = {})
{
    std::vector<std::string> env{std::string("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=") + (fullStacks ? "0" : "1"),
                                 "LSAN_OPTIONS=suppressions=" + suppressions + ":print_suppressions=0"};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    return runPlanted("planted_leak", env, mode);
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The repository's leak suppression file less the line `line`, in a file of the test's own.
std::string leakSuppressionsWithout(const std::string& line, const std::string& name)
{
    std::ifstream in(kLeakSuppressions);
    const std::string path = testutil::binaryDir() + "/sanitize_leak_without_" + name + ".supp";
    std::ofstream out(path);
    int dropped = 0;
    for (std::string text; std::getline(in, text);) {
        if (text == line)
            ++dropped;
        else
            out << text << "\n";
    }
    EXPECT_EQ(dropped, 1) << line;
    return path;
}
}  // namespace

TEST(LeakSanitizerSuppressions, EncoderLeftOpenIsReported)
{
    const testutil::ProcessResult r = runLeak("x264-unclosed");
    EXPECT_NE(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x264_encoder_open"), std::string::npos) << r.err;
}

// What the system libraries alone lose is not reported: x265 3.5's parameter record on every open
// (ignored at the close by the build's hook, whatever the unwinder), and the screen Qt's offscreen
// platform makes at the start (suppressed by its line, with full stacks and with the fast unwinder
// the tests use by default).
TEST(LeakSanitizerSuppressions, WhatOnlySystemLibrariesLoseIsNotReported)
{
    const struct {
        const char* mode;
        bool fullStacks;
    } cases[] = {{"x264-closed", true}, {"x265-closed", true}, {"x265-closed", false}, {"widget-clean", true},
                 {"widget-clean", false}};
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

// On an X server, what the GL driver loaded for the first window keeps is hidden by the line
// naming Mesa's GLX, and only by it; the blocks lost in the widget's handlers, which
// now run under the xcb platform's event dispatch, are still reported (with full stacks, as the
// tests that open windows on an X server run).
TEST(LeakSanitizerSuppressions, OnAnXServerOnlyTheGlDriversOwnBlockIsHidden)
{
    testutil::XvfbServer server({"-screen", "0", "640x480x24"});
    if (!server.why().empty())
        GTEST_SKIP() << server.why();
    const std::vector<std::string> display{"DISPLAY=" + server.display()};

    const testutil::ProcessResult clean = runLeak("x11-widget-clean", true, kLeakSuppressions, display);
    EXPECT_EQ(clean.out, "painted 1 focused 1 activated 1\n");
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.err.find("LeakSanitizer"), std::string::npos) << clean.err;

    const std::string path = leakSuppressionsWithout("leak:libGLX_mesa.so", "glx");
    const testutil::ProcessResult unhidden = runLeak("x11-widget-clean", true, path, display);
    EXPECT_NE(unhidden.exitCode, 0) << unhidden.err;
    EXPECT_GE(count(unhidden.err, "Direct leak of"), 1u) << unhidden.err;
    EXPECT_NE(unhidden.err.find("libGLX_mesa.so"), std::string::npos) << unhidden.err;

    const testutil::ProcessResult ours = runLeak("x11-widget-handlers", true, kLeakSuppressions, display);
    EXPECT_EQ(ours.out, "painted 1 focused 1 activated 1\n");
    EXPECT_NE(ours.exitCode, 0) << ours.err;
    // The X server may paint the window more than once: every loss is reported, and only ours.
    EXPECT_GE(count(ours.err, "in loseBlock"), 3u) << ours.err;
    EXPECT_EQ(count(ours.err, "Direct leak of"), count(ours.err, "in loseBlock")) << ours.err;
    for (const char* handler : {"paintEvent", "focusInEvent", "changeEvent"})
        EXPECT_NE(ours.err.find(std::string("in ") + handler), std::string::npos) << handler << "\n" << ours.err;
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
// x265 3.5 loses one parameter record (1168 bytes) on every open, closed or not. The build's hook
// ignores that block at the encoder's close and nothing else, so an x265 encoder left open is
// reported with the record its open made; with the hook off, so is the closed one's.
TEST(LeakSanitizerSuppressions, AnX265EncoderLeftOpenIsReported)
{
    const struct {
        const char* mode;
        std::vector<std::string> env;
    } cases[] = {{"x265-unclosed", {}}, {"x265-closed", {"ASAN_X265_HOOK=off"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.env.empty() ? "" : ", hook off"));
        const testutil::ProcessResult r = runLeak(c.mode, true, kLeakSuppressions, c.env);
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.err, "Direct leak of"), 1u) << r.err;
        EXPECT_EQ(count(r.err, "Direct leak of 1168 byte(s)"), 1u) << r.err;
        EXPECT_EQ(count(r.err, "Indirect leak of"), 0u) << r.err;
        EXPECT_NE(r.err.find("x265_encoder_open"), std::string::npos) << r.err;
    }
}
#endif
