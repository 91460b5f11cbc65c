// The own camera on the video page: who may open and close it (control mode, the host's ban on
// all cameras, a busy camera), the capture capability chosen for a camera, camera switching,
// plug-in and plug-out, the publish result, and the RTSP camera's start, size and bitrate rules
// with the client's outcome forced (tests/rtspclient runs them against a real stream).
#include "WallTestSupport.h"

#include "CVideoSetMenu.h"
#include "DeviceMenuRows.h"
#include "MediaCaptureFromRtsp.h"
#include "ui_CVideoSetMenu.h"

#include "AppUtils.h"

#include <QListWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vexo::ovk;
using namespace walltest;

namespace {

const char kRtsp[] = "rtsp123456789";

CameraCapability capability(int w, int h, int fps)
{
    CameraCapability c;
    c.width = w;
    c.height = h;
    c.maxFPS = fps;
    return c;
}

CameraCapability engineCapability()
{
    CameraCapability c;
    IOVKEngine::Instance()->getOption(eo_camera_capability, &c);
    return c;
}

Camera usbCamera()
{
    Camera usb;
    usb.id = "cam-usb";
    usb.name = "USB Camera";
    return usb;
}

QListWidget* rows(CVideoSetMenu& menu)
{
    return menu.form()->listWidget_video;
}

std::string describe(const CameraCapability& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.maxFPS);
}

}  // namespace

// ---- who may open and close the own camera ------------------------------------------------------

TEST(OwnCameraRules, ControlModeBanAndBusyCameraDecideAsTheTableSays)
{
    const QString lackRight = getStringVar("ovk3.meeting.tip.control_mode_lack_right");
    const QString occupied = getStringVar("ovk3.meeting.tip.local_camera_occupied");
    const QString forbidden = QStringLiteral("主持人开启了禁用视频");
    struct Row
    {
        const char* name;
        int roomType;
        bool host, forbidAll, busy;
        bool publishedBefore;   // the camera sends already, the request closes it
        bool isOn;
        bool result;            // openLocaCamera's answer: true exactly when the engine call failed
        bool sending;           // the camera sends afterwards
        QString tip;
    };
    const Row rows[] = {
        {"participant opens", 0, false, false, false, false, true, false, true, QString()},
        {"control mode refuses a participant's open", 8, false, false, false, false, true, false, false, lackRight},
        {"control mode refuses a participant's close", 8, false, false, false, true, false, false, true, lackRight},
        {"control mode lets the host open", 8, true, false, false, false, true, false, true, QString()},
        {"ban on all cameras refuses a participant", 0, false, true, false, false, true, false, false, forbidden},
        {"ban on all cameras closes a sending camera", 0, false, true, false, true, true, false, false, forbidden},
        {"ban on all cameras leaves the host alone", 0, true, true, false, false, true, false, true, QString()},
        {"busy camera is refused by the engine", 0, false, false, true, false, true, true, false, occupied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JoinedRoom room(row.roomType);
        ASSERT_TRUE(room.ok());
        // The local user who joins an empty room becomes its host; the rows say who is.
        room.window->setHost(row.host ? "u-me" : "p-host");
        if (row.publishedBefore) {
            ASSERT_EQ(room.video()->publishLocalCamera(), 0);
            pump();
            ASSERT_TRUE(room.cameraButtonOn());
        }
        room.window->setCamerasForbidden(row.forbidAll);
        if (row.busy)
            t::setCameraBusy("local-camera-0", true);
        t::clearCallLog();

        ASSERT_FALSE(row.isOn && room.video()->isCameraInUse("local-camera-0") && !row.publishedBefore);
        EXPECT_EQ(room.page->openLocaCamera(row.isOn), row.result);
        pump();
        EXPECT_EQ(room.video()->isCameraInUse("local-camera-0"), row.sending);
        EXPECT_EQ(room.cameraButtonOn(), row.sending);
        if (!row.tip.isEmpty()) {
            EXPECT_EQ(room.tip().toStdString(), row.tip.toStdString());
        }
        if (row.forbidAll && !row.host) {
            EXPECT_EQ(countCalls("IMVideo::unpublishCamera", kRtsp), 1) << "the RTSP camera goes too";
            EXPECT_EQ(countCalls("IMVideo::publishLocalCamera"), 0);
        }
        if (row.roomType == 8 && !row.host) {
            EXPECT_EQ(countCalls("IMVideo::publishLocalCamera"), 0) << "nothing reaches the engine";
            EXPECT_EQ(countCalls("IMVideo::unpublishLocalCamera"), 0) << "nothing reaches the engine";
        }
    }
}

TEST(OwnCameraRules, StartingCameraGetsTheProfileRangeOrTheDefaultRange)
{
    struct Row
    {
        int minKbps, maxKbps;
        const char* expected;
    };
    const Row rows[] = {
        {300, 1200, "min=300000, max=1200000"},
        {0, 0, "min=500000, max=800000"},
        {900, 900, "min=500000, max=800000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        JoinedRoom room;
        ParamInfo params;
        params.min_bandwidth = row.minKbps;
        params.max_bandwidth = row.maxKbps;
        CRoomProfile::Instance()->UpdateParams(params);
        ASSERT_FALSE(room.page->openLocaCamera(true));
        pump();
        EXPECT_EQ(countCalls("IMVideo::setVideoBitrate", row.expected), 1);
    }
}

// ---- the capture capability -----------------------------------------------------------------------

TEST(OwnCameraCapability, ClosestSmallerModeOfTheWidestClassOrTheRequest)
{
    // The simulated camera offers 1280x720, 960x540, 640x480, 640x360 and 320x240: its widest
    // class is 1280x720 alone.
    struct Row
    {
        CameraCapability requested;
        CameraCapability applied;
    };
    const Row rows[] = {
        {capability(1920, 1080, 25), capability(1280, 720, 25)},   // the smaller mode, at the asked rate
        {capability(1280, 720, 30), capability(1280, 720, 30)},    // not smaller: as asked
        {capability(640, 480, 15), capability(640, 480, 15)},      // nothing of the class is smaller
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.requested));
        JoinedRoom room;
        // Joining chose the default camera's capability already; a camera plugged in now has
        // no choice yet and offers the same modes. No camera saved as last published takes
        // the choice over.
        CRoomProfile::Instance()->SetLastPubCamera(QString());
        ASSERT_EQ(t::plugCamera(usbCamera()), 0);
        pump();
        room.page->SetCapOption("cam-usb", row.requested);
        EXPECT_EQ(describe(engineCapability()), describe(row.applied));
    }
}

TEST(OwnCameraCapability, NothingIsAppliedForNoSizeNoIdOrTheRtspCamera)
{
    JoinedRoom room;
    const CameraCapability before = capability(800, 600, 12);
    IOVKEngine::Instance()->setOption(eo_camera_capability, &before);
    room.page->SetCapOption("local-camera-0", capability(0, 720, 30));
    room.page->SetCapOption("", capability(1280, 720, 30));
    room.page->SetCapOption(kRtsp, capability(1280, 720, 30));
    EXPECT_EQ(describe(engineCapability()), describe(before));
}

TEST(OwnCameraCapability, FirstChoiceForADeviceIsAppliedAgainWhateverIsRequested)
{
    JoinedRoom room;
    CRoomProfile::Instance()->SetLastPubCamera(QString());
    ASSERT_EQ(t::plugCamera(usbCamera()), 0);
    pump();
    room.page->SetCapOption("cam-usb", capability(1920, 1080, 25));
    EXPECT_EQ(describe(engineCapability()), "1280x720@25");
    t::clearCallLog();
    room.page->SetCapOption("cam-usb", capability(640, 480, 15));
    EXPECT_EQ(describe(engineCapability()), "1280x720@25") << "a new request is answered by the first choice";
    EXPECT_EQ(countCalls("ICameraDevice::getCameraCapabilities"), 0) << "the kept choice is applied";
    // Plugging the camera out and in again keeps its choice too.
    ASSERT_EQ(t::unplugCamera("cam-usb"), 0);
    ASSERT_EQ(t::plugCamera(usbCamera()), 0);
    pump();
    room.page->SetCapOption("cam-usb", capability(640, 360, 10));
    EXPECT_EQ(describe(engineCapability()), "1280x720@25");
}

TEST(OwnCameraCapability, LastPublishedCameraIsTheTargetOfTheFirstTwoChoices)
{
    JoinedRoom room;
    ASSERT_EQ(t::plugCamera(usbCamera()), 0);
    pump();
    CRoomProfile::Instance()->SetLastPubCamera("cam-usb");
    t::clearCallLog();
    // Joining made the page's first choice (for the default camera, with the profile's
    // capability); the next one is the second and goes to the saved camera, the later ones to
    // the camera asked for, whose choice joining made already.
    for (int call = 0; call < 3; ++call)
        room.page->SetCapOption("local-camera-0", capability(1920, 1080, 25));
    EXPECT_EQ(countCalls("ICameraDevice::getCameraCapabilities", "cam-usb"), 1);
    EXPECT_EQ(countCalls("ICameraDevice::getCameraCapabilities", "local-camera-0"), 0);
    EXPECT_EQ(describe(engineCapability()), describe(CRoomProfile::Instance()->getVideoCapability()));
    CRoomProfile::Instance()->SetLastPubCamera(QString());
}

// ---- publish result, switching and plugging -------------------------------------------------------

// The outcome of a publish does not decide which camera was the user's choice: a failed one is
// recorded as the published camera and saved as the last one, as a successful one is.
TEST(OwnCameraPublish, FailedPublishStillRecordsTheCameraAsTheLastOne)
{
    JoinedRoom room;
    CRoomProfile::Instance()->SetLastPubCamera("earlier-camera");
    t::forceResult("onPublishLocalResult", 1001);
    room.page->openLocaCamera(true);
    pump();
    EXPECT_FALSE(room.cameraButtonOn());
    EXPECT_EQ(CRoomProfile::Instance()->getLastPubCamera(), "local-camera-0");
    EXPECT_EQ(room.page->publishedCamera().id, "local-camera-0");
    EXPECT_FALSE(room.video()->isCameraInUse("local-camera-0"));

    ASSERT_FALSE(room.page->openLocaCamera(true));
    pump();
    EXPECT_TRUE(room.cameraButtonOn());
    EXPECT_EQ(CRoomProfile::Instance()->getLastPubCamera(), "local-camera-0");
    EXPECT_EQ(room.page->publishedCamera().id, "local-camera-0");
    EXPECT_EQ(room.page->getDeviceIdOfUser("u-me"), "local-camera-0");
    EXPECT_EQ(room.page->getPublishedCamera("local-camera-0").id, "local-camera-0");
    EXPECT_TRUE(room.page->getPublishedCamera("no-such-camera").id.empty());
    CRoomProfile::Instance()->SetLastPubCamera(QString());
}

TEST(OwnCameraSwitch, AnotherCameraTakesOverTheSendingOneAndTheSendingOneStaysOn)
{
    JoinedRoom room;
    ASSERT_EQ(t::plugCamera(usbCamera()), 0);
    pump();
    ASSERT_FALSE(room.page->openLocaCamera(true));
    pump();
    ASSERT_TRUE(room.video()->isCameraInUse("local-camera-0"));

    // Choosing the camera that sends changes nothing: it keeps sending and its button stays on.
    std::string same = "local-camera-0";
    room.page->switchCamera(same);
    pump();
    EXPECT_TRUE(room.cameraButtonOn());
    EXPECT_TRUE(room.video()->isCameraInUse("local-camera-0"));

    // Another camera: the sending one closes and the new one opens after the unpublish result.
    std::string other = "cam-usb";
    room.page->switchCamera(other);
    pump();
    EXPECT_FALSE(room.video()->isCameraInUse("local-camera-0"));
    EXPECT_TRUE(room.video()->isCameraInUse("cam-usb"));
    EXPECT_TRUE(room.cameraButtonOn());
    EXPECT_EQ(room.page->publishedCamera().id, "cam-usb");

    // A camera another program holds is refused as occupied.
    t::setCameraBusy("local-camera-0", true);
    std::string busy = "local-camera-0";
    room.page->switchCamera(busy);
    pump();
    EXPECT_EQ(room.tip(), getStringVar("ovk3.meeting.tip.local_camera_occupied"));
    CRoomProfile::Instance()->SetLastPubCamera(QString());
}

TEST(OwnCameraPlug, PluggingRefillsTheMenuKeepsThePublishedDefaultAndTellsWhetherACameraIsLeft)
{
    JoinedRoom room;
    CVideoSetMenu menu(nullptr);
    room.page->showVideoSetMenu(&menu, nullptr);   // no anchor: filled, not run
    EXPECT_EQ(rows(menu)->count(), 1);
    ASSERT_FALSE(room.page->openLocaCamera(true));
    pump();

    ASSERT_EQ(t::plugCamera(usbCamera()), 0);
    pump();
    ASSERT_EQ(rows(menu)->count(), 2);
    EXPECT_EQ(rows(menu)->item(1)->text(), "USB Camera");
    EXPECT_EQ(devicemenu::rowId(rows(menu)->item(1)), "cam-usb");
    EXPECT_EQ(rows(menu)->currentRow(), 0) << "the published camera is marked";
    EXPECT_EQ(room.page->getModule()->getCameraDevice()->getDefaultCamera().id, "local-camera-0");
    EXPECT_TRUE(room.window->hasLocalCamera());

    ASSERT_EQ(t::unplugCamera("cam-usb"), 0);
    pump();
    EXPECT_EQ(rows(menu)->count(), 1);
    ASSERT_EQ(t::unplugCamera("local-camera-0"), 0);
    pump();
    EXPECT_EQ(rows(menu)->count(), 0);
    EXPECT_FALSE(room.window->hasLocalCamera());
    CRoomProfile::Instance()->SetLastPubCamera(QString());
}

TEST(OwnCameraMenu, RtspCameraIsListedOnceAndOnlyWithAnAddress)
{
    JoinedRoom room;
    CVideoSetMenu menu(nullptr);
    room.page->showVideoSetMenu(&menu, nullptr);
    EXPECT_EQ(rows(menu)->count(), 1);
    EXPECT_EQ(menu.getSlectedid(), "local-camera-0");
    CRoomProfile::Instance()->setRtspDevAddr("rtsp://127.0.0.1:1/cam");
    CVideoSetMenu fresh(nullptr);
    room.page->showVideoSetMenu(&fresh, nullptr);
    ASSERT_EQ(rows(fresh)->count(), 2);
    EXPECT_EQ(rows(fresh)->item(1)->text(), "rtsp Camera");
    EXPECT_EQ(rows(fresh)->currentRow(), 1);
    EXPECT_EQ(room.page->getUsingCameraId(), kRtsp) << "nothing chosen before: the RTSP camera";
    room.page->showVideoSetMenu(&fresh, nullptr);
    EXPECT_EQ(rows(fresh)->count(), 2);
}

// ---- the RTSP camera with the client's outcome forced ---------------------------------------------

TEST(RtspCameraRules, RefusedStartLeavesTheButtonOffWithTheClientsText)
{
    JoinedRoom room;
    CRoomProfile::Instance()->setRtspDevAddr("http://127.0.0.1/cam");   // not an RTSP address
    EXPECT_TRUE(room.page->openLocaCamera(true)) << "true tells a refused start";
    pump();
    EXPECT_FALSE(room.cameraButtonOn());
    EXPECT_FALSE(room.stickyTip());
    EXPECT_EQ(room.tip(), QString::fromStdString(room.page->getRtspClinet()->getErrorText(kErrInvalidParam)));
    EXPECT_EQ(room.window->getTipsMsg()->duration(), 1000);
}

TEST(RtspCameraRules, FailedStartHidesTheStartingNoticeAndUnpublishes)
{
    JoinedRoom room;
    CRoomProfile::Instance()->setRtspDevAddr("rtsp://127.0.0.1:1/cam");
    t::forceResult("OnStartResult", kErrConnection);
    EXPECT_FALSE(room.page->openLocaCamera(true)) << "the start itself was accepted";
    EXPECT_TRUE(room.stickyTip());
    EXPECT_TRUE(room.cameraButtonOn()) << "the RTSP camera's button follows the request";
    pump();
    EXPECT_FALSE(room.stickyTip());
    EXPECT_FALSE(room.cameraButtonOn());
    EXPECT_EQ(room.tip(), QString::fromStdString(room.page->getRtspClinet()->getErrorText(kErrConnection)));
    EXPECT_FALSE(room.page->isRtspCameraOn());
}

TEST(RtspCameraRules, StaleMicrophoneFlagDoesNotKeepTheStartingNoticeForever)
{
    JoinedRoom room;
    CRoomProfile::Instance()->setRtspDevAddr("rtsp://127.0.0.1:1/cam");
    // The microphone starts the client, and stopping it for the microphone keeps the flag.
    t::forceResult("OnStartResult", 1);
    ASSERT_EQ(room.page->startFakebyAudio(), 0);
    pump();
    EXPECT_FALSE(room.video()->isCameraInUse(kRtsp)) << "the microphone alone publishes no camera";
    ASSERT_EQ(room.page->stopFakeClientByAudio(true), 0);
    EXPECT_EQ(room.page->getRtspClinet()->isStarted(), 0);
    EXPECT_TRUE(room.page->isRtspAudioOn());

    t::forceResult("OnStartResult", 1);
    ASSERT_FALSE(room.page->openLocaCamera(true));
    EXPECT_TRUE(room.stickyTip());
    pump();
    EXPECT_FALSE(room.stickyTip());
    EXPECT_TRUE(room.video()->isCameraInUse(kRtsp));
    EXPECT_TRUE(room.cameraButtonOn());
    room.page->stopFackebyAduio();
}

TEST(RtspCameraRules, StreamSizeDecidesCaptureAndBitrate)
{
    struct Row
    {
        int width, height;
        const char* capture;
        int minKbps, maxKbps;
    };
    // 0 x 0 takes the profile's capability and its range as they are: here 0 and 0.
    const Row rows[] = {
        {1920, 1080, "1920x1080@30", 5000, 6000}, {3840, 2160, "3840x2160@30", 4000, 8000},
        {1280, 720, "1280x720@25", 2000, 3000},   {640, 480, "1280x720@25", 2000, 3000},
        {640, 0, "1280x720@25", 2000, 3000},      {0, 0, "640x480@20", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        JoinedRoom room;
        CRoomProfile::Instance()->setRtspDevAddr("rtsp://127.0.0.1:1/cam");
        EXPECT_EQ(room.page->publishRtspVideo(row.width, row.height), 0);
        pump();
        ASSERT_TRUE(room.video()->isCameraInUse(kRtsp));
        EXPECT_EQ(room.page->rtspBitrateKbps(), std::make_pair(row.minKbps, row.maxKbps));
        const Camera published = room.page->getPublishedCamera(kRtsp);
        ASSERT_EQ(published.options.streams.size(), 1u);
        EXPECT_EQ(describe(published.options.streams[0].capability), row.capture);
        EXPECT_EQ(countCalls("IMVideo::setVideoBitrate", "min=" + std::to_string(row.minKbps * 1000) + ", max=" +
                                                             std::to_string(row.maxKbps * 1000)),
                  1);
    }
}

TEST(RtspCameraCapture, FourCcFollowsTheCodecAndTheCapturerIsMadeForDecodedPictures)
{
    EXPECT_EQ(MediaCaptureFromRtsp::fourCC(h264), kFourCC_H264);
    EXPECT_EQ(MediaCaptureFromRtsp::fourCC(h265), kFourCC_H265);
    for (VideoCodec other : {vp8, vp9, i420})
        EXPECT_EQ(MediaCaptureFromRtsp::fourCC(other), kFourCC_I420);
    MediaCaptureFromRtsp decoded(true);
    ASSERT_NE(decoded.videoCapturer(), nullptr);
    EXPECT_EQ(decoded.videoCapturer()->format(), kFourCC_I420);
    MediaCaptureFromRtsp coded(false);
    ASSERT_NE(coded.videoCapturer(), nullptr);
    EXPECT_EQ(coded.videoCapturer()->format(), kFourCC_H264);
    EXPECT_EQ(decoded.audioCapturer(), FakeAudioCapturer::Instance());
}

TEST(OwnCameraMenu, ChoosingInTheMenuMovesTheVideoBetweenTheRtspAndTheDeviceCamera)
{
    JoinedRoom room;
    CRoomProfile::Instance()->setRtspDevAddr("rtsp://127.0.0.1:1/cam");
    t::forceResult("OnStartResult", 1);
    ASSERT_FALSE(room.page->openLocaCamera(true));
    pump();
    ASSERT_TRUE(room.video()->isCameraInUse(kRtsp));
    CVideoSetMenu menu(nullptr);
    room.page->showVideoSetMenu(&menu, nullptr);
    ASSERT_EQ(rows(menu)->count(), 2);
    // The menu stays connected only while it runs; a chosen row reaches the page through it.
    QObject::connect(&menu, &CVideoSetMenu::switchCamera, room.page, &CVideoPage::switchCamera);

    menu.itemClicked(rows(menu)->item(0));   // the device camera
    pump();
    EXPECT_FALSE(room.video()->isCameraInUse(kRtsp));
    EXPECT_TRUE(room.video()->isCameraInUse("local-camera-0"));
    EXPECT_EQ(room.page->getRtspClinet()->isStarted(), 0);
    EXPECT_TRUE(room.cameraButtonOn());

    t::forceResult("OnStartResult", 1);
    menu.itemClicked(rows(menu)->item(1));   // back to the RTSP camera
    pump();
    EXPECT_TRUE(room.video()->isCameraInUse(kRtsp));
    EXPECT_FALSE(room.video()->isCameraInUse("local-camera-0"));
    EXPECT_TRUE(room.cameraButtonOn());
    CRoomProfile::Instance()->SetLastPubCamera(QString());
}

// A camera that comes up after the host's ban on all cameras has arrived (asked for on joining,
// published by the engine meanwhile) is closed at once instead of being seen.
TEST(OwnCameraPublish, ACameraComingUpUnderABanIsClosedAtOnce)
{
    JoinedRoom room;
    ASSERT_TRUE(room.ok());
    room.window->setHost("p-host");
    room.window->setCamerasForbidden(true);
    ASSERT_EQ(room.video()->publishLocalCamera(), 0);
    pump();
    EXPECT_FALSE(room.video()->isCameraInUse("local-camera-0"));
    EXPECT_FALSE(room.cameraButtonOn());
}
