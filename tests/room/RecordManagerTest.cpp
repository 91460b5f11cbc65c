// The recording manager against the simulated engine: the three kinds started, paused,
// continued and stopped from the toolbars; the folders and file names they record into; the
// mixed picture's layouts and size; the cloud push's result; a lost connection.
// The engine writes real recordings (their contents are checked by the engine's own tests); the
// cloud push has no server here, so its result is forced, as are the failures a test needs.
#include "CRecordManager.h"
#include "CTipsDlg.h"
#include "CVideoPage.h"
#include "media_probe.h"
#include "RecordTestSupport.h"
#include "RecordedPicture.h"
#include "RecordToolbar.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "test_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace t = vexo::ovk::test;

namespace {

std::string lastArgs(const std::string& call)
{
    const auto calls = t::callsNamed(call);
    return calls.empty() ? std::string() : calls.back().args;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The views the exporter holds for the manager's export, by device id.
std::map<std::string, vexo::ovk::MixLayoutView> exportedViews(RoomWindow* room)
{
    std::map<std::string, vexo::ovk::MixLayoutView> out;
    auto* exporter = vexo::ovk::IMStreamExporter::getExporter(room->getRoom());
    vexo::ovk::IMixLayout* layout = exporter->getLayout(room->getRecordManager()->exporterId());
    if (!layout)
        return out;
    for (const auto& v : layout->getViews())
        out[v.deviceId] = v;
    return out;
}

QStringList filesUnder(const QString& folder, const QString& pattern)
{
    QStringList out;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

QStringList foldersLike(const QString& root, const QString& pattern)
{
    return QDir(root).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

class RecordManagerTest : public JoinedRoomTest
{
protected:
    void SetUp() override
    {
        JoinedRoomTest::SetUp();
        m_settings.reset(new ScopedRecordSettings);
    }
    void TearDown() override
    {
        JoinedRoomTest::TearDown();
        m_settings.reset();
    }
    RoomWindow* joinAsOwner(const std::string& id, int peers = 2) { return joinSized(id, true, peers); }
    CRecordManager* manager() { return m_frame->getRoomWindow()->getRecordManager(); }
    RecordToolbar* recordBar() { return m_frame->getRoomWindow()->getRecordToolbar(); }
    FrameToolbar* frameBar() { return m_frame->getRoomWindow()->getFrameToolbar(); }
    bool frameBarIdle() { return !frameBar()->startRecord->isHidden() && frameBar()->stopRecord->isHidden(); }
    QString notice() { return m_frame->getTipsDlg() ? m_frame->getTipsDlg()->message() : QString(); }
    // A meeting recording started while the wall shows its gallery.
    RoomWindow* recordInGallery(const std::string& id, int peers)
    {
        CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
        RoomWindow* room = joinAsOwner(id, peers);
        room->getVideoPage()->changeVideosLayout(false, true);
        pump();
        EXPECT_FALSE(room->getVideoPage()->isCenterLayout());
        frameBar()->startRecord->click();
        return room;
    }

    // Lets the running meeting recording take steps tenths of a second of media (the export
    // works in real time, on its own thread), stops it and converts it with Kelpin, as the lobby
    // would; mp4 is the converted file, empty when a step failed. The recording lasts that long
    // by the wall clock: counted in pumps, a loaded machine (a sanitizer's build beside a hog)
    // made a three-second recording last eighteen, and its conversion six times as long.
    void recordAndConvert(int steps, QString& mp4)
    {
        mp4.clear();
        m_kelpinLog.clear();
        const QString folder = manager()->getMixRecordFolder();
        QElapsedTimer recording;
        recording.start();
        while (recording.elapsed() < steps * 100) {
            QThread::msleep(ulong(std::min<qint64>(100, steps * 100 - recording.elapsed() + 1)));
            pump(100);
        }
        frameBar()->stopRecord->click();
        ASSERT_FALSE(manager()->isRecording());
        const QStringList kpx = filesUnder(folder, "*.kpx");
        ASSERT_EQ(kpx.size(), 1) << folder.toStdString();
        EXPECT_GT(QFileInfo(kpx[0]).size(), 0);
        QProcess kelpin;
        kelpin.start(QCoreApplication::applicationDirPath() + "/Kelpin",
                     {"--cmd=t2m", "--progress-only=true", "--addTimeStamp=false", "--multiKpx=" + kpx[0],
                      "--mp4=" + folder + "/"});
        // Kelpin tells each failed recording on standard error ("error <n>: <file>") and then
        // shows it in a box that nobody answers here: the wait ends at that line. Otherwise a
        // wait for the machine, generous: a conversion of three seconds takes about fifteen
        // beside a CPU hog, and a sanitizer's build runs it several times slower.
        const int limitMs = 120000 * (testutil::kThreadSanitizer ? 6 : testutil::kAddressSanitizer ? 3 : 1);
        QElapsedTimer converting;
        converting.start();
        bool failedLine = false;
        while (!kelpin.waitForFinished(200) && converting.elapsed() < limitMs) {
            m_kelpinLog += kelpin.readAllStandardError();
            if (m_kelpinLog.startsWith("error ") || m_kelpinLog.contains("\nerror ")) {
                failedLine = true;
                break;
            }
        }
        m_kelpinLog += kelpin.readAllStandardError();
        ASSERT_FALSE(failedLine) << "Kelpin failed: " << m_kelpinLog.toStdString();
        ASSERT_EQ(kelpin.state(), QProcess::NotRunning)
            << "Kelpin ran for " << converting.elapsed() << " ms: " << m_kelpinLog.toStdString();
        ASSERT_EQ(kelpin.exitStatus(), QProcess::NormalExit) << m_kelpinLog.toStdString();
        ASSERT_EQ(kelpin.exitCode(), 0) << m_kelpinLog.toStdString();
        const QStringList converted = filesUnder(folder, "*.mp4");
        ASSERT_EQ(converted.size(), 1);
        mp4 = converted[0];
    }

    // A failed picture's recording and conversion, kept for a look when RECORD_TEST_KEEP names a
    // folder (the test's own folders go with its temporary application folder);
    // RECORD_TEST_KEEP_ALL=1 keeps the passing ones too.
    void keepOnFailure(const QString& folder)
    {
        const QString keep = QString::fromLocal8Bit(qgetenv("RECORD_TEST_KEEP"));
        if (keep.isEmpty() || (!HasFailure() && qgetenv("RECORD_TEST_KEEP_ALL") != "1"))
            return;
        const QString into = keep + "/" + QString::fromStdString(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            QString::number(QDateTime::currentMSecsSinceEpoch());
        copyDirectory(folder, into, true);
        QFile log(into + "/kelpin.log");
        if (log.open(QIODevice::WriteOnly))
            log.write(m_kelpinLog);
    }
    QByteArray m_kelpinLog;

    std::unique_ptr<ScopedRecordSettings> m_settings;
};

// ---- meeting recording --------------------------------------------------------------------------

TEST_F(RecordManagerTest, MeetingRecordingStartsPausesContinuesAndStops)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    RoomWindow* room = joinAsOwner("rec-mix");
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    EXPECT_EQ(manager()->recordKind(), CRecordManager::kMixRecord);
    EXPECT_EQ(tipText(), QStringLiteral("开始会议录制"));
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::attachUser"), std::string("userId=\"") + vexo::OVK_userId_allUser))
        << lastArgs("IMStreamExporter::attachUser");
    EXPECT_FALSE(recordBar()->isHidden());
    EXPECT_NE(recordBar()->clockTimerId(), 0);
    EXPECT_FALSE(t::callsNamed("IMStreamExporter::setLayout").empty()) << "the picture is laid out at the start";

    t::clearCallLog();
    recordBar()->pauseRecord_min->click();
    EXPECT_TRUE(manager()->isPaused());
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::enableExport"), "enable=0"));
    EXPECT_GE(recordBar()->width(), recordBar()->sizeHint().width()) << "the paused look is shown whole";
    frameBar()->restoreRecord->click();
    EXPECT_FALSE(manager()->isPaused());
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::enableExport"), "enable=1"));
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::stopExport").empty());

    recordBar()->stopRecord_min->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_EQ(recordBar()->clockTimerId(), 0);
    EXPECT_TRUE(frameBarIdle());
    EXPECT_EQ(notice(), QStringLiteral("会议结束后，在录像文件下查看"));
    (void)room;
}

// A stop the exporter refuses leaves the recording running: the record toolbar stays, and the
// frame toolbar, which swapped its buttons at the click, offers stop again (and, paused, continue).
TEST_F(RecordManagerTest, AStopTheExporterRefusesKeepsTheRecordingAndItsStopButton)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-mix-stop-refused");
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    struct Case {
        const char* name;
        bool paused;
    } cases[] = {{"recording", false}, {"paused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.paused)
            frameBar()->pauseRecord->click();
        t::forceResult("IMStreamExporter::stopExport", 1001);
        frameBar()->stopRecord->click();
        EXPECT_TRUE(manager()->isRecording());
        EXPECT_FALSE(recordBar()->isHidden());
        EXPECT_FALSE(frameBar()->stopRecord->isHidden());
        EXPECT_TRUE(frameBar()->startRecord->isHidden());
        EXPECT_EQ(frameBar()->restoreRecord->isHidden(), !c.paused);
        EXPECT_TRUE(frameBar()->pauseRecord->isHidden());
    }
    frameBar()->stopRecord->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_TRUE(frameBarIdle());
}

TEST_F(RecordManagerTest, MeetingRecordingsOfOneWindowShareTheFolderNamedByItsCreation)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-mix-folder");
    const QString expected = "MIX_rec-mix-folder" + manager()->createTime().toString("_yyyy-MM-dd_hh.mm.ss");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        frameBar()->startRecord->click();
        ASSERT_TRUE(manager()->isRecording());
        EXPECT_EQ(QFileInfo(manager()->getMixRecordFolder()).fileName(), expected);
        const std::string args = lastArgs("IMStreamExporter::exportToFile");
        EXPECT_TRUE(has(args, (expected + "/").toStdString())) << args;
        EXPECT_TRUE(has(args, "_.kpx")) << args;
        frameBar()->stopRecord->click();
        ASSERT_FALSE(manager()->isRecording());
    }
}

// A start while a recording runs keeps that recording and its kind, whatever the setting says now.
TEST_F(RecordManagerTest, StartWhileRecordingKeepsTheRunningRecording)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-twice");
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    const std::string id = manager()->exporterId();
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    t::clearCallLog();
    t::forceResult("IOVKScreenRecorder::start", 0);
    frameBar()->startRecord->click();
    EXPECT_TRUE(t::callsNamed("IOVKScreenRecorder::start").empty());
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::exportToFile").empty());
    EXPECT_EQ(manager()->recordKind(), CRecordManager::kMixRecord);
    EXPECT_EQ(manager()->exporterId(), id);
    frameBar()->stopRecord->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    t::clearForcedResults();
}

// The export that does not start is a failure the user is told of, never a recording.
TEST_F(RecordManagerTest, MeetingRecordingThatDoesNotStartIsReportedAsFailed)
{
    struct Case {
        const char* name;
        const char* call;
        int code;
        bool exportStopped;  // the export had started and the failure ends it
    } cases[] = {{"export refused", "IMStreamExporter::exportToFile", 1001, false},
                 {"users not attached", "IMStreamExporter::attachUser", 1008, true}};
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-mix-fail");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t::clearCallLog();
        t::forceResult(c.call, c.code);
        frameBar()->startRecord->click();
        EXPECT_FALSE(manager()->isRecording());
        EXPECT_EQ(tipText(), QStringLiteral("会议录制失败"));
        EXPECT_TRUE(recordBar()->isHidden());
        EXPECT_TRUE(frameBarIdle());
        EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), c.exportStopped ? 1u : 0u);
    }
}

// ---- folders and names ----------------------------------------------------------------------------

TEST(RecordPaths, RoomIdKeepsOnlySafeCharacters)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"123456", "123456"},    {"r-1_x", "r-1_x"},   {"../../etc", "etc"}, {"a/b\\c:d", "abcd"},
                 {"..", "room"},          {"", "room"},         {"会议42", "42"},     {"a b\tc\n", "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CRecordManager::safePathPart(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

// The recording folder: a stored folder that exists is used as it is; a missing one is made,
// one level only, and stored; one that cannot be made gives way to the default folder, which is
// stored but not made there. Without a stored folder the default folder is used, and stored only
// when it had to be made.
TEST_F(RecordManagerTest, TheRecordFolderIsMadeOneLevelAndStoredOnlyWhenItWasMissing)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString fallback = getAppDir() + "custom/Quarnets";
    testutil::TempDir dir("rec-folder");
    const QString root = QString::fromStdString(dir.path());
    ASSERT_TRUE(QDir().mkdir(root + "/there"));
    struct Case {
        const char* name;
        QString stored;
        bool fallbackExists;
        QString used;
        QString storedAfter;
        bool madeHere;  // the folder used exists afterwards
    } cases[] = {
        {"stored and there", root + "/there", true, root + "/there", root + "/there", true},
        {"stored, missing", root + "/new", true, root + "/new", root + "/new", true},
        {"stored, parent missing", root + "/gone/deeper", true, fallback, fallback, true},
        {"none, default there", QString(), true, fallback, QString(), true},
        {"none, default missing", QString(), false, fallback, fallback, true},
    };
    const QString aside = fallback + ".aside";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(fallback);
        if (!c.fallbackExists) {
            ASSERT_TRUE(QDir().rename(fallback, aside));
        }
        ScopedRecordSettings::setStoredRecordFolder(c.stored);
        EXPECT_EQ(profile->ensureRecordFolder(), c.used);
        EXPECT_EQ(ScopedRecordSettings::storedRecordFolder(), c.storedAfter);
        EXPECT_EQ(QDir(c.used).exists(), c.madeHere);
        EXPECT_FALSE(QDir(root + "/gone").exists()) << "only one level is made";
        if (!c.fallbackExists) {
            QDir(fallback).removeRecursively();
            ASSERT_TRUE(QDir().rename(aside, fallback));
        }
    }
}

TEST_F(RecordManagerTest, RoomIdWithPathCharactersStaysInsideTheRecordingFolder)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("../../up/room");
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    const QString root = QDir(CRoomProfile::Instance()->ensureRecordFolder()).absolutePath();
    const QString folder = QDir(manager()->getMixRecordFolder()).absolutePath();
    EXPECT_EQ(QFileInfo(folder).absolutePath(), root) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("MIX_uproom_")) << folder.toStdString();
    frameBar()->stopRecord->click();
}

// The exporter takes no such path; a screen recording goes there all the same.
TEST_F(RecordManagerTest, FolderWithChineseCharactersRefusesOnlyTheMeetingRecording)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString saved = profile->getRecordFolder();
    const QString chinese = getAppDir() + QStringLiteral("custom/录像");
    ASSERT_TRUE(QDir().mkpath(chinese));
    profile->setRecordFolder(chinese);
    joinAsOwner("rec-cjk");
    profile->setRecordType(CRecordManager::kMixRecord);
    t::clearCallLog();
    frameBar()->startRecord->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::exportToFile").empty());
    EXPECT_EQ(tipText(), QStringLiteral("录制文件保存路径不能包含中文字符"));
    EXPECT_TRUE(manager()->getMixRecordFolder().isEmpty());
    EXPECT_TRUE(foldersLike(chinese, "MIX_*").isEmpty());
    EXPECT_TRUE(frameBarIdle());

    profile->setRecordType(CRecordManager::kScreenRecord);
    t::forceResult("IOVKScreenRecorder::start", 0);
    frameBar()->startRecord->click();
    EXPECT_TRUE(manager()->isRecording());
    EXPECT_TRUE(manager()->screenRecordPath().startsWith(chinese + "/SCR_rec-cjk_"));
    t::forceResult("IOVKScreenRecorder::stop", 0);
    frameBar()->stopRecord->click();
    profile->setRecordFolder(saved);
}

// ---- screen recording -----------------------------------------------------------------------------

TEST_F(RecordManagerTest, ScreenRecordingStartsPausesContinuesAndStops)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    CRoomProfile::Instance()->setAudioRecordType(0);
    CRoomProfile::Instance()->setOnlyRecordAudio(false);
    joinAsOwner("rec-scr");
    t::clearCallLog();
    t::forceResult("IOVKScreenRecorder::start", 0);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    EXPECT_EQ(manager()->recordKind(), CRecordManager::kScreenRecord);
    const QString path = manager()->screenRecordPath();
    EXPECT_EQ(QFileInfo(path).dir().dirName(), "SCR_rec-scr" + QDate::currentDate().toString("_yyyy-MM-dd"));
    EXPECT_TRUE(path.endsWith("_none.mp4")) << path.toStdString();
    EXPECT_TRUE(has(lastArgs("IOVKScreenRecorder::setFileName"), QFileInfo(path).fileName().toStdString()));
    EXPECT_TRUE(has(lastArgs("IOVKScreenRecorder::setFrameRate"), "15"));
    EXPECT_TRUE(has(lastArgs("IOVKScreenRecorder::setBitrate"), "2457600"));
    EXPECT_FALSE(t::callsNamed("IOVKScreenRecorder::setSourceWindow").empty());
    EXPECT_EQ(tipText(), QStringLiteral("开始屏幕录制"));
    EXPECT_FALSE(recordBar()->isHidden());

    recordBar()->pauseRecord_min->click();
    EXPECT_EQ(t::callsNamed("IOVKScreenRecorder::pause").size(), 1u);
    EXPECT_TRUE(manager()->isPaused());
    recordBar()->restoreRecord_min->click();
    EXPECT_EQ(t::callsNamed("IOVKScreenRecorder::resume").size(), 1u);
    EXPECT_FALSE(manager()->isPaused());

    // A second start while one runs changes nothing.
    t::clearCallLog();
    frameBar()->startRecord->click();
    EXPECT_TRUE(t::callsNamed("IOVKScreenRecorder::start").empty());
    EXPECT_EQ(manager()->screenRecordPath(), path);

    t::forceResult("IOVKScreenRecorder::stop", 0);
    frameBar()->stopRecord->click();
    EXPECT_EQ(t::callsNamed("IOVKScreenRecorder::stop").size(), 1u);
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_TRUE(frameBarIdle());
    EXPECT_EQ(notice(), QStringLiteral("录像文件已保存"));
}

// A screen recorder that cannot start (1001): no recording, the buttons back to idle, and no day
// folder left behind for a recording that never was.
TEST_F(RecordManagerTest, ScreenRecordingThatDoesNotStartLeavesNothing)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    joinAsOwner("rec-scr-fail");
    t::forceResult("IOVKScreenRecorder::start", 1001);
    const QString root = CRoomProfile::Instance()->ensureRecordFolder();
    const QStringList before = foldersLike(root, "SCR_rec-scr-fail*");
    t::clearCallLog();
    frameBar()->startRecord->click();
    EXPECT_EQ(t::callsNamed("IOVKScreenRecorder::start").size(), 1u);
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_TRUE(manager()->screenRecordPath().isEmpty());
    EXPECT_TRUE(frameBarIdle()) << "the stop button was clicked";
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_EQ(foldersLike(root, "SCR_rec-scr-fail*"), before);
}

TEST_F(RecordManagerTest, ScreenRecordingNamesItsFileByAudioChoice)
{
    struct Case {
        int audio;
        bool onlyAudio;
        const char* ending;
    } cases[] = {{0, false, "_none.mp4"}, {1, false, "_all.mp4"}, {2, true, "_self.mp3"}, {3, false, "_others.mp4"}};
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    joinAsOwner("rec-scr-names");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        CRoomProfile::Instance()->setAudioRecordType(c.audio);
        CRoomProfile::Instance()->setOnlyRecordAudio(c.onlyAudio);
        t::forceResult("IOVKScreenRecorder::start", 0);
        frameBar()->startRecord->click();
        ASSERT_TRUE(manager()->isRecording());
        EXPECT_TRUE(manager()->screenRecordPath().endsWith(c.ending)) << manager()->screenRecordPath().toStdString();
        t::forceResult("IOVKScreenRecorder::stop", 0);
        frameBar()->stopRecord->click();
        ASSERT_FALSE(manager()->isRecording());
    }
}

// With the microphone closed, "all" records the others only and "self" nothing; opening it
// brings the chosen mode back.
TEST_F(RecordManagerTest, ScreenRecordingAudioFollowsTheMicrophone)
{
    struct Case {
        int chosen;
        int closed;
    } cases[] = {{0, 0}, {1, 3}, {2, 0}, {3, 3}};
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    joinAsOwner("rec-scr-audio");
    t::forceResult("IOVKScreenRecorder::start", 0);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CRoomProfile::Instance()->setAudioRecordType(c.chosen);
        manager()->updateRecordAudio(false);
        EXPECT_EQ(lastArgs("IOVKScreenRecorder::setAudioMode"), "mode=" + std::to_string(c.closed));
        manager()->updateRecordAudio(true);
        EXPECT_EQ(lastArgs("IOVKScreenRecorder::setAudioMode"), "mode=" + std::to_string(c.chosen));
    }
    // The room window's own microphone state reaches the recording.
    CRoomProfile::Instance()->setAudioRecordType(1);
    m_frame->getRoomWindow()->updateMicrophoneState(false);
    EXPECT_EQ(lastArgs("IOVKScreenRecorder::setAudioMode"), "mode=3");
    t::forceResult("IOVKScreenRecorder::stop", 0);
    frameBar()->stopRecord->click();
}

// ---- cloud recording ------------------------------------------------------------------------------

class CloudRecordTest : public RecordManagerTest
{
protected:
    void SetUp() override
    {
        RecordManagerTest::SetUp();
        m_params.reset(new ScopedRoomParams([](ParamInfo& p) { p.is_cloud_record = true; }));
        ScopedRecordSettings::setRtmpSite("rtmp://127.0.0.1:1935");
        // Whatever the setting says, a room with cloud recording records to the cloud.
        CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    }
    void TearDown() override
    {
        RecordManagerTest::TearDown();
        m_params.reset();
    }
    std::vector<std::string> serverRecordWrites()
    {
        std::vector<std::string> out;
        for (const auto& c : t::callsNamed("IRoom::updateAppData"))
            if (has(c.args, "meeting_serverRecord"))
                out.push_back(has(c.args, "true") ? "true" : "false");
        return out;
    }
    std::unique_ptr<ScopedRoomParams> m_params;
};

TEST_F(CloudRecordTest, CloudRecordingStartsOnTheResultPausesAndStops)
{
    joinAsOwner("rec-cloud");
    // No server here: the engine is told to accept the push and send nothing.
    t::forceResult("exportToRtmp.result", 0);
    t::clearCallLog();
    frameBar()->startRecord->click();
    EXPECT_EQ(manager()->recordKind(), CRecordManager::kCloudRecord);
    // The engine logs the stream name hidden.
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::exportToRtmp"), "rtmp://127.0.0.1:1935/live/"))
        << lastArgs("IMStreamExporter::exportToRtmp");
    EXPECT_TRUE(manager()->isRecording()) << "starting: the exporter id is held";
    EXPECT_TRUE(recordBar()->isHidden()) << "no clock before the result";

    pump();
    EXPECT_FALSE(recordBar()->isHidden());
    EXPECT_EQ(tipText(), QStringLiteral("开始云端录制"));
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::attachUser"), vexo::OVK_userId_allUser));
    EXPECT_EQ(serverRecordWrites(), std::vector<std::string>{"true"});

    recordBar()->pauseRecord_min->click();
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::enableExport"), "enable=0"));
    recordBar()->restoreRecord_min->click();
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::enableExport"), "enable=1"));

    recordBar()->stopRecord_min->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    EXPECT_EQ(serverRecordWrites(), (std::vector<std::string>{"true", "false"}));
    EXPECT_TRUE(frameBarIdle());
}

// The cloud push goes to the server the setting rtmp_site names, always on the cloud recording's
// own stream path.
TEST_F(CloudRecordTest, CloudAddressIsTheSettingsServerWithTheFixedStreamPath)
{
    struct Case {
        const char* site;
        const char* address;  // empty: no cloud recording
    } cases[] = {{"rtmp://media.example.test", "rtmp://media.example.test/live/nativelocaltest"},
                 {"rtmp://media.example.test:1935/", "rtmp://media.example.test:1935/live/nativelocaltest"},
                 {"rtmp://media.example.test/app/stream", "rtmp://media.example.test/live/nativelocaltest"},
                 {"rtmps://media.example.test", ""},
                 {"", ""},
                 {"http://media.example.test", ""},
                 {"rtmp://", ""},
                 {"media.example.test", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(CRecordManager::cloudAddressFrom(c.site), QString(c.address));
    }
    ScopedRecordSettings::setRtmpSite(QString());
    joinAsOwner("rec-cloud-noaddr");
    t::clearCallLog();
    frameBar()->startRecord->click();
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::exportToRtmp").empty());
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(tipText(), QStringLiteral("云端录制失败"));
    EXPECT_TRUE(frameBarIdle());
}

// A push stopped while it waits for its result ends there: the engine sends no result for it,
// and the room is told that the cloud recording ended.
TEST_F(CloudRecordTest, CloudRecordingStoppedBeforeItsResultEndsThePush)
{
    joinAsOwner("rec-cloud-waiting");
    t::clearCallLog();
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording()) << "starting: the exporter id is held";
    frameBar()->stopRecord->click();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    EXPECT_EQ(serverRecordWrites(), std::vector<std::string>{"false"});
    EXPECT_TRUE(frameBarIdle());
    pump(4000);  // past the engine's wait for a server
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_NE(tipText(), QStringLiteral("开始云端录制"));
    EXPECT_EQ(serverRecordWrites(), std::vector<std::string>{"false"});
}

TEST_F(CloudRecordTest, CloudRecordingFailureResultIsShown)
{
    joinAsOwner("rec-cloud-fail");
    t::forceResult("exportToRtmp.result", 1002);
    frameBar()->startRecord->click();
    pump();
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(tipText(), QStringLiteral("云端录制失败"));
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_TRUE(frameBarIdle());
}

// ---- connection -----------------------------------------------------------------------------------

// While the room reconnects a paused recording stays paused; the reconnection ends it as the stop
// button does, with the notice where the recording is.
TEST_F(RecordManagerTest, ReconnectionStopsTheMeetingRecordingWithItsNotice)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-net");
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    recordBar()->pauseRecord_min->click();
    ASSERT_EQ(t::injectConnectionStatus(m_id, {vexo::ovk::cns_connecting}, 0), 0);
    pump(1);
    EXPECT_TRUE(manager()->isNetInterrupted());
    t::clearCallLog();
    frameBar()->restoreRecord->click();
    EXPECT_TRUE(manager()->isPaused());
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::enableExport"), "enable=0"));
    EXPECT_FALSE(frameBar()->restoreRecord->isHidden()) << "the frame toolbar still offers to continue";

    ASSERT_EQ(t::injectConnectionStatus(m_id, {vexo::ovk::cns_reconnected}, 0), 0);
    pump(1);
    EXPECT_FALSE(manager()->isNetInterrupted());
    EXPECT_FALSE(manager()->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    EXPECT_TRUE(recordBar()->isHidden());
    EXPECT_TRUE(frameBarIdle());
    EXPECT_EQ(notice(), QStringLiteral("会议结束后，在录像文件下查看"));
}

TEST_F(RecordManagerTest, HostRoleMovingAwayStopsTheRecording)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    joinAsOwner("rec-host", 1);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    ASSERT_EQ(t::setHost(m_id, "p0"), 0);
    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::WriteAppData, "meeting_host", "p0"), 0);
    pump();
    EXPECT_FALSE(m_frame->getRoomWindow()->isHost());
    EXPECT_FALSE(manager()->isRecording());
}

// ---- the mixed picture ----------------------------------------------------------------------------

// A recording made on a loaded machine may end on a picture held for tenths of a second: the
// judge's latest moments are taken no later than that picture, since a seek past it finds none.
TEST(RecordPicture, TheLastPictureIsFoundThoughItIsHeldToTheEnd)
{
    testutil::TempDir dir("rec-held-picture");
    const std::string mp4 = dir.file("held.mp4");
    // Twenty pictures a tenth of a second apart, the last one half a second late.
    const auto made = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=s=64x48:r=10:d=2", "-vf",
                                            "setpts='if(eq(N,19),PTS+0.5/TB,PTS)'", "-fps_mode", "passthrough",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", mp4});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const mixtest::MediaInfo info = mixtest::probe(mp4);
    ASSERT_TRUE(info.ok);
    const double last = recordedpicture::lastPictureMoment(mp4);
    EXPECT_NEAR(last, 2.4, 0.02);
    const double nearEnd = info.duration - 0.05;
    ASSERT_GT(nearEnd, last + 0.02);
    EXPECT_FALSE(mixtest::pictureAt(mp4, nearEnd, 64, 48).ok()) << "a seek past the last picture finds a frame";
    EXPECT_TRUE(mixtest::pictureAt(mp4, std::min(last, nearEnd), 64, 48).ok());
    EXPECT_LT(recordedpicture::lastPictureMoment(dir.file("none.mp4")), 0.0);
}

// The mixed picture is the capture size widened, each product truncated (the engine makes the
// sides even for its encoder).
TEST(RecordPicture, SidesAreWidenedAndTruncated)
{
    struct Case {
        int width, height;
        bool thumbnails;
        int outWidth, outHeight;
    } cases[] = {{640, 480, true, 777, 484},  // 777.6 x 484.8
                 {640, 480, false, 646, 484},  // 646.4 x 484.8
                 {1280, 720, true, 1555, 727},  // 1555.2 x 727.2
                 {320, 240, false, 323, 242}};  // 323.2 x 242.4
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.thumbnails ? " thumbs" : ""));
        const auto p = CRecordManager::exportParamsFor(c.width, c.height, c.thumbnails);
        EXPECT_EQ(p.width, c.outWidth);
        EXPECT_EQ(p.height, c.outHeight);
        EXPECT_EQ(p.bitrate, 500);
        EXPECT_EQ(p.frameRate, 15);
    }
}

TEST_F(RecordManagerTest, OneCentreLayoutPutsTheCentreLeftAndThumbnailsDownTheRightEdge)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    CRoomProfile::Instance()->setAttachThumbnailToRecord(true);
    RoomWindow* room = joinAsOwner("rec-centre", 3);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    EXPECT_TRUE(has(lastArgs("IMStreamExporter::exportToFile"), "width=777")) << "640 x 1.215, truncated";
    CVideoOneCenterLayout* centre = room->getVideoPage()->getCenterLayout();
    ASSERT_TRUE(centre && centre->getCenterView());
    const std::string centreId = centre->getCenterView()->getDeviceId().toStdString();
    ASSERT_FALSE(centreId.empty());
    manager()->resetRecordLayout();
    const auto views = exportedViews(room);
    ASSERT_TRUE(views.count(centreId));
    const double w = 1.0 / 1.215;
    const auto& c = views.at(centreId);
    EXPECT_NEAR(c.left, 0.005, 1e-6);
    EXPECT_NEAR(c.top, 0.005, 1e-6);
    EXPECT_NEAR(c.width, w, 1e-6);
    EXPECT_NEAR(c.height, 0.99, 1e-6);
    EXPECT_EQ(c.renderMode, 2);
    const double s = w * 0.2;
    const QList<CVideoView*> strip = centre->getVideosBar()->getVideoList()->snapshot();
    int thumbs = 0;
    for (int i = 0; i < strip.size(); ++i) {
        const std::string id = strip[i]->getDeviceId().toStdString();
        SCOPED_TRACE(id);
        if (id.empty() || id == centreId || !strip[i]->isVisible()) {
            EXPECT_TRUE(id.empty() || id == centreId || !views.count(id));
            continue;
        }
        ASSERT_TRUE(views.count(id));
        const auto& v = views.at(id);
        EXPECT_NEAR(v.left, 1.0 - s - 0.005, 1e-6);
        EXPECT_NEAR(v.top, (s + 0.005) * i + 0.005, 1e-6) << "placed by its place in the strip";
        EXPECT_NEAR(v.width, s, 1e-6);
        EXPECT_NEAR(v.height, s, 1e-6);
        ++thumbs;
    }
    EXPECT_GE(thumbs, 1);
    EXPECT_EQ(views.size(), size_t(thumbs) + 1);
    frameBar()->stopRecord->click();
}

TEST_F(RecordManagerTest, OneByOneLayoutPutsTheShownTilesInTheGridCells)
{
    RoomWindow* room = recordInGallery("rec-grid", 3);
    ASSERT_TRUE(manager()->isRecording());
    CVideoPage* page = room->getVideoPage();
    Clayoutpage* grid = page->getOneByOneLayout()->currentPage();
    ASSERT_NE(grid, nullptr);
    const int cols = grid->columns();
    ASSERT_GT(cols, 0);
    const int count = grid->GetVideoList().Count();
    const int rows = (count + cols - 1) / cols;
    const double w = std::round((1.0 - (cols + 1) * 0.005) / cols * 10000) / 10000;
    const double h = std::round((1.0 - (rows + 1) * 0.005) / rows * 10000) / 10000;
    const auto views = exportedViews(room);
    int n = 0;
    for (CVideoView* tile : page->getViewList()) {
        if (!tile->isVisible())
            continue;
        const std::string id = tile->getDeviceId().toStdString();
        SCOPED_TRACE(id);
        if (!id.empty()) {
            ASSERT_TRUE(views.count(id));
            const auto& v = views.at(id);
            const int col = n % cols;
            const int row = n / cols;
            EXPECT_NEAR(v.left, col * 0.005 + 0.005 + col * w, 1e-5);
            EXPECT_NEAR(v.top, row * 0.005 + 0.005 + row * h, 1e-5);
            EXPECT_NEAR(v.width, w, 1e-6);
            EXPECT_NEAR(v.height, h, 1e-6);
        }
        ++n;
    }
    EXPECT_GE(views.size(), 2u);

    // A device leaving the picture is dropped from the exporter's layout.
    const std::string gone = views.begin()->first;
    room->detachFromMixRecord(gone);
    t::clearCallLog();
    room->attachToMixRecord(std::string());
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::setLayout").empty()) << "an empty id changes nothing";
    room->attachToMixRecord(gone);
    EXPECT_EQ(t::callsNamed("IMStreamExporter::setLayout").size(), 1u);
    room->resetRecordLayout();
    EXPECT_EQ(t::callsNamed("IMStreamExporter::setLayout").size(), 2u);
    frameBar()->stopRecord->click();
}

// The record toolbar (录制中, pause, stop, the clock) shows over the wall while recording: in the
// gallery it lies over no tile, in a window of the demo's size and in a small one.
TEST_F(RecordManagerTest, InTheGalleryTheRecordToolbarLiesOverNoTile)
{
    RoomWindow* room = recordInGallery("rec-bar", 3);
    ASSERT_TRUE(manager()->isRecording());
    for (const QSize size : {QSize(1100, 700), QSize(1024, 576)}) {
        SCOPED_TRACE(size.width());
        m_frame->resize(size);
        room->showToolbar(true);
        pump(100);
        RecordToolbar* bar = recordBar();
        ASSERT_TRUE(bar->isVisible());
        const QRect place = bar->geometry();
        EXPECT_TRUE(room->rect().contains(place)) << "the record toolbar leaves the room";
        int tiles = 0;
        for (CVideoView* tile : room->getVideoPage()->getViewList()) {
            if (!tile->isVisible())
                continue;
            ++tiles;
            const QRect shown(room->mapFromGlobal(tile->mapToGlobal(QPoint(0, 0))), tile->size());
            EXPECT_FALSE(place.intersects(shown)) << "the record toolbar lies over " << tile->getUid().toStdString();
        }
        EXPECT_GE(tiles, 4);
    }
    frameBar()->stopRecord->click();
}

// Three columns give cells of 0.98 / 3 rounded to four places, at 0.005, 0.3367 and 0.6684.
TEST_F(RecordManagerTest, NineTilesMakeAThreeByThreeGrid)
{
    RoomWindow* room = recordInGallery("rec-grid9", 8);
    ASSERT_TRUE(manager()->isRecording());
    CVideoPage* page = room->getVideoPage();
    Clayoutpage* grid = page->getOneByOneLayout()->currentPage();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetVideoList().Count(), 9);
    ASSERT_EQ(grid->columns(), 3);
    std::set<int> lefts;
    std::set<int> tops;
    for (const auto& kv : exportedViews(room)) {
        EXPECT_NEAR(kv.second.width, 0.3267, 1e-6);
        EXPECT_NEAR(kv.second.height, 0.3267, 1e-6);
        lefts.insert(int(std::lround(kv.second.left * 10000)));
        tops.insert(int(std::lround(kv.second.top * 10000)));
    }
    EXPECT_EQ(lefts, (std::set<int>{50, 3367, 6684}));
    EXPECT_EQ(tops, (std::set<int>{50, 3367, 6684}));
    frameBar()->stopRecord->click();
}

// The wall tells the recording what it shows: a switch to the one-centre layout lays the picture
// out again, and another participant's shared screen takes the centre while it is shown.
TEST_F(RecordManagerTest, TheWallHandsItsLayoutAndSharedScreensToTheRecording)
{
    RoomWindow* room = recordInGallery("rec-wall", 2);
    ASSERT_TRUE(manager()->isRecording());
    CVideoPage* page = room->getVideoPage();
    t::clearCallLog();
    page->changeVideosLayout(false, true);
    pump();
    ASSERT_TRUE(page->isCenterLayout());
    EXPECT_FALSE(t::callsNamed("IMStreamExporter::setLayout").empty()) << "the layout switch reached the recording";
    const std::string camera = page->getCenterLayout()->getCenterView()->getDeviceId().toStdString();
    ASSERT_FALSE(camera.empty());
    ASSERT_TRUE(exportedViews(room).count(camera));
    EXPECT_NEAR(exportedViews(room).at(camera).left, 0.005, 1e-6);

    ASSERT_EQ(t::participantDo(m_id, "p1", t::Action::ShareScreen), 0);
    pump(100);
    auto views = exportedViews(room);
    ASSERT_TRUE(views.count("screen:p1")) << "the shared screen joined the recording";
    EXPECT_NEAR(views.at("screen:p1").left, 0.005, 1e-6) << "in the centre";
    EXPECT_FALSE(views.count(camera)) << "the camera left the centre to the screen";

    ASSERT_EQ(t::participantDo(m_id, "p1", t::Action::StopScreen), 0);
    pump(100);
    EXPECT_FALSE(exportedViews(room).count("screen:p1")) << "the ended share left the recording";
    frameBar()->stopRecord->click();
}

// The last participant who leaves the gallery leaves the recording too: the wall is rebuilt for
// the one who stays, and the recording's picture with it.
TEST_F(RecordManagerTest, TheLastPeerLeavingTheGalleryLeavesTheRecordingsPicture)
{
    RoomWindow* room = recordInGallery("rec-alone", 2);
    ASSERT_TRUE(manager()->isRecording());
    ASSERT_TRUE(exportedViews(room).count("camera:p0"));
    ASSERT_TRUE(exportedViews(room).count("camera:p1"));
    ASSERT_EQ(t::participantDo(m_id, "p0", t::Action::Leave), 0);
    ASSERT_EQ(t::participantDo(m_id, "p1", t::Action::Leave), 0);
    pump(100);
    EXPECT_FALSE(room->getVideoPage()->isCenterLayout()) << "the gallery stays the choice";
    const auto views = exportedViews(room);
    EXPECT_FALSE(views.count("camera:p0")) << "a participant who left is still recorded";
    EXPECT_FALSE(views.count("camera:p1")) << "a participant who left is still recorded";
    frameBar()->stopRecord->click();
}

// What the two local kinds leave is what a user gets: the screen recording plays as H.264, and
// the meeting recording is a .kpx that Kelpin converts into an MP4 with picture and sound.
TEST_F(RecordManagerTest, TheScreenAndMeetingKindsLeaveFilesThatPlay)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kScreenRecord);
    CRoomProfile::Instance()->setAudioRecordType(0);
    CRoomProfile::Instance()->setOnlyRecordAudio(false);
    joinAsOwner("rec-files", 2);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    const QString screenFile = manager()->screenRecordPath();
    pump(2000);  // the screen recorder follows the engine's clock
    frameBar()->stopRecord->click();
    ASSERT_FALSE(manager()->isRecording());
    EXPECT_EQ(notice(), QStringLiteral("录像文件已保存"));
    const mixtest::MediaInfo screen = mixtest::probe(screenFile.toStdString());
    ASSERT_EQ(screen.video.size(), 1u) << screenFile.toStdString();
    EXPECT_EQ(screen.video[0].codec, "h264");

    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    frameBar()->startRecord->click();
    ASSERT_TRUE(manager()->isRecording());
    QString mp4;
    recordAndConvert(20, mp4);
    ASSERT_FALSE(mp4.isEmpty());
    const mixtest::MediaInfo converted = mixtest::probe(mp4.toStdString());
    ASSERT_EQ(converted.video.size(), 1u) << mp4.toStdString();
    EXPECT_EQ(converted.video[0].codec, "h264");
    EXPECT_EQ(converted.audio.size(), 1u);
}

// ---- what the meeting recording shows -----------------------------------------------------------

class MeetingRecordingPictureTest : public RecordManagerTest
{
protected:
    // Records for about three seconds in the layout the wall shows, converts with Kelpin and
    // checks that the picture has the size the export asked for and that every view of the
    // export's layout shows a moving picture at its place. Not longer: about four seconds in, the
    // simulated participants' changing levels make another of them the lecturer, and the wall,
    // and with it the recording, changes the layout the judge holds it to.
    void recordAndJudge(RoomWindow* room, int askedWidth, int askedHeight, size_t expectedViews)
    {
        ASSERT_TRUE(manager()->isRecording());
        manager()->resetRecordLayout();
        const auto views = exportedViews(room);
        ASSERT_EQ(views.size(), expectedViews);
        const QString folder = manager()->getMixRecordFolder();
        QString mp4;
        recordAndConvert(30, mp4);
        if (!mp4.isEmpty())
            recordedpicture::judge(mp4.toStdString(), views, askedWidth, askedHeight);
        keepOnFailure(folder);
        ASSERT_FALSE(mp4.isEmpty());
    }
};

TEST_F(MeetingRecordingPictureTest, OneCentreRecordingShowsTheCentreLargeAndTheStripSmall)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    CRoomProfile::Instance()->setAttachThumbnailToRecord(true);
    RoomWindow* room = joinAsOwner("rec-centre-picture", 3);
    // Wide enough for the strip to show every tile.
    m_frame->resize(1500, 800);
    pump(100);
    ASSERT_TRUE(room->getVideoPage()->isCenterLayout());
    frameBar()->startRecord->click();
    // The centre and the two others of the strip (the own camera is closed: no picture).
    recordAndJudge(room, 776, 484, 3);
}

TEST_F(MeetingRecordingPictureTest, OneCentreRecordingWithoutThumbnailsShowsTheCentreAlone)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    CRoomProfile::Instance()->setAttachThumbnailToRecord(false);
    RoomWindow* room = joinAsOwner("rec-centre-alone", 3);
    ASSERT_TRUE(room->getVideoPage()->isCenterLayout());
    frameBar()->startRecord->click();
    recordAndJudge(room, 646, 484, 1);
}

TEST_F(MeetingRecordingPictureTest, OneByOneRecordingShowsEveryShownTileInItsCell)
{
    RoomWindow* room = recordInGallery("rec-grid-picture", 3);
    recordAndJudge(room, 646, 484, 3);
}

// The user's own open camera is one of the attached participants: its tile's cell shows it.
TEST_F(MeetingRecordingPictureTest, TheOwnCameraIsRecordedInItsCell)
{
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    std::vector<Peer> peers = {{"p0", "Peer 0"}, {"p1", "Peer 1"}};
    RoomWindow* room = joinWith("rec-own-camera", true, peers, true);
    m_frame->resize(1100, 700);
    pump(100);
    room->getVideoPage()->changeVideosLayout(false, true);
    pump();
    ASSERT_FALSE(room->getVideoPage()->isCenterLayout());
    frameBar()->startRecord->click();
    recordAndJudge(room, 646, 484, 3);
}
