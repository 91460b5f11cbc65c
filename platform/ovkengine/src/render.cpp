// Render views: a child surface over the client's widget that draws the streams' pictures.

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

class RenderViewImpl;

// One stream's place in a view, holding only its latest picture. The view owns its sinks, which is
// why the plain pointer back to it is enough. renderFrame fills the picture and
// Surface::paintEvent draws it.
class SinkImpl : public IVideoRenderSink {
 public:
  SinkImpl(RenderViewImpl* v, int id, int z, int m, QRectF area) : view(v), streamId(id), zOrder(z), mode(m), part(area) {}
  int32 renderFrame(const VideoFrame& frame) override;
  void setEnabled(bool on) override { enabled = on; }

  RenderViewImpl* view;
  int streamId;
  int zOrder;
  int mode;
  QRectF part;   // fractions of the surface
  // The two flags stop different things. With enabled off, frames are dropped before conversion;
  // with started off they are still converted and counted, but the surface does not paint them.
  bool enabled = true;
  bool started = true;
  // Frames come on the thread that initialised the engine, the surface paints on the widgets'.
  mutable std::mutex pictureMu;
  QImage picture;   // guarded by pictureMu
  uint64 frames = 0;   // guarded by pictureMu
};

// Lets mouse events through to the client's widget and follows its size.
class Surface : public QWidget {
 public:
  Surface(QWidget* host, RenderViewImpl* v) : QWidget(host), view(v) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt is told not to prepare a background because paintEvent fills the whole surface itself. If
    // that fill went, stale pixels would show between the pictures.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(host->rect());
    // Qt does not resize a plain child with its parent, so the surface watches the host's events
    // to keep covering it.
    host->installEventFilter(this);
    show();
  }
  RenderViewImpl* view;
  bool onTop = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parent() && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
      setGeometry(parentWidget()->rect());
      if (onTop) raise();
    }
    // Returning false lets the host still handle the event itself.
    return false;
  }
  void paintEvent(QPaintEvent*) override;
};

class RenderViewImpl : public IVideoRenderView {
 public:
  // Without a host there is no surface, yet streams can be added and their sinks go on keeping
  // pictures and counts; only the painting is missing.
  RenderViewImpl(QWidget* host, bool fullScreen, bool fill) : defaultMode(fill ? 1 : 0) {
    if (host) {
      surface = new Surface(host, this);
      surface->onTop = fullScreen;
      surface->raise();
    }
  }
  // The order matters: forgetSink is called while the sinks still exist, and the surface is
  // deleted before the streams map goes, because paintEvent walks that map.
  ~RenderViewImpl() override {
    Core& c = Core::get();
    for (auto& s : streams) c.forgetSink(s.second.get());
    delete surface.data();
  }

  IVideoRenderSink* addRenderStream(int streamId, int zOrder, int mode, float left, float top, float right,
                                    float bottom) override {
    LOCK_AND_LOG_VOID("IVideoRenderView::addRenderStream",
                      Args()("streamId", streamId)("zOrder", zOrder)("mode", mode).str());
    if (streams.count(streamId)) return nullptr;
    // The edges are fractions of the surface and must enclose some area. Left 0.5, top 0, right 1,
    // bottom 0.5 is stored as x 0.5, y 0, width 0.5, height 0.5: the top right quarter.
    if (left < 0 || top < 0 || right > 1 || bottom > 1 || right <= left || bottom <= top) return nullptr;
    auto sink = std::make_unique<SinkImpl>(this, streamId, zOrder, mode >= 0 && mode <= 2 ? mode : defaultMode, QRectF(left, top, right - left, bottom - top));
    SinkImpl* raw = sink.get();
    streams[streamId] = std::move(sink);
    // The view keeps ownership. The pointer is good until the stream is removed or the view
    // destroyed.
    return raw;
  }
  int removeRenderStream(int streamId) override {
    LOCK_AND_LOG_VOID("IVideoRenderView::removeRenderStream", Args()("streamId", streamId).str());
    auto it = streams.find(streamId);
    if (it == streams.end()) return kErrInvalidParam;
    // This has to come before the erase, which frees the sink.
    c.forgetSink(it->second.get());
    streams.erase(it);
    repaint();
    return kOk;
  }
  int startRender(int streamId) override { return setStarted(streamId, true); }
  int stopRender(int streamId) override { return setStarted(streamId, false); }
  bool setRenderMode(int streamId, int mode) override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall("IVideoRenderView::setRenderMode", Args()("streamId", streamId)("mode", mode).str());
    auto it = streams.find(streamId);
    // A mode out of range is refused here, whereas addRenderStream replaces it with the view's
    // default.
    if (it == streams.end() || mode < 0 || mode > 2) return false;
    it->second->mode = mode;
    repaint();
    return true;
  }
  int refresh(bool repaintNow) override {
    {
      // The lock covers the log call only. It is released before the painting below, since
      // repaint() runs paintEvent before it returns.
      std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
      Core::get().logCall("IVideoRenderView::refresh", Args()("repaintNow", repaintNow).str());
    }
    if (!surface) return kOk;
    // Asked from the painting of the widget under the surface, the surface is painted with it;
    // painting it at once from there would start a second paint inside the first.
    QWidget* host = surface->parentWidget();
    if (repaintNow && !(host && host->testAttribute(Qt::WA_WState_InPaintEvent)))
      surface->repaint();
    else
      surface->update();
    return kOk;
  }

  // Stopping keeps the last picture, and frames that arrive meanwhile still replace it, so a
  // restarted stream shows its newest picture at once.
  int setStarted(int streamId, bool on) {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall(on ? "IVideoRenderView::startRender" : "IVideoRenderView::stopRender",
                        Args()("streamId", streamId).str());
    auto it = streams.find(streamId);
    if (it == streams.end()) return kErrInvalidParam;
    it->second->started = on;
    repaint();
    return kOk;
  }
  void repaint() {
    Surface* s = surface.data();
    if (!s) return;
    // Widgets may be touched only on their own thread, and frames can arrive on another. The
    // update is then queued to the surface's thread; Qt drops it if the surface is deleted first.
    if (QThread::currentThread() == s->thread())
      s->update();
    else
      QMetaObject::invokeMethod(s, "update", Qt::QueuedConnection);
  }

  // The host is the surface's Qt parent and deletes it with itself. QPointer then turns null, so
  // repaint() and the destructor don't use a dead widget.
  QPointer<Surface> surface;
  int defaultMode;
  std::map<int, std::unique_ptr<SinkImpl>> streams;
};

int32 SinkImpl::renderFrame(const VideoFrame& f) {
  // Odd widths round up for the chroma planes: a frame 5 wide needs U and V strides of at least 3.
  if (f.width <= 0 || f.height <= 0 || f.width > 7680 || f.height > 4320 || !f.y || !f.u || !f.v ||
      f.strideY < f.width || f.strideU < (f.width + 1) / 2 || f.strideV < (f.width + 1) / 2)
    return kErrInvalidParam;
  if (!enabled) return kOk;
  {
    std::lock_guard<std::mutex> lock(pictureMu);
    if (picture.width() != f.width || picture.height() != f.height) picture = QImage(f.width, f.height, QImage::Format_RGB32);
    // The converter is given no output stride, which works because RGB32 takes 4 bytes a pixel and
    // so its rows have no padding. bits() first detaches the image if a paint still shares it, so
    // that paint keeps the old picture.
    i420ToArgb(f.y, f.strideY, f.u, f.strideU, f.v, f.strideV, f.width, f.height, reinterpret_cast<uint32*>(picture.bits()));
    ++frames;
  }
  view->repaint();
  return kOk;
}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  std::vector<SinkImpl*> order;
  for (auto& s : view->streams) order.push_back(s.second.get());
  // The map yields streams by ascending id and the sort is stable, so among equal zOrder values
  // the higher id is painted later, on top.
  std::stable_sort(order.begin(), order.end(), [](SinkImpl* a, SinkImpl* b) { return a->zOrder < b->zOrder; });
  for (SinkImpl* s : order) {
    QImage picture;
    {
      // The lock is held just for taking the reference, so slow drawing does not hold up
      // renderFrame.
      std::lock_guard<std::mutex> lock(s->pictureMu);
      picture = s->picture;   // shared, copied only when the next frame comes meanwhile
    }
    if (!s->started || picture.isNull()) continue;
    const QRectF area(s->part.x() * width(), s->part.y() * height(), s->part.width() * width(), s->part.height() * height());
    const QSizeF pic = picture.size();
    if (s->mode == 2) {
      p.drawImage(area, picture);
      continue;
    }
    // 0 fit: the whole picture inside the area; 1 fill: the area covered, the picture cropped.
    const double sx = area.width() / pic.width(), sy = area.height() / pic.height();
    // For an area of 400 by 300 and a picture of 640 by 360, sx is 0.625 and sy about 0.833. Fit
    // takes 0.625 and shows 400 by 225, with 37.5 left black above and below. Fill takes 0.833 and
    // shows about 533 by 300, losing some 67 on each side.
    const double scale = s->mode == 1 ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF shown(pic.width() * scale, pic.height() * scale);
    const QRectF target(area.center().x() - shown.width() / 2, area.center().y() - shown.height() / 2, shown.width(),
                        shown.height());
    p.save();
    // In fill mode the target is larger than the area and would spill over neighbouring streams.
    // The restore below lifts the clip before the next one is drawn.
    p.setClipRect(area);
    p.drawImage(target, picture);
    p.restore();
  }
}

}  // namespace

// Counts frames converted, not paints: those that came while the stream was stopped are included,
// those dropped while disabled are not. An unknown view or stream gives 0.
uint64 renderedFramesOf(IVideoRenderView* view, int streamId) {
  auto* v = dynamic_cast<RenderViewImpl*>(view);
  if (!v) return 0;
  auto it = v->streams.find(streamId);
  if (it == v->streams.end()) return 0;
  std::lock_guard<std::mutex> lock(it->second->pictureMu);
  return it->second->frames;
}

// On false the output arguments are left as they were. On true argb holds width times height
// pixels, row after row without gaps.
bool lastPictureOf(IVideoRenderView* view, int streamId, std::vector<uint32>& argb, int& width, int& height) {
  auto* v = dynamic_cast<RenderViewImpl*>(view);
  if (!v) return false;
  auto it = v->streams.find(streamId);
  if (it == v->streams.end()) return false;
  std::lock_guard<std::mutex> lock(it->second->pictureMu);
  if (it->second->picture.isNull()) return false;
  const QImage& img = it->second->picture;
  width = img.width();
  height = img.height();
  argb.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(argb.data() + size_t(y) * width, img.constScanLine(y), size_t(width) * 4);
  return true;
}

}  // namespace sim

// Must be called on the widgets' thread, as it may create a widget. A window that matches no
// widget only logs a warning and still yields a view, one that paints nothing. The caller ends the
// view with DestroyVideoRenderView.
IVideoRenderView* IVideoRenderView::CreateVideoRenderView(int renderer, NativeWindow hwnd, bool fullScreen, bool fill) {
  sim::Core& c = sim::Core::get();
  {
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    c.logCall("IVideoRenderView::CreateVideoRenderView",
              sim::Args()("renderer", renderer)("hwnd", hwnd)("fullScreen", fullScreen)("fill", fill).str());
  }
  if (renderer != 1) return nullptr;
  QWidget* host = hwnd ? QWidget::find(WId(hwnd)) : nullptr;
  if (!host) c.log(sim::Core::kLogWarning, "render view: no widget for window " + std::to_string(hwnd));
  return new sim::RenderViewImpl(host, fullScreen, fill);
}

void IVideoRenderView::DestroyVideoRenderView(IVideoRenderView* view) {
  sim::Core& c = sim::Core::get();
  {
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    c.logCall("IVideoRenderView::DestroyVideoRenderView", "");
  }
  // For null or a view of another class the cast gives null, and the delete does nothing.
  delete dynamic_cast<sim::RenderViewImpl*>(view);
}

}  // namespace ovk
}  // namespace vexo
