// Roads through the room and the lobby, walked on the real program as a user does: the host
// mutes everybody, invites with the QR code and the copied link, starts a live (with and without
// a server to take it), opens a tile's menu with a right click, renames the participant he had
// made host once he is back in his room, and switches the account (after which the ▾ that
// opened the account menu looks as it did before).
// Judged by what the screen, the clipboard and the RTMP server show.
#include "CHttpHandle.h"
#include "CLivePage.h"
#include "CTipsMsg.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "CinvitePage.h"
#include "RoadFixture.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"
#include "rtmp_test_support.h"
#include "test_util.h"
#include "ui_CinvitePage.h"
#include "ui_CLivePage.h"

#include <qrencode.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

const QStringList kParticipants = {"demo-1", "demo-2", "demo-3"};

// How long a right click may take to bring the tile menu, and the menu to come on the screen once
// shown: waits for the machine (the sanitizer's slower program under a CPU hog took over 5 s).
constexpr int kMenuComesMs = 30000;
constexpr int kMenuOnScreenMs = road::kScreenShowsMs;
// How long an action may take to come back from the local meeting service and show in the
// client (a live starting, a host's role, a room closing): a wait for the machine.
constexpr int kAnswerMs = 20000;

// A participant's tile that the screen shows.
CVideoView* shownTileOf(const QString& uid)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = qobject_cast<CVideoView*>(w); v && v->isVisible() && v->getUid() == uid && v->width() > 40)
            return v;
    return nullptr;
}

// The room's own notices (a participant joined) lie over the middle of the wall for a while;
// the user waits until they are gone before he clicks what lies under them. False when they stay.
bool noticesGone(road::Road& r, RoomWindow* room)
{
    return r.waitFor([room] { return !room->getTipsMsg()->isVisible(); });
}

// The voice activation gives the centre to the loudest voice, and the wall's tiles change places
// with it: a tile the host is about to right-click may show somebody else by the time a busy
// machine delivers the click (a menu for the host himself has no entries and does not show). The
// participants fall silent and the host is named the lecturer, as his voice activation does
// (the room shows a named lecturer whose microphone it knows open and whose tile it has): the
// wall shows him as the lecturer (in the centre, or beside the other one of a room of two), and
// in the silent room no voice but his own, which names him again, can take that from him, so
// every tile stays where it is. His voice is not waited for: the simulation's voices rise and
// fall in waves about as long as the room's few seconds between two samples, so the room can meet
// the same trough of his voice again and again, longer than any wait. False when the
// participants could not be silenced or the wall did not come to show him so.
bool keepTheWallStill(road::Road& r, RoomWindow* room)
{
    const QString self = room->getSelfUserId();
    CVideoPage* wall = room->getVideoPage();
    if (!r.waitFor([&] { return room->getFrameToolbar()->microphone->isChecked() && wall->findVideoWnd(self); })) {
        std::cout << "the host's microphone is not open or his tile is missing" << std::endl;
        return false;
    }
    if (!r.silenceParticipants())
        return false;
    if (int result = room->getRoom()->updateAppData("meeting_lecturer", self.toStdString()); result != 0) {
        std::cout << "the host could not be named the lecturer: " << result << std::endl;
        return false;
    }
    return r.waitFor([&] { return wall->viewState(kSlotLecture).userId == self.toStdString(); });
}

// Every text that the labels of a window painted on the screen, in order, without repeats: read
// as they are painted, so that a later text taking a label over cannot hide what it showed.
class PaintedTexts : public QObject
{
public:
    explicit PaintedTexts(QWidget* window)
    {
        for (QLabel* label : window->findChildren<QLabel*>())
            label->installEventFilter(this);
    }
    QStringList texts;
    bool contains(const QString& part) const
    {
        for (const QString& t : texts)
            if (t.contains(part))
                return true;
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* label = qobject_cast<QLabel*>(watched);
        if (event->type() == QEvent::Paint && label && label->isVisible() && !label->text().isEmpty() &&
            (texts.isEmpty() || texts.last() != label->text()))
            texts << label->text();
        return false;
    }
};

// The QR code the screen shows in rect, read back module by module against what the encoder
// makes of text: the share of modules that differ (1 when no code is found there).
double qrMismatch(const QImage& shown, const QString& text)
{
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1), QRcode_free);
    if (!code || shown.isNull())
        return 1;
    // The dark modules' bounding box is the code without its quiet zone (its finder patterns
    // sit in three corners, so the box is the whole symbol).
    int left = shown.width(), top = shown.height(), right = -1, bottom = -1;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) < 80) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    const int n = code->width;
    if (right < 0 || right - left + 1 < n || bottom - top + 1 < n)
        return 1;
    const double mw = (right - left + 1) / double(n);
    const double mh = (bottom - top + 1) / double(n);
    int differ = 0;
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            const QRgb p = shown.pixel(left + int((col + 0.5) * mw), top + int((row + 0.5) * mh));
            const bool dark = qGray(p) < 128;
            if (dark != bool(code->data[row * n + col] & 1))
                ++differ;
        }
    return differ / double(n * n);
}

// Runs the room's live page up to its start: a focus video, the live entry, 开始直播, 确认.
// shownPlayAddress, when given, receives the RTMP play address the settings showed.
void startLive(road::Road& r, RoomWindow* room, QString* shownPlayAddress = nullptr)
{
    // The host sets the focus on demo-1's tile: its menu's entry, then 确认 in the question.
    ASSERT_TRUE(keepTheWallStill(r, room)) << "the centre does not stay with the host";
    CVideoView* tile = nullptr;
    ASSERT_TRUE(r.waitFor([&] { return (tile = shownTileOf("demo-1")) && tile->getDeviceId() != QString(); }))
        << r.describeTopLevels().toStdString();
    ASSERT_TRUE(noticesGone(r, room));
    r.clickWhenShown(QStringLiteral("确认"));
    ASSERT_TRUE(r.choose(tile, QStringLiteral("设为焦点视频"), Qt::RightButton));
    ASSERT_TRUE(r.waitFor([&] { return room->focusUserId() == QString("demo-1"); }));
    // 更多 → 直播功能 on the room's toolbar, which shows while the pointer moves over the room.
    r.hover(room, QPoint(room->width() / 4, room->height() - 20));
    ASSERT_TRUE(r.choose(room->getFrameToolbar()->morelist, QStringLiteral("直播功能")));
    QWidget* control = r.waitForWidget(QStringLiteral("btn_liveContrl"));
    ASSERT_NE(control, nullptr) << r.describeTopLevels().toStdString();
    r.click(control);
    QWidget* confirm = r.waitForWidget(QStringLiteral("btn_confirm"));
    ASSERT_NE(confirm, nullptr) << "the live settings did not show";
    // The settings hold the service's addresses once it answered.
    QLineEdit* play = room->getLivePage()->form()->lineEdit_rtmpAddr;
    ASSERT_TRUE(r.waitFor([&] { return !play->text().isEmpty() && play->isVisible(); })) << "no play address shows";
    r.settle(300);
    r.saveScreen(QStringLiteral("live-settings"));
    if (shownPlayAddress)
        *shownPlayAddress = play->text();
    r.click(confirm);
}

// The answer to an HTTP GET of url from another program's service: its status line and body.
QByteArray httpGet(const QUrl& url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(80)));
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: " +
                 url.host().toLatin1() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer;
}

TEST(RoomRoads, MuteAllClosesEveryParticipantsMicrophone)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.click(r.widget(QStringLiteral("userslist")));
        QWidget* muteAll = r.waitForWidget(QStringLiteral("pushButton_muteall"));
        ASSERT_NE(muteAll, nullptr) << r.describeTopLevels().toStdString();
        CUserPageUi* rows = room->getUsersPage()->getUserPageUi();
        for (const QString& uid : kParticipants)
            ASSERT_TRUE(r.waitFor([&] { return rows->getUserItem(uid) && rows->getUserItem(uid)->isAudioOpen(); }))
                << uid.toStdString() << " speaks before";
        r.click(muteAll);
        for (const QString& uid : kParticipants)
            EXPECT_TRUE(r.waitFor([&] { return !rows->getUserItem(uid)->isAudioOpen(); }))
                << uid.toStdString() << "'s row still shows an open microphone";
        r.saveScreen(QStringLiteral("muted"));
        EXPECT_TRUE(room->isMuteAudioAll());

        // The release gives the participants their microphones back.
        QWidget* release = r.waitForWidget(QStringLiteral("pushButton_unmuteall"));
        ASSERT_NE(release, nullptr);
        r.click(release);
        for (const QString& uid : kParticipants)
            EXPECT_TRUE(r.waitFor([&] { return rows->getUserItem(uid)->isAudioOpen(); })) << uid.toStdString();
    });
}

TEST(RoomRoads, InvitationPaintsTheQrCodeAndCopiesTheLink)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(noticesGone(r, r.room()));
        r.click(r.widget(QStringLiteral("inviteing")));
        ASSERT_TRUE(r.waitFor([&] {
            CinvitePage* p = r.room()->getInvitePage();
            return p && p->isVisible();
        })) << r.describeTopLevels().toStdString();
        CinvitePage* invite = r.room()->getInvitePage();
        QLabel* qr = invite->form()->label_qrcode;
        const QString link = invite->genJoinUrl();
        ASSERT_FALSE(link.isEmpty());
        // The code reaches the screen once the window is mapped and painted, which a busy machine
        // does late.
        double mismatch = 1;
        const bool qrShown = r.waitUntilShown(qr, 0.1, [&] {
            return (mismatch = qrMismatch(r.grabScreen(QRect(qr->mapToGlobal(QPoint(0, 0)), qr->size())), link)) < 0.02;
        });
        r.saveScreen(QStringLiteral("invite"));
        ASSERT_TRUE(r.shownOnScreen(qr)) << r.describeTopLevels().toStdString();
        EXPECT_TRUE(qrShown) << "the screen shows no code of " << link.toStdString() << " (" << int(mismatch * 100)
                             << "% of the modules differ)";

        QApplication::clipboard()->clear();
        r.click(invite->form()->pushButton_cp_url);
        // The copy's tip is up for its 3000 ms: the screen shows it inside the window within them.
        ASSERT_NE(invite->tipLabel(), nullptr) << "the copy shows no tip";
        EXPECT_TRUE(r.shownWhileUp(invite->tipLabel(), 0.3)) << "the copy's tip is not inside the window";
        r.saveScreen(QStringLiteral("invite-copied"));
        EXPECT_TRUE(r.waitFor([&] { return QApplication::clipboard()->text() == link; }))
            << QApplication::clipboard()->text().toStdString();

        // The link opens a page that names the room and how to join it.
        const QByteArray page = httpGet(QUrl(link));
        EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(200).toStdString();
        EXPECT_TRUE(page.contains("Demo room")) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("加入会议").toUtf8())) << page.toStdString();
    });
}

TEST(RoomRoads, LiveStreamReachesTheLocalRtmpServer)
{
    testutil::TempDir dir("road-live");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live";
    setenv("MEETINGSERVICE_LIVE_RTMP", base.c_str(), 1);
    std::string stream;
    road::runRoad([&](road::Road& r) {
        // Every participant in: the wall holds still for the tile's menu once all are silent.
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        QString shownPlayAddress;
        startLive(r, room, &shownPlayAddress);
        CLivePage* live = room->getLivePage();
        EXPECT_TRUE(live->form()->lineEdit_hlsAddr->text().isEmpty())
            << "an HLS address is offered, and nothing serves HLS: " << live->form()->lineEdit_hlsAddr->text().toStdString();
        ASSERT_TRUE(r.waitFor([&] { return live->isLive(); }, kAnswerMs)) << "the live did not start";
        stream = live->liveRecord().data.id.toStdString();
        r.settle(2000);
        r.saveScreen(QStringLiteral("live"));
        // ffprobe plays the address the live settings showed while the push runs (the push has
        // its thread).
        const auto probe = testutil::runProcess({"timeout", "20", "ffprobe", "-v", "error", "-rw_timeout", "10000000",
                                                 "-show_entries", "stream=codec_type,width,height", "-of", "csv=p=0",
                                                 shownPlayAddress.toStdString()});
        EXPECT_NE(probe.out.find("video,320,240"), std::string::npos) << probe.out << probe.err;
        EXPECT_NE(probe.out.find("audio"), std::string::npos) << "the room's sound is not in the stream: " << probe.out;
    });
    unsetenv("MEETINGSERVICE_LIVE_RTMP");
    EXPECT_FALSE(stream.empty());
}

TEST(RoomRoads, LiveWithoutAServerDoesNotSayItIsLive)
{
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(rtmptest::freePort()) + "/live";
    setenv("MEETINGSERVICE_LIVE_RTMP", base.c_str(), 1);
    // One participant, who has joined before the live starts: no join notice of a participant
    // still to come competes with the failure's.
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CLivePage* live = room->getLivePage();
        // What the tips and the live page show from now on, read as it is painted: a later
        // notice cannot hide the failure's, nor a later state a 直播中 that showed meanwhile.
        PaintedTexts tips(room->getTipsMsg());
        PaintedTexts page(live);
        startLive(r, room);
        EXPECT_TRUE(r.waitFor([&] { return tips.contains(QStringLiteral("直播失败")); }, kAnswerMs))
            << "the tips showed: " << tips.texts.join(QStringLiteral(" | ")).toStdString();
        r.settle(1000);
        r.saveScreen(QStringLiteral("live-failed"));
        EXPECT_FALSE(live->isLive());
        EXPECT_FALSE(page.texts.contains(QStringLiteral("直播中")))
            << "the page said 直播中: " << page.texts.join(QStringLiteral(" | ")).toStdString();
        for (QLabel* label : live->findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text() == QStringLiteral("直播中")) << "the page says 直播中";
    });
    unsetenv("MEETINGSERVICE_LIVE_RTMP");
}

TEST(RoomRoads, RightClickOnATileOpensItsMenu)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        ASSERT_TRUE(keepTheWallStill(r, room)) << "the centre does not stay with the host";
        CVideoView* tile = nullptr;
        ASSERT_TRUE(r.waitFor([&] { return (tile = shownTileOf("demo-1")) != nullptr; }))
            << r.describeTopLevels().toStdString();
        ASSERT_TRUE(noticesGone(r, room));
        bool shown = false;
        QStringList entries;
        // The menu runs its own loop once the click arrives, which a busy machine holds back for
        // seconds: it is looked for until it comes, and then until the screen shows it (both
        // waits for the machine, bounded generously).
        QTimer look;
        look.setInterval(100);
        QDeadlineTimer onScreen(QDeadlineTimer::Forever);
        QObject::connect(&look, &QTimer::timeout, room, [&] {
            QMenu* menu = room->tileMenu();
            if (!menu || !menu->isVisible())
                return;
            if (onScreen.isForever())
                onScreen.setRemainingTime(kMenuOnScreenMs);
            shown = r.shownOnScreen(menu, 0.3);
            if (!shown && !onScreen.hasExpired())
                return;
            look.stop();
            for (QAction* a : menu->actions())
                entries << a->text();
            r.saveScreen(QStringLiteral("tile-menu"));
            r.key(nullptr, Qt::Key_Escape);
        });
        look.start();
        r.click(tile, tile->rect().center(), Qt::RightButton);
        EXPECT_TRUE(r.waitFor([&] { return !entries.isEmpty(); }, kMenuComesMs)) << "no menu after the right click";
        look.stop();
        EXPECT_TRUE(shown) << "the menu is not on the screen";
    });
}

// The owner hands the host role to a participant, leaves, and opens his room again: he is its
// host again, and 修改名称 on that participant's tile renames him on the tile and in the list.
// The live page of a room opened again: 直播功能 from 更多, and what its status says once the
// service's list of the room's lives has come (the page asks it as it opens).
static void expectLivePageWaiting(road::Road& r, RoomWindow* room, const QString& shot)
{
    CLivePage* live = room->getLivePage();
    ASSERT_NE(live, nullptr);
    PaintedTexts page(live);
    // The list's answer reaches the page queued from the web service's thread; this receiver,
    // connected after the page, has it after the page has.
    bool answered = false;
    QObject answers;
    QObject::connect(CHttpHandle::Instance(), &CHttpHandle::sig_getlive_by_roomid, &answers,
                     [&answered] { answered = true; }, Qt::QueuedConnection);
    r.hover(room, QPoint(room->width() / 4, room->height() - 20));
    ASSERT_TRUE(r.choose(room->getFrameToolbar()->morelist, QStringLiteral("直播功能")));
    ASSERT_TRUE(r.waitFor([&] { return live->isVisible(); })) << r.describeTopLevels().toStdString();
    // The service answers promptly; the wait is for the machine.
    ASSERT_TRUE(r.waitFor([&] { return answered; }, kAnswerMs)) << "the service's list of the room's lives did not come";
    r.waitUntilShown(live, 0.3);
    r.saveScreen(shot);
    EXPECT_FALSE(live->isLive());
    EXPECT_TRUE(live->form()->label_2->isVisible()) << "the page does not say 待直播";
    EXPECT_FALSE(live->form()->label_3->isVisible()) << "the page says 直播中";
    EXPECT_FALSE(page.texts.contains(QStringLiteral("直播中")))
        << "the page said 直播中: " << page.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(live->form()->btn_liveContrl->text().toStdString(), "开始直播");
}

// Whether the service holds the room locked, as a link to it would ask.
static bool serviceSaysLocked(const road::Road& r, const QString& roomId)
{
    const QByteArray answer = httpGet(QUrl(r.serviceUrl() + QStringLiteral("/ovk2api/v1/room/get_room_params?room_id=") + roomId));
    return answer.contains("\"is_lock\":true");
}

// The host starts a live and leaves the room: his push ends with him and his live at the
// service. Back in his room, 直播功能 says 待直播 with 开始直播, not 直播中 with 停止直播.
TEST(RoomRoads, ALiveOfAHostWhoLeftShowsAsWaitingInTheRoomOpenedAgain)
{
    testutil::TempDir dir("road-live-left");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live";
    setenv("MEETINGSERVICE_LIVE_RTMP", base.c_str(), 1);
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        QPointer<RoomWindow> room = r.room();
        startLive(r, room);
        ASSERT_TRUE(r.waitFor([&] { return room->getLivePage()->isLive(); }, kAnswerMs)) << "the live did not start";
        room->getLivePage()->hide();

        // 离开会议 on the room's toolbar, and 离开会议 in the host's question.
        QPointer<QWidget> meeting = room->window();
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* exit = r.waitForWidget(QStringLiteral("room_exit"), 5000);
        ASSERT_NE(exit, nullptr) << r.describeTopLevels().toStdString();
        r.clickWhenShown(QStringLiteral("pushButton_leave"));
        r.click(exit);
        ASSERT_TRUE(r.waitFor([&] { return !meeting && !room; }, kAnswerMs))
            << "the room did not close: " << r.describeTopLevels().toStdString();
        r.settle(500);

        ASSERT_TRUE(r.openOwnRoom()) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitFor([&] { return r.room() && r.room()->isHost(); }, kAnswerMs));
        ASSERT_TRUE(noticesGone(r, r.room()));
        expectLivePageWaiting(r, r.room(), QStringLiteral("live-after-leaving"));
    });
    unsetenv("MEETINGSERVICE_LIVE_RTMP");
}

// The host locks his room and starts a live, then ends the meeting (结束会议): the service
// unlocks the room as the engine does, so a link to it is not refused as locked, and back in
// the room 直播功能 says 待直播.
TEST(RoomRoads, EndingTheMeetingUnlocksTheRoomAndEndsItsLive)
{
    testutil::TempDir dir("road-live-end");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live";
    setenv("MEETINGSERVICE_LIVE_RTMP", base.c_str(), 1);
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        QPointer<RoomWindow> room = r.room();
        const QString roomId = room->getRoomId();
        ASSERT_FALSE(roomId.isEmpty());
        ASSERT_FALSE(serviceSaysLocked(r, roomId));
        // 更多 → 锁定会议.
        ASSERT_TRUE(noticesGone(r, room));
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        ASSERT_TRUE(r.choose(room->getFrameToolbar()->morelist, QStringLiteral("锁定会议")));
        ASSERT_TRUE(r.waitFor([&] { return serviceSaysLocked(r, roomId); }, kAnswerMs)) << "the service did not lock the room";
        startLive(r, room);
        ASSERT_TRUE(r.waitFor([&] { return room->getLivePage()->isLive(); }, kAnswerMs)) << "the live did not start";
        room->getLivePage()->hide();

        // 离开会议 on the toolbar, then 结束会议 in the host's question.
        r.clickWhenShown(QStringLiteral("pushButton_finish"));
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("room_exit")));
        ASSERT_TRUE(r.waitFor([&] { return r.room() == nullptr || !r.room()->getRoom(); }, kAnswerMs))
            << "the meeting did not end: " << r.describeTopLevels().toStdString();
        r.settle(500);
        EXPECT_TRUE(r.waitFor([&] { return !serviceSaysLocked(r, roomId); }, kAnswerMs))
            << "the service still holds the ended meeting's room locked";

        ASSERT_TRUE(r.openOwnRoom()) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitFor([&] { return r.room() && r.room()->isHost(); }, kAnswerMs));
        ASSERT_TRUE(noticesGone(r, r.room()));
        expectLivePageWaiting(r, r.room(), QStringLiteral("live-after-ending"));
    });
    unsetenv("MEETINGSERVICE_LIVE_RTMP");
}

TEST(RoomRoads, BackInHisRoomTheOwnerRenamesTheParticipantHeHadMadeHost)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        QPointer<RoomWindow> room = r.room();
        ASSERT_TRUE(keepTheWallStill(r, room)) << "the centre does not stay with the host";
        CVideoView* tile = nullptr;
        ASSERT_TRUE(r.waitFor([&] { return (tile = shownTileOf("demo-1")) != nullptr; }))
            << r.describeTopLevels().toStdString();
        ASSERT_TRUE(noticesGone(r, room));
        // 设为主持人 on the tile, and 确认 in the question.
        r.clickWhenShown(QStringLiteral("确认"));
        ASSERT_TRUE(r.choose(tile, QStringLiteral("设为主持人"), Qt::RightButton));
        ASSERT_TRUE(r.waitFor([&] { return room && !room->isHost() && room->isHostUser("demo-1"); }, kAnswerMs))
            << "the host role did not go to demo-1";

        // 离开会议 on the room's toolbar, which shows while the pointer moves over the room, and
        // 离开会议 in the question.
        QPointer<QWidget> meeting = room->window();
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* exit = r.waitForWidget(QStringLiteral("room_exit"), 5000);
        ASSERT_NE(exit, nullptr) << r.describeTopLevels().toStdString();
        r.clickWhenShown(QStringLiteral("pushButton_leave"));
        r.click(exit);
        ASSERT_TRUE(r.waitFor([&] { return !meeting && !room; }, kAnswerMs))
            << "the room did not close: " << r.describeTopLevels().toStdString();
        r.settle(500);

        // 视频会议 again.
        ASSERT_TRUE(r.openOwnRoom()) << r.describeTopLevels().toStdString();
        room = r.room();
        ASSERT_TRUE(r.waitFor([&] {
            return room && room->isHost() && room->getRoom() &&
                   QString::fromStdString(room->getRoom()->getHostId()) == room->getSelfUserId();
        }, kAnswerMs)) << "the owner is not the host of his room again";
        ASSERT_TRUE(keepTheWallStill(r, room)) << "the centre does not stay with the host";
        ASSERT_TRUE(r.waitFor([&] { return (tile = shownTileOf("demo-1")) != nullptr; }))
            << r.describeTopLevels().toStdString();
        ASSERT_TRUE(noticesGone(r, room));
        const QString before = tile->getUserName();

        // 修改名称 on the tile; the dialog takes the new name and 确定.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* name = modal ? modal->findChild<QLineEdit*>(QStringLiteral("lineEdit")) : nullptr;
            QWidget* ok = modal ? modal->findChild<QWidget*>(QStringLiteral("pushButton_ok")) : nullptr;
            if (!name || !ok || !name->isVisible())
                return;
            watch.stop();
            r.type(name, QStringLiteral("Anna"));
            r.click(ok);
        });
        watch.start(100);
        ASSERT_TRUE(r.choose(tile, QStringLiteral("修改名称"), Qt::RightButton));
        CUserPageUi* list = room->getUsersPage()->getUserPageUi();
        EXPECT_TRUE(r.waitFor([&] { return tile->getUserName() == QStringLiteral("Anna"); }, kAnswerMs))
            << "the tile still reads " << tile->getUserName().toStdString() << " (it read " << before.toStdString()
            << ")";
        ASSERT_NE(list->getUserItem("demo-1"), nullptr);
        EXPECT_TRUE(r.waitFor([&] { return list->getUserItem("demo-1")->getNameText() == QStringLiteral("Anna"); }))
            << "the list reads " << list->getUserItem("demo-1")->getNameText().toStdString();
        EXPECT_EQ(room->getUsersPage()->getUserName("demo-1").toStdString(), "Anna") << "the room does not know the name";
        r.saveScreen(QStringLiteral("renamed"));
    });
}

TEST(RoomRoads, SwitchingAccountLeavesThePasswordFieldEmpty)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        // The ▾ beside the name opens the account menu.
        ASSERT_TRUE(r.choose(r.waitForWidget(QStringLiteral("toolButton_user")), QStringLiteral("切换账号")));
        auto* password = qobject_cast<QLineEdit*>(r.waitForWidget(QStringLiteral("lineEdit_pwd")));
        ASSERT_NE(password, nullptr) << r.describeTopLevels().toStdString();
        const bool shown = r.waitUntilShown(password, 0.3);
        r.saveScreen(QStringLiteral("switched"));
        EXPECT_TRUE(password->text().isEmpty()) << "the previous account's password stayed in the form";
        EXPECT_TRUE(shown) << "the password field is not on the screen";
    });
}

// The ▾'s place on the screen, with the pointer resting on the name beside it (a label without a
// hover look), so that the button shows its plain look unless it kept a state of its own.
QRect userButtonAtRest(road::Road& r, QWidget* button)
{
    r.hover(r.waitForWidget(QStringLiteral("label_useName")));
    return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
}

TEST(RoomRoads, TheAccountButtonLooksPlainAgainAfterSwitchingAccount)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        auto* button = qobject_cast<QToolButton*>(r.waitForWidget(QStringLiteral("toolButton_user")));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(r.waitUntilPlaced(button->window()));
        // The plain look once the lobby's painting has reached the screen.
        const QImage plain = r.grabSteady(userButtonAtRest(r, button));
        r.saveScreen(QStringLiteral("account-button-before"));

        ASSERT_TRUE(r.choose(button, QStringLiteral("切换账号")));
        auto* password = qobject_cast<QLineEdit*>(r.waitForWidget(QStringLiteral("lineEdit_pwd")));
        ASSERT_NE(password, nullptr) << r.describeTopLevels().toStdString();
        // Back into the lobby as the same user.
        auto* account = qobject_cast<QLineEdit*>(r.waitForWidget(QStringLiteral("lineEdit_user")));
        ASSERT_NE(account, nullptr);
        if (account->text().isEmpty())
            r.type(account, QStringLiteral("demo@talvane.test"));
        r.type(password, QStringLiteral("demo1234"));
        r.click(r.waitForWidget(QStringLiteral("pushButton_login")));
        ASSERT_TRUE(r.waitFor([button] { return button->isVisible(); }, 30000)) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitUntilPlaced(button->window()));
        const QRect place = userButtonAtRest(r, button);
        // The button's look after the pointer left it reaches the screen when a busy machine lets
        // the lobby paint.
        QImage again;
        r.waitFor([&] { return road::differingShare(plain, again = r.grabScreen(place)) < 0.02; }, road::kScreenShowsMs);
        r.saveScreen(QStringLiteral("account-button-after"));

        EXPECT_FALSE(button->isDown()) << "the button is still held down";
        EXPECT_FALSE(button->underMouse()) << "the button still takes the pointer for its own";
        EXPECT_FALSE(button->isChecked());
        plain.save(QString::fromStdString(r.folder()) + QStringLiteral("/account-button-plain.png"));
        again.save(QString::fromStdString(r.folder()) + QStringLiteral("/account-button-again.png"));
        EXPECT_LT(road::differingShare(plain, again), 0.02)
            << "the ▾ does not look as it did before the menu opened";
    });
}

}  // namespace
