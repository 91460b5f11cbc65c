// What the room tells the user and where: the live's preview opens the player page in the
// browser and adds no notice of its own, and a notice keeps clear of the invitation dialog.
#include "CLivePage.h"
#include "CTipsMsg.h"
#include "RoomTestSupport.h"
#include "CinvitePage.h"
#include "url_catcher.h"

#include <QDesktopServices>
#include <QUrl>

class RoomNoticesTest : public JoinedRoomTest
{
};

// The offscreen platform has no way to open a web page: as a desktop without a browser.
TEST_F(RoomNoticesTest, LivePreviewOpensThePlayerPageAndSaysNothingWhetherABrowserOpensIt)
{
    RoomWindow* room = joinSized("notice-live", true, 1);
    ASSERT_NE(room, nullptr);
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString savedSite = profile->getSiteUrl();
    profile->SetSiteUrl(QStringLiteral("http://127.0.0.1:18080"));
    CLivePage* live = room->getLivePage();
    ASSERT_NE(live, nullptr);
    GetRoomLiveRespond answer;
    answer.ret = 0;
    answer.data.append(RoomLiveInfo{"live-n", "notice-live", "rtmp://h/live/n", "http://h/hls/n.m3u8"});
    QMetaObject::invokeMethod(live, "slot_getroomLive_respond", Q_ARG(bool, true), Q_ARG(GetRoomLiveRespond, answer));
    ASSERT_FALSE(live->playerUrl().isEmpty());
    room->getTipsMsg()->slot_close_wnd();
    QMetaObject::invokeMethod(live, "slot_wathcLive");
    EXPECT_FALSE(room->getTipsMsg()->isVisible()) << "the opener's answer is not read";

    // With a browser the page opens, and nothing is said either.
    QList<QUrl> opened;
    {
        UrlCatcher browser(QStringLiteral("http"));
        QMetaObject::invokeMethod(live, "slot_wathcLive");
        opened = browser.urls;
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], live->playerUrl());
    EXPECT_FALSE(room->getTipsMsg()->isVisible());
    profile->SetSiteUrl(savedSite);
}

// A notice that comes while the invitation is open, or is showing when it opens, lies beside
// the dialog and not over it.
TEST_F(RoomNoticesTest, NoticesKeepClearOfTheInvitation)
{
    RoomWindow* room = joinSized("notice-invite", true, 1);
    ASSERT_NE(room, nullptr);
    CTipsMsg* tips = room->getTipsMsg();
    room->showTipsMsg(QStringLiteral("Peer 0 加入会议"), kTipOutlastsTheTestMs);
    pump();
    ASSERT_TRUE(tips->isVisible());
    const QRect before = tips->frameGeometry();
    room->showInviteing(true);
    pump();
    QWidget* invite = room->getInvitePage();
    ASSERT_TRUE(invite && invite->isVisible());
    ASSERT_TRUE(before.intersects(invite->frameGeometry())) << "the notice's own place lies over the dialog";
    EXPECT_FALSE(tips->frameGeometry().intersects(invite->frameGeometry())) << "a shown notice moved off the dialog";

    room->showTipsMsg(QStringLiteral("Peer 0 离开会议"), kTipOutlastsTheTestMs);
    pump();
    EXPECT_FALSE(tips->frameGeometry().intersects(invite->frameGeometry())) << "a new notice placed off the dialog";

    invite->hide();
    room->showTipsMsg(QStringLiteral("Peer 0 加入会议"), kTipOutlastsTheTestMs);
    pump();
    EXPECT_EQ(tips->frameGeometry().topLeft(), before.topLeft()) << "without the dialog the notice is where it was";
}

