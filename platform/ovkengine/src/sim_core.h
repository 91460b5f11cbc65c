#pragma once
// Inner state of the simulated engine: one process-wide core holding the clock, the event
// queue, the posting of callbacks, the options, the local devices, the rooms as the server
// sees them and the test-control settings.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovkengine/ovk_test_control.h"
#include "ovkengine/ovkengine.h"

namespace vexo {
namespace ovk {
namespace sim {

class RoomImpl;

// One participant as the server sees it.
struct SimUser {
  User user;
  bool local = false;
  MicrophoneStatus mic = ms_closed;
  int baseLevel = 45;
  double phase = 0.0;
  bool cameraPublished = false;
  Camera camera;
  bool screenPublished = false;
  ScreenWindow screen;
  std::vector<std::string> inbox;
  int ctrlAnswer = 1;
  int64 ctrlDelay = 400;
  // What the host's room-wide rules took (room_rules.cpp), given back on their release.
  bool micClosedByRule = false;
  bool cameraStoppedByRule = false;
};

// A room as the server sees it; lives from the first mention of its id until reset.
struct ServerRoom {
  RoomId id;
  std::string password;
  bool locked = false;
  UserId hostId;
  // Who opened the room: the first participant to announce himself as its host. He takes the
  // role back whenever he announces himself again, as the owner's client does on every opening
  // of his room, also after he handed the role over and left.
  UserId ownerId;
  std::vector<SimUser> users;   // join order; the local user included while joined
  std::map<String, std::pair<String, UserId>> appData;   // key -> (value, writer)
  std::vector<String> appDataOrder;                       // keys in first-write order
  std::map<String, UserId> appDataHost;                   // key -> the host when it was written
  std::vector<Whiteboard> boards;
  std::map<BoardId, std::vector<std::string>> annotations;
  int64 createdAt = 0;
  bool demoAdded = false;

  SimUser* find(const UserId& id);
  const SimUser* find(const UserId& id) const;
};

struct SinkBinding {
  RoomImpl* room = nullptr;     // null for an RTSP client's sink
  void* owner = nullptr;        // the RTSP client when room is null
  DeviceId deviceId;
};

class Core {
 public:
  static Core& get();

  // The engine's one lock: every public call of the engine takes it for its whole work, and
  // the simulation's events run under it. Recursive, because an event or a call may call
  // another public call. Never held while a listener is called back (callbacks are posted).
  std::recursive_mutex mu;

  // ---- clock and events ----
  // Not guarded: read by the real-time timer on the dispatcher's thread without mu.
  bool manual = false;
  // guarded by mu:
  int64 simNow = 0;
  uint64 eventSeq = 0;
  std::multimap<std::pair<int64, uint64>, std::function<void()>> events;
  void scheduleIn(int64 delayMs, std::function<void()> fn);
  void advance(int64 ms);
  void startRealTime();
  void stopRealTime();

  // ---- posting ----
  // Not guarded: stopRealTime reads it without mu.
  QObject* dispatcher = nullptr;
  QThread* engineThread = nullptr;  // guarded by mu
  std::atomic<int> pending{0};
  std::atomic<int> delivered{0};
  QObject* ensureDispatcher();
  // Queues fn to run on the engine thread; when ctx is deleted first, fn never runs.
  void post(QObject* ctx, std::function<void()> fn);

  // ---- engine session ----
  // guarded by mu:
  bool initialized = false;
  IOVKEngine::IListener* engineListener = nullptr;
  std::string serverAddr;
  std::string token;   // kept for the session only; never logged
  int encryptType = 0;
  uint32 nextCallId = 1;

  // ---- options ----
  std::map<int, std::vector<uint8>> options;  // guarded by mu
  static int optionSize(int key);   // 0 for an unknown key
  CameraCapability captureCapability() const;

  // ---- engine log ----
  // How much a line matters; a line is written when it matters at least as much as logLevel.
  enum LogLevel { kLogVerbose = 1, kLogInfo = 2, kLogWarning = 3, kLogError = 4, kLogNone = 5 };
  // log() runs with mu held and without it (an RTSP reader's failure, a render view's
  // creation): the log has a lock of its own, taken last and held for nothing else.
  std::mutex logMu;
  // guarded by logMu:
  int logLevel = kLogInfo;
  std::string logFile;
  void log(int level, const std::string& text);
  void setLog(int level, const std::string& file);

  // ---- local devices ----
  // guarded by mu:
  std::vector<Camera> cameras;
  std::set<DeviceId> busyCameras;
  DeviceId defaultCamera;
  std::vector<Microphone> microphones;
  std::vector<Speaker> speakers;
  DeviceId currentMicrophone;
  DeviceId currentSpeaker;
  static constexpr uint32 kDefaultVolume = 200;   // of every device in a fresh process
  uint32 micVolume = kDefaultVolume;
  uint32 speakerVolume = kDefaultVolume;
  bool fakeAudioEnabled = false;
  int fakeAudioLevel = 0;
  void resetDevices();
  std::vector<Microphone> listMicrophones() const;
  static DeviceId fakeMicrophoneId() { return "fake-microphone"; }

  // ---- rooms ----
  // guarded by mu:
  std::map<RoomId, std::unique_ptr<ServerRoom>> servers;
  std::map<RoomId, RoomImpl*> rooms;   // the client's room objects
  ServerRoom& server(const RoomId& id);
  RoomImpl* roomOf(const RoomId& id);

  // ---- render sinks ----
  std::map<IVideoRenderSink*, SinkBinding> sinks;  // guarded by mu
  void forgetSink(IVideoRenderSink* sink);

  // ---- test control ----
  // guarded by mu (takeForced and logCall expect it held):
  std::map<std::string, std::pair<int, int>> forced;   // name -> (code, times left; <0 always)
  std::optional<int> takeForced(const std::string& name);
  std::vector<test::CallRecord> calls;
  void logCall(const std::string& name, const std::string& args);
  int demoCount = -1;    // -1: from the environment
  int demoParticipants();
  int64 keepAliveMs = 10000;
  std::vector<test::ScreenArea> screens;   // empty: the display's own

  // ---- pseudo-random numbers, the same sequence in every run ----
  uint32 rngState = 12345;  // guarded by mu
  uint32 rand();
  double rand01() { return (rand() % 10000) / 10000.0; }

  // Everything back to the state of a fresh process (the clock mode stays).
  void resetAll();

  // Periodic simulation steps.
  void frameTick();
  void audioTick();
  void statsTick();

 private:
  Core();
  // Not guarded: the real-time timer lives on the dispatcher's thread and runs there without
  // mu; ensureDispatcher forgets realTimer_ under mu.
  QTimer* realTimer_ = nullptr;
  QElapsedTimer realClock_;
  int64 realLast_ = 0;
  bool ticksScheduled_ = false;  // guarded by mu
  void scheduleTicks();           // expects mu held
};

// Takes the engine's lock for the rest of the calling method, logs the call, and returns the
// result a test has forced on this call, if any.
#define LOCK_AND_LOG(name, args)                     \
  Core& c = Core::get();                             \
  std::lock_guard<std::recursive_mutex> lock(c.mu);  \
  c.logCall(name, args);                             \
  if (auto forcedCode = c.takeForced(name)) return *forcedCode

// The same for a call on which no result can be forced (one that returns nothing among them).
#define LOCK_AND_LOG_VOID(name, args)                \
  Core& c = Core::get();                             \
  std::lock_guard<std::recursive_mutex> lock(c.mu);  \
  c.logCall(name, args)

// Text helpers for the call log.
std::string quote(const std::string& s);
std::string redacted(const std::string& secret);
// A media address fit for logs: no user name or password, and no stream key (the path after
// its first part is replaced by "***").
std::string loggableUrl(const std::string& url);

// "key=value, key=value" built from pairs.
class Args {
 public:
  template <class T>
  Args& operator()(const char* name, const T& value) {
    if (!first_) os_ << ", ";
    first_ = false;
    os_ << name << "=" << value;
    return *this;
  }
  Args& s(const char* name, const std::string& value) { return (*this)(name, quote(value)); }
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
  bool first_ = true;
};

// Draws one frame of the moving test pattern into I420 planes (packed: Y, then U, then V).
void drawTestPattern(std::vector<uint8>& i420, int width, int height, const std::string& label,
                     const std::string& subLabel, int64 timeMs, uint32 seed);
// Converts packed I420 into 0xAARRGGBB pixels.
void i420ToArgb(const uint8* y, int strideY, const uint8* u, int strideU, const uint8* v, int strideV, int width,
                int height, uint32* argb);
// Converts 0xAARRGGBB pixels into packed I420 (BT.601, limited range).
void argbToI420(const uint32* argb, int width, int height, std::vector<uint8>& i420);
// Fills a frame record over packed I420 data.
VideoFrame frameOver(const std::vector<uint8>& i420, int width, int height, int64 timeMs);

uint32 hashOf(const std::string& s);

// The tone (Hz) that stands for the voice of the nth participant heard (from 0): 300 Hz, then
// 150 Hz apart, so that a recording tells the voices apart.
inline double participantToneHz(size_t n) {
  constexpr double kFirstToneHz = 300.0;
  constexpr double kToneStepHz = 150.0;
  return kFirstToneHz + kToneStepHz * double(n);
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
