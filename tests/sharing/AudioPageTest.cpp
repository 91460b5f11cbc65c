// The audio page: the local microphone through its buttons (statuses, refusals in control mode
// and under mute-all, a missing microphone), the host's actions on other microphones, switching
// microphones and speakers from the pop-up menu, the RTSP source's microphone, device plug
// events, and the audio levels with the four-second active-speaker throttle.
#include "CAudioPage.h"
#include "CAudioSetMenu.h"
#include "CUsersPage.h"
#include "RoomToolbars.h"
#include "SharingTestSupport.h"
#include "ui_CAudioSetMenu.h"

#include "AppUtils.h"

#include <QListWidget>
#include <QTimer>
#include <QToolButton>

using namespace vexo::ovk;

namespace {

// Checks the audio page of a joined room window from three sides: the calls that reach the
// simulated engine, the status the page reports, and the toolbar button. The engine's notices come
// back through the event loop, so pump() stands between an action and the checks that depend on
// them. Tables of steps on one window form a chain in which each step starts from the state the
// last one left, while the control-mode table joins a new room for each case. The level tests
// replace the page's clock and call its level slot directly, so no real seconds pass.
bool micButtonChecked(RoomWindow* window)
{
    return window->getFrameToolbar()->microphone->isChecked();
}

// The caller picks the id so that it can later compare it with the selected device; "mic-2" gets
// the name "Mic mic-2".
Microphone namedMicrophone(const std::string& id)
{
    Microphone m;
    m.id = id;
    m.name = "Mic " + id;
    return m;
}

}  // namespace

class AudioPageTest : public SharingTest
{
protected:
    CAudioPage* page(RoomWindow* window) { return window->getAudioPage(); }
    // Asked from the window's room on each call, so a test that joins several rooms does not hold
    // on to the device manager of an earlier one.
    IAudioDevice* device(RoomWindow* window) { return IMAudio::getAudio(window->getRoom())->getAudioDevice(); }
    int selfStatus(RoomWindow* window) { return page(window)->getSelfMicrophoneStatus(); }

    // Runs the pop-up menu as the room window's microphone-select button does and, while it
    // is open, lets act do what the user does in it.
    void withMenu(RoomWindow* window, std::function<void(CAudioSetMenu*)> act)
    {
        auto* menu = window->findChild<CAudioSetMenu*>();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(menu, nullptr);
        // Queued before the menu opens, so that it fires once the event loop runs with the menu
        // up. The menu is the timer's context object, so nothing runs if it is destroyed first.
        // Closing it here ends the pop-up even when an expectation inside act has failed.
        QTimer::singleShot(0, menu, [menu, act]() {
            act(menu);
            menu->close();
        });
        window->showAudioSetMenu();
        // Delivers the notices that act set off, such as the close that a microphone switch waits
        // for, so callers can check the outcome right after the helper returns.
        pump();
    }
};

TEST_F(AudioPageTest, ButtonPressesOpenMuteUnmuteAndCloseByStatus)
{
    RoomWindow* window = joinRoom(true);
    ASSERT_NE(window, nullptr);
    struct Step {
        bool isOn;
        int before;
        const char* call;
        int after;
        bool button;
    };
    // Turning off takes two presses to close: the first mutes an open microphone, the second
    // closes the muted one. Turning on from muted unmutes instead of opening again. The after of
    // each row is the before of the next, so the rows cannot be reordered or removed singly.
    const Step steps[] = {
        {true, CAudioPage::kMicClosed, "IMAudio::openMicrophone", CAudioPage::kMicOpen, true},
        {false, CAudioPage::kMicOpen, "IMAudio::muteMicrophone", CAudioPage::kMicMuted, false},
        {true, CAudioPage::kMicMuted, "IMAudio::unmuteMicrophone", CAudioPage::kMicOpen, true},
        {false, CAudioPage::kMicOpen, "IMAudio::muteMicrophone", CAudioPage::kMicMuted, false},
        {false, CAudioPage::kMicMuted, "IMAudio::closeMicrophone", CAudioPage::kMicClosed, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.call) + (s.isOn ? " on" : " off"));
        // Stops at the first broken link of the chain, since later rows would fail only as a
        // consequence.
        ASSERT_EQ(selfStatus(window), s.before);
        t::clearCallLog();
        page(window)->openMicrophone(s.isOn, false);
        pump();
        EXPECT_EQ(calls(s.call), 1u);
        EXPECT_EQ(selfStatus(window), s.after);
        // Muted and closed look the same on the button, which is on only while the microphone is
        // open.
        EXPECT_EQ(micButtonChecked(window), s.button) << "the buttons follow the engine's notices";
        EXPECT_EQ(page(window)->isMicrophoneOpen(window->getSelfUserId().toStdString()), s.after == CAudioPage::kMicOpen);
    }
}

TEST_F(AudioPageTest, ControlModeAndMuteAllRefuseOrMuteAsTheRoomSays)
{
    struct Case {
        const char* name;
        bool controlMode;
        bool muteAll;
        bool host;
        bool isRemote;
        bool isOn;
        const char* call;       // the one engine step expected, or nullptr for none
        const char* tipKey;     // translation key of the tip, or a plain text, or nullptr
        bool tipIsKey;
        bool button;
    };
    // Control mode refuses a guest's own press before anything is sent, whereas mute-all turns the
    // press into a mute, whichever way it went. The host passes both. A request that comes from
    // room data passes control mode, is still muted under mute-all, and shows no tip in either
    // case.
    const Case cases[] = {
        {"guest in control mode is refused", true, false, false, false, true, nullptr,
         "ovk3.meeting.tip.control_mode_lack_right", true, false},
        {"guest turning off in control mode gets the button back on", true, false, false, false, false, nullptr,
         "ovk3.meeting.tip.control_mode_lack_right", true, true},
        {"room data in control mode goes through", true, false, false, true, true, "IMAudio::openMicrophone", nullptr,
         false, true},
        {"host in control mode goes through", true, false, true, false, true, "IMAudio::openMicrophone", nullptr, false,
         true},
        {"guest under mute-all is muted with the tip", false, true, false, false, true, "IMAudio::muteMicrophone",
         "主持人开启了全员静音", false, false},
        {"room data under mute-all mutes without a tip", false, true, false, true, false, "IMAudio::muteMicrophone",
         nullptr, false, false},
        {"host under mute-all opens", false, true, true, false, true, "IMAudio::openMicrophone", nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the join, so the window enters a room that already has these parameters.
        setRoomParams(c.controlMode ? 8 : 0, false);
        // The pointer difference is the index of the case, giving "mic-room-0", "mic-room-1" and
        // so on, so no case meets the state of an earlier room.
        m_roomId = std::string("mic-room-") + std::to_string(&c - cases);
        RoomWindow* window = joinRoom(c.host, {"u-host"});
        ASSERT_NE(window, nullptr);
        window->setMuteAudioAll(c.muteAll);
        // Puts the button opposite to the request. A guest's refused turning off thus starts with
        // the button on and must end with it on, and an accepted turning on must move it from off
        // to on.
        window->updateMicrophoneState(!c.isOn);
        // Joining may already have left a tip, so "no tip" is judged as an unchanged text and not
        // as an empty one.
        const QString tipBefore = lastTip(window);
        page(window)->openMicrophone(c.isOn, c.isRemote);
        pump();
        // Counts all three calls, so an extra step beside the expected one fails as well; a null
        // call expects zero of each.
        for (const char* call : {"IMAudio::openMicrophone", "IMAudio::muteMicrophone", "IMAudio::closeMicrophone"})
            EXPECT_EQ(calls(call), c.call && std::string(c.call) == call ? 1u : 0u) << call;
        if (c.tipKey)
            EXPECT_EQ(lastTip(window), c.tipIsKey ? getStringVar(c.tipKey) : QString::fromUtf8(c.tipKey));
        else
            EXPECT_EQ(lastTip(window), tipBefore) << "no tip";
        EXPECT_EQ(micButtonChecked(window), c.button);
        // The window must be gone before the next case calls joinRoom, which puts its own window
        // in m_frame. The pump then delivers what the deletion left queued.
        delete m_frame.data();
        pump();
    }
}

TEST_F(AudioPageTest, TurningOnWithoutAMicrophoneShowsTheDeviceTipButTurningOffStillCloses)
{
    RoomWindow* window = joinRoom(true);
    std::vector<Microphone> microphones;
    device(window)->getMicrophones(microphones);
    // Walks a list filled beforehand, so unplugging does not change what the loop runs over.
    for (const Microphone& m : microphones)
        t::unplugMicrophone(m.id);
    pump();
    t::clearCallLog();
    page(window)->openMicrophone(true, false);
    pump();
    EXPECT_EQ(calls("IMAudio::openMicrophone"), 0u);
    EXPECT_EQ(lastTip(window), getStringVar("ovk3.meeting.tip.lack_audio_device"));
    page(window)->openMicrophone(false, false);
    pump();
    // The microphone was never opened in this test, yet turning off still sends the close; the
    // device check guards only turning on.
    EXPECT_EQ(calls("IMAudio::closeMicrophone"), 1u) << "an empty list does not stop turning off";
}

TEST_F(AudioPageTest, HostOpensMutesAndUnmutesOthersOnlyWhereTheStatusAllows)
{
    RoomWindow* window = joinRoom(true, {"u-a"});
    ASSERT_EQ(page(window)->getMicrophoneStatus("u-a"), CAudioPage::kMicOpen);
    struct Step {
        bool isOn;
        const char* call;   // nullptr: nothing is sent
        int after;
    };
    // A request that matches the present status sends nothing: on while open, off while muted.
    // Only the two changes of state reach the engine, each through its own remote call.
    const Step steps[] = {
        {true, nullptr, CAudioPage::kMicOpen},
        {false, "IMAudio::muteRemoteMicrophone", CAudioPage::kMicMuted},
        {false, nullptr, CAudioPage::kMicMuted},
        {true, "IMAudio::unmuteRemoteMicrophone", CAudioPage::kMicOpen},
    };
    const char* remoteCalls[] = {"IMAudio::openRemoteMicrophone", "IMAudio::muteRemoteMicrophone",
                                 "IMAudio::unmuteRemoteMicrophone"};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.call ? s.call : "nothing") + (s.isOn ? " on" : " off"));
        t::clearCallLog();
        page(window)->openRemoteMicrophone("u-a", s.isOn);
        pump();
        for (const char* call : remoteCalls)
            EXPECT_EQ(calls(call), s.call && std::string(s.call) == call ? 1u : 0u) << call;
        EXPECT_EQ(page(window)->getMicrophoneStatus("u-a"), s.after);
    }
    // The participant closes the microphone himself. From closed, the host's turning on must use
    // the open call, where from muted it used the unmute call.
    ASSERT_EQ(t::participantDo(m_roomId, "u-a", t::Action::CloseMicrophone), 0);
    pump();
    t::clearCallLog();
    page(window)->openRemoteMicrophone("u-a", true);
    pump();
    EXPECT_EQ(calls("IMAudio::openRemoteMicrophone"), 1u);
    EXPECT_EQ(page(window)->getMicrophoneStatus("u-a"), CAudioPage::kMicOpen);
}

TEST_F(AudioPageTest, AGuestsActionOnAnotherMicrophoneIsLeftToTheEngineWhichRefusesIt)
{
    RoomWindow* window = joinRoom(false, {"u-host", "u-a"});
    page(window)->openRemoteMicrophone("u-a", false);
    pump();
    // The call is logged although the engine refuses it, so one call together with an unchanged
    // status shows that the refusal came from the engine and not from the page.
    EXPECT_EQ(calls("IMAudio::muteRemoteMicrophone"), 1u) << "the page asks by status alone";
    EXPECT_EQ(page(window)->getMicrophoneStatus("u-a"), CAudioPage::kMicOpen);
}

TEST_F(AudioPageTest, ChoosingAnotherMicrophoneWhileOpenClosesSelectsAndOpensIt)
{
    RoomWindow* window = joinRoom(true);
    ASSERT_EQ(t::plugMicrophone(namedMicrophone("mic-2")), 0);
    pump();
    page(window)->openMicrophone(true, false);
    pump();
    // The switch takes the longer way only from an open microphone; from a closed one the choice
    // would be selected at once.
    ASSERT_EQ(selfStatus(window), CAudioPage::kMicOpen);
    const DeviceId before = device(window)->getCurrentMicrophone().id;
    t::clearCallLog();

    withMenu(window, [&](CAudioSetMenu* menu) {
        EXPECT_EQ(menu->form()->listWidget_mic->count(), 2) << "the menu lists both microphones";
        DeviceId id = "mic-2";
        emit menu->switchMicrophone(id);
        // No events have run since the signal, so the state in between can be seen: the chosen id
        // is parked in the page while the old microphone is still selected. When the close is
        // reported, the page selects the parked id and opens it.
        EXPECT_EQ(page(window)->pendingMicrophoneId(), "mic-2") << "waits for the close";
        EXPECT_EQ(device(window)->getCurrentMicrophone().id, before);
    });
    EXPECT_EQ(calls("IMAudio::closeMicrophone"), 1u);
    EXPECT_EQ(device(window)->getCurrentMicrophone().id, "mic-2");
    EXPECT_EQ(selfStatus(window), CAudioPage::kMicOpen) << "the new microphone is opened";
    // The parked id is used up by the switch.
    EXPECT_TRUE(page(window)->pendingMicrophoneId().empty());

    // Once the menu closed, its choices no longer reach the page.
    DeviceId back = before;
    emit window->findChild<CAudioSetMenu*>()->switchMicrophone(back);
    pump();
    EXPECT_EQ(device(window)->getCurrentMicrophone().id, "mic-2");
}

TEST_F(AudioPageTest, ChoosingAMicrophoneWhileMutedOnlyClosesAndWhileClosedSelectsAtOnce)
{
    RoomWindow* window = joinRoom(true);
    ASSERT_EQ(t::plugMicrophone(namedMicrophone("mic-2")), 0);
    pump();
    // There is no pump between the presses: the second already finds the microphone open, or it
    // would close it instead of muting it.
    page(window)->openMicrophone(true, false);
    page(window)->openMicrophone(false, false);
    pump();
    ASSERT_EQ(selfStatus(window), CAudioPage::kMicMuted);
    const DeviceId before = device(window)->getCurrentMicrophone().id;
    // From muted, the choice itself is lost: the microphone is closed, nothing is parked, and the
    // user has to choose again. The second choice below starts from closed and takes effect.
    withMenu(window, [](CAudioSetMenu* menu) {
        DeviceId id = "mic-2";
        emit menu->switchMicrophone(id);
    });
    EXPECT_EQ(selfStatus(window), CAudioPage::kMicClosed);
    EXPECT_EQ(device(window)->getCurrentMicrophone().id, before) << "a muted microphone stays selected";
    EXPECT_EQ(calls("IAudioDevice::selectMicrophone"), 0u);

    withMenu(window, [](CAudioSetMenu* menu) {
        DeviceId id = "mic-2";
        emit menu->switchMicrophone(id);
    });
    EXPECT_EQ(device(window)->getCurrentMicrophone().id, "mic-2");
    EXPECT_EQ(selfStatus(window), CAudioPage::kMicClosed) << "a closed microphone is not opened";
}

TEST_F(AudioPageTest, ChoosingASpeakerSelectsIt)
{
    RoomWindow* window = joinRoom(true);
    Speaker speaker;
    speaker.id = "spk-2";
    speaker.name = "Second speaker";
    ASSERT_EQ(t::plugSpeaker(speaker), 0);
    pump();
    withMenu(window, [](CAudioSetMenu* menu) {
        // The speaker that was there from the start and the one just plugged in.
        EXPECT_EQ(menu->form()->listWidget_speaker->count(), 2);
        DeviceId id = "spk-2";
        emit menu->switchSpeaker(id);
    });
    EXPECT_EQ(device(window)->getCurrentSpeaker().id, "spk-2");
}

TEST_F(AudioPageTest, PlugEventsRefillTheMenuOnlyOnceItWasShown)
{
    RoomWindow* window = joinRoom(true);
    auto* menu = window->findChild<CAudioSetMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(t::plugMicrophone(namedMicrophone("mic-early")), 0);
    pump();
    EXPECT_EQ(menu->form()->listWidget_mic->count(), 0) << "never shown: nothing is filled";
    // The page has no menu to refill until the window has shown it once.
    EXPECT_EQ(page(window)->audioSetMenu(), nullptr);

    // Opening and closing without a choice is enough to tie the menu to the page.
    withMenu(window, [](CAudioSetMenu*) {});
    const int shown = menu->form()->listWidget_mic->count();
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(t::plugMicrophone(namedMicrophone("mic-late")), 0);
    pump();
    // The count goes from 2 (the first microphone and mic-early) to 3 with mic-late, and back to 2
    // once mic-early is unplugged.
    EXPECT_EQ(menu->form()->listWidget_mic->count(), shown + 1) << "refilled while closed";
    ASSERT_EQ(t::unplugMicrophone("mic-early"), 0);
    pump();
    EXPECT_EQ(menu->form()->listWidget_mic->count(), shown);
    EXPECT_EQ(calls("IAudioDevice::selectMicrophone"), 0u) << "a plug event selects nothing";
}

TEST_F(AudioPageTest, TheRtspMicrophoneReportsItsFailedStartAndTheButtonGoesOff)
{
    RoomWindow* window = joinRoom(true);
    // The capturer is a single shared instance that outlives the window, so the test switches it
    // off again at its end.
    FakeAudioCapturer::Instance()->setEnabled(true);
    DeviceId fake = device(window)->getFakeMicrophoneId();
    ASSERT_EQ(device(window)->selectMicrophone(fake), 0);
    // The button starts on, so finding it off afterwards is the work of the failed start and not
    // just its first state.
    window->updateMicrophoneState(true);
    t::clearCallLog();
    page(window)->openMicrophone(true, false);
    pump();
    EXPECT_EQ(calls("IMAudio::openMicrophone"), 0u) << "the RTSP source's sound did not start";
    EXPECT_FALSE(micButtonChecked(window));
    EXPECT_FALSE(page(window)->rtspMicOpened());
    FakeAudioCapturer::Instance()->setEnabled(false);
}

TEST_F(AudioPageTest, WithTheRtspMicrophoneOptionOnlyTurningOnSwitchesDevices)
{
    RoomWindow* window = joinRoom(true);
    FakeAudioCapturer::Instance()->setEnabled(true);
    CRoomProfile::Instance()->setExDevOption(2);
    // Turning off comes first, while an ordinary microphone is still selected; after the turning
    // on below, a wrong switch could no longer be told from the right one.
    page(window)->openMicrophone(false, false);
    pump();
    EXPECT_EQ(calls("IAudioDevice::selectMicrophone"), 0u) << "turning off leaves the devices";
    EXPECT_NE(device(window)->getCurrentMicrophone().id, device(window)->getFakeMicrophoneId());

    page(window)->openMicrophone(true, false);
    pump();
    EXPECT_EQ(device(window)->getCurrentMicrophone().id, device(window)->getFakeMicrophoneId())
        << "turning on takes the RTSP source's microphone";
    FakeAudioCapturer::Instance()->setEnabled(false);
}

TEST_F(AudioPageTest, LevelUpdatesAreDueOnlyAfterFourWholeSeconds)
{
    RoomWindow* window = joinRoom(true);
    qint64 now = 1000000;
    // The clock reads now by reference, so adding to the variable moves the page's time. The unit
    // is milliseconds.
    page(window)->setClock([&now]() { return now; });
    struct Step {
        qint64 advance;
        bool due;
    };
    // Counted from 1000000, when the clock was set: 1003999 is 3999 ms on and not due, 1004000 is
    // due and becomes the new reference, 1007999 is not due, 1008000 is. The last step of ten
    // seconds gives one update. If a refused check moved the reference too, the 1 ms steps would
    // never be due.
    const Step steps[] = {{3999, false}, {1, true}, {3999, false}, {1, true}, {10000, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.advance);
        now += s.advance;
        EXPECT_EQ(page(window)->isLevelUpdateDue(CAudioPage::kActiveSpeakerSeconds), s.due)
            << "the reference time moves only when an update is due";
    }
}

TEST_F(AudioPageTest, LevelsReachTheListAtOnceAndTheLoudestSpeakerAfterFourSeconds)
{
    RoomWindow* window = joinRoom(true, {"u-a", "u-b"});
    qint64 now = 5000000;
    page(window)->setClock([&now]() { return now; });
    AudioInfo info;
    info.selfLevel = 1;
    info.levels = {{"u-a", 6}, {"u-b", 0}};
    // Called directly and not through the engine, so the list can be read without a pump.
    page(window)->slot_onAudioLevelMonitorNotify(info);
    CUsersPage* users = window->getUsersPage();
    EXPECT_EQ(users->audioLevel(window->getSelfUserId()), 1);
    EXPECT_EQ(users->audioLevel("u-a"), 6);
    // The list answers -1 for a user it has no level for, which differs from a reported level of
    // 0.
    EXPECT_EQ(users->audioLevel("u-b"), -1) << "silent users are not passed";
    EXPECT_TRUE(window->lecturerId().isEmpty()) << "the first report only sets the reference time";

    now += 3000;
    page(window)->slot_onAudioLevelMonitorNotify(info);
    EXPECT_TRUE(window->lecturerId().isEmpty());
    // 3000 + 1000 ms reaches the four seconds. At 6, u-a is louder than the local user at 1.
    now += 1000;
    page(window)->slot_onAudioLevelMonitorNotify(info);
    EXPECT_EQ(window->lecturerId(), "u-a");
    // The window names the lecturer at once, but the room's shared data is read only after the
    // engine's events have run.
    pump();
    EXPECT_EQ(window->getRoom()->getAppData("meeting_lecturer"), "u-a");

    // The lecturer's microphone closes: the lecture ends.
    ASSERT_EQ(t::participantDo(m_roomId, "u-a", t::Action::CloseMicrophone), 0);
    pump();
    EXPECT_TRUE(window->lecturerId().isEmpty());
    EXPECT_EQ(window->getRoom()->getAppData("meeting_lecturer"), "");
}

TEST_F(AudioPageTest, AmongEqualLevelsTheLocalUserComesFirst)
{
    RoomWindow* window = joinRoom(true, {"u-a", "u-b"});
    // Opens the local microphone, so that the local user stands among the speakers with a live
    // microphone of his own.
    page(window)->openMicrophone(true, false);
    pump();
    ASSERT_TRUE(micButtonChecked(window));
    qint64 now = 0;
    page(window)->setClock([&now]() { return now; });
    AudioInfo info;
    // All three report 5, so only the order in which they are compared can decide.
    info.selfLevel = 5;
    info.levels = {{"u-a", 5}, {"u-b", 5}};
    page(window)->slot_onAudioLevelMonitorNotify(info);
    now += 4000;
    page(window)->slot_onAudioLevelMonitorNotify(info);
    EXPECT_EQ(window->lecturerId(), window->getSelfUserId());
}

TEST_F(AudioPageTest, ALecturerWhoFallsSilentAtTheLocalUsersLevelGivesTheWordToALouderOne)
{
    RoomWindow* window = joinRoom(true, {"u-a", "u-b"});
    qint64 now = 0;
    page(window)->setClock([&now]() { return now; });
    AudioInfo info;
    info.selfLevel = 1;
    info.levels = {{"u-a", 6}, {"u-b", 0}};
    page(window)->slot_onAudioLevelMonitorNotify(info);
    now += 4000;
    page(window)->slot_onAudioLevelMonitorNotify(info);
    ASSERT_EQ(window->lecturerId(), "u-a");
    // u-a falls silent at the local user's own level while u-b speaks: u-a's level must still
    // reach the room window, or his last loud level would keep him the lecturer.
    info.levels = {{"u-a", 1}, {"u-b", 6}};
    // The update at 4000 moved the reference there, so the next one is due at 8000.
    now += 4000;
    page(window)->slot_onAudioLevelMonitorNotify(info);
    EXPECT_EQ(window->lecturerId(), "u-b");
}

TEST_F(AudioPageTest, LevelsAfterTheLeaveBeganOrInAutoAvcModeDoNotReachTheRoomWindow)
{
    {
        // The third parameter turns on the automatic AVC mode; the block below sets it back before
        // joining the second room.
        setRoomParams(0, false, true);
        RoomWindow* window = joinRoom(true, {"u-a"});
        qint64 now = 0;
        page(window)->setClock([&now]() { return now; });
        AudioInfo info;
        info.levels = {{"u-a", 7}};
        page(window)->slot_onAudioLevelMonitorNotify(info);
        // Well past four seconds, so it is the mode and not the throttle that holds the lecturer
        // back.
        now += 10000;
        page(window)->slot_onAudioLevelMonitorNotify(info);
        EXPECT_EQ(window->getUsersPage()->audioLevel("u-a"), 7) << "the list gets the levels";
        EXPECT_TRUE(window->lecturerId().isEmpty()) << "no lecturer in automatic AVC mode";
        delete m_frame.data();
        pump();
    }
    setRoomParams(0, false, false);
    m_roomId = "leaving-room";
    RoomWindow* window = joinRoom(true, {"u-a"});
    // Both pages are fetched before the leave, and no pump follows it, so the report arrives while
    // the window is still on its way out.
    CAudioPage* audio = page(window);
    CUsersPage* users = window->getUsersPage();
    window->LeavRoom();
    AudioInfo info;
    info.levels = {{"u-a", 7}};
    audio->slot_onAudioLevelMonitorNotify(info);
    EXPECT_EQ(users->audioLevel("u-a"), -1) << "dropped once the room window is leaving";
}
