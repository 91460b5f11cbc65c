// Video: cameras, publishing and subscribing, frames reaching render sinks and render views,
// fake capturers and the RTSP client; statistics, keep-alive and the demo participants.

#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "ovk_test_fixture.h"

namespace ovktest {
namespace {

// A sink of the client's own: keeps what it received.
class CountingSink : public IVideoRenderSink {
 public:
  int32 renderFrame(const VideoFrame& f) override {
    ++frames;
    width = f.width;
    height = f.height;
    lastTime = f.timestampMs;
    // A checksum of the luma plane, to see that the picture moves.
    uint32 sum = 0;
    // Every seventh row and fifth column is enough to tell pictures apart. The sum may wrap, which
    // is well defined for uint32. Rows are found by strideY, not by width, since a row may be
    // padded.
    for (int y = 0; y < f.height; y += 7)
      for (int x = 0; x < f.width; x += 5) sum = sum * 31 + f.y[size_t(y) * f.strideY + x];
    sums.insert(sum);
    return 0;
  }
  void setEnabled(bool) override {}
  int frames = 0;
  int width = 0, height = 0;
  // -1 means no frame yet, because 0 is a possible timestamp.
  int64 lastTime = -1;
  std::set<uint32> sums;
};

// Each case starts in room v1 with one remote participant, p1, whose camera goes by the id
// "camera:p1". The local user is "me".
class MediaTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    test::addParticipant("v1", "p1", "Pia");
    ASSERT_NE(joinRoom("v1"), nullptr);
    video = IMVideo::getVideo(room);
    // Drops the events of joining, so that the exact lists below hold just what the case itself
    // causes.
    rec.clear();
  }
  IMVideo* video = nullptr;
};

TEST_F(MediaTest, LocalCameraPublishing) {
  ICameraDevice* dev = video->getCameraDevice();
  std::vector<Camera> cams;
  ASSERT_EQ(dev->getCameras(cams), 0);
  ASSERT_EQ(cams.size(), 1u);
  const DeviceId cam = cams[0].id;
  EXPECT_TRUE(dev->getDefaultCamera() == cam);
  std::vector<CameraCapability> caps;
  ASSERT_EQ(dev->getCameraCapabilities(cam, caps), kOk);
  EXPECT_FALSE(caps.empty());
  test::setCameraBusy(cam, true);
  // A busy camera refuses the publish at once through the return value; no onPublishLocalResult
  // follows, as the event list below shows.
  EXPECT_EQ(video->publishLocalCamera(), kErrDeviceBusy);
  EXPECT_TRUE(video->isCameraBusy(cam));
  test::setCameraBusy(cam, false);
  ASSERT_EQ(video->publishLocalCamera(), kOk);
  EXPECT_EQ(video->publishLocalCamera(), kErrAlreadyPublished);
  EXPECT_TRUE(video->isCameraInUse(cam));
  EXPECT_EQ(video->getOwnerId(cam), "me");
  EXPECT_EQ(dev->getCamera(cam).status, cs_opened);
  EXPECT_EQ(video->setVideoBitrate(cam, 500000, 800000), kOk);
  // The first rate may not exceed the second: 500000 with 800000 was accepted, 900000 with 800000
  // is refused.
  EXPECT_EQ(video->setVideoBitrate(cam, 900000, 800000), kErrInvalidParam);
  std::vector<Camera> published;
  video->getPublishedCameras(published);
  EXPECT_EQ(published.size(), 2u);   // the local camera and p1's
  ASSERT_EQ(video->unpublishLocalCamera(), kOk);
  EXPECT_EQ(video->unpublishLocalCamera(), kErrNotPublished);
  deliver();
  // Four events from the two successful calls: the camera's status notice comes ahead of the
  // result both times. The refused publishes and the second unpublish add nothing.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onCameraStatusNotify:2:" + cam, "onPublishLocalResult:0:" + cam,
                                                  "onCameraStatusNotify:1:" + cam, "onUnpublishLocalResult:0:" + cam}));
  // No camera at all.
  test::unplugCamera(cam);
  // With the single camera unplugged there is no default left to publish. The plug-out notice
  // itself is seen after the next deliver.
  EXPECT_EQ(video->publishLocalCamera(), kErrNoDevice);
  Camera usb;
  usb.id = "usb-cam";
  usb.name = "USB";
  test::plugCamera(usb);
  deliver();
  EXPECT_TRUE(rec.has("onCameraPlugout:" + cam));
  EXPECT_TRUE(rec.has("onCameraPlugin:usb-cam"));
}

TEST_F(MediaTest, SubscribeResults) {
  EXPECT_EQ(video->subscribe("camera:ghost", 1), kErrDeviceNotFound);
  // Quality 7 is refused although the camera exists; the values 1, 2 and 4 are accepted in these
  // cases.
  EXPECT_EQ(video->subscribe("camera:p1", 7), kErrInvalidParam);
  ASSERT_EQ(video->subscribe("camera:p1", 1), kOk);
  EXPECT_EQ(video->setSubscribeQuality("camera:p1", 4), kOk);
  // Unsubscribing works before the subscribe result has been delivered: the subscription takes
  // effect within the call, and the callback merely reports it.
  EXPECT_EQ(video->unsubscribe("camera:p1"), kOk);
  EXPECT_EQ(video->unsubscribe("camera:p1"), kErrNotPublished);
  // Applies to the next onSubscribeResult: the call still returns kOk and the failure arrives as
  // 1040.
  test::forceResult("onSubscribeResult", kErrConnection);
  ASSERT_EQ(video->subscribe("camera:p1", 2), kOk);
  deliver();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onSubscribeResult:0:camera:p1", "onUnsubscribeResult:0:camera:p1",
                                                  "onSubscribeResult:1040:camera:p1"}));
}

TEST_F(MediaTest, FramesReachAClientSink) {
  CountingSink sink;
  EXPECT_EQ(video->attachRender("camera:p1", nullptr), kErrInvalidParam);
  EXPECT_EQ(video->attachRender("camera:ghost", &sink), kErrDeviceNotFound);
  // Attaching alone is allowed before subscribing; the sink then stays silent until the
  // subscription exists.
  ASSERT_EQ(video->attachRender("camera:p1", &sink), kOk);
  test::advance(1000);
  deliver();
  EXPECT_EQ(sink.frames, 0);   // not subscribed: nothing flows
  ASSERT_EQ(video->subscribe("camera:p1", 2), kOk);
  test::advance(1000);
  EXPECT_EQ(sink.frames, 0);   // frames are posted, not pushed from inside the clock step
  deliver();
  // The bounds leave one frame either side of 15 for the 1000 ms step.
  EXPECT_GE(sink.frames, 14);
  EXPECT_LE(sink.frames, 16);
  EXPECT_EQ(sink.width, 640);
  EXPECT_EQ(sink.height, 360);
  EXPECT_GT(sink.sums.size(), 10u);   // the picture moves
  ASSERT_EQ(video->detachRender(&sink), kOk);
  const int before = sink.frames;
  test::advance(1000);
  deliver();
  EXPECT_EQ(sink.frames, before);
  // Frames posted before a detach are not handed over after it.
  video->attachRender("camera:p1", &sink);
  // At about 15 frames a second, 200 ms queue some three frames. They are still undelivered when
  // the sink is detached, and the count must not move.
  test::advance(200);
  video->detachRender(&sink);
  deliver();
  EXPECT_EQ(sink.frames, before);
}

// A sink that keeps the horizontal reach of the white writing in the picture's bottom band,
// where a tile lays its own name label and toolbar.
class BottomBandSink : public IVideoRenderSink {
 public:
  // Scans the last eighth of the rows; for a picture of 360 rows that is rows 315 to 359. Luma
  // above 225 counts as white writing.
  int32 renderFrame(const VideoFrame& f) override {
    // Starting with left beyond the picture and right before it makes an empty band come out as
    // right < left, hence 0, while a single white column gives a reach of 1.
    int left = f.width, right = -1;
    for (int y = f.height - f.height / 8; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (f.y[size_t(y) * f.strideY + x] > 225) left = std::min(left, x), right = std::max(right, x);
    // Keeps the widest reach over the frames received, so one frame with a longer caption is
    // enough to fail the test.
    reach = std::max(reach, right < left ? 0 : right - left + 1);
    width = f.width;
    return 0;
  }
  void setEnabled(bool) override {}
  int reach = 0;
  int width = 0;
};

// The tile already names its participant: the camera's own picture carries only its clock at
// the bottom, not the camera's name a second time under the tile's toolbar.
TEST_F(MediaTest, ACameraPictureCarriesItsClockButNoCaptionUnderTheTilesToolbar) {
  BottomBandSink sink;
  ASSERT_EQ(video->attachRender("camera:p1", &sink), kOk);
  ASSERT_EQ(video->subscribe("camera:p1", 2), kOk);
  test::advance(1000);
  deliver();
  ASSERT_EQ(sink.width, 640);
  EXPECT_GT(sink.reach, 0) << "the clock is drawn";
  // For the width of 640 the writing must span fewer than 128 columns, which leaves room for a
  // clock but not for a clock and a name.
  EXPECT_LT(sink.reach, sink.width / 5) << "more than a clock is written along the bottom";
  ASSERT_EQ(video->detachRender(&sink), kOk);
}

TEST_F(MediaTest, RenderViewDrawsIntoTheWidget) {
  QWidget tile;
  tile.resize(320, 180);
  tile.show();
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, tile.winId(), false, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(IVideoRenderView::CreateVideoRenderView(2, tile.winId(), false, 0), nullptr);
  // The last four arguments are the edges as fractions of the view; a right edge of 1.5 lies
  // outside 0 to 1 and gets no sink.
  EXPECT_EQ(view->addRenderStream(0, 0, 2, 0.f, 0.f, 1.5f, 1.f), nullptr);
  IVideoRenderSink* sink = view->addRenderStream(0, 0, 2, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(sink, nullptr);
  // Stream 0 is taken by the sink above, so the same call a second time is refused.
  EXPECT_EQ(view->addRenderStream(0, 0, 2, 0.f, 0.f, 1.f, 1.f), nullptr);
  sink->setEnabled(true);
  view->startRender(0);
  ASSERT_EQ(video->subscribe("camera:p1", 1), kOk);
  ASSERT_EQ(video->attachRender("camera:p1", sink), kOk);
  test::advance(500);
  deliver();
  // At 15 frames a second 500 ms hold seven and a half frames, so at least seven must have been
  // drawn.
  EXPECT_GE(test::renderedFrames(view, 0), 7u);
  std::vector<uint32> px;
  int w = 0, h = 0;
  ASSERT_TRUE(test::lastRenderedPicture(view, 0, px, w, h));
  // The picture kept is as large as the widget, not as the subscribed stream.
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);
  std::set<uint32> colours(px.begin(), px.end());
  EXPECT_GT(colours.size(), 50u);   // a picture, not a flat fill
  // The view's surface covers the widget and paints without trouble.
  const QList<QWidget*> children = tile.findChildren<QWidget*>();
  ASSERT_EQ(children.size(), 1);
  EXPECT_EQ(children[0]->geometry(), tile.rect());
  tile.resize(400, 300);
  // No events are processed between the resize and this check: the surface has to follow as part
  // of the resize itself.
  EXPECT_EQ(children[0]->geometry(), tile.rect());
  EXPECT_FALSE(tile.grab().isNull());
  EXPECT_TRUE(view->setRenderMode(0, 1));
  EXPECT_FALSE(view->setRenderMode(0, 5));
  // Destroying the view detaches its sinks: later frames go nowhere.
  IVideoRenderView::DestroyVideoRenderView(view);
  EXPECT_TRUE(tile.findChildren<QWidget*>().isEmpty());
  test::advance(500);
  deliver();
  // Destroying the view already took the sink off the camera, so there is nothing left to detach.
  EXPECT_EQ(video->detachRender(sink), kErrDeviceNotFound);
}

TEST_F(MediaTest, RenderViewWithoutAWindowStillTakesFrames) {
  // A window handle of 0 gives a view without a surface; frames are still drawn and counted for
  // it.
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, 0, false, 0);
  ASSERT_NE(view, nullptr);
  // The stream's index is 3, and renderedFrames below has to ask for the same one.
  IVideoRenderSink* sink = view->addRenderStream(3, 0, 2, 0.f, 0.f, 1.f, 1.f);
  ASSERT_EQ(video->startPreview("local-camera-0", sink), kOk);
  test::advance(300);
  deliver();
  // 300 ms at 15 frames a second hold four and a half frames. The preview runs without the camera
  // being published.
  EXPECT_GE(test::renderedFrames(view, 3), 4u);
  EXPECT_EQ(video->stopPreview("local-camera-0"), kOk);
  IVideoRenderView::DestroyVideoRenderView(view);
}

class CapListener : public FakeVideoCapturer::Listener {
 public:
  bool onCaptureStarted() override {
    ++started;
    return true;
  }
  void onCaptureStopped() override { ++stopped; }
  int started = 0, stopped = 0;
};

TEST_F(MediaTest, FakeCapturerFeedsAPublishedCamera) {
  CapListener l;
  // This capturer is refused for YUY2 and granted for I420.
  EXPECT_EQ(FakeVideoCapturer::Create(&l, makeFourCC('Y', 'U', 'Y', '2'), false), nullptr);
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(&l, kFourCC_I420, false);
  ASSERT_NE(cap, nullptr);
  // An I420 picture has a full luma plane and two chroma planes of a quarter each: 64 x 48 x 3 / 2
  // = 4608 bytes.
  std::vector<uint8> frame(64 * 48 * 3 / 2, 128);
  // Input is refused until the capturer has been attached by publishing a camera with it.
  EXPECT_EQ(cap->InputFrame(frame.data(), uint32(frame.size()), 64, 48, 0), kErrInvalidStatus);
  Camera rtsp;
  rtsp.id = "rtsp123456789";
  rtsp.name = "rtsp Camera";
  CameraCapability capab;
  capab.width = 64;
  capab.height = 48;
  capab.maxFPS = 15;
  EXPECT_EQ(rtsp.options.setStreamOptions(st_main, capab, h264), kOk);
  CameraCapability none;
  // A default-made capability, with no size filled in, is refused, and the options set before it
  // are what the camera is published with.
  EXPECT_EQ(rtsp.options.setStreamOptions(st_main, none, h264), kErrInvalidParam);
  ASSERT_EQ(video->publishLocalCamera(rtsp, cap), kOk);
  // The listener is called through the queue like the other callbacks, so the start is not seen
  // until deliver.
  EXPECT_EQ(l.started, 0);
  deliver();
  EXPECT_EQ(l.started, 1);
  EXPECT_TRUE(rec.has("onPublishLocalResult:0:rtsp123456789"));
  CountingSink sink;
  ASSERT_EQ(video->attachRender("rtsp123456789", &sink), kOk);
  // 4607 bytes do not fill a 64 x 48 picture; the frame is refused and does not reach the sink,
  // which counts one frame in the end.
  EXPECT_EQ(cap->InputFrame(frame.data(), uint32(frame.size()) - 1, 64, 48, 0), kErrInvalidParam);
  EXPECT_EQ(cap->InputFrame(frame.data(), uint32(frame.size()), 64, 48, 40), kOk);
  deliver();
  EXPECT_EQ(sink.frames, 1);
  // The timestamp given to InputFrame arrives unchanged at the sink.
  EXPECT_EQ(sink.lastTime, 40);
  EXPECT_EQ(video->unpublishCamera("rtsp123456789"), kOk);
  deliver();
  EXPECT_EQ(l.stopped, 1);
  // Destroyed after the unpublish and the delivered stop, when no published camera uses the
  // capturer any more.
  FakeVideoCapturer::Destroy(cap);
}

// Writes results down as text such as "start:1:0x0", the result code followed by the picture size;
// the message strings are ignored.
class RtspListener : public RtspClient::IListenerStatus {
 public:
  void OnStartResult(int rv, std::string, int w, int h) override {
    events.push_back("start:" + std::to_string(rv) + ":" + std::to_string(w) + "x" + std::to_string(h));
  }
  void OnStopResult(int rv, std::string) override { events.push_back("stop:" + std::to_string(rv)); }
  std::vector<std::string> events;
};

// Address rules and the call order of the RTSP client without a server behind it (the forced
// outcome stands in for the stream); receiving a real stream is tested against a loopback RTSP
// server in tests/rtspclient.
TEST_F(MediaTest, RtspClientTakesOnlyRtspAddressesAndNeverLogsThePassword) {
  RtspClient* client = RtspClient::create();
  RtspListener l;
  client->setListener(&l);
  EXPECT_EQ(client->start("http://cam.local/stream"), kErrInvalidParam);
  EXPECT_EQ(client->start("file:///etc/passwd"), kErrInvalidParam);
  EXPECT_EQ(client->start("rtsp://"), kErrInvalidParam);
  EXPECT_EQ(client->isStarted(), 0);
  // Takes the place of a real connection's outcome, so the test needs no server. The size stays
  // 0x0 because no picture was received.
  test::forceResult("OnStartResult", 1);
  EXPECT_EQ(client->start("rtsp://user:pw@cam.local:554/live"), kOk);
  EXPECT_EQ(client->start("rtsp://other.local/live"), kErrInvalidStatus);
  // The client counts as started as soon as start returns, before its result is delivered; that is
  // why the second start was refused.
  EXPECT_EQ(client->isStarted(), 1);
  deliver();
  EXPECT_EQ(l.events, std::vector<std::string>{"start:1:0x0"});
  // The address is written to the call record, but its password must be gone from it.
  for (const auto& c : test::callsNamed("RtspClient::start")) EXPECT_EQ(c.args.find("pw@"), std::string::npos);
  EXPECT_EQ(client->stop(), kOk);
  EXPECT_EQ(client->stop(), kErrInvalidStatus);
  deliver();
  EXPECT_EQ(l.events.back(), "stop:0");
  RtspClient::destroy(client);
  // Time goes on after the client is destroyed: neither the clock step nor the delivery may call
  // into it.
  test::advance(200);
  deliver();
}

TEST_F(MediaTest, StatisticsChangeOverTime) {
  ASSERT_EQ(video->subscribe("camera:p1", 4), kOk);
  ASSERT_EQ(video->publishLocalCamera(), kOk);
  test::advance(1000);
  const RoomStats first = room->getRoomStats();
  const MediaStats m1 = room->getMediaStats("camera:p1");
  EXPECT_GT(first.recvBitrate, 0u);
  EXPECT_GT(first.sendBitrate, 0u);
  EXPECT_EQ(first.streamCount, 1);
  // Quality 4 brings a picture 960 wide, where quality 2 gave 640 in the sink test.
  EXPECT_EQ(m1.width, 960);
  EXPECT_GT(m1.frameRate, 0);
  std::set<uint32> rates{first.recvBitrate};
  for (int i = 0; i < 5; ++i) {
    test::advance(1000);
    rates.insert(room->getRoomStats().recvBitrate);
  }
  // Six samples were taken, one before the loop and five in it; at least four must differ.
  EXPECT_GT(rates.size(), 3u);
  EXPECT_GT(room->getMediaStats("camera:p1").frames, m1.frames);
  // An unknown stream yields zeroed statistics, not an error.
  EXPECT_EQ(room->getMediaStats("nothing").recvBitrate, 0u);
}

TEST_F(MediaTest, StalledStreamTripsTheKeepAliveOnce) {
  test::setKeepAliveTimeout(5000);
  ASSERT_EQ(video->subscribe("camera:p1", 1), kOk);
  test::advance(1000);
  test::setStreamStalled("v1", "camera:p1", true);
  // 4900 ms after the stall the 5000 ms limit is not reached; the next 200 ms make it 5100. The
  // 10000 ms after that are two more time-outs' worth and must not repeat the notice.
  test::advance(4900);
  deliver();
  EXPECT_TRUE(rec.with("onStreamKeepAliveTimeoutNotify").empty());
  test::advance(200);
  test::advance(10000);
  deliver();
  EXPECT_EQ(rec.with("onStreamKeepAliveTimeoutNotify"),
            std::vector<std::string>{"onStreamKeepAliveTimeoutNotify:p1:Pia:2:camera:p1"});
  // An injected time-out does not depend on the clock or on a stalled stream, and it adds a second
  // notice.
  test::injectKeepAliveTimeout("v1", "p1", 1, "mic:p1", 7);
  deliver();
  EXPECT_EQ(rec.with("onStreamKeepAliveTimeoutNotify").size(), 2u);
}

TEST_F(MediaTest, ScriptedParticipants) {
  const std::vector<test::ScriptStep> bad = {{0, "p9", "dance", "", ""}};
  // One unknown action makes the whole script refused, before any step has run.
  EXPECT_EQ(test::runScript("v1", bad), kErrInvalidParam);
  const std::vector<test::ScriptStep> steps = {
      {100, "p9", "join", "Nia", ""},
      {100, "p8", "join", "Oli", "mac"},
      {200, "p9", "chat", "hi", ""},
      {300, "p9", "raise_hand", "", ""},
      {400, "p9", "unpublish_camera", "", ""},
      {500, "p9", "leave", "", ""},
  };
  ASSERT_EQ(test::runScript("v1", steps), kOk);
  // Step times count in milliseconds from runScript: 250 covers the steps at 100 and 200, and the
  // 300 further on reach 550 and so the steps at 300, 400 and 500.
  test::advance(250);
  deliver();
  EXPECT_TRUE(rec.has("onUserJoinNotify:p9:Nia"));
  // A scripted joiner is a Windows client unless the step names his platform.
  EXPECT_EQ(IMUserManager::getUserManager(room)->getUser("p9").platform, "win");
  EXPECT_EQ(IMUserManager::getUserManager(room)->getUser("p8").platform, "mac");
  EXPECT_TRUE(rec.has("onPublicMessage:p9:Nia:hi"));
  EXPECT_FALSE(rec.has("onUserLeaveNotify:p9"));
  test::advance(300);
  deliver();
  EXPECT_TRUE(rec.has("onUserDataNotify:{\"handup\":true}:p9"));
  EXPECT_TRUE(rec.has("onUnpublishCameraNotify:camera:p9"));
  EXPECT_TRUE(rec.has("onUserLeaveNotify:p9"));
}

// A plain TEST without the fixture, so it resets the engine and sets the manual clock itself.
TEST(DemoTest, DemoParticipantsFillEveryJoinedRoom) {
  test::reset();
  test::setManualClock(true);
  ::setenv("OVK_DEMO_PARTICIPANTS", "3", 1);
  // -1 hands the choice to the environment variable, which is read at each query: the change to
  // "many" below takes effect without a second call.
  test::setDemoParticipants(-1);
  EXPECT_EQ(test::demoParticipants(), 3);
  ::setenv("OVK_DEMO_PARTICIPANTS", "many", 1);
  // A value that is not a number counts as no participants.
  EXPECT_EQ(test::demoParticipants(), 0);
  ::unsetenv("OVK_DEMO_PARTICIPANTS");
  test::setDemoParticipants(3);
  Recorder rec;
  ASSERT_EQ(IOVKEngine::Instance()->init(&rec, "https://meet.example.test", "t"), kOk);
  IRoom* room = IRoom::obtain("demo");
  room->setListener(&rec);
  IMUserManager::getUserManager(room)->setListener(&rec);
  IMVideo::getVideo(room)->setListener(&rec);
  IMChat::getChat(room)->setListener(&rec);
  User me;
  me.userId = "me";
  me.userName = "Me";
  ASSERT_EQ(room->join(me, "", 0), kOk);
  test::advance(4000);
  test::deliverPending();
  EXPECT_EQ(rec.with("onUserJoinNotify").size(), 3u);
  EXPECT_EQ(rec.with("onPublishCameraNotify").size(), 3u);
  EXPECT_EQ(rec.with("onPublicMessage").size(), 1u);
  // Three demo participants and the local user.
  EXPECT_EQ(IMUserManager::getUserManager(room)->getParticipantsCount(), 4u);
  // Windows clients and one of another platform, so that a demo room shows both kinds.
  EXPECT_EQ(IMUserManager::getUserManager(room)->getUser("demo-1").platform, "win");
  EXPECT_EQ(IMUserManager::getUserManager(room)->getUser("demo-3").platform, "mac");
  // rec is local to this test, so the engine is reset and the queue emptied before it goes out of
  // scope.
  test::reset();
  test::deliverPending();
}

}  // namespace
}  // namespace ovktest
