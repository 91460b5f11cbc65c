// What a user reads on the way into his own room: the room number the lobby's 加入会议 puts into
// the join page and the room window's title as the window manager shows it. Judged by what the
// widgets and the window manager hold.
#include "RoadFixture.h"

#include "AppUtils.h"
#include "CWndManger.h"
#include "RoomWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// The demo account's own room (the local meeting service's demo data) and how a user reads it:
// three digits, a dash, the other three, and nothing after them.
const QString kOwnRoom = QStringLiteral("800100");
const QString kOwnRoomShown = QStringLiteral("800-100");

// The title the window manager holds for the top-level window w (_NET_WM_NAME), as its frame
// shows it; empty when it holds none.
QString managedTitle(const QWidget* w)
{
    xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return QString();
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    const xcb_atom_t wmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    QString title;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(w->winId()), wmName, utf8, 0, 1 << 16), nullptr);
    if (reply) {
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
        free(reply);
    }
    xcb_disconnect(c);
    return title;
}

TEST(ReadingRoad, TheOwnRoomNumberReadsWithoutADanglingDash)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        r.click(r.waitForWidget(QStringLiteral("toolButton_join_meeting")));
        auto* number = qobject_cast<QComboBox*>(r.waitForWidget(QStringLiteral("comboBox_roomId")));
        ASSERT_TRUE(number && number->lineEdit()) << "加入会议 opened no join page";
        r.saveScreen(QStringLiteral("join-page"));
        EXPECT_EQ(number->lineEdit()->text().toStdString(), kOwnRoomShown.toStdString())
            << "the join page's room number";

        r.click(r.waitForWidget(QStringLiteral("pushButton_join")));
        ASSERT_TRUE(r.waitFor(
            [&] {
                RoomWindow* w = r.room();
                QWidget* exit = r.widget(QStringLiteral("room_exit"));
                return w && w->getRoom() && exit && exit->isVisible();
            },
            30000))
            << r.describeTopLevels().toStdString();
        CWndManger* frame = r.room()->GetSelfMgr();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(r.room()->getRoomId().toStdString(), kOwnRoom.toStdString());
        const QString title = getStringVar(QStringLiteral("ovk3.meeting.id")) + QLatin1Char(':') + kOwnRoomShown;
        // The window manager learns the title from the client; a loaded machine may take a moment.
        EXPECT_TRUE(r.waitFor([&] { return managedTitle(frame) == title; }, 10000))
            << "the title shown: \"" << managedTitle(frame).toStdString() << "\"";
        EXPECT_EQ(frame->windowTitle().toStdString(), title.toStdString());
        r.saveScreen(QStringLiteral("room-title"));
    });
}

}  // namespace
