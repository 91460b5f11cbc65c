/*
 * Holds the items drawn over a mixed view: still pictures copied in opaquely, and a clock rendered
 * as text and blended in. The shared base keeps the position as fractions of the view and does the
 * drawing, while the subclasses supply a picture_ or a bitmap_. The clock needs update_tsframe
 * before draw, since drawing uses whatever bitmap was rendered last.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "mixer_resources.h"
#include "yuv_mixer_generic.h"

OsdYuvimg::OsdYuvimg(YUVMixerGeneric* mixer, uint16_t id, float x, float y, bool blended)
    : mixer_(mixer), blended_(blended), id_(id), x_(x), y_(y) {}

OsdYuvimg::~OsdYuvimg() {
  closeFreetype(ft_library_, ft_face_);
  std::free(bitmap_);
}

bool OsdYuvimg::openFont() {
  if (ft_face_) return true;
  return initFreetype(&ft_library_, &ft_face_, vexo::mixerFontPath());
}

bool OsdYuvimg::sameContent(const std::string&) { return true; }

void OsdYuvimg::draw(webrtc::I420Buffer* view) {
  if (!view) return;
  const int px = static_cast<int>(view->width() * x_);
  const int py = static_cast<int>(view->height() * y_);
  if (!blended_) {
    if (!picture_) return;
    // Clips at the right and bottom edges: at x 0.5 in a 1280 wide view px is 640, so a 700 wide
    // picture shows its left 640 columns.
    const int w = std::min(picture_->width(), view->width() - px);
    const int h = std::min(picture_->height(), view->height() - py);
    if (w <= 0 || h <= 0) return;
    for (int r = 0; r < h; ++r)
      std::memcpy(view->MutableDataY() + (py + r) * view->StrideY() + px, picture_->DataY() + r * picture_->StrideY(), w);
    const int cw = (w + 1) / 2;
    for (int r = 0; r < (h + 1) / 2 && py / 2 + r < (view->height() + 1) / 2; ++r) {
      const int cwc = std::min(cw, (view->width() + 1) / 2 - px / 2);
      std::memcpy(view->MutableDataU() + (py / 2 + r) * view->StrideU() + px / 2, picture_->DataU() + r * picture_->StrideU(), cwc);
      std::memcpy(view->MutableDataV() + (py / 2 + r) * view->StrideV() + px / 2, picture_->DataV() + r * picture_->StrideV(), cwc);
    }
    return;
  }
  if (bitmap_) mixer_->mixOSDFrame(view, px, py, bitmap_, yuv_, bitmap_w_, bitmap_h_);
}

// The content keeps its pixel size, so its share depends on the view: 320 pixels at x 0.1 in a
// 1280 wide view end at 0.35. With nothing to show, the previous right and bottom are returned.
MixRect OsdYuvimg::area(int viewW, int viewH) {
  if (picture_ && viewW > 0 && viewH > 0) {
    right_ = x_ + static_cast<float>(picture_->width()) / viewW;
    bottom_ = y_ + static_cast<float>(picture_->height()) / viewH;
  } else if (bitmap_ && viewW > 0 && viewH > 0) {
    right_ = x_ + static_cast<float>(bitmap_w_) / viewW;
    bottom_ = y_ + static_cast<float>(bitmap_h_) / viewH;
  }
  return MixRect{x_, y_, right_, bottom_};
}

OsdImage::OsdImage(YUVMixerGeneric* mixer, uint16_t id, const std::string& path, const std::string& file, float x,
                   float y)
    : OsdYuvimg(mixer, id, x, y, false), path_(path) {
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  // A picture that fails to load leaves picture_ null: the item stays, still matches its path in
  // sameContent, and draws nothing.
  if (file.empty() || file_read2yuv(file, &picture) != 0 || !picture) {
    KZM_LOG_THIS(LS_WARNING, "OsdImage::OsdImage") << "file_read2yuv failed. id:" << id << " img:" << path;
    return;
  }
  picture_ = picture;
}

bool OsdImage::sameContent(const std::string& content) { return content == path_; }

OsdTimestamp::OsdTimestamp(YUVMixerGeneric* mixer, int resolution)
    : OsdYuvimg(mixer, 0, 0.01f, 0.01f, true), resolution_(resolution) {
  openFont();
}

void OsdTimestamp::setParams(const std::string& format, float x, float y, int fontSize, const uint8_t* rgb) {
  x_ = x;
  y_ = y;
  if (format != format_) {
    format_ = format;
    picture_ = nullptr;
  }
  if (fontSize != ts_font_) {
    ts_font_ = fontSize;
    picture_ = nullptr;
  }
  if (rgb) rgb2yuv(rgb[0], rgb[1], rgb[2], yuv_[0], yuv_[1], yuv_[2]);
  // A new font size changes the bitmap even when the text does not, so the next update must render
  // again.
  force_ = true;
}

void OsdTimestamp::update_tsframe(int64_t t) {
  if (t <= 0) return;
  // Until something is rendered, and with no origin set, first_out_ follows t, so the clock counts
  // from the first successful rendering.
  if (!rendered_ && origin_ < 0) first_out_ = t;
  // Whole seconds of the view's own time: a view exactly a second after the origin shows the
  // next second.
  const int64_t from = origin_ >= 0 ? origin_ : first_out_;
  // With from at 1000, t 3999 gives 2 seconds and t 4000 gives 3; a t before from counts as 0.
  const int64_t seconds = std::max<int64_t>(0, t - from) / 1000;
  const uint64_t when = static_cast<uint64_t>(start_) + static_cast<uint64_t>(seconds);
  int second = 0;
  const bool withDate = format_.find("YYYY") != std::string::npos;
  const std::string text = vexo::time2StringJudegSecond(when, withDate, second);
  if (rendered_ && !force_ && text == last_text_) return;
  const int size = ts_font_ ? ts_font_ : osdfontByResolution(resolution_);
  uint8_t* buffer = nullptr;
  int w = 0, h = 0;
  // On failure the last good bitmap stays in place and last_text_ is not advanced, so a later call
  // tries again.
  if (!ft_face_ || !createTextBuffer(ft_face_, text, &buffer, size, &w, &h)) {
    KZM_LOG_THIS(LS_WARNING, "OsdTimestamp::update_tsframe") << "createTextBuffer failed. ts:" << text << " font:" << size;
    return;
  }
  std::free(bitmap_);
  bitmap_ = buffer;
  bitmap_w_ = w;
  bitmap_h_ = h;
  rendered_ = true;
  last_text_ = text;
  force_ = false;
}
