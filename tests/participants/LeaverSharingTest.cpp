// A participant who leaves takes his remote control and his whiteboard with him: the control
// the local user holds over his shared screen ends, the controlled end hears of the leave, and
// his board is removed from the room. Someone else leaving touches neither.
#include "ParticipantsTestSupport.h"

#include "CRemoteMod.h"

using namespace participants_test;
using namespace vexo::ovk;

namespace {

class LeaverSharingTest : public MeetingTest
{
protected:
    // The local user controls u-b's shared desktop; u-b and u-c each own a board.
    void controlBobsScreen()
    {
        join(true);
        addParticipant("u-b", "Bob");
        addParticipant("u-c", "Cleo");
        ASSERT_EQ(act("u-b", t::Action::ShareScreen), 0);
        t::ParticipantState state;
        ASSERT_TRUE(t::participantState(kRoom, "u-b", state));
        ScreenWindow screen;
        screen.id = state.screenId;
        ASSERT_EQ(IMScreen::getScreen(room->getRoom())->subscribe(screen), 0);
        pump(100);
        ASSERT_EQ(t::setRemoteControlAnswer(kRoom, "u-b", CRemoteMod::kGranted, 100), 0);
        room->getRemoteMod()->applyCtrl("u-b");
        pump(200);
        ASSERT_EQ(room->getRemoteMod()->getCtrlStatus(), CRemoteMod::kControlRunning);
        ASSERT_EQ(act("u-b", t::Action::CreateBoard), 0);
        ASSERT_EQ(act("u-c", t::Action::CreateBoard), 0);
        ASSERT_EQ(boardOwners(), "u-b,u-c");
        t::clearCallLog();
    }
    std::string boardOwners()
    {
        std::vector<Whiteboard> boards;
        IMWhiteboard::getWhiteboard(room->getRoom())->getBoards(boards);
        std::vector<std::string> owners;
        for (const Whiteboard& b : boards)
            owners.push_back(b.ownerId);
        return commaJoined(owners);
    }
    std::string lastArgs(const std::string& name)
    {
        const auto all = t::callsNamed(name);
        return all.empty() ? std::string() : all.back().args;
    }
};

}  // namespace

TEST_F(LeaverSharingTest, LeavingPeerEndsTheControlAndLosesHisBoard)
{
    controlBobsScreen();
    struct Step {
        const char* leaver;
        bool controlling;   // the local user's control still runs afterwards
        int stops;          // stop requests of the control
        const char* boards; // owners of the boards left
    } steps[] = {
        {"u-c", true, 0, "u-b"},
        {"u-b", false, 1, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.leaver);
        // The leave notice as the engine gives it while the control is still recorded.
        User leaver = room->getUsersPage()->getUser(s.leaver);
        ASSERT_EQ(leaver.userId, s.leaver);
        page->onUserLeaveNotify(leaver);
        pump(100);
        EXPECT_EQ(calls("IRemoteEnd::notifyUserLeave"), 1);
        EXPECT_NE(lastArgs("IRemoteEnd::notifyUserLeave").find(s.leaver), std::string::npos);
        EXPECT_EQ(room->getRemoteMod()->getCtrlStatus() == CRemoteMod::kControlRunning, s.controlling);
        EXPECT_EQ(calls("IRemoteCtrllor::stopCtrl"), s.stops);
        const auto removed = t::callsNamed("IMWhiteboard::removeBoard");
        ASSERT_FALSE(removed.empty());
        EXPECT_NE(removed.front().args.find(std::string("board-") + s.leaver + "-"), std::string::npos);
        t::clearCallLog();
        EXPECT_EQ(boardOwners(), s.boards);
    }
}
