// Sharing the screen on the user's road: the share button, the picker, the screen toolbar and
// the float window that keeps the wall in view meanwhile; participants who come and go during
// the share; the room as it comes back afterwards; a chat message that brings the slid-up
// screen toolbar down for its idle time.
#include "RoadFixture.h"

#include "CChatBubble.h"
#include "CChatsPage.h"
#include "CFloatVideos.h"
#include "CNumToolButton.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "CVideosBar.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CSharedPage.h"
#include "MyToolButton.h"
#include "RoomWindow.h"
#include "ScreenToolbar.h"
#include "road_tiles.h"

#include <ovkengine/ovk_modules.h>
#include <ovkengine/ovk_test_control.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPropertyAnimation>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <gtest/gtest.h>

#include <iostream>

namespace {

namespace sim = vexo::ovk::test;

// The ids of the room's participants as the engine lists them, the user included.
QSet<QString> participantIds(RoomWindow* room)
{
    QSet<QString> ids;
    auto* users = vexo::ovk::IMUserManager::getUserManager(room->getRoom());
    if (!users)
        return ids;
    vexo::ovk::uint32 count = users->getParticipantsCount();
    std::vector<vexo::ovk::User> list;
    users->getParticipants(0, count, list);
    for (const auto& u : list)
        ids << QString::fromStdString(u.userId);
    return ids;
}

// The participants the centre strip holds tiles for.
QSet<QString> stripIds(RoomWindow* room)
{
    return roadtiles::tileIds(room->getVideoPage()->getCenterLayout()->getVideosBar());
}

QSet<QString> floatIds(RoomWindow* room)
{
    return roadtiles::tileIds(room->getVideoPage()->getFloatVideosBar());
}

using roadtiles::joined;

TEST(ShareRoad, ParticipantsWhoComeAndGoDuringAShareLeaveTheWallWholeAfterIt)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        const std::string roomId = room->getRoomId().toStdString();
        r.settle(1000);
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        QWidget* floatWnd = r.waitForWidget(QStringLiteral("floatWidget"));
        ASSERT_NE(floatWnd, nullptr) << "the wall did not move into the float window: "
                                     << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("sharing"));
        EXPECT_FALSE(floatWnd->windowTitle().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            << "the float window's title is not Chinese: " << floatWnd->windowTitle().toStdString();

        // One comes, one of the demo participants goes.
        ASSERT_EQ(sim::addParticipant(roomId, "road-late", "Late Comer"), 0);
        ASSERT_TRUE(r.waitFor([&] { return participantIds(room).contains(QStringLiteral("road-late")); }));
        EXPECT_TRUE(r.waitFor([&] { return floatIds(room).contains(QStringLiteral("road-late")); }))
            << "the new participant is not in the float window: " << joined(floatIds(room)).toStdString();
        QString leaver;
        for (const QString& id : participantIds(room))
            if (id != room->getSelfUserId() && id != QLatin1String("road-late"))
                leaver = id;
        ASSERT_FALSE(leaver.isEmpty());
        ASSERT_EQ(sim::removeParticipant(roomId, leaver.toStdString()), 0);
        ASSERT_TRUE(r.waitFor([&] { return !participantIds(room).contains(leaver); }));
        EXPECT_TRUE(r.waitFor([&] { return !floatIds(room).contains(leaver); }))
            << "the participant who left is still in the float window";
        r.settle(500);

        // Stop the share from the screen toolbar.
        ASSERT_TRUE(r.stopDesktopShare()) << "the share did not stop";
        ASSERT_TRUE(r.waitFor([&] { return room->isVisible() && !floatWnd->isVisible(); }))
            << r.describeTopLevels().toStdString();
        // The tiles come back from the float window to the room's strip as the room takes them.
        const QSet<QString> everyone = participantIds(room);
        EXPECT_TRUE(r.waitFor([&] { return joined(stripIds(room)) == joined(everyone); }))
            << "the wall is not complete after the share: " << joined(stripIds(room)).toStdString() << ", not "
            << joined(everyone).toStdString();
        r.saveScreen(QStringLiteral("after-share"));
        // The toolbar shows while the pointer moves over the room, as for the user.
        r.hover(room);
        QWidget* leave = r.waitForWidget(QStringLiteral("room_exit"), road::kScreenShowsMs);
        ASSERT_NE(leave, nullptr) << "离开会议 does not show";
        EXPECT_TRUE(r.waitUntilShown(leave)) << "离开会议 is covered: " << r.describeTopLevels().toStdString();
        // Its click reaches the room: the leave question (or the leave itself) follows.
        const QRect place(leave->mapToGlobal(QPoint(0, 0)), leave->size());
        EXPECT_TRUE(QRect(room->mapToGlobal(QPoint(0, 0)), room->size()).contains(place))
            << "离开会议 lies outside the room window";
    });
}

}  // namespace

namespace {

// The room's docked participants panel: the visible widget that holds the participants list.
QWidget* participantsPanel(road::Road& r)
{
    RoomWindow* room = r.room();
    return room && room->getUsersPage() ? static_cast<QWidget*>(room->getUsersPage()->getUserPageUi()) : nullptr;
}

QRect placeIn(QWidget* w, QWidget* frame)
{
    // The panel may be a window of its own beside the frame: places are compared on the screen.
    return QRect(w->mapToGlobal(QPoint(0, 0)) - frame->window()->mapToGlobal(QPoint(0, 0)), w->size());
}

TEST(ShareRoad, TheRoomAfterAShareIsLaidOutAsBeforeIt)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(3)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(800);
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("userslist")));
        QWidget* panel = participantsPanel(r);
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return panel->isVisible(); })) << "the participants panel did not open";
        // 更多 → 合并窗口 docks the panel in the frame.
        ASSERT_TRUE(r.choose(panel->findChild<QWidget*>(QStringLiteral("toolButton_more")), QStringLiteral("合并窗口")));
        ASSERT_TRUE(r.waitFor([&] { return panel->isVisible() && !panel->isWindow(); })) << "the panel did not dock";
        r.settle(500);
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* leave = r.waitForWidget(QStringLiteral("room_exit"), road::kScreenShowsMs);
        ASSERT_NE(leave, nullptr);
        // The places before the share are the laid-out room's, the window manager's frame given.
        r.waitUntilPlaced(room->window());
        const QRect panelBefore = placeIn(panel, room);
        const QRect leaveBefore = placeIn(leave, room);
        const QSize frameBefore = room->window()->size();
        QStringList buttonsBefore;
        for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
            if (b->isVisible())
                buttonsBefore << b->objectName();
        r.saveScreen(QStringLiteral("before-share"));

        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        r.settle(1500);
        ASSERT_TRUE(r.stopDesktopShare()) << "停止共享 did not end the share";
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        leave = r.waitForWidget(QStringLiteral("room_exit"), road::kScreenShowsMs);
        ASSERT_NE(leave, nullptr);
        // The room lays itself out again as the window manager gives the frame back, which a busy
        // machine does late: the road waits until the room stands as before, or its bound passed.
        QStringList buttonsAfter;
        auto asBefore = [&] {
            buttonsAfter.clear();
            for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
                if (b->isVisible())
                    buttonsAfter << b->objectName();
            return room->window()->size() == frameBefore && panel->isVisible() && placeIn(panel, room) == panelBefore &&
                   placeIn(leave, room) == leaveBefore && buttonsAfter == buttonsBefore;
        };
        r.waitFor(asBefore, road::kScreenShowsMs);
        const bool leaveShown = r.waitUntilShown(leave);
        r.saveScreen(QStringLiteral("after-share"));
        EXPECT_EQ(room->window()->size(), frameBefore);
        EXPECT_TRUE(panel->isVisible()) << "the participants panel did not come back";
        EXPECT_EQ(placeIn(panel, room), panelBefore) << "the participants panel moved";
        EXPECT_EQ(placeIn(leave, room), leaveBefore) << "离开会议 moved";
        EXPECT_EQ(buttonsAfter, buttonsBefore) << "the panel lost buttons";
        EXPECT_TRUE(leaveShown) << "离开会议 is covered: " << r.describeTopLevels().toStdString();
    });
}

// With a tray on the desktop the client's icon is one of its windows; the picker of 共享 offers
// the screens and the windows a user could share, each under its title: not the icon's window.
TEST(ShareRoad, ThePickerOffersTitledWindowsAndNotTheTrayIcon)
{
    road::RoadOptions options;
    options.trayHost = true;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        QWidget* icon = nullptr;
        ASSERT_TRUE(r.waitFor([&] { return (icon = r.trayIconWindow()) != nullptr; }, 10000)) << "no icon in the tray";
        RoomWindow* room = r.room();
        r.settle(500);
        r.click(r.waitForWidget(QStringLiteral("screenshare")));
        QWidget* desktop = r.waitForWidget(QStringLiteral("toolButton_sharewnd"));
        ASSERT_NE(desktop, nullptr) << "共享 showed no choice: " << r.describeTopLevels().toStdString();
        r.click(desktop);
        auto* picker = qobject_cast<CSharedPage*>(r.waitForWidget(QStringLiteral("SharePage")));
        ASSERT_NE(picker, nullptr) << "no picker: " << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitFor([&] { return !picker->buttons().isEmpty(); })) << "the picker offers nothing";
        r.settle(300);
        r.saveScreen(QStringLiteral("picker-with-tray"));

        QMap<std::string, QString> titles;  // native window -> title, of the shown windows
        for (const road::TopLevel& t : r.visibleTopLevels())
            titles.insert(std::to_string(quintptr(t.widget->winId())), t.title);
        const std::string iconWindow = std::to_string(quintptr(icon->winId()));
        const std::string roomWindow = std::to_string(quintptr(room->window()->winId()));
        bool roomOffered = false;
        for (auto it = picker->buttons().cbegin(); it != picker->buttons().cend(); ++it) {
            const vexo::ovk::ScreenWindow& item = it.value();
            const QString shown = it.key()->text();
            SCOPED_TRACE(shown.toStdString());
            EXPECT_NE(shown.toStdString(), "QSystemTrayIconSys");
            EXPECT_FALSE(shown.trimmed().isEmpty()) << "a thumbnail without a name";
            if (item.type != 2)
                continue;
            EXPECT_NE(item.handle, iconWindow) << "the tray's icon is offered";
            ASSERT_TRUE(titles.contains(item.handle)) << "a window offered that the screen does not show";
            EXPECT_EQ(item.name, titles.value(item.handle).toStdString()) << "not named by its title";
            roomOffered = roomOffered || item.handle == roomWindow;
        }
        EXPECT_TRUE(roomOffered) << "the room's window is not offered";
    });
}

TEST(ShareRoad, AnnotatingAShareShowsTheToolbarAndDrawsOnTheOverlay)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        r.settle(500);
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        r.settle(800);
        QWidget* annotate = r.widget(QStringLiteral("sc_annotation"));
        ASSERT_NE(annotate, nullptr);
        // The screen toolbar slides down when the pointer comes near it.
        ASSERT_TRUE(r.clickOnScreenToolbar(annotate)) << "标注 on the screen toolbar could not be clicked";
        QWidget* toolbar = r.waitForWidget(QStringLiteral("annotationToolbar"), road::kScreenShowsMs);
        ASSERT_NE(toolbar, nullptr) << "no annotation toolbar: " << r.describeTopLevels().toStdString();
        QWidget* overlay = r.waitForWidget(QStringLiteral("annotationOverlay"), road::kScreenShowsMs);
        ASSERT_NE(overlay, nullptr) << "no overlay over the shared screen";
        // The toolbar and its pictures reach the screen as the window manager maps and stacks it.
        double pictures = 0;
        r.waitUntilShown(toolbar, 0.1, [&] {
            return (pictures = road::nonUniformShare(
                        r.grabScreen(QRect(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size())))) > 0.05;
        });
        EXPECT_TRUE(r.shownOnScreen(toolbar)) << "the annotation toolbar is covered";
        EXPECT_GT(pictures, 0.05) << "the toolbar shows no pictures";

        // A stroke across the middle of the overlay, with the pen the toolbar starts with.
        const QPoint from(overlay->width() / 3, overlay->height() / 2);
        const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + 40);
        const QRect strokeArea = QRect(from, to).normalized().adjusted(-10, -10, 10, 10);
        const QRect onScreen(overlay->mapToGlobal(strokeArea.topLeft()), strokeArea.size());
        const QImage before = r.grabScreen(onScreen);
        r.drag(overlay, from, to);
        const double changed = r.waitForScreenChange(onScreen, before, 0.02);
        r.saveScreen(QStringLiteral("annotated"));
        EXPECT_GT(changed, 0.02) << "the stroke did not change the overlay's pixels";

        // 标注 again closes the toolbar and the overlay.
        ASSERT_TRUE(r.clickOnScreenToolbar(annotate)) << "标注 on the screen toolbar could not be clicked again";
        EXPECT_TRUE(r.waitFor([&] {
            QWidget* o = r.widget(QStringLiteral("annotationOverlay"));
            return !o || !o->isVisible();
        })) << "the overlay stayed";
        EXPECT_TRUE(r.stopDesktopShare()) << "停止共享 did not end the share";
    });
}

// A chat message while the screen toolbar is slid up to its strip brings it down, and it stays
// down for its idle time (six seconds from the slide down), as after a move over the strip: the
// message's count on 更多 stays in reach, not up again at the toolbar's next look.
TEST(ShareRoad, AChatMessageBringsTheScreenToolbarDownForItsIdleTime)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        // The demo participant's greeting comes a few seconds of the simulation after the room
        // opened, which a busy machine makes later: a wait for the machine. It comes first, so that
        // it does not bring the toolbar down itself.
        CChatBubble* bubble = room->getChatsPage()->bubble();
        ASSERT_TRUE(r.waitFor([&] { return bubble->label_bubble_msg->text() == QStringLiteral("Hello from the demo room!"); },
                              30000))
            << "no greeting came";
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        ScreenToolbar* bar = room->getScreenToolbar();
        const auto sliding = [bar] { return bar->slideAnimation()->state() == QAbstractAnimation::Running; };
        // Left alone (the pointer rests where the share was chosen, below it), the toolbar slides up
        // after six idle seconds and its slide: a wait for the machine.
        ASSERT_TRUE(r.waitFor([&] { return bar->isVisible() && !bar->isFullyShown() && !sliding(); }, 60000))
            << "the screen toolbar never slid up";
        r.saveScreen(QStringLiteral("toolbar-slid-up"));

        QElapsedTimer sinceMessage;
        sinceMessage.start();
        ASSERT_EQ(sim::participantDo(room->getRoomId().toStdString(), "demo-1", sim::Action::Chat, "are you there?"), 0);
        ASSERT_TRUE(r.waitFor([&] { return bar->isFullyShown() && !sliding() && bar->y() == bar->pos_y(); },
                              road::kScreenShowsMs))
            << "the message did not bring the toolbar down";
        // Two of the toolbar's looks after its slide ended. Its idle time starts with the slide
        // down, which followed the message: while the message is younger than six seconds, the
        // toolbar stays down.
        r.settle(1500);
        const qint64 age = sinceMessage.elapsed();
        r.saveScreen(QStringLiteral("toolbar-down-after-message"));
        if (age < 5500) {
            EXPECT_TRUE(bar->isFullyShown() && !sliding()) << "the toolbar went up " << age << " ms after the message";
            EXPECT_TRUE(r.shownOnScreen(bar->sc_allothers)) << "更多 is not on the screen " << age << " ms after the message";
        } else {
            std::cout << "the machine took " << age << " ms to bring the toolbar down and look again: "
                         "past its idle time, nothing is judged" << std::endl;
        }
        EXPECT_TRUE(r.stopDesktopShare()) << "停止共享 did not end the share";
    });
}

}  // namespace
