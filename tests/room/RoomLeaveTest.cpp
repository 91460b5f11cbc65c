// The roads out of a room: each ends the frame once, tells the opener once and hands the room
// back to the engine.
#include "AppUtils.h"
#include "CCloseGuest.h"
#include "CCloseMaster.h"
#include "CHttpHandle.h"
#include "CFloatVideos.h"
#include "CWhiteBoard.h"
#include "CUsersPage.h"
#include "CRemoteMod.h"
#include "CChatsPage.h"
#include "CAudioPage.h"
#include "CRecordManager.h"
#include "CScreenPage.h"
#include "CVideoPage.h"
#include "RecordTestSupport.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "ScreenToolbar.h"
#include "ui_CCloseGuest.h"
#include "ui_CCloseMaster.h"

#include "CRoomProfile.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

// Whether the program was asked to quit: an event loop started after the request ends at once.
// The request is then taken back (an application loop is run and left), so that the tests after
// this one have their event loops.
bool quitAskedAndTakenBack()
{
    QEventLoop probe;
    QTimer::singleShot(50, &probe, [&probe] { probe.exit(0); });
    const bool asked = probe.exec() == -1;
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return asked;
}

struct Joined {
    QPointer<CWndManger> frame;
    std::unique_ptr<Opener> opener;
};

}  // namespace

class RoomLeaveTest : public RoomTest
{
protected:
    // The record button makes a meeting recording here (a screen recording by default).
    void SetUp() override
    {
        RoomTest::SetUp();
        m_recordSettings.reset(new ScopedRecordSettings);
        CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    }
    void TearDown() override
    {
        RoomTest::TearDown();
        m_recordSettings.reset();
    }
    std::unique_ptr<ScopedRecordSettings> m_recordSettings;

    Joined joinRoom(const std::string& id, bool owner, bool confirm = true)
    {
        t::addParticipant(id, "p1", "Peer");
        if (!owner)
            t::setHost(id, "p1");
        Joined j;
        j.frame = openFrame(QString::fromStdString(id));
        j.opener.reset(new Opener(j.frame));
        j.frame->setIsNotifyDlg(confirm);
        EXPECT_EQ(j.frame->Join("Me", "u-me", "", owner), 0);
        pump();
        j.frame->show();
        pump();
        return j;
    }

    void expectEndedOnce(const Joined& j, int reason)
    {
        EXPECT_TRUE(j.frame.isNull());
        EXPECT_EQ(j.opener->closeReasons, std::vector<int>{reason});
        EXPECT_TRUE(j.opener->frameAliveAtClose);
        EXPECT_EQ(j.opener->destroyedCount, 1);
        EXPECT_EQ(t::callsNamed("IRoom::release").size(), 1u);
    }
};

TEST_F(RoomLeaveTest, UserLeavesWithoutConfirmation)
{
    Joined j = joinRoom("leave-plain", false, false);
    ModalAnswers answers;
    j.frame->getRoomWindow()->getFrameToolbar()->room_exit->click();
    pump();
    EXPECT_TRUE(answers.seen.empty());
    expectEndedOnce(j, 0);
    EXPECT_EQ(t::callsNamed("IRoom::leave").size(), 1u);
    EXPECT_TRUE(t::callsNamed("IRoom::close").empty());
}

// The pages stay their modules' listeners until the room goes: the leave sequence releases the
// room and deletes the pages without withdrawing any page's registration.
TEST_F(RoomLeaveTest, PagesAreListedInTheirOrderAndNeverWithdrawTheirListeners)
{
    Joined j = joinRoom("leave-pages", false, false);
    RoomWindow* room = j.frame->getRoomWindow();
    const QList<CModBase*> expected{room->getAudioPage(), room->getVideoPage(), room->getScreenPage(),
                                    room->getUsersPage(), room->getChatsPage(), room->getRemoteMod()};
    EXPECT_EQ(room->pageList(), expected);
    EXPECT_FALSE(room->pageList().contains(room->getWhiteBoard()));
    room->getFrameToolbar()->room_exit->click();
    pump();
    expectEndedOnce(j, 0);
    const char* modules[] = {"IMUserManager", "IMAudio", "IMVideo", "IMChat", "IMScreen", "IMWhiteboard", "IRemoteCtrl"};
    for (const char* module : modules) {
        SCOPED_TRACE(module);
        const auto calls = t::callsNamed(std::string(module) + "::setListener");
        EXPECT_FALSE(calls.empty()) << "the page registered itself";
        for (const auto& call : calls)
            EXPECT_EQ(call.args.find("null"), std::string::npos) << call.args;
    }
}

TEST_F(RoomLeaveTest, GuestCancelsThenLeaves)
{
    Joined j = joinRoom("leave-guest", false, true);
    ModalAnswers answers;
    answers.push([](QDialog* d) { static_cast<CCloseGuest*>(d)->form()->pushButton_cancel->click(); });
    j.frame->getRoomWindow()->getFrameToolbar()->room_exit->click();
    pump();
    ASSERT_FALSE(j.frame.isNull());
    EXPECT_TRUE(j.frame->isVisible());
    EXPECT_TRUE(j.opener->closeReasons.empty());
    EXPECT_TRUE(t::callsNamed("IRoom::leave").empty());

    answers.push([](QDialog* d) { static_cast<CCloseGuest*>(d)->form()->pushButton_leave->click(); });
    j.frame->getRoomWindow()->getFrameToolbar()->room_exit->click();
    pump();
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"CCloseGuest", "CCloseGuest"}));
    expectEndedOnce(j, 0);
}

TEST_F(RoomLeaveTest, ReasonsEndTheRoomWithTheirMessage)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&, RoomWindow*)> cause;
        int reason;
        QString message;   // empty: no dialog at all
    } cases[] = {
        {"kicked out", [](const std::string& id, RoomWindow*) { t::participantDo(id, "p1", t::Action::KickLocalUser); },
         808, getStringVar("ovk3.meeting.tip.kicked_out_notify")},
        {"meeting ended", [](const std::string& id, RoomWindow*) { t::participantDo(id, "p1", t::Action::CloseRoom); },
         809, QString()},
        {"silent", [](const std::string&, RoomWindow* w) { w->leaveSilently(); }, 457, QString()},
        {"connection lost", [](const std::string& id, RoomWindow*) { t::injectConnectionStatus(id, {3}, 0); }, -1,
         getStringVar("ovk3.join.fail.connect_server")},
        {"login expired",
         [](const std::string&, RoomWindow* w) {
             RoomLock answer;
             answer.ret = 10004;
             emit CHttpHandle::Instance()->sig_room_lock_respond(true, answer);
         },
         10004, QStringLiteral("登录失效，请重新登录！")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartEngine());
        const std::string id = "leave-reason-" + std::to_string(n++);
        Joined j = joinRoom(id, false, true);
        t::clearCallLog();
        ModalAnswers answers;
        QString shown;
        bool cancelHidden = false;
        answers.push([&](QDialog* d) {
            auto* guest = qobject_cast<CCloseGuest*>(d);
            ASSERT_NE(guest, nullptr);
            shown = guest->tips();
            cancelHidden = guest->form()->pushButton_cancel->isHidden();
            guest->form()->toolButton_close->click();
        });
        c.cause(id, j.frame->getRoomWindow());
        pump(10);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answers.seen.empty());
        } else {
            EXPECT_EQ(shown, c.message);
            EXPECT_TRUE(cancelHidden);
        }
        expectEndedOnce(j, c.reason);
    }
}

TEST_F(RoomLeaveTest, KickOutWhileTheGuestIsAskedShowsTheKickOnce)
{
    const std::string id = "leave-kick-asked";
    Joined j = joinRoom(id, false, true);
    ModalAnswers answers;
    answers.push([id](QDialog*) { t::participantDo(id, "p1", t::Action::KickLocalUser); });
    QString shown;
    answers.push([&shown](QDialog* d) {
        auto* guest = static_cast<CCloseGuest*>(d);
        shown = guest->tips();
        guest->form()->pushButton_leave->click();
    });
    j.frame->getRoomWindow()->getFrameToolbar()->room_exit->click();
    pump();
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"CCloseGuest", "CCloseGuest"}));
    EXPECT_EQ(shown, getStringVar("ovk3.meeting.tip.kicked_out_notify"));
    expectEndedOnce(j, 808);
}

// Two leave requests in a row (a leave indication and a lost connection, say) end the room once.
TEST_F(RoomLeaveTest, ASecondLeaveRequestAfterTheRoomWasLeftDoesNothing)
{
    Joined j = joinRoom("leave-twice", false, true);
    RoomWindow* room = j.frame->getRoomWindow();
    ModalAnswers answers;
    // A leave dialog the second request might open is answered, and counted.
    answers.push([](QDialog* d) { d->done(0); });
    room->leaveSilently();
    room->onRoomdoleave();
    pump();
    EXPECT_TRUE(answers.seen.empty()) << "the second request asked nothing";
    expectEndedOnce(j, 457);
    EXPECT_EQ(t::callsNamed("IRoom::leave").size(), 1u);
}

// An expired login closes the room from the lock answer, past the leave request: the recording
// is finished before the room goes all the same.
TEST_F(RoomLeaveTest, AnExpiredLoginFinishesTheRecording)
{
    Joined j = joinRoom("leave-expired", true);
    RoomWindow* room = j.frame->getRoomWindow();
    room->getFrameToolbar()->startRecord->click();
    ASSERT_TRUE(room->getRecordManager()->isRecording());
    const QString recorded = room->getRecordManager()->getMixRecordFolder();
    t::clearCallLog();
    ModalAnswers answers;
    answers.push([](QDialog* d) { static_cast<CCloseGuest*>(d)->form()->toolButton_close->click(); });
    RoomLock answer;
    answer.ret = 10004;
    emit CHttpHandle::Instance()->sig_room_lock_respond(true, answer);
    pump();
    EXPECT_EQ(answers.seen, std::vector<std::string>{"CCloseGuest"});
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    EXPECT_FALSE(QDir(recorded).entryList({"*.kpx"}, QDir::Files).isEmpty()) << recorded.toStdString();
    expectEndedOnce(j, 10004);
}

TEST_F(RoomLeaveTest, HostChoices)
{
    struct Case {
        const char* name;
        int button;   // 0 cancel, 1 leave, 2 finish
    } cases[] = {{"cancel", 0}, {"leave", 1}, {"end for all", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartEngine());
        Joined j = joinRoom("host-" + std::to_string(n++), true);
        RoomWindow* room = j.frame->getRoomWindow();
        room->getFrameToolbar()->startRecord->click();
        ASSERT_TRUE(room->getRecordManager()->isRecording());
        const QString recorded = room->getRecordManager()->getMixRecordFolder();
        ASSERT_FALSE(recorded.isEmpty());
        t::clearCallLog();
        ModalAnswers answers;
        answers.push([&c](QDialog* d) {
            Ui::close_master* ui = static_cast<CCloseMaster*>(d)->form();
            (c.button == 0 ? ui->pushButton_cancel : c.button == 1 ? ui->pushButton_leave : ui->pushButton_finish)
                ->click();
        });
        room->getFrameToolbar()->room_exit->click();
        pump();
        EXPECT_EQ(answers.seen, std::vector<std::string>{"CCloseMaster"});
        if (c.button == 0) {
            ASSERT_FALSE(j.frame.isNull());
            EXPECT_TRUE(j.opener->closeReasons.empty());
            EXPECT_TRUE(room->getRecordManager()->isRecording());
            EXPECT_TRUE(t::callsNamed("IMStreamExporter::stopExport").empty());
            EXPECT_TRUE(t::callsNamed("IRoom::leave").empty());
            delete j.frame.data();
            pump();
            continue;
        }
        EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
        EXPECT_EQ(t::callsNamed("IRoom::close").size(), c.button == 2 ? 1u : 0u);
        EXPECT_EQ(t::callsNamed("IRoom::leave").size(), 1u);
        // The lobby converts the meeting's recordings when the frame tells it of the close, after
        // the room has been left: the frame still names their folder then, and the folder holds
        // the finished recording.
        EXPECT_EQ(j.opener->mixFolderAtClose, recorded) << "the converter would be handed no folder";
        EXPECT_FALSE(QDir(recorded).entryList({"*.kpx"}, QDir::Files).isEmpty()) << recorded.toStdString();
        expectEndedOnce(j, 0);
    }
}

TEST_F(RoomLeaveTest, RecordToolbarPausesAndRestoresWithoutStopping)
{
    Joined j = joinRoom("record-pause", true);
    RoomWindow* room = j.frame->getRoomWindow();
    CRecordManager* manager = room->getRecordManager();
    room->getFrameToolbar()->startRecord->click();
    ASSERT_TRUE(manager->isRecording());
    EXPECT_TRUE(manager->getMixRecordFolder().contains("MIX_"));
    RecordToolbar* bar = room->getRecordToolbar();
    EXPECT_FALSE(bar->isHidden());

    t::clearCallLog();
    bar->pauseRecord_min->click();
    EXPECT_TRUE(manager->isRecording());
    EXPECT_TRUE(manager->isPaused());
    EXPECT_TRUE(bar->pauseRecord_min->isHidden());
    EXPECT_FALSE(bar->restoreRecord_min->isHidden());
    bar->restoreRecord_min->click();
    EXPECT_TRUE(manager->isRecording());
    EXPECT_FALSE(manager->isPaused());
    EXPECT_TRUE(t::callsNamed("IMStreamExporter::stopExport").empty());
    const auto enables = t::callsNamed("IMStreamExporter::enableExport");
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_NE(enables[0].args.find("enable=0"), std::string::npos) << enables[0].args;
    EXPECT_NE(enables[1].args.find("enable=1"), std::string::npos) << enables[1].args;

    bar->stopRecord_min->click();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(t::callsNamed("IMStreamExporter::stopExport").size(), 1u);
    delete j.frame.data();
    pump();
}

namespace {

// The profile as on a fresh install: no recording folder chosen yet.
void forgetRecordFolder()
{
    {
        QSettings settings(getAppDir() + "custom/setting.ini", QSettings::IniFormat);
        settings.setValue("setting/scRecordedFilesPath", QString());
    }
    CRoomProfile::Instance()->LoadSettings();
}

QStringList mixFolders(const QString& root)
{
    return QDir(root).entryList({"MIX_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// On a fresh install the room records into the fallback folder and stores it, so the lobby,
// which lists the stored folder, finds the recording without anyone opening the settings.
TEST_F(RoomLeaveTest, FirstRecordingGoesIntoTheStoredFolder)
{
    forgetRecordFolder();
    // A fresh install has no default folder either: the one the room makes is the one it stores.
    const QString fallback = getAppDir() + "custom/Quarnets";
    const QString aside = fallback + ".aside";
    const bool hadFallback = QDir(fallback).exists();
    if (hadFallback) {
        ASSERT_TRUE(QDir().rename(fallback, aside));
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    ASSERT_TRUE(profile->getRecordFolder().isEmpty());
    Joined j = joinRoom("record-first", true);
    CRecordManager* manager = j.frame->getRoomWindow()->getRecordManager();
    j.frame->getRoomWindow()->getFrameToolbar()->startRecord->click();
    ASSERT_TRUE(manager->isRecording());
    const QString stored = profile->getRecordFolder();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(QFileInfo(manager->getMixRecordFolder()).absolutePath(), QFileInfo(stored).absoluteFilePath());
    EXPECT_EQ(QSettings(getAppDir() + "custom/setting.ini", QSettings::IniFormat)
                  .value("setting/scRecordedFilesPath")
                  .toString(),
              stored);
    EXPECT_EQ(profile->ensureRecordFolder(), stored);
    manager->slot_stopRecord();
    delete j.frame.data();
    pump();
    if (hadFallback) {
        QDir(fallback).removeRecursively();
        ASSERT_TRUE(QDir().rename(aside, fallback));
    }
}

// A recording that never started leaves no MIX_ folder behind to show as a recording.
TEST_F(RoomLeaveTest, FailedRecordingStartLeavesNoFolder)
{
    struct Case {
        const char* name;
        int forced;  // the result the engine is told to give
    } cases[] = {{"export failed to start", 1001}, {"export refused", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetRecordFolder();
        const QStringList before = mixFolders(getAppDir() + "custom/Quarnets");
        Joined j = joinRoom("record-fail-" + std::to_string(n++), true);
        if (c.forced != 0)
            t::forceResult("IMStreamExporter::exportToFile", c.forced);
        CRecordManager* manager = j.frame->getRoomWindow()->getRecordManager();
        j.frame->getRoomWindow()->getFrameToolbar()->startRecord->click();
        EXPECT_FALSE(manager->isRecording());
        const QString root = CRoomProfile::Instance()->ensureRecordFolder();
        ASSERT_FALSE(root.isEmpty());
        EXPECT_EQ(mixFolders(root), before) << mixFolders(root).join(",").toStdString();
        delete j.frame.data();
        pump();
    }
}

// Closing the float window while the host shares his screen ends the program as closing the
// room would: the host is asked how to leave and may stay (the float window comes back); when he
// leaves, the share ends with its toolbar, the room is left and released, the opener is told, and
// only then is the program asked to quit.
TEST_F(RoomLeaveTest, ClosingTheVisibleFloatWindowDuringAShareClosesTheRoomThenQuits)
{
    Joined j = joinRoom("leave-float", true);
    RoomWindow* room = j.frame->getRoomWindow();
    QVector<vexo::ovk::ScreenWindow> none;
    room->startScreen(firstScreen(room->getScreenPage()->getModule()), none);
    pump();
    ASSERT_TRUE(room->isLocalScreenShared());
    QPointer<CFloatVideos> floatWnd = room->getVideoPage()->getFloatVideos();
    ASSERT_TRUE(floatWnd && floatWnd->isVisible());
    QPointer<ScreenToolbar> bar = room->getScreenToolbar();
    ASSERT_TRUE(bar && bar->isVisible());
    t::clearCallLog();

    ModalAnswers answers;
    answers.push([](QDialog* d) { static_cast<CCloseMaster*>(d)->form()->pushButton_cancel->click(); });
    floatWnd->close();
    pump();
    EXPECT_EQ(answers.seen, std::vector<std::string>{"CCloseMaster"});
    EXPECT_FALSE(quitAskedAndTakenBack());
    ASSERT_FALSE(j.frame.isNull());
    EXPECT_TRUE(room->isLocalScreenShared());
    EXPECT_TRUE(floatWnd->isVisible()) << "the float window of a room that stays is gone";
    EXPECT_TRUE(t::callsNamed("IRoom::leave").empty());

    answers.push([](QDialog* d) { static_cast<CCloseMaster*>(d)->form()->pushButton_leave->click(); });
    floatWnd->close();
    pump();
    EXPECT_TRUE(quitAskedAndTakenBack());
    EXPECT_EQ(t::callsNamed("IRoom::leave").size(), 1u);
    t::ParticipantState me;
    EXPECT_FALSE(t::participantState("leave-float", "u-me", me) && me.screenPublished)
        << "the others still see the shared screen";
    EXPECT_TRUE(bar.isNull() || !bar->isVisible()) << "the screen toolbar stays up";
    EXPECT_TRUE(floatWnd.isNull() || !floatWnd->isVisible());
    expectEndedOnce(j, 0);
}
