// The remote-control label over another participant's shared screen: a controllable screen
// shown in the share tile offers control under the screen's name; its end takes the offer back
// and ends a control of its owner that is still running.
#include "WallRoomTestSupport.h"

#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CRoomProfile.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace wall;

namespace {

class SharedScreenLabelTest : public WallRoomTest
{
protected:
    // The room allows remote control, so that the room window has its label.
    void SetUp() override
    {
        m_saved = *CRoomProfile::Instance()->getParamInfo();
        ParamInfo params = m_saved;
        params.is_remote_control_on = true;
        CRoomProfile::Instance()->UpdateParams(params);
        WallRoomTest::SetUp();
    }
    void TearDown() override
    {
        WallRoomTest::TearDown();
        CRoomProfile::Instance()->UpdateParams(m_saved);
    }
    IMScreen* screen() { return IMScreen::getScreen(IRoom::obtain("gallery-room")); }
    // A screen share of the participant, subscribed as the screen page does.
    DeviceId shareScreenOf(const char* uid)
    {
        EXPECT_EQ(t::participantDo("gallery-room", uid, t::Action::ShareScreen), 0);
        t::advance(100);
        pump();
        t::ParticipantState state;
        EXPECT_TRUE(t::participantState("gallery-room", uid, state));
        ScreenWindow window;
        window.id = state.screenId;
        window.ownerId = uid;
        EXPECT_EQ(screen()->subscribe(window), 0);
        t::advance(100);
        pump();
        return state.screenId;
    }
    ParamInfo m_saved;
};

}  // namespace

TEST_F(SharedScreenLabelTest, ControllableScreenOffersControlUntilItEndsAndItsEndStopsTheControl)
{
    joinParticipants(2);
    CRemoteTitleLab* label = page->roomWindow()->getRemoteLabe();
    ASSERT_NE(label, nullptr);
    const DeviceId screenId = shareScreenOf("p2");
    ASSERT_FALSE(screenId.empty());
    ASSERT_TRUE(screen()->isRemoteControllable(screenId));
    const QString screenName = QString::fromStdString(screen()->getDeviceName(screenId));
    ASSERT_FALSE(screenName.isEmpty());

    page->addShareScreenRender(screen(), screenId);
    pump();
    EXPECT_EQ(label->remoteUserId(), "p2");
    EXPECT_TRUE(label->isLabelEnabled());
    EXPECT_EQ(label->remoteName(), screenName);
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在观看") + screenName + QStringLiteral("屏幕"));
    EXPECT_FALSE(label->isHidden());

    CRemoteMod* remote = page->roomWindow()->getRemoteMod();
    ASSERT_EQ(t::setRemoteControlAnswer("gallery-room", "p2", CRemoteMod::kGranted, 100), 0);
    remote->applyCtrl("p2");
    t::advance(200);
    pump();
    ASSERT_EQ(remote->getCtrlStatus(), CRemoteMod::kControlRunning);

    t::clearCallLog();
    page->removeShareScreenRender(screen(), screenId);
    pump();
    EXPECT_TRUE(label->remoteUserId().isEmpty());
    EXPECT_FALSE(label->isLabelEnabled());
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(t::callsNamed("IRemoteCtrllor::stopCtrl").size(), 1u);
    EXPECT_EQ(remote->getCtrlStatus(), 0);
}
