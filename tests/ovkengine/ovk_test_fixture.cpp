/*
 * Keeps one Qt application for the whole run and gives each test a freshly reset engine that
 * reports to a recorder. SetUp initialises the engine, joinRoom hooks the recorder to a room's
 * modules and joins, and TearDown resets again. Callbacks wait in a queue, so a step that expects
 * an answer delivers them first.
 */
#include "ovk_test_fixture.h"

#include <QApplication>

namespace ovktest {

namespace {

// The engine posts its callbacks through the Qt event loop and its render views need widgets.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "ovkengine_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    test::reset();
    test::deliverPending();
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns the object and
// deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void Recorder::add(const std::string& e) {
  if (inside) ++callbacksInside;
  events.push_back(e);
  threads.push_back(QThread::currentThread());
}

std::vector<std::string> Recorder::with(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

bool Recorder::has(const std::string& e) const {
  for (const auto& x : events)
    if (x == e) return true;
  return false;
}

void EngineTest::SetUp() {
  test::reset();
  test::setManualClock(true);
  test::setDemoParticipants(0);
  test::deliverPending();
  ASSERT_EQ(IOVKEngine::Instance()->init(&rec, "https://meet.example.test", "token-123"), kOk);
  deliver();
  ASSERT_TRUE(rec.has("onInitResult:0"));
  rec.clear();
}

// rec still exists here, so what is queued is drained before the fixture is destroyed.
void EngineTest::TearDown() {
  test::reset();
  test::deliverPending();
}

IRoom* EngineTest::joinRoom(const std::string& roomId, const std::string& password) {
  room = IRoom::obtain(roomId);
  if (!room) return nullptr;
  rec.room = room;
  // Listeners are set before join(), since the first delivery already brings the join result and
  // the room's present users and data.
  room->setListener(&rec);
  IMUserManager::getUserManager(room)->setListener(&rec);
  IMAudio::getAudio(room)->setListener(&rec);
  IMAudio::getAudio(room)->getAudioDevice()->setListener(&rec);
  IMVideo::getVideo(room)->setListener(&rec);
  IMVideo::getVideo(room)->getCameraDevice()->setListener(&rec);
  IMScreen::getScreen(room)->setListener(&rec);
  IMChat::getChat(room)->setListener(&rec);
  IMWhiteboard::getWhiteboard(room)->setListener(&rec);
  IMWhiteboard::getWhiteboard(room)->getAnnotation()->setListener(&rec);
  IRemoteCtrl::getRemoteCtrlModule(room)->getController()->setListener(&rec);
  IRemoteCtrl::getRemoteCtrlModule(room)->getControlledEnd()->setListener(&rec);
  User me;
  me.userId = "me";
  me.userName = "Me";
  // kOk only means the request was accepted: with a wrong password the room is still returned and
  // the refusal arrives as an onJoinResult event.
  if (room->join(me, password, 0) != kOk) return nullptr;
  deliver();
  return room;
}

}  // namespace ovktest
