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
    ScopedRoomParams m_params{[](ParamInfo& p) { p.is_remote_control_on = true; }};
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
