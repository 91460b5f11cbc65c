// The converter program converting real recordings: run as the meeting client runs it, and its
// window in-process where the test must answer its error boxes.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "KpxPlayerFunctions.h"
#include "media_probe.h"
#include "meeting_checks.h"
#include "meeting_recording.h"
#include "qt_event_wait.h"
#include "scripted_prompts.h"
#include "test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>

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
    EXPECT_EQ(testutil::readFile(dir.file("trans.txt")), "a.kpx\nb.kpx\n");
    expectPlayableMp4(dir.file("a.mp4"), 2.0);
    expectPlayableMp4(dir.file("b.mp4"), 2.0);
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
    const std::string broken = folder + "/broken.kpx";
    ASSERT_TRUE(testutil::writeFile(broken, std::string(4096, '\x5a')));
    // A recording that opens but whose MP4 cannot be written.
    const std::string blocked = makeRecording(folder + "/blocked.kpx", 1);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder + "/blocked.mp4")));

    const WindowBatch batch = runBatchInWindow(folder, {missing, broken, blocked, good});
    ASSERT_TRUE(batch.ended);
    EXPECT_EQ(batch.done, 1);
    EXPECT_EQ(batch.failed, 3);
    // One box per failed recording, in the batch's order.
    const QString missingText = "error:" + Kelpin::errorText(1);
    const QString failedText = "error:" + Kelpin::errorText(3);
    EXPECT_EQ(batch.warnings, QStringList({missingText, failedText, failedText}));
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
