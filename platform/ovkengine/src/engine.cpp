// The engine singleton.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "room_impl.h"
#include "sim_core.h"

namespace vexo {
namespace ovk {

using sim::Args;
using sim::Core;

namespace {

// Answers the application's engine-level calls against the simulation state in Core; the class has
// no fields of its own. init stores the listener, address and token and sets c.initialized. The
// room calls return 0 until then, while options and the encrypt type do not depend on it. A room
// call takes a call id, settles its outcome at once under the lock and leaves it to answer to post
// the listener call that carries the id. uninit and release share endSession for the teardown, and
// release also drops the rooms and settings.
class EngineImpl : public IOVKEngine {
 public:
  Result init(IListener* listener, const std::string& serverAddr, const std::string& token) override {
    LOCK_AND_LOG("IOVKEngine::init", Args()("listener", listener ? "set" : "null")
                                         .s("serverAddr", sim::loggableUrl(serverAddr))("token", sim::redacted(token))
                                         .str());
    // These four checks come before anything is stored, so a refused init leaves the listener,
    // address and token of a running session as they were.
    if (!QCoreApplication::instance()) return kErrFailed;
    // The token may have 1 to 8192 bytes.
    if (!listener || token.empty() || token.size() > 8192) return kErrInvalidParam;
    if (!validAddress(serverAddr)) return kErrInvalidParam;
    if (c.initialized) return kErrInvalidStatus;
    c.engineThread = QThread::currentThread();
    c.ensureDispatcher();
    c.engineListener = listener;
    c.serverAddr = serverAddr;
    c.token = token;
    // A result forced for onInitResult replaces the normal kOk. init itself still returns kOk
    // then: the failure reaches the caller only through the notice posted below.
    const Result outcome = c.takeForced("onInitResult").value_or(kOk);
    c.initialized = outcome == kOk;
    if (!c.initialized) {
      // After a failed outcome no listener or token stays behind, so answers posted earlier find
      // nobody to call.
      c.engineListener = nullptr;
      c.token.clear();
    }
    c.log(Core::kLogInfo, "init " + sim::loggableUrl(serverAddr) + " result " + std::to_string(outcome));
    if (!c.manual) c.startRealTime();
    // The listener is captured itself instead of being read from c.engineListener when the notice
    // runs, because a failed outcome has already cleared that field.
    c.post(nullptr, [listener, outcome] { listener->onInitResult(outcome); });
    return kOk;
  }

  Result uninit() override {
    LOCK_AND_LOG("IOVKEngine::uninit", "");
    if (!c.initialized) return kErrNotInitialized;
    endSession(c);
    return kOk;
  }

  Result release() override {
    LOCK_AND_LOG_VOID("IOVKEngine::release", "");
    if (c.initialized) endSession(c);
    // Walks a copy of the map, so that a release that changes c.rooms can not invalidate the
    // iteration.
    for (auto& r : std::map<RoomId, sim::RoomImpl*>(c.rooms)) r.second->release();
    c.rooms.clear();
    // endSession leaves the options and the encrypt type alone: they survive an uninit followed by
    // a new init and are reset here.
    c.options.clear();
    c.encryptType = 0;
    return kOk;
  }

  Result setOption(int key, const void* value) override {
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    const int size = Core::optionSize(key);
    c.logCall("IOVKEngine::setOption", Args()("key", key)("value", describe(key, value)).str());
    if (auto f = c.takeForced("IOVKEngine::setOption")) return *f;
    // A size of 0 marks a key the engine does not know. The range checks below rely on this one,
    // since they read through value.
    if (size == 0 || !value) return kErrInvalidParam;
    if (key == eo_video_codec) {
      int codec;
      // Copied out by bytes, as here and below the untyped pointer promises no alignment for the
      // type read.
      std::memcpy(&codec, value, sizeof codec);
      if (codec < vp8 || codec > h265) return kErrInvalidParam;
    }
    if (key == eo_camera_capability) {
      CameraCapability cap;
      std::memcpy(&cap, value, sizeof cap);
      // Zero is accepted in each field. The largest capability taken is 7680x4320 at 120; a width
      // of 7681 is refused.
      if (cap.width < 0 || cap.height < 0 || cap.maxFPS < 0 || cap.width > 7680 || cap.height > 4320 ||
          cap.maxFPS > 120)
        return kErrInvalidParam;
    }
    if (key == eo_playout_gain || key == eo_recording_gain) {
      float gain;
      std::memcpy(&gain, value, sizeof gain);
      // Written as a negated range so that NaN is refused too: both comparisons are false for it,
      // while a plain test for below 0 or above 20 would let it through.
      if (!(gain >= 0.f && gain <= 20.f)) return kErrInvalidParam;
    }
    const uint8* p = static_cast<const uint8*>(value);
    // Kept as raw bytes, exactly optionSize(key) of them, replacing an earlier value. getOption
    // copies the same number back, so the two must agree on the size.
    c.options[key].assign(p, p + size);
    return kOk;
  }

  Result getOption(int key, void* out) override {
    LOCK_AND_LOG_VOID("IOVKEngine::getOption", Args()("key", key).str());
    const int size = Core::optionSize(key);
    // The caller's buffer must hold optionSize(key) bytes; its real size can not be checked here.
    if (size == 0 || !out) return kErrInvalidParam;
    if (key == eo_camera_capability) {
      // The capability in force: the one set, completed with the engine's default size and rate.
      const CameraCapability cap = c.captureCapability();
      std::memcpy(out, &cap, sizeof cap);
      return kOk;
    }
    auto it = c.options.find(key);
    if (it == c.options.end()) {
      // A known option that was never set reads as zero bytes, that is false, 0 or 0.0, and is no
      // error.
      std::memset(out, 0, size_t(size));
      return kOk;
    }
    std::memcpy(out, it->second.data(), size_t(size));
    return kOk;
  }

  Result setDataEncryptType(int type) override {
    LOCK_AND_LOG_VOID("IOVKEngine::setDataEncryptType", Args()("type", type).str());
    if (type < 0 || type > 2) return kErrInvalidParam;
    c.encryptType = type;
    return kOk;
  }

  uint32 getRoom(const RoomId& roomId) override {
    LOCK_AND_LOG_VOID("IOVKEngine::getRoom", Args().s("roomId", roomId).str());
    // A return of 0 tells the caller that no answer will follow.
    if (!c.initialized) return 0;
    const uint32 id = c.nextCallId++;
    RoomInfo info;
    Result r = kErrInvalidParam;
    // The count comes first because operator[] would add an empty entry for an unknown id, which
    // infoOf would then dereference.
    if (!roomId.empty() && c.servers.count(roomId)) {
      info = infoOf(*c.servers[roomId]);
      r = kOk;
    }
    // The answer carries the room as it was at the call; changes made before it runs do not show.
    answer([id, r, info](IListener* l) { l->onGetRoomResult(id, r, info); });
    return id;
  }

  uint32 findRooms() override {
    LOCK_AND_LOG_VOID("IOVKEngine::findRooms", "");
    if (!c.initialized) return 0;
    const uint32 id = c.nextCallId++;
    RoomInfosType list;
    for (auto& s : c.servers) list.push_back(infoOf(*s.second));
    answer([id, list](IListener* l) { l->onFindRoomsResult(id, kOk, list); });
    return id;
  }

  uint32 scheduleRoom(const RoomInfo& room) override {
    LOCK_AND_LOG_VOID("IOVKEngine::scheduleRoom", Args().s("roomId", room.roomId).s("name", room.name).str());
    if (!c.initialized) return 0;
    const uint32 id = c.nextCallId++;
    RoomId rid = room.roomId;
    Result r = kOk;
    // Nine digits, from 100000000 to 999999999: a remainder of 5 gives 100000005. A number already
    // taken is refused below like an id the caller chose.
    if (rid.empty()) rid = std::to_string(100000000 + c.rand() % 900000000);
    if (rid.size() > 128 || c.servers.count(rid)) {
      r = rid.size() > 128 ? kErrInvalidParam : kErrAlreadyPublished;
    } else {
      // Called to create the room; the reference it returns is not needed.
      c.server(rid);
    }
    // Sends back rid and not room.roomId, since this is how the caller learns a generated id.
    answer([id, r, rid](IListener* l) { l->onScheduleRoomResult(id, r, rid); });
    return id;
  }

  uint32 cancelRoom(const RoomId& roomId) override {
    LOCK_AND_LOG_VOID("IOVKEngine::cancelRoom", Args().s("roomId", roomId).str());
    if (!c.initialized) return 0;
    const uint32 id = c.nextCallId++;
    Result r = kOk;
    // An unknown room is a wrong parameter. A known one is refused while it has users, and also
    // while c.rooms still holds a room object for it, even with nobody inside.
    auto it = c.servers.find(roomId);
    if (it == c.servers.end())
      r = kErrInvalidParam;
    else if (!it->second->users.empty() || c.rooms.count(roomId))
      r = kErrInvalidStatus;   // a room in use cannot be cancelled
    else
      c.servers.erase(it);
    answer([id, r, roomId](IListener* l) { l->onCancelRoomResult(id, r, roomId); });
    return id;
  }

  uint32 getUsersCount(const RoomId& roomId) override {
    LOCK_AND_LOG_VOID("IOVKEngine::getUsersCount", Args().s("roomId", roomId).str());
    if (!c.initialized) return 0;
    const uint32 id = c.nextCallId++;
    const bool known = c.servers.count(roomId) > 0;
    const uint32 n = known ? uint32(c.servers[roomId]->users.size()) : 0;
    answer([id, known, n, roomId](IListener* l) {
      l->onGetUsersCountResult(id, known ? kOk : kErrInvalidParam, n, roomId);
    });
    return id;
  }

  bool isInitialized() const override {
    LOCK_AND_LOG_VOID("IOVKEngine::isInitialized", "");
    return c.initialized;
  }

 private:
  static bool validAddress(const std::string& a) {
    // rfind from position 0 is a prefix test. It is case-sensitive, so an upper-case scheme is
    // refused.
    const bool scheme = a.rfind("http://", 0) == 0 || a.rfind("https://", 0) == 0;
    if (!scheme || a.size() > 2048) return false;
    // The first double slash is the scheme's own, so rest starts with the host. A bare scheme
    // leaves it empty, and a third slash means the host is missing.
    const std::string rest = a.substr(a.find("//") + 2);
    if (rest.empty() || rest[0] == '/') return false;
    // Refuses spaces and control characters. Without the cast, UTF-8 bytes above 127 would be
    // negative where char is signed and be refused as well.
    for (char ch : a)
      if (static_cast<unsigned char>(ch) <= ' ') return false;
    return true;
  }

  // Reads live server state, so the caller must hold the engine lock. Of the password it passes on
  // only whether there is one.
  static RoomInfo infoOf(const sim::ServerRoom& s) {
    RoomInfo info;
    info.roomId = s.id;
    info.name = s.id;
    info.hostId = s.hostId;
    info.usersCount = uint32(s.users.size());
    info.locked = s.locked;
    info.hasPassword = !s.password.empty();
    return info;
  }

  // Posts an answer to the engine listener as it is when the answer runs.
  static void answer(std::function<void(IListener*)> fn) {
    Core& c = Core::get();
    c.post(nullptr, [fn] {
      Core& core = Core::get();
      IListener* l;
      {
        // The lock covers only the read of the pointer. fn runs after it is released, so this lock
        // is not held while the listener's code runs.
        std::lock_guard<std::recursive_mutex> lock(core.mu);
        l = core.engineListener;
      }
      // After an uninit the pointer is null and the answer is dropped; after a further init it
      // goes to the new listener.
      if (l) fn(l);
    });
  }

  // Expects the lock to be held and the engine to be initialized; both callers see to that. The
  // room objects stay in c.rooms, idle, until release removes them.
  static void endSession(Core& c) {
    for (auto& r : c.rooms) {
      if (r.second->joined()) r.second->leaveServer(lr_normal);
      r.second->status = rs_idle;
    }
    // Taken before the field is cleared, as answer could no longer find the listener for the
    // closing notice.
    IListener* l = c.engineListener;
    c.initialized = false;
    c.engineListener = nullptr;
    c.token.clear();
    c.log(Core::kLogInfo, "uninit");
    if (l) {
      // The listener passed to init is the one told, even when it is replaced by a new init
      // before the notice runs.
      c.post(nullptr, [l] { l->onUninitResult(kOk); });
    }
  }

  static std::string describe(int key, const void* value) {
    // setOption logs before it checks its parameters, so a null value does arrive here.
    if (!value) return "null";
    const int size = Core::optionSize(key);
    if (key == eo_camera_capability) {
      CameraCapability cap;
      std::memcpy(&cap, value, sizeof cap);
      return std::to_string(cap.width) + "x" + std::to_string(cap.height) + "@" + std::to_string(cap.maxFPS);
    }
    if (size == int(sizeof(bool)) && key != eo_camera_capability) {
      bool b;
      std::memcpy(&b, value, sizeof b);
      return b ? "true" : "false";
    }
    // Must come before the int case: both types have four bytes, and a gain of 1.5 would otherwise
    // be logged as 1069547520.
    if (key == eo_playout_gain || key == eo_recording_gain) {
      float f;
      std::memcpy(&f, value, sizeof f);
      return std::to_string(f);
    }
    if (size == int(sizeof(int))) {
      int i;
      std::memcpy(&i, value, sizeof i);
      return std::to_string(i);
    }
    // An unknown key has size 0, matches none of the cases and ends here without its value being
    // read.
    return "?";
  }
};

}  // namespace

IOVKEngine* IOVKEngine::Instance() {
  static EngineImpl* engine = new EngineImpl();   // never destroyed: pointers stay valid
  return engine;
}

// The texts are shown to the user as they are, in the client's own language (UTF-8).
std::string IOVKEngine::getErrorMessage(int code) {
  // Error codes and two leave reasons share this switch, so their values must stay distinct or it
  // does not compile. An unlisted code is shown with its number.
  switch (code) {
    case kOk: return "成功";
    case kErrFailed: return "操作失败或不支持";
    case kErrInvalidStatus: return "当前状态下无法进行此操作";
    case kErrNotInitialized: return "引擎尚未初始化";
    case kErrNotJoined: return "尚未加入会议";
    case kErrNoCapacity: return "已达到数量上限";
    case kErrInvalidParam: return "参数无效";
    case kErrNoDevice: return "未找到设备";
    case kErrWrongPassword: return "会议密码错误";
    case kErrRoomLocked: return "会议已锁定";
    case kErrNotPublished: return "该视频流尚未发布";
    case kErrDeviceBusy: return "设备正被其他程序占用";
    case kErrAlreadyPublished: return "已经发布";
    case kErrNotPermitted: return "只有主持人可以执行此操作";
    case kErrUserNotFound: return "该参会者不在会议中";
    case kErrDeviceNotFound: return "没有该设备或视频流";
    case kErrConnection: return "无法连接服务器";
    case kErrTokenInvalid: return "令牌被拒绝";
    case kErrRemoteBusy: return "对方已在远程控制中";
    case kErrRemoteNoUser: return "该参会者没有共享桌面";
    case lr_kicked_out: return "您已被主持人移出会议";
    case lr_room_closed: return "会议已结束";
    default: return "未知错误 " + std::to_string(code);
  }
}

int IOVKEngine::setLogParams(const std::string& level, const std::string& file) {
  LOCK_AND_LOG_VOID("IOVKEngine::setLogParams", Args().s("level", level).s("file", file).str());
  // The names a caller may give, the empty one for the default.
  static const struct {
    const char* name;
    Core::LogLevel level;
  } kLevels[] = {
      {"", Core::kLogInfo},           {"info", Core::kLogInfo},   {"verbose", Core::kLogVerbose},
      {"debug", Core::kLogVerbose},   {"warning", Core::kLogWarning}, {"error", Core::kLogError},
      {"none", Core::kLogNone},
  };
  // The match is exact and case-sensitive: "debug" is found, "Debug" is refused.
  const auto named =
      std::find_if(std::begin(kLevels), std::end(kLevels), [&](const auto& l) { return level == l.name; });
  if (named == std::end(kLevels)) return kErrInvalidParam;
  const int lv = named->level;
  if (!file.empty()) {
    const QString path = QString::fromStdString(file);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Opened only to prove that the file can be written; it closes again at the end of the block.
    // Append mode creates a missing file and keeps existing content. On failure the earlier log
    // settings stay in force.
    QFile f(path);
    if (!f.open(QIODevice::Append | QIODevice::Text)) return kErrFailed;
  }
  c.setLog(lv, file);
  c.log(Core::kLogInfo, "log level " + (level.empty() ? std::string("info") : level));
  return kOk;
}

}  // namespace ovk
}  // namespace vexo
