// What a user meets on a walk through the room where its windows and layouts meet: the share
// choice above the toolbar while the participant list lies over it; the names of the gallery's
// bottom row while the toolbar lies over its foot; a board opened from the gallery; the centre's
// status button while a recording runs in a narrow room; the record clock through a pause; the
// participant list merged into the room
// while the screen is shared; the screen toolbar while annotating; a guest's wrong meeting password
// and the join page after his meeting; the invitation's device search. Judged by what the screen
// shows.
#include "RoadFixture.h"

#include "CChatBubble.h"
#include "CChatsPage.h"
#include "CPassValidateDlg.h"
#include "CSharedPage.h"
#include "CVideoOneByOneLayout.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "Clayoutpage.h"
#include "RecordToolbar.h"
#include "CTipsMsg.h"
#include "MsgBox.h"
#include "ScreenToolbar.h"
#include "ui_CPassValidateDlg.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "RoomWindow.h"

#include <ovkengine/ovk_test_control.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

namespace sim = vexo::ovk::test;

// The demo participant's greeting, and how long it may take to come: a few seconds of the
// simulation after the room opened, which a busy machine makes later.
const QString kGreeting = QStringLiteral("Hello from the demo room!");
constexpr int kGreetingMs = 30000;

// Shows the room's toolbar as the pointer does and clicks 共享; the share choice, or null.
QWidget* openShareChoice(road::Road& r, RoomWindow* room)
{
    r.hover(room, QPoint(room->width() / 8, room->height() - 20));
    QWidget* share = r.waitForWidget(QStringLiteral("screenshare"), road::kScreenShowsMs);
    if (!share)
        return nullptr;
    r.click(share);
    QWidget* choice =
        r.waitForWidget(QStringLiteral("toolButton_sharewnd"), road::kScreenShowsMs) ? room->getSharedPage()->shareSelector()
                                                                                     : nullptr;
    // The window manager places the choice's window after it shows; until its answer comes Qt may
    // give it another place, and the roads judge where it lies.
    return choice && r.waitUntilPlaced(choice) ? choice : nullptr;
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

TEST(WalkRoad, TheShareChoiceShowsAboveTheParticipantList)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(800);
        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("userslist")));
        QWidget* list = room->getUsersPage()->getUserPageUi();
        ASSERT_TRUE(r.waitFor([&] { return list->isVisible(); })) << "the participant list did not open";
        // Its frame's height is known once the window manager has framed it.
        r.waitUntilPlaced(list);
        // The user drags the list down to just above 共享 on the room's toolbar, where the share
        // choice opens; the button itself stays clear for the user's click.
        int x = 0;
        int y = 0;
        ASSERT_TRUE(room->getShareButtonPos(&x, &y));
        const QPoint button = room->mapToGlobal(QPoint(x, y));
        list->move(button.x() - list->width() / 2, button.y() - list->frameGeometry().height() - 4);
        r.settle(500);

        QWidget* choice = openShareChoice(r, room);
        ASSERT_NE(choice, nullptr) << "共享 offers no choice: " << r.describeTopLevels().toStdString();
        // Both windows lie where the window manager's answers put them, which a busy machine gives
        // late: a wait for the machine.
        QRect choiceOnScreen;
        ASSERT_TRUE(r.waitFor(
            [&] {
                choiceOnScreen = QRect(choice->mapToGlobal(QPoint(0, 0)), choice->size());
                return list->frameGeometry().intersects(choiceOnScreen);
            },
            road::kScreenShowsMs))
            << "the list at " << describe(list->frameGeometry()).toStdString() << " does not lie where the choice "
            << "opens at " << describe(choiceOnScreen).toStdString() << "; the road shows nothing";
        const bool choiceShown = r.waitUntilShown(choice);
        r.saveScreen(QStringLiteral("share-choice-over-list"));
        EXPECT_TRUE(choiceShown) << "the share choice lies under the participant list: "
                                 << r.describeTopLevels().toStdString();
        EXPECT_TRUE(list->isVisible());

        // 共享桌面 answers where the user sees it.
        r.click(r.widget(QStringLiteral("toolButton_sharewnd")));
        QWidget* picker = r.waitForWidget(QStringLiteral("SharePage"), road::kScreenShowsMs);
        ASSERT_NE(picker, nullptr) << "共享桌面 opened no picker";
        EXPECT_FALSE(choice->isVisible());
        picker->close();
    });
}

// A chat message arrives while the share choice is open: its bubble (from the room's middle
// rightwards, just above the toolbar) comes where the choice lies above 共享, and the choice stays
// on the screen above it and answers a real click on 共享桌面 where the bubble lies under it.
TEST(WalkRoad, AChatBubbleArrivingUnderTheOpenShareChoiceLeavesItUsable)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        // The participant's greeting, and the join notices, have come and gone. The greeting comes
        // a few seconds of the simulation after the room opened, which a busy machine makes later:
        // a wait for the machine.
        CChatBubble* bubble = room->getChatsPage()->bubble();
        ASSERT_TRUE(r.waitFor([&] { return bubble->label_bubble_msg->text() == kGreeting; }, kGreetingMs))
            << "no greeting came";
        r.waitFor([&] { return !room->getTipsMsg()->isVisible(); });
        bubble->hide();

        QWidget* choice = openShareChoice(r, room);
        ASSERT_NE(choice, nullptr) << "共享 offers no choice: " << r.describeTopLevels().toStdString();
        const QRect choiceOnScreen(choice->mapToGlobal(QPoint(0, 0)), choice->size());
        const QString message = QStringLiteral("这里有一条很长的消息，它的气泡从房间的中间一直伸到右边，看看共享的选择是否还在");
        ASSERT_EQ(sim::participantDo(room->getRoomId().toStdString(), "demo-1", sim::Action::Chat, message.toStdString()), 0);
        // The bubble shows the message's beginning (a long one is cut).
        ASSERT_TRUE(r.waitFor([&] {
            return bubble->isVisible() && bubble->label_bubble_msg->text().startsWith(message.left(10));
        })) << "no bubble showed the message";
        // Its place is the room's once it has popped up.
        r.waitUntilPlaced(bubble);
        const QRect bubbleOnScreen(bubble->mapToGlobal(QPoint(0, 0)), bubble->size());
        r.saveScreen(QStringLiteral("bubble-and-share-choice"));
        ASSERT_TRUE(bubbleOnScreen.intersects(choiceOnScreen))
            << "the bubble at " << bubbleOnScreen.x() << "," << bubbleOnScreen.y() << " " << bubbleOnScreen.width() << "x"
            << bubbleOnScreen.height() << " does not reach the choice at " << choiceOnScreen.x() << ","
            << choiceOnScreen.y() << "; the road shows nothing";
        ASSERT_TRUE(choice->isVisible()) << "the message closed the share choice";
        EXPECT_TRUE(r.waitUntilShown(choice)) << "the bubble lies over the share choice: " << r.describeTopLevels().toStdString();

        // 共享桌面, where the bubble lies under it, answers the user's click.
        QWidget* desktop = r.widget(QStringLiteral("toolButton_sharewnd"));
        ASSERT_NE(desktop, nullptr);
        const QRect desktopOnScreen(desktop->mapToGlobal(QPoint(0, 0)), desktop->size());
        const QRect under = desktopOnScreen.intersected(bubbleOnScreen);
        const QPoint at = under.isEmpty() ? desktop->rect().center() : desktop->mapFromGlobal(under.center());
        // The user reads the choice with the pointer on it before he clicks: the pointer has left
        // the room for the choice's own window, and the choice stays meanwhile.
        r.hover(desktop, at);
        r.settle(2500);
        ASSERT_TRUE(choice->isVisible()) << "the share choice went away under the pointer";
        r.click(desktop, at);
        QWidget* picker = r.waitForWidget(QStringLiteral("SharePage"), road::kScreenShowsMs);
        ASSERT_NE(picker, nullptr) << "共享桌面 opened no picker: " << r.describeTopLevels().toStdString();
        EXPECT_FALSE(choice->isVisible());
        picker->close();
    });
}

// A dialog that waits for its answer in a loop of its own: timer looks for the button to press
// (find), and presses it as the user does once it shows, after a screen shot named shot.
void answerWhenShown(road::Road& r, QTimer& timer, const QString& shot, std::function<QWidget*()> find)
{
    QObject::connect(&timer, &QTimer::timeout, [&r, shot, find] {
        if (QWidget* button = find()) {
            r.saveScreen(shot);
            r.click(button);
        }
    });
    timer.start(300);
}

// 画廊模式 on the switch toolbar; the gallery, or null when it did not open.
CVideoOneByOneLayout* openGallery(road::Road& r, RoomWindow* room)
{
    r.hover(room);
    QWidget* layoutButton = r.waitForWidget(QStringLiteral("videlayout"), road::kScreenShowsMs);
    if (!layoutButton)
        return nullptr;
    r.click(layoutButton);
    CVideoPage* wall = room->getVideoPage();
    return r.waitFor([&] { return !wall->isCenterLayout(); }) ? wall->getOneByOneLayout() : nullptr;
}

TEST(WalkRoad, TheGallerysBottomRowKeepsItsNamesAboveTheToolbar)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CVideoOneByOneLayout* gallery = openGallery(r, room);
        ASSERT_NE(gallery, nullptr) << "the gallery did not open";
        Clayoutpage* page = gallery->currentPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return page->GetVideoList().Count() >= 4; })) << "four tiles did not come";

        // The pointer over the wall brings the toolbar over the gallery's foot.
        const QList<CVideoView*> tiles = page->GetVideoList().snapshot();
        ASSERT_TRUE(r.waitFor([&] {
            for (CVideoView* v : tiles)
                if (!v->isRendering())
                    return false;
            return true;
        }, 10000)) << "not every tile shows its video";
        int bottom = 0;
        for (CVideoView* v : tiles)
            bottom = qMax(bottom, page->cellOf(v).y());
        QWidget* toolbar = r.waitForWidget(QStringLiteral("screenshare"), road::kScreenShowsMs);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2));
        ASSERT_TRUE(r.waitFor([&] { return toolbar && toolbar->isVisible(); })) << "the toolbar did not show";
        QWidget* bar = toolbar->parentWidget();
        r.settle(500);
        r.hover(room, QPoint(room->width() / 2, room->height() / 2 + 10));
        r.saveScreen(QStringLiteral("gallery-toolbar"));
        const QRect barPlace(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        int checked = 0;
        for (CVideoView* v : tiles) {
            SCOPED_TRACE(v->getUserName().toStdString());
            QLabel* name = v->nameLabel();
            ASSERT_TRUE(name->isVisible() && !name->text().isEmpty());
            const QRect namePlace(name->mapToGlobal(QPoint(0, 0)), name->size());
            EXPECT_FALSE(namePlace.intersects(barPlace)) << "the name lies under the toolbar, in row " << page->cellOf(v).y();
            EXPECT_TRUE(QRect(v->mapToGlobal(QPoint(0, 0)), v->size()).contains(namePlace)) << "the name left its tile";
            if (page->cellOf(v).y() == bottom)
                ++checked;
        }
        EXPECT_GE(checked, 2) << "no bottom row of two";

        // The toolbar gone, the names go back to the tiles' foot as the gallery lays them out again.
        room->showToolbar(false);
        r.waitFor([&] {
            for (CVideoView* v : tiles)
                if (v->nameLabel()->geometry().bottom() <= v->height() - 10)
                    return false;
            return true;
        });
        for (CVideoView* v : tiles) {
            QLabel* name = v->nameLabel();
            EXPECT_GT(name->geometry().bottom(), v->height() - 10) << v->getUserName().toStdString();
        }
        r.saveScreen(QStringLiteral("gallery-no-toolbar"));
    });
}

// The wall's tiles that show on the screen and overlap rect there; their names.
QStringList tilesUnder(CVideoPage* wall, const QRect& rect)
{
    QStringList covered;
    for (CVideoView* v : wall->getViews())
        if (v->isVisible() && QRect(v->mapToGlobal(QPoint(0, 0)), v->size()).intersects(rect))
            covered << v->getUserName();
    return covered;
}

TEST(WalkRoad, ABoardOpenedFromTheGalleryLeavesTheTilesInView)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CVideoPage* wall = room->getVideoPage();
        ASSERT_NE(openGallery(r, room), nullptr) << "the gallery did not open";
        r.settle(500);

        ASSERT_NE(openShareChoice(r, room), nullptr) << "共享 offers no choice";
        r.click(r.widget(QStringLiteral("toolButton_shareboard")));
        QWidget* board = r.waitForWidget(QStringLiteral("whiteBoardPage"), road::kScreenShowsMs);
        ASSERT_NE(board, nullptr) << "no board shows: " << r.describeTopLevels().toStdString();
        const QRect boardPlace(board->mapToGlobal(QPoint(0, 0)), board->size());
        // The wall lays itself out around the board as a busy machine lets it.
        r.waitFor([&] { return wall->isCenterLayout() && tilesUnder(wall, boardPlace).isEmpty(); });
        r.saveScreen(QStringLiteral("board-from-gallery"));
        EXPECT_TRUE(wall->isCenterLayout()) << "the wall stays in the gallery under the board";
        EXPECT_EQ(tilesUnder(wall, boardPlace).join(", ").toStdString(), "") << "tiles lie under the board";
        int shown = 0;
        for (CVideoView* v : wall->getViews())
            shown += v->isVisible() ? 1 : 0;
        EXPECT_GE(shown, 2) << "the tiles went out of view";

        // The gallery is not offered while the board is open; it is again once the board ends.
        r.hover(room);
        QWidget* layoutButton = r.waitForWidget(QStringLiteral("videlayout"), road::kScreenShowsMs);
        ASSERT_NE(layoutButton, nullptr);
        r.click(layoutButton);
        r.settle(500);
        r.saveScreen(QStringLiteral("gallery-refused"));
        EXPECT_TRUE(wall->isCenterLayout()) << "the gallery opened under the board";
        EXPECT_EQ(tilesUnder(wall, boardPlace).join(", ").toStdString(), "") << "tiles lie under the board";
        r.click(r.widget(QStringLiteral("whiteBoardEnd")));
        ASSERT_TRUE(r.waitFor([&] { return !r.widget(QStringLiteral("whiteBoardPage")) ||
                                           !r.widget(QStringLiteral("whiteBoardPage"))->isVisible(); }))
            << "the board did not end";
        ASSERT_NE(openGallery(r, room), nullptr) << "the gallery stays refused after the board ended";
        r.settle(500);

        // Another participant's board shows in the room as well, and the gallery gives way to it.
        ASSERT_EQ(sim::participantDo(room->getRoomId().toStdString(), "demo-2", sim::Action::CreateBoard), 0);
        QWidget* theirs = r.waitForWidget(QStringLiteral("whiteBoardPage"), road::kScreenShowsMs);
        ASSERT_NE(theirs, nullptr) << "another participant's board does not show";
        EXPECT_TRUE(r.waitFor([&] { return wall->isCenterLayout(); })) << "the wall stays in the gallery under it";
        auto underTheirs = [&] { return tilesUnder(wall, QRect(theirs->mapToGlobal(QPoint(0, 0)), theirs->size())); };
        r.waitFor([&] { return underTheirs().isEmpty(); });
        r.saveScreen(QStringLiteral("their-board"));
        EXPECT_EQ(underTheirs().join(", ").toStdString(), "") << "tiles lie under their board";
    });
}

TEST(WalkRoad, TheCentresStatusButtonStaysInViewWhileARecordingRuns)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        // A narrow room: the strip of tiles comes close to the left edge, so that the record
        // toolbar goes below it, to the centre's top-left corner.
        room->window()->resize(760, 560);
        r.settle(800);
        ASSERT_EQ(room->getRoom()->updateAppData("meeting_focusVideo", "demo-2"), 0);
        CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
        QPushButton* status = centre->centreButton();
        ASSERT_TRUE(r.waitFor([&] { return centre->getUid() == "demo-2" && status->isVisible(); }))
            << "no focus in the centre: " << centre->describe().toStdString();

        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("startRecord"), road::kScreenShowsMs));
        RecordToolbar* bar = room->getRecordToolbar();
        ASSERT_TRUE(r.waitFor([&] { return bar->isVisible(); })) << "no recording runs";
        r.hover(room, QPoint(room->width() / 2, room->height() / 2));
        // The centre lays its button out below the record toolbar as a busy machine lets it.
        QRect barPlace;
        QRect statusPlace;
        auto laidOut = [&] {
            barPlace = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
            statusPlace = QRect(status->mapToGlobal(QPoint(0, 0)), status->size());
            return !barPlace.intersects(statusPlace) &&
                   QRect(centre->mapToGlobal(QPoint(0, 0)), centre->size()).contains(statusPlace);
        };
        r.waitFor(laidOut);
        const bool statusShown = r.waitUntilShown(status, 0.3);
        r.saveScreen(QStringLiteral("recording-with-focus"));
        laidOut();
        EXPECT_FALSE(barPlace.intersects(statusPlace)) << "the record toolbar lies over 取消焦点视频";
        EXPECT_TRUE(statusShown) << "取消焦点视频 is covered";
        EXPECT_TRUE(QRect(centre->mapToGlobal(QPoint(0, 0)), centre->size()).contains(statusPlace))
            << "the button left the centre";

        // The recording ends: the button goes back to the centre's top.
        r.click(r.widget(QStringLiteral("stopRecord_min")));
        ASSERT_TRUE(r.waitFor([&] { return !bar->isVisible(); })) << "the recording did not stop";
        EXPECT_TRUE(r.waitFor([&] { return status->y() < 10; })) << "the button stays low: " << status->y();
    });
}

TEST(WalkRoad, TheRecordClockStandsStillWhilePausedAndGoesOnFromThereOnScreen)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("startRecord"), road::kScreenShowsMs));
        RecordToolbar* bar = room->getRecordToolbar();
        ASSERT_TRUE(r.waitFor([&] { return bar->isVisible(); })) << "no recording runs";
        QLabel* clock = bar->findChild<QLabel*>(QStringLiteral("recordClock"));
        ASSERT_NE(clock, nullptr);
        auto seconds = [bar] {
            const QStringList p = bar->clockText().split(':');
            return p.size() == 3 ? p[0].toInt() * 3600 + p[1].toInt() * 60 + p[2].toInt() : -1;
        };
        // Generous: the recording's start and the clock's ticks wait for a busy machine.
        ASSERT_TRUE(r.waitFor([&] { return seconds() >= 2; }, 30000)) << bar->clockText().toStdString();

        r.click(r.widget(QStringLiteral("pauseRecord_min")));
        ASSERT_TRUE(r.waitFor([&] { return bar->isPaused(); })) << "the pause did not take";
        const QString frozen = bar->clockText();
        const int frozenSeconds = seconds();
        r.settle(2500);
        EXPECT_EQ(bar->clockText(), frozen) << "the clock ran on while the recording was paused";
        EXPECT_TRUE(r.waitUntilShown(bar)) << "the screen does not show the paused clock";
        r.saveScreen(QStringLiteral("record-clock-paused"));

        r.click(r.widget(QStringLiteral("restoreRecord_min")));
        ASSERT_TRUE(r.waitFor([&] { return !bar->isPaused(); })) << "the recording did not continue";
        QElapsedTimer sinceContinue;
        sinceContinue.start();
        ASSERT_TRUE(r.waitFor([&] { return seconds() > frozenSeconds; }, 30000))
            << "the clock stands after the continue: " << bar->clockText().toStdString();
        // It goes on from where it stood: the pause is not in it.
        EXPECT_LE(seconds() - frozenSeconds, sinceContinue.elapsed() / 1000 + 1)
            << frozen.toStdString() << " became " << bar->clockText().toStdString();
        EXPECT_TRUE(r.waitUntilShown(bar)) << "the screen does not show the running clock";
        r.saveScreen(QStringLiteral("record-clock-continued"));

        r.click(r.widget(QStringLiteral("stopRecord_min")));
        ASSERT_TRUE(r.waitFor([&] { return !bar->isVisible(); })) << "the recording did not stop";
    });
}

TEST(WalkRoad, AListMergedIntoTheRoomOpensFromTheScreenToolbarDuringAShare)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(3)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("userslist")));
        CUserPageUi* list = room->getUsersPage()->getUserPageUi();
        ASSERT_TRUE(r.waitFor([&] { return list->isVisible(); })) << "the participant list did not open";
        // 更多 → 合并窗口 in the list.
        QAction* merge = list->findChild<QAction*>(QStringLiteral("combin"));
        ASSERT_NE(merge, nullptr);
        merge->trigger();
        ASSERT_TRUE(r.waitFor([&] { return !list->isWindow() && list->isVisible(); })) << "the list was not merged";
        ASSERT_TRUE(room->isUserPageCombined());

        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        // The screen toolbar shows its buttons for a few seconds after the share starts.
        QWidget* button = r.waitForWidget(QStringLiteral("sc_userslist"), road::kScreenShowsMs);
        ASSERT_NE(button, nullptr) << "the screen toolbar has no participants button";
        ASSERT_TRUE(r.clickOnScreenToolbar(button)) << "参会者列表 on the screen toolbar could not be clicked";
        ASSERT_TRUE(r.waitFor([&] { return list->isVisible() && list->isWindow(); }, road::kScreenShowsMs))
            << "参会者列表 opens nothing: " << r.describeTopLevels().toStdString();
        const bool listShown = r.waitUntilShown(list, 0.3);
        r.saveScreen(QStringLiteral("list-during-share"));
        EXPECT_TRUE(listShown) << "the list is not on the screen";
        // Closed by its window's close button, it opens again from the toolbar.
        list->close();
        ASSERT_TRUE(r.waitFor([&] { return !list->isVisible(); }));
        ASSERT_TRUE(r.clickOnScreenToolbar(button)) << "参会者列表 on the screen toolbar could not be clicked again";
        EXPECT_TRUE(r.waitFor([&] { return list->isVisible() && list->isWindow(); }, road::kScreenShowsMs))
            << "参会者列表 does not open the list again";

        // The share ends: the list goes back into the room.
        ASSERT_NE(r.waitForWidget(QStringLiteral("sharestop"), road::kScreenShowsMs), nullptr);
        ASSERT_TRUE(r.stopDesktopShare()) << "the share did not end";
        EXPECT_TRUE(r.waitFor([&] { return !list->isWindow(); })) << "the list stays apart from the room";
        EXPECT_TRUE(room->isUserPageCombined());
        r.saveScreen(QStringLiteral("list-merged-again"));
    });
}

TEST(WalkRoad, TheScreenToolbarStaysWhereTheAnnotationsPictureShowsIt)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(500);
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        ScreenToolbar* bar = room->getScreenToolbar();
        QWidget* annotate = r.waitForWidget(QStringLiteral("sc_annotation"), road::kScreenShowsMs);
        ASSERT_NE(annotate, nullptr);
        ASSERT_TRUE(r.clickOnScreenToolbar(annotate)) << "标注 on the screen toolbar could not be clicked";
        const QRect place = bar->frameGeometry();
        // The overlay goes (deleted later) when the annotation ends.
        QPointer<QWidget> overlay = r.waitForWidget(QStringLiteral("annotationOverlay"), road::kScreenShowsMs);
        ASSERT_NE(overlay, nullptr) << "no annotation: " << r.describeTopLevels().toStdString();

        // The overlay shows the screen as it was, the toolbar included. Idle for longer than the
        // toolbar waits before it slides up: it stays, so that no copy of it is left behind.
        r.settle(9000);
        r.saveScreen(QStringLiteral("annotating-idle"));
        EXPECT_EQ(bar->frameGeometry(), place) << "the toolbar slid away from its picture under it";
        EXPECT_TRUE(r.waitUntilShown(annotate, 0.3)) << "标注 is not on the screen";

        // Annotation ends: the toolbar goes back to sliding away when idle.
        r.click(annotate);
        ASSERT_TRUE(r.waitFor([&] { return !overlay || !overlay->isVisible(); })) << "the annotation did not end";
        EXPECT_TRUE(r.waitFor([&] { return bar->frameGeometry().top() < place.top(); }, 12000))
            << "the toolbar no longer slides up";
    });
}

TEST(WalkRoad, AGuestRetypesAWrongPasswordAndFindsTheJoinPageInTheMiddleAfterTheMeeting)
{
    road::runRoad([](road::Road& r) {
        // 加入会议 on the first window, the host's room and a name, 加入会议.
        r.click(r.waitForWidget(QStringLiteral("pushButton_joinPage")));
        auto* room = qobject_cast<QComboBox*>(r.waitForWidget(QStringLiteral("comboBox_roomId")));
        auto* name = qobject_cast<QComboBox*>(r.waitForWidget(QStringLiteral("comboBox_userName")));
        ASSERT_TRUE(room && name && room->lineEdit() && name->lineEdit());
        QWidget* page = room->window();
        r.type(room->lineEdit(), QStringLiteral("800200"));
        r.type(name->lineEdit(), QStringLiteral("Walker"));
        r.click(r.widget(QStringLiteral("pushButton_join")));
        auto* prompt = qobject_cast<CPassValidateDlg*>(r.waitForWidget(QStringLiteral("passValidateDlg")));
        ASSERT_NE(prompt, nullptr) << "no password prompt: " << r.describeTopLevels().toStdString();
        QLineEdit* field = prompt->form()->lineEdit_password;

        // A wrong password: the error box, which waits for its answer, is answered as the user
        // does, with its button.
        QTimer answer;
        bool answered = false;
        answerWhenShown(r, answer, QStringLiteral("wrong-password"), [&]() -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<MsgBox*>(w); box && box->isVisible() && !answered) {
                    answered = true;
                    return box->okButton();
                }
            return nullptr;
        });
        r.type(field, QStringLiteral("wrong1"));
        r.click(prompt->form()->btn_confirm);
        ASSERT_TRUE(r.waitFor([&] { return answered; }, 15000)) << "no error for a wrong password";
        answer.stop();
        // The keyboard is the prompt's again, its text selected for the next try.
        EXPECT_TRUE(r.waitFor([&] { return prompt->isActiveWindow() && field->hasFocus(); }, road::kScreenShowsMs))
            << "the password field lost the keyboard; active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        EXPECT_EQ(field->selectedText(), QStringLiteral("wrong1"));
        r.saveScreen(QStringLiteral("retype"));

        field->clear();
        r.type(field, QStringLiteral("board42"));
        r.click(prompt->form()->btn_confirm);
        ASSERT_TRUE(r.waitFor([&] { return r.room() && r.room()->getRoom(); }, 30000)) << "the guest did not get in";
        QWidget* exit = r.waitForWidget(QStringLiteral("room_exit"), 15000);
        ASSERT_NE(exit, nullptr);
        r.settle(1000);

        // 离开会议 and its confirmation: the join page comes back in the middle of the screen.
        QTimer confirm;
        bool confirmed = false;
        answerWhenShown(r, confirm, QStringLiteral("leave-dialog"), [&]() -> QWidget* {
            QWidget* leave = r.widget(QStringLiteral("pushButton_leave"));
            if (!leave || !leave->isVisible() || confirmed)
                return nullptr;
            confirmed = true;
            return leave;
        });
        r.hover(r.room(), QPoint(r.room()->width() / 8, r.room()->height() - 20));
        r.click(exit);
        ASSERT_TRUE(r.waitFor([&] { return confirmed; })) << "no leave dialog";
        confirm.stop();
        ASSERT_TRUE(r.waitFor([&] { return page->isVisible(); }, 15000)) << "the join page did not come back";
        // Its place is the screen's once the window manager has placed and framed it.
        r.waitUntilPlaced(page);
        const QPoint middle = page->screen()->availableGeometry().center();
        r.waitFor([&] { return (page->frameGeometry().center() - middle).manhattanLength() < 60; }, road::kScreenShowsMs);
        r.saveScreen(QStringLiteral("join-page-again"));
        const QPoint centre = page->frameGeometry().center();
        EXPECT_LT((centre - middle).manhattanLength(), 60)
            << "the join page stands at " << page->frameGeometry().x() << "," << page->frameGeometry().y();
    });
}

TEST(WalkRoad, TheInvitationsDeviceSearchFindsAndInvitesDevices)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.hover(room, QPoint(room->width() / 8, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("inviteing"), road::kScreenShowsMs));
        QWidget* search = r.waitForWidget(QStringLiteral("btn_search_page"), road::kScreenShowsMs);
        ASSERT_NE(search, nullptr) << "the invitation offers no device search: " << r.describeTopLevels().toStdString();
        r.click(search);
        QWidget* all = r.waitForWidget(QStringLiteral("checkBox_selAll_types"), road::kScreenShowsMs);
        ASSERT_NE(all, nullptr) << "the device view did not open";
        QWidget* page = all->window();
        // The device types come from the service (a wait for the machine): every one is ticked,
        // then 查询.
        ASSERT_TRUE(r.waitFor([&] { return page->findChildren<QCheckBox*>().size() > 3; }, 20000)) << "no device types";
        // A box answers a click on its square (its middle may lie beside its text).
        r.click(all, QPoint(8, all->height() / 2));
        ASSERT_TRUE(r.waitFor([&] { return qobject_cast<QCheckBox*>(all)->isChecked(); })) << "the click did not tick the box";
        r.click(r.widget(QStringLiteral("btn_enquire")));
        auto* table = qobject_cast<QTableWidget*>(r.widget(QStringLiteral("tableWidget")));
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return table->rowCount() > 0 && table->cellWidget(0, 0); }, 20000))
            << "the search found no device";
        const bool found = r.waitUntilShown(table->cellWidget(0, 0), 0.3);
        r.saveScreen(QStringLiteral("devices-found"));
        EXPECT_TRUE(found) << "the found devices are not on the screen";

        QWidget* allDevices = r.widget(QStringLiteral("checkBox_selAll_devs"));
        r.click(allDevices, QPoint(8, allDevices->height() / 2));
        r.click(r.widget(QStringLiteral("btn_invite_devices")));
        auto* results = qobject_cast<QListWidget*>(r.widget(QStringLiteral("list_invite_result")));
        ASSERT_NE(results, nullptr);
        EXPECT_TRUE(r.waitFor([&] { return results->count() > 0 && results->isVisible(); }, 20000))
            << "the invitations show no result";
        // The service only passes a device invitation on: once it answered, a row reads no verdict
        // of success (an accepted one has none, a refused one its code).
        auto rowTexts = [&] {
            QStringList texts;
            for (int i = 0; i < results->count(); ++i)
                if (auto* label = qobject_cast<QLabel*>(results->itemWidget(results->item(i))))
                    texts << label->text();
            return texts;
        };
        EXPECT_TRUE(r.waitFor([&] { return !rowTexts().join("").contains(QString::fromUtf8("邀请中")); }, 20000))
            << rowTexts().join(" | ").toStdString();
        EXPECT_FALSE(rowTexts().join("").contains(QString::fromUtf8("邀请成功"))) << rowTexts().join(" | ").toStdString();
        r.settle(500);
        r.saveScreen(QStringLiteral("devices-invited"));
    });
}

}  // namespace
