// The local user's devices seen from the room window: device errors and their texts, the message
// boxes, who may share what, and the room's list of published cameras. Against the simulated
// engine on its manual clock.
#include "AppUtils.h"
#include "CAudioPage.h"
#include "CNumToolButton.h"
#include "CTipsMsg.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QMessageBox>
#include <QToolButton>

namespace t = vexo::ovk::test;

// Drives the room window as the local user, through its own methods and its toolbar's buttons, and
// reads back the button states, the tip text, the message boxes and the camera list. Each test
// joins a room of its own name, with one other participant whose id is "host". Failures are either
// handed straight to the window or set up in the simulated engine first, so that the same outcome
// is seen from both ends. Where a change has to come round through the engine, pump() stands
// between the action and the checks.
class RoomDevicesTest : public JoinedRoomTest
{
protected:
    // The id "host" is only the other participant's name: with owner true the local user starts
    // with the host role, and "host" gets it only through setHost.
    RoomWindow* join(const std::string& id, bool owner) { return joinWith(id, owner, {{"host", "Hester"}}); }
    QString tip() { return tipText(); }
};

TEST_F(RoomDevicesTest, DeviceErrorsShowTheirTextAndTheDeviceOff)
{
    RoomWindow* room = join("devices-errors", true);
    FrameToolbar* bar = room->getFrameToolbar();
    struct Case {
        const char* name;
        int code;
        int kind;
        QString text;
    } cases[] = {
        {"no microphone", 1011, 0, getStringVar("ovk3.meeting.tip.lack_audio_device")},
        {"no camera", 1011, 1, getStringVar("ovk3.meeting.tip.lack_video_device")},
        {"camera busy", 1020, 1, getStringVar("ovk3.meeting.tip.local_camera_occupied")},
        // Any kind but 1 is the microphone; 1020 names the camera whatever the kind.
        {"no device of kind 2", 1011, 2, getStringVar("ovk3.meeting.tip.lack_audio_device")},
        {"busy, microphone kind", 1020, 0, getStringVar("ovk3.meeting.tip.local_camera_occupied")},
        {"other", 1015, 0, QString::fromStdString(vexo::ovk::IOVKEngine::getErrorMessage(1015))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both buttons go on again in every round, so one found off was put off by this error and
        // one found on was left alone.
        bar->microphone->setChecked(true);
        bar->locacamera->setChecked(true);
        room->showDeviceError(c.code, c.kind);
        EXPECT_EQ(tip(), c.text);
        // The kind alone picks the button and the code can pick the text: 1020 with kind 0 shows
        // the camera's text, yet the microphone goes off and the camera's button stays on.
        EXPECT_EQ(bar->microphone->isChecked(), c.kind == 1);
        EXPECT_EQ(bar->locacamera->isChecked(), c.kind != 1);
    }
    // A text no error uses: if code 0 showed anything, even an empty tip, the marker would be
    // gone.
    room->showTipsMsg("marker", 3000);
    bar->microphone->setChecked(true);
    room->showDeviceError(0, 0);
    EXPECT_EQ(tip(), QString("marker")) << "code 0 is no error";
    EXPECT_TRUE(bar->microphone->isChecked());
}

// The same through the engine: a camera another program holds, a computer without microphone.
TEST_F(RoomDevicesTest, EngineDeviceFailuresReachTheToolbar)
{
    RoomWindow* room = join("devices-engine", true);
    FrameToolbar* bar = room->getFrameToolbar();
    // The camera has to be busy before the click, since the click is what tries to open it.
    t::setCameraBusy("local-camera-0", true);
    bar->locacamera->click();
    pump();
    EXPECT_FALSE(bar->locacamera->isChecked());
    EXPECT_EQ(tip(), getStringVar("ovk3.meeting.tip.local_camera_occupied"));

    t::unplugMicrophone("local-microphone-0");
    // The click toggles the button, so it must start off for the click to be an attempt to open
    // the microphone.
    bar->microphone->setChecked(false);
    bar->microphone->click();
    pump();
    EXPECT_FALSE(bar->microphone->isChecked());
    EXPECT_EQ(tip(), getStringVar("ovk3.meeting.tip.lack_audio_device"));
}

TEST_F(RoomDevicesTest, MessageBoxesByType)
{
    RoomWindow* room = join("devices-boxes", true);
    struct Case {
        const char* type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } cases[] = {
        {"information", QMessageBox::Information, QMessageBox::Ok},
        {"warning", QMessageBox::Warning, QMessageBox::Ok},
        {"critical", QMessageBox::Critical, QMessageBox::Abort},
        {"error", QMessageBox::Critical, QMessageBox::Abort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ModalAnswers answers;
        // No case expects NoIcon, so a box that never reached the answer below cannot pass with a
        // leftover value.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString text;
        // The answer is queued before the box is shown. It copies what the checks need while the
        // box exists, and done(0) then ends it; the checks after showMessageBox read only the
        // copies.
        answers.push([&](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            buttons = box->standardButtons();
            text = box->text();
            box->done(0);
        });
        room->showMessageBox(c.type, "the text");
        EXPECT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(text, QString("the text"));
    }
}

TEST_F(RoomDevicesTest, OpeningTheMicrophoneByNameReportsAFailure)
{
    RoomWindow* room = join("devices-by-name", true);
    // Calls logged while joining must not count towards the single openMicrophone expected below.
    t::clearCallLog();
    room->onMicrophoneOnOff();
    EXPECT_EQ(t::callsNamed("IMAudio::openMicrophone").size(), 1u);
    t::forceResult("IMVideo::publishLocalCamera", 1020);
    ModalAnswers answers;
    QString text;
    answers.push([&](QDialog* d) {
        text = static_cast<QMessageBox*>(d)->text();
        d->done(0);
    });
    room->onLocacameraOnOff();
    // Only the fixed beginning is compared; what follows it in the text is left open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("摄像头开启失败，错误信息："))) << text.toStdString();
}

// The share button offers what the host may share by the room parameters; handing the role on
// applies the participants' parameters.
TEST_F(RoomDevicesTest, ShareButtonFollowsTheRoleAndTheParameters)
{
    struct Case {
        const char* name;
        bool hostDesktop, hostBoard, userDesktop, userBoard;
        bool shown;
        QString text;  // as host
        bool shownAsGuest;
        QString textAsGuest;
    } cases[] = {
        {"host both", true, true, false, false, true, QStringLiteral("共享"), false, QString()},
        {"host desktop", true, false, false, true, true, QStringLiteral("共享桌面"), true, QStringLiteral("共享白板")},
        {"host board", false, true, true, true, true, QStringLiteral("共享白板"), true, QStringLiteral("共享")},
        {"host none", false, false, true, false, false, QString(), true, QStringLiteral("共享桌面")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters are in force before the window joins and until the round ends, so they
        // cover both roles. In "host desktop" the owner may share the desktop only; once the role
        // is handed on, the participants' pair (no desktop, board on) turns the same button's text
        // to the whiteboard.
        ScopedRoomParams params([&c](ParamInfo& p) {
            p.is_host_desktop_share_on = c.hostDesktop;
            p.is_host_white_board_on = c.hostBoard;
            p.is_user_desktop_share_on = c.userDesktop;
            p.is_user_white_board_on = c.userBoard;
        });
        RoomWindow* room = join("devices-share-" + std::to_string(n++), true);
        QToolButton* share = room->getFrameToolbar()->screenshare;
        EXPECT_EQ(room->canShareDesktop(), c.hostDesktop);
        // isHidden() tells whether the button itself was hidden, where isVisible() would also
        // depend on the windows around it being shown.
        EXPECT_EQ(!share->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(share->text(), c.text);
            EXPECT_FALSE(share->icon().isNull());
        }
        room->setHost("host");
        pump();
        EXPECT_EQ(room->canShareDesktop(), c.userDesktop);
        EXPECT_EQ(!share->isHidden(), c.shownAsGuest);
        if (c.shownAsGuest) {
            EXPECT_EQ(share->text(), c.textAsGuest);
        }
        // Each round ends its own window before the next one joins under a new room name; room and
        // share must not be used after this.
        delete m_frame.data();
        pump();
    }
}

TEST_F(RoomDevicesTest, CameraListKeepsEachCameraOnceAndTellsWhoseIsOpen)
{
    RoomWindow* room = join("devices-cameras", true);
    pump(500);
    t::ParticipantState host;
    // The engine's own record of the participant gives the expected camera id and, at the end, the
    // expected microphone state.
    ASSERT_TRUE(t::participantState("devices-cameras", "host", host));
    ASSERT_FALSE(host.cameraId.empty());
    CVideoView* tile = room->getVideoPage()->findVideoWnd("host");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(room->cameraList(), std::vector<std::string>{host.cameraId}) << "the video page lists a published camera";
    EXPECT_TRUE(room->get_video_isopen(tile));
    room->updateCameraList(host.cameraId, false);
    EXPECT_FALSE(room->get_video_isopen(tile)) << "an empty list knows no camera";
    // Added twice, listed once: the single removal further down must then empty the list, which a
    // second entry would prevent.
    room->updateCameraList(host.cameraId, true);
    room->updateCameraList(host.cameraId, true);
    EXPECT_EQ(room->cameraList(), std::vector<std::string>{host.cameraId});
    EXPECT_TRUE(room->get_video_isopen(tile));
    // Removing an id that is not listed leaves the one that is.
    room->updateCameraList("not-there", false);
    EXPECT_EQ(room->cameraList().size(), 1u);
    room->updateCameraList(host.cameraId, false);
    EXPECT_TRUE(room->cameraList().empty());
    EXPECT_FALSE(room->get_video_isopen(tile));
    EXPECT_EQ(room->get_audio_isopen(tile), host.microphone == vexo::ovk::ms_opened);
    // Without a tile the answer is false, not a crash.
    EXPECT_FALSE(room->get_video_isopen(nullptr));
}

// The tile menu's question whether a participant's microphone is open logs the user and the
// status the audio page has for him; a chat button's press logs its checked state.
TEST_F(RoomDevicesTest, MicrophoneQuestionsAndChatPressesAreLogged)
{
    RoomWindow* room = join("devices-logs", true);
    pump(500);
    CVideoView* tile = room->getVideoPage()->findVideoWnd("host");
    ASSERT_NE(tile, nullptr);
    // Asked before the log is watched, so that only the window's own question falls into the
    // count.
    const int status = room->getAudioPage()->getMicrophoneStatus("host");
    {
        LogLines log("get_audio_isopen user mic status = ");
        room->get_audio_isopen(tile);
        // Must stop the test on failure, because first() below needs a line to be there.
        ASSERT_EQ(log.count(), 1);
        EXPECT_TRUE(log.lines().first().contains(QString::number(status))) << log.lines().first().toStdString();
    }
    LogLines chat("showChatsList:");
    room->getFrameToolbar()->chatslist->click();
    EXPECT_EQ(chat.count(), 1);
}
