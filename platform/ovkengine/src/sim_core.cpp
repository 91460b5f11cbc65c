/*
 * Holds the simulation's shared state in one Core and drives it by a simulated clock. Work enters
 * through scheduleIn as timed events; advance, called with a time span by the real-time timer or
 * directly, runs those due with mu held, and three repeating ticks travel in the same queue.
 * Callbacks for the program take another path: post queues them on a Qt object, by default the
 * dispatcher that lives in the engine's thread. The mutex mu is recursive, so an event may call
 * back into the Core, while the log has its own lock and can be written with or without mu. The
 * free functions at the end prepare text for the log and convert or draw I420 pictures.
 */
#include "sim_core.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "os/QueuedHandoff.h"
#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

// Counts the callbacks that are queued and not yet run or dropped: every copy of a posted
// functor holds one of these.
struct PendingMark {
  std::atomic<int>* counter;
  explicit PendingMark(std::atomic<int>* c) : counter(c) { ++*counter; }
  // The mark has no move constructor, so moving a functor copies it too. Above zero the counter
  // therefore means callbacks are outstanding, not exactly how many.
  PendingMark(const PendingMark& o) : counter(o.counter) { ++*counter; }
  PendingMark& operator=(const PendingMark&) = delete;
  ~PendingMark() { --*counter; }
};

constexpr int64 kFrameIntervalMs = 66;   // about 15 frames a second
constexpr int64 kAudioIntervalMs = 500;
constexpr int64 kStatsIntervalMs = 1000;

}  // namespace

// The pointer leads into users itself, so changes made through it change the room's record; null
// when nobody has that id.
SimUser* ServerRoom::find(const UserId& id) {
  for (auto& u : users)
    if (u.user.userId == id) return &u;
  return nullptr;
}

const SimUser* ServerRoom::find(const UserId& id) const {
  for (auto& u : users)
    if (u.user.userId == id) return &u;
  return nullptr;
}

Core& Core::get() {
  static Core* core = new Core();   // lives for the whole process, also past static destruction
  return *core;
}

Core::Core() {
  resetDevices();
}

// A linear congruential generator that wraps at 32 bits. The low 8 bits are dropped because they
// repeat with short periods, so results lie below 2^24. After resetAll the same order of calls
// gives the same numbers.
uint32 Core::rand() {
  rngState = rngState * 1664525u + 1013904223u;
  return rngState >> 8;
}

namespace {

// Makes the device named the list's only one and the current one; the device, for its other
// fields.
template <class Device>
Device& onlyDevice(std::vector<Device>& list, DeviceId& current, const char* id, const char* name) {
  // Replaces whatever the list held; the reference returned is good until the list changes again.
  list.assign(1, Device());
  list[0].id = id;
  list[0].name = name;
  current = id;
  return list[0];
}

}  // namespace

// Takes no lock: the constructor runs it before anyone else can reach the Core, and resetAll holds
// mu around it.
void Core::resetDevices() {
  onlyDevice(cameras, defaultCamera, "local-camera-0", "Simulated Camera").status = cs_closed;
  busyCameras.clear();
  onlyDevice(microphones, currentMicrophone, "local-microphone-0", "Simulated Microphone").volume = kDefaultVolume;
  onlyDevice(speakers, currentSpeaker, "local-speaker-0", "Simulated Speaker").volume = kDefaultVolume;
  micVolume = kDefaultVolume;
  speakerVolume = kDefaultVolume;
  fakeAudioEnabled = false;
  fakeAudioLevel = 0;
}

std::vector<Microphone> Core::listMicrophones() const {
  std::vector<Microphone> out = microphones;
  // The fake device is added to the returned copy only, so microphones never contains it and it
  // disappears as soon as fakeAudioEnabled is off.
  if (fakeAudioEnabled) {
    Microphone fake;
    fake.id = fakeMicrophoneId();
    fake.name = "Fake Microphone";
    fake.volume = int(micVolume);
    out.push_back(fake);
  }
  return out;
}

// Creates the room on first use. The map owns it through a pointer, so the reference survives
// later insertions, but not the clearing of servers in resetAll.
ServerRoom& Core::server(const RoomId& id) {
  auto it = servers.find(id);
  if (it != servers.end()) return *it->second;
  auto room = std::make_unique<ServerRoom>();
  room->id = id;
  room->createdAt = simNow;
  // Taken before the move, after which room is null.
  ServerRoom& ref = *room;
  servers[id] = std::move(room);
  return ref;
}

RoomImpl* Core::roomOf(const RoomId& id) {
  auto it = rooms.find(id);
  return it == rooms.end() ? nullptr : it->second;
}

void Core::forgetSink(IVideoRenderSink* sink) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  sinks.erase(sink);
}

// ---- clock -----------------------------------------------------------------------------------

void Core::scheduleIn(int64 delayMs, std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  scheduleTicks();
  // The key is due time, then a running number, so events due at the same moment run in the order
  // they were scheduled. With the clock at 100, delays of 0 and -5 both become due at 100 and keep
  // their order.
  events.emplace(std::make_pair(simNow + std::max<int64>(0, delayMs), eventSeq++), std::move(fn));
}

// Events that are added meanwhile and fall due by the end run in this same call. An event that
// keeps rescheduling itself with delay 0 would therefore never let the loop finish.
void Core::advance(int64 ms) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  scheduleTicks();
  const int64 end = simNow + std::max<int64>(0, ms);
  while (!events.empty() && events.begin()->first.first <= end) {
    auto it = events.begin();
    // While an event runs the clock shows its due time, so a delay it schedules counts from there
    // and not from the end of the span.
    simNow = std::max(simNow, it->first.first);
    // The entry leaves the queue before its function runs: a nested advance would otherwise find
    // it still first and run it again.
    auto fn = std::move(it->second);
    events.erase(it);
    fn();
  }
  simNow = end;
}

// Called with mu held. The flag lets the loops start once for the process; resetAll leaves both
// the flag and the queued events alone, so they go on across a reset.
void Core::scheduleTicks() {
  if (ticksScheduled_) return;
  ticksScheduled_ = true;
  // Self-rescheduling steps; each does nothing while no room is joined.
  struct Loop {
    static void run(Core* c, int64 interval, void (Core::*step)()) {
      c->events.emplace(std::make_pair(c->simNow + interval, c->eventSeq++), [c, interval, step] {
        (c->*step)();
        // The clock still stands at this tick's due time, so the steps don't drift: started at 0,
        // frames fall at 66, 132 and 198.
        run(c, interval, step);
      });
    }
  };
  Loop::run(this, kFrameIntervalMs, &Core::frameTick);
  Loop::run(this, kAudioIntervalMs, &Core::audioTick);
  // Where audio and statistics meet, as at 1000 ms, statistics run first: their event was queued a
  // full second earlier, the audio one only at 500.
  Loop::run(this, kStatsIntervalMs, &Core::statsTick);
}

void Core::startRealTime() {
  QObject* d = ensureDispatcher();
  if (!d) return;
  // A QTimer must be created and started in the thread it lives in, hence the detour through the
  // dispatcher's queue.
  QMetaObject::invokeMethod(
      d,
      os::handedOff([this, d] {
        // Read when the queued step runs, so a switch to manual made after the call still keeps
        // the timer from starting.
        if (manual) return;
        if (!realTimer_) {
          realTimer_ = new QTimer(d);
          realTimer_->setInterval(20);
          QObject::connect(realTimer_, &QTimer::timeout, [this] {
            const int64 t = realClock_.elapsed();
            // At most 200 ms are made up per timeout. After a stall of 5 s the clock moves 200 ms
            // and the other 4800 are dropped, since realLast_ takes the full time; the simulation
            // falls behind instead of bursting.
            const int64 step = std::min<int64>(200, t - realLast_);
            realLast_ = t;
            if (step > 0) advance(step);
          });
        }
        // A second start while the timer runs changes nothing. After a stop the clock begins at 0
        // again, so the time spent stopped is not simulated.
        if (!realTimer_->isActive()) {
          realClock_.start();
          realLast_ = 0;
          realTimer_->start();
        }
      }),
      Qt::QueuedConnection);
}

void Core::stopRealTime() {
  if (!dispatcher) return;
  QMetaObject::invokeMethod(
      dispatcher,
      os::handedOff([this] {
        if (realTimer_) realTimer_->stop();
      }),
      Qt::QueuedConnection);
}

// ---- posting ---------------------------------------------------------------------------------

QObject* Core::ensureDispatcher() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  // Without an engine thread the callbacks go to the application's thread. A dispatcher living
  // elsewhere is replaced, and the real-time timer goes with it until startRealTime is called
  // again.
  QThread* target = engineThread ? engineThread : app->thread();
  if (dispatcher && dispatcher->thread() == target) return dispatcher;
  if (dispatcher) {
    realTimer_ = nullptr;   // deleted with its parent
    // A thread that has ended (or is gone) runs no deferred delete any more.
    QThread* home = dispatcher->thread();
    if (!home || home->isFinished())
      delete dispatcher;
    else
      dispatcher->deleteLater();
  }
  // Created without a parent, because Qt refuses to move an object that has one to another thread.
  dispatcher = new QObject();
  dispatcher->setObjectName("ovkengine.dispatcher");
  if (dispatcher->thread() != target) dispatcher->moveToThread(target);
  return dispatcher;
}

// The callback is queued even when the caller is already in the receiver's thread, so fn never
// runs inside post and under the locks its caller holds.
void Core::post(QObject* ctx, std::function<void()> fn) {
  if (!ctx) ctx = ensureDispatcher();
  if (!ctx) return;   // no Qt application: nobody could receive the callback
  // Counted before the hand-over, so that pending cannot read zero between queuing and delivery.
  PendingMark mark(&pending);
  std::atomic<int>* done = &delivered;
  QMetaObject::invokeMethod(
      ctx,
      os::handedOff([mark, fn, done] {
        // Raised before fn, so a callback that looks at delivered finds itself included, while
        // pending still counts it until its functor is destroyed.
        ++*done;
        fn();
      }),
      Qt::QueuedConnection);
}

// ---- options ---------------------------------------------------------------------------------

int Core::optionSize(int key) {
  switch (key) {
    case eo_camera_capability: return int(sizeof(CameraCapability));
    case eo_published_quality:
    case eo_video_ratio:
    case eo_subscribe_quality:
    case eo_video_codec: return int(sizeof(int));
    case eo_publish_option:
    case eo_audio_aec:
    case eo_audio_ae_echo:
    case eo_audio_ae_echo_delay:
    case eo_render_use_capture:
    case eo_simulcast:
    case eo_use_magnification: return int(sizeof(bool));
    case eo_playout_gain:
    case eo_recording_gain: return int(sizeof(float));
    default: return 0;
  }
}

CameraCapability Core::captureCapability() const {
  CameraCapability cap;
  auto it = options.find(eo_camera_capability);
  // A value of another size is ignored, as the copy below would read past its end or fill the
  // structure in part.
  if (it != options.end() && it->second.size() == sizeof(CameraCapability))
    std::memcpy(&cap, it->second.data(), sizeof cap);
  // Width and height fall back together: 1280 x 0 becomes 640 x 480, not 1280 x 480. The frame
  // rate is judged on its own.
  if (cap.width <= 0 || cap.height <= 0) {
    cap.width = 640;
    cap.height = 480;
  }
  if (cap.maxFPS <= 0) cap.maxFPS = 15;
  return cap;
}

// ---- log -------------------------------------------------------------------------------------

void Core::setLog(int level, const std::string& file) {
  std::lock_guard<std::mutex> lock(logMu);
  logLevel = level;
  logFile = file;
}

// The file is opened and closed for each line, so a new path from setLog applies from the next
// line on. A file that cannot be opened loses the line silently.
void Core::log(int level, const std::string& text) {
  std::lock_guard<std::mutex> lock(logMu);
  if (logFile.empty() || level < logLevel || logLevel >= kLogNone) return;
  QFile f(QString::fromStdString(logFile));
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  static const char* names[] = {"sensitive", "verbose", "info", "warning", "error", "none"};
  // The level is clamped to an index of names, so kLogNone must stay the index of its last entry.
  const QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz").toUtf8() + " [" +
                          names[std::min<int>(kLogNone, std::max(0, level))] + "] " + QByteArray::fromStdString(text) + "\n";
  f.write(line);
}

// ---- test control state ----------------------------------------------------------------------

std::optional<int> Core::takeForced(const std::string& name) {
  auto it = forced.find(name);
  if (it == forced.end()) return std::nullopt;
  const int code = it->second.first;
  // A positive count is used up: code 1001 with count 2 answers two calls and is then gone. A
  // count of 0 or less stays until it is removed elsewhere.
  if (it->second.second > 0 && --it->second.second == 0) forced.erase(it);
  return code;
}

void Core::logCall(const std::string& name, const std::string& args) {
  test::CallRecord r;
  r.time = simNow;
  r.name = name;
  r.args = args;
  calls.push_back(r);
  // Trimmed in bulk so that the costly shift is rare: the 20001st record drops the oldest 10000
  // and leaves 10001.
  if (calls.size() > 20000) calls.erase(calls.begin(), calls.begin() + 10000);
  log(kLogVerbose, name + "(" + args + ")");
}

int Core::demoParticipants() {
  // A count set explicitly wins, 0 included; a negative one, as after resetAll, hands the choice
  // to the environment.
  if (demoCount >= 0) return demoCount;
  const char* env = std::getenv("OVK_DEMO_PARTICIPANTS");
  if (!env || !*env) return 0;
  char* end = nullptr;
  const long n = std::strtol(env, &end, 10);
  // The whole text must be a number: "5x" gives 0, while "40" is cut to 12 below.
  if (!end || *end != '\0' || n < 0) return 0;
  return int(std::min<long>(n, 12));
}

void Core::resetAll() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  // Iterates over a copy, since release may take the room out of rooms and invalidate the
  // iterator.
  for (auto& r : std::map<RoomId, RoomImpl*>(rooms)) r.second->release();
  rooms.clear();
  servers.clear();
  sinks.clear();
  initialized = false;
  engineThread = nullptr;
  engineListener = nullptr;
  serverAddr.clear();
  token.clear();
  encryptType = 0;
  options.clear();
  forced.clear();
  calls.clear();
  demoCount = -1;
  keepAliveMs = 10000;
  screens.clear();
  setLog(kLogInfo, std::string());
  resetDevices();
  rngState = 12345;
}

// ---- text helpers ----------------------------------------------------------------------------

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A line break is written as two characters, so that a logged call stays on one line.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string redacted(const std::string& secret) { return secret.empty() ? "\"\"" : "***"; }

std::string loggableUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url.empty() ? url : "***";
  const size_t hostStart = scheme + 3;
  size_t pathStart = url.find('/', hostStart);
  std::string host = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  // The last @ counts, so one inside the password doesn't leave the rest of it in the host.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = "***@" + host.substr(at + 1);
  std::string out = url.substr(0, hostStart) + host;
  if (pathStart == std::string::npos) return out;
  const size_t second = url.find('/', pathStart + 1);
  out += url.substr(pathStart, second == std::string::npos ? std::string::npos : second - pathStart);
  if (second != std::string::npos && second + 1 < url.size()) out += "/***";
  return out;
}

// The 32-bit FNV-1a hash, equal on every run and platform; bytes are taken unsigned so that the
// signedness of char doesn't matter.
uint32 hashOf(const std::string& s) {
  uint32 h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// ---- pictures --------------------------------------------------------------------------------

static inline uint8 clamp8(int v) { return uint8(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void argbToI420(const uint32* argb, int width, int height, std::vector<uint8>& i420) {
  // Chroma sides round up so that odd pictures keep their last column and row: 5 x 3 has 3 x 2
  // chroma planes and takes 15 + 6 + 6 = 27 bytes.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  i420.resize(size_t(width) * height + 2 * size_t(cw) * ch);
  uint8* y = i420.data();
  uint8* u = y + size_t(width) * height;
  uint8* v = u + size_t(cw) * ch;
  for (int row = 0; row < height; ++row) {
    const uint32* p = argb + size_t(row) * width;
    for (int col = 0; col < width; ++col) {
      const int r = (p[col] >> 16) & 0xff, g = (p[col] >> 8) & 0xff, b = p[col] & 0xff;
      // Integer BT.601 in limited range: black gives 16, and white (220 * 255 + 128) >> 8 = 219,
      // plus 16, gives 235.
      y[size_t(row) * width + col] = clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
  }
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      int r = 0, g = 0, b = 0, n = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int yy = row * 2 + dy, xx = col * 2 + dx;
          // On an odd edge the 2 x 2 block is averaged over the pixels that exist. Its top left
          // one always does, so n is at least 1.
          if (yy >= height || xx >= width) continue;
          const uint32 px = argb[size_t(yy) * width + xx];
          r += (px >> 16) & 0xff;
          g += (px >> 8) & 0xff;
          b += px & 0xff;
          ++n;
        }
      }
      r /= n;
      g /= n;
      b /= n;
      u[size_t(row) * cw + col] = clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[size_t(row) * cw + col] = clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

void i420ToArgb(const uint8* y, int strideY, const uint8* u, int strideU, const uint8* v, int strideV, int width,
                int height, uint32* argb) {
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Undoes the limited range: for white c is 219, and (298 * 219 + 128) >> 8 is 255 again.
      // Each chroma sample serves its whole 2 x 2 block.
      const int c = y[size_t(row) * strideY + col] - 16;
      const int d = u[size_t(row / 2) * strideU + col / 2] - 128;
      const int e = v[size_t(row / 2) * strideV + col / 2] - 128;
      const int r = (298 * c + 409 * e + 128) >> 8;
      const int g = (298 * c - 100 * d - 208 * e + 128) >> 8;
      const int b = (298 * c + 516 * d + 128) >> 8;
      argb[size_t(row) * width + col] = 0xff000000u | (uint32(clamp8(r)) << 16) | (uint32(clamp8(g)) << 8) | clamp8(b);
    }
  }
}

// The frame only points into i420, which must hold all three planes and be neither resized nor
// destroyed while the frame is in use.
VideoFrame frameOver(const std::vector<uint8>& i420, int width, int height, int64 timeMs) {
  VideoFrame f;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  f.width = width;
  f.height = height;
  f.y = i420.data();
  f.u = f.y + size_t(width) * height;
  f.v = f.u + size_t(cw) * ch;
  f.strideY = width;
  f.strideU = cw;
  f.strideV = cw;
  f.timestampMs = timeMs;
  return f;
}

void drawTestPattern(std::vector<uint8>& i420, int width, int height, const std::string& label,
                     const std::string& subLabel, int64 timeMs, uint32 seed) {
  QImage img(width, height, QImage::Format_RGB32);
  const int hue = int(seed % 360);
  QLinearGradient grad(0, 0, width, height);
  grad.setColorAt(0, QColor::fromHsv(hue, 140, 120));
  grad.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 60));
  QPainter p(&img);
  p.fillRect(img.rect(), grad);
  // A bar that sweeps across and a ball that bounces, so that motion is visible.
  const double t = double(timeMs) / 1000.0;
  // One sweep takes 4 s, from just outside the left edge to the right one. At width 640 and seed 0
  // the bar starts at -80 and stands at 0.5 * 720 - 80 = 280 after 2 s.
  const int barX = int((std::fmod(t * 0.25 + (seed % 100) / 100.0, 1.0)) * (width + width / 8)) - width / 8;
  p.fillRect(QRect(barX, 0, std::max(2, width / 8), height), QColor(255, 255, 255, 60));
  const int r = std::max(4, height / 10);
  // The centre moves within 10 to 90 percent of the room left by the radius, so the ball never
  // leaves the picture.
  const double bx = (0.5 + 0.4 * std::sin(t * 1.3 + seed)) * (width - 2 * r) + r;
  const double by = (0.5 + 0.4 * std::cos(t * 1.7 + seed * 0.5)) * (height - 2 * r) + r;
  p.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 240));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(bx, by), r, r);
  // Text needs the GUI application's font database; a console process gets the picture only.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QFont f = p.font();
    f.setPixelSize(std::max(10, height / 7));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(img.rect().adjusted(8, 8, -8, -height / 4), Qt::AlignCenter | Qt::TextWordWrap,
               QString::fromStdString(label));
    f.setPixelSize(std::max(8, height / 16));
    f.setBold(false);
    p.setFont(f);
    // Minutes, seconds and tenths: 83450 ms reads 01:23.4.
    const QString clock = QString("%1:%2.%3")
                              .arg(timeMs / 60000, 2, 10, QChar('0'))
                              .arg((timeMs / 1000) % 60, 2, 10, QChar('0'))
                              .arg((timeMs / 100) % 10);
    const QString stamp = subLabel.empty() ? clock : QString::fromStdString(subLabel) + "  " + clock;
    p.drawText(img.rect().adjusted(8, 0, -8, -8), Qt::AlignHCenter | Qt::AlignBottom, stamp);
  }
  p.end();
  // RGB32 has four bytes per pixel, so its rows carry no padding and can be read as one packed
  // array.
  argbToI420(reinterpret_cast<const uint32*>(img.constBits()), width, height, i420);
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
