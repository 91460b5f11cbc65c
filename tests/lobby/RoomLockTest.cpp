// The room owner locks and unlocks his meeting from the room's "more" menu: the request goes to
// the local meeting service, and its answer locks the room for every client through room data.
#include "CRoomProfile.h"
#include "CWndManger.h"
#include "LobbyFixture.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

#include <QAction>
#include <QPushButton>
#include <QToolButton>

namespace {

const char* const kLock = "/ovk2api/v1/room/room_lock";

}  // namespace

TEST_F(SignedIn, OwnerLocksAndUnlocksTheMeetingThroughTheService)
{
    m_lobby->form()->toolButton_metting->click();
    m_lobby->form()->toolButton_video->click();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->isInMeeting(); }));
    CWndManger* window = m_lobby->getMeetingWindow();
    ASSERT_NE(window, nullptr);
    RoomWindow* room = window->getRoomWindow();
    ASSERT_TRUE(room->isRoomOwner());
    CRoomProfile* profile = CRoomProfile::Instance();
    ASSERT_FALSE(profile->isRoomLocked());

    struct Step {
        const char* name;
        bool locked;
        const char* data;
    } steps[] = {{"lock", true, "true"}, {"unlock", false, "false"}};
    int requests = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        room->getFrameToolbar()->outboundcall->trigger();
        ++requests;
        ASSERT_TRUE(waitUntil([&] { return requestsTo(kLock) == requests && profile->isRoomLocked() == s.locked; }));
        ASSERT_TRUE(waitUntil([&] { return room->getRoom()->getAppData("meeting_lock") == s.data; }));
        EXPECT_EQ(room->getRoomInfoToolBar()->roomlockTip->isChecked(), s.locked);
        EXPECT_EQ(room->getFrameToolbar()->outboundcall->text(),
                  s.locked ? QStringLiteral("解除锁定") : QStringLiteral("锁定会议"));
    }
    room->leaveSilently();
    ASSERT_TRUE(waitUntil([&] { return m_lobby->getMeetingWindow() == nullptr; }));
}
