// Full screen on the user's road: the room fills the screen by ⛶ on its switch toolbar or by a
// double-click on the centre's picture; the float window with the participants' pictures and the
// tip that tells how to leave lie over the full-screen room on the screen, not under it; Esc gives
// the room its place back and takes the float window away, its tiles back in the room's strip.
// Judged by what the screen shows, under a window manager that keeps a focused full-screen window
// above every "stays on top" window that is not its own.
#include "RoadFixture.h"

#include "CFloatVideos.h"
#include "CTipsMsg.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "CVideosBar.h"
#include "RoomWindow.h"
#include "road_tiles.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <iostream>

namespace {

// The float window's pictures move with the cameras between the grab and the painting it is
// compared with; a window lying over it changes far more than this share.
constexpr double kMovingPictureShare = 0.3;
// A wait for the machine: the window manager's answer to full screen and to the windows that
// come with it (a busy machine gives it late).
constexpr int kWindowManagerMs = road::kScreenShowsMs;
// How long the tip that full screen brings stays up: the room's promise.
constexpr int kTipMs = 3000;
// How long the road holds the tip up at most while it judges it (TipHold).
constexpr int kTipHeldMs = 120000;

using roadtiles::joined;
using roadtiles::tileIds;

// Holds the room's tip up from its next showing until the road has judged it, and then gives it
// the rest of the life the room gave it. The room counts the tip's seconds from its request for
// full screen; the tip's place follows the frame once the window manager has filled the screen
// with it, which a busy machine may do only after those seconds, so that the road would find no
// tip to judge. The life the room gave the tip is kept for the road to judge (life()).
class TipHold : public QObject
{
public:
    explicit TipHold(CTipsMsg* tip)
        : m_tip(tip)
    {
        tip->installEventFilter(this);
    }
    ~TipHold() override
    {
        if (m_tip)
            m_tip->removeEventFilter(this);
        release();
    }
    TipHold(const TipHold&) = delete;
    TipHold& operator=(const TipHold&) = delete;

    // The life in ms the room gave the tip when it showed; 0 while it has not shown.
    int life() const { return m_life; }

    // The tip goes when the room's life for it is over: now, when the road held it longer.
    void release()
    {
        if (!m_tip || !m_life || m_released)
            return;
        m_released = true;
        if (m_tip->closeTimer()->isActive())
            m_tip->closeTimer()->start(int(std::max<qint64>(0, m_life - m_shown.elapsed())));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The tip starts its close timer after it showed: the hold takes it over right after.
        if (watched == m_tip && event->type() == QEvent::Show && !m_life)
            QTimer::singleShot(0, this, [this] {
                if (!m_tip || !m_tip->isVisible() || !m_tip->closeTimer()->isActive() || m_life)
                    return;
                m_life = m_tip->closeTimer()->interval();
                m_shown.start();
                m_tip->closeTimer()->start(kTipHeldMs);
            });
        return false;
    }

private:
    QPointer<CTipsMsg> m_tip;
    int m_life = 0;
    bool m_released = false;
    QElapsedTimer m_shown;
};

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The room with its participants, its join notices gone and the centre layout on the screen.
bool readyRoom(road::Road& r, int participants)
{
    if (!r.enterRoomWith(participants))
        return false;
    RoomWindow* room = r.room();
    if (!r.waitFor([&] { return !room->getTipsMsg()->isVisible(); }))
        return false;
    // The cameras' pictures need a few frames to reach the tiles.
    r.settle(1000);
    return room->getVideoPage()->isCenterLayout();
}

// 全屏模式 (⛶) on the switch toolbar, which shows while the pointer is over the room.
void clickFullScreenButton(road::Road& r, RoomWindow* room)
{
    r.hover(room);
    QWidget* button = r.waitForWidget(QStringLiteral("fullscreen"), kWindowManagerMs);
    ASSERT_NE(button, nullptr) << "no ⛶ on the room: " << r.describeTopLevels().toStdString();
    r.click(button);
}

void doubleClickCentre(road::Road& r, RoomWindow* room)
{
    CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
    ASSERT_TRUE(centre && centre->isVisible()) << "no centre picture to double-click";
    r.doubleClick(centre);
}

// After full screen began (with the tip held from before its click): the room fills the screen,
// the tip says how to leave for its 3000 ms and shows in the middle of the full-screen room, and
// the float window shows the participants' pictures over the room. `shot` names the screen shot.
void expectFullScreenWithFloatWindow(road::Road& r, RoomWindow* room, TipHold& hold, const QString& shot)
{
    QWidget* frame = room->window();
    CTipsMsg* tip = room->getTipsMsg();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(r.waitFor([&] { return frame->isFullScreen() && frame->frameGeometry() == screen; }, kWindowManagerMs))
        << "the room is not full screen: " << describe(frame->frameGeometry()).toStdString();

    const QString leaveText = QStringLiteral("按 Esc 键退出全屏");
    EXPECT_TRUE(r.waitFor([&] { return hold.life() != 0; })) << "no tip came with full screen";
    EXPECT_EQ(hold.life(), kTipMs) << "the tip's life";
    // The tip sits in the middle of the full-screen room, across: the room's middle is the
    // screen's (the tip's place follows the frame, which the window manager moves after its resize).
    QRect tipPlace;
    auto centred = [&] {
        tipPlace = tip->frameGeometry();
        return std::abs(tipPlace.center().x() - screen.center().x()) <= 1;
    };
    const bool tipShown = r.waitUntilShown(tip, 0.1, [&] { return tip->labelText() == leaveText && centred(); },
                                           kWindowManagerMs);
    r.saveScreen(shot + QStringLiteral("-tip"));
    hold.release();
    EXPECT_TRUE(tipShown) << "the tip \"" << leaveText.toStdString() << "\" did not show centred on the screen while it was up ("
                          << tip->labelText().toStdString() << " at " << describe(tipPlace).toStdString() << " on "
                          << describe(screen).toStdString() << "): " << r.describeTopLevels().toStdString();

    CFloatVideos* floatWnd = room->getVideoPage()->getFloatVideos();
    ASSERT_TRUE(r.waitFor([&] { return floatWnd->isVisible(); })) << "no float window in full screen";
    r.waitUntilPlaced(floatWnd);
    const QSet<QString> floating = tileIds(floatWnd->getVideosBar());
    EXPECT_GE(floating.size(), 3) << "the float window holds " << joined(floating).toStdString();
    EXPECT_FALSE(floatWnd->getMiniView()->getUid().isEmpty()) << "the float window's picture belongs to nobody";
    EXPECT_TRUE(r.waitFor([&] { return r.stackedAbove(floatWnd, frame); }, kWindowManagerMs))
        << "the window manager stacks the float window under the full-screen room";
    // What the user sees where the float window lies: its own pictures, not the room's centre.
    const bool floatShown = r.waitUntilShown(floatWnd, kMovingPictureShare, nullptr, kWindowManagerMs);
    const QRect floatPlace(floatWnd->mapToGlobal(QPoint(0, 0)), floatWnd->size());
    r.saveScreen(shot);
    EXPECT_TRUE(floatShown) << "the full-screen room covers the float window at " << describe(floatPlace).toStdString()
                            << ": " << r.describeTopLevels().toStdString();
    CVideoView* picture = floatWnd->getMiniView();
    if (picture->isVisible()) {
        const QRect pictureOnScreen(picture->mapToGlobal(QPoint(0, 0)), picture->size());
        // The camera's frames reach the tile a moment after it shows: a wait for the machine.
        double shown = 0;
        r.waitFor([&] { return (shown = road::nonUniformShare(r.grabScreen(pictureOnScreen))) > 0.2; }, kWindowManagerMs);
        r.saveScreen(shot + QStringLiteral("-picture"));
        EXPECT_GT(shown, 0.2) << "the float window's picture is blank on the screen: " << picture->describe().toStdString()
            << (picture->isRendering() ? ", rendering" : ", not rendering");
    }
}

// Esc: the room leaves full screen for the place it had, the float window goes and its tiles come
// back to the room's strip.
void expectEscLeavesFullScreen(road::Road& r, RoomWindow* room, const QRect& normalPlace, const QString& shot)
{
    QWidget* frame = room->window();
    CFloatVideos* floatWnd = room->getVideoPage()->getFloatVideos();
    const QSet<QString> floating = tileIds(floatWnd->getVideosBar());
    r.key(nullptr, Qt::Key_Escape);
    EXPECT_TRUE(r.waitFor([&] { return !frame->isFullScreen(); })) << "Esc left the room full screen";
    EXPECT_TRUE(r.waitFor([&] { return frame->frameGeometry() == normalPlace; }, kWindowManagerMs))
        << "the room is at " << describe(frame->frameGeometry()).toStdString() << ", not back at "
        << describe(normalPlace).toStdString();
    EXPECT_TRUE(r.waitFor([&] { return !floatWnd->isVisible(); })) << "the float window stays after full screen";
    CVideosBar* strip = room->getVideoPage()->getCenterLayout()->getVideosBar();
    EXPECT_TRUE(r.waitFor([&] { return tileIds(strip).contains(floating); }))
        << "the room's strip holds " << joined(tileIds(strip)).toStdString() << ", the float window held "
        << joined(floating).toStdString();
    CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
    const bool centreShown = r.waitUntilShown(centre, kMovingPictureShare, nullptr, kWindowManagerMs);
    r.saveScreen(shot);
    EXPECT_TRUE(centreShown) << "the room's centre is covered after full screen: " << r.describeTopLevels().toStdString();
}

TEST(FullScreenRoad, TheFullScreenButtonKeepsTheFloatWindowAndTheTipOverTheRoomAndEscGivesTheRoomBack)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(readyRoom(r, 4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        const QRect normalPlace = room->window()->frameGeometry();
        {
            TipHold hold(room->getTipsMsg());
            ASSERT_NO_FATAL_FAILURE(clickFullScreenButton(r, room));
            ASSERT_NO_FATAL_FAILURE(expectFullScreenWithFloatWindow(r, room, hold, QStringLiteral("full-screen")));
        }
        ASSERT_NO_FATAL_FAILURE(expectEscLeavesFullScreen(r, room, normalPlace, QStringLiteral("after-esc")));
        // A second time the float window comes back where it was, over the room again.
        ASSERT_TRUE(r.waitFor([&] { return !room->getTipsMsg()->isVisible(); })) << "the tip stays";
        TipHold hold(room->getTipsMsg());
        ASSERT_NO_FATAL_FAILURE(clickFullScreenButton(r, room));
        ASSERT_NO_FATAL_FAILURE(expectFullScreenWithFloatWindow(r, room, hold, QStringLiteral("full-screen-again")));
        expectEscLeavesFullScreen(r, room, normalPlace, QStringLiteral("after-esc-again"));
    });
}

TEST(FullScreenRoad, ADoubleClickOnTheCentreKeepsTheFloatWindowAndTheTipOverTheRoomAndEscGivesTheRoomBack)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(readyRoom(r, 4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        const QRect normalPlace = room->window()->frameGeometry();
        CTipsMsg* tip = room->getTipsMsg();
        {
            TipHold hold(tip);
            ASSERT_NO_FATAL_FAILURE(doubleClickCentre(r, room));
            ASSERT_NO_FATAL_FAILURE(expectFullScreenWithFloatWindow(r, room, hold, QStringLiteral("full-screen")));
        }
        ASSERT_NO_FATAL_FAILURE(expectEscLeavesFullScreen(r, room, normalPlace, QStringLiteral("after-esc")));
        // The tip, up for its 3000 ms, went with the room to the middle of its place, over the
        // picture the user double-clicks: he waits for it to go. The road let it go long before
        // (when it had judged it), so that its 3000 ms lie inside this wait's.
        ASSERT_TRUE(r.waitFor([&] { return !tip->isVisible(); }, kTipMs)) << "the tip stays beyond its 3000 ms";
        // The user does what the tip says while it is up: the tip over the room blocks nothing.
        TipHold hold(tip);
        ASSERT_NO_FATAL_FAILURE(doubleClickCentre(r, room));
        ASSERT_TRUE(r.waitFor([&] { return room->window()->isFullScreen() && hold.life() && tip->isVisible(); },
                              kWindowManagerMs))
            << "no tip with full screen";
        r.key(nullptr, Qt::Key_Escape);
        EXPECT_TRUE(r.waitFor([&] { return !room->window()->isFullScreen(); }))
            << "Esc while the tip is up left the room full screen";
        EXPECT_TRUE(tip->isVisible()) << "the tip went before Esc came";
        r.saveScreen(QStringLiteral("esc-while-tip"));
    });
}

// A share begun in full screen takes the room off the screen and keeps the float window; when it
// ends the room comes back in full screen with the float window over it, not under it.
TEST(FullScreenRoad, AfterAShareInFullScreenTheFloatWindowLiesOverTheRoomAgain)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(readyRoom(r, 4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        {
            TipHold hold(room->getTipsMsg());
            ASSERT_NO_FATAL_FAILURE(clickFullScreenButton(r, room));
            ASSERT_NO_FATAL_FAILURE(expectFullScreenWithFloatWindow(r, room, hold, QStringLiteral("full-screen")));
        }
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.stopDesktopShare()) << r.describeTopLevels().toStdString();
        QWidget* frame = room->window();
        CFloatVideos* floatWnd = room->getVideoPage()->getFloatVideos();
        ASSERT_TRUE(r.waitFor([&] { return frame->isFullScreen() && floatWnd->isVisible(); }, kWindowManagerMs))
            << "the room did not come back in full screen with its float window";
        r.waitUntilPlaced(floatWnd);
        EXPECT_TRUE(r.waitFor([&] { return r.stackedAbove(floatWnd, frame); }, kWindowManagerMs))
            << "the window manager stacks the float window under the room after the share";
        const bool shown = r.waitUntilShown(floatWnd, kMovingPictureShare, nullptr, kWindowManagerMs);
        r.saveScreen(QStringLiteral("after-share"));
        EXPECT_TRUE(shown) << "the full-screen room covers the float window after the share: "
                           << r.describeTopLevels().toStdString();
    });
}

}  // namespace
