// The room's modules: participants, audio, chat, screen sharing, whiteboards, remote control,
// recording and export.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ovk_test_fixture.h"

namespace ovktest {
namespace {

// A small export's parameters, for the exports that are judged by what they report.
ExportVideoParams smallExport() {
  ExportVideoParams p;
  p.width = 640;
  p.height = 480;
  p.bitrate = 500;
  p.frameRate = 15;
  return p;
}

// Each case starts in room m1 with three people: p1, with the default equipment, p2, an Android
// client without camera or microphone, and "me", who joins last. Several cases rest on these
// differences, such as opening p2's closed microphone or refusing control of its screen.
class ModulesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    test::addParticipant("m1", "p1", "Pia");
    test::ParticipantOptions android;
    android.platform = "android";
    android.camera = false;
    android.microphone = false;
    test::addParticipant("m1", "p2", "Pablo", android);
    ASSERT_NE(joinRoom("m1"), nullptr);
    // Drops the events of joining, so exact event lists start empty.
    rec.clear();
  }
};

TEST_F(ModulesTest, Participants) {
  IMUserManager* users = IMUserManager::getUserManager(room);
  EXPECT_EQ(users->getSelfUserId(), "me");
  EXPECT_EQ(users->getSelfUser().userName, "Me");
  EXPECT_EQ(users->getParticipantsCount(), 3u);
  std::vector<User> list;
  uint32 count = 10;
  // count goes in as the most wanted and comes out as the number returned. From index 1, with 10
  // asked for and three people present, two come back: p2 and "me", in the order of joining.
  ASSERT_EQ(users->getParticipants(1, count, list), kOk);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].userId, "p2");
  EXPECT_EQ(list[1].userId, "me");
  EXPECT_EQ(users->getUser("p2").platform, "android");
  // An unknown id gives a User with empty fields, so callers have to look at userId.
  EXPECT_TRUE(users->getUser("ghost").userId.empty());
  // Renaming others is for the host.
  EXPECT_EQ(users->updateUserName("p1", "Pi"), kErrNotPermitted);
  EXPECT_EQ(users->updateUserName("me", ""), kErrInvalidParam);
  EXPECT_EQ(users->updateUserName("me", "Mia"), kOk);
  // The host is whoever the room's app data names under "meeting_host"; the rename refused above
  // succeeds once that is "me".
  ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
  EXPECT_EQ(users->updateUserName("p1", "Pi"), kOk);
  EXPECT_EQ(users->updateSelfUserData("{\"handup\":true}"), kOk);
  EXPECT_EQ(users->getSelfUser().userData, "{\"handup\":true}");
  // A participant raises a hand and leaves.
  test::participantDo("m1", "p2", test::Action::RaiseHand);
  // The text "3" is the reason for leaving, and it comes back in onUserLeaveNotifyReason.
  test::participantDo("m1", "p2", test::Action::Leave, "3");
  deliver();
  EXPECT_TRUE(rec.has("onUserUpdateNotify:me:Mia"));
  EXPECT_TRUE(rec.has("onUserUpdateNotify:p1:Pi"));
  EXPECT_TRUE(rec.has("onUserDataNotify:{\"handup\":true}:p2"));
  EXPECT_TRUE(rec.has("onUserLeaveNotifyReason:3:p2"));
  // p1 and "me" remain.
  EXPECT_EQ(users->getParticipantsCount(), 2u);
}

TEST_F(ModulesTest, LocalMicrophoneSteps) {
  IMAudio* audio = IMAudio::getAudio(room);
  EXPECT_EQ(audio->getMicrophoneStatus(), ms_closed);
  // Unmuting needs a muted microphone; a closed one refuses, and no status notice follows.
  EXPECT_EQ(audio->unmuteMicrophone(), kErrInvalidStatus);
  EXPECT_EQ(audio->openMicrophone(), kOk);
  EXPECT_EQ(audio->getMicrophoneStatus(), ms_opened);
  EXPECT_EQ(audio->muteMicrophone(), kOk);
  EXPECT_EQ(audio->getMicrophoneStatus(), ms_muted);
  EXPECT_EQ(audio->unmuteMicrophone(), kOk);
  EXPECT_EQ(audio->closeMicrophone(), kOk);
  // The status queries above already showed each change, yet no notice has gone out: state changes
  // in the call, callbacks wait for deliver.
  EXPECT_TRUE(rec.events.empty());
  deliver();
  // The status is 2 after opening and after unmuting, 3 after muting and 1 after closing. Opening
  // and closing also send a result, which follows the status notice; muting and unmuting send the
  // notice alone.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onMicrophoneStatusNotify:2:me", "onOpenMicrophoneResult:0",
                                                  "onMicrophoneStatusNotify:3:me", "onMicrophoneStatusNotify:2:me",
                                                  "onMicrophoneStatusNotify:1:me", "onCloseMicrophoneResult:0"}));
  // Without a microphone the open is refused.
  test::unplugMicrophone("local-microphone-0");
  EXPECT_EQ(audio->openMicrophone(), kErrNoDevice);
  deliver();
  EXPECT_TRUE(rec.has("onMicrophonePlugout:local-microphone-0"));
}

TEST_F(ModulesTest, RemoteMicrophoneIsForTheHost) {
  IMAudio* audio = IMAudio::getAudio(room);
  EXPECT_EQ(audio->getMicrophoneStatus("p1"), ms_opened);
  // The same call succeeds two lines further on, when "me" has become the host.
  EXPECT_EQ(audio->muteRemoteMicrophone("p1"), kErrNotPermitted);
  ASSERT_EQ(room->updateAppData("meeting_host", "me"), kOk);
  EXPECT_EQ(audio->muteRemoteMicrophone("p1"), kOk);
  EXPECT_EQ(audio->unmuteRemoteMicrophone("p1"), kOk);
  EXPECT_EQ(audio->openRemoteMicrophone("p1"), kErrInvalidStatus);   // already open
  // p2 came without a microphone open, so here the host's request has something to do, unlike for
  // p1.
  EXPECT_EQ(audio->openRemoteMicrophone("p2"), kOk);
  // The remote calls are for other people: the own id is a bad parameter, not an unknown user.
  EXPECT_EQ(audio->openRemoteMicrophone("me"), kErrInvalidParam);
  EXPECT_EQ(audio->openRemoteMicrophone("ghost"), kErrUserNotFound);
  deliver();
  // Three notices for the three accepted requests; the refused ones leave no trace.
  EXPECT_EQ(rec.with("onMicrophoneStatusNotify"),
            (std::vector<std::string>{"onMicrophoneStatusNotify:3:p1", "onMicrophoneStatusNotify:2:p1",
                                      "onMicrophoneStatusNotify:2:p2"}));
  test::ParticipantState st;
  ASSERT_TRUE(test::participantState("m1", "p2", st));
  // The participant's own side shows the change too, not just the notice sent to this client.
  EXPECT_EQ(st.microphone, ms_opened);
}

TEST_F(ModulesTest, AudioLevelsWhileMonitoring) {
  IMAudio* audio = IMAudio::getAudio(room);
  test::advance(1000);
  deliver();
  // Time alone brings no levels: monitoring has not been started.
  EXPECT_TRUE(rec.with("onAudioLevelMonitorNotify").empty());
  ASSERT_EQ(audio->startAudioLevelMonitor(), kOk);
  EXPECT_TRUE(audio->isAudioLevelMonitoring());
  // With the own microphone open, selfLevel has something to report.
  audio->openMicrophone();
  test::participantDo("m1", "p1", test::Action::SetAudioLevel, "80");
  test::advance(1000);
  deliver();
  // Two notices in 1000 ms, so one every 500 ms; the loop below advances by that step to get one
  // new level a turn.
  ASSERT_EQ(rec.with("onAudioLevelMonitorNotify").size(), 2u);
  EXPECT_GE(rec.lastLevels.selfLevel, 0);
  ASSERT_EQ(rec.lastLevels.levels.size(), 1u);   // p2's microphone is closed
  EXPECT_EQ(rec.lastLevels.levels[0].userId, "p1");
  EXPECT_GT(rec.lastLevels.levels[0].level, 0);
  // Levels change over time.
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) {
    test::advance(500);
    deliver();
    seen.push_back(rec.lastLevels.levels[0].level);
  }
  std::sort(seen.begin(), seen.end());
  // After sorting, the first and last are the smallest and largest of six samples, so a difference
  // means that the level moved.
  EXPECT_NE(seen.front(), seen.back());
  // The levels are the ten steps of a level meter (0..9), which the participants list draws.
  EXPECT_GE(seen.front(), 0);
  EXPECT_LE(seen.back(), 9);
  EXPECT_GE(seen.back(), 5) << "a voice at 80 of 100 reaches the meter's upper half";
  EXPECT_LE(rec.lastLevels.selfLevel, 9);
  EXPECT_LE(rec.lastLevels.mixedLevel, 9);
  audio->stopAudioLevelMonitor();
  // Cleared after the stop, so that the next second is judged on its own.
  rec.clear();
  test::advance(1000);
  deliver();
  EXPECT_TRUE(rec.with("onAudioLevelMonitorNotify").empty());
}

TEST_F(ModulesTest, AudioDevices) {
  IAudioDevice* dev = IMAudio::getAudio(room)->getAudioDevice();
  std::vector<Microphone> mics;
  dev->getMicrophones(mics);
  ASSERT_EQ(mics.size(), 1u);
  EXPECT_TRUE(dev->getCurrentMicrophone() == mics[0].id);
  // Enabling the fake capturer adds a second microphone to the list, behind the real one, and
  // posts a plug-in notice.
  FakeAudioCapturer::Instance()->setEnabled(true);
  dev->getMicrophones(mics);
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_EQ(mics[1].id, dev->getFakeMicrophoneId());
  EXPECT_EQ(dev->selectMicrophone(dev->getFakeMicrophoneId()), kOk);
  EXPECT_TRUE(dev->getFakeMicrophoneId() == dev->getCurrentMicrophone());
  EXPECT_EQ(dev->selectMicrophone("nope"), kErrDeviceNotFound);
  // The refused 300 leaves no event; the volume read back and the notice are those of the accepted
  // 120.
  EXPECT_EQ(dev->setMicrophoneVolume(300), kErrInvalidParam);
  EXPECT_EQ(dev->setMicrophoneVolume(120), kOk);
  EXPECT_EQ(dev->getVolume(), 120);
  // The fake microphone is the selected one at this moment, and it is still reported as plugged
  // out.
  FakeAudioCapturer::Instance()->setEnabled(false);
  deliver();
  EXPECT_TRUE(rec.has("onMicrophonePlugin:fake-microphone"));
  EXPECT_TRUE(rec.has("onMicrophoneVolumeChanged:120"));
  EXPECT_TRUE(rec.has("onMicrophonePlugout:fake-microphone"));
}

TEST_F(ModulesTest, Chat) {
  IMChat* chat = IMChat::getChat(room);
  EXPECT_EQ(chat->sendPublicMessage("hi all"), kOk);
  EXPECT_EQ(chat->sendPrivateMessage("hi p1", "p1"), kOk);
  EXPECT_EQ(chat->sendPrivateMessage("x", "ghost"), kErrUserNotFound);
  EXPECT_EQ(chat->sendPublicMessage(""), kErrInvalidParam);
  // 5000 bytes are over the limit; the exact edge, 4096 against 4097, is tried at the end of this
  // case.
  EXPECT_EQ(chat->sendPublicMessage(std::string(5000, 'a')), kErrInvalidParam);
  test::participantDo("m1", "p1", test::Action::Chat, "hello");
  test::participantDo("m1", "p1", test::Action::PrivateChat, "just you");
  deliver();
  // Messages sent by "me" are not echoed to the own listener; the two events come from p1.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onPublicMessage:p1:Pia:hello", "onPrivateMessage:p1:just you"}));
  test::ParticipantState st;
  ASSERT_TRUE(test::participantState("m1", "p1", st));
  // An inbox entry reads kind, sender, text. The private message reached p1 and is missing from
  // p2's inbox, and p1's own "hello" is in p2's inbox but not in its own.
  EXPECT_EQ(st.inbox, (std::vector<std::string>{"chat:me:hi all", "private_chat:me:hi p1"}));
  ASSERT_TRUE(test::participantState("m1", "p2", st));
  EXPECT_EQ(st.inbox, (std::vector<std::string>{"chat:me:hi all", "chat:p1:hello"}));
  // A message may take 4096 bytes, not one more.
  const std::string longest(4096, 'a');
  EXPECT_EQ(chat->sendPublicMessage(longest), kOk);
  EXPECT_EQ(chat->sendPublicMessage(longest + "a"), kErrInvalidParam);
  EXPECT_EQ(chat->sendPrivateMessage(longest, "p1"), kOk);
  EXPECT_EQ(chat->sendPrivateMessage(longest + "a", "p1"), kErrInvalidParam);
  ASSERT_TRUE(test::participantState("m1", "p1", st));
  // Had a refused message of 4097 bytes gone out, it would appear here as a further entry.
  EXPECT_EQ(st.inbox, (std::vector<std::string>{"chat:me:hi all", "private_chat:me:hi p1", "chat:me:" + longest,
                                                "private_chat:me:" + longest}));
}

// A live push needs an rtmp:// address that names a server.
TEST_F(ModulesTest, ALivePushNeedsAnRtmpAddressWithAServer) {
  EXPECT_EQ(test::startLivePush("m1", "http://127.0.0.1/live/x"), kErrInvalidParam);
  EXPECT_EQ(test::startLivePush("m1", "rtmp://"), kErrInvalidParam);
  // The address is a good one here; the empty room id alone causes the refusal.
  EXPECT_EQ(test::startLivePush("", "rtmp://127.0.0.1/live/x"), kErrInvalidParam);
}

TEST_F(ModulesTest, ScreenSharing) {
  IMScreen* screen = IMScreen::getScreen(room);
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(screen->getScreenWindows(sources), kOk);
  ASSERT_FALSE(sources.empty());
  // Type 1 is a whole screen and type 2 a window; screens come first in the list.
  EXPECT_EQ(sources[0].type, 1);
  ScreenWindow bad;
  // A source that was not taken from the list, with its fields unset, cannot be shared.
  EXPECT_EQ(screen->publishLocalScreen(bad), kErrInvalidParam);
  EXPECT_EQ(screen->unpublishLocalScreen(), kErrNotPublished);
  ASSERT_EQ(screen->publishLocalScreen(sources[0]), kOk);
  EXPECT_EQ(screen->publishLocalScreen(sources[0]), kErrAlreadyPublished);
  // A share's id is "screen:" followed by its owner's user id.
  EXPECT_TRUE(screen->isLocalScreen("screen:me"));
  EXPECT_EQ(screen->getOwnerId("screen:me"), "me");
  // The remote control module reports 11 while this client's own screen is shared, though nobody
  // has asked for control.
  EXPECT_EQ(IRemoteCtrl::getRemoteCtrlModule(room)->getState(), 11);
  ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
  deliver();
  EXPECT_TRUE(rec.has("onPublishScreenResult:0:screen:me"));
  EXPECT_TRUE(rec.has("onUnpublishScreenResult:0:screen:me"));
  // Another participant shares; only a desktop computer's share can be controlled.
  rec.clear();
  ASSERT_EQ(test::participantDo("m1", "p2", test::Action::ShareScreen), kOk);
  // One share at a time: p1 is refused while p2 is sharing and gets its turn after p2 stops.
  EXPECT_EQ(test::participantDo("m1", "p1", test::Action::ShareScreen), kErrInvalidStatus);
  deliver();
  ASSERT_TRUE(rec.has("onPublishScreenNotify:screen:p2:p2"));
  // p2 is the Android participant, so its share is neither a computer's screen nor open to
  // control.
  EXPECT_FALSE(screen->isPcScreen("screen:p2"));
  EXPECT_FALSE(screen->isRemoteControllable("screen:p2"));
  ScreenWindow sw;
  sw.id = "screen:p2";
  EXPECT_EQ(screen->subscribe(sw), kOk);
  test::participantDo("m1", "p2", test::Action::StopScreen);
  test::participantDo("m1", "p1", test::Action::ShareScreen);
  deliver();
  EXPECT_TRUE(rec.has("onSubscribeScreenResult:0:screen:p2"));
  EXPECT_TRUE(rec.has("onUnpublishScreenNotify:screen:p2"));
  // p1's share can be controlled as soon as it exists; this client has not subscribed to it.
  EXPECT_TRUE(screen->isRemoteControllable("screen:p1"));
  EXPECT_EQ(screen->getDeviceName("screen:p1"), "Desktop 1");
}

// The share sources name this program's windows by their titles, and only the windows a user
// arranges and could share: never a tray icon's window, a pop-up, a floating tool window or a
// window without a title, which the picker could only name by an internal object name.
TEST_F(ModulesTest, ShareSourcesAreTheTitledApplicationWindows) {
  struct Case {
    const char* name;
    Qt::WindowFlags flags;
    QString title;
    bool offered;
    // The default lets the rows leave the field out; the minimized window is the one that sets it.
    bool minimized = false;
  };
  const std::vector<Case> cases = {
      {"a titled window", Qt::Window, QStringLiteral("会议号:800-100"), true},
      {"a titled dialog", Qt::Dialog, QStringLiteral("改名"), true},
      {"a window without a title", Qt::Window, QString(), false},
      {"a window whose title is blank", Qt::Window, QStringLiteral("  "), false},
      // As the tray icon's window is made: frameless, outside the window manager, no title.
      {"a tray icon's window", Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint, QString(), false},
      {"a titled window outside the window manager", Qt::Window | Qt::BypassWindowManagerHint,
       QStringLiteral("托盘"), false},
      {"a floating tool window", Qt::Tool | Qt::FramelessWindowHint, QStringLiteral("工具"), false},
      {"a pop-up", Qt::Popup, QStringLiteral("菜单"), false},
      {"a tool tip", Qt::ToolTip, QStringLiteral("提示"), false},
      {"a splash screen", Qt::SplashScreen, QStringLiteral("启动"), false},
      // Its picture would be nothing but its frame: a minimized window is no source.
      {"a minimized titled window", Qt::Window, QStringLiteral("最小化"), false, true},
  };
  std::vector<std::unique_ptr<QWidget>> windows;
  for (const Case& c : cases) {
    auto w = std::make_unique<QWidget>(nullptr, c.flags);
    // The underscores mark the object names: if a source were named after its object instead of
    // its title, the search for '_' at the end would find it.
    w->setObjectName(QString::fromLatin1(c.name).replace(' ', '_'));
    w->setWindowTitle(c.title);
    w->resize(120, 80);
    if (c.minimized)
      w->showMinimized();
    else
      w->show();
    // The windows stay alive until the end of the test, so their native handles remain valid and
    // distinct while the list is compared.
    windows.push_back(std::move(w));
  }
  QApplication::processEvents();
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(IMScreen::getScreen(room)->getScreenWindows(sources), kOk);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A source carries its window's native id as decimal text, so the lookup below compares
    // strings.
    const std::string handle = std::to_string(quintptr(windows[i]->winId()));
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const ScreenWindow& s) { return s.type == 2 && s.handle == handle; });
    // Both directions are checked: an eligible window must be listed and an ineligible one must be
    // missing.
    EXPECT_EQ(it != sources.end(), cases[i].offered);
    if (it != sources.end()) {
      EXPECT_EQ(it->name, cases[i].title.toStdString());
    }
  }
  // Covers the whole list, so a window of this program that is not in the table is held to the
  // same naming rule.
  for (const ScreenWindow& s : sources) {
    if (s.type != 2) continue;
    EXPECT_FALSE(s.name.empty()) << "a window offered without a name: " << s.handle;
    EXPECT_EQ(s.name.find('_'), std::string::npos) << "a window offered by its object name: " << s.name;
  }
}

// A shared picture larger than 1920 x 1080 either way is scaled down to fit, its proportions
// kept and its sides even; one within both limits goes out at its own size.
TEST_F(ModulesTest, ASharePictureBeyond1920x1080EitherWayIsScaledToFit) {
  // 2400 x 600 is scaled by 1920 / 2400 = 0.8 to 1920 x 480. 600 x 1600 is scaled by 1080 / 1600 =
  // 0.675, which gives 405 x 1080, and the odd 405 becomes 404.
  const struct {
    const char* what;
    QSize window;
    QSize sent;
  } cases[] = {
      {"wider than 1920, not taller than 1080", {2400, 600}, {1920, 480}},
      {"taller than 1080, not wider than 1920", {600, 1600}, {404, 1080}},
      {"1920 x 1080, the limit", {1920, 1080}, {1920, 1080}},
      {"within both", {1000, 700}, {1000, 700}},
  };
  IMScreen* screen = IMScreen::getScreen(room);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget w;
    w.setWindowTitle(QStringLiteral("wide share"));
    w.resize(c.window);
    w.show();
    QApplication::processEvents();
    // A display or window manager may shrink a large window; the expected sizes would then mean
    // nothing, so the test stops here.
    ASSERT_EQ(w.size(), c.window) << "the display keeps the window smaller";
    std::vector<ScreenWindow> sources;
    ASSERT_EQ(screen->getScreenWindows(sources), kOk);
    const std::string handle = std::to_string(quintptr(w.winId()));
    const auto it = std::find_if(sources.begin(), sources.end(), [&](const ScreenWindow& s) { return s.handle == handle; });
    ASSERT_NE(it, sources.end());
    ASSERT_EQ(screen->publishLocalScreen(*it), kOk);
    // Moves the clock on, so that a picture of the share has been sent before it is read back.
    test::advance(100);
    std::vector<uint32> argb;
    int width = 0, height = 0;
    ASSERT_TRUE(test::lastSentScreenPicture("m1", argb, width, height));
    EXPECT_EQ(QSize(width, height), c.sent);
    // The share has to end within the loop: the next publish would otherwise be refused as already
    // published.
    ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
  }
}

// The annotation overlay lies over the screen that is shared, where that screen lies on the
// desktop: on a computer with two screens side by side (laid out for the test, whose display has
// one), the second screen's share (or a region of it) gets its overlay on the second screen.
TEST_F(ModulesTest, TheAnnotationOverlayLiesOverTheSharedScreen) {
  // The second screen starts at (800, 100), so an overlay placed without regard to the screen's
  // origin would land visibly wrong.
  test::setScreens({{0, 0, 800, 600}, {800, 100, 1280, 720}});
  IMScreen* screen = IMScreen::getScreen(room);
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(screen->getScreenWindows(sources), kOk);
  ASSERT_GE(sources.size(), 2u);
  ASSERT_EQ(sources[1].name, "Desktop 2");
  EXPECT_EQ(sources[1].ext.screenWidth, 1280);
  EXPECT_EQ(sources[1].ext.screenHeight, 720);
  // Percentages are taken of the chosen screen and its origin is added: the right half of the
  // second one begins at 800 + 1280 x 50 / 100 = 1440 and is 640 wide.
  const struct {
    const char* what;
    size_t screen;
    QRectF region;   // in percent of the screen
    QRect overlay;
  } cases[] = {
      {"the first screen", 0, {0, 0, 100, 100}, {0, 0, 800, 600}},
      {"the second screen", 1, {0, 0, 100, 100}, {800, 100, 1280, 720}},
      {"the right half of the second screen", 1, {50, 0, 50, 100}, {1440, 100, 640, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so the region set for one case does not carry over into the next.
    ScreenWindow source = sources[c.screen];
    source.ext.x = float(c.region.x());
    source.ext.y = float(c.region.y());
    source.ext.width = float(c.region.width());
    source.ext.height = float(c.region.height());
    ASSERT_EQ(screen->publishLocalScreen(source), kOk);
    ASSERT_EQ(screen->startLocalAnnotation("screen:me"), kOk);
    QWidget* overlay = nullptr;
    // The overlay is a window of its own, so it is searched among the top-level widgets; the
    // visibility test passes over a hidden one from an earlier turn.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("annotationOverlay") && w->isVisible()) overlay = w;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), c.overlay);
    ASSERT_EQ(screen->stopAnnotation("screen:me"), kOk);
    ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
  }
  // A reset gives the display's own screens back.
  TearDown();
  // Called by hand, the pair makes a full reset in the middle of the test and joins the room anew;
  // the framework still runs TearDown once more at the end.
  SetUp();
  ASSERT_EQ(IMScreen::getScreen(room)->getScreenWindows(sources), kOk);
  // The invented layout is gone when the number of type 1 sources equals the number of screens Qt
  // reports.
  EXPECT_EQ(std::count_if(sources.begin(), sources.end(), [](const ScreenWindow& s) { return s.type == 1; }),
            QGuiApplication::screens().size());
}

// The region a widget was painted in, from its paint events.
struct PaintedRegion : QObject {
  QRegion painted;
  // Adds up the regions of successive paint events. Returning false passes the event on, so the
  // watched widget still paints itself.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

// A local share's annotation shows its overlay over the shared screen and its toolbar where the
// client placed it; ending it takes both away.
TEST_F(ModulesTest, ALocalAnnotationShowsItsOverlayAndToolbarUntilItEnds) {
  IMScreen* screen = IMScreen::getScreen(room);
  auto shown = [](const char* name) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
  };
  // An overlay needs a published share; the call is refused and must not leave a window behind.
  EXPECT_EQ(screen->startLocalAnnotation("screen:me"), kErrInvalidParam) << "nothing is shared";
  EXPECT_EQ(shown("annotationOverlay"), nullptr);
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(screen->getScreenWindows(sources), kOk);
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(screen->publishLocalScreen(sources[0]), kOk);
  // The position is set before the annotation starts, and the toolbar must come up there, measured
  // within the overlay.
  ASSERT_EQ(screen->setAnnotationToolbarPos(40, 30), kOk);
  ASSERT_EQ(screen->startLocalAnnotation("screen:me"), kOk);
  QWidget* overlay = shown("annotationOverlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->geometry().isEmpty());
  QWidget* toolbar = nullptr;
  for (QWidget* w : overlay->findChildren<QWidget*>(QStringLiteral("annotationToolbar")))
    if (w->isVisible()) toolbar = w;
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->pos(), QPoint(40, 30));

  // The overlay's window is shaped to the marks: what lies beneath shows everywhere else, also
  // before the first mark (a pixel under the toolbar is all it keeps then).
  // The shape follows the marks on a timer of the overlay's: its events are delivered until the
  // shape is what `done` looks for. The bound is for a busy machine; it ends at the change.
  auto reshapedUntil = [](const std::function<bool()>& done) {
    // Checks done() before waiting, so it returns at once when the shape is already right. After
    // 10 seconds it gives up without failing; the expectations after the call do the judging.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  // Follows Qt's rules for mouse events: a move has no button of its own but the left one held,
  // and at the release the left button is the cause and no longer held.
  auto mouse = [overlay](QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, overlay->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(overlay, &e);
  };
  // The overlay is shaped from its start: nothing to wait for.
  const QRect empty = overlay->mask().boundingRect();
  EXPECT_LE(empty.width() * empty.height(), 1) << "the overlay covers the screen before any mark";
  // The stroke crosses the middle third of the overlay and falls by 20 pixels, well away from the
  // toolbar's corner and from the points probed as empty.
  const QPoint from(overlay->width() / 3, overlay->height() / 2);
  const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + 20);
  PaintedRegion paints;
  // Installed before the press, so paints made while the stroke is being drawn are counted as
  // well.
  overlay->installEventFilter(&paints);
  mouse(QEvent::MouseButtonPress, from);
  // Ten even moves, the last of which lands exactly on `to`; multiplying before dividing keeps the
  // steps even.
  for (int i = 1; i <= 10; ++i) mouse(QEvent::MouseMove, from + (to - from) * i / 10);
  mouse(QEvent::MouseButtonRelease, to);
  // The middle of the stroke stands for the whole: once the mask contains it, the shape has caught
  // up.
  reshapedUntil([&] { return overlay->mask().contains((from + to) / 2); });
  // The paint itself is the machine's: a busy or instrumented run may need longer than the shape.
  QElapsedTimer painting;
  painting.start();
  while (!paints.painted.contains((from + to) / 2) && painting.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  overlay->removeEventFilter(&paints);
  // One copy of the mask for the checks that follow, so they judge the same state.
  const QRegion shape = overlay->mask();
  // A shaped window is painted only inside its shape, and what a larger shape uncovers is not
  // painted again by itself: the stroke drawn before its shape grew must be painted after.
  EXPECT_TRUE(paints.painted.contains((from + to) / 2)) << "the stroke is in the shape but never painted";
  EXPECT_TRUE(shape.contains((from + to) / 2)) << "the stroke is not in the overlay's shape";
  // Just inside the stroke's beginning the shape must hold; 40 pixels below the same point it must
  // not. Together they show that the shape follows the line and is not its bounding block or the
  // entire screen.
  EXPECT_TRUE(shape.contains(from + QPoint(2, 0)));
  EXPECT_FALSE(shape.contains(from + QPoint(0, 40))) << "the shape reaches beyond the stroke";
  EXPECT_FALSE(shape.contains(QPoint(5, overlay->height() - 5)));
  auto* undo = toolbar->findChild<QAbstractButton*>(QStringLiteral("anno_undo"));
  ASSERT_NE(undo, nullptr);
  // Undoing the one stroke has to shrink the shape again, or the overlay would go on covering what
  // lies beneath.
  undo->click();
  reshapedUntil([&] { return !overlay->mask().contains((from + to) / 2); });
  EXPECT_FALSE(overlay->mask().contains((from + to) / 2)) << "the undone stroke stays in the shape";

  ASSERT_EQ(screen->stopAnnotation("screen:me"), kOk);
  EXPECT_EQ(shown("annotationOverlay"), nullptr);
  EXPECT_FALSE(toolbar->isVisible());
  // With the annotation ended, a second stop is refused as a wrong state.
  EXPECT_EQ(screen->stopAnnotation("screen:me"), kErrInvalidStatus);
  ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
}

// The annotation's text tool shows its field while the user types: the overlay's shape takes the
// field in as it opens (before the first key) and lets it go when it closes, keeping only the
// text's mark after Enter and nothing of an empty field.
TEST_F(ModulesTest, TheAnnotationsTextFieldIsInTheOverlaysShapeWhileItIsOpen) {
  IMScreen* screen = IMScreen::getScreen(room);
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(screen->getScreenWindows(sources), kOk);
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(screen->publishLocalScreen(sources[0]), kOk);
  ASSERT_EQ(screen->setAnnotationToolbarPos(40, 30), kOk);
  ASSERT_EQ(screen->startLocalAnnotation("screen:me"), kOk);
  QWidget* overlay = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("annotationOverlay") && w->isVisible()) overlay = w;
  ASSERT_NE(overlay, nullptr);
  QAbstractButton* textTool = nullptr;
  for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>(QStringLiteral("anno_text")))
    if (b->isVisible()) textTool = b;
  ASSERT_NE(textTool, nullptr);
  // With this tool chosen a click on the overlay opens a text field where it would otherwise begin
  // a stroke.
  textTool->click();
  // A full click sent straight to the overlay: the press with the left button held, then the
  // release with none held.
  auto press = [overlay](QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, overlay->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(overlay, &e);
    }
  };
  // The text has to be given along with the key code, because QLineEdit inserts the event's text;
  // Enter and Esc go without one.
  auto key = [](QWidget* to, int k, const QString& text = QString()) {
    QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &up);
  };
  // True when nothing of r is left after taking the mask away, that is, when the whole rectangle
  // lies inside the shape and not just a part of it.
  auto inShape = [overlay](const QRect& r) { return QRegion(r).subtracted(overlay->mask()).isEmpty(); };

  struct Case {
    const char* name;
    QString typed;
    bool dropped;  // closed with Esc: nothing of it stays
  } cases[] = {{"a text kept with Enter", QStringLiteral("Hi"), false},
               {"an empty field", QString(), false},
               {"a text dropped with Esc", QStringLiteral("Gone"), true}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows lie 60 pixels apart, so the text kept in the first case does not reach into the
    // places examined in the later ones.
    const QPoint at(overlay->width() / 4, overlay->height() / 4 + 60 * row++);
    press(at);
    QLineEdit* field = nullptr;  // the one open now (a closed one goes later)
    for (QLineEdit* f : overlay->findChildren<QLineEdit*>(QStringLiteral("strokeTextField")))
      if (f->isVisible()) field = f;
    ASSERT_NE(field, nullptr);
    // Read while the field is open, since its place is examined again after it has closed.
    const QRect place = field->geometry();
    ASSERT_TRUE(place.contains(at));
    // No wait here: the field must show before the first key.
    EXPECT_TRUE(inShape(place)) << "the open field lies outside the overlay's shape";
    for (QChar ch : c.typed) key(field, ch.unicode(), QString(ch));
    EXPECT_TRUE(inShape(place)) << "the field left the shape while typing";
    // The field is hidden by this key but must still exist: the key release goes to it, and so
    // does the visibility check below.
    key(field, c.dropped ? Qt::Key_Escape : Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    // The field's far end holds no text: its place is out of the shape again.
    const QPoint farEnd(place.right() - 4, place.center().y());
    EXPECT_FALSE(overlay->mask().contains(farEnd)) << "the closed field's place stays in the shape";
    // The strip of 30 pixels from the click must meet the shape in the first case alone, where
    // something was typed and kept. The empty field and the one closed with Esc must leave it
    // free.
    EXPECT_EQ(overlay->mask().intersects(QRect(at, QSize(30, place.height()))), !c.typed.isEmpty() && !c.dropped)
        << "the kept text shows as its mark, an empty or dropped field leaves nothing";
  }

  ASSERT_EQ(screen->stopAnnotation("screen:me"), kOk);
  ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
}

TEST_F(ModulesTest, Whiteboards) {
  IMWhiteboard* wb = IMWhiteboard::getWhiteboard(room);
  Whiteboard b;
  // A board without id, name and size is refused; the same object is accepted once they are filled
  // in.
  EXPECT_EQ(wb->createBoard(b), kErrInvalidParam);
  b.id = "b1";
  b.name = "Plan";
  b.width = 800;
  b.height = 600;
  ASSERT_EQ(wb->createBoard(b), kOk);
  // The id is in use, so the repeated creation is refused and sends no notice.
  EXPECT_EQ(wb->createBoard(b), kErrAlreadyPublished);
  EXPECT_EQ(wb->shareBoard("b1"), kOk);
  EXPECT_EQ(wb->shareBoard("b9"), kErrDeviceNotFound);
  // p1's board goes by the id "board-p1-2", which the annotation and the queries below refer to.
  test::participantDo("m1", "p1", test::Action::CreateBoard, "Sketch");
  test::participantDo("m1", "p1", test::Action::Annotate, "board-p1-2", "line 1");
  std::vector<Whiteboard> boards;
  wb->getBoards(boards);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].ownerId, "me");
  EXPECT_EQ(boards[1].ownerId, "p1");
  std::vector<std::string> notes;
  EXPECT_EQ(wb->getAnnotation()->getAnnotations("board-p1-2", notes), kOk);
  EXPECT_EQ(notes, std::vector<std::string>{"line 1"});
  EXPECT_EQ(wb->removeBoard("b1"), kOk);
  deliver();
  // A board made by another participant is announced as created and as shared, while the local one
  // sent its share notice upon the separate shareBoard call. The refused calls add nothing.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onCreateBoardNotify:b1:me", "onShareBoardNotify:b1",
                                                  "onCreateBoardNotify:board-p1-2:p1", "onShareBoardNotify:board-p1-2",
                                                  "onAnnotationAddNotifyStr:board-p1-2:line 1",
                                                  "onRemoveBoardNotify:b1"}));
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/board.bmp").toStdString();
  // The return value says that saving was accepted; its outcome follows as onSaveBmpNotify.
  EXPECT_EQ(wb->saveBoardBmp("board-p1-2", path), kOk);
  deliver();
  EXPECT_TRUE(rec.has("onSaveBmpNotify:0"));
  QFile bmp(QString::fromStdString(path));
  ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
  // A BMP file begins with these two letters, which shows that a picture file was written and not
  // just an empty one.
  EXPECT_EQ(bmp.read(2), QByteArray("BM"));
  // A board may be 8192 pixels a side, not one more.
  Whiteboard largest = b;
  // A new id is needed: b1 has been removed, but the boards made here differ from one another by
  // their ids as well.
  largest.id = "b-largest";
  largest.width = 8192;
  largest.height = 8192;
  EXPECT_EQ(wb->createBoard(largest), kOk);
  Whiteboard wide = largest;
  wide.id = "b-wide";
  wide.width = 8193;
  // The height is still the permitted 8192, so the width alone causes the refusal; the tall board
  // does the same the other way round.
  EXPECT_EQ(wb->createBoard(wide), kErrInvalidParam);
  Whiteboard tall = largest;
  tall.id = "b-tall";
  tall.height = 8193;
  EXPECT_EQ(wb->createBoard(tall), kErrInvalidParam);
}

TEST_F(ModulesTest, RemoteControlAsController) {
  IRemoteCtrl* rc = IRemoteCtrl::getRemoteCtrlModule(room);
  IRemoteCtrllor* ctl = rc->getController();
  EXPECT_EQ(ctl->applyCtrl("p1"), kErrRemoteNoUser);   // p1 shares nothing yet
  test::participantDo("m1", "p1", test::Action::ShareScreen);
  ScreenWindow sw;
  sw.id = "screen:p1";
  IMScreen::getScreen(room)->subscribe(sw);
  // The state is 10 while another participant's share is being viewed and no control is running.
  EXPECT_EQ(rc->getState(), 10);
  // Prepares p1's answer: 1 accepts, given 500 ms after the request.
  test::setRemoteControlAnswer("m1", "p1", 1, 500);
  ASSERT_EQ(ctl->applyCtrl("p1"), kOk);
  // While the first request is waiting a second one returns 3, and the waiting one goes on
  // undisturbed.
  EXPECT_EQ(ctl->applyCtrl("p1"), 3);
  EXPECT_EQ(ctl->getApplyState(), 2003);
  // Steps to one millisecond before the answer and then onto it, so the delay is checked at its
  // exact edge: 499 brings nothing, 500 the result.
  test::advance(499);
  deliver();
  EXPECT_TRUE(rec.with("onApplyCtrlResult").empty());
  test::advance(1);
  deliver();
  EXPECT_EQ(rec.with("onApplyCtrlResult"), std::vector<std::string>{"onApplyCtrlResult:me:p1:1"});
  // After the acceptance the controller's state is 1000 and the module's has gone from 10 to 12.
  EXPECT_EQ(ctl->getCtrlState(), 1000);
  EXPECT_EQ(ctl->getCtrlInfo().peerUserId, "p1");
  EXPECT_EQ(rc->getState(), 12);
  EXPECT_EQ(test::participantDo("m1", "p1", test::Action::StopControl), kOk);
  deliver();
  EXPECT_TRUE(rec.has("onStopCtrlbyControlEnd:me:p1"));
  // Back to 0 after p1 ended the control, which allows the fresh request below.
  EXPECT_EQ(ctl->getCtrlState(), 0);
  // A refusal.
  test::setRemoteControlAnswer("m1", "p1", 2, 0);
  ASSERT_EQ(ctl->applyCtrl("p1"), kOk);
  // Even an answer with a delay of 0 waits for a clock step; it does not come from inside
  // applyCtrl.
  test::advance(1);
  deliver();
  EXPECT_TRUE(rec.has("onApplyCtrlResult:me:p1:2"));
  EXPECT_EQ(ctl->getCtrlState(), 0);
}

TEST_F(ModulesTest, RemoteControlAsControlledEnd) {
  IRemoteEnd* end = IRemoteCtrl::getRemoteCtrlModule(room)->getControlledEnd();
  EXPECT_EQ(end->inviteCtrl("p1"), kErrInvalidStatus);   // not sharing
  // The other side is held to the same rule: without a shared screen there is nothing to ask
  // control of.
  EXPECT_EQ(test::participantDo("m1", "p1", test::Action::ApplyControl), kErrInvalidStatus);
  std::vector<ScreenWindow> sources;
  IMScreen::getScreen(room)->getScreenWindows(sources);
  ASSERT_EQ(IMScreen::getScreen(room)->publishLocalScreen(sources[0]), kOk);
  ASSERT_EQ(test::participantDo("m1", "p1", test::Action::ApplyControl), kOk);
  deliver();
  EXPECT_TRUE(rec.has("onApplyCtrlNotify:p1:me:1002"));
  EXPECT_EQ(end->getApplyState(), 1002);
  // Only the participant who asked can be accepted. The request of p1 stays open and is granted on
  // the next line.
  EXPECT_EQ(end->acceptApply("p2", 1), kErrInvalidStatus);
  EXPECT_EQ(end->acceptApply("p1", 1), kOk);
  EXPECT_EQ(end->getCtrlState(), 1000);
  EXPECT_EQ(end->getCtrlInfo().peerUserId, "p1");
  // One controller at a time: while p1 is in control p2 cannot be invited.
  EXPECT_EQ(end->inviteCtrl("p2"), kErrRemoteBusy);
  EXPECT_EQ(end->stopCtrl(), kOk);
  EXPECT_EQ(end->closeCtrl(), kOk);
  // p2 will accept 100 ms after being invited, the step taken below.
  test::setRemoteControlAnswer("m1", "p2", 1, 100);
  // Possible now that p1's control has been stopped and closed: the refusal is for the unknown
  // user and no longer for being busy.
  EXPECT_EQ(end->inviteCtrl("ghost"), kErrRemoteNoUser);
  ASSERT_EQ(end->inviteCtrl("p2"), kOk);
  test::advance(100);
  deliver();
  EXPECT_TRUE(rec.has("onInvitResult:p2:me:1"));
  EXPECT_EQ(end->getCtrlState(), 1000);
  test::ParticipantState st;
  ASSERT_TRUE(test::participantState("m1", "p1", st));
  // p1 was told of the grant and of the stop, the latter with the user who stopped it. The
  // invitation to p2 does not appear here.
  EXPECT_EQ(st.inbox, (std::vector<std::string>{"control_granted", "control_stopped:me"}));
}

// The control of this screen ends when the participant in control leaves, and only then:
// another participant, a name nobody has, or an empty one leaving leaves it running.
TEST_F(ModulesTest, RemoteControlOfThisScreenEndsOnlyWhenItsControllerLeaves) {
  IRemoteEnd* end = IRemoteCtrl::getRemoteCtrlModule(room)->getControlledEnd();
  std::vector<ScreenWindow> sources;
  IMScreen::getScreen(room)->getScreenWindows(sources);
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(IMScreen::getScreen(room)->publishLocalScreen(sources[0]), kOk);
  ASSERT_EQ(test::participantDo("m1", "p1", test::Action::ApplyControl), kOk);
  deliver();
  ASSERT_EQ(end->acceptApply("p1", 1), kOk);
  ASSERT_EQ(end->getCtrlState(), 1000);
  // The rows share one running control, so the row that ends it has to be the last.
  const struct {
    const char* leaver;
    bool ends;
  } cases[] = {{"p2", false}, {"ghost", false}, {"", false}, {"p1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("leaving: '") + c.leaver + "'");
    // The call answers kOk even for people who are not in control or not in the room; the state
    // shows whether it had an effect.
    EXPECT_EQ(end->notifyUserLeave(c.leaver), kOk);
    EXPECT_EQ(end->getCtrlState(), c.ends ? 0 : 1000);
    // The peer's name goes along with the control, so no stale controller is left to be read.
    EXPECT_EQ(end->getCtrlInfo().peerUserId, c.ends ? "" : "p1");
  }
}

// Clear takes every mark of a surface away and undo brings them all back, on both surfaces that
// take marks: the annotation over a shared screen and a shared whiteboard's page.
TEST_F(ModulesTest, ClearTakesEveryMarkAwayAndUndoBringsThemBack) {
  IMScreen* screen = IMScreen::getScreen(room);
  std::vector<ScreenWindow> sources;
  ASSERT_EQ(screen->getScreenWindows(sources), kOk);
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(screen->publishLocalScreen(sources[0]), kOk);
  ASSERT_EQ(screen->setAnnotationToolbarPos(10, 10), kOk);
  ASSERT_EQ(screen->startLocalAnnotation("screen:me"), kOk);
  QWidget* overlay = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("annotationOverlay") && w->isVisible()) overlay = w;
  ASSERT_NE(overlay, nullptr);

  // The whiteboard draws into a native window handed to it, so this widget has to outlive the
  // board, which is removed at the end.
  QWidget host;
  host.resize(640, 480);
  host.show();
  Whiteboard b;
  b.id = "b-clear";
  b.name = "Clear";
  b.width = 800;
  b.height = 600;
  b.hwnd = NativeWindow(host.winId());
  IMWhiteboard* wb = IMWhiteboard::getWhiteboard(room);
  ASSERT_EQ(wb->createBoard(b), kOk);
  ASSERT_EQ(wb->shareBoard(b.id), kOk);
  // Lets Qt show the page inside the host before it is looked up by its object name.
  QApplication::processEvents();
  auto* board = host.findChild<QWidget*>(QStringLiteral("whiteBoardPage"));
  ASSERT_NE(board, nullptr);

  // Both surfaces name their buttons alike but for a prefix, such as "anno_undo" and "board_undo",
  // so the same steps serve for either.
  const struct {
    const char* what;
    QWidget* surface;
    const char* prefix;
  } cases[] = {{"annotation", overlay, "anno_"}, {"whiteboard", board, "board_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget* s = c.surface;
    auto button = [&](const char* name) {
      return s->findChild<QAbstractButton*>(QLatin1String(c.prefix) + QLatin1String(name));
    };
    // Sends a complete stroke: press, ten even moves ending on `to`, release.
    auto drag = [s](QPoint from, QPoint to) {
      auto mouse = [s](QEvent::Type type, QPoint at) {
        const Qt::MouseButton pressed = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, s->mapToGlobal(at), pressed, held, Qt::NoModifier);
        QApplication::sendEvent(s, &e);
      };
      mouse(QEvent::MouseButtonPress, from);
      for (int i = 1; i <= 10; ++i) mouse(QEvent::MouseMove, from + (to - from) * i / 10);
      mouse(QEvent::MouseButtonRelease, to);
    };
    ASSERT_NE(button("clear"), nullptr);
    ASSERT_NE(button("undo"), nullptr);
    // Two strokes across the middle of the surface, one above the other.
    const int left = s->width() / 3, right = s->width() * 2 / 3;
    // The points lie halfway along the strokes, 40 pixels above and below the middle, far enough
    // apart for one stroke not to colour the other's point.
    const QPoint upper((left + right) / 2, s->height() / 2 - 40), lower((left + right) / 2, s->height() / 2 + 40);
    // Taken before the first stroke. A point counts as inked when its colour differs from this
    // picture, whatever the surface's background is.
    const QImage blank = s->grab().toImage();
    auto inked = [&](QPoint at) { return s->grab().toImage().pixel(at) != blank.pixel(at); };
    drag(QPoint(left, upper.y()), QPoint(right, upper.y()));
    drag(QPoint(left, lower.y()), QPoint(right, lower.y()));
    // Without this the check after the clear would pass on a surface that took no strokes in the
    // first place.
    ASSERT_TRUE(inked(upper) && inked(lower)) << "the strokes left no ink";
    button("clear")->click();
    EXPECT_FALSE(inked(upper) || inked(lower)) << "clear left a mark";
    // The clear is one step in the history: a single undo must bring both strokes back.
    button("undo")->click();
    EXPECT_TRUE(inked(upper)) << "undo did not bring the first mark back";
    EXPECT_TRUE(inked(lower)) << "undo did not bring the second mark back";
    // The next undo goes on to the step before the clear, the drawing of the lower stroke, so the
    // upper one must stay.
    button("undo")->click();
    EXPECT_TRUE(inked(upper)) << "the step before the clear took the wrong mark";
    EXPECT_FALSE(inked(lower)) << "the step before the clear is not the second stroke";
  }
  // The annotation lies over the share, so it is ended before the share is.
  ASSERT_EQ(screen->stopAnnotation("screen:me"), kOk);
  ASSERT_EQ(wb->removeBoard(b.id), kOk);
  ASSERT_EQ(screen->unpublishLocalScreen(), kOk);
}

TEST_F(ModulesTest, RecordingIsNotClaimedWhenItsOutputCannotBeMade) {
  IMStreamExporter* ex = IMStreamExporter::getExporter(room);
  const ExportVideoParams p = smallExport();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string missing = dir.filePath("no-such-folder").toStdString();
  std::string id;
  EXPECT_EQ(ex->exportToFile(id, "", p), kErrInvalidParam);
  // The folder is missing, so the file cannot be made. The failure is returned at once and no
  // export id is handed out.
  EXPECT_EQ(ex->exportToFile(id, missing + "/x.kpx", p), kErrFailed);
  EXPECT_TRUE(id.empty());
  // Nothing listens on port 1 of the loopback: the connection is refused.
  int got = -1;
  // Starting is accepted because the connection is made later by a worker; its failure comes
  // through the callback.
  EXPECT_EQ(ex->exportToRtmp(id, "rtmp://127.0.0.1:1/live/x", p, [&](int r, const ExporterInfo&) { got = r; }), kOk);
  EXPECT_EQ(got, -1);   // posted, not called inside
  // Waits up to 500 x 10 ms, or 5 seconds, and ends at the first outcome. Each turn has to
  // deliver, as the callback is posted to this thread.
  for (int i = 0; i < 500 && got == -1; ++i) {
    QThread::msleep(10);   // the worker connects in real time
    deliver();
  }
  EXPECT_EQ(got, kErrFailed);
  EXPECT_EQ(ex->queryExport(id), -1) << "a failed export is forgotten";
  // The stream key stays out of the call log.
  ex->exportToRtmp(id, "rtmp://127.0.0.1:1/live/key-5150", p, nullptr);
  const auto calls = test::callsNamed("IMStreamExporter::exportToRtmp");
  // One entry for the export above and one for the call with the key; the second is the one
  // examined.
  ASSERT_EQ(calls.size(), 2u);
  // The last part of the path is replaced by ***, while server and application name stay readable.
  EXPECT_NE(calls[1].args.find("rtmp://127.0.0.1:1/live/***"), std::string::npos);
  EXPECT_EQ(calls[1].args.find("key-5150"), std::string::npos);
  IOVKScreenRecorder* rec2 = IOVKScreenRecorder::create();
  // The recorder has no file name yet, which is a bad parameter; with a name in a missing folder
  // the start fails for another reason, kErrFailed.
  EXPECT_EQ(rec2->start(), kErrInvalidParam);
  rec2->setFileName(missing + "/screen.mp4");
  EXPECT_EQ(rec2->setFrameRate(0), kErrInvalidParam);
  EXPECT_EQ(rec2->start(), kErrFailed);
  // The failed start left no recording behind, so there is nothing to stop.
  EXPECT_EQ(rec2->stop(), kErrInvalidStatus);
  IOVKScreenRecorder::destroy(rec2);
  // The local record likewise answers with a failure and does not claim to be recording.
  EXPECT_EQ(IMLocalRecord::getRecord(room)->startRecord("/tmp/a.mp4"), kErrFailed);
}

// A loopback listener whose queue of unaccepted connections is full: the kernel drops every
// further connection attempt, so a client's connect waits its whole time-out.
struct FullListener {
  int fd = -1;
  // Stays 0 until the set-up has succeeded, which is what the test asserts before using the
  // listener.
  int port = 0;
  std::vector<int> queued;
  FullListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
    // writes the chosen port back into the same structure, which the connects below use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    // A backlog of 0 still queues one connection; fill it, and a second for good measure.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because the connect that finds the queue full would otherwise hold up the
      // constructor itself.
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c < 0) return;
      // The result is not looked at: a non-blocking connect normally reports that it is still in
      // progress. The sockets are kept open so that they go on filling the queue.
      connect(c, reinterpret_cast<sockaddr*>(&a), len);
      queued.push_back(c);
    }
    // Gives the connections time to settle in the queue before the export makes its own attempt.
    QThread::msleep(100);
    port = ntohs(a.sin_port);
  }
  // Closes whatever was opened, also after a set-up that returned early, where fd may still be -1
  // or queued may be short.
  ~FullListener() {
    for (int c : queued) close(c);
    if (fd >= 0) close(fd);
  }
};

TEST_F(ModulesTest, StoppingAnExportStillConnectingEndsIt) {
  FullListener server;
  ASSERT_GT(server.port, 0);
  IMStreamExporter* ex = IMStreamExporter::getExporter(room);
  const ExportVideoParams p = smallExport();
  std::string id;
  int got = -1;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/x";
  ASSERT_EQ(ex->exportToRtmp(id, url, p, [&](int r, const ExporterInfo&) { got = r; }), kOk);
  QThread::msleep(200);   // the worker is waiting for its connection now
  // The connecting worker ends by posting its outcome, which needs the engine's lock: a stop
  // that held the lock while it waited for the worker would never return.
  std::promise<Result> stopped;
  std::future<Result> result = stopped.get_future();
  // The stop runs on a thread of its own so that this one can time it; called directly, a deadlock
  // would hang the test run without a word.
  std::thread stopper([&] { stopped.set_value(ex->stopExport(id)); });
  // 30 seconds are far more than a stop needs, so running out of them is taken for a deadlock.
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "stopExport never returned: the engine is deadlocked\n");
    std::fflush(stderr);
    // The stuck thread can be neither joined nor destroyed while joinable, so the process ends at
    // once, without destructors. The message is flushed first because _Exit need not write out
    // buffered output.
    std::_Exit(1);
  }
  stopper.join();
  EXPECT_EQ(result.get(), kOk);
  EXPECT_EQ(ex->queryExport(id), -1);
  // Keeps delivering for 200 ms, so an outcome posted late by the worker would still be caught.
  for (int i = 0; i < 20; ++i) {
    QThread::msleep(10);
    deliver();
  }
  EXPECT_EQ(got, -1) << "a stopped export reports no outcome";
}

TEST_F(ModulesTest, ExportsKeepTheirState) {
  IMStreamExporter* ex = IMStreamExporter::getExporter(room);
  // Bitrate and frame rate keep their defaults, unlike in smallExport.
  ExportVideoParams p;
  p.width = 640;
  p.height = 480;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string id;
  ASSERT_EQ(ex->exportToFile(id, dir.filePath("x.kpx").toStdString(), p), kOk);
  ASSERT_FALSE(id.empty());
  // The id for all users is accepted in place of a single participant's, while an unknown name is
  // refused.
  EXPECT_EQ(ex->attachUser(id, vexo::OVK_userId_allUser), kOk);
  EXPECT_EQ(ex->attachUser(id, "ghost"), kErrUserNotFound);
  MixLayoutView v;
  v.deviceId = "camera:p1";
  v.width = 0.5f;
  v.height = 0.5f;
  MixLayoutView outside = v;
  // The view would reach from 0.8 to 0.8 + 0.5 = 1.3 of the width, past the right edge at 1, so
  // the layout is refused.
  outside.left = 0.8f;
  EXPECT_EQ(ex->setLayout(id, {outside}), kErrInvalidParam);
  ASSERT_EQ(ex->setLayout(id, {v}), kOk);
  ASSERT_NE(ex->getLayout(id), nullptr);
  // Removing the view acts on the export's own layout: asked for again on the next line, it is
  // empty.
  EXPECT_EQ(ex->getLayout(id)->removeView("camera:p1"), kOk);
  EXPECT_TRUE(ex->getLayout(id)->getViews().empty());
  EXPECT_EQ(ex->enableExport(id, false), kOk);
  // A disabled export still exists and reports 2; -1 is the answer once it has been stopped and
  // forgotten.
  EXPECT_EQ(ex->queryExport(id), 2);
  EXPECT_EQ(ex->stopExport(id), kOk);
  EXPECT_EQ(ex->queryExport(id), -1);
  // The id is no longer known after the stop, so a second stop finds no export.
  EXPECT_EQ(ex->stopExport(id), kErrDeviceNotFound);
  EXPECT_TRUE(QFile::exists(dir.filePath("x.kpx"))) << "stopping finishes the recording file";
}

}  // namespace
}  // namespace ovktest
