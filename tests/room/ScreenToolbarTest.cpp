// The toolbar of the local screen share: shown with its auto-hide timer, slid up when left idle
// and down again from its strip (on a test clock, the slide finished by hand), clicks that land
// on the window itself, its place on one and two screens, the blinking recording mark with a
// single timer, notices at the screen's corner; and in a room: the remote-control menu following
// joins and leaves, choosing an entry (invitation, its failures, ending a control), the control
// marks set and cleared, and the chat entry's unread count.
#include "AppUtils.h"
#include "CNumToolButton.h"
#include "CRecordManager.h"
#include "CRemoteMod.h"
#include "CTipsDlg.h"
#include "CFloatVideos.h"
#include "CUsersPage.h"
#include "CVideoPage.h"
#include "RecordTestSupport.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

const QVector<QRect> kOneScreen = {QRect(0, 0, 1920, 1080)};
// A second screen right of the first, its top edge lower than the desktop's.
const QVector<QRect> kTwoScreens = {QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 1024)};

// A monotonic clock the test moves by hand.
struct TestClock {
    qint64 ms = 100000;
    ScreenToolbar::Clock fn()
    {
        return [this]() { return ms; };
    }
};

// Runs the slide to its end, as the animation's own timer would.
void finishSlide(ScreenToolbar& bar)
{
    QPropertyAnimation* slide = bar.slideAnimation();
    ASSERT_EQ(slide->state(), QAbstractAnimation::Running);
    slide->setCurrentTime(slide->direction() == QAbstractAnimation::Forward ? slide->duration() : 0);
    ASSERT_EQ(slide->state(), QAbstractAnimation::Stopped);
}

void sendMove(QWidget* target, QPoint global)
{
    QMouseEvent move(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
}

void sendPress(QWidget* target, QPoint global)
{
    QMouseEvent press(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

QPoint centreOf(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

int timersOf(QObject* object)
{
    return QAbstractEventDispatcher::instance()->registeredTimers(object).size();
}

QStringList entryNames(ScreenToolbar* bar)
{
    QStringList names;
    for (QAction* a : bar->remoteUserlist->actions())
        names << a->objectName();
    return names;
}

// A toolbar on its own (no room window), on one screen and the test clock, shown.
class ShownToolbar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar.setClock(clock.fn());
        bar.setScreenSource([]() { return kOneScreen; });
        bar.setScreenNum(0);
        bar.show();
    }
    // One tick of the auto-hide timer.
    void tickAutoHide() { tick(&bar, bar.autoHideTimerId()); }

    TestClock clock;
    ScreenToolbar bar{nullptr, nullptr};
};

}  // namespace

// ---- showing, sliding and hiding ----------------------------------------------------------------

TEST_F(ShownToolbar, ShowRunsOneAutoHideTimerAndHideStopsIt)
{
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(bar.isFullyShown());
    EXPECT_NE(bar.autoHideTimerId(), 0);
    EXPECT_EQ(bar.pos(), QPoint(bar.pos_x(), bar.pos_y()));
    bar.show();
    EXPECT_EQ(timersOf(&bar), 1) << "showing again replaces the timer";
    bar.hide();
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(bar.autoHideTimerId(), 0);
    EXPECT_EQ(timersOf(&bar), 0);
}

TEST_F(ShownToolbar, IdleButtonsSlideItUpToItsStripAfterSixSeconds)
{
    clock.ms += 6000;
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown()) << "6000 ms is not yet older than six seconds";
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
    clock.ms += 1;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->direction(), QAbstractAnimation::Backward);
    finishSlide(bar);
    EXPECT_EQ(bar.pos(), QPoint(bar.pos_x(), bar.pos_y() + bar.pos_y_showpart()));
    EXPECT_EQ(bar.pos_y_showpart(), -60) << "only the 30 px strip of the 90 px toolbar stays";
    // Nothing moved over the strip: it stays up.
    clock.ms += 600;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(ShownToolbar, AMoveOverTheStripBringsItDownOnTheNextTick)
{
    clock.ms += 7000;
    tickAutoHide();
    finishSlide(bar);
    clock.ms += 3000;
    // The strip's tracking widget restarts the strip's activity.
    sendMove(bar.lowerRow(), centreOf(bar.lowerRow()));
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->direction(), QAbstractAnimation::Forward);
    finishSlide(bar);
    EXPECT_EQ(bar.pos(), QPoint(bar.pos_x(), bar.pos_y()));
    // The slide down counts as activity over the buttons: six more seconds before it goes up.
    clock.ms += 5000;
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown());
}

// A move over a row is dated by the toolbar's own clock at the move, whatever real time passes
// until the toolbar next looks: here none does, and the test clock alone makes the move old.
TEST_F(ShownToolbar, AMoveOverARowAgesByTheToolbarsClockAlone)
{
    // Each row restarts a time of the toolbar's own, the one the toolbar reads.
    ASSERT_NE(bar.upperRow()->getTrackTime(), nullptr);
    ASSERT_NE(bar.lowerRow()->getTrackTime(), nullptr);
    ASSERT_NE(bar.upperRow()->getTrackTime(), bar.lowerRow()->getTrackTime());

    // Over the buttons: the move counts from its own moment, and 6001 ms after it by the
    // toolbar's clock the toolbar is idle enough to slide up.
    clock.ms += 3000;
    sendMove(bar.upperRow(), centreOf(bar.upperRow()));
    clock.ms += 3001;
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown()) << "the move over the buttons was not counted";
    clock.ms += 3000;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "the move over the buttons was aged by another clock";
    finishSlide(bar);

    // Over the strip: a second later by the toolbar's clock the move is too old to bring it down.
    clock.ms += 10000;
    sendMove(bar.lowerRow(), centreOf(bar.lowerRow()));
    clock.ms += 1000;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "the move over the strip was aged by another clock";
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
}

// A clock set later dates both rows' activity anew on itself: here one far behind the clock
// before, against which the older dates would never age.
TEST_F(ShownToolbar, AClockSetLaterDatesTheActivityAnewOnIt)
{
    TestClock later;
    later.ms = 0;
    bar.setClock(later.fn());
    later.ms += 6000;
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown());
    later.ms += 1;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "the buttons' activity was not dated on the new clock";
    finishSlide(bar);
    later.ms += 600;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "the strip's activity was not dated on the new clock";
}

// An empty clock puts the real monotonic one back: the test clock's hour no longer ages the
// toolbar.
TEST_F(ShownToolbar, AnEmptyClockPutsTheRealOneBack)
{
    bar.setClock(ScreenToolbar::Clock());
    clock.ms += 3600 * 1000;
    tickAutoHide();
    EXPECT_TRUE(bar.isFullyShown());
}

TEST_F(ShownToolbar, AnOpenMenuKeepsItDown)
{
    for (QMenu* menu : {bar.allothersmenu, bar.remoteUserlist}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        menu->popup(bar.pos());
        clock.ms += 7000;
        tickAutoHide();
        EXPECT_TRUE(bar.isFullyShown());
        menu->close();
        clock.ms += 6001;
        tickAutoHide();
        EXPECT_FALSE(bar.isFullyShown()) << "idle again from the menu's close";
        finishSlide(bar);
        bar.show();
    }
}

// Sliding up dates the strip's last move five seconds further back: a pointer that crossed the
// strip in the seconds before the toolbar went up (here 2 s before) does not bring it straight
// down again.
TEST_F(ShownToolbar, AMoveOverTheStripBeforeItSlidUpDoesNotBringItBack)
{
    clock.ms += 4000;
    sendMove(bar.lowerRow(), centreOf(bar.lowerRow()));
    clock.ms += 2001;
    tickAutoHide();
    ASSERT_FALSE(bar.isFullyShown()) << "idle buttons for more than six seconds";
    finishSlide(bar);
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "the move before the slide up brought the toolbar back";
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
    clock.ms += 600;
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown());
}

TEST_F(ShownToolbar, StaleStripActivityAfterShowDoesNotBringItDown)
{
    bar.moveAnimation(false);
    finishSlide(bar);
    tickAutoHide();
    EXPECT_FALSE(bar.isFullyShown()) << "show() dates the strip's activity five seconds back";
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(ShownToolbar, HoveringTheStripSlidesItDownAtOnceButNotOnStopSharing)
{
    bar.moveAnimation(false);
    finishSlide(bar);
    sendMove(&bar, centreOf(bar.upperRow()));
    EXPECT_FALSE(bar.isFullyShown()) << "a move outside the strip";
    // 停止共享 shows on the strip and takes its click there: the hand on it leaves the toolbar
    // where it is, or the button would slide away from under the click.
    sendMove(&bar, centreOf(bar.sharestop));
    EXPECT_FALSE(bar.isFullyShown()) << "the pointer on 停止共享 slid the toolbar";
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
    const QPoint stripLeft = bar.lowerRow()->mapToGlobal(QPoint(3, bar.lowerRow()->height() / 2));
    ASSERT_FALSE(bar.sharestop->rect().contains(bar.sharestop->mapFromGlobal(stripLeft)));
    sendMove(&bar, stripLeft);
    EXPECT_TRUE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->direction(), QAbstractAnimation::Forward);
}

TEST_F(ShownToolbar, AnotherSlideWhileOneRunsChangesNothing)
{
    bar.moveAnimation(false);
    bar.moveAnimation(true);
    EXPECT_FALSE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->direction(), QAbstractAnimation::Backward);
}

// A slide runs from its far end: one asked for where the toolbar stands would make it jump.
TEST_F(ShownToolbar, ASlideToWhereItStandsChangesNothing)
{
    for (const bool down : {true, false}) {
        SCOPED_TRACE(down ? "down" : "slid up");
        if (!down) {
            bar.moveAnimation(false);
            finishSlide(bar);
        }
        const QPoint at = bar.pos();
        bar.moveAnimation(down);
        EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(bar.pos(), at);
        EXPECT_EQ(bar.isFullyShown(), down);
    }
}

TEST_F(ShownToolbar, AHiddenToolbarIgnoresItsTicks)
{
    const int timer = bar.autoHideTimerId();
    bar.QWidget::hide();  // not through hide(): the timer stays
    clock.ms += 10000;
    tick(&bar, timer);
    EXPECT_TRUE(bar.isFullyShown());
    EXPECT_EQ(bar.slideAnimation()->state(), QAbstractAnimation::Stopped);
}

// ---- presses that reach the window --------------------------------------------------------------

TEST_F(ShownToolbar, APressOnTheStripClicksStopEvenWhenItLandsOnTheWindow)
{
    bar.moveAnimation(false);
    finishSlide(bar);
    QSignalSpy stop(bar.sharestop, &QToolButton::clicked);
    sendPress(&bar, centreOf(bar.sharestop));
    EXPECT_EQ(stop.count(), 1);
    // With the pointer over the toolbar the button takes the press itself (and stops on the
    // release): a forwarded press must not stop a second time.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&bar, &enter);
    sendPress(&bar, centreOf(bar.sharestop));
    EXPECT_EQ(stop.count(), 1) << "stop clicked twice by one press under the pointer";
}

TEST_F(ShownToolbar, APressOnAButtonAreaClicksItOnlyWhileThePointerIsOutside)
{
    struct Case {
        QToolButton* button;
        bool checkable;
    };
    const Case cases[] = {{bar.sc_microphone, true},
                          {bar.sc_locacamera, true},
                          {bar.sc_userslist, false},
                          {bar.sc_annotation, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QSignalSpy clicked(c.button, &QToolButton::clicked);
        const bool before = c.button->isChecked();
        sendPress(&bar, centreOf(c.button));
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(c.button->isChecked(), c.checkable ? !before : false);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(&bar, &enter);
        sendPress(&bar, centreOf(c.button));
        EXPECT_EQ(clicked.count(), 1) << "the button takes a press under the pointer itself";
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&bar, &leave);
    }
}

// ---- placement ----------------------------------------------------------------------------------

TEST(ScreenToolbarPlacement, CentredAtTheTopOfTheSelectedScreen)
{
    struct Case {
        const char* name;
        QVector<QRect> screens;
        int asked;
        int used;
    };
    const Case cases[] = {{"one screen", kOneScreen, 0, 0},
                          {"one screen, index beyond", kOneScreen, 1, 0},
                          {"two screens, first", kTwoScreens, 0, 0},
                          {"two screens, second", kTwoScreens, 1, 1},
                          {"two screens, index beyond", kTwoScreens, 2, 0},
                          {"negative index", kTwoScreens, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenToolbar bar(nullptr, nullptr);
        bar.setScreenSource([&]() { return c.screens; });
        bar.resize(300, 90);
        bar.setScreenNum(c.asked);
        EXPECT_EQ(bar.screenNum(), c.used);
        const QRect s = c.screens[c.used];
        EXPECT_EQ(bar.pos_x(), s.x() + (s.width() - 300) / 2);
        EXPECT_EQ(bar.pos_y(), s.y());
        EXPECT_EQ(bar.pos_y_showpart(), 30 - 90);
        // The slide runs between the strip alone and the whole toolbar on the same screen.
        EXPECT_EQ(bar.slideAnimation()->startValue().toPoint(), QPoint(bar.pos_x(), s.y() - 60));
        EXPECT_EQ(bar.slideAnimation()->endValue().toPoint(), QPoint(bar.pos_x(), s.y()));
    }
}

TEST(ScreenToolbarPlacement, OddWidthsRoundTowardZero)
{
    ScreenToolbar bar(nullptr, nullptr);
    bar.setScreenSource([]() { return QVector<QRect>{QRect(-1280, 0, 1280, 1024)}; });
    bar.resize(301, 90);
    bar.setScreenNum(0);
    EXPECT_EQ(bar.pos_x(), -1280 + 489);
}

TEST(ScreenToolbarPlacement, TheToolbarIsAToolWindowOnTopWithFiveCountedButtons)
{
    ScreenToolbar bar(nullptr, nullptr);
    EXPECT_TRUE(bar.isWindow());
    EXPECT_TRUE(bar.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(bar.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(bar.windowFlags() & Qt::Tool, Qt::Tool);
    EXPECT_EQ(bar.height(), 90);
    EXPECT_EQ(bar.width(), 250);
    EXPECT_TRUE(bar.sc_remotectrl->isHidden());
    EXPECT_TRUE(bar.sc_recordingTip->isHidden());
    EXPECT_EQ(bar.roomid->text(), QStringLiteral("ID:r1000"));
    bar.setRoomId("4711");
    EXPECT_EQ(bar.roomid->text(), QStringLiteral("ID:4711"));
    QStringList entries;
    for (QAction* a : bar.allothersmenu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(entries, (QStringList{"chatslist", "inviteing", "-", "room_exit"}));
    QToolButton* extra = bar.addScreenButton("extra", "Extra", true);
    EXPECT_EQ(extra->parentWidget(), bar.upperRow());
    EXPECT_TRUE(extra->isCheckable());
    EXPECT_EQ(extra->toolTip(), QStringLiteral("Extra"));
    QAction* action = bar.addMenuAction("more", "More");
    EXPECT_EQ(bar.allothersmenu->actions().last(), action);
    EXPECT_TRUE(action->isCheckable());
}

// ---- recording mark and notices -----------------------------------------------------------------

TEST(ScreenToolbarRecording, TheMarkBlinksOnOneTimerHoweverOftenItIsSwitchedOn)
{
    ScreenToolbar bar(nullptr, nullptr);
    bar.setRecordingState(true);
    const int first = bar.blinkTimerId();
    bar.setRecordingState(true);
    EXPECT_EQ(bar.blinkTimerId(), first);
    EXPECT_EQ(timersOf(&bar), 1);
    EXPECT_FALSE(bar.sc_recordingTip->isHidden());
    bar.show();
    tick(&bar, bar.blinkTimerId());
    EXPECT_TRUE(bar.sc_recordingTip->isChecked());
    tick(&bar, bar.blinkTimerId());
    EXPECT_FALSE(bar.sc_recordingTip->isChecked());
    tick(&bar, bar.blinkTimerId());
    bar.setRecordingState(false);
    EXPECT_EQ(bar.blinkTimerId(), 0);
    EXPECT_TRUE(bar.sc_recordingTip->isHidden());
    EXPECT_FALSE(bar.sc_recordingTip->isChecked()) << "no mark left in its blinking look";
    bar.hide();
    EXPECT_EQ(timersOf(&bar), 0);
}

TEST(ScreenToolbarRecording, NoticesSitAtTheTopRightOfTheToolbarsScreen)
{
    ScreenToolbar bar(nullptr, nullptr);
    bar.setScreenSource([]() { return kTwoScreens; });
    bar.setScreenNum(1);
    EXPECT_EQ(bar.tipsDialog(), nullptr);
    bar.showTipsDlg(QStringLiteral("主持人已变更"));
    CTipsDlg* box = bar.tipsDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->message(), QStringLiteral("主持人已变更"));
    EXPECT_EQ(box->pos(), QPoint(1920 + 1280 - box->width() - 10, 200 + 10));
    EXPECT_TRUE(box->closeTimer()->isActive()) << "closes by itself";
    bar.showTipsDlg(QStringLiteral("again"));
    EXPECT_EQ(bar.tipsDialog(), box) << "one box for the toolbar's lifetime";
}

// ---- the remote-control menu on its own ---------------------------------------------------------

TEST(ScreenToolbarUsers, TheMenuListsEachParticipantOnceWithAPlaceholderWhenEmpty)
{
    ScreenToolbar bar(nullptr, nullptr);
    EXPECT_EQ(entryNames(&bar), QStringList{"nobojet"});
    EXPECT_EQ(bar.remoteUserlist->actions().first()->text(), QStringLiteral("无用户可邀请"));
    bar.updateUserList("u-b", "Bea");
    EXPECT_EQ(entryNames(&bar), QStringList{"u-b"});
    bar.updateUserList("u-c", "Cai");
    bar.updateUserList("u-b", "Bea");  // reported again on a reconnect
    EXPECT_EQ(entryNames(&bar), (QStringList{"u-b", "u-c"}));
    QAction* b = bar.userEntry("u-b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QStringLiteral("Bea"));
    EXPECT_EQ(b->data().toInt(), 0);
    EXPECT_FALSE(b->isCheckable());
    bar.updateUserList("u-b", QString(), false);
    EXPECT_EQ(entryNames(&bar), QStringList{"u-c"});
    bar.updateUserList("u-x", QString(), false);
    EXPECT_EQ(entryNames(&bar), QStringList{"u-c"}) << "an unknown leaver changes nothing";
    bar.updateUserList("u-c", QString(), false);
    EXPECT_EQ(entryNames(&bar), QStringList{"nobojet"});
}

TEST(ScreenToolbarUsers, TheRemoteButtonShowsOnlyWithRemoteControlOn)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        ScopedRoomParams params([&](ParamInfo& p) { p.is_remote_control_on = on; });
        ScreenToolbar bar(nullptr, nullptr);
        bar.showInviteRemoteBtn(true);
        EXPECT_EQ(!bar.sc_remotectrl->isHidden(), on);
        if (on) {
            EXPECT_GE(bar.width(), bar.minimumSizeHint().width()) << "room for the extra button";
            bar.showInviteRemoteBtn(false);
            EXPECT_TRUE(bar.sc_remotectrl->isHidden());
        }
    }
}

TEST(ScreenToolbarUsers, TheChatEntryCarriesTheUnreadCountWhileTheBadgeShowsIt)
{
    ScreenToolbar bar(nullptr, nullptr);
    const QString chat = getStringVar("ovk3.meeting.chat");
    auto openAndClose = [&]() {
        QTimer::singleShot(0, bar.allothersmenu, &QMenu::close);
        bar.sc_allothers->click();
    };
    bar.sc_allothers->setNum("3");
    openAndClose();
    EXPECT_EQ(bar.chatslist->text(), chat + " (3)");
    bar.sc_allothers->showTip(false);  // read
    openAndClose();
    EXPECT_EQ(bar.chatslist->text(), chat);
}

// ---- in a room ----------------------------------------------------------------------------------

class ScreenToolbarRoomTest : public JoinedRoomTest
{
protected:
    RoomWindow* joinWithPeers()
    {
        return joinWith("screenbar-room", true, {{"u-b", "Bea"}, {"u-c", "Cai"}});
    }
    // The local user shares his first screen through the room window.
    void shareScreen(RoomWindow* window)
    {
        vexo::ovk::IMScreen* screen = vexo::ovk::IMScreen::getScreen(window->getRoom());
        std::vector<vexo::ovk::ScreenWindow> sources;
        screen->getScreenWindows(sources);
        ASSERT_FALSE(sources.empty());
        QVector<vexo::ovk::ScreenWindow> none;
        window->startScreen(sources.front(), none);
        pump();
        ASSERT_TRUE(window->isLocalScreenShared());
        t::clearCallLog();
    }
    size_t calls(const std::string& name) const { return t::callsNamed(name).size(); }
    ScopedRoomParams m_params{[](ParamInfo& p) { p.is_remote_control_on = true; }};
};

TEST_F(ScreenToolbarRoomTest, TheMenuFollowsJoinsAndLeavesWithoutTheLocalUser)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    EXPECT_EQ(entryNames(bar), (QStringList{"u-b", "u-c"}));
    ASSERT_EQ(t::addParticipant(m_id, "u-d", "Dan"), 0);
    pump();
    EXPECT_EQ(entryNames(bar), (QStringList{"u-b", "u-c", "u-d"}));
    ASSERT_NE(bar->userEntry("u-d"), nullptr);
    EXPECT_EQ(bar->userEntry("u-d")->text(), QStringLiteral("Dan"));
    for (const char* leaver : {"u-b", "u-c", "u-d"})
        ASSERT_EQ(t::removeParticipant(m_id, leaver), 0);
    pump();
    EXPECT_EQ(entryNames(bar), QStringList{"nobojet"});
}

// A rename reaches the invitation menu, as the room tells it (the participant renamed himself) and
// as the host makes it (the engine took the name): the entry shows the new name, its control
// mark kept, and choosing it asks by the new name too.
TEST_F(ScreenToolbarRoomTest, TheMenuTakesARenamedParticipantsNewName)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    CUsersPage* users = window->getUsersPage();
    QSignalSpy renamed(users, &CUsersPage::userRenamed);
    bar->updateInviteUserStatus("u-c", 1);
    ASSERT_EQ(bar->userEntry("u-c")->text(), QStringLiteral("Cai (控制)"));

    ASSERT_EQ(t::participantDo(m_id, "u-b", t::Action::Rename, "Beatrix"), 0);
    pump();
    ASSERT_EQ(renamed.count(), 1) << "the room told of the rename";
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Beatrix"));

    users->setNameAsker([](const QString&, QString& chosen) {
        chosen = QStringLiteral("Caius");
        return true;
    });
    users->renameUser("u-c");
    pump();
    ASSERT_GE(renamed.count(), 2) << "the host's rename";
    EXPECT_EQ(bar->userEntry("u-c")->text(), QStringLiteral("Caius (控制)")) << "the mark stays";
    EXPECT_EQ(bar->userEntry("u-c")->data().toInt(), 1000);
    EXPECT_EQ(entryNames(bar), (QStringList{"u-b", "u-c"})) << "a rename adds and removes no entry";

    // The question asks by the name the menu shows.
    ModalAnswers answers;
    QString asked;
    answers.push([&asked](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            asked += l->text();
        d->reject();
    });
    bar->userEntry("u-b")->trigger();
    EXPECT_TRUE(asked.contains(QStringLiteral("Beatrix"))) << asked.toStdString();
}

// A menu takes "&" for the mark of a shortcut key: names with it show as typed (the menu shows an
// entry's text with its marks taken out, as iconText gives it), with a control mark too, after a
// rename and after a control ends; the invitation asks by the name as typed.
TEST_F(ScreenToolbarRoomTest, NamesWithAnAmpersandShowAsTypedInTheMenu)
{
    RoomWindow* window = joinWith("screenbar-ampersand", true, {{"u-b", "Benito &<b>B</b>"}, {"u-c", "Cai"}});
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    auto shown = [&](const char* uid) { return bar->userEntry(uid)->iconText(); };
    EXPECT_EQ(shown("u-b"), QStringLiteral("Benito &<b>B</b>"));
    bar->updateInviteUserStatus("u-b", 1);
    EXPECT_EQ(shown("u-b"), QStringLiteral("Benito &<b>B</b> (控制)"));
    ASSERT_EQ(t::participantDo(m_id, "u-c", t::Action::Rename, "Q&A && more"), 0);
    pump();
    EXPECT_EQ(shown("u-c"), QStringLiteral("Q&A && more"));
    {
        ModalAnswers answers;  // ending his control asks nothing
        bar->userEntry("u-b")->trigger();
    }
    EXPECT_EQ(shown("u-b"), QStringLiteral("Benito &<b>B</b>")) << "his control ended";
    ModalAnswers answers;
    QString asked;
    answers.push([&asked](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            asked += l->text();
        d->reject();
    });
    bar->userEntry("u-c")->trigger();
    EXPECT_TRUE(asked.contains(QStringLiteral("Q&A && more"))) << asked.toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("Q&&A"))) << asked.toStdString();
}

// Remote control reaches Windows clients only: participants of other platforms, joining before
// or after the local user, are not offered in the menu.
TEST_F(ScreenToolbarRoomTest, OnlyWindowsParticipantsAreOfferedForRemoteControl)
{
    const std::string room = "screenbar-platforms";
    const auto add = [&](const char* id, const char* name, const char* platform) {
        t::ParticipantOptions options;
        options.platform = platform;
        return t::addParticipant(room, id, name, options);
    };
    ASSERT_EQ(add("u-w", "Win", "win"), 0);
    ASSERT_EQ(add("u-m", "Mac", "mac"), 0);
    RoomWindow* window = joinWith(room, true, {});
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    EXPECT_EQ(entryNames(bar), QStringList{"u-w"});
    for (const char* platform : {"linux", "android", "ios"})
        ASSERT_EQ(add(platform, platform, platform), 0);
    ASSERT_EQ(add("u-w2", "Win 2", "win"), 0);
    pump();
    EXPECT_EQ(entryNames(bar), (QStringList{"u-w", "u-w2"}));
    EXPECT_NE(window->getUsersPage()->getUserPageUi()->getUserItem("u-m"), nullptr) << "listed all the same";
}

TEST_F(ScreenToolbarRoomTest, ChoosingAParticipantInvitesHimAndFailuresShowTheirTip)
{
    struct Case {
        int result;
        const char* tip;
    };
    const Case cases[] = {{0, ""},
                          {2004, "请先结束当前用户控制!"},
                          {2003, "邀请失败,你正在控制对方!!"},
                          {1001, "邀请失败,当前正在邀请,请不要重复邀请!"}};
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        window->showTipsMsg(QString());
        t::clearCallLog();
        if (c.result != 0)
            t::forceResult("IRemoteEnd::inviteCtrl", c.result);
        ModalAnswers answers;
        answers.push([](QDialog* d) { d->accept(); });
        bar->userEntry("u-b")->trigger();
        EXPECT_EQ(answers.left(), 0u) << "the local user was asked first";
        EXPECT_EQ(calls("IRemoteEnd::inviteCtrl"), 1u);
        EXPECT_EQ(tipText(), QString::fromUtf8(c.tip));
        t::clearForcedResults();
    }
    t::clearCallLog();
    bar->updateUserList("u-b", QString(), false);
    bar->updateUserList("u-c", QString(), false);
    bar->remoteUserlist->actions().first()->trigger();  // the placeholder
    EXPECT_EQ(calls("IRemoteEnd::inviteCtrl"), 0u);
}

TEST_F(ScreenToolbarRoomTest, ControlMarksAreSetAndClearedOnlyWhileTheLocalScreenIsShared)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    bar->updateInviteUserStatus("u-b", 1);
    EXPECT_EQ(bar->inviteEntry("u-b"), nullptr) << "nothing is shared";
    // Another participant's share on the wall is no share of this computer.
    ASSERT_EQ(t::participantDo(m_id, "u-c", t::Action::ShareScreen), 0);
    pump();
    ASSERT_TRUE(window->isLocalScreenShared()) << "the screen page shows the share";
    bar->updateInviteUserStatus("u-b", 1);
    EXPECT_EQ(bar->inviteEntry("u-b"), nullptr) << "the local user does not share";
    ASSERT_EQ(t::participantDo(m_id, "u-c", t::Action::StopScreen), 0);
    pump();
    shareScreen(window);

    bar->updateInviteUserStatus("u-b", 1);
    bar->updateInviteUserStatus("u-b", 1);
    ASSERT_NE(bar->inviteEntry("u-b"), nullptr);
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Bea (控制)")) << "marked once";
    EXPECT_EQ(bar->userEntry("u-b")->data().toInt(), 1000);
    bar->updateInviteUserStatus("u-c", 1);
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Bea"));
    EXPECT_EQ(bar->userEntry("u-b")->data().toInt(), 0);
    EXPECT_EQ(bar->userEntry("u-c")->text(), QStringLiteral("Cai (控制)"));
    bar->updateInviteUserStatus("u-c", 7);
    EXPECT_NE(bar->inviteEntry("u-c"), nullptr) << "other statuses change nothing";
    bar->updateInviteUserStatus("u-c", 1003);
    EXPECT_EQ(bar->userEntry("u-c")->text(), QStringLiteral("Cai"));
    EXPECT_EQ(bar->inviteEntry("u-c"), nullptr);

    bar->updateInviteUserStatus("u-b", 1);
    bar->clearInviteUserStatus();
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Bea"));
    EXPECT_EQ(bar->inviteEntry("u-b"), nullptr);

    // The room window clears them when the connection comes back.
    bar->updateInviteUserStatus("u-b", 1);
    window->onConnectionStatus(vexo::ovk::cns_reconnected);
    EXPECT_EQ(bar->inviteEntry("u-b"), nullptr);
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Bea"));
}

TEST_F(ScreenToolbarRoomTest, TheRemoteButtonSaysBeingControlledOnlyWhileSomeoneControls)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    const QString controlled = getStringVar("ovk3.meeting.becontroled");
    const QString invite = getStringVar("ovk3.meeting.remote_control_invite");
    ASSERT_FALSE(invite.isEmpty());
    EXPECT_EQ(bar->sc_remotectrl->text(), invite) << "nobody controls yet";
    bar->updateInviteUserStatus("u-b", 1);
    EXPECT_EQ(bar->sc_remotectrl->text(), controlled);
    EXPECT_EQ(bar->sc_remotectrl->toolTip(), controlled);
    bar->updateInviteUserStatus("u-b", 1003);
    EXPECT_EQ(bar->sc_remotectrl->text(), invite) << "his control ended";
    bar->updateInviteUserStatus("u-c", 1);
    bar->clearInviteUserStatus();
    EXPECT_EQ(bar->sc_remotectrl->text(), invite) << "cleared with the marks";
    bar->updateInviteUserStatus("u-c", 1);
    ModalAnswers answers;
    bar->userEntry("u-c")->trigger();
    EXPECT_EQ(bar->sc_remotectrl->text(), invite) << "the user ended his control";
}

TEST_F(ScreenToolbarRoomTest, ChoosingTheControllingParticipantEndsHisControl)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    bar->updateInviteUserStatus("u-c", 1);
    ModalAnswers answers;  // no question may be asked
    bar->userEntry("u-c")->trigger();
    EXPECT_EQ(calls("IRemoteEnd::stopCtrl"), 1u);
    EXPECT_EQ(calls("IRemoteEnd::inviteCtrl"), 0u);
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_EQ(bar->userEntry("u-c")->text(), QStringLiteral("Cai"));
    EXPECT_EQ(bar->userEntry("u-c")->data().toInt(), 0);
}

TEST_F(ScreenToolbarRoomTest, AChatMessageSetsTheBadgeAndBringsTheToolbarDown)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    TestClock clock;
    bar->setClock(clock.fn());
    bar->show();
    bar->moveAnimation(false);
    finishSlide(*bar);
    // The buttons were idle long before the message.
    clock.ms += 20000;
    ASSERT_EQ(t::participantDo(m_id, "u-b", t::Action::Chat, "hello"), 0);
    pump();
    EXPECT_EQ(bar->sc_allothers->tipText(), QStringLiteral("1"));
    EXPECT_TRUE(bar->isFullyShown());
    // The slide down starts the buttons' idle time afresh: the toolbar stays down for the six
    // seconds that follow it, and goes up after them.
    finishSlide(*bar);
    clock.ms += 600;
    tick(bar, bar->autoHideTimerId());
    EXPECT_TRUE(bar->isFullyShown()) << "slid up again at the next check";
    clock.ms += 5400;
    tick(bar, bar->autoHideTimerId());
    EXPECT_TRUE(bar->isFullyShown()) << "6000 ms after the message is not yet older than six seconds";
    clock.ms += 1;
    tick(bar, bar->autoHideTimerId());
    EXPECT_FALSE(bar->isFullyShown()) << "idle for more than six seconds after the message";
}

TEST_F(ScreenToolbarRoomTest, AChatMessageLeavesTheToolbarThatIsDownWhereItIs)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    TestClock clock;
    bar->setClock(clock.fn());
    bar->setScreenSource([]() { return kOneScreen; });
    bar->setScreenNum(0);
    bar->show();
    const QPoint at = bar->pos();
    ASSERT_EQ(t::participantDo(m_id, "u-b", t::Action::Chat, "hello"), 0);
    pump();
    EXPECT_EQ(bar->sc_allothers->tipText(), QStringLiteral("1"));
    EXPECT_TRUE(bar->isFullyShown());
    EXPECT_EQ(bar->slideAnimation()->state(), QAbstractAnimation::Stopped) << "the toolbar jumped up to slide down";
    EXPECT_EQ(bar->pos(), at);
}

TEST_F(ScreenToolbarRoomTest, SharingShowsTheToolbarMarkedWhileRecordingAndStoppingHidesIt)
{
    ScopedRecordSettings settings;
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    EXPECT_FALSE(bar->isVisible());
    window->getFrameToolbar()->startRecord->click();
    ASSERT_TRUE(window->getRecordManager()->isRecording());

    shareScreen(window);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_NE(bar->autoHideTimerId(), 0);
    EXPECT_EQ(bar->screenNum(), window->getCurrentScreenNum());
    EXPECT_TRUE(bar->sc_annotation->isEnabled());
    EXPECT_FALSE(bar->sc_recordingTip->isHidden()) << "a recording runs";
    EXPECT_NE(bar->blinkTimerId(), 0);
    EXPECT_FALSE(bar->sc_remotectrl->isHidden()) << "a whole desktop may be handed to control";

    window->getRecordToolbar()->stopRecord_min->click();
    ASSERT_FALSE(window->getRecordManager()->isRecording());
    EXPECT_TRUE(bar->sc_recordingTip->isHidden());
    EXPECT_EQ(bar->blinkTimerId(), 0);

    bar->updateInviteUserStatus("u-b", 1);
    bar->sharestop->click();
    pump();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->autoHideTimerId(), 0);
    EXPECT_FALSE(bar->sc_remotectrl->isHidden()) << "offered again; the next share's publication decides";
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Bea")) << "the share's control marks end with it";
}

TEST_F(ScreenToolbarRoomTest, SharingWithoutARecordingShowsNoMark)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    shareScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->sc_recordingTip->isHidden());
    EXPECT_EQ(bar->blinkTimerId(), 0);
}

// The toolbar stands in for the hidden room while the share runs: closing it (the window
// manager's close, Alt+F4 once it has the focus) ends the share as 停止共享 does and brings the
// room back, rather than leaving the share running with no way to stop it on the screen; the next
// share shows the toolbar again.
TEST_F(ScreenToolbarRoomTest, ClosingTheToolbarEndsTheShareAsStopSharingDoes)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(shareScreen(window));
    ScreenToolbar* bar = window->getScreenToolbar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_FALSE(m_frame->isVisible()) << "the room hides while its screen is shared";

    EXPECT_FALSE(bar->close()) << "the close is taken as a stop, not as a close of the toolbar";
    pump();
    EXPECT_FALSE(window->isLocalScreenShared()) << "the share goes on without its toolbar";
    EXPECT_EQ(calls("IMScreen::unpublishLocalScreen"), 1u);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(m_frame->isVisible()) << "the room did not come back";

    ASSERT_NO_FATAL_FAILURE(shareScreen(window));
    EXPECT_TRUE(bar->isVisible()) << "the next share has no toolbar";
}


// A stop the engine refuses leaves the share running: its toolbar comes back with a tip, so that
// the user sees the share goes on and can stop it again, and the room stays hidden meanwhile.
TEST_F(ScreenToolbarRoomTest, AStopTheEngineRefusesBringsTheToolbarBackWithATip)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(shareScreen(window));
    ScreenToolbar* bar = window->getScreenToolbar();
    ASSERT_TRUE(bar->isVisible());
    t::forceResult("IMScreen::unpublishLocalScreen", 1001);
    bar->sharestop->click();
    pump();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_EQ(tipText(), QStringLiteral("停止共享失败，屏幕仍在共享中"));
    bar->sharestop->click();
    pump();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(m_frame->isVisible());
}

// A screen index the desktop does not have, below 0 too, puts the toolbar on the first screen.
TEST(ScreenToolbarPlacement, AnIndexOutsideTheScreensSelectsTheFirst)
{
    ScreenToolbar bar(nullptr, nullptr);
    bar.setScreenSource([] { return QVector<QRect>{QRect(0, 0, 1280, 720), QRect(1280, 0, 1024, 768)}; });
    for (int n : {1, -1, 2, 7}) {
        SCOPED_TRACE(n);
        bar.setScreenNum(n);
        EXPECT_EQ(bar.screenNum(), n == 1 ? 1 : 0);
    }
}

// A share started in full screen ends in full screen: the frame comes back filling the screen and
// the float window, which held the videos during the share, stays; outside full screen the wall
// takes the videos back.
TEST_F(ScreenToolbarRoomTest, StoppingAShareKeepsTheFloatWindowOnlyInFullScreen)
{
    ScopedRoomParams avc([](ParamInfo& p) {
        p.is_remote_control_on = true;
        p.is_auto_avc_mode = false;
    });
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    CVideoPage* page = window->getVideoPage();
    if (!page->isCenterLayout())
        window->showVideoLayout();
    ASSERT_TRUE(page->isCenterLayout());
    for (bool fullScreen : {true, false}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "normal");
        if (fullScreen != m_frame->isFullScreen())
            window->showFrameScreen();
        ASSERT_EQ(m_frame->isFullScreen(), fullScreen);
        ASSERT_NO_FATAL_FAILURE(shareScreen(window));
        ASSERT_TRUE(page->getFloatVideos()->isVisible()) << "the share shows the videos in the float window";
        window->getScreenToolbar()->sharestop->click();
        pump();
        EXPECT_TRUE(m_frame->isVisible());
        EXPECT_EQ(m_frame->isFullScreen(), fullScreen);
        EXPECT_EQ(page->getFloatVideos()->isVisible(), fullScreen);
        EXPECT_EQ(page->isFloat(), fullScreen) << "the videos stay in the float window only in full screen";
    }
}

// Presses on the room window reach the screen toolbar only while the local screen is shared.
TEST_F(ScreenToolbarRoomTest, PressesOnTheRoomReachTheScreenToolbarOnlyDuringAShare)
{
    RoomWindow* window = joinWithPeers();
    ASSERT_NE(window, nullptr);
    ScreenToolbar* bar = window->getScreenToolbar();
    struct PressCounter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            presses += e->type() == QEvent::MouseButtonPress;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    auto press = [window] {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), window->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &e);
    };
    press();
    EXPECT_EQ(counter.presses, 0) << "nothing is shared";
    ASSERT_NO_FATAL_FAILURE(shareScreen(window));
    press();
    EXPECT_EQ(counter.presses, 1);
    bar->removeEventFilter(&counter);
}
