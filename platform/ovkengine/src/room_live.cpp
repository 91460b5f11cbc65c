// The engine's side of a room's live: the push itself is the server's stream (live_push.cpp);
// here it is started for a joined room and watched until the server has taken its first frames
// or the push has failed, and the outcome is handed to the caller's thread.
#include "ovkengine/ovk_live.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

#include "ovkengine/ovk_test_control.h"
#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace {

constexpr int kPollMs = 100;

// One watch per room: the timer that polls the push and the caller's answer.
struct Watch {
  std::unique_ptr<QTimer> timer;
  std::function<void(Result)> done;
  std::chrono::steady_clock::time_point deadline;
  bool taken = false;
};
std::map<RoomId, Watch>& watches() {
  static std::map<RoomId, Watch> w;
  return w;
}

void finish(const RoomId& id, Result r) {
  auto it = watches().find(id);
  if (it == watches().end()) return;
  std::function<void(Result)> done = std::move(it->second.done);
  it->second.timer.reset();
  if (r == kOk)
    it->second.taken = true;
  else
    watches().erase(it);
  if (r != kOk) test::stopLivePush(id);
  if (done) done(r);
}

void poll(const RoomId& id) {
  auto it = watches().find(id);
  if (it == watches().end() || it->second.taken) return;
  const int64 frames = test::livePushFrames(id);
  if (frames > 0) {
    finish(id, kOk);
  } else if (frames < 0 || std::chrono::steady_clock::now() >= it->second.deadline) {
    finish(id, kErrConnection);
  }
}

}  // namespace

Result startRoomLive(IRoom* room, const std::string& publishUrl, std::function<void(Result)> done, int timeoutMs) {
  if (!room) return kErrInvalidParam;
  const RoomId id = room->getRoomId();
  {
    sim::Core& c = sim::Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    sim::RoomImpl* r = c.roomOf(id);
    if (!r || !r->joined()) return kErrNotJoined;
  }
  if (watches().count(id)) return kErrAlreadyPublished;
  const int started = test::startLivePush(id, publishUrl);
  if (started != kOk) return started;
  Watch& w = watches()[id];
  w.done = std::move(done);
  w.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 10000);
  w.timer.reset(new QTimer);
  w.timer->setInterval(kPollMs);
  QObject::connect(w.timer.get(), &QTimer::timeout, [id] { poll(id); });
  w.timer->start();
  return kOk;
}

Result stopRoomLive(const RoomId& id) {
  watches().erase(id);
  return test::stopLivePush(id) == kOk ? kOk : kErrNotPublished;
}

bool isRoomLive(IRoom* room) {
  if (!room) return false;
  auto it = watches().find(room->getRoomId());
  return it != watches().end() && it->second.taken;
}

}  // namespace ovk
}  // namespace vexo
