// The pictures of the local screen share: a screen (or the chosen region of it) or one of this
// program's windows, photographed through Qt at the room's screen frame rate. Without a display to
// photograph (no Qt GUI application, a window that is gone) the share still sends pictures: the
// simulation's test pattern, labelled as the share, so that the others never see a frozen wall.

#include "screen_share.h"
#include "os/QueuedHandoff.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>

namespace vexo {
namespace ovk {
namespace sim {

namespace {

constexpr int kDefaultFrameRate = 15;
constexpr int kMaxFrameRate = 60;
// Pictures larger than this are scaled down (proportions kept) before they are sent.
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

struct ScreenFeed {
  ScreenWindow source;
  DeviceId deviceId;
  uint64 generation = 0;          // tells a feed's pending step from a later feed's
  std::shared_ptr<FrameCopy> last;   // what the others received last
  // last, for the room's exports (kept by them across the times they cannot read the room).
  std::shared_ptr<SharedPicture> published = std::make_shared<SharedPicture>();
  // The latest photograph taken on the GUI thread for a step that ran elsewhere (the display
  // belongs to the GUI thread); such a step sends it rather than the test pattern.
  QImage posted;
  uint64 sent = 0;
};

// guarded by Core::mu
std::map<RoomImpl*, ScreenFeed>& feeds() {
  static std::map<RoomImpl*, ScreenFeed> f;
  return f;
}
uint64 g_nextGeneration = 1;  // guarded by Core::mu

bool roomLives(RoomImpl* room) {
  for (const auto& r : Core::get().rooms)
    if (r.second == room) return room->alive;
  return false;
}

int frameInterval(RoomImpl* room) {
  int rate = kDefaultFrameRate;
  auto it = room->options.find(ro_screen_frame_rate);
  if (it != room->options.end()) {
    try {
      rate = std::stoi(it->second);
    } catch (...) {
      rate = kDefaultFrameRate;
    }
  }
  rate = std::max(1, std::min(kMaxFrameRate, rate));
  return 1000 / rate;
}

// The share region of a screen in the screen's own pixels; the whole screen for a region that
// is empty or not inside it.
QRect shareRegion(const ScreenWindowExt& ext, const QSize& size) {
  const QRect whole(QPoint(0, 0), size);
  if (ext.width <= 0.f || ext.height <= 0.f) return whole;
  const QRect r(int(size.width() * ext.x / 100.f), int(size.height() * ext.y / 100.f),
                int(size.width() * ext.width / 100.f), int(size.height() * ext.height / 100.f));
  const QRect inside = r.intersected(whole);
  return inside.isEmpty() ? whole : inside;
}

// One picture of the share as the others receive it: I420 with even sides.
std::shared_ptr<FrameCopy> makeFrame(RoomImpl* room, const ScreenFeed& feed, int64 now) {
  auto frame = std::make_shared<FrameCopy>();
  frame->time = now;
  QImage picture = grabShareSource(feed.source);
  if (picture.isNull()) picture = feed.posted;
  if (picture.isNull()) {
    room->deviceSize(feed.deviceId, frame->width, frame->height);
    std::string sub;
    uint32 seed = 0;
    const std::string label = room->deviceLabel(feed.deviceId, sub, seed);
    drawTestPattern(frame->data, frame->width, frame->height, label, sub, now, seed);
    return frame;
  }
  if (picture.width() > kMaxWidth || picture.height() > kMaxHeight)
    picture = picture.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const int width = std::max(2, picture.width() & ~1);
  const int height = std::max(2, picture.height() & ~1);
  picture = picture.convertToFormat(QImage::Format_ARGB32);
  if (picture.width() != width || picture.height() != height)
    picture = picture.copy(0, 0, width, height);
  std::vector<uint32> argb(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const uint32*>(picture.constScanLine(y));
    std::copy(line, line + width, argb.begin() + size_t(y) * width);
  }
  argbToI420(argb.data(), width, height, frame->data);
  frame->width = width;
  frame->height = height;
  return frame;
}

void step(RoomImpl* room, uint64 generation) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  auto it = feeds().find(room);
  if (it == feeds().end() || it->second.generation != generation) return;
  const SimUser* me = roomLives(room) ? room->selfUser() : nullptr;
  if (!me || !me->screenPublished || me->screen.id != it->second.deviceId) {
    feeds().erase(it);
    return;
  }
  ScreenFeed& feed = it->second;
  feed.last = makeFrame(room, feed, c.simNow);
  feed.published->set(feed.last);
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    // The next step sends what the GUI thread photographs now.
    const ScreenWindow source = feed.source;
    QMetaObject::invokeMethod(
        app,
        os::handedOff([room, generation, source] {
          const QImage shot = grabShareSource(source);
          std::lock_guard<std::recursive_mutex> guard(Core::get().mu);
          auto f = feeds().find(room);
          if (!shot.isNull() && f != feeds().end() && f->second.generation == generation) f->second.posted = shot;
        }),
        Qt::QueuedConnection);
  }
  ++feed.sent;
  for (const auto& s : std::map<IVideoRenderSink*, SinkBinding>(c.sinks))
    if (s.second.room == room && s.second.deviceId == feed.deviceId)
      deliverFrame(room, nullptr, s.first, feed.deviceId, feed.last);
  c.scheduleIn(frameInterval(room), [room, generation] { step(room, generation); });
}

// The room's feed while its local user still publishes that share. A room released while it
// shared leaves its entry behind (its steps stop at the next run); a later room at the same
// address must not take it for its own.
ScreenFeed* liveFeed(RoomImpl* room) {
  auto it = room ? feeds().find(room) : feeds().end();
  if (it == feeds().end() || !roomLives(room)) return nullptr;
  const SimUser* me = room->selfUser();
  if (!me || !me->screenPublished || me->screen.id != it->second.deviceId) return nullptr;
  return &it->second;
}

ScreenFeed* feedOf(const RoomId& roomId) { return liveFeed(Core::get().roomOf(roomId)); }

}  // namespace

QImage grabShareSource(const ScreenWindow& source) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
  // Qt's display connection belongs to the GUI thread.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return QImage();
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return QImage();
  bool ok = false;
  const qulonglong handle = QString::fromStdString(source.handle).toULongLong(&ok, 10);
  if (!ok) return QImage();
  if (source.type == 2) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(WId(handle)).toImage() : QImage();
  }
  if (source.type != 1) return QImage();
  QScreen* screen = handle < qulonglong(screens.size()) ? screens[int(handle)] : QGuiApplication::primaryScreen();
  const QRect geometry = screen->geometry();
  const QRect region = shareRegion(source.ext, geometry.size());
  // For window 0 the screen takes coordinates relative to its own top-left corner.
  const QPixmap shot = screen->grabWindow(0, region.x(), region.y(), region.width(), region.height());
  return shot.toImage();
}

void startScreenFeed(RoomImpl* room, const ScreenWindow& source, const DeviceId& deviceId) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  for (auto it = feeds().begin(); it != feeds().end();)
    it = roomLives(it->first) ? std::next(it) : feeds().erase(it);
  ScreenFeed feed;
  feed.source = source;
  feed.deviceId = deviceId;
  feed.generation = g_nextGeneration++;
  const uint64 generation = feed.generation;
  feeds()[room] = feed;
  c.scheduleIn(0, [room, generation] { step(room, generation); });
}

void stopScreenFeed(RoomImpl* room) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  feeds().erase(room);
}

bool screenFeedRunning(RoomImpl* room, const DeviceId& deviceId) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  const ScreenFeed* feed = liveFeed(room);
  return feed && feed->deviceId == deviceId;
}

std::vector<QRect> shareScreens() {
  std::vector<QRect> out;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
  {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    for (const test::ScreenArea& a : Core::get().screens) out.emplace_back(a.x, a.y, a.width, a.height);
  }
  if (!out.empty()) return out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
  return out;
}

QRect shareSourceRect(const ScreenWindow& source) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QRect();
  const std::vector<QRect> screens = shareScreens();
  bool ok = false;
  const qulonglong handle = QString::fromStdString(source.handle).toULongLong(&ok, 10);
  if (!ok || screens.empty()) return QRect();
  if (source.type == 2) {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->winId() == WId(handle)) return w->frameGeometry();
    return QRect();
  }
  // A screen that is gone: the primary one, as the photographs take it.
  const QRect geometry = handle < screens.size() ? screens[size_t(handle)] : screens.front();
  return shareRegion(source.ext, geometry.size()).translated(geometry.topLeft());
}

void SharedPicture::set(std::shared_ptr<FrameCopy> frame) {
  std::lock_guard<std::mutex> lock(mu_);
  frame_ = std::move(frame);
}

std::shared_ptr<FrameCopy> SharedPicture::get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frame_;
}

std::shared_ptr<const SharedPicture> sharedPictureOf(const RoomId& roomId, const DeviceId& deviceId) {
  const ScreenFeed* feed = feedOf(roomId);
  return feed && feed->deviceId == deviceId ? feed->published : nullptr;
}

void scaleI420(const FrameCopy& picture, int width, int height, std::vector<uint8>& out) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.assign(size_t(width) * height + 2 * size_t(cw) * ch, 0);
  if (picture.width <= 0 || picture.height <= 0) return;
  const int pcw = (picture.width + 1) / 2, pch = (picture.height + 1) / 2;
  const uint8* planes[3] = {picture.data.data(), picture.data.data() + size_t(picture.width) * picture.height,
                            picture.data.data() + size_t(picture.width) * picture.height + size_t(pcw) * pch};
  const int fromW[3] = {picture.width, pcw, pcw}, fromH[3] = {picture.height, pch, pch};
  const int toW[3] = {width, cw, cw}, toH[3] = {height, ch, ch};
  uint8* to = out.data();
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < toH[p]; ++y) {
      const uint8* line = planes[p] + size_t(y * fromH[p] / toH[p]) * fromW[p];
      for (int x = 0; x < toW[p]; ++x) *to++ = line[x * fromW[p] / toW[p]];
    }
  }
}

}  // namespace sim

namespace test {

uint64 sentScreenFrames(const RoomId& roomId) {
  std::lock_guard<std::recursive_mutex> lock(sim::Core::get().mu);
  const sim::ScreenFeed* feed = sim::feedOf(roomId);
  return feed ? feed->sent : 0;
}

bool lastSentScreenPicture(const RoomId& roomId, std::vector<uint32>& argb, int& width, int& height) {
  std::lock_guard<std::recursive_mutex> lock(sim::Core::get().mu);
  const sim::ScreenFeed* feed = sim::feedOf(roomId);
  if (!feed || !feed->last) return false;
  const sim::FrameCopy& f = *feed->last;
  const int cw = (f.width + 1) / 2;
  const uint8* y = f.data.data();
  const uint8* u = y + size_t(f.width) * f.height;
  const uint8* v = u + size_t(cw) * ((f.height + 1) / 2);
  argb.assign(size_t(f.width) * f.height, 0);
  sim::i420ToArgb(y, f.width, u, cw, v, cw, f.width, f.height, argb.data());
  width = f.width;
  height = f.height;
  return true;
}

}  // namespace test
}  // namespace ovk
}  // namespace vexo
