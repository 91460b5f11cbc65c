/*
 * Buffers the raw frames of one video and turns them into a picture of its tile's size, which is
 * copied into the mixed view. Producers push frames through onFrame into a short queue, and the
 * mixer's thread takes them out with pullFrame, then asks NeedMixed and calls drawTo. A rectangle
 * is kept both in pixels and in fractions of the view, and its pixel size drives the scaling. The
 * queue and the published target size are shared under input_lock_, while room_lock_ covers the
 * count by which a waiting producer sees progress. Where both locks are held, room_lock_ is taken
 * first.
 */
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec_common.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "mixer_resources.h"
#include "yuv_mixer_generic.h"

namespace {

// Truncates instead of rounding: a third of 1280 gives 426, not 427.
int fitInt(float fraction, int size) { return static_cast<int>(fraction * static_cast<float>(size)); }

void scalePlanes(const uint8_t* sy, int ssy, const uint8_t* su, int ssu, const uint8_t* sv, int ssv,
                 int sw, int sh, uint8_t* dy, int dsy, uint8_t* du, int dsu, uint8_t* dv, int dsv,
                 int dw, int dh) {
  nearestScaleI420(sy, ssy, su, ssu, sv, ssv, sw, sh, dy, dsy, du, dsu, dv, dsv, dw, dh);
}

// One plane, nearest point. Enlarged upright, a source row feeds several destination rows in a
// row: it is scaled once and copied, where libyuv scales each destination row anew with its
// scalar column step. The rows and columns sampled are libyuv's own.
void nearestScalePlane(const uint8_t* src, int srcStride, int sw, int sh, uint8_t* dst, int dstStride, int dw,
                       int dh) {
  // Without vertical enlargement no run of equal rows is worth reusing, and with equal widths
  // there is no column step to save, so libyuv does the whole plane.
  if (dh <= sh || dw == sw) {
    libyuv::ScalePlane(src, srcStride, sw, sh, dst, dstStride, dw, dh, libyuv::kFilterNone);
    return;
  }
  // libyuv's vertical step for point sampling of an enlargement: 16.16 fixed point from the
  // middle of the first step.
  const int dy = static_cast<int>((static_cast<int64_t>(sh) << 16) / dh);
  // For 2 rows enlarged to 4 the step is 32768 and y starts at 16384, which samples rows 0, 0, 1,
  // 1. Starting at half a step also keeps the last row below sh. The -1 forces the first row to be
  // scaled, so the copy below never reaches above the plane.
  int y = dy >> 1, previous = -1;
  for (int i = 0; i < dh; ++i, y += dy) {
    const int row = y >> 16;
    uint8_t* out = dst + static_cast<ptrdiff_t>(i) * dstStride;
    if (row == previous) {
      std::memcpy(out, out - dstStride, static_cast<size_t>(dw));
    } else {
      libyuv::ScalePlane(src + static_cast<ptrdiff_t>(row) * srcStride, srcStride, sw, 1, out, dstStride, dw, 1,
                         libyuv::kFilterNone);
      previous = row;
    }
  }
}

// A video fitted into a layer (crop off) covers all of it: no bars.
bool fitFills(int64_t lw, int64_t lh, int64_t vw, int64_t vh) {
  // Cross products compare the shapes without fractions. A 1280x720 video in a 640x360 layer gives
  // 640 * 720 / 1280 = 360, an exact fill. In 426x240 it gives 239, so the answer is no, although
  // scalePicture stretches over that missing row: the black painted beforehand is then simply
  // covered.
  if (lw * vh <= lh * vw) return lw * vh / vw == lh;
  return lh * vw / vh == lw;
}

}  // namespace

void nearestScaleI420(const uint8_t* sy, int ssy, const uint8_t* su, int ssu, const uint8_t* sv, int ssv, int sw,
                      int sh, uint8_t* dy, int dsy, uint8_t* du, int dsu, uint8_t* dv, int dsv, int dw, int dh) {
  // The sizes are divisors further down. A fitted video so thin that its side rounds to 0 also
  // ends here, and nothing is drawn.
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  // Chroma planes have half the luma size, rounded up: a luma width of 5 has 3 chroma columns.
  const int csw = (sw + 1) / 2, csh = (sh + 1) / 2, cdw = (dw + 1) / 2, cdh = (dh + 1) / 2;
  nearestScalePlane(sy, ssy, sw, sh, dy, dsy, dw, dh);
  nearestScalePlane(su, ssu, csw, csh, du, dsu, cdw, cdh);
  nearestScalePlane(sv, ssv, csw, csh, dv, dsv, cdw, cdh);
}

// Derives one form of the rectangle from the other, with relative telling which one leads. It has
// to run after each change of the leading fields or of the view size.
void YUVLayerRect::resolve() {
  // Before the view is known there is nothing to cut the rectangle to.
  if (viewW <= 0 || viewH <= 0) return;
  if (relative) {
    x = static_cast<int>(fx * viewW + 0.5f);
    y = static_cast<int>(fy * viewH + 0.5f);
    // The far edges are rounded as the near ones are, so that tiles which meet in fractions
    // meet in pixels (a grid of thirds of 1280 is 427, 426 and 427 wide, with no column of
    // background between two tiles).
    w = std::max(fitInt(fw, viewW), static_cast<int>((fx + fw) * viewW + 0.5f) - x);
    h = std::max(fitInt(fh, viewH), static_cast<int>((fy + fh) * viewH + 0.5f) - y);
    // What reaches past the view is cut, and a rectangle starting outside gets size 0 instead of a
    // negative one: x = 1300 in a view 1280 wide gives max(0, -20).
    if (x + w > viewW) w = std::max(0, viewW - x);
    if (y + h > viewH) h = std::max(0, viewH - y);
  } else {
    // In pixel form the cut replaces the w and h that were given, and the fractions are computed
    // from the cut values.
    if (x + w > viewW) w = std::max(0, viewW - x);
    if (y + h > viewH) h = std::max(0, viewH - y);
    fx = viewW ? static_cast<float>(x) / viewW : 0;
    fy = viewH ? static_cast<float>(y) / viewH : 0;
    fw = viewW ? static_cast<float>(w) / viewW : 0;
    fh = viewH ? static_cast<float>(h) / viewH : 0;
  }
}

namespace {

// Makes one form of the rectangle (its pixel or its fraction fields) authoritative with the
// given values, unless it already was with these; whether anything changed.
template <class T>
bool placeIn(YUVLayerRect& rect, bool relative, T& x, T& y, T& w, T& h, T px, T py, T pw, T ph) {
  // The comparison is exact, for fractions too. In pixel form w and h may already have been cut by
  // resolve, so asking again for the uncut size counts as a change.
  if (rect.relative == relative && px == x && py == y && pw == w && ph == h) return false;
  rect.relative = relative;
  x = px;
  y = py;
  w = pw;
  h = ph;
  rect.resolve();
  return true;
}

}  // namespace

bool YUVLayerRect::placePixels(int px, int py, int pw, int ph) {
  return placeIn(*this, false, x, y, w, h, px, py, pw, ph);
}

bool YUVLayerRect::placeFractions(float px, float py, float pw, float ph) {
  return placeIn(*this, true, fx, fy, fw, fh, px, py, pw, ph);
}

std::string YUVLayerRect::text() const {
  char buf[256];
  // The first group is left, top, right and bottom in fractions; the second is x, y, width and
  // height in pixels. Longer text would be cut at the buffer's end by snprintf.
  std::snprintf(buf, sizeof(buf), " layer[z:%d w:%dx%d v:%dx%d %s  rc: %.3f %.3f %.3f %.3f  rc: %d %d %d %d]", z,
                viewW, viewH, videoW, videoH, relative ? "rto" : "pos", fx, fy, fx + fw, fy + fh, x, y, w, h);
  return buf;
}

YUVInput::YUVInput(YUVMixerGeneric* mixer, const std::string& id) : mixer_(mixer), id_(id) {
  KZM_LOG_THIS(LS_INFO, "YUVInput::YUVInput") << "id:" << id;
  // Each input opens a font library and face for itself. renderLabel draws with them and the
  // destructor closes them.
  initFreetype(&ft_library_, &ft_face_, vexo::mixerFontPath());
}

YUVInput::~YUVInput() {
  KZM_LOG_THIS(LS_INFO, "YUVInput::~YUVInput") << "id:" << id_;
  closeFreetype(ft_library_, ft_face_);
}

void YUVInput::detach() {
  {
    // The mixer is not owned, so producers test the pointer under this lock. The lock is released
    // before room_lock_ is taken, because waitForRoom takes the two in the opposite order and
    // nesting them here could deadlock.
    rtc::CritScope lock(&input_lock_);
    mixer_ = nullptr;
  }
  // A producer waiting for room drops its frame now.
  std::lock_guard<std::mutex> l(room_lock_);
  room_cv_.notify_all();
}

// Holds a producer back while the queue is full, if the mixer wants producers held. Must be called
// without input_lock_, which pullFrame needs in order to make room.
void YUVInput::waitForRoom() {
  std::unique_lock<std::mutex> l(room_lock_);
  // Once the mixer was found standing still, producers pass without waiting until pullFrame takes
  // a frame and clears the flag.
  if (room_stuck_) return;
  uint64_t taken = taken_;
  int still = 0;
  for (;;) {
    {
      rtc::CritScope lock(&input_lock_);
      if (!mixer_ || !mixer_->holdsProducers() || cache_.size() < kMostCachedFrames) return;
    }
    // The wait is bounded so that a change nobody signals, such as the mixer no longer holding
    // producers, is noticed at the next round.
    room_cv_.wait_for(l, std::chrono::milliseconds(20));
    // Any frame taken starts the count again, so a slow mixer is waited for as long as it moves.
    // The count adds 20 for each round without progress and does not measure the clock.
    if (taken_ != taken) {
      taken = taken_;
      still = 0;
    } else if ((still += 20) >= kMostRoomWaitMs) {
      // The mixer takes nothing (stopped, or nobody listens to it): its oldest frame goes, and
      // no producer waits for it again until it takes one.
      room_stuck_ = true;
      KZM_LOG_THIS(LS_WARNING, "YUVInput::waitForRoom") << "id:" << id_ << " the mixer took no frame for " << still
                                                       << " ms; its oldest frames are dropped.";
      return;
    }
  }
}

void YUVInput::setProducerIdle(std::function<bool()> idle) {
  rtc::CritScope lock(&input_lock_);
  producer_idle_ = std::move(idle);
}

bool YUVInput::producerIdle() {
  std::function<bool()> idle;
  {
    rtc::CritScope lock(&input_lock_);
    // The callback is copied under the lock and called outside it, so it can take locks of its own
    // or come back into this input. Without a callback the producer counts as idle.
    idle = producer_idle_;
  }
  return !idle || idle();
}

int64_t YUVInput::nextCachedTs() {
  rtc::CritScope lock(&input_lock_);
  // 0 stands for an empty queue, and the mixer's checks read it that way.
  return cache_.empty() ? 0 : cache_.front().frame.render_time_ms();
}

size_t YUVInput::cachedFrames() {
  rtc::CritScope lock(&input_lock_);
  return cache_.size();
}

// Appends a frame and keeps at most three waiting: when three are there the oldest is dropped, so
// the queue holds the most recent pictures.
void YUVInput::addToCache(const Waiting& waiting, const char* form) {
  // Called under the input lock.
  if (cache_.size() >= 3) {
    // Tested before the count goes up, so the first drop is logged and then every hundredth after
    // it.
    if (drop_count_ % 100 == 0) {
      KZM_LOG_FUNC(LS_INFO, "YUVInput::frameTransport") << form << drop_count_;
    }
    ++drop_count_;
    cache_.pop_front();
  }
  cache_.push_back(waiting);
  if (mixer_) mixer_->frameArrived();
}

// With copy set, the pixels are scaled or copied before the call returns; otherwise the queue
// shares the frame's buffer by reference. Each path returns 0, so a dropped frame is not reported
// to the caller.
int YUVInput::onFrame(const webrtc::VideoFrame& frame, bool copy) {
  if (frame.IsZeroSize() || frame.native_handle()) return 0;
  waitForRoom();
  Waiting waiting;
  // The video's own size is kept beside the picture, which may be scaled below; pullFrame needs
  // the original to notice a change of format.
  waiting.width = frame.width();
  waiting.height = frame.height();
  if (copy) {
    ScaleTarget target;
    {
      rtc::CritScope lock(&input_lock_);
      if (!mixer_) return 0;
      target = target_;
    }
    // Scaling runs outside input_lock_, so the mixer can go on pulling meanwhile. The target may
    // become outdated during that time, which is why it travels with the frame and pullFrame
    // compares it. This lock keeps producers from scaling at the same time.
    std::lock_guard<std::mutex> scaling(scale_lock_);
    if (!keepLent(frame, target, &waiting)) return 0;
  } else {
    waiting.frame = webrtc::VideoFrame(frame.video_frame_buffer(), frame.timestamp(), frame.render_time_ms(),
                                       frame.rotation());
  }
  waiting.frame.set_ntp_time_ms(frame.ntp_time_ms());
  rtc::CritScope lock(&input_lock_);
  // Checked again because detach may have run while the picture was being scaled.
  if (!mixer_) return 0;
  addToCache(waiting, "YUVInput decoded drop cache frame dorpFrameCount = ");
  return 0;
}

bool YUVInput::keepLent(const webrtc::VideoFrame& frame, const ScaleTarget& target, Waiting* waiting) {
  const webrtc::VideoFrameBuffer& source = *frame.video_frame_buffer();
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  // Scaled now, the picture is never copied whole first; a layer of the frame's own size takes
  // the frame as it is, so that one is copied.
  if (target.width > 0 && target.height > 0 &&
      (target.width != source.width() || target.height != source.height()))
    picture = scaled_pool_.CreateBuffer(target.width, target.height);
  // No picture means that the target is not known yet, equals the frame's size, or got no buffer
  // from the pool; the frame is then copied whole.
  if (picture) {
    // The pool's memory holds an older picture: the bars around a fitted video are black, as
    // in the layer the mixer would scale into.
    if (!target.crop && !fitFills(target.width, target.height, source.width(), source.height()))
      vexo::paintBlack(picture.get());
    // The area says where the video lies between its bars, so that a later rescale can leave the
    // bars out.
    waiting->area = scalePicture(picture.get(), source, target.crop);
    waiting->scaled = true;
    waiting->target = target;
  } else {
    picture = webrtc::I420Buffer::Copy(source);
    if (!picture) return false;
  }
  waiting->frame = webrtc::VideoFrame(picture, frame.timestamp(), frame.render_time_ms(), frame.rotation());
  return true;
}

int YUVInput::onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation, int stride,
                      uint64_t timestamp, bool) {
  if (!data || width <= 0 || height <= 0) return 0;
  waitForRoom();
  rtc::CritScope lock(&input_lock_);
  if (!mixer_) return 0;
  auto buffer = webrtc::I420Buffer::CopyFromPlanes(data, size, width, height, stride);
  if (!buffer) return 0;
  Waiting waiting;
  waiting.width = width;
  waiting.height = height;
  // The one time stamp serves twice: cut to 32 bits as the frame's timestamp, and whole as its
  // render time.
  waiting.frame = webrtc::VideoFrame(buffer, static_cast<uint32_t>(timestamp), static_cast<int64_t>(timestamp),
                                     webrtc::ToVideoRotation(vexo::normalizeRotation(rotation)));
  addToCache(waiting, "YUVInput decoded drop cache frame, dorpFrameCount = ");
  return 0;
}

YUVInput::ScaleTarget YUVInput::currentTarget() const {
  ScaleTarget target;
  target.width = rect_.w;
  target.height = rect_.h;
  target.crop = mixer_ && mixer_->crop();
  return target;
}

// Gives producers a copy of the target, so that they read it under input_lock_ and leave rect_ to
// the mixer's side.
void YUVInput::publishTarget() {
  const ScaleTarget target = currentTarget();
  rtc::CritScope lock(&input_lock_);
  target_ = target;
}

// Copy on write: a layer shared with a producer is replaced by a copy of the same size before it
// is handed out for writing. Null when there is no layer or no memory for the copy.
webrtc::I420Buffer* YUVInput::ownLayer() {
  if (!layer_) return nullptr;
  if (!layer_own_) {
    auto fresh = mixer_ ? mixer_->allocFrame(layer_->width(), layer_->height(), 0)
                        : webrtc::I420Buffer::Create(layer_->width(), layer_->height());
    if (!fresh) return nullptr;
    fresh->ScaleFrom(*layer_);
    layer_ = fresh;
    layer_own_ = true;
  }
  return static_cast<webrtc::I420Buffer*>(layer_.get());
}

void YUVInput::paintLayerBlack() {
  if (!layer_) return;
  if (!layer_own_) {
    // Never paint over a producer's picture: take a black one of our own.
    auto fresh = mixer_->allocFrame(layer_->width(), layer_->height(), 0);
    if (!fresh) return;
    layer_ = fresh;
    layer_own_ = true;
    return;
  }
  vexo::paintBlack(static_cast<webrtc::I420Buffer*>(layer_.get()));
}

void YUVInput::scaleInto(webrtc::I420Buffer* dst, const webrtc::VideoFrameBuffer& src) {
  scalePicture(dst, src, mixer_ && mixer_->crop());
}

// Scales src into dst and returns the part of dst that the video covers. Without crop the whole
// video is fitted and the bars are left untouched, so the caller must have painted them; with crop
// the video's middle part fills dst.
YUVInput::Area YUVInput::scalePicture(webrtc::I420Buffer* dst, const webrtc::VideoFrameBuffer& src, bool crop) {
  const int lw = dst->width(), lh = dst->height();
  const int vw = src.width(), vh = src.height();
  if (lw < 1 || lh < 1 || vw < 1 || vh < 1) return Area();
  if (lw == vw && lh == vh) {
    libyuv::I420Copy(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(), src.StrideV(),
                     dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(), dst->StrideU(),
                     dst->MutableDataV(), dst->StrideV(), lw, lh);
    return Area{0, 0, lw, lh};
  }
  // Shapes are compared by cross products, in 64 bits so that large sizes do not overflow.
  const int64_t lw64 = lw, lh64 = lh, vw64 = vw, vh64 = vh;
  if (!crop) {
    // Bars thinner than a pixel are only the rounding of the layer's size (a 16:9 video in a
    // 426 x 240 or 427 x 240 tile): the video then fills the layer.
    if (lh64 * vw64 - lw64 * vh64 < vw64 && lw64 * vh64 - lh64 * vw64 < vh64) {
      // For 1280x720 in 426x240 the difference is 240 * 1280 - 426 * 720 = 480, less than 1280:
      // under half a row would be left as bars.
      scalePlanes(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(), src.StrideV(), vw, vh,
                  dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(), dst->StrideU(), dst->MutableDataV(),
                  dst->StrideV(), lw, lh);
      return Area{0, 0, lw, lh};
    }
    if (lw64 * vh64 <= lh64 * vw64) {
      // Bars above and below: 1280x720 in 640x480 gives sh = 640 * 720 / 1280 = 360 and off = 60,
      // with chroma starting at row 30.
      const int sh = static_cast<int>(lw64 * vh64 / vw64);
      const int off = (lh - sh) / 2;
      scalePlanes(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(), src.StrideV(), vw, vh,
                  dst->MutableDataY() + off * dst->StrideY(), dst->StrideY(),
                  dst->MutableDataU() + (off / 2) * dst->StrideU(), dst->StrideU(),
                  dst->MutableDataV() + (off / 2) * dst->StrideV(), dst->StrideV(), lw, sh);
      return Area{0, off, lw, sh};
    }
    // Bars at the sides: 720x1280 in 640x360 gives sw = 360 * 720 / 1280 = 202 and off = 219, with
    // chroma starting at column 109.
    const int sw = static_cast<int>(lh64 * vw64 / vh64);
    const int off = (lw - sw) / 2;
    scalePlanes(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(), src.StrideV(), vw, vh,
                dst->MutableDataY() + off, dst->StrideY(), dst->MutableDataU() + off / 2, dst->StrideU(),
                dst->MutableDataV() + off / 2, dst->StrideV(), sw, lh);
    return Area{off, 0, sw, lh};
  }
  int sx = 0, sy = 0, kw = vw, kh = vh;
  if (lh64 * vw64 < lw64 * vh64) {
    // The video is too tall for the layer: 640x480 into 640x360 keeps kh = 360 rows from sy = 60.
    // Dividing by 4 and doubling keeps sy even, so that sy / 2 is exactly the matching chroma row.
    kh = static_cast<int>(lh64 * vw64 / lw64);
    sy = ((vh - kh) / 4) * 2;
  } else if (lh64 * vw64 > lw64 * vh64) {
    // The video is too wide: 1920x1080 into 360x360 keeps kw = 1080 columns from sx = 420. Both
    // are forced even to stay aligned with the chroma columns.
    kw = static_cast<int>(lw64 * vh64 / lh64) & ~1;
    sx = ((vw - kw) / 2) & ~1;
  }
  scalePlanes(src.DataY() + sy * src.StrideY() + sx, src.StrideY(),
              src.DataU() + (sy / 2) * src.StrideU() + sx / 2, src.StrideU(),
              src.DataV() + (sy / 2) * src.StrideV() + sx / 2, src.StrideV(), kw, kh, dst->MutableDataY(),
              dst->StrideY(), dst->MutableDataU(), dst->StrideU(), dst->MutableDataV(), dst->StrideV(), lw, lh);
  return Area{0, 0, lw, lh};
}

// Takes the oldest waiting frame into the layer, on the mixer's side; false when none waits or the
// input is detached. The size is handled before the pixels, since that step may replace the layer
// they go into.
bool YUVInput::pullFrame() {
  Waiting next;
  {
    rtc::CritScope lock(&input_lock_);
    if (cache_.empty() || !mixer_) return false;
    next = cache_.front();
    cache_.pop_front();
  }
  {
    // Counted only after input_lock_ is released, to keep the lock order of waitForRoom.
    std::lock_guard<std::mutex> l(room_lock_);
    ++taken_;
    room_stuck_ = false;
  }
  room_cv_.notify_all();
  const webrtc::VideoFrame& frame = next.frame;
  const int w = next.width, h = next.height;
  // changeFrame stretched the old picture into the resized layer; it is wiped here so that nothing
  // of it remains around the new one.
  if (reset_request_) {
    paintLayerBlack();
    reset_request_ = false;
  }
  const bool changed = com_inputframe_wh(w, h, frame.rotation());
  if (next.scaled) {
    if (layer_ && next.target == currentTarget()) {
      // Scaled for this very layer when it came; nothing else holds it.
      layer_ = frame.video_frame_buffer();
      layer_own_ = true;
    } else if (webrtc::I420Buffer* dst = ownLayer()) {
      // The layer changed while the frame waited: the video is scaled again from its area.
      const webrtc::VideoFrameBuffer& p = *frame.video_frame_buffer();
      // The picture built below points into the waiting frame's memory, which next keeps alive
      // until the scaling is done. Chroma offsets are halved like those scalePicture used.
      const Area& a = next.area;
      rtc::scoped_refptr<webrtc::VideoFrameBuffer> video(new rtc::RefCountedObject<webrtc::LentPicture>(
          a.width, a.height, p.DataY() + a.y * p.StrideY() + a.x, p.StrideY(),
          p.DataU() + (a.y / 2) * p.StrideU() + a.x / 2, p.StrideU(), p.DataV() + (a.y / 2) * p.StrideV() + a.x / 2,
          p.StrideV()));
      scaleInto(dst, *video);
    }
  } else if (layer_ && layer_->width() == w && layer_->height() == h) {
    // A frame of exactly the layer's size is taken by reference without copying. It may be shared
    // with its producer, so it is marked as not ours and ownLayer copies it before any write.
    layer_ = frame.video_frame_buffer();
    layer_own_ = false;
  } else if (webrtc::I420Buffer* dst = ownLayer()) {
    scaleInto(dst, *frame.video_frame_buffer());
  }
  publishTarget();
  // The time goes in before the mixer is called, because selectBaseInput reads this input's layer
  // time and frame count.
  const bool reset = com_inputframe_ts(frame.render_time_ms());
  if (changed) mixer_->onInputSizeChanged(id_, rect_.videoW, rect_.videoH);
  if (reset) mixer_->selectBaseInput(true);
  return true;
}

bool YUVInput::com_inputframe_wh(int w, int h, int rotation) {
  bool changed = false;
  if (dummy_ && layer_) {
    KZM_LOG_THIS(LS_INFO, "YUVInput::com_inputframe_wh") << "mid:" << id_ << " use input frame. wh:" << w << "x" << h;
    dummy_ = false;
    paintLayerBlack();
  }
  // A quarter turn swaps the recorded size: 1280x720 at 90 degrees counts as 720x1280.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  if (w != rect_.videoW || h != rect_.videoH) {
    KZM_LOG_LOGIC() << this << ": YUVInput::com_inputframe_wh: xin video: reset mid=" << id_ << " new v:" << w << "x"
                    << h << " r:" << rotation << " old v:" << rect_.videoW << "x" << rect_.videoH;
    rect_.videoW = w;
    rect_.videoH = h;
    paintLayerBlack();
    changed = true;
  }
  // The layer has the rectangle's size, not the video's. Any mismatch gets a fresh one, and the
  // label is rendered again because its font depends on the layer's size.
  if (!layer_ || layer_->width() != rect_.w || layer_->height() != rect_.h) {
    KZM_LOG_THIS(LS_INFO, "YUVInput::com_inputframe_wh")
        << "xin video: reset mid=" << id_ << " new s:" << rect_.w << "x" << rect_.h << " old s:"
        << (layer_ ? layer_->width() : 0) << "x" << (layer_ ? layer_->height() : 0);
    layer_ = mixer_->allocFrame(rect_.w, rect_.h, 0);
    layer_own_ = true;
    renderLabel();
  }
  return changed;
}

bool YUVInput::com_inputframe_ts(int64_t ts) {
  // True for the first frame and for a jump of more than 30 minutes either way; pullFrame then has
  // the mixer choose its base input anew.
  const bool reset = prev_ts_ == 0 || std::llabs(ts - prev_ts_) > 1800000;
  if (reset) {
    KZM_LOG_THIS(LS_INFO, "YUVInput::com_inputframe_ts") << "mid:" << id_ << " reset timestamp offset:" << 0
                                                         << " ts cur=" << ts << " pre=" << prev_ts_
                                                         << " mix=" << mixer_->lastOutputTs();
  }
  const int64_t span = prev_ts_ ? ts - prev_ts_ : 0;
  // The camera's own distance of pictures: when its next one is due (see awaitsPicture). Longer
  // steps than any camera's (a pause) are no rate.
  if (span > 0 && span <= kMostPictureSpacingMs) spacing_ = span;
  layer_ts_ = ts;
  // dirty_ asks for drawing and is cleared by NeedMixed; unshown_ stays until the mixer has made a
  // view covering this moment. Clearing missed_ lets the mixer wait for this input again.
  dirty_ = true;
  unshown_ = true;
  missed_ = false;
  prev_ts_ = ts;
  if (first_ts_ == 0) first_ts_ = ts;
  ++frame_counter_;
  KZM_LOG_LOGIC() << this << ": YUVInput::com_inputframe_ts: xin video: mid=" << id_ << " ts=" << ts << " span=" << span
                  << rect_.text();
  return reset;
}

// Tells whether the layer is to be drawn into this view, and uses up dirty_ when it says yes. It
// may also queue a placeholder, which shows only after a later pullFrame.
bool YUVInput::NeedMixed(int viewRotation) {
  if (viewRotation != last_view_rotation_) {
    last_view_rotation_ = viewRotation;
    KZM_LOG_THIS(LS_INFO, "YUVInput::NeedMixed") << "mid:" << id_ << " mainFrame rotation=" << viewRotation;
    return false;
  }
  if (dirty_ && layer_) {
    dirty_ = false;
    return true;
  }
  if (dummy_) {
    dirty_ = true;
    return false;
  }
  // The main input gets no placeholder; the others get the video background once their picture is
  // missing or too old.
  if (!main_ && useDummyFrame()) {
    KZM_LOG_THIS(LS_INFO, "YUVInput::NeedMixed") << "mid:" << id_ << " use dummy frame.";
    rtc::scoped_refptr<webrtc::I420Buffer> bg = mixer_->videoBackground();
    webrtc::VideoFrame placeholder(bg, static_cast<uint32_t>(mixer_->lastOutputTs() + 10),
                                   mixer_->lastOutputTs() + 10, webrtc::kVideoRotation_0);
    {
      // On the mixer's own thread: never waits for room.
      Waiting waiting;
      waiting.width = placeholder.width();
      waiting.height = placeholder.height();
      waiting.frame = placeholder;
      rtc::CritScope lock(&input_lock_);
      if (mixer_) addToCache(waiting, "YUVInput decoded drop cache frame dorpFrameCount = ");
    }
    dummy_ = true;
    return false;
  }
  dirty_ = false;
  return false;
}

bool YUVInput::useDummyFrame() {
  if (!mixer_ || !mixer_->videoBackground()) return false;
  // A layer up to 5 seconds behind the last view still counts as current: 10000 against 15000
  // gives 0 and is kept, against 15001 gives -1 and is replaced. Without a layer the placeholder
  // is used at once.
  if (layer_ && layer_ts_ - mixer_->lastOutputTs() + 5000 >= 0) return false;
  KZM_LOG_LOGIC() << this << ": YUVInput::useDummyFrame: duration:" << (layer_ts_ - mixer_->lastOutputTs() + 5000)
                  << ",offset:" << 0 << ",mix:" << mixer_->lastOutputTs() << ",me:" << layer_ts_;
  return true;
}

void YUVInput::drawTo(webrtc::I420Buffer* view, int margin) {
  if (!layer_ || !view) return;
  int x = rect_.x, y = rect_.y, w = rect_.w, h = rect_.h;
  // The margin leaves the mixer's focus frame visible. The layer is not scaled down for it: with
  // margin 2 a 320x180 layer gives its top left 316x176 pixels.
  if (margin > 0) {
    x += margin;
    y += margin;
    w -= 2 * margin;
    h -= 2 * margin;
  }
  // Cut to both the layer and the view, since the rectangle may have changed after the layer was
  // made.
  w = std::min({w, layer_->width(), view->width() - x});
  h = std::min({h, layer_->height(), view->height() - y});
  if (w > 0 && h > 0 && x >= 0 && y >= 0) {
    libyuv::I420Copy(layer_->DataY(), layer_->StrideY(), layer_->DataU(), layer_->StrideU(), layer_->DataV(),
                     layer_->StrideV(), view->MutableDataY() + y * view->StrideY() + x, view->StrideY(),
                     view->MutableDataU() + (y / 2) * view->StrideU() + x / 2, view->StrideU(),
                     view->MutableDataV() + (y / 2) * view->StrideV() + x / 2, view->StrideV(), w, h);
  }
  if (label_.buffer) mixer_->mixOSDFrame(view, &label_, rect_.x + 4, rect_.y + 4);
}

bool YUVInput::finishRectChange(int z, bool changed) {
  if (z != rect_.z) {
    rect_.z = z;
    changed = true;
  }
  // Called even when the rectangle stayed the same: setViewSize may have resolved it to another
  // size without touching the layer.
  changeFrame();
  return changed;
}

bool YUVInput::setPixelRect(int z, int x, int y, int w, int h) {
  return finishRectChange(z, rect_.placePixels(x, y, w, h));
}

bool YUVInput::setRelativeRect(int z, float x, float y, float w, float h) {
  return finishRectChange(z, rect_.placeFractions(x, y, w, h));
}

void YUVInput::setViewSize(int width, int height) {
  if (rect_.viewW != width || rect_.viewH != height) {
    rect_.viewW = width;
    rect_.viewH = height;
    rect_.resolve();
  }
}

void YUVInput::changeFrame() {
  publishTarget();
  // Without a layer there is nothing to carry over; com_inputframe_wh makes one when the first
  // frame is pulled.
  if (!layer_ || (layer_->width() == rect_.w && layer_->height() == rect_.h)) return;
  KZM_LOG_THIS(LS_INFO, "YUVInput::changeFrame")
      << "xin video: reset mid=" << id_ << " new s:" << rect_.w << "x" << rect_.h << " old s:" << layer_->width()
      << "x" << layer_->height() << " rect changed. , mix:" << mixer_->lastOutputTs() << ", me : " << layer_ts_;
  // The old picture is scaled to the new size, so that the tile keeps showing something until its
  // next frame.
  rtc::scoped_refptr<webrtc::I420Buffer> fresh = mixer_->allocFrame(rect_.w, rect_.h, 0);
  if (fresh) {
    rtc::CritScope lock(&input_lock_);
    scaleInto(fresh.get(), *layer_);
    reset_request_ = true;
  }
  // If no buffer was to be had, the layer becomes null and the next frame pulled allocates it
  // again.
  layer_ = fresh;
  layer_own_ = true;
  renderLabel();
}

bool YUVInput::SetInfo(const std::string& text, const uint8_t* rgb) {
  // The colour is taken over only together with a changed text, and null keeps the former one.
  if (text != label_text_) {
    label_text_ = text;
    if (rgb) std::copy(rgb, rgb + 3, label_rgb_);
    KZM_LOG_THIS(LS_INFO, "YUVInput::SetInfo") << "info:" << text;
    renderLabel();
  }
  return true;
}

void YUVInput::renderLabel() {
  if (label_text_.empty()) {
    label_ = OsdFrame();
    return;
  }
  // The text is kept, and the label is made once a layer exists.
  if (!layer_) return;
  // The longer side chooses the font, so a tile and the same tile turned upright get equal
  // letters.
  const int m = std::max(layer_->width(), layer_->height());
  OsdFrame label;
  // When rendering fails, the former label stays in place.
  if (generateOSDFrame(label_text_, osdfontByResolution(m), &label, ft_library_, ft_face_, 0, 0, 0, label_rgb_)) {
    label_ = label;
  }
}

SoftwareYUVInput::SoftwareYUVInput(YUVMixerGeneric* mixer, const std::string& id, int z, int x, int y, int w,
                                   int h)
    : YUVInput(mixer, id) {
  // Four zeros mean that no rectangle was given. The view size is usually unknown here, so resolve
  // leaves the other form alone until setViewSize runs it again.
  if (x || y || w || h) rect_.placePixels(x, y, w, h);
  rect_.z = z;
}

SoftwareYUVInput::SoftwareYUVInput(YUVMixerGeneric* mixer, const std::string& id, int z, float x, float y,
                                   float w, float h)
    : YUVInput(mixer, id) {
  if (x != 0 || y != 0 || w != 0 || h != 0) rect_.placeFractions(x, y, w, h);
  rect_.z = z;
}
