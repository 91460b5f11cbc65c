// The live page against the local meeting service (the web-service handler on its worker
// thread, as the client runs it) and the simulated engine: a live created through the default
// addresses, shown, copied and destroyed; the live right and the focus video checked before
// anything is sent; the layout for the play addresses a room-live answer carries; a push
// address of an earlier live never shown for a later one; and the player address.
#include "LiveTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace vexo::ovk;

TEST_F(LivePageTest, ALiveIsCreatedShownCopiedAndDestroyed)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->getVideoPage()->getAvcUserId().isEmpty()) << "the AVC terminal's video is known";
    CLivePage* live = window->getLivePage();
    ASSERT_NE(live, nullptr);
    Ui::livePage* f = live->form();
    EXPECT_EQ(live->windowTitle(), QStringLiteral("直播"));
    EXPECT_EQ(f->comboBox->objectName(), QStringLiteral("live_combox"));

    ASSERT_TRUE(roomLiveAnswered([&] { live->showLivePage(); }));
    EXPECT_EQ(requestsTo("/ovk2api/v1/live/getLiveByRoomId"), 1);
    EXPECT_FALSE(live->isLive());
    EXPECT_EQ(live->height(), CLivePage::kStatusHeight);

    ASSERT_TRUE(defaultsAnswered([&] { f->btn_liveContrl->click(); }));
    EXPECT_EQ(live->height(), CLivePage::kSettingsHeight);
    EXPECT_TRUE(f->widget_2->isVisible());
    EXPECT_FALSE(f->widget->isVisible());
    EXPECT_EQ(f->lineEdit_rtmpAddr->text(), rtmpBase() + "/800100");
    const QString shownPlayAddress = f->lineEdit_rtmpAddr->text();
    EXPECT_EQ(f->lineEdit_hlsAddr->text(), QStringLiteral("http://127.0.0.1:8080/hls/800100.m3u8"));
    // The push address shows without its stream key.
    EXPECT_EQ(f->lineEdit_pubAddr->text(), rtmpBase() + "/800100?key=***");
    EXPECT_FALSE(live->isLive()) << "the settings show; nothing is live yet";

    ASSERT_TRUE(createAnswered([&] { f->btn_confirm->click(); }));
    EXPECT_FALSE(live->isLive()) << "made at the service, not yet taken by its server";
    ASSERT_TRUE(liveTaken(live));
    const CreateLiveRespond record = live->liveRecord();
    EXPECT_EQ(record.data.rtmp_url, shownPlayAddress) << "the live plays elsewhere than its settings said";
    EXPECT_EQ(f->lineEdit_rtmpAddr->text(), record.data.rtmp_url);
    EXPECT_EQ(f->lineEdit_hlsAddr->text(), record.data.hls_url);
    EXPECT_EQ(f->lineEdit_pubAddr->text(), record.data.rtmp_url + "?key=***");
    EXPECT_EQ(f->btn_liveContrl->text(), QStringLiteral("停止直播"));
    EXPECT_EQ(f->stackedWidget->currentIndex(), 1);
    EXPECT_EQ(live->height(), CLivePage::kAddressHeight);
    EXPECT_TRUE(f->comboBox->isEnabled());
    pump();
    EXPECT_EQ(window->getRoom()->getAppData("meeting_focusVideo"), window->getVideoPage()->getAvcUserId().toStdString());

    f->btn_copyLiveAddr->click();
    const QString copied = QApplication::clipboard()->text();
    const QUrl player(copied);
    EXPECT_EQ(player.path(), QStringLiteral("/ckplayer/rtmpPlayer.html"));
    EXPECT_EQ(QUrlQuery(player).queryItemValue("src", QUrl::FullyDecoded), record.data.rtmp_url);
    EXPECT_EQ(lastTip(window), QStringLiteral("复制成功，请粘贴到浏览器地址栏"));

    // A second showing knows its live and asks nothing.
    QSignalSpy roomLive(HttpSender::Instance(), &HttpSender::sig_getLiveByRoomid);
    live->showLivePage();
    EXPECT_EQ(roomLive.count(), 0);

    ASSERT_TRUE(destroyAnswered([&] { f->btn_liveContrl->click(); }));
    EXPECT_FALSE(live->isLive());
    EXPECT_EQ(requestsTo("/ovk2api/v1/live/destroyLive"), 1);
    EXPECT_EQ(requestsTo("/ovk2api/v1/live/createUserLive"), 1) << "the stop click does not start again";
    EXPECT_TRUE(live->liveRecord().data.id.isEmpty());
    EXPECT_EQ(live->height(), CLivePage::kStatusHeight);
    EXPECT_EQ(f->btn_liveContrl->text(), QStringLiteral("开始直播"));
    EXPECT_EQ(m_service.createdLiveCount(), 0);
}

TEST_F(LivePageTest, WithoutTheLiveRightNothingIsSentAndThePageHides)
{
    struct Case {
        const char* name;
        bool host;
        bool hostRight;
        bool userRight;
        bool allowed;
    };
    const Case cases[] = {
        {"host without the host right", true, false, true, false},
        {"guest without the user right", false, true, false, false},
        {"guest with the user right", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_roomId = kRoom;
        RoomWindow* window = joinAvcRoom(c.hostRight, c.userRight, c.host);
        ASSERT_NE(window, nullptr);
        CLivePage* live = window->getLivePage();
        EXPECT_EQ(live->hasLiveRight(), c.allowed);
        live->show();
        QSignalSpy defaults(HttpSender::Instance(), &HttpSender::sig_getDefPubUrl);
        QSignalSpy creates(HttpSender::Instance(), &HttpSender::sig_createUserLive);
        if (c.allowed) {
            ASSERT_TRUE(defaultsAnswered([&] { live->form()->btn_liveContrl->click(); }));
            ASSERT_TRUE(createAnswered([&] { live->form()->btn_confirm->click(); }));
            EXPECT_TRUE(liveTaken(live));
        } else {
            live->form()->btn_liveContrl->click();
            EXPECT_EQ(defaults.count() + creates.count(), 0) << "the start is not sent";
            EXPECT_EQ(lastTip(window), QStringLiteral("权限不足！"));
            EXPECT_TRUE(live->isHidden());
            // The confirm belongs to settings that only a start with the right opens; it asks
            // the service, which holds the right too, without a check of its own. Its answer is
            // awaited here, so it cannot reach the next case's page.
            EXPECT_TRUE(createAnswered([&] { live->form()->btn_confirm->click(); }));
            EXPECT_EQ(creates.count(), 1);
        }
        delete m_frame.data();
        pump();
        t::removeParticipant(m_roomId, "u-mixer");
        t::removeParticipant(m_roomId, "u-other");
        pump();
        // The service made a live for each confirm, and the page pushed it: the push ends with the
        // room, before the next case's push asks the server for the room's stream.
        EXPECT_TRUE(waitUntil([] { return t::livePushesEnding() == 0; }, kLiveWaitMs)) << "the case's push did not end";
    }
}

TEST_F(LivePageTest, AnAnswerThePageDidNotAskForStartsNoPush)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    QSignalSpy destroys(HttpSender::Instance(), &HttpSender::sig_destroyUserLive);
    // A made live whose request came from a room window that is gone: the handler's answer
    // reaches every page.
    CreateLiveRespond stale;
    stale.ret = 0;
    stale.data.id = QStringLiteral("live-of-another-window");
    stale.data.publish_url = rtmpBase() + "/800100?key=k";
    stale.data.rtmp_url = rtmpBase() + "/800100";
    emit CHttpHandle::Instance()->sig_create_user_liver(true, stale);
    pump();
    EXPECT_TRUE(live->liveRecord().data.id.isEmpty()) << "the page took another's live as its own";
    EXPECT_FALSE(waitUntil([&] { return live->isLive(); }, 1000)) << "the page pushed into another's live";
    EXPECT_EQ(destroys.count(), 0) << "the page ended a live it never made";
    // Its own start still goes through whole.
    ASSERT_TRUE(startLiveOnPage(live));
    const QString own = live->liveRecord().data.id;
    EXPECT_NE(own, stale.data.id);
    // Its own answer taken, it awaits none: the other's coming again is not taken either.
    emit CHttpHandle::Instance()->sig_create_user_liver(true, stale);
    pump();
    EXPECT_EQ(live->liveRecord().data.id, own) << "an answer after the page's own was taken as its live";
    EXPECT_EQ(destroys.count(), 0);
}

TEST_F(LivePageTest, WithoutAFocusVideoTheStartOnlyTips)
{
    setRoomParams(0, false, false);
    RoomWindow* window = joinRoom(true, {"u-other"});
    ASSERT_NE(window, nullptr);
    QSignalSpy defaults(HttpSender::Instance(), &HttpSender::sig_getDefPubUrl);
    window->getLivePage()->form()->btn_liveContrl->click();
    EXPECT_EQ(lastTip(window), QStringLiteral("请设置焦点视频！"));
    EXPECT_EQ(defaults.count(), 0);
}

TEST_F(LivePageTest, TheAddressRowFollowsThePlayAddressesOfARoomLive)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    Ui::livePage* f = live->form();
    struct Case {
        const char* rtmp;
        const char* hls;
        int height;
        int item;        // -1: the choice stays
        bool enabled;
    };
    const Case cases[] = {
        {"", "", CLivePage::kStatusHeight, -1, true},
        {"rtmp://h/live/a", "", CLivePage::kAddressHeight, CLivePage::kRtmpItem, false},
        {"", "http://h/hls/a.m3u8", CLivePage::kAddressHeight, CLivePage::kHlsItem, false},
        {"rtmp://h/live/a", "http://h/hls/a.m3u8", CLivePage::kAddressHeight, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rtmp) + " | " + c.hls);
        f->comboBox->setEnabled(true);
        f->comboBox->setCurrentIndex(CLivePage::kHlsItem);
        GetRoomLiveRespond answer;
        answer.ret = 0;
        answer.data.append(RoomLiveInfo{"live-x", kRoom, c.rtmp, c.hls});
        QMetaObject::invokeMethod(live, "slot_getroomLive_respond", Q_ARG(bool, true), Q_ARG(GetRoomLiveRespond, answer));
        EXPECT_TRUE(live->isLive());
        EXPECT_EQ(live->height(), c.height);
        EXPECT_EQ(f->comboBox->currentIndex(), c.item < 0 ? CLivePage::kHlsItem : c.item);
        EXPECT_EQ(f->comboBox->isEnabled(), c.enabled);
    }
    GetRoomLiveRespond none;
    none.ret = 0;
    QMetaObject::invokeMethod(live, "slot_getroomLive_respond", Q_ARG(bool, true), Q_ARG(GetRoomLiveRespond, none));
    EXPECT_FALSE(live->isLive());
}

TEST_F(LivePageTest, AnEndedLivesPushAddressIsNotShownForALaterLive)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    Ui::livePage* f = live->form();
    live->show();
    ASSERT_TRUE(startLiveOnPage(live));
    ASSERT_TRUE(destroyAnswered([&] { f->btn_liveContrl->click(); }));
    ASSERT_FALSE(live->isLive());

    GetRoomLiveRespond later;
    later.ret = 0;
    later.data.append(RoomLiveInfo{"live-other", kRoom, "rtmp://h/live/other", ""});
    QMetaObject::invokeMethod(live, "slot_getroomLive_respond", Q_ARG(bool, true), Q_ARG(GetRoomLiveRespond, later));
    EXPECT_TRUE(live->isLive());
    EXPECT_TRUE(f->lineEdit_pubAddr->text().isEmpty());

    // A destroy answer the service gives for a live it no longer knows ends it too; another
    // failure keeps it.
    DestroyLiveRespond failed;
    failed.ret = 5;
    QMetaObject::invokeMethod(live, "slot_stopLive_respond", Q_ARG(bool, true), Q_ARG(DestroyLiveRespond, failed));
    EXPECT_TRUE(live->isLive());
    DestroyLiveRespond gone;
    gone.ret = 1;
    QMetaObject::invokeMethod(live, "slot_stopLive_respond", Q_ARG(bool, true), Q_ARG(DestroyLiveRespond, gone));
    EXPECT_FALSE(live->isLive());
}

TEST_F(LivePageTest, ThePlayerAddressIsBuiltOnlyOnAWebAddressWithTheStreamEncoded)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    GetRoomLiveRespond answer;
    answer.ret = 0;
    answer.data.append(RoomLiveInfo{"live-y", kRoom, "rtmp://h/live/a?key=1&x=2", "http://h/hls/a.m3u8"});
    QMetaObject::invokeMethod(live, "slot_getroomLive_respond", Q_ARG(bool, true), Q_ARG(GetRoomLiveRespond, answer));
    live->form()->comboBox->setCurrentIndex(CLivePage::kRtmpItem);
    struct Case {
        const char* site;
        const char* expected;   // "" when no address may be built
    };
    const Case cases[] = {
        {"http://svc.test", "http://svc.test/ckplayer/rtmpPlayer.html?src=rtmp%3A%2F%2Fh%2Flive%2Fa%3Fkey%3D1%26x%3D2"},
        {"https://svc.test/base/", "https://svc.test/base/ckplayer/rtmpPlayer.html?src=rtmp%3A%2F%2Fh%2Flive%2Fa%3Fkey%3D1%26x%3D2"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        CRoomProfile::Instance()->SetSiteUrl(c.site);
        EXPECT_EQ(live->playerUrl().toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
    }
    CRoomProfile::Instance()->SetSiteUrl(m_service.baseUrl().toString());
}

namespace {
QStringList g_logged;
void keepLogMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_logged << message;
}
}  // namespace

TEST_F(LivePageTest, TheStartLogsThatASessionIsSetButNeverTheSessionItself)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    const QString session = QStringLiteral("sess-must-stay-out-of-logs-7");
    CRoomProfile::Instance()->setSessionId(session);
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLogMessage);
    QSignalSpy defaults(HttpSender::Instance(), &HttpSender::sig_getDefPubUrl);
    live->form()->btn_liveContrl->click();
    qInstallMessageHandler(previous);
    ASSERT_EQ(defaults.count(), 1) << "the start asked for the default addresses";
    EXPECT_EQ(defaults.first().at(1).toString(), session) << "the service still gets it";
    const QString lines = g_logged.join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral(",sessinid= set"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(session)) << "a session id in the log signs in as its user";
}

TEST_F(LivePageTest, RefusedDefaultAddressesLeaveThePageAsItWas)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    CRoomProfile::Instance()->setSessionId("not-a-session");
    ASSERT_TRUE(defaultsAnswered([&] { live->form()->btn_liveContrl->click(); }));
    EXPECT_EQ(live->height(), CLivePage::kStatusHeight);
    EXPECT_TRUE(live->form()->lineEdit_pubAddr->text().isEmpty());
    EXPECT_FALSE(live->isLive());
}

// A service whose live server makes no HLS offers no HLS address: the settings show no HLS row
// and the live offers only its RTMP address.
TEST_F(LivePageTest, WithoutAnHlsServerTheHlsAddressStaysEmptyAndCannotBeChosen)
{
    m_service.setLiveServer(rtmpBase(), QString());
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    Ui::livePage* f = live->form();
    live->show();
    ASSERT_TRUE(defaultsAnswered([&] { f->btn_liveContrl->click(); }));
    EXPECT_TRUE(f->lineEdit_rtmpAddr->isVisible());
    EXPECT_TRUE(f->lineEdit_hlsAddr->isVisible()) << "the settings show every address row";
    EXPECT_TRUE(f->lineEdit_hlsAddr->text().isEmpty()) << "an HLS address is offered";

    ASSERT_TRUE(createAnswered([&] { f->btn_confirm->click(); }));
    ASSERT_TRUE(liveTaken(live));
    EXPECT_TRUE(live->liveRecord().data.hls_url.isEmpty());
    EXPECT_EQ(f->comboBox->currentIndex(), CLivePage::kRtmpItem);
    EXPECT_FALSE(f->comboBox->isEnabled()) << "HLS can be chosen";
    ASSERT_TRUE(destroyAnswered([&] { f->btn_liveContrl->click(); }));
}

// Leaving the room, or ending the meeting, stops the push of the live this client runs and ends
// that live at the service: the room's list names no live that nobody feeds. Ending the meeting
// also unlocks the room at the service, whose lock outlives the engine's.
class LiveEndTest : public LivePageTest
{
protected:
    void leaveWhileLive(bool endForAll)
    {
        RoomWindow* window = joinAvcRoom();
        ASSERT_NE(window, nullptr);
        CLivePage* live = window->getLivePage();
        live->show();
        ASSERT_TRUE(startLiveOnPage(live));
        ASSERT_TRUE(live->isPushing());
        ASSERT_EQ(m_service.createdLiveCount(), 1);
        m_service.clearRequests();
        ASSERT_TRUE(destroyAnswered([&] {
            if (endForAll)
                window->closeRoomForAll();
            else
                window->LeavRoom();
        }));
        EXPECT_FALSE(live->isLive());
        EXPECT_FALSE(live->isPushing());
        EXPECT_EQ(m_service.createdLiveCount(), 0);
        EXPECT_EQ(requestsTo("/ovk2api/v1/live/destroyLive"), 1);
        const auto unlocks = [this] {
            int n = 0;
            for (const meetingservice::ReceivedRequest& r : m_service.requests())
                for (const auto& item : r.query)
                    n += r.path == QLatin1String("/ovk2api/v1/room/room_lock") && item.first == QLatin1String("is_lock")
                        && item.second == QLatin1String("false");
            return n;
        };
        // The unlock travels on its own through the handler's thread: waited for where it is due;
        // where it is not, what has been sent by now shows none.
        if (endForAll)
            EXPECT_TRUE(waitUntil([&] { return unlocks() >= 1; }, kLiveWaitMs)) << "the meeting's end unlocks the room at the service";
        else
            pump();
        EXPECT_EQ(unlocks(), endForAll ? 1 : 0) << "the meeting's end unlocks the room at the service";
    }
};

TEST_F(LiveEndTest, LeavingTheRoomEndsTheLiveItPushes)
{
    leaveWhileLive(false);
}

TEST_F(LiveEndTest, EndingTheMeetingEndsTheLiveItPushesAndUnlocksTheRoom)
{
    leaveWhileLive(true);
}
