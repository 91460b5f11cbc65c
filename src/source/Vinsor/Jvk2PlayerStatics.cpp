// The library's entry surface: named players with reference counts, the file probe (also on
// a task thread), the log set-up, and the plain functions for programs without the classes.

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "FFmpegPlayer.h"
#include "IJvk2Player.h"
#include "comm/comm_log.h"
#include "ffmpeg_util.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "source_address.h"
#include "vinsor_api.h"

namespace {

using PlayerObject = rtc::RefCountedObject<FFmpegPlayer>;

// Live sources have no end; this is what their duration reads.
constexpr int64_t kLiveDuration = 4294967295LL;
constexpr int kResultBadArguments = 1000;
// CreatePlayerObj uses this one name, so repeated calls give the same player with one more
// reference, and each call needs its own DestroyPlayerObj.
constexpr char kSharedPlayerName[] = "vinsor";

// Held by create from the lookup to the filing of the new player, so two threads asking for the
// same new name cannot both make one.
std::mutex g_instances_lock;
// Each holds one reference.
std::map<std::string, PlayerObject*> g_instances;  // guarded by g_instances_lock

std::atomic<int> g_task_number{0};

// The whole probe of a file gets the time an open of the player gets.
struct ProbeDeadline {
  // A point on the rtc::TimeMillis clock, not a length of time.
  int64_t end_ms;
};

// FFmpeg calls this while it waits on input, and any value but 0 makes it give up. With end_ms at
// 15000 it returns 0 at 15000 and 1 from 15001 on. The probe also calls it directly to learn
// whether time ran out.
int probeInterrupt(void* opaque) {
  return rtc::TimeMillis() > static_cast<const ProbeDeadline*>(opaque)->end_ms ? 1 : 0;
}

// The plain interface's record of a player.
struct Listerner {
  VinsorResultCallback result = nullptr;
  VinsorAudioCallback audio = nullptr;
  VinsorVideoCallback video = nullptr;
  // Copied into the functions given to the player and handed back as the first argument of the
  // program's callbacks.
  int user = 0;
};
std::mutex g_listeners_lock;
// createPlayer files a record and the last destroy removes it. A player obtained only through
// CreatePlayerObj has none, so the plain callback setters do nothing for it.
std::map<IJvk2Player*, Listerner> g_listeners;  // guarded by g_listeners_lock

// Files a callback in the record of a handle that createPlayer made and gives the record's
// user value; false (nothing filed) for a null handle or one without a record.
bool fileCallback(IJvk2Player** handle, const std::function<void(Listerner&)>& set, int* user) {
  if (!handle || !*handle) return false;
  // Released on return, so the callers below register with the player without holding it; that is
  // why the user value is copied out.
  std::lock_guard<std::mutex> lock(g_listeners_lock);
  auto it = g_listeners.find(*handle);
  if (it == g_listeners.end()) return false;
  set(it->second);
  *user = it->second.user;
  return true;
}

// Called with g_instances_lock held.
void logInstance(vexo::LoggingSeverity severity, const char* method, const char* what, const IJvk2Player* player,
                 int refs, const std::string& name) {
  KZM_LOG_V(severity) << method << ": " << what << static_cast<const void*>(player) << " ref:" << refs
                      << " name:" << name << " insts:" << g_instances.size();
}

// Runs a function once on its own named thread.
class Task : public rtc::Runnable {
 public:
  explicit Task(std::function<void()> body) : body_(std::move(body)) {}
  void Run(rtc::Thread* thread) override {
    body_();
    KZM_LOG(LS_INFO) << "Task Done: " << thread->name();
  }

 private:
  std::function<void()> body_;
};

}  // namespace

// ---- statics

void IJvk2Player::initUtil() {
  // Threads that arrive during the first run wait until it is done, so no player is made before
  // the network set-up has finished. A failed set-up is logged and does not stop the caller.
  static std::once_flag once;
  std::call_once(once, [] {
    rtc::LogMessage::LogThreads(true);
    rtc::LogMessage::LogTimestamps(true);
    const int r = avformat_network_init();
    if (r != 0) KZM_LOG_FUNC(LS_INFO, "initUtil") << " avformat_network_init failed. ret:" << r;
  });
}

// Looks the name up and makes a player only when there is none. Every successful call must be
// matched by one destroy, whether it made the player or found it.
IJvk2Player* IJvk2Player::create(const std::string& name) {
  static const char* kMethod = "IJvk2Player::create";
  if (name.empty()) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "invalid params. name is empty";
    return nullptr;
  }
  installFFmpegLogHook();
  initUtil();
  std::lock_guard<std::mutex> lock(g_instances_lock);
  auto it = g_instances.find(name);
  if (it != g_instances.end()) {
    const int refs = it->second->AddRef();
    logInstance(vexo::LS_INFO, kMethod, "find obj:", it->second, refs, name);
    return it->second;
  }
  PlayerObject* player = new PlayerObject(name);
  // The count starts at 0, so this makes it 1: the reference that the map entry and the first
  // caller share.
  player->AddRef();
  if (!player->init()) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "init failed. name:" << name;
    // Drops the only reference, which deletes the player. It was not yet in the map, so a later
    // create with this name starts afresh.
    player->Release();
    return nullptr;
  }
  g_instances[name] = player;
  logInstance(vexo::LS_INFO, kMethod, "newa obj:", player, player->RefCount(), name);
  return player;
}

// Gives back one reference and, when it was the last, takes the player out of both maps before
// stopping it. The pointer must still be a live player, because its name is read before the
// lookup.
void IJvk2Player::destroy(IJvk2Player* player) {
  static const char* kMethod = "IJvk2Player::destroy";
  if (!player) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "invalid inst null.";
    return;
  }
  PlayerObject* object = nullptr;
  const std::string name = player->getName();
  {
    std::lock_guard<std::mutex> lock(g_instances_lock);
    auto it = g_instances.find(name);
    // The name alone is not enough: the entry must be this very object, or another player's
    // reference would be given back.
    if (it == g_instances.end() || static_cast<IJvk2Player*>(it->second) != player) {
      KZM_LOG_FUNC(LS_ERROR, kMethod) << "invalid inst, obj:" << static_cast<const void*>(player) << " name:" << name
                                      << " insts:" << g_instances.size();
      return;
    }
    object = it->second;
    const int refs = object->AddRef();  // a local reference, released last
    // The local reference is counted too. With two creates outstanding the count goes from 2 to 3,
    // so one owner remains and the player lives on; with one it goes from 1 to 2, and the player
    // is ended below.
    if (refs >= 3) {
      object->Release();  // the caller's
      logInstance(vexo::LS_INFO, kMethod, "rela obj:", object, object->RefCount() - 1, name);
      object->Release();
      return;
    }
    // Removed while the lock is held, so a create with the same name from here on makes a new
    // player instead of finding the one being stopped.
    g_instances.erase(it);
    logInstance(vexo::LS_INFO, kMethod, "dela obj:", object, refs - 1, name);
  }
  {
    // Taken only after the instance lock has been released, so this function does not hold both at
    // once.
    std::lock_guard<std::mutex> lock(g_listeners_lock);
    g_listeners.erase(object);
  }
  // Neither lock is held here, so other players can be created and destroyed while this one stops.
  // The local reference keeps the object alive through both calls.
  object->stop();
  object->uninit();
  object->Release();  // the caller's (the map's)
  object->Release();  // the local one: the player goes with it
}

// Fills the record step by step and returns it from wherever the probe ends, so a caller sees a
// failure as a record with neither audio nor video.
IJvk2Player::_PlayingInfo IJvk2Player::getFilePlayingInfo(const std::string& path) {
  static const char* kMethod = "IJvk2Player::getFilePlayingInfo";
  _PlayingInfo info;
  std::memset(static_cast<void*>(&info), 0, sizeof(info));  // the padding too: the record is copied byte for byte
  // The memset also wiped the member defaults, so the one default that is not zero is put back.
  info.videoCodec = vexo::ovk::kH264;
  info.realtime = isStreamUrl(path.c_str());
  KZM_LOG_FUNC(LS_INFO, kMethod) << redactAddress(path) << (info.realtime ? " realtime" : "");
  // Audio and video are assumed for a live address; codecs, sizes and rates keep their starting
  // values because nothing is opened.
  if (info.realtime) {
    info.hasAudio = info.hasVideo = true;
    info.duration = kLiveDuration;
    return info;
  }
  // Checked before the open, since opening something like a named pipe can block until another
  // program writes to it.
  if (isLocalNonRegularFile(path)) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "not a regular file, refused.";
    return info;
  }
  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "Could not allocate context.";
    return info;
  }
  ProbeDeadline deadline{rtc::TimeMillis() + FFmpegPlayer::kOpenTimeoutMs};
  // Set before the open so that the open itself is covered. The deadline is a local of this
  // function, so ic must not be used after it returns.
  ic->interrupt_callback.callback = probeInterrupt;
  ic->interrupt_callback.opaque = &deadline;
  AVDictionary* options = nullptr;
  // rw_timeout is in microseconds, so 5000 ms would become 5000000; the 64-bit product keeps the
  // multiplication from overflowing. It limits a single read or write, while the deadline limits
  // the whole probe.
  if (isRemoteName(path))
    av_dict_set(&options, "rw_timeout", std::to_string(int64_t{FFmpegPlayer::kOpenTimeoutMs} * 1000).c_str(), 0);
  // Freed after ic, which reads through it.
  std::unique_ptr<HttpSource> http;
  const int r = FFmpegPlayer::openSource(&ic, path, &options, &http);
  // Frees whatever entries the open left in the dictionary, on success and on failure alike.
  av_dict_free(&options);
  if (r < 0) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "avformat_open_input failed. err:" << avErrorString(r);
    return info;
  }
  const int found = FFmpegPlayer::findStreamInfo(ic);
  // Time is checked whatever findStreamInfo returned. An error within the time does not end the
  // probe: the streams known so far are still reported.
  if (probeInterrupt(&deadline)) {
    // What a cut-off probe found is not known to be right: nothing is reported.
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "probe ran past its time. err:" << avErrorString(found);
    avformat_close_input(&ic);
    return info;
  }
  av_dump_format(ic, 0, redactAddress(path).c_str(), 0);
  // The fallback when av_find_best_stream picks nothing: the first stream of the type, or -1 when
  // there is none.
  auto first_of = [ic](AVMediaType type) {
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
    return -1;
  };
  int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) v = first_of(AVMEDIA_TYPE_VIDEO);
  // Passing the video stream makes FFmpeg prefer audio of the same program, which matters in files
  // that carry several; -1 states no preference.
  int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
  if (a < 0) a = first_of(AVMEDIA_TYPE_AUDIO);
  if (v >= 0) FFmpegPlayer::fillPlayingInfo(info, ic->streams[v], false);
  if (a >= 0) FFmpegPlayer::fillPlayingInfo(info, ic->streams[a], true);
  // The length the player plays: from the source's start, not from 0 of a container that
  // begins later.
  if (a >= 0 || v >= 0) {
    info.duration = FFmpegPlayer::playingDuration(ic, a >= 0 ? ic->streams[a] : nullptr,
                                                  v >= 0 ? ic->streams[v] : nullptr, false);
  } else if (ic->duration > 0) {
    // FFmpeg counts this duration in microseconds: 12345678 becomes 12345 ms. An unknown duration
    // is a negative value and leaves 0.
    info.duration = ic->duration / 1000;
  }
  avformat_close_input(&ic);
  return info;
}

// Despite its own thread the call blocks: Join waits until func has returned. That is what lets
// the task capture path and func by reference.
bool IJvk2Player::asyncGetFilePlayingInfo(const std::string& path, FileInfoFunc func) {
  if (path.empty() || !func) return false;
  Task task([&] { func(path, 0, getFilePlayingInfo(path)); });
  rtc::Thread thread;
  // Counted up before use, so the first thread is "task:1".
  thread.SetName("task:" + std::to_string(++g_task_number), nullptr);
  if (!thread.Start(&task)) return false;
  thread.Join();
  return true;
}

int IJvk2Player::setLogParams(const std::string& params, std::function<void(const std::string&)> sink) {
  // Set first, so the FFmpeg version is in place when the log is set up.
  vexo::setBannerExtra(std::string(" ffmpeg:") + av_version_info());
  return vexo::setLogParamsSink(params, std::move(sink));
}

int IJvk2Player::setLogParams(const std::string& params, const std::string& file) {
  vexo::setBannerExtra(std::string(" ffmpeg:") + av_version_info());
  return vexo::setLogParamsFile(params, file);
}

void IJvk2Player::enableLogicLog(bool on) { vexo::enableLogicLog(on); }

// ---- plain functions

extern "C" {

// A null name becomes an empty one, which create refuses.
IJvk2Player* createPlayer(const char* name, int user) {
  IJvk2Player* player = IJvk2Player::create(name ? name : "");
  if (!player) return nullptr;
  std::lock_guard<std::mutex> lock(g_listeners_lock);
  Listerner record;
  record.user = user;
  // A second call with the same name replaces the record, user value included. Callbacks already
  // set keep the old user value, since they carry their own copy.
  g_listeners[player] = record;
  return player;
}

// The function given to the player holds copies of user and callback, so it needs neither the
// record nor its lock when it runs. A null callback silences the results.
void setResultPlay(IJvk2Player** handle, VinsorResultCallback callback) {
  int user = 0;
  if (!fileCallback(handle, [callback](Listerner& r) { r.result = callback; }, &user)) return;
  (*handle)->setResultCb([user, callback](void* p, int code, const std::string& text) {
    if (callback) callback(user, p, code, text.c_str());
  });
}

void setAudioDataOutpu(IJvk2Player** handle, const uint8_t* app, VinsorAudioCallback callback) {
  int user = 0;
  if (!fileCallback(handle, [callback](Listerner& r) { r.audio = callback; }, &user)) return;
  (*handle)->getAudioDataListener()->setOutputCb(
      app, [user, callback](unsigned ts, const unsigned char* data, unsigned len, unsigned rate, unsigned channels,
                            const unsigned char* a) {
        if (callback) callback(user, ts, data, len, rate, channels, a);
      });
}

void setVideoDataOutpu(IJvk2Player** handle, const uint8_t* app, VinsorVideoCallback callback) {
  int user = 0;
  if (!fileCallback(handle, [callback](Listerner& r) { r.video = callback; }, &user)) return;
  (*handle)->getVideoDataListener()->setOutputCb(
      app, [user, callback](unsigned ts, const unsigned char* data, unsigned len, unsigned w, unsigned h, int rotation,
                            bool key, unsigned char flag, const unsigned char* a) {
        if (callback) callback(user, ts, data, len, w, h, rotation, key, flag, a);
      });
}

// Needs no record, unlike the callback setters, so it also works for a player from
// CreatePlayerObj.
void setAudioOutPutCodec(IJvk2Player** handle, vexo::ovk::AudioCodecInst codec) {
  if (handle && *handle) (*handle)->getAudioDataListener()->setOutputCodec(codec);
}

void setVideoOutPutCodec(IJvk2Player** handle, int codec) {
  if (handle && *handle) (*handle)->getVideoDataListener()->setOutputCodec(codec);
}

void setForceTranscode(IJvk2Player** handle, bool force) {
  if (handle && *handle) (*handle)->getVideoDataListener()->setForceTranscode(force);
}

bool playFile(IJvk2Player** handle, const char* path) {
  if (!handle || !*handle) return false;
  return (*handle)->play(path ? path : "");
}

void stopFile(IJvk2Player** handle) {
  if (handle && *handle) (*handle)->stop();
}

// out must have room for the 48 bytes of the record; a null out is returned without probing.
void* getFilePlayingInfo(void* out, const char* path) {
  if (!out) return out;
  const IJvk2Player::_PlayingInfo info = IJvk2Player::getFilePlayingInfo(path ? path : "");
  std::memcpy(out, &info, sizeof(info));
  return out;
}

// The result is 0 in every case; a player that could not be made shows as a null in *out.
int CreatePlayerObj(IJvk2Player** out) {
  if (out) *out = IJvk2Player::create(kSharedPlayerName);
  return 0;
}

void DestroyPlayerObj(IJvk2Player* player) {
  if (player) IJvk2Player::destroy(player);
}

// *size is the room in buf including the final NUL and is not changed. With 16, at most 15
// characters of the text are copied and the rest is cut off without an error.
int GetFilePlayingInfo(const char* path, char* buf, int* size) {
  if (!path || !buf || !size || *size <= 0) return kResultBadArguments;
  const std::string text = IJvk2Player::toString(IJvk2Player::getFilePlayingInfo(path));
  const size_t n = std::min(text.size(), static_cast<size_t>(*size - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return 0;
}

}  // extern "C"
