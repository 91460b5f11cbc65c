// Remote control from both sides with the title label following: the watcher applies,
// withdraws and is stopped; the sharer accepts, declines and invites; notices meant for other
// participants leave the local control alone. And the title label on its own: texts, colours,
// its one action and when the room window shows it.
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "RoomToolbars.h"
#include "SharingTestSupport.h"
#include "ui_CRemoteTitleLab.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace vexo::ovk;

namespace {

// The expected text is held as UTF-8 bytes, so the comparison has to decode it with
// QString::fromUtf8.
const char kApplyBusyTip[] = "正在申请控制,请不要重复申请!";

// The answer is false both when the participant's state cannot be read and when no entry equals
// the text exactly, so a failed check on it can mean either.
bool inboxHas(const std::string& room, const std::string& user, const std::string& entry)
{
    t::ParticipantState state;
    if (!t::participantState(room, user, state))
        return false;
    for (const std::string& e : state.inbox)
        if (e == entry)
            return true;
    return false;
}

}  // namespace

// Both helpers read m_roomId, so a test that runs several cases sets it before calling them. They
// return null when the join fails, and they clear the call log last, so counts in the tests start
// at zero after the setup.
class RemoteControlTest : public SharingTest
{
protected:
    // The local user watches u-b's shared desktop with the title label set up as the video
    // page sets it up for a shared screen.
    RoomWindow* watchSharedScreen()
    {
        // Remote control must be on before joining: with false as the second argument the room
        // window has no title label at all, as the last test here shows.
        setRoomParams(0, true);
        RoomWindow* window = joinRoom(true, {"u-b"});
        if (!window)
            return nullptr;
        // The share comes before the state is read, because the subscription below needs the
        // screenId that u-b's state then holds.
        EXPECT_EQ(t::participantDo(m_roomId, "u-b", t::Action::ShareScreen), 0);
        pump();
        t::ParticipantState state;
        EXPECT_TRUE(t::participantState(m_roomId, "u-b", state));
        ScreenWindow screen;
        screen.id = state.screenId;
        // Only the id is filled in; the subscription finds the screen by it.
        EXPECT_EQ(IMScreen::getScreen(window->getRoom())->subscribe(screen), 0);
        pump();
        CRemoteTitleLab* label = window->getRemoteLabe();
        EXPECT_NE(label, nullptr);
        // EXPECT_NE records a failure but goes on, so the pointer is checked again before it is
        // used. An ASSERT cannot stand here, since it needs a function that returns void.
        if (label) {
            label->setRemoteUser("u-b", "u-b");
            label->setLabelEnabled(true);
            label->setRemoteName("Name-u-b");
            label->setCtrlStateText(false);
            // The offer is what creates the apply action. Until then applyAction() is null and
            // applyFromLabel would dereference it.
            label->setRemoteCtrlOffered(true);
        }
        t::clearCallLog();
        return window;
    }

    // The local user shares a desktop, with u-b and u-c in the room.
    RoomWindow* shareOwnScreen()
    {
        setRoomParams(0, true);
        RoomWindow* window = joinRoom(true, {"u-b", "u-c"});
        if (!window)
            return nullptr;
        IMScreen* screen = IMScreen::getScreen(window->getRoom());
        std::vector<ScreenWindow> sources;
        screen->getScreenWindows(sources);
        EXPECT_FALSE(sources.empty());
        // Calling front() on an empty vector is undefined, and the EXPECT above does not stop the
        // helper.
        if (!sources.empty()) {
            EXPECT_EQ(screen->publishLocalScreen(sources.front()), 0);
        }
        pump();
        // The publication's own engine calls are dropped here, so the tests count only what remote
        // control does afterwards.
        t::clearCallLog();
        return window;
    }

    // One action serves both ways: with no apply pending it applies, and with one pending it
    // withdraws. The window must come from watchSharedScreen, which makes the offer.
    void applyFromLabel(RoomWindow* window) { window->getRemoteLabe()->applyAction()->trigger(); }
};

TEST_F(RemoteControlTest, AGrantedApplyTurnsTheLabelToControlling)
{
    RoomWindow* window = watchSharedScreen();
    ASSERT_NE(window, nullptr);
    CRemoteTitleLab* label = window->getRemoteLabe();
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在观看Name-u-b屏幕"));
    // The answer is registered before the press, and the same 200 goes to pump below, so the reply
    // is due by the time the checks run.
    ASSERT_EQ(t::setRemoteControlAnswer(m_roomId, "u-b", 1, 200), 0);
    applyFromLabel(window);
    // This is checked before pumping: the press reaches the engine at once and only the answer
    // comes later.
    EXPECT_EQ(calls("IRemoteCtrllor::applyCtrl"), 1u);
    pump(200);
    EXPECT_EQ(lastTip(window), QStringLiteral("申请成功!"));
    EXPECT_EQ(label->applyAction()->text(), QStringLiteral("取消远程控制"));
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在控制Name-u-b屏幕"));
    EXPECT_EQ(label->label()->styleSheet(), QStringLiteral("background-color:rgb(255,128,0);"));
    EXPECT_EQ(window->getRemoteMod()->getCtrlStatus(), CRemoteMod::kControlRunning);
    // The peer is the sharer, not the local user who applied.
    EXPECT_EQ(window->getRemoteMod()->getPeerUserId(), "u-b");

    // The sharer ends it.
    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::StopControl), 0);
    pump();
    // The stop arrives as a notice with nothing pressed here. The label must return to the
    // watching text and the action to its applying text, so that a new apply is possible.
    EXPECT_EQ(lastTip(window), QStringLiteral("已停止控制!"));
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在观看Name-u-b屏幕"));
    EXPECT_EQ(label->applyAction()->text(), QStringLiteral("请求远程控制"));
}

// A grant is the only outcome that may change the label. Each of these three leaves the watching
// text and a control status of 0, and differs only in its tip.
TEST_F(RemoteControlTest, RefusedTimedOutAndFailedAppliesOnlyShowTheirTip)
{
    struct Case {
        int rv;
        const char* tip;
    };
    const Case cases[] = {{2, "拒绝被控制!"}, {4001, "申请超时!"}, {1001, "申请失败!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rv);
        // Each case gets a room of its own, such as apply-room-2, so an answer registered for one
        // case cannot reach the next.
        m_roomId = "apply-room-" + std::to_string(c.rv);
        RoomWindow* window = watchSharedScreen();
        ASSERT_NE(window, nullptr);
        // An outcome the sharer's client never gives is forced on the engine's answer.
        ASSERT_EQ(t::setRemoteControlAnswer(m_roomId, "u-b", c.rv == 1001 ? 1 : c.rv, 100), 0);
        // For 1001 the sharer answers 1 and the code is replaced in onApplyCtrlResult, while 2 and
        // 4001 come straight from the registered answer.
        if (c.rv == 1001)
            t::forceResult("onApplyCtrlResult", c.rv);
        applyFromLabel(window);
        pump(100);
        EXPECT_EQ(lastTip(window), QString::fromUtf8(c.tip));
        EXPECT_EQ(window->getRemoteLabe()->label()->text(), QStringLiteral("正在观看Name-u-b屏幕"));
        EXPECT_EQ(window->getRemoteMod()->getCtrlStatus(), 0);
        // The frame goes before the next case joins its room, and the pump lets the work left by
        // the deletion finish.
        delete m_frame.data();
        pump();
    }
}

TEST_F(RemoteControlTest, ThePendingApplyIsWithdrawnByTheSameAction)
{
    RoomWindow* window = watchSharedScreen();
    ASSERT_NE(window, nullptr);
    // A delay of 60000 against the pump(10) below keeps the apply unanswered while the action is
    // pressed again.
    ASSERT_EQ(t::setRemoteControlAnswer(m_roomId, "u-b", 1, 60000), 0);
    applyFromLabel(window);
    pump(10);
    // This has to be an ASSERT: if nothing were pending, the second press would apply anew and the
    // counts below would say nothing about withdrawing.
    ASSERT_EQ(window->getRemoteMod()->getApplyStatus(), CRemoteMod::kApplyPending);
    applyFromLabel(window);
    EXPECT_EQ(calls("IRemoteCtrllor::cancelApplyCtrl"), 1u);
    EXPECT_EQ(calls("IRemoteCtrllor::applyCtrl"), 1u) << "the second press withdraws";
    pump();
    // The action offers applying again, so the withdrawal has also cleared the pending state shown
    // to the user.
    EXPECT_EQ(window->getRemoteLabe()->applyAction()->text(), QStringLiteral("请求远程控制"));
    EXPECT_EQ(window->getRemoteLabe()->label()->text(), QStringLiteral("正在观看Name-u-b屏幕"));
}

TEST_F(RemoteControlTest, AnApplyAlreadyUnderWayOnlyShowsATip)
{
    RoomWindow* window = watchSharedScreen();
    ASSERT_NE(window, nullptr);
    // The forced code is the return value of applyCtrl itself, not a later notice, so the tip has
    // to come from the failed call.
    t::forceResult("IRemoteCtrllor::applyCtrl", CRemoteMod::kApplyBusy);
    applyFromLabel(window);
    pump();
    EXPECT_EQ(lastTip(window), QString::fromUtf8(kApplyBusyTip));
}

// The apply travels from u-b through the engine to the dialog here, and the choice travels back to
// u-b's inbox. Both ends are checked, so an answer that never leaves this client fails the test.
TEST_F(RemoteControlTest, TheSharerAcceptsOrDeclinesAnApplyInADialog)
{
    struct Case {
        bool accept;
        const char* call;
        const char* inbox;
    };
    const Case cases[] = {{true, "IRemoteEnd::acceptApply", "control_granted"},
                          {false, "IRemoteEnd::rejectApply", "control_refused"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        m_roomId = std::string("share-room-") + (c.accept ? "yes" : "no");
        RoomWindow* window = shareOwnScreen();
        ASSERT_NE(window, nullptr);
        ModalAnswers answers;
        // The answer is queued before the apply is sent, because the dialog opens during the pump
        // below and needs someone to close it there.
        answers.push([&](QDialog* d) {
            EXPECT_TRUE(d->findChildren<QLabel*>().size() > 0);
            c.accept ? d->accept() : d->reject();
        });
        ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::ApplyControl), 0);
        pump();
        EXPECT_EQ(answers.left(), 0u) << "the dialog was asked";
        EXPECT_EQ(calls(c.call), 1u);
        EXPECT_TRUE(inboxHas(m_roomId, "u-b", c.inbox));
        // The entry is null for a participant without a control mark, so after a refusal its
        // absence is the expected result.
        QAction* entry = window->getScreenToolbar()->inviteEntry("u-b");
        if (c.accept) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->text(), QStringLiteral("Name-u-b (控制)"));
            EXPECT_EQ(window->getRemoteMod()->getCtrlStatus(), CRemoteMod::kControlRunning);
            // One stop from the sharer makes two engine calls, stopCtrl and closeCtrl, and each
            // must come exactly once.
            window->getRemoteMod()->stopCtrl();
            EXPECT_EQ(calls("IRemoteEnd::stopCtrl"), 1u);
            EXPECT_EQ(calls("IRemoteEnd::closeCtrl"), 1u);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
        delete m_frame.data();
        pump();
    }
}

TEST_F(RemoteControlTest, AnApplyForAnotherOrNotAcceptableIsNotAskedOrIsRefused)
{
    RoomWindow* window = shareOwnScreen();
    ASSERT_NE(window, nullptr);
    CRemoteMod* remote = window->getRemoteMod();
    // Calling the slot directly lets the test choose the addressee, the second argument. Here it
    // is u-c, so the local sharer must not react.
    remote->slot_onApplyCtrlNotify("u-b", "u-c", CRemoteMod::kApplyAcceptable);
    pump();
    // The two counts are added, so the sum is zero only if the apply was neither accepted nor
    // refused.
    EXPECT_EQ(calls("IRemoteEnd::acceptApply") + calls("IRemoteEnd::rejectApply"), 0u) << "not addressed here";

    ModalAnswers answers;
    answers.push([](QDialog* d) { d->accept(); });
    // This apply is addressed to the local user, but 7 stands for a status other than
    // kApplyAcceptable. The dialog's yes must therefore end in a refusal.
    remote->slot_onApplyCtrlNotify("u-b", window->getSelfUserId(), 7);
    EXPECT_EQ(calls("IRemoteEnd::acceptApply"), 0u);
    EXPECT_EQ(calls("IRemoteEnd::rejectApply"), 1u) << "a yes to an apply that cannot be accepted refuses";
}

TEST_F(RemoteControlTest, AWithdrawalStopsTheLocalControlOnlyWhenAddressedHere)
{
    RoomWindow* window = shareOwnScreen();
    ASSERT_NE(window, nullptr);
    CRemoteMod* remote = window->getRemoteMod();
    // Again the second argument is the addressee. Without that check u-b's withdrawal towards u-c
    // would stop a control running on this computer.
    remote->slot_onCancelCtrlNotify("u-b", "u-c", 1);
    EXPECT_EQ(calls("IRemoteEnd::stopCtrl"), 0u) << "a withdrawal meant for another participant";

    ModalAnswers answers;
    // The first apply is declined, so no control is running when the second one comes and any
    // later stopCtrl is due to the withdrawal.
    answers.push([](QDialog* d) { d->reject(); });
    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::ApplyControl), 0);
    pump();
    ASSERT_EQ(answers.left(), 0u);
    // A second apply that the sharer has not answered yet, withdrawn by its sender.
    ModalAnswers later;
    bool withdrawnWhileAsked = false;
    later.push([&](QDialog* d) {
        EXPECT_EQ(t::participantDo(m_roomId, "u-c", t::Action::CancelApply), 0);
        // The withdrawal is delivered from inside the dialog's answer, so it arrives while the
        // question is still open.
        t::deliverPending();
        // The count is taken before the dialog is rejected, which shows that the withdrawal caused
        // the stop and not the answer.
        withdrawnWhileAsked = calls("IRemoteEnd::stopCtrl") == 1u;
        d->reject();
    });
    ASSERT_EQ(t::participantDo(m_roomId, "u-c", t::Action::ApplyControl), 0);
    pump();
    EXPECT_TRUE(withdrawnWhileAsked);
    EXPECT_EQ(lastTip(window), QStringLiteral("停止远程控制!"));
}

TEST_F(RemoteControlTest, TheSharerInvitesAndHearsTheOutcome)
{
    struct Case {
        int answer;
        const char* tip;
        bool marked;
    };
    // Only the accepted invitation, answer 1, may leave a mark in the screen toolbar. After the
    // timeout, 4000, u-b must have no entry.
    const Case cases[] = {{1, "邀请成功!", true}, {4000, "邀请超时!", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        m_roomId = "invite-room-" + std::to_string(c.answer);
        RoomWindow* window = shareOwnScreen();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(t::setRemoteControlAnswer(m_roomId, "u-b", c.answer, 100), 0);
        ModalAnswers answers;
        // This yes answers the local question whether to invite at all. The invited user's own
        // answer is the one registered above and arrives 100 later.
        answers.push([](QDialog* d) { d->accept(); });
        EXPECT_EQ(window->invateRemoteContrl("u-b", "Name-u-b"), 0);
        EXPECT_EQ(calls("IRemoteEnd::inviteCtrl"), 1u);
        pump(100);
        EXPECT_EQ(lastTip(window), QString::fromUtf8(c.tip));
        // Both sides are booleans: the entry must exist when marked is true and be missing when it
        // is false.
        EXPECT_EQ(window->getScreenToolbar()->inviteEntry("u-b") != nullptr, c.marked);
        delete m_frame.data();
        pump();
    }
}

TEST_F(RemoteControlTest, DecliningTheInvitationQuestionSendsNothing)
{
    RoomWindow* window = shareOwnScreen();
    ASSERT_NE(window, nullptr);
    ModalAnswers answers;
    answers.push([](QDialog* d) { d->reject(); });
    // The return value is 0 here too, just as when the invitation goes out, so a caller cannot
    // tell from it whether one was sent. The call count tells.
    EXPECT_EQ(window->invateRemoteContrl("u-b", "Name-u-b"), 0);
    EXPECT_EQ(calls("IRemoteEnd::inviteCtrl"), 0u);
}

TEST_F(RemoteControlTest, AnInvitationTurnsTheLabelOnOnlyWhenItNamesTheLocalUser)
{
    RoomWindow* window = watchSharedScreen();
    ASSERT_NE(window, nullptr);
    CRemoteTitleLab* label = window->getRemoteLabe();
    // In this slot the invited user is the first argument, whereas the apply and withdrawal
    // notices carry their addressee second.
    window->getRemoteMod()->slot_onInvitNotify("u-x", "u-b", CRemoteMod::kGranted);
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在观看Name-u-b屏幕")) << "meant for someone else";

    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::InviteControl), 0);
    pump();
    EXPECT_EQ(lastTip(window), QStringLiteral("你可以控制对方电脑!"));
    // No apply was pressed: the invitation alone gives control, and the action must offer to end
    // it.
    EXPECT_EQ(label->label()->text(), QStringLiteral("正在控制Name-u-b屏幕"));
    EXPECT_EQ(label->applyAction()->text(), QStringLiteral("取消远程控制"));
}

TEST_F(RemoteControlTest, AControlGrantedToAnotherParticipantIsToldAndTurnsTheLabelOff)
{
    RoomWindow* window = watchSharedScreen();
    ASSERT_NE(window, nullptr);
    // The label is turned on by hand first. Otherwise it would already show the watching text and
    // the check below could not tell that the result turned it off.
    window->getRemoteLabe()->setCtrlState(true);
    window->getRemoteMod()->slot_onApplyCtrlResult("u-c", "u-b", CRemoteMod::kGranted);
    // The tip joins the controlling user's name, the middle text and the sharer's name. With u-c
    // unknown it begins directly with the middle text.
    EXPECT_EQ(lastTip(window), QStringLiteral("正在控制:Name-u-b"))
        << "u-c is not in the room, so its name is empty";
    EXPECT_EQ(window->getRemoteLabe()->label()->text(), QStringLiteral("正在观看Name-u-b屏幕"));
}

TEST(RemoteTitleLab, FormTextsAndTheOneApplyAction)
{
    // The label is built alone with null arguments, so its form, texts and action are tested
    // without a room.
    CRemoteTitleLab label(nullptr, nullptr);
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(label.size(), QSize(290, 25));
    EXPECT_EQ(label.button()->minimumSize(), QSize(86, 25));
    EXPECT_TRUE(label.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(label.windowFlags() & Qt::Tool);
    EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);

    label.setApplyState(true);
    EXPECT_EQ(label.applyAction(), nullptr) << "before an offer nothing changes";
    label.setRemoteCtrlOffered(true);
    label.setRemoteCtrlOffered(true);
    // Offering must be repeatable, since a second action would show the user the same entry twice.
    ASSERT_EQ(label.actionMenu()->actions().size(), 1) << "offering twice leaves one action";
    QAction* apply = label.applyAction();
    EXPECT_EQ(apply->objectName(), QStringLiteral("apply_remote"));
    EXPECT_EQ(apply->text(), QStringLiteral("请求远程控制"));
    EXPECT_EQ(apply->toolTip(), QStringLiteral("请求远程控制"));
    label.setApplyState(true);
    // The same QAction object changes its text, so a pointer taken after the offer stays good
    // while the offer stands.
    EXPECT_EQ(apply->text(), QStringLiteral("取消远程控制"));
    label.setRemoteCtrlOffered(false);
    // Withdrawing the offer empties the menu, and the apply pointer is not used after this.
    EXPECT_TRUE(label.actionMenu()->actions().isEmpty());

    label.setRemoteName(QStringLiteral("甲"));
    struct Case {
        bool controlling;
        const char* text;
        const char* style;
    };
    const Case cases[] = {{false, "正在观看甲屏幕", "background-color:rgb(75,200,0);"},
                          {true, "正在控制甲屏幕", "background-color:rgb(255,128,0);"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The name set above is put into the text when the state is set, giving green for watching
        // and orange for controlling.
        label.setCtrlState(c.controlling);
        EXPECT_EQ(label.label()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(label.label()->styleSheet(), QString::fromUtf8(c.style));
    }
}

TEST_F(RemoteControlTest, TheRoomWindowShowsTheLabelOnlyWhileEnabled)
{
    setRoomParams(0, true);
    RoomWindow* window = joinRoom(true);
    ASSERT_NE(window, nullptr);
    CRemoteTitleLab* label = window->getRemoteLabe();
    ASSERT_NE(label, nullptr);
    struct Step {
        bool enabled;
        bool show;
        bool visible;
    };
    // The steps run on one label and carry its state along. It is visible only when both flags are
    // true: {true, false} hides what {true, true} had shown, and the next step shows it again.
    const Step steps[] = {{false, true, false}, {true, true, true}, {true, false, false}, {true, true, true},
                          {false, false, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.enabled) + std::to_string(s.show));
        // The flag is set before the show request, so the request is judged by the new value:
        // {false, true} leaves the label hidden.
        label->setLabelEnabled(s.enabled);
        window->setRemoteLabelShow(s.show);
        EXPECT_EQ(label->isVisible(), s.visible);
    }
    window->setRemoteLabTxt("text");
    EXPECT_EQ(label->label()->text(), "text");
    window->showRemoteBtn(false);
    // The last step left the label hidden, so isVisible would be false for its button in any case.
    // isHidden tells the button's own state.
    EXPECT_TRUE(label->button()->isHidden());
}

TEST_F(RemoteControlTest, WithoutRemoteControlTheRoomHasNoLabel)
{
    setRoomParams(0, false);
    RoomWindow* window = joinRoom(true);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getRemoteLabe(), nullptr);
    // With no label this must simply do nothing, so callers need not check for one.
    window->setRemoteLabelShow(true);
    // The local user is the first argument, so this is the user's own grant. Its tip must still
    // appear although there is no label to turn on.
    window->getRemoteMod()->slot_onApplyCtrlResult(window->getSelfUserId(), "u-b", CRemoteMod::kGranted);
    EXPECT_EQ(lastTip(window), QStringLiteral("申请成功!"));
}
