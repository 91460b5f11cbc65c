// Roads where the client's own rules meet the user: the share choice closes on a press on the
// room, the sign-in frame shows its logo and sign-in comes back after a missing service address is put right, the float window closed
// during a share ends the program through the room's own close, Alt+F4 on the screen toolbar
// ends the share, closing the lobby leaves the client in the tray where there is one and ends it
// where there is none, and a participant who joins from 我的会议 after a host hand-over comes in
// under the rules the former host set. Walked with the real pointer and keyboard and judged by
// what the screen shows.
#include "RoadFixture.h"
#include "qt_pixels.h"

#include "AppUtils.h"
#include "CFloatVideos.h"
#include "CSetUrlDlg.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "Cmitem.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"
#include "ScreenToolbar.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "ui_CSetUrlDlg.h"
#include "ui_loginframe.h"

#include <ovkengine/ovk_test_control.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <utility>

namespace {

namespace sim = vexo::ovk::test;

// Whether the program was asked to quit: an event loop started after the request ends at once.
bool quitAsked()
{
    QEventLoop probe;
    QTimer::singleShot(100, &probe, [&probe] { probe.exit(0); });
    return probe.exec() == -1;
}

// Closes w's window as the window manager does when the user closes it (its close button, a
// task bar's close): the WM_DELETE_WINDOW message of the window's protocols, sent through the X
// server.
bool closeAsTheWindowManagerDoes(QWidget* w)
{
    xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    bool sent = false;
    if (protocols != XCB_ATOM_NONE && deleteWindow != XCB_ATOM_NONE) {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = static_cast<xcb_window_t>(w->winId());
        ev.type = protocols;
        ev.data.data32[0] = deleteWindow;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // Checked: the X server has taken the message when the answer comes.
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_send_event_checked(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
        sent = !error;
        free(error);
    }
    xcb_disconnect(c);
    return sent;
}

// Whether the screen shows w's window among the client's visible top-level windows.
bool shownTopLevel(road::Road& r, QWidget* w)
{
    for (const road::TopLevel& t : r.visibleTopLevels())
        if (t.widget == w)
            return true;
    return false;
}

// Looks at `what` when the watched widget hides: whether it held then.
class OnHide : public QObject
{
public:
    OnHide(QWidget* w, std::function<bool()> what)
        : m_what(std::move(what))
    {
        w->installEventFilter(this);
    }
    bool seen = false;
    bool held = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !seen) {
            seen = true;
            held = m_what();
        }
        return false;
    }

private:
    std::function<bool()> m_what;
};

// Waits until the screen shows w itself at pos, as a user waits to see what he presses: the
// room's notices (a participant joined) lie over the room's middle for a few seconds. A wait for
// the participants' coming and going (15 s); false, and the test log says what lies there, when
// it did not come.
bool waitUntilShownAt(road::Road& r, QWidget* w, QPoint pos)
{
    const QPoint at = w->mapToGlobal(pos);
    QWidget* there = nullptr;
    const bool shown = r.waitFor(
        [&] {
            there = QApplication::widgetAt(at);
            return there == w || w->isAncestorOf(there);
        },
        15000);
    if (!shown)
        std::cout << "the screen shows " << (there ? there->metaObject()->className() : "another program's window")
                  << " over " << w->metaObject()->className() << " at " << at.x() << "," << at.y() << std::endl;
    return shown;
}

TEST(ClientRoad, APressOnTheRoomClosesTheShareChoice)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        FrameToolbar* toolbar = room->getFrameToolbar();
        CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
        struct Press {
            const char* where;
            QWidget* widget;
            QPoint at;
        } presses[] = {
            {"the centre tile", centre, QPoint(centre->width() / 2, centre->height() / 3)},
            {"the room beside the centre", room, QPoint(30, room->height() / 2)},
        };
        for (const Press& p : presses) {
            SCOPED_TRACE(p.where);
            // The toolbar goes a few seconds after the pointer came to rest off it: the pointer
            // over its foot brings it, as the user's hand does.
            r.hover(room, QPoint(room->width() / 8, room->height() - 20));
            r.click(r.waitForWidget(QStringLiteral("screenshare")));
            QWidget* choice = r.waitForWidget(QStringLiteral("toolButton_sharewnd"));
            ASSERT_NE(choice, nullptr) << "共享 opened no choice";
            QWidget* selector = choice->window();
            // The choice's window lies where the window manager put it before its place is judged.
            r.waitUntilPlaced(selector);
            ASSERT_TRUE(r.waitUntilShown(choice, 0.3)) << "the choice is not on the screen";
            ASSERT_TRUE(waitUntilShownAt(r, p.widget, p.at)) << "the press's place stays covered";
            const QRect area = selector->frameGeometry();
            const QImage open = r.grabScreen(area);
            // Closed by the press itself, not later with the toolbar the pointer left: the
            // toolbar is still up when the choice goes.
            OnHide closing(selector, [&] { return toolbar->isVisible(); });
            r.click(p.widget, p.at);
            EXPECT_TRUE(r.waitFor([&] { return !selector->isVisible(); })) << "the choice stays open";
            EXPECT_TRUE(closing.seen && closing.held) << "the toolbar went first and took the choice with it";
            EXPECT_GT(r.waitForScreenChange(area, open, 0.3), 0.3) << "the screen still shows the choice";
            r.saveScreen(QStringLiteral("choice-closed"));
        }
    });
}

// Waits until the screen shows the program's logo whole in label, which holds no picture of its
// own (the style sheet draws it): as many pixels of the logo's blue ground as the picture has,
// give or take a tenth.
bool logoShownIn(road::Road& r, QLabel* label)
{
    const QImage logo(getAppDir() + QStringLiteral("custom/images/logo.png"));
    if (logo.isNull())
        return false;
    const QColor blue = logo.pixelColor(8, logo.height() / 2);
    const int want = pixelsNear(logo, blue);
    int shown = 0;
    const bool whole = r.waitFor(
        [&] {
            shown = pixelsNear(r.grabScreen(QRect(label->mapToGlobal(QPoint(0, 0)), label->size())), blue);
            return shown >= want * 9 / 10 && shown <= want * 11 / 10;
        },
        road::kScreenShowsMs);
    if (!whole)
        std::cout << label->objectName().toStdString() << " shows " << shown << " pixels of the logo's " << want
                  << std::endl;
    return whole;
}

// The sign-in frame's two pages show the program's logo, and 登录 without a service address says
// so and comes back once the address is put right.
TEST(ClientRoad, SignInComesBackOnceTheMissingAddressIsPutRight)
{
    road::RoadOptions options;
    options.settings = {{"init_site", ""}};
    road::runRoad(options, [](road::Road& r) {
        auto* frame = qobject_cast<loginframe*>(r.waitForWidget(QStringLiteral("loginframeClass")));
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(logoShownIn(r, frame->form()->label_logo)) << "the first page shows no logo";
        r.saveScreen(QStringLiteral("first-page"));
        r.click(r.waitForWidget(QStringLiteral("pushButton_loginPage")));
        EXPECT_TRUE(logoShownIn(r, frame->form()->label_right_logo)) << "the sign-in page shows no logo";
        r.type(r.waitForWidget(QStringLiteral("lineEdit_user")), QStringLiteral("demo@talvane.test"));
        r.type(r.waitForWidget(QStringLiteral("lineEdit_pwd")), QStringLiteral("demo1234"));
        QWidget* signIn = r.waitForWidget(QStringLiteral("pushButton_login"));
        r.click(signIn);
        QLabel* error = frame->form()->label_err_tips;
        EXPECT_TRUE(r.waitFor([&] { return !error->text().isEmpty(); })) << "登录 without an address says nothing";
        // The label's new text reaches the screen with its repaint, which a busy machine gives late.
        EXPECT_TRUE(r.waitUntilShown(error, 0.3)) << "the tip is not on the screen";
        EXPECT_TRUE(r.waitUntilShown(signIn, 0.3)) << "the frame left the sign-in page";
        r.saveScreen(QStringLiteral("no-address"));

        // 返回 to the first page, whose 服务器 button opens the address dialog.
        r.click(r.waitForWidget(QStringLiteral("pushButton_back")));
        // The address dialog, filled in while it runs its own loop: the service's address typed
        // over the empty field is taken.
        bool closed = false;
        // The hand acts once the dialog shows, from inside the dialog's loop.
        QTimer look;
        look.setInterval(50);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* edit = qobject_cast<QLineEdit*>(r.widget(QStringLiteral("lineEdit_url")));
            auto* dialog = edit ? qobject_cast<CSetUrlDlg*>(edit->window()) : nullptr;
            if (!dialog || !dialog->isVisible())
                return;
            look.stop();
            QPointer<CSetUrlDlg> alive(dialog);
            r.key(edit, Qt::Key_A, Qt::ControlModifier);
            r.key(edit, Qt::Key_Backspace);
            r.type(edit, r.serviceUrl());
            r.saveScreen(QStringLiteral("address-typed"));
            r.click(dialog->form()->pushButton_ok_url);
            closed = r.waitFor([&] { return !alive || !alive->isVisible(); });
        });
        look.start();
        r.click(r.waitForWidget(QStringLiteral("pushButton_url")));
        ASSERT_TRUE(closed) << "the dialog did not take the service's address";

        r.click(r.waitForWidget(QStringLiteral("pushButton_loginPage")));
        // The page comes back as 返回 left it; what it no longer holds is typed again.
        auto* account = qobject_cast<QLineEdit*>(r.waitForWidget(QStringLiteral("lineEdit_user")));
        auto* password = qobject_cast<QLineEdit*>(r.waitForWidget(QStringLiteral("lineEdit_pwd")));
        ASSERT_TRUE(account && password);
        if (account->text().isEmpty())
            r.type(account, QStringLiteral("demo@talvane.test"));
        if (password->text().isEmpty())
            r.type(password, QStringLiteral("demo1234"));
        r.click(signIn);
        EXPECT_TRUE(r.waitFor([frame] { return frame->lobby() && frame->lobby()->isVisible(); }, 30000))
            << "sign-in stays locked: " << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("lobby"));
    });
}

TEST(ClientRoad, ClosingTheFloatWindowDuringAShareEndsTheProgramThroughTheRoom)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(3)) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        QPointer<RoomWindow> room = r.room();
        QPointer<ScreenToolbar> bar = room->getScreenToolbar();
        QPointer<CFloatVideos> floatWnd = room->getVideoPage()->getFloatVideos();
        ASSERT_TRUE(floatWnd && r.waitFor([&] { return shownTopLevel(r, floatWnd); })) << "no float window during the share";
        r.saveScreen(QStringLiteral("sharing"));

        // The host is asked how he leaves; he leaves.
        r.clickWhenShown(QStringLiteral("离开会议"));
        ASSERT_TRUE(closeAsTheWindowManagerDoes(floatWnd)) << "no close could be sent";
        EXPECT_TRUE(r.waitFor([] { return quitAsked(); }, 15000)) << "the program goes on";
        EXPECT_TRUE(r.waitFor([&] { return !bar || !bar->isVisible(); })) << "the screen toolbar stays up";
        EXPECT_TRUE(!floatWnd || !shownTopLevel(r, floatWnd));
        EXPECT_TRUE(!room || !room->getRoom()) << "the room window still holds the room";
        EXPECT_TRUE(!room || !shownTopLevel(r, room->window()));
        r.saveScreen(QStringLiteral("ended"));
    });
}

// Alt+F4 on the screen toolbar, which takes the focus from a click, is the window manager's close
// of it: the share ends as 停止共享 ends it and the room comes back, and the next share brings the
// toolbar again. Closed for good while the share went on, it left no way back to the hidden room.
TEST(ClientRoad, AltF4OnTheScreenToolbarEndsTheShareAndTheRoomComesBack)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        QPointer<RoomWindow> room = r.room();
        QPointer<ScreenToolbar> bar = room->getScreenToolbar();
        ASSERT_TRUE(bar && r.waitFor([&] { return r.shownOnScreen(bar->roomid, 0.3); }, 10000))
            << "the toolbar's strip is not on the screen";
        // The room number of the strip, which stays on the screen whether the toolbar is up or down.
        r.click(bar->roomid);
        ASSERT_TRUE(r.waitFor([&] { return bar && bar->isActiveWindow(); }, road::kScreenShowsMs))
            << "the toolbar did not take the focus from a click: " << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("toolbar-focused"));
        r.key(nullptr, Qt::Key_F4, Qt::AltModifier);
        EXPECT_TRUE(r.waitFor([&] { return room && !room->isLocalScreenShared(); }, 10000))
            << "the share goes on after the toolbar was closed";
        EXPECT_TRUE(r.waitFor([&] { return room && room->window()->isVisible(); }, road::kScreenShowsMs))
            << "the room stays hidden";
        EXPECT_TRUE(bar && !bar->isVisible());
        EXPECT_FALSE(quitAsked()) << "closing the toolbar ended the program";
        r.saveScreen(QStringLiteral("toolbar-closed"));

        // The room's toolbar shows while the pointer moves over the room.
        r.hover(room, QPoint(room->width() / 2, room->height() / 2));
        ASSERT_TRUE(r.startDesktopShare()) << "共享 again started no share: " << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.waitFor([&] { return bar && r.shownOnScreen(bar->roomid, 0.3); }, 10000))
            << "the next share shows no toolbar";
        r.saveScreen(QStringLiteral("shared-again"));
        EXPECT_TRUE(r.stopDesktopShare());
    });
}

// Closing the lobby hides it. With a tray on the desktop the client runs on there, and a double
// click on its icon brings the lobby back; without one nothing could, and the client ends.
TEST(ClientRoad, ClosingTheLobbyLeavesTheClientInTheTray)
{
    road::RoadOptions options;
    options.trayHost = true;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the client sees no tray";
        QWidget* icon = nullptr;
        ASSERT_TRUE(r.waitFor([&] { return (icon = r.trayIconWindow()) != nullptr; }, 10000)) << "no icon in the tray";
        auto* frame = qobject_cast<loginframe*>(r.widget(QStringLiteral("loginframeClass")));
        ASSERT_TRUE(frame && frame->lobby());
        QPointer<QWidget> lobby = frame->lobby();
        r.saveScreen(QStringLiteral("lobby-with-tray"));

        ASSERT_TRUE(closeAsTheWindowManagerDoes(lobby)) << "no close could be sent";
        EXPECT_TRUE(r.waitFor([&] { return lobby && !lobby->isVisible(); }, road::kScreenShowsMs)) << "the lobby stays";
        r.settle(1000);
        EXPECT_FALSE(quitAsked()) << "the client quit although the tray could bring it back";
        r.saveScreen(QStringLiteral("lobby-closed-to-tray"));

        r.doubleClick(icon);
        EXPECT_TRUE(r.waitFor([&] { return lobby && lobby->isVisible(); }, road::kScreenShowsMs))
            << "the tray's icon did not bring the lobby back";
        EXPECT_TRUE(lobby && r.waitUntilShown(lobby, 0.3)) << "the lobby is not on the screen";
        r.saveScreen(QStringLiteral("lobby-back-from-tray"));
    });
}

TEST(ClientRoad, ClosingTheLobbyWithoutATrayEndsTheClient)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray runs on the road's own display";
        auto* frame = qobject_cast<loginframe*>(r.widget(QStringLiteral("loginframeClass")));
        ASSERT_TRUE(frame && frame->lobby());
        QPointer<QWidget> lobby = frame->lobby();
        ASSERT_TRUE(closeAsTheWindowManagerDoes(lobby)) << "no close could be sent";
        EXPECT_TRUE(r.waitFor([] { return quitAsked(); }, 15000)) << "the client runs on with nothing on the screen";
        EXPECT_TRUE(!lobby || !lobby->isVisible());
    });
}

TEST(ClientRoad, RulesOfAFormerHostHoldForAParticipantWhoJoinsAfterTheHandOver)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        // The board room's host forbade the cameras, muted everybody and set the focus on his own
        // video, then handed the role to another participant; all before this user comes in.
        const std::string roomId = "800200";
        ASSERT_EQ(sim::addParticipant(roomId, "hester", "Hester"), 0);
        ASSERT_EQ(sim::addParticipant(roomId, "gus", "Gus"), 0);
        ASSERT_EQ(sim::setHost(roomId, "hester"), 0);
        for (const auto& kv : {std::make_pair("meeting_host", "hester"), std::make_pair("meeting_forbiddenCameraAll", "true"),
                               std::make_pair("meeting_muteAudioAll", "true"), std::make_pair("meeting_focusVideo", "hester"),
                               std::make_pair("meeting_host", "gus")})
            ASSERT_EQ(sim::participantDo(roomId, "hester", sim::Action::WriteAppData, kv.first, kv.second), 0) << kv.first;

        // 会议 → 我的会议 → 加入 on the board meeting, which asks for its password.
        r.click(r.waitForWidget(QStringLiteral("toolButton_metting")));
        Cmitem* meeting = nullptr;
        r.waitFor([&] {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* item = qobject_cast<Cmitem*>(w);
                QLabel* number = item ? item->findChild<QLabel*>(QStringLiteral("label_roomId")) : nullptr;
                if (number && item->isVisible() && number->text().remove('-').contains("800200"))
                    meeting = item;
            }
            return meeting != nullptr;
        });
        ASSERT_NE(meeting, nullptr) << "the board meeting is not listed";
        // Its 加入 shows while the pointer is over the row.
        r.hover(meeting);
        auto* join = meeting->findChild<QPushButton*>(QStringLiteral("pushButton_joinMeetting"));
        ASSERT_TRUE(join && r.waitFor([join] { return join->isVisible(); }, road::kScreenShowsMs))
            << "加入 does not show over the row";
        r.click(join);
        QWidget* prompt = r.waitForWidget(QStringLiteral("passValidateDlg"));
        ASSERT_NE(prompt, nullptr) << "no password prompt";
        QWidget* joinPage = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<loginjoin*>(w) && w->isVisible())
                joinPage = w;
        ASSERT_NE(joinPage, nullptr);
        // The prompt's place is the screen's once the window manager has placed and framed it.
        r.waitUntilPlaced(prompt);
        r.waitFor([&] { return joinPage->frameGeometry().contains(prompt->frameGeometry().center()); },
                  road::kScreenShowsMs);
        EXPECT_TRUE(joinPage->frameGeometry().contains(prompt->frameGeometry().center()))
            << "the prompt opens away from the join page: prompt at " << prompt->frameGeometry().x() << ","
            << prompt->frameGeometry().y() << ", page at " << joinPage->frameGeometry().x() << ","
            << joinPage->frameGeometry().y();
        r.saveScreen(QStringLiteral("password"));
        r.type(prompt->findChild<QLineEdit*>(QStringLiteral("lineEdit_password")), QStringLiteral("board42"));
        r.click(prompt->findChild<QPushButton*>(QStringLiteral("btn_confirm")));

        ASSERT_TRUE(r.waitFor(
            [&] {
                RoomWindow* w = r.room();
                return w && w->getRoom() && w->isVisible() && w->focusUserId() == "hester";
            },
            30000))
            << "the room's rules did not arrive: " << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        ASSERT_EQ(room->getRoom()->getRoomId(), roomId);
        EXPECT_FALSE(room->isHost());
        EXPECT_TRUE(room->isCamerasForbidden());
        EXPECT_TRUE(room->isMuteAudioAll());
        r.settle(1500);
        EXPECT_FALSE(room->getFrameToolbar()->locacamera->isChecked()) << "the camera is open";
        EXPECT_FALSE(room->getFrameToolbar()->microphone->isChecked()) << "the microphone is open";
        CVideoView* centre = room->getVideoPage()->getCenterLayout()->getCenterView();
        EXPECT_EQ(centre->getUid(), QString("hester")) << "the centre does not show the focus";
        // The wall names the new host with his tag.
        CVideoView* gus = room->getVideoPage()->findVideoWnd("gus");
        ASSERT_NE(gus, nullptr);
        EXPECT_TRUE(gus->getUserName().startsWith(QStringLiteral("Gus("))) << gus->getUserName().toStdString();
        r.saveScreen(QStringLiteral("joined-under-the-rules"));
    });
}

}  // namespace
