// The converter program converting real recordings: run as the meeting client runs it, and its
// window in-process where the test must answer its error boxes.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "KpxPlayerFunctions.h"
#include "LibavLog.h"
#include "RecordingLock.h"
#include "kpx/IKpxFile.h"
#include "media_probe.h"
#include "meeting_checks.h"
#include "meeting_recording.h"
#include "qt_event_wait.h"
#include "scripted_prompts.h"
#include "stderr_capture.h"
#include "test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string kelpinPath()
{
    return testutil::binaryDir() + "/bin/Kelpin";
}

// The program under a hard time limit, so that a window left waiting fails the test instead of
// hanging it.
testutil::ProcessResult runKelpin(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "40", kelpinPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::runProcess(argv);
}

// The arguments the meeting client passes for a folder of recordings.
std::vector<std::string> clientArguments(const std::string& folder, const std::vector<std::string>& files)
{
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : "&") + f;
    return {"--cmd=t2m", "--progress-only=true", "--addTimeStamp=false", "--multiKpx=" + list,
            "--mp4=" + folder + "/"};
}

std::string makeRecording(const std::string& path, int participants, int durationMs = 2000)
{
    recordings::MeetingOptions o;
    o.participants = participants;
    o.width = 160;
    o.height = 96;
    o.fps = 10;
    o.durationMs = durationMs;
    const recordings::MeetingRecording r = recordings::writeMeetingRecording(path, o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.path;
}

// Stream kinds and codecs of a media file ("h264,video" lines), and its length in seconds.
std::string streamsOf(const std::string& file)
{
    return testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type", "-of",
                                 "csv=p=0", file})
        .out;
}

double durationOf(const std::string& file)
{
    const auto r = testutil::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file});
    return std::atof(r.out.c_str());
}

// The length is the converter's own business (its tests hold it to the recording's); here the
// MP4 must only cover the recording.
void expectPlayableMp4(const std::string& file, double seconds)
{
    SCOPED_TRACE(file);
    ASSERT_TRUE(QFileInfo(QString::fromStdString(file)).size() > 0);
    const std::string streams = streamsOf(file);
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;
    EXPECT_GE(durationOf(file), seconds - 0.5);
    const auto decode = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
}

// The lines of the program's standard error that are not errors it documents ("error <code>:
// <file> ..."), each ended by a line break. Qt's own notes on the test's surroundings are left
// out too: the tests run the program on Qt's offscreen platform, which opens no folder, in a
// session without a runtime folder, and Qt says so itself.
std::string undocumentedLines(const std::string& err)
{
    const QStringList qtNotes = {"This plugin does not support QPlatformServices::openDocument()",
                                 "QStandardPaths: XDG_RUNTIME_DIR not set"};
    std::string rest;
    for (const QString& line : QString::fromStdString(err).split('\n', Qt::SkipEmptyParts)) {
        const bool qtNote = std::any_of(qtNotes.begin(), qtNotes.end(), [&](const QString& n) { return line.startsWith(n); });
        if (qtNote || QRegularExpression("^error \\d+: ").match(line).hasMatch())
            continue;
        rest += line.toStdString() + "\n";
    }
    return rest;
}

// What a batch run in the program's window in-process, on the media library's converter, came
// to: the counts the window shows and the warnings it gave (answered by the test).
struct WindowBatch {
    bool ended = false;
    int done = 0;
    int failed = 0;
    QStringList warnings;
};

WindowBatch runBatchInWindow(const std::string& folder, const std::vector<std::string>& files)
{
    WindowBatch batch;
    ScriptedPrompts prompts;
    Kelpin window(kpx::libraryFunctions(), &prompts);
    QStringList args{"Kelpin"};
    for (const auto& s : clientArguments(folder, files))
        args << QString::fromStdString(s);
    window.setArguments(kelpin::parseArguments(args));
    auto* openFolder = window.findChild<QCheckBox*>("checkBox_openFolder");
    EXPECT_TRUE(openFolder);
    if (!openFolder)
        return batch;
    openFolder->setChecked(false);
    QSignalSpy ended(&window, &Kelpin::sig_batch_ended);
    window.showStartPage();
    // A wait for the machine: a few short conversions.
    batch.ended = testutil::waitUntil([&] { return ended.count() == 1; }, 90000);
    batch.done = window.done();
    batch.failed = window.failed();
    batch.warnings = prompts.warnings;
    return batch;
}

TEST(KelpinProgram, ConvertsTheClientsBatchAndListsBoth)
{
    testutil::TempDir dir("kelpin");
    const std::string a = makeRecording(dir.file("a.kpx"), 1);
    const std::string b = makeRecording(dir.file("b.kpx"), 2);
    const auto r = runKelpin(clientArguments(dir.path(), {a, b}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(undocumentedLines(r.err), "") << "standard error carries more than the program's errors";
    EXPECT_EQ(testutil::readFile(dir.file("trans.txt")), "a.kpx\nb.kpx\n");
    expectPlayableMp4(dir.file("a.mp4"), 2.0);
    expectPlayableMp4(dir.file("b.mp4"), 2.0);
}

// A recording that asks for its sound alone in WAV as well: the MP4 and the WAV each under its
// own name, both whole.
TEST(KelpinProgram, ARecordingWithAWavCompanionGivesTheMp4AndTheWav)
{
    testutil::TempDir dir("kelpinwav");
    recordings::MeetingOptions o = recordings::smallMeeting(2000);
    o.metadata = {{"audiofile", "true"}, {"audiofiletype", "wav"}};
    const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meet.kpx"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const auto r = runKelpin(clientArguments(dir.path(), {rec.path}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::readFile(dir.file("trans.txt")), "meet.kpx\n");
    expectPlayableMp4(dir.file("meet.mp4"), 2.0);
    const std::string wav = dir.file("meet.wav");
    EXPECT_EQ(testutil::readFile(wav).substr(0, 4), "RIFF");
    EXPECT_EQ(streamsOf(wav), "pcm_s16le,audio\n");
    EXPECT_GE(durationOf(wav), 1.5);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("meet.mp4.part"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("meet.wav.part"))));
}

// The error cases run the program's window in-process on the media library's converter, so that
// the test answers the error boxes the program shows.
TEST(KelpinWithConverter, ListsOnlyRecordingsThatConverted)
{
    testutil::TempDir tmp("kelpin");
    // "=" and "&" and characters outside ASCII in the folder and the names.
    const std::string folder = tmp.file("录制 a=1&b");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    const std::string good = makeRecording(folder + "/会议=1&2.kpx", 1);
    const std::string missing = folder + "/gone.kpx";
    // A folder named like a recording exists: the converter refuses it, it is not missing.
    const std::string folderRecording = folder + "/folder.kpx";
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folderRecording)));
    const std::string broken = folder + "/broken.kpx";
    ASSERT_TRUE(testutil::writeFile(broken, std::string(4096, '\x5a')));
    // A recording that opens but whose MP4 cannot be written.
    const std::string blocked = makeRecording(folder + "/blocked.kpx", 1);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder + "/blocked.mp4")));

    const WindowBatch batch = runBatchInWindow(folder, {missing, folderRecording, broken, blocked, good});
    ASSERT_TRUE(batch.ended);
    EXPECT_EQ(batch.done, 1);
    EXPECT_EQ(batch.failed, 4);
    // One box per failed recording, in the batch's order.
    const QString missingText = "error:" + Kelpin::errorText(1);
    const QString failedText = "error:" + Kelpin::errorText(3);
    EXPECT_EQ(batch.warnings, QStringList({missingText, failedText, failedText, failedText}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/folder.mp4")));
    EXPECT_EQ(testutil::readFile(folder + "/trans.txt"), "会议=1&2.kpx\n");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/blocked.mp4")).isDir());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/broken.mp4")));
    expectPlayableMp4(folder + "/会议=1&2.mp4", 2.0);
}

// A batch converts each recording as if it were its only one: the second, after a first that
// converted or one cut short, is whole and holds its own meeting (its picture size and length,
// each participant's colour in its cell and tone in the sound), whatever the first left behind.
TEST(KelpinWithConverter, ARecordingAfterAnotherConvertsWholeAndRight)
{
    for (const bool firstCut : {false, true}) {
        SCOPED_TRACE(firstCut ? "after a recording cut short" : "after a whole recording");
        testutil::TempDir tmp("kelpin2nd");
        const std::string first = makeRecording(tmp.file("first.kpx"), 4, 3000);
        if (firstCut) {
            // The recording's first MiB is its table; half of its media follows.
            const std::string whole = testutil::readFile(first);
            ASSERT_GT(whole.size(), 1048576u);
            ASSERT_TRUE(testutil::writeFile(first, whole.substr(0, 1048576 + (whole.size() - 1048576) / 2)));
        }
        recordings::MeetingOptions o;
        o.participants = 2;
        o.durationMs = 3000;
        const recordings::MeetingRecording second = recordings::writeMeetingRecording(tmp.file("second"), o);
        ASSERT_TRUE(second.ok) << second.error;

        const WindowBatch batch = runBatchInWindow(tmp.path(), {first, second.path});
        ASSERT_TRUE(batch.ended);
        EXPECT_GE(batch.done, 1) << "the second recording converts";

        const std::string out = tmp.file("second.mp4");
        ASSERT_NO_FATAL_FAILURE(
            mixtest::expectWholeMeetingMp4(out, second.outputWidth, second.outputHeight, second.durationMs));
        for (const double at : {0.5, 1.5, 2.5}) {
            const mixtest::Picture pic = mixtest::pictureAt(out, at, second.outputWidth, second.outputHeight);
            ASSERT_TRUE(pic.ok()) << "at " << at << " s";
            for (const auto& p : second.participants) {
                double mean[3];
                pic.meanOfMiddle(p.left, p.top, p.width, p.height, mean);
                EXPECT_LT(recordings::colourDistance(mean, p.colour), 40.0)
                    << "participant " << p.index << " at " << at << " s";
            }
        }
        const auto pcm = mixtest::decodeSound(out);
        ASSERT_GT(pcm.size(), 32000u);
        const std::vector<double> tones = recordings::tonePowers(pcm, o.participants, 1.0, 2.0);
        for (const auto& p : second.participants) {
            const double off = mixtest::tonePower(pcm, 16000, 32000, p.toneHz + 75);
            EXPECT_GT(tones[p.index], 20 * off) << "tone of participant " << p.index;
        }
        // What the first left is whole or nothing.
        if (QFile::exists(QString::fromStdString(tmp.file("first.mp4")))) {
            EXPECT_TRUE(mixtest::probe(tmp.file("first.mp4")).ok);
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp.file("first.mp4.part"))));
    }
}

TEST(KelpinProgram, TerminationStopsCleanly)
{
    testutil::TempDir dir("kelpin");
    const std::string a = makeRecording(dir.file("long.kpx"), 1, 20000);
    const QString output = QString::fromStdString(dir.file("long.mp4"));
    QStringList args;
    for (const auto& s : clientArguments(dir.path(), {a}))
        args << QString::fromStdString(s);
    QProcess kelpin;
    kelpin.start(QString::fromStdString(kelpinPath()), args);
    ASSERT_TRUE(kelpin.waitForStarted());
    QDeadlineTimer deadline(20000);
    // The MP4 is written under a working name until it is whole.
    const QString working = output + ".part";
    while (!QFile::exists(working) && !deadline.hasExpired() && kelpin.state() == QProcess::Running)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(working)) << "the conversion never started";
    EXPECT_FALSE(QFile::exists(output)) << "an MP4 being written has not its name yet";
    kelpin.terminate();
    ASSERT_TRUE(kelpin.waitForFinished(20000));
    EXPECT_EQ(kelpin.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kelpin.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(output)) << "a cut-off MP4 stays behind";
    EXPECT_FALSE(QFile::exists(working)) << "a cut-off MP4 stays behind under its working name";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("trans.txt"))));
}

// How the program ended under a file-size limit: normally with its exit code, or by a signal.
struct LimitedRun {
    bool started = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string err;
};

// Runs the program in a child whose files may not grow past `bytes` (RLIM_INFINITY: no limit),
// with the signal such a write raises at its default action (ending the process), as a shell's
// `ulimit -f` leaves it. Once the program has printed an error it waits on its error box, which
// no one answers here: it is then asked to stop (SIGTERM, as a confirmed close). A run still
// going after 60 s (a wait for the machine: the conversion takes about 3 s) is killed.
LimitedRun runKelpinUnderFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes)
{
    LimitedRun run;
    int err[2];
    if (::pipe(err) != 0)
        return run;
    std::vector<std::string> argv = {kelpinPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{bytes, bytes};
        if (bytes != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    run.started = true;
    ::close(err[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool stopAsked = false;
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err[0], buf, sizeof buf)) > 0)
            run.err.append(buf, size_t(n));
        if (!stopAsked && (run.err.rfind("error ", 0) == 0 || run.err.find("\nerror ") != std::string::npos)) {
            stopAsked = true;
            ::kill(pid, SIGTERM);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.err += "\n(killed after 60 s)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0)
        run.err.append(buf, size_t(n));
    ::close(err[0]);
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

// A file-size limit (`ulimit -f`, a quota that signals) refuses the MP4's growth: the write
// error ends the conversion with 1007, which the program names on standard error (the code as
// it is, not the negative progress that carried it), and it leaves neither the MP4 nor its
// working file. A batch with a recording that failed ends the program with status 1.
TEST(KelpinProgram, AFileSizeLimitEndsTheConversionWith1007AndLeavesNoFile)
{
    testutil::TempDir dir("kelpinfsz");
    const std::string a = makeRecording(dir.file("meet.kpx"), 2, 3000);
    const rlim_t limit = 4096;
    ASSERT_GT(testutil::readFile(a).size(), size_t(limit)) << "the recording is read, never written";
    const LimitedRun run = runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {a}), limit);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal << "; standard error: " << run.err;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("(the conversion ended with 1007)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("-1007"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(a), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("meet.mp4"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("meet.mp4.part"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("trans.txt"))));
}

// A recording whose last item was cut off (an unread rest at its end) is refused with 1015, and
// the program names that code on standard error as it names every other converter's failure.
TEST(KelpinProgram, ARecordingWithAnUnreadRestNamesTheConvertersCode)
{
    testutil::TempDir dir("kelpinrest");
    const std::string rec = makeRecording(dir.file("rec.kpx"), 2, 2000);
    // Three bytes short of its last item's end: the rest after the last whole item cannot be read.
    const std::string whole = testutil::readFile(rec);
    ASSERT_GT(whole.size(), 1048576u + 1000u);
    ASSERT_TRUE(testutil::writeFile(rec, whole.substr(0, whole.size() - 3)));
    const LimitedRun run = runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {rec}), RLIM_INFINITY);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("error 3: " + rec + " (the conversion ended with 1015)"), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("rec.mp4"))));
}

// The exit status tells a script that runs the program whether every recording of its batch
// converted: 0 when all did, 1 when one failed (here: one that does not exist, after a good one).
TEST(KelpinProgram, TheExitStatusSaysWhetherEveryRecordingConverted)
{
    testutil::TempDir dir("kelpinstatus");
    const std::string good = makeRecording(dir.file("good.kpx"), 1);
    const auto all = runKelpin(clientArguments(dir.path(), {good}));
    EXPECT_EQ(all.exitCode, 0) << all.err;
    const LimitedRun failed =
        runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {good, dir.file("gone.kpx")}), RLIM_INFINITY);
    ASSERT_TRUE(failed.started);
    EXPECT_TRUE(failed.exited) << failed.err;
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_NE(failed.err.find("gone.kpx"), std::string::npos) << failed.err;
}

// An older MP4 under the name the batch gives its recording keeps its bytes when the
// conversion fails (a recording cut short) or is stopped mid-way, and the program leaves no
// working file; a conversion that succeeds replaces it with its own whole MP4.
TEST(KelpinProgram, AnOlderMp4KeepsItsBytesUnlessTheConversionSucceeds)
{
    const std::string older = "an older conversion of rec.kpx";
    for (const char* ending : {"cut short", "stopped", "converted"}) {
        SCOPED_TRACE(ending);
        const std::string how = ending;
        testutil::TempDir dir("kelpinolder");
        const std::string rec = makeRecording(dir.file("rec.kpx"), 2, how == "stopped" ? 20000 : 3000);
        if (how == "cut short") {
            // The recording's first MiB is its table; half of its media follows.
            const std::string whole = testutil::readFile(rec);
            ASSERT_GT(whole.size(), 1048576u);
            ASSERT_TRUE(testutil::writeFile(rec, whole.substr(0, 1048576 + (whole.size() - 1048576) / 2)));
        }
        const std::string mp4 = dir.file("rec.mp4");
        ASSERT_TRUE(testutil::writeFile(mp4, older));
        const QString working = QString::fromStdString(mp4 + ".part");
        if (how == "stopped") {
            QStringList args;
            for (const auto& s : clientArguments(dir.path(), {rec}))
                args << QString::fromStdString(s);
            QProcess kelpin;
            kelpin.start(QString::fromStdString(kelpinPath()), args);
            ASSERT_TRUE(kelpin.waitForStarted());
            // A wait for the machine: the conversion's working file gets its first media.
            QDeadlineTimer deadline(20000);
            while (QFileInfo(working).size() == 0 && !deadline.hasExpired() && kelpin.state() == QProcess::Running)
                QThread::msleep(10);
            ASSERT_GT(QFileInfo(working).size(), 0) << "the conversion never got under way";
            kelpin.terminate();
            ASSERT_TRUE(kelpin.waitForFinished(20000));
            EXPECT_EQ(kelpin.exitStatus(), QProcess::NormalExit);
        } else if (how == "cut short") {
            const LimitedRun run = runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {rec}), RLIM_INFINITY);
            ASSERT_TRUE(run.started);
            EXPECT_TRUE(run.exited) << run.err;
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("error 3: " + rec), std::string::npos) << run.err;
        } else {
            const auto run = runKelpin(clientArguments(dir.path(), {rec}));
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }
        if (how == "converted") {
            expectPlayableMp4(mp4, 3.0);
            EXPECT_EQ(testutil::readFile(dir.file("trans.txt")), "rec.kpx\n");
        } else {
            // Compared whole, but not printed: what replaced it is an MP4.
            EXPECT_TRUE(testutil::readFile(mp4) == older) << "the older MP4 lost its bytes";
            EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("trans.txt"))));
        }
        EXPECT_FALSE(QFile::exists(working)) << "a working file stays behind";
    }
}

// The meeting's end and the user's convert button each start the program on one recording: the
// second refuses it at once with its own error (and status 1), touching nothing, while the first
// converts it whole and lists it once.
TEST(KelpinProgram, ASecondProgramOnARecordingBeingConvertedRefusesIt)
{
    testutil::TempDir dir("kelpintwice");
    const std::string rec = makeRecording(dir.file("rec.kpx"), 2, 20000);
    const QString mp4 = QString::fromStdString(dir.file("rec.mp4"));
    QStringList args;
    for (const auto& s : clientArguments(dir.path(), {rec}))
        args << QString::fromStdString(s);
    QProcess first;
    first.start(QString::fromStdString(kelpinPath()), args);
    ASSERT_TRUE(first.waitForStarted());
    // A wait for the machine: the first program starts and takes its recording.
    ASSERT_TRUE(testutil::waitUntil([&] { return RecordingLock::isHeld(QString::fromStdString(rec)); }, 20000))
        << "the first program never took the recording";

    const LimitedRun second = runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {rec}), RLIM_INFINITY);
    ASSERT_TRUE(second.started);
    EXPECT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("error 4: " + rec), std::string::npos) << second.err;
    EXPECT_EQ(first.state(), QProcess::Running) << "the first program ended before the second was refused";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("trans.txt"))));

    // A wait for the machine: a 20 s meeting converts in well under a minute.
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(testutil::readFile(dir.file("trans.txt")), "rec.kpx\n");
    expectPlayableMp4(mp4.toStdString(), 20.0);
    EXPECT_FALSE(QFile::exists(mp4 + ".part"));
}

// Another conversion writing the recording's MP4 (here the test, holding its working file as a
// writer does) makes the media library refuse the output: the program says so as it does for a
// recording being converted, not as a failed conversion, and touches neither name.
TEST(KelpinProgram, AnOutputAnotherConversionWritesIsToldAsBeingConverted)
{
    testutil::TempDir dir("kelpintaken");
    const std::string rec = makeRecording(dir.file("rec.kpx"), 2);
    const std::string working = dir.file("rec.mp4.part");
    const int held = ::open(working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const LimitedRun run = runKelpinUnderFileSizeLimit(clientArguments(dir.path(), {rec}), RLIM_INFINITY);
    ::close(held);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("error 4: " + rec + " (the conversion ended with 1022)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("error 3"), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("rec.mp4"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(working))) << "the other writer's working file went";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("trans.txt"))));
}

// A batch over two folders with recordings of one name: each MP4 beside its own recording,
// holding that recording's meeting, and each folder's trans.txt listing its own.
TEST(KelpinProgram, ABatchOverTwoFoldersConvertsEachRecordingBesideItself)
{
    testutil::TempDir dir("kelpinfolders");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir.file("a"))));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir.file("b"))));
    const std::string a = makeRecording(dir.file("a/rec.kpx"), 1, 2000);
    const std::string b = makeRecording(dir.file("b/rec.kpx"), 2, 5000);
    const auto r = runKelpin(clientArguments(dir.file("a"), {a, b}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testutil::readFile(dir.file("a/trans.txt")), "rec.kpx\n");
    EXPECT_EQ(testutil::readFile(dir.file("b/trans.txt")), "rec.kpx\n");
    expectPlayableMp4(dir.file("a/rec.mp4"), 2.0);
    expectPlayableMp4(dir.file("b/rec.mp4"), 5.0);
    EXPECT_LT(durationOf(dir.file("a/rec.mp4")), 4.0) << "a's MP4 holds b's meeting";
}

// libav's messages go to the media library's log, each a whole line with libav's prefix, and
// never to standard error: its information (the AAC encoder's closing figures, a hex dump of an
// MP4's parameter sets, which libav writes a number at a time), its warnings and its errors, each
// at its own severity; its verbose messages nowhere.
TEST(KelpinLibavLog, LibavMessagesGoToTheLibraryLogAndNotToStandardError)
{
    std::mutex linesLock;
    std::vector<std::string> lines;  // guarded by linesLock
    testutil::TempDir dir("kelpinlibav");
    StderrCapture err(QString::fromStdString(dir.file("stderr.txt")));
    ASSERT_TRUE(err.capturing());

    kpx::sendLibavMessagesToLibraryLog();
    // The log at one severity, then the messages of each.
    struct Case {
        const char* params;
        int level;
        bool logged;
    };
    const Case cases[] = {
        {"info", AV_LOG_INFO, true},       {"warning", AV_LOG_INFO, false}, {"warning", AV_LOG_WARNING, true},
        {"error", AV_LOG_WARNING, false},  {"error", AV_LOG_ERROR, true},   {"sensitive", AV_LOG_VERBOSE, false},
    };
    static const AVClass encoderClass = [] {
        AVClass c{};
        c.class_name = "aac";
        c.item_name = av_default_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    struct {
        const AVClass* cls;
    } encoder{&encoderClass};
    const uint8_t sps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x0c};
    for (const Case& c : cases) {
        IKpxFile::setLogParams(c.params, [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(linesLock);
            lines.push_back(line);
        });
        {
            std::lock_guard<std::mutex> lock(linesLock);
            lines.clear();
        }
        av_log(&encoder, c.level, "Qavg: %.3f\n", 1.5);
        av_hex_dump_log(nullptr, c.level, sps, sizeof sps);
        // A message of 1024 characters, its line break the last, is one more than a line's buffer
        // holds: it ends its own line, cut.
        av_log(nullptr, c.level, "long:%s\n", std::string(1018, 'x').c_str());
        av_log(nullptr, c.level, "after the long one\n");
        IKpxFile::setLogParams("none", std::function<void(const std::string&)>());
        std::vector<std::string> mine;
        {
            std::lock_guard<std::mutex> lock(linesLock);
            for (const std::string& line : lines)
                for (const char* word : {"Qavg", "00000000", "long:", "after the long one"})
                    if (line.find(word) != std::string::npos) {
                        mine.push_back(line);
                        break;
                    }
        }
        SCOPED_TRACE(std::string(c.params) + " log, level " + std::to_string(c.level));
        if (!c.logged) {
            EXPECT_TRUE(mine.empty()) << mine.front();
            continue;
        }
        ASSERT_EQ(mine.size(), 4u) << "each message one whole line";
        const auto endsWith = [](const std::string& line, const std::string& end) {
            return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
        };
        // Each line is its own message, without the line break libav ends it with.
        EXPECT_NE(mine[0].find("[aac @ "), std::string::npos) << mine[0];
        EXPECT_TRUE(endsWith(mine[0], "] Qavg: 1.500")) << mine[0];
        EXPECT_NE(mine[1].find("00000000  00 00 00 01 67 42 c0 0c"), std::string::npos) << mine[1];
        EXPECT_TRUE(endsWith(mine[1], "....gB..")) << mine[1];
        EXPECT_EQ(mine[1].find("Qavg"), std::string::npos) << "the lines run together: " << mine[1];
        EXPECT_NE(mine[2].find("long:" + std::string(1017, 'x')), std::string::npos) << mine[2].substr(0, 80);
        EXPECT_EQ(mine[2].find("after"), std::string::npos) << "the next message ran on from the long one";
        EXPECT_TRUE(endsWith(mine[3], "after the long one")) << mine[3];
    }
    const QString written = err.text();
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(written.toStdString(), "") << "libav wrote on standard error";
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
