// What the software YUV mixer draws besides its inputs: the view's and the videos' backgrounds,
// cropping, focus and labels, and the on-screen texts, pictures and timestamp. Kept apart from the
// mixing loop in yuv_mixer_generic.cpp and the layouts in yuv_mixer_layout.cpp.
#include "yuv_mixer_generic.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "mixer_resources.h"
#include "yuv_image.h"

namespace {

// Both ends count as inside. NaN and the infinities are refused, so the positions that pass can be
// multiplied by the view's size and cast to int.
bool finiteFraction(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

// ---- backgrounds, crop, focus, labels

int YUVMixerGeneric::setViewsBgImage(const std::string& path) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewsBgImage") << "imgfile:" << path;
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  // The file is read before the lock is taken, so a slow disk doesn't hold up the mixing. An empty
  // path or a file that can't be read leaves no picture, which makes the background black, and the
  // call still returns 0.
  if (!path.empty() && file_read2yuv(path, &picture) != 0) picture = nullptr;
  rtc::CritScope lock(&listener_lock_);
  views_bg_ = picture;
  setView2Black();
  return 0;
}

int YUVMixerGeneric::setViewsBgColor(uint32_t rgba) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewsBgColor") << "rgba:" << rgba;
  // One colour looks the same at any scale, so a small picture does, and setView2Black stretches
  // it over the view. If it can't be allocated, the background turns black.
  rtc::scoped_refptr<webrtc::I420Buffer> picture = allocFrame(320, 176, 0);
  if (picture) frameSetColor(picture.get(), rgba);
  rtc::CritScope lock(&listener_lock_);
  views_bg_ = picture;
  setView2Black();
  return 0;
}

int YUVMixerGeneric::setVideoBgImage(const std::string& path) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setVideoBgImage") << "imgfile:" << path;
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  if (!path.empty() && file_read2yuv(path, &picture) != 0) picture = nullptr;
  rtc::CritScope lock(&listener_lock_);
  // Unlike the view's background, this one is only stored: the view isn't cleared for it.
  video_bg_ = picture;
  return 0;
}

int YUVMixerGeneric::setVideoCrop(bool crop) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setVideoCrop") << "setVideoCrop crop:" << crop;
  rtc::CritScope lock(&listener_lock_);
  // Doesn't repaint by itself; setView2Black reads the flag the next time it scales the
  // background.
  crop_ = crop;
  return 0;
}

int YUVMixerGeneric::setRealTime(bool paced) {
  rtc::CritScope lock(&listener_lock_);
  paced_ = paced;
  unpaced_ = !paced;
  return 0;
}

// Refused with 1009 while there is a main video, the counterpart of setMainVideo clearing the
// focus. The id isn't checked against the inputs, so an unknown one is stored as well.
int YUVMixerGeneric::setVideoFocus(const std::string& id) {
  rtc::CritScope lock(&listener_lock_);
  if (!main_id_.empty()) return 1009;
  if (id == focus_id_) return 0;
  focus_id_ = id;
  KZM_LOG_THIS(LS_VERBOSE, "YUVMixerGeneric::setVideoFocus") << "focus:" << id;
  return 0;
}

int YUVMixerGeneric::setVideoInfo(const std::string& id, const std::string& text, const uint8_t* rgb) {
  rtc::CritScope lock(&listener_lock_);
  auto it = id.empty() ? inputs_.end() : inputs_.find(id);
  if (it == inputs_.end()) return 1008;
  it->second->SetInfo(text, rgb);
  // New label text or colour changes the picture without a new frame, so the input is marked for
  // drawing again.
  it->second->dirty_ = true;
  return 0;
}

// ---- on-screen items

bool YUVMixerGeneric::findOsd(int id, const std::string& content, float x, float y) {
  // Tells the caller whether it has to make a new item. The same id with the same content is only
  // moved, giving false; with other content the old item is removed first, giving true, as does an
  // id not found.
  rtc::CritScope lock(&listener_lock_);
  for (auto it = osd_items_.begin(); it != osd_items_.end(); ++it) {
    if ((*it)->id() != id) continue;
    if ((*it)->sameContent(content)) {
      (*it)->moveTo(x, y);
      setView2Black();
      return false;
    }
    // The erase ends the use of the iterator, so the loop must be left right after it.
    osd_items_.erase(it);
    setView2Black();
    return true;
  }
  return true;
}

int YUVMixerGeneric::updateOsdtxt(int id, const std::string& text, float x, float y, int fontSize,
                                  const uint8_t* rgb) {
  // Items come from recordings: ids beyond 16 bits, positions outside the view and sizes
  // that ask for huge bitmaps are refused or clamped here.
  if (id < 0 || id > 0xffff || !finiteFraction(x) || !finiteFraction(y) || fontSize < 0) return 1008;
  fontSize = std::min(fontSize, vexo::kMaxOsdFontSize);
  const uint8_t white[3] = {255, 255, 255};
  if (!rgb) rgb = white;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::updateOsdtxt") << "id:" << id << " x:" << x << " y:" << y << " font:"
                                                         << fontSize << " color:" << int(rgb[0]) << " " << int(rgb[1])
                                                         << " " << int(rgb[2]) << " txt:" << text;
  if (!findOsd(id, text, x, y)) return 0;
  int size = fontSize;
  // Size 0 asks for one that suits the view's longer side, with 720 assumed while there is no
  // view. The lock is held just for reading the view, not while the text is drawn into its bitmap.
  if (size == 0) {
    rtc::CritScope lock(&listener_lock_);
    size = osdfontByResolution(view_ ? std::max(view_->width(), view_->height()) : 720);
  }
  std::shared_ptr<OsdYuvimg> item(createOsdText(static_cast<uint16_t>(id), text, x, y, size, rgb));
  // findOsd has already removed an item with the same id and other content, so after a failure
  // here the old text is gone too, though the result is 0.
  if (!item) return 0;
  rtc::CritScope lock(&listener_lock_);
  osd_items_.push_back(item);
  setView2Black();
  return 0;
}

int YUVMixerGeneric::updateOsdimg(int id, const std::string& path, float x, float y) {
  if (id < 0 || id > 0xffff || !finiteFraction(x) || !finiteFraction(y)) return 1008;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::updateOsdimg") << "id:" << id << " img:" << path << " x:" << x << " y:" << y;
  if (!findOsd(id, path, x, y)) return 0;
  std::shared_ptr<OsdImage> item(createOsdImage(static_cast<uint16_t>(id), path, x, y));
  // As with texts, a picture that can't be loaded still replaces the former one with nothing, and
  // the result is 0.
  if (!item) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOsdimg") << "load image failed. id:" << id << " img:" << path;
    return 0;
  }
  rtc::CritScope lock(&listener_lock_);
  osd_items_.push_back(item);
  setView2Black();
  return 0;
}

// An unknown id returns 0 without a repaint.
int YUVMixerGeneric::removeOsd(int id) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::removeOsd") << "id:" << id;
  rtc::CritScope lock(&listener_lock_);
  for (auto it = osd_items_.begin(); it != osd_items_.end(); ++it) {
    if ((*it)->id() == id) {
      osd_items_.erase(it);
      setView2Black();
      break;
    }
  }
  return 0;
}

int YUVMixerGeneric::updateOsdtsi(const std::string& format, float x, float y, int fontSize, const uint8_t* rgb) {
  if (!finiteFraction(x) || !finiteFraction(y) || fontSize < 0) return 1008;
  fontSize = std::min(fontSize, vexo::kMaxOsdFontSize);
  const uint8_t white[3] = {255, 255, 255};
  if (!rgb) rgb = white;
  rtc::CritScope lock(&listener_lock_);
  if (!ts_item_) {
    ts_item_.reset(createOsdTimestamp(view_ ? std::max(view_->width(), view_->height()) : 1280));
    // The origin may have been set before there was an item; setTimeOrigin4ts keeps it in
    // ts_origin_ for this.
    if (ts_item_) ts_item_->setOrigin(ts_origin_);
  }
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::updateOsdtsi") << "format=" << format << " x:" << x << " y:" << y
                                                         << " font:" << fontSize << " color:" << int(rgb[0]) << " "
                                                         << int(rgb[1]) << " " << int(rgb[2]);
  if (!ts_item_) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOsdtsi") << "create osd timestap failed. format=" << format
                                                              << " x:" << x << " y:" << y << " font:" << fontSize;
    return 1015;
  }
  // Sets the look only. Nothing is drawn until setBegins4ts has given a start, since stampView
  // skips an item whose start isn't above 0.
  ts_item_->setParams(format, x, y, fontSize, rgb);
  return 0;
}

int YUVMixerGeneric::setBegins4ts(int utcSeconds) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setBegins4ts") << "setBegins4ts utcs:" << utcSeconds;
  rtc::CritScope lock(&listener_lock_);
  // Zero or less switches the timestamp off and drops its format, place and colour with it, so a
  // later start gets a new item and updateOsdtsi has to be called again for them.
  if (utcSeconds < 1) {
    ts_item_.reset();
    return 0;
  }
  if (!ts_item_) ts_item_.reset(createOsdTimestamp(view_ ? std::max(view_->width(), view_->height()) : 1280));
  if (ts_item_) {
    ts_item_->setStart(utcSeconds);
    ts_item_->setOrigin(ts_origin_);
  }
  return 0;
}

void YUVMixerGeneric::setTimeOrigin4ts(int64_t time) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setTimeOrigin4ts") << "origin:" << time;
  rtc::CritScope lock(&listener_lock_);
  ts_origin_ = time;
  if (ts_item_) ts_item_->setOrigin(time);
}

// Undoes the last stampView by copying the saved pixels back. The flag falls first, so one stamp
// is lifted at most once, and after setView2Black, which clears the flag, old pixels can't be
// pasted into the fresh view.
void YUVMixerGeneric::liftStamp() {
  if (!under_kept_) return;
  under_kept_ = false;
  // Kept from this very view (a clear or a new view drops what was kept).
  if (!view_ || !under_stamp_) return;
  const webrtc::I420Buffer& u = *under_stamp_;
  libyuv::I420Copy(u.DataY(), u.StrideY(), u.DataU(), u.StrideU(), u.DataV(), u.StrideV(),
                   view_->MutableDataY() + under_y_ * view_->StrideY() + under_x_, view_->StrideY(),
                   view_->MutableDataU() + (under_y_ / 2) * view_->StrideU() + under_x_ / 2, view_->StrideU(),
                   view_->MutableDataV() + (under_y_ / 2) * view_->StrideV() + under_x_ / 2, view_->StrideV(),
                   u.width(), u.height());
}

// Saves what lies under the timestamp, then draws it. An earlier stamp has to be lifted first, or
// its text would be saved as if it were part of the picture.
void YUVMixerGeneric::stampView(int64_t pts) {
  if (!ts_item_ || ts_item_->start() <= 0 || !view_) return;
  // Brought up to date before its bitmap and size are read, as both can change with the time
  // shown.
  ts_item_->update_tsframe(pts);
  OsdTimestamp& stamp = *ts_item_;
  if (!stamp.bitmap_) return;
  // The area the text is blended into, from even pixels (a chroma sample covers two of them).
  const int px = static_cast<int>(view_->width() * stamp.x_);
  const int py = static_cast<int>(view_->height() * stamp.y_);
  // With px 101 and a bitmap 200 wide, the area runs from 100 to 301, 201 pixels. The even start
  // lets the halved chroma offsets here and in liftStamp meet exactly the samples the text
  // touches.
  const int x0 = std::max(0, px) & ~1, y0 = std::max(0, py) & ~1;
  const int x1 = std::min(view_->width(), px + stamp.bitmap_w_);
  const int y1 = std::min(view_->height(), py + stamp.bitmap_h_);
  // Text that lies wholly outside the view has no area left, so nothing is saved or drawn.
  if (x1 <= x0 || y1 <= y0) return;
  const int w = x1 - x0, h = y1 - y0;
  // The buffer is kept from stamp to stamp and made anew only when the area's size changes.
  if (!under_stamp_ || under_stamp_->width() != w || under_stamp_->height() != h)
    under_stamp_ = webrtc::I420Buffer::Create(w, h);
  if (!under_stamp_) return;
  libyuv::I420Copy(view_->DataY() + y0 * view_->StrideY() + x0, view_->StrideY(),
                   view_->DataU() + (y0 / 2) * view_->StrideU() + x0 / 2, view_->StrideU(),
                   view_->DataV() + (y0 / 2) * view_->StrideV() + x0 / 2, view_->StrideV(),
                   under_stamp_->MutableDataY(), under_stamp_->StrideY(), under_stamp_->MutableDataU(),
                   under_stamp_->StrideU(), under_stamp_->MutableDataV(), under_stamp_->StrideV(), w, h);
  under_x_ = x0;
  under_y_ = y0;
  // Set only once the pixels and their position are stored, since liftStamp relies on all three
  // together.
  under_kept_ = true;
  stamp.draw(view_.get());
}
