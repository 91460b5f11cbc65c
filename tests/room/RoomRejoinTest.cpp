// A meeting left and another joined in the same run: the second room window starts with nothing
// of the first. The first meeting leaves a focus video, a lecturer, a locked tile, a shared window
// with its annotation and a cloud recording notice behind; the second shows none of them, lists
// only its own participants, and a stop of a cloud recording it never saw start says nothing.
#include "CRecordManager.h"
#include "CScreenPage.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "PointerFollower.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QTest>
#include <QToolButton>

#include <set>

namespace t = vexo::ovk::test;
using vexo::ovk::ScreenWindow;

namespace {

// The window as the screen-sharing picker offers it.
ScreenWindow windowSource(const QWidget& w)
{
    ScreenWindow s;
    s.id = std::to_string(quintptr(w.winId()));
    s.handle = s.id;
    s.name = "shared window";
    s.type = 2;
    return s;
}

}  // namespace

class RoomRejoinTest : public HostAndGuestRoomTest
{
protected:
    RoomWindow* room() const { return m_frame->getRoomWindow(); }
    CVideoPage* wall() const { return room()->getVideoPage(); }
    // The user ids of the participants list's rows.
    std::set<std::string> listedUsers() const
    {
        std::set<std::string> ids;
        CUserPageUi* list = room()->getUsersPage()->getUserPageUi();
        for (int i = 0; i < list->rowCount(); ++i)
            ids.insert(list->rowAt(i)->getUserId().toStdString());
        return ids;
    }
};

TEST_F(RoomRejoinTest, TheNextMeetingStartsWithNothingOfTheOneLeft)
{
    // The first meeting, as a participant of Hester's room.
    join("again-first", false);
    ASSERT_NE(room(), nullptr);
    m_frame->resize(1600, 900);
    pump(100);
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_EQ(write("host", "meeting_lecturer", "host"), 0);
    ASSERT_EQ(room()->focusUserId(), QString("guest"));
    ASSERT_EQ(wall()->viewState(E_VIDEO_LECTURE).userId, "host");
    // The local user's own selection of a strip tile.
    ASSERT_EQ(write("host", "meeting_focusVideo", ""), 0);
    CVideoView* tile = wall()->findVideoWnd("guest");
    ASSERT_NE(tile, nullptr);
    QTest::mouseDClick(tile, Qt::LeftButton);
    pump();
    ASSERT_EQ(room()->getLockedView(), tile);
    ASSERT_EQ(write("host", "meeting_focusVideo", "guest"), 0);
    ASSERT_EQ(write("host", "meeting_serverRecord", "true"), 0);
    ASSERT_EQ(tipText(), QStringLiteral("主持人开启了云端录制"));
    EXPECT_EQ(listedUsers(), (std::set<std::string>{"u-me", "host", "guest"}));
    // A window of this program shared and annotated, still running when the user leaves.
    QWidget shared;
    shared.setGeometry(120, 120, 400, 300);
    shared.show();
    pump();
    QVector<ScreenWindow> none;
    room()->startScreen(windowSource(shared), none);
    pump();
    ASSERT_TRUE(room()->isLocalScreenShared());
    ASSERT_EQ(CScreenPage::sharedWindowHandle(), quintptr(shared.winId()));
    room()->getScreenToolbar()->sc_annotation->click();
    pump();
    ASSERT_TRUE(CScreenPage::isAnnotating());

    // 离开会议, without the question.
    m_frame->setIsNotifyDlg(false);
    room()->getFrameToolbar()->room_exit->click();
    pump();
    ASSERT_TRUE(m_frame.isNull()) << "the first meeting's window did not close";

    // The next meeting, in Bo's room, whose data says its last cloud recording has stopped.
    ASSERT_EQ(t::addParticipant("again-next", "boss", "Bo"), 0);
    ASSERT_EQ(t::setHost("again-next", "boss"), 0);
    ASSERT_EQ(t::participantDo("again-next", "boss", t::Action::WriteAppData, "meeting_serverRecord", "false"), 0);
    joinWith("again-next", false, {{"boss", "Bo"}, {"visitor", "Vi"}});
    ASSERT_NE(room(), nullptr);
    pump(100);
    EXPECT_NE(tipText().toStdString(), "主持人关闭了云端录制") << "a stop of the first meeting's recording";
    EXPECT_TRUE(room()->focusUserId().isEmpty());
    EXPECT_FALSE(room()->hasFocusVideo());
    EXPECT_EQ(room()->getFocusView(), nullptr);
    EXPECT_TRUE(wall()->viewState(E_VIDEO_FOCUS).isEmpty());
    EXPECT_TRUE(wall()->viewState(E_VIDEO_LECTURE).isEmpty());
    EXPECT_TRUE(room()->lecturerId().isEmpty());
    EXPECT_EQ(room()->getLockedView(), nullptr);
    EXPECT_TRUE(wall()->viewState(E_VIDEO_LOCKED).isEmpty());
    EXPECT_FALSE(room()->isLocalScreenShared());
    EXPECT_FALSE(room()->getFrameToolbar()->screenshare->isChecked());
    EXPECT_FALSE(CScreenPage::isAnnotating());
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), 0u) << "the first meeting's shared window";
    EXPECT_FALSE(room()->getRecordManager()->isRecording());
    EXPECT_EQ(listedUsers(), (std::set<std::string>{"u-me", "boss", "visitor"}));

    // Sharing the whole screen and annotating it here follows no window of the first meeting.
    room()->startScreen(firstScreen(room()->getScreenPage()->getModule()), none);
    pump();
    ASSERT_TRUE(room()->isLocalScreenShared());
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), 0u);
    room()->getScreenToolbar()->sc_annotation->click();
    pump();
    EXPECT_TRUE(CScreenPage::isAnnotating());
    EXPECT_EQ(PointerFollower::instance().sharedWindow(), 0u) << "the annotation cuts strokes at an old window";
    room()->getScreenToolbar()->sc_annotation->click();
    room()->stopShareScreen(false);
    pump();
}
