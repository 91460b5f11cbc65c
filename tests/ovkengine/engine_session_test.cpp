// The engine session: init, uninit, release, options, the engine log, and the contract that
// callbacks are posted to the init thread and never made from inside the causing call.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstring>

#include "os/QueuedHandoff.h"
#include "ovk_test_fixture.h"

namespace ovktest {
namespace {

// Takes the engine through start, options, log and shutdown, with a Recorder as its listener. A
// call returns a result code at once, while its outcome is queued and reaches the recorder when
// the test delivers pending callbacks or, in the worker case, when that thread's event loop runs.
// Events are compared as text such as "onInitResult:0", so order and arguments are checked
// together. The engine comes from Instance() and outlasts a single case, so the fixture resets it
// and empties the queue both before and after the body.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset();
    test::setManualClock(true);
    // Emptying the queue after the reset keeps leftovers out of this case, where exact numbers of
    // pending callbacks are expected.
    test::deliverPending();
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so rec still exists while the
    // remaining callbacks are delivered.
    test::reset();
    test::deliverPending();
  }
  IOVKEngine* engine = IOVKEngine::Instance();
  Recorder rec;
};

TEST_F(SessionTest, InitResultIsPostedNotCalledInside) {
  // The flag marks the span of the init call; a callback made within it would show in
  // callbacksInside, which must stay 0.
  rec.inside = true;
  ASSERT_EQ(engine->init(&rec, "https://meet.example.test", "tok"), kOk);
  rec.inside = false;
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(test::pendingCallbacks(), 1);
  EXPECT_EQ(test::deliverPending(), 1);
  ASSERT_EQ(rec.events, std::vector<std::string>{"onInitResult:0"});
  EXPECT_EQ(rec.threads[0], QThread::currentThread());
  EXPECT_EQ(rec.callbacksInside, 0);
  EXPECT_TRUE(engine->isInitialized());
}

struct InitCase {
  const char* name;
  bool listener;
  const char* address;
  const char* token;
  int expected;
};

TEST_F(SessionTest, InitRefusesBadArguments) {
  // Each row spoils one argument and leaves the others valid, so a refusal can be put down to that
  // argument.
  const InitCase cases[] = {
      {"null listener", false, "https://meet.example.test", "tok", kErrInvalidParam},
      {"empty address", true, "", "tok", kErrInvalidParam},
      {"address without scheme", true, "meet.example.test", "tok", kErrInvalidParam},
      {"address without host", true, "https:///path", "tok", kErrInvalidParam},
      {"address with a space", true, "https://meet example", "tok", kErrInvalidParam},
      {"empty token", true, "https://meet.example.test", "", kErrInvalidParam},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine->init(c.listener ? &rec : nullptr, c.address, c.token), c.expected) << c.name;
    EXPECT_FALSE(engine->isInitialized()) << c.name;
  }
  // A refused init that had still posted a result would be seen here, not before delivery.
  test::deliverPending();
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(SessionTest, InitTwiceUninitAndRelease) {
  EXPECT_EQ(engine->uninit(), kErrNotInitialized);
  ASSERT_EQ(engine->init(&rec, "http://localhost:8080", "tok"), kOk);
  EXPECT_EQ(engine->init(&rec, "http://localhost:8080", "tok"), kErrInvalidStatus);
  EXPECT_EQ(engine->uninit(), kOk);
  // The session is over as soon as uninit returns; its result is still waiting in the queue at
  // this point.
  EXPECT_FALSE(engine->isInitialized());
  test::deliverPending();
  // The refused calls, uninit before init and the second init, leave no events behind.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"onInitResult:0", "onUninitResult:0"}));
  // A new session after uninit, as the client signs in again.
  ASSERT_EQ(engine->init(&rec, "http://localhost:8080", "tok2"), kOk);
  ASSERT_NE(IRoom::obtain("500"), nullptr);
  EXPECT_EQ(engine->release(), kOk);
  EXPECT_FALSE(engine->isInitialized());
  EXPECT_EQ(IRoom::obtain("500"), nullptr);   // no rooms without a session
}

TEST_F(SessionTest, ForcedInitFailureArrivesAsResult) {
  test::forceResult("onInitResult", kErrTokenInvalid);
  ASSERT_EQ(engine->init(&rec, "https://meet.example.test", "tok"), kOk);
  test::deliverPending();
  // The forced code replaces the outcome, not the return value: init still answered kOk, and the
  // failure comes as 1041.
  EXPECT_EQ(rec.events, std::vector<std::string>{"onInitResult:1041"});
  EXPECT_FALSE(engine->isInitialized());
  // The forced result was used up: the next init succeeds.
  ASSERT_EQ(engine->init(&rec, "https://meet.example.test", "tok"), kOk);
  EXPECT_TRUE(engine->isInitialized());
}

TEST_F(SessionTest, OptionsBeforeInitAndAfterRelease) {
  const int codec = 1;
  const bool on = true;
  const float gain = 1.5f;
  CameraCapability cap;
  cap.width = 1280;
  cap.height = 720;
  cap.maxFPS = 25;
  // The key decides what the pointer must point to: here an int, a bool, a float and a
  // CameraCapability.
  EXPECT_EQ(engine->setOption(eo_video_codec, &codec), kOk);
  EXPECT_EQ(engine->setOption(eo_use_magnification, &on), kOk);
  EXPECT_EQ(engine->setOption(eo_playout_gain, &gain), kOk);
  EXPECT_EQ(engine->setOption(eo_camera_capability, &cap), kOk);
  // Starting at -1 shows up a getOption that reports kOk without writing a value.
  int codecOut = -1;
  EXPECT_EQ(engine->getOption(eo_video_codec, &codecOut), kOk);
  EXPECT_EQ(codecOut, 1);
  CameraCapability capOut;
  EXPECT_EQ(engine->getOption(eo_camera_capability, &capOut), kOk);
  EXPECT_EQ(capOut.width, 1280);
  EXPECT_EQ(capOut.height, 720);
  EXPECT_EQ(capOut.maxFPS, 25);
  // Values out of range, unknown keys and null pointers are refused.
  const int badCodec = 9;
  const float badGain = -1.f;
  EXPECT_EQ(engine->setOption(eo_video_codec, &badCodec), kErrInvalidParam);
  EXPECT_EQ(engine->setOption(eo_playout_gain, &badGain), kErrInvalidParam);
  EXPECT_EQ(engine->setOption(77, &on), kErrInvalidParam);
  EXPECT_EQ(engine->setOption(eo_simulcast, nullptr), kErrInvalidParam);
  EXPECT_EQ(engine->release(), kOk);
  EXPECT_EQ(engine->setOption(eo_simulcast, &on), kOk);
  EXPECT_EQ(IOVKEngine::setLogParams("info", ""), kOk);
}

TEST_F(SessionTest, EngineLogHoldsNoToken) {
  QTemporaryDir dir;
  // The logs folder does not exist in the fresh temporary directory, so opening the file further
  // down also proves that it was created.
  const std::string file = QDir(dir.path()).filePath("logs/ovk.log").toStdString();
  EXPECT_EQ(IOVKEngine::setLogParams("loud", file), kErrInvalidParam);
  ASSERT_EQ(IOVKEngine::setLogParams("verbose", file), kOk);
  ASSERT_EQ(engine->init(&rec, "https://meet.example.test", "secret-token-42"), kOk);
  IRoom* room = IRoom::obtain("77");
  ASSERT_NE(room, nullptr);
  User me;
  me.userId = "u1";
  me.userName = "U";
  room->join(me, "secret-password-7", 0);
  QFile f(QString::fromStdString(file));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray log = f.readAll();
  // Without these two checks an empty log would pass the searches for the secrets.
  EXPECT_TRUE(log.contains("IOVKEngine::init"));
  EXPECT_TRUE(log.contains("IRoom::join"));
  EXPECT_FALSE(log.contains("secret-token-42"));
  EXPECT_FALSE(log.contains("secret-password-7"));
  // Turns the log off before dir goes out of scope and its folder is deleted.
  IOVKEngine::setLogParams("none", "");
}

TEST_F(SessionTest, ErrorMessages) {
  EXPECT_EQ(IOVKEngine::getErrorMessage(0), "成功");
  EXPECT_EQ(IOVKEngine::getErrorMessage(kErrWrongPassword), "会议密码错误");
  EXPECT_EQ(IOVKEngine::getErrorMessage(4242), "未知错误 4242");
}

TEST_F(SessionTest, RoomQueriesAnswerThroughTheListener) {
  ASSERT_EQ(engine->init(&rec, "https://meet.example.test", "tok"), kOk);
  RoomInfo info;
  info.roomId = "900";
  const uint32 scheduled = engine->scheduleRoom(info);
  EXPECT_NE(scheduled, 0u);
  // The participant makes the count 1 and puts the room in use, which is why the cancel below is
  // refused with 1002.
  test::addParticipant("900", "p1", "P1");
  engine->getUsersCount("900");
  engine->getRoom("900");
  engine->getRoom("nope");
  engine->cancelRoom("900");   // in use: refused
  test::deliverPending();
  EXPECT_TRUE(rec.has("onScheduleRoomResult:0:900"));
  EXPECT_TRUE(rec.has("onGetUsersCountResult:0:1:900"));
  EXPECT_TRUE(rec.has("onGetRoomResult:0:900:1"));
  // The fields are result, room id and count: an unknown room answers with an empty id and 0.
  EXPECT_TRUE(rec.has("onGetRoomResult:1008::0"));
  EXPECT_TRUE(rec.has("onCancelRoomResult:1002:900"));
}

// The engine initialised on a worker thread calls its listeners on that thread.
TEST_F(SessionTest, CallbacksRunOnTheInitThread) {
  QThread worker;
  worker.start();
  QObject anchor;
  // A call invoked through anchor runs on the thread it lives on, so init and join below happen on
  // the worker.
  anchor.moveToThread(&worker);
  std::atomic<bool> done{false};
  QMetaObject::invokeMethod(&anchor, os::handedOff([&] {
    engine->init(&rec, "https://meet.example.test", "tok");
    IRoom* room = IRoom::obtain("42");
    room->setListener(&rec);
    User me;
    me.userId = "w";
    room->join(me, "", 0);
    QTimer::singleShot(0, [&] { done = true; });
  }));
  while (!done) QThread::yieldCurrentThread();
  // Let the worker's loop run the posted callbacks.
  std::atomic<bool> drained{false};
  // Queued behind the callbacks already posted to that thread, so drained turns true after they
  // have run.
  QMetaObject::invokeMethod(&anchor, os::handedOff([&] { drained = true; }), Qt::QueuedConnection);
  while (!drained) QThread::yieldCurrentThread();
  worker.quit();
  // The recorder was filled on the worker; waiting for its end makes reading the events here free
  // of a race.
  worker.wait();
  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0], "onInitResult:0");
  EXPECT_TRUE(rec.has("onJoinResult:0"));
  for (QThread* t : rec.threads) EXPECT_EQ(t, &worker);
  test::reset();
}

}  // namespace
}  // namespace ovktest
