// The room window on its own time and in its own space: the auto-hide timers, the bitstream
// title, the network picture, full screen and Escape, the more menu per role, and where a resize
// puts the toolbars, tips, network window and video wall. Timers are ticked directly.
#include "AppUtils.h"
#include "CNumToolButton.h"
#include "CTipsMsg.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "CVideosBar.h"
#include "CRecordManager.h"
#include "RecordTestSupport.h"
#include "CnetStateDlg.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

QRect inRoom(QWidget* widget, RoomWindow* room)
{
    return QRect(widget->mapTo(room, QPoint(0, 0)), widget->size());
}

// The strip's shown tiles and page buttons together, in room coordinates.
QRect shownTiles(CVideosBar* strip, RoomWindow* room)
{
    QRect tiles;
    for (QWidget* child : strip->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            tiles |= inRoom(child, room);
    return tiles;
}

void moveMouse(RoomWindow* room, QPoint at)
{
    QCursor::setPos(room->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(room, &move);
}

}  // namespace

class RoomLayoutTest : public JoinedRoomTest
{
protected:
    RoomWindow* join(const std::string& id, bool owner, int participants = 1)
    {
        return joinSized(id, owner, participants);
    }
};

TEST_F(RoomLayoutTest, RestingMouseHidesTheToolbarsUnlessOverOne)
{
    RoomWindow* room = join("layout-rest", true);
    FrameToolbar* bar = room->getFrameToolbar();
    SwitchToolbar* switches = room->getSwitchToolbar();
    const QPoint middle(room->width() / 2, room->height() / 2);
    moveMouse(room, middle);
    ASSERT_NE(room->mouseMoveTimerId(), 0);
    tick(room, room->mouseMoveTimerId());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(switches->isVisible());
    EXPECT_FALSE(room->getRoomInfoToolBar()->isVisible());
    tick(room, room->mouseMoveTimerId());
    EXPECT_FALSE(bar->isVisible()) << "each further tick hides again";

    moveMouse(room, middle + QPoint(5, 5));
    EXPECT_TRUE(bar->isVisible()) << "moving shows them again";
    EXPECT_TRUE(switches->isVisible());

    struct Over {
        const char* name;
        QWidget* widget;
    } overs[] = {{"switch toolbar", switches}, {"frame toolbar", bar}};
    for (const Over& o : overs) {
        SCOPED_TRACE(o.name);
        moveMouse(room, o.widget->geometry().center());
        tick(room, room->mouseMoveTimerId());
        EXPECT_TRUE(bar->isVisible());
    }

    // A tile keeps the moves over it for its own menu; they bring the toolbars back all the same.
    QCursor::setPos(room->mapToGlobal(middle));
    tick(room, room->mouseMoveTimerId());
    ASSERT_FALSE(bar->isVisible());
    CVideoView* tile = room->getVideoPage()->getCenterLayout()->getCenterView();
    QMouseEvent overTile(QEvent::MouseMove, QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &overTile);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(RoomLayoutTest, LeavingTheWindowHidesTheToolbarsAndComingBackShowsThem)
{
    RoomWindow* room = join("layout-leave", true);
    FrameToolbar* bar = room->getFrameToolbar();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(room, &leave);
    const int leaveTimer = room->leaveTimerId();
    ASSERT_NE(leaveTimer, 0);
    QCoreApplication::sendEvent(room, &leave);
    EXPECT_EQ(room->leaveTimerId(), leaveTimer) << "a running leave timer is not restarted";
    tick(room, leaveTimer);
    EXPECT_FALSE(bar->isVisible());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(room, &enter);
    EXPECT_EQ(room->leaveTimerId(), 0);
    EXPECT_TRUE(bar->isVisible());
}

// The pointer passing over other widgets, in the room or elsewhere, starts no hiding of its own.
TEST_F(RoomLayoutTest, LeavingOtherWidgetsDoesNotStartTheHiding)
{
    RoomWindow* room = join("layout-other-leave", true);
    QWidget elsewhere;
    for (QWidget* w : std::initializer_list<QWidget*>{&elsewhere, room->getFrameToolbar()->microphone,
                                                      room->getVideoPage()}) {
        SCOPED_TRACE(w->metaObject()->className());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        EXPECT_EQ(room->leaveTimerId(), 0);
    }
}

TEST_F(RoomLayoutTest, TicksDoNothingOnceTheRoomIsLeft)
{
    RoomWindow* room = join("layout-leaving", true);
    FrameToolbar* bar = room->getFrameToolbar();
    moveMouse(room, QPoint(room->width() / 2, room->height() / 2));
    const int timer = room->mouseMoveTimerId();
    room->LeavRoom();
    ASSERT_FALSE(room->is_working());
    QTimerEvent event(timer);
    QCoreApplication::sendEvent(room, &event);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(RoomLayoutTest, BitstreamTitleShowsTheRatesInKilobits)
{
    RoomWindow* room = join("layout-bits", true, 2);
    pump(2000);  // statistics refresh once a second
    room->getFrameToolbar()->switchbitstream->trigger();
    ASSERT_NE(room->bitstreamTimerId(), 0);
    EXPECT_TRUE(room->getFrameToolbar()->isBitstreamShown());
    auto expected = [&]() {
        const vexo::ovk::RoomStats s = room->getRoom()->getRoomStats();
        QString text = QString("↑%1 ↓%2").arg(long(s.sendBitrate) / 1024).arg(long(s.recvBitrate) / 1024);
        if (s.streamCount > 0)
            text += QString(" %1").arg(s.streamCount);
        return text;
    };
    EXPECT_TRUE(m_frame->windowTitle().endsWith(expected())) << m_frame->windowTitle().toStdString();
    pump(1000);
    tick(room, room->bitstreamTimerId());
    EXPECT_TRUE(m_frame->windowTitle().endsWith(expected())) << m_frame->windowTitle().toStdString();
    EXPECT_TRUE(m_frame->windowTitle().contains(QString::fromUtf8("↑")));
    room->getFrameToolbar()->switchbitstream->trigger();
    EXPECT_EQ(room->bitstreamTimerId(), 0);
    EXPECT_FALSE(m_frame->windowTitle().contains(QString::fromUtf8("↑")));
}

TEST_F(RoomLayoutTest, NetworkSamplesDriveThePictureAndTheWindow)
{
    // Samples every hour: the room's real sampling timer never runs within the test, which ticks
    // the samples by hand; one of its own, on a loaded machine, would add a sample the test did
    // not count.
    ScopedRoomParams params(withNetwork(network(2, 50, 2, 100, 3600)));
    const std::string id = "layout-network";
    RoomWindow* room = join(id, true);
    ASSERT_NE(room->networkTimerId(), 0);
    QLabel* picture = room->getRoomInfoToolBar()->lable_netState;
    EXPECT_FALSE(picture->isVisible());
    t::setNetworkLoss(id, 90, 0);
    pump(1000);
    for (int i = 0; i < 3; ++i)
        tick(room, room->networkTimerId());
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(room->getNetStateDlg()->downLevel(), 1);
    EXPECT_EQ(room->getNetStateDlg()->upLevel(), 5);
    EXPECT_EQ(room->getNetStateDlg()->getStateIcon(), getAppDir() + "custom/images/network/n01.png");
    EXPECT_TRUE(room->getNetStateDlg()->isVisible()) << "three bad samples of two: it opens by itself";
    EXPECT_TRUE(room->getNetStateDlg()->isAutoPopped());
}

TEST_F(RoomLayoutTest, PointerOnTheNetworkPictureOpensTheWindow)
{
    RoomWindow* room = join("layout-hover", true);
    QLabel* picture = room->getRoomInfoToolBar()->lable_netState;
    room->getRoomInfoToolBar()->setNetStateIcon(getAppDir() + "custom/images/network/n05.png");
    CnetStateDlg* dlg = room->getNetStateDlg();
    // The frame moves; the window inside it sees no move of its own.
    m_frame->move(m_frame->pos() + QPoint(-40, -30));
    pump();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(picture, &enter);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isAutoPopped());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(picture, &leave);
    ASSERT_NE(dlg->leaveTimerId(), 0);
    EXPECT_EQ(dlg->pos(), room->mapToGlobal(QPoint(115, 60))) << "beside the window's corner";
    dlg->move(700, 20);
    QCursor::setPos(room->mapToGlobal(room->rect().center()));
    ASSERT_FALSE(dlg->frameGeometry().contains(QCursor::pos()));
    tick(dlg, dlg->leaveTimerId());
    EXPECT_FALSE(dlg->isVisible());
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &move);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(RoomLayoutTest, FullScreenIsLeftWithEscape)
{
    RoomWindow* room = join("layout-full", true);
    QToolButton* full = room->getSwitchToolbar()->fullscreen;
    QTest::keyClick(room, Qt::Key_Escape);
    EXPECT_FALSE(m_frame->isFullScreen()) << "Escape outside full screen does nothing";
    EXPECT_FALSE(room->isScreenMode());
    full->click();
    pump();
    EXPECT_TRUE(m_frame->isFullScreen());
    EXPECT_TRUE(room->isScreenMode());
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(full->toolTip(), getStringVar("ovk3.meeting.exit_full_screen"));
    EXPECT_EQ(room->getTipsMsg()->text(), getStringVar("ovk3.meeting.tip.exit_full_screen"));
    QTest::keyClick(room, Qt::Key_Escape);
    pump();
    EXPECT_FALSE(m_frame->isFullScreen());
    EXPECT_FALSE(room->isScreenMode());
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(full->toolTip(), getStringVar("ovk3.meeting.enter_full_screen"));

    // A double click on the centre video switches as the button does.
    room->onCenterDoubleClicked();
    EXPECT_TRUE(m_frame->isFullScreen());
    // Escape released on the tips leaves as well.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(room->getTipsMsg(), &release);
    EXPECT_FALSE(m_frame->isFullScreen());
}

TEST_F(RoomLayoutTest, MoreMenuShowsTheEntriesOfTheRole)
{
    struct Case {
        const char* name;
        bool owner;
        bool hostLive;
        bool userLive;
        bool lock, live;
    } cases[] = {
        {"participant without live right", false, true, false, false, false},
        {"participant with live right", false, false, true, false, true},
        {"owner and host", true, true, false, true, true},
        {"owner, host without live right", true, false, true, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRoomParams params([&c](ParamInfo& p) {
            p.is_host_have_liver = c.hostLive;
            p.is_user_have_liver = c.userLive;
        });
        RoomWindow* room = join("layout-more-" + std::to_string(n++), c.owner);
        // On the screen, so that the menu is not pushed back onto it.
        m_frame->setGeometry(QRect(QPoint(0, 0), m_frame->minimumSize()));
        pump();
        FrameToolbar* bar = room->getFrameToolbar();
        QRect shownAt;
        bool barKeptUnderMenu = false;
        QTimer::singleShot(0, bar->moreMenu, [&]() {
            shownAt = bar->moreMenu->geometry();
            // The mouse rests on the menu, away from the toolbar: the toolbar stays under it.
            QCursor::setPos(shownAt.center());
            tick(room, room->mouseMoveTimerId());
            barKeptUnderMenu = bar->isVisible();
            bar->moreMenu->close();
        });
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(room, &move);
        room->showMoreItem(true);
        EXPECT_TRUE(bar->switchbitstream->isVisible());
        EXPECT_EQ(bar->outboundcall->isVisible(), c.lock);
        EXPECT_EQ(bar->liveFunciton->isVisible(), c.live);
        // The menu ends under its last entry: no empty row below it.
        QAction* last = c.live ? bar->liveFunciton : c.lock ? bar->outboundcall : bar->switchbitstream;
        const QRect lastRow = bar->moreMenu->actionGeometry(last);
        EXPECT_GT(bar->moreMenu->height(), lastRow.bottom());
        EXPECT_LT(bar->moreMenu->height() - lastRow.bottom(), lastRow.height() / 2);
        const QPoint button = bar->morelist->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(shownAt.left(), button.x());
        EXPECT_EQ(shownAt.bottom() + 1, button.y() - 5);
        EXPECT_TRUE(barKeptUnderMenu);
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomLayoutTest, ResizePlacesToolbarsTipsAndNetworkWindow)
{
    RoomWindow* room = join("layout-resize", true);
    const QSize sizes[] = {QSize(1000, 600), room->minimumSize(), QSize(1600, 900)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        room->resize(size);
        pump();
        ASSERT_EQ(room->size(), size);
        FrameToolbar* bar = room->getFrameToolbar();
        EXPECT_EQ(bar->geometry(), QRect(0, size.height() - bar->height(), size.width(), bar->height()));
        const QRect info = room->getRoomInfoToolBar()->geometry();
        EXPECT_EQ(info.topLeft(), QPoint(15, 5));
        SwitchToolbar* switches = room->getSwitchToolbar();
        EXPECT_EQ(switches->geometry().right() + 1, size.width() - 20);
        EXPECT_EQ(switches->y(), 5);
        const QPoint p = room->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(room->getNetStateDlg()->geometry(), QRect(p.x() + 115, p.y() + 60, 200, 100));

        room->showTipsMsg("placed", 3000);
        CTipsMsg* tips = room->getTipsMsg();
        const QPoint frame = m_frame->pos();
        EXPECT_EQ(tips->pos(), QPoint(frame.x() + size.width() / 2 - tips->width() / 2,
                                      frame.y() + size.height() / 2 + 40));
    }
}

// A window manager moves the frame after it resized it (full screen does): a tip up at the time
// goes with the frame, centred on it where it stands now; one that is not up is not shown by it.
TEST_F(RoomLayoutTest, ATipUpWhenTheFrameMovesIsCentredOnTheFrameWhereItStandsNow)
{
    RoomWindow* room = join("layout-tip-move", true);
    m_frame->move(300, 200);
    pump();
    room->showTipsMsg(getStringVar("ovk3.meeting.tip.exit_full_screen"), kTipOutlastsTheTestMs);
    CTipsMsg* tips = room->getTipsMsg();
    ASSERT_TRUE(tips->isVisible());
    const QPoint places[] = {QPoint(0, 0), QPoint(137, 91), QPoint(60, 15)};
    for (const QPoint& to : places) {
        SCOPED_TRACE(QString("%1,%2").arg(to.x()).arg(to.y()).toStdString());
        m_frame->move(to);
        pump();
        const QPoint frame = m_frame->pos();
        ASSERT_EQ(frame, to);
        EXPECT_EQ(tips->pos(), QPoint(frame.x() + room->width() / 2 - tips->width() / 2,
                                      frame.y() + room->height() / 2 + 40));
    }
    tips->hide();
    const QPoint hiddenAt = tips->pos();
    m_frame->move(40, 40);
    pump();
    EXPECT_FALSE(tips->isVisible());
    EXPECT_EQ(tips->pos(), hiddenAt) << "a tip that is not up is left where it was";
}

// With participants the centre layout shows its strip of tiles along the top; at every size the
// room information and the switch toolbar stay clear of it, and the frame toolbar too.
TEST_F(RoomLayoutTest, ToolbarsStayClearOfTheVideoStrip)
{
    RoomWindow* room = join("layout-strip", true, 3);
    CVideosBar* strip = room->getVideoPage()->getCenterLayout()->getVideosBar();
    ASSERT_TRUE(strip->isVisible()) << "three participants: the strip shows";
    const QSize sizes[] = {room->minimumSize(), QSize(800, 500), QSize(1000, 600), QSize(1600, 900)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        room->resize(size);
        pump();
        const QRect tiles = shownTiles(strip, room);
        ASSERT_FALSE(tiles.isEmpty());
        for (QWidget* bar : std::initializer_list<QWidget*>{room->getRoomInfoToolBar(), room->getSwitchToolbar(),
                                                           room->getFrameToolbar()}) {
            SCOPED_TRACE(bar->metaObject()->className());
            EXPECT_FALSE(inRoom(bar, room).intersects(tiles));
        }
        EXPECT_EQ(inRoom(room->getVideoPage(), room).bottom(), size.height() - 1) << "the wall reaches the bottom";
    }
}

TEST_F(RoomLayoutTest, ParticipantCountShowsOnTheBadge)
{
    RoomWindow* room = join("layout-count", true);
    room->setUserCount("4");
    EXPECT_EQ(room->getFrameToolbar()->userslist->tipText(), QString("4"));
}

// While recording, the record toolbar sits below the room information, clear of the strip of
// tiles (below it when the window is narrow) and whole; with the toolbars hidden it moves up.
TEST_F(RoomLayoutTest, RecordToolbarStaysClearOfTheStripAndTheRoomInformation)
{
    ScopedRecordSettings settings;
    CRoomProfile::Instance()->setRecordType(CRecordManager::kMixRecord);
    RoomWindow* room = join("layout-record", true, 3);
    room->getFrameToolbar()->startRecord->click();
    pump();
    RecordToolbar* bar = room->getRecordToolbar();
    ASSERT_TRUE(bar->isVisible());
    CVideosBar* strip = room->getVideoPage()->getCenterLayout()->getVideosBar();
    ASSERT_TRUE(strip->isVisible());
    // The bar carries its clock: beside the strip of three tiles it fits from 1920 px on.
    const QSize sizes[] = {room->minimumSize(), QSize(1000, 600), QSize(1600, 900), QSize(1920, 1080)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        room->resize(size);
        pump();
        const QRect tiles = shownTiles(strip, room);
        const QRect record = inRoom(bar, room);
        EXPECT_FALSE(record.intersects(tiles));
        EXPECT_FALSE(record.intersects(inRoom(room->getRoomInfoToolBar(), room)));
        EXPECT_EQ(record.x(), 15);
        EXPECT_GE(record.y(), 35);
        EXPECT_TRUE(room->rect().contains(record));
        EXPECT_GE(bar->width(), bar->sizeHint().width());
        if (size.width() >= 1920) {
            EXPECT_EQ(record.y(), 35) << "room enough beside the strip";
        }
    }
    room->showToolbar(false);
    EXPECT_EQ(bar->pos(), QPoint(15, 5));
}
