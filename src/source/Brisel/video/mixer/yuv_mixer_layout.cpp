// Where the software YUV mixer's inputs go: adding, moving and removing inputs, the main video and
// its slot, the view's size and the automatic layouts. Kept apart from the mixing loop in
// yuv_mixer_generic.cpp so the placing rules can be read on their own.
#include "yuv_mixer_generic.h"

#include <algorithm>
#include <string>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "yuv_image.h"
#include "yuv_mixer_internal.h"

namespace {

// Rounds to the nearest multiple of 8, with a remainder of 4 going down: 1917 gives 1920, but 1916
// gives 1912. A width of 4 or less gives 0, which resetView refuses. A width already aligned comes
// back unchanged, so aligning twice does no harm.
int alignW(int w) { return (w + 3) / 8 * 8; }
// The same for heights in steps of 4, with a remainder of 2 going down: 1083 gives 1084, 1082
// gives 1080, and 2 or less gives 0.
int alignH(int h) { return (h + 1) / 4 * 4; }

}  // namespace

// ---- inputs and layers

std::shared_ptr<YUVFrameTransport> YUVMixerGeneric::addOverlayVideo(const std::string& id, int z, int x, int y,
                                                                   int w, int h) {
  // Both overloads share one body that takes floats. The flag tells it whether the four numbers
  // are pixels, to be cast back to int, or fractions of the view.
  return addOverlayVideoInternal(id, z, true, x, y, w, h);
}

std::shared_ptr<YUVFrameTransport> YUVMixerGeneric::addOverlayVideo(const std::string& id, int z, float x,
                                                                   float y, float w, float h) {
  return addOverlayVideoInternal(id, z, false, x, y, w, h);
}

// Adding an id that is already there turns into an update, and the caller gets the existing input
// back even when that update is refused, as it is for the main video or under the automatic
// layout. The lock is taken again inside updateOverlayVideoInternal, which works because
// rtc::CritScope may be nested on one thread.
std::shared_ptr<YUVFrameTransport> YUVMixerGeneric::addOverlayVideoInternal(const std::string& id, int z,
                                                                           bool pixels, float x, float y,
                                                                           float w, float h) {
  {
    rtc::CritScope lock(&listener_lock_);
    auto it = id.empty() ? inputs_.end() : inputs_.find(id);
    if (it != inputs_.end()) {
      std::shared_ptr<YUVInput> existing = it->second;
      if (updateOverlayVideoInternal(id, z, pixels, x, y, w, h) != 0) {
        KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::addOverlayVideoInternal")
            << "id:" << id << " z:" << z << " rc:" << x << "," << y << " " << w << "x" << h;
      }
      return existing;
    }
  }
  const int rv = pixels ? vexo::InputVideoRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                               static_cast<int>(h))
                        : vexo::InputVideoRect(x, y, w, h);
  if (RT_FAILED(rv)) {
    KZM_LOG_FAILED("YUVMixerGeneric::addOverlayVideoInternal", "RT_FAILED(InputVideoRect(x, y, w, h))");
    return nullptr;
  }
  // Only the upper end is limited. Negative values pass, and -1 has a meaning of its own for the
  // main video's slot (see demoteMain).
  z = std::min(z, 99);
  rtc::CritScope lock(&listener_lock_);
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::addOverlayVideoInternal")
      << "id:" << id << " z:" << z << " rc:" << x << "," << y << " " << w << "x" << h << " all:" << inputs_.size();
  std::shared_ptr<YUVInput> input(
      pixels ? createInput(id, z, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h))
             : createInput(id, z, x, y, w, h));
  if (!input) return nullptr;
  // The rectangle needs the view's size before resolve() runs. Without a view both are 0, and
  // resetView hands every input the real size once there is one.
  input->rect_.viewW = view_ ? view_->width() : 0;
  input->rect_.viewH = view_ ? view_->height() : 0;
  input->rect_.resolve();
  input->last_view_rotation_ = 0;
  inputs_[id] = input;
  // The order matters: autoLayout walks layers_, so the new input must be in a layer before the
  // layout runs, or it would be counted without being given a cell.
  rebuildLayers();
  if (auto_layout_) autoLayout();
  return input;
}

int YUVMixerGeneric::updateOverlayVideo(const std::string& id, int z, int x, int y, int w, int h) {
  return updateOverlayVideoInternal(id, z, true, x, y, w, h);
}

int YUVMixerGeneric::updateOverlayVideo(const std::string& id, int z, float x, float y, float w, float h) {
  return updateOverlayVideoInternal(id, z, false, x, y, w, h);
}

// Returns the argument check's own code for a bad rectangle, 1008 for an id that is empty or not
// known, 1009 when the place isn't the caller's to choose, and 0 otherwise, also when nothing
// changed.
int YUVMixerGeneric::updateOverlayVideoInternal(const std::string& id, int z, bool pixels, float x, float y,
                                                float w, float h) {
  const int rv = pixels ? vexo::InputVideoRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                               static_cast<int>(h))
                        : vexo::InputVideoRect(x, y, w, h);
  if (RT_FAILED(rv)) {
    KZM_LOG_FAILED("YUVMixerGeneric::updateOverlayVideoInternal", "(RT_FAILED(rv))");
    return rv;
  }
  rtc::CritScope lock(&listener_lock_);
  auto it = id.empty() ? inputs_.end() : inputs_.find(id);
  if (it == inputs_.end()) return 1008;
  // The automatic layout would overwrite the place, and the main video's former place is kept in
  // saved_rect_ until it is demoted, so neither is moved from here.
  if (auto_layout_ || id == main_id_) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOverlayVideoInternal")
        << "can't update layer pos in auto layered mode or main id, id:" << id << " z : " << z;
    return 1009;
  }
  z = std::min(z, 99);
  YUVInput* input = it->second.get();
  // Read before the rectangle is set, since the setters below take the new z as well.
  const int oldZ = input->rect().z;
  const bool changed = pixels ? input->setPixelRect(z, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                                    static_cast<int>(h))
                              : input->setRelativeRect(z, x, y, w, h);
  // An input that moved or shrank would leave its old pixels behind, so the view is painted over
  // and every input marked for drawing again.
  if (changed) setView2Black();
  // layers_ is keyed by z, so only a new z calls for regrouping; a move within the layer leaves
  // the groups right.
  if (z != oldZ) rebuildLayers();
  return 0;
}

// An id that isn't there is no error: the call returns 0, and still forgets the main video's slot
// if the id was the main one. Only an id that fails the argument check gives 1008.
int YUVMixerGeneric::removeVideo(const std::string& id) {
  if (RT_FAILED(vexo::InputStringArgValid(id))) {
    KZM_LOG_FAILED("YUVMixerGeneric::removeVideo", "(RT_FAILED(rv))");
    return 1008;
  }
  rtc::CritScope lock(&listener_lock_);
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::removeVideo") << "id:" << id << " all:" << inputs_.size();
  auto it = inputs_.find(id);
  if (it != inputs_.end()) {
    // Whoever added the input may still hold the shared pointer from addOverlayVideo, so erasing
    // it here need not destroy it; detaching comes first, while the entry is still at hand.
    it->second->detach();
    inputs_.erase(it);
    // Dropped before rebuildLayers, which ends by choosing the base input again from those that
    // are left.
    base_.reset();
    rebuildLayers();
    setView2Black();
  }
  if (id == main_id_) {
    main_id_.clear();
    saved_z_ = -1;
    saved_rect_ = MixRect();
  }
  if (inputs_.empty()) pending_black_ = 3;
  if (auto_layout_) autoLayout();
  return 0;
}

// Detaches every input before letting go of it, as removeVideo does, then drops the on-screen
// items too. The timestamp item goes with its settings; updateOsdtsi or setBegins4ts makes a fresh
// one.
int YUVMixerGeneric::clearAll() {
  rtc::CritScope lock(&listener_lock_);
  for (auto& entry : inputs_) entry.second->detach();
  inputs_.clear();
  layers_.clear();
  base_.reset();
  osd_items_.clear();
  ts_item_.reset();
  return 0;
}

// Builds the groups by z anew from inputs_, which is the one record of what exists. Call it after
// any change to the inputs or to a z, since autoLayout reads the groups and not inputs_.
void YUVMixerGeneric::rebuildLayers() {
  rtc::CritScope lock(&listener_lock_);
  layers_.clear();
  for (auto& entry : inputs_) layers_[entry.second->rect().z].push_back(entry.second);
  selectBaseInput(false);
}

// True while some input still holds a frame, or, after the meeting's end, while fillMoment still
// names a moment to fill. With no inputs and no listener it is false.
bool YUVMixerGeneric::hasCachedFrames() {
  rtc::CritScope lock(&listener_lock_);
  for (auto& entry : inputs_)
    if (entry.second->cachedFrames() > 0) return true;
  // The views that fill the meeting to its end are still to come (only a mixer that hands its
  // views on makes them).
  return meet_ended_ && hasListener() && fillMoment(0) != 0;
}

// Broader than hasCachedFrames: it also counts a view being handed on right now, a new picture of
// the followed input, and producers that may yet deliver. The checks run from the plain ones to
// those that only hold for an unpaced mixer with a view and a listener.
bool YUVMixerGeneric::composing() {
  rtc::CritScope lock(&listener_lock_);
  // A view composed is handed on outside the lock.
  if (delivering_) return true;
  for (auto& entry : inputs_)
    if (entry.second->cachedFrames() > 0) return true;
  // Only a mixer that hands its views on makes them.
  if (paced_ || !view_ || !hasListener()) return false;
  // The followed input's new picture makes its view (after the tiles of its moment came or
  // were settled, and the views that fill the stretch before it).
  std::shared_ptr<YUVInput> base = base_.lock();
  // base_ doesn't keep its input alive, so it is locked into a local pointer first; an input
  // removed meanwhile gives null and the check is passed over.
  if (base && base->hasLayer() && isPlaced(base.get()) && baseHasNewPicture(*base)) return true;
  if (readClocked()) {
    // Clocked by the recording, a picture not yet shown makes a view once an input is followed
    // again (see chooseFollowed), and a producer still at work may hand on the picture a view
    // waits for.
    for (auto& entry : inputs_) {
      YUVInput* input = entry.second.get();
      // Inputs without a place and dummies are left out, as a picture or a busy producer of theirs
      // must not keep this answer true.
      if (!isPlaced(input) || input->dummy_) continue;
      if (pendingPicture(*input) || !input->producerIdle()) return true;
    }
  }
  return meet_ended_ && fillMoment(0) != 0;
}

// One input with three or more cached frames is enough; the others may be empty.
bool YUVMixerGeneric::hasFullInput() {
  rtc::CritScope lock(&listener_lock_);
  for (auto& entry : inputs_)
    if (entry.second->cachedFrames() >= 3) return true;
  return false;
}

size_t YUVMixerGeneric::mostCachedFrames() {
  rtc::CritScope lock(&listener_lock_);
  size_t most = 0;
  for (auto& entry : inputs_) most = std::max(most, entry.second->cachedFrames());
  return most;
}

// ---- main video

int YUVMixerGeneric::setMainVideo(const std::string& id) {
  // Makes the input with this id the main video, adding it if need be, while an empty id only ends
  // the current one. The former main video goes back to its saved slot; without one it takes the
  // new main video's place, or leaves the mixer if there is no such place to take.
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setMainVideo") << "new_main_id=" << id;
  rtc::CritScope lock(&listener_lock_);
  if (id == main_id_) return 0;
  // Focus and main video exclude each other: setVideoFocus refuses with 1009 while a main video is
  // set, and setting one here drops the focus.
  focus_id_.clear();
  bool newExisted = false;
  if (!main_id_.empty() && inputs_.count(main_id_)) {
    if (!id.empty() && inputs_.count(id)) {
      // The demotion waits until the new main video's rectangle can be read below, because the
      // former one may need to take it over. Otherwise it is demoted at once, with zeros for "no
      // place to offer".
      newExisted = true;
    } else {
      demoteMain(-1, 0, 0, 0, 0);
      if (auto_layout_) autoLayout();
    }
  }
  if (!id.empty()) {
    // A main video not added yet starts with the whole view as fractions, at z 0. That z is also
    // what gets saved as its slot, so a later demotion finds one.
    if (!inputs_.count(id)) addOverlayVideoInternal(id, 0, false, 0, 0, 1, 1);
    auto it = inputs_.find(id);
    if (it == inputs_.end()) return 0;
    std::shared_ptr<YUVInput> input = it->second;
    if (newExisted) {
      const YUVLayerRect r = input->rect();
      demoteMain(r.z, r.x, r.y, r.w, r.h);
    }
    inputChangeMain(input.get());
  } else if (!main_id_.empty()) {
    // Reached only when main_id_ names an input that is gone, as after clearAll: a main video
    // still present was demoted above, which emptied main_id_. Here demoteMain just clears the
    // leftovers.
    demoteMain(-1, 0, 0, 0, 0);
  }
  return 0;
}

// Null clears the slot together with main_id_. With an input only the slot is stored, as fractions
// whatever the unit of its rectangle, and inputChangeMain sets main_id_ afterwards.
void YUVMixerGeneric::saveMainSlot(YUVInput* input) {
  if (!input) {
    main_id_.clear();
    saved_z_ = -1;
    saved_rect_ = MixRect();
    return;
  }
  saved_z_ = input->rect().z;
  saved_rect_ = input->rect().fractions();
}

// The arguments are a fallback, used only when no slot was saved, that is when saved_z_ is -1. The
// input is then placed by them, or removed if all four numbers are below 1.
void YUVMixerGeneric::demoteMain(int z, int x, int y, int w, int h) {
  if (main_id_.empty()) return;
  auto it = inputs_.find(main_id_);
  if (it == inputs_.end()) {
    saveMainSlot(nullptr);
    return;
  }
  std::shared_ptr<YUVInput> input = it->second;
  input->main_ = false;
  // Both this test and restoreMainSlot read the saved slot, so they have to come before
  // saveMainSlot(nullptr), which resets it.
  const bool hadSlot = saved_z_ != -1;
  if (hadSlot) restoreMainSlot(input.get());
  // A copy, because the next line empties main_id_ while removeVideo still needs the name.
  const std::string former = main_id_;
  saveMainSlot(nullptr);
  if (!hadSlot) {
    if (x < 1 && y < 1 && w < 1 && h < 1) {
      removeVideo(former);
    } else {
      if (z < 0) z = -1;
      // An input placed by fractions gets the whole view here and ignores x, y, w and h, which are
      // whole numbers and can't carry fractions; one placed in pixels takes them as given.
      if (input->rect().relative) input->setRelativeRect(z, 0, 0, 1, 1);
      else input->setPixelRect(z, x, y, w, h);
    }
  }
  rebuildLayers();
}

void YUVMixerGeneric::restoreMainSlot(YUVInput* input) {
  input->setRelativeRect(saved_z_, saved_rect_.left, saved_rect_.top, saved_rect_.right - saved_rect_.left,
                         saved_rect_.bottom - saved_rect_.top);
  input->main_ = false;
}

// Saves the input's place before anything moves it; saved later, the slot would hold z -1, which
// demoteMain reads as "no slot". main_id_ must then be set before autoLayout, which leaves that
// input out of the strip.
void YUVMixerGeneric::inputChangeMain(YUVInput* input) {
  saveMainSlot(input);
  if (main_as_view_) {
    // Until the video's size is known, the view's own size stands in, and resetView then finds
    // nothing to change.
    int w = input->rect().videoW < 1 ? input->rect().viewW : input->rect().videoW;
    int h = input->rect().videoH < 1 ? input->rect().viewH : input->rect().videoH;
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::inputChangeMain") << "view size reset: main video, id=" << input->id()
                                                              << " wh:" << w << "x" << h;
    resetView(w, h);
  }
  if (input->rect().relative) input->setRelativeRect(-1, 0, 0, 1, 1);
  main_id_ = input->id();
  input->main_ = true;
  if (auto_layout_) autoLayout();
  rebuildLayers();
  setView2Black();
}

// ---- view

int YUVMixerGeneric::setViewSize(int width, int height) {
  KZM_RETURN_IF_FAILED("YUVMixerGeneric::setViewSize", vexo::InputValueRange(width, 16, 3840));
  KZM_RETURN_IF_FAILED("YUVMixerGeneric::setViewSize", vexo::InputValueRange(height, 16, 2160));
  // A request for 1366x768 becomes 1368x768. The comparison below uses the aligned numbers, so
  // asking for the same odd size again is seen as no change.
  const int W = alignW(width), H = alignH(height);
  rtc::CritScope lock(&listener_lock_);
  // While the main video decides the size, an equal size isn't enough to return here, as
  // main_as_view_ still has to be switched off.
  if (!main_as_view_ && view_ && view_->width() == W && view_->height() == H) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewSize") << "view size reset wh:" << W << "x" << H << " no changed.";
    return 0;
  }
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewSize") << "view size reset, wh arg:" << width << "x" << height
                                                        << " use:" << W << "x" << H;
  main_as_view_ = false;
  if (resetView(W, H)) {
    // Kept so that setMainAsview(false) can go back to the size that was asked for.
    req_w_ = W;
    req_h_ = H;
  }
  return 0;
}

// Returns true only when a new buffer was put in place. An unchanged size, one that aligns to 0 or
// a failed allocation gives false and leaves the old view as it was.
bool YUVMixerGeneric::resetView(int w, int h) {
  w = alignW(w);
  h = alignH(h);
  // A video of under 5 x 3 pixels would align to a view without pixels.
  if (w < 1 || h < 1) return false;
  rtc::CritScope lock(&listener_lock_);
  if (view_ && view_->width() == w && view_->height() == h) return false;
  // Not painted here: setView2Black below paints every pixel of it (black or the background).
  rtc::scoped_refptr<webrtc::I420Buffer> fresh = webrtc::I420Buffer::Create(w, h);
  if (!fresh) return false;
  view_ = fresh;
  // The timestamp's text is sized by the view's longer side, so a view that is merely turned keeps
  // its size.
  if (ts_item_) ts_item_->setResolution(std::max(w, h));
  for (auto& entry : inputs_) {
    entry.second->setViewSize(w, h);
    entry.second->changeFrame();
    entry.second->dirty_ = true;
  }
  setView2Black();
  return true;
}

// Wipes the whole view to the background picture, or to black without one, and marks every input
// dirty so that it is drawn again. Anything that moves, removes or restacks what is seen ends
// here; it doesn't draw the inputs itself.
void YUVMixerGeneric::setView2Black() {
  rtc::CritScope lock(&listener_lock_);
  if (!view_) return;
  if (delivering_) {
    // The listener still reads the current view on the mixing thread: clear into a new one
    // (painted below).
    rtc::scoped_refptr<webrtc::I420Buffer> fresh = webrtc::I420Buffer::Create(view_->width(), view_->height());
    if (fresh) view_ = fresh;
  }
  // Painted over whole: no time stamp is left to lift.
  under_kept_ = false;
  if (views_bg_) {
    // Cropping keeps the background's proportions and cuts what sticks out, while plain scaling
    // stretches it to the view.
    if (crop_) view_->CropAndScaleFrom(*views_bg_);
    else view_->ScaleFrom(*views_bg_);
    view_ts_ = last_pts_;
  } else {
    vexo::paintBlack(view_.get());
  }
  // Records the whole view, in fractions, as painted.
  drawn_.push_back(MixRect{0, 0, 1, 1});
  for (auto& entry : inputs_) entry.second->dirty_ = true;
  // Zero means no clear has happened yet; starting from the current time makes the first logged
  // span 0.
  if (last_clear_ts_ == 0) last_clear_ts_ = last_pts_;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setView2Black") << "clear. span:" << (last_pts_ - last_clear_ts_) << " wh:"
                                                          << view_->width() << "x" << view_->height();
  last_clear_ts_ = last_pts_;
}

// Switching on takes the main video's size, switching off the last size asked for through
// setViewSize. If neither is known, w and h stay 0 and the view keeps its size.
int YUVMixerGeneric::setMainAsview(bool on) {
  rtc::CritScope lock(&listener_lock_);
  if (on == main_as_view_) return 0;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setMainAsview") << (on ? "main as view." : "no change view.");
  main_as_view_ = on;
  int w = 0, h = 0;
  if (on) {
    auto it = main_id_.empty() ? inputs_.end() : inputs_.find(main_id_);
    if (it != inputs_.end()) {
      const YUVLayerRect& r = it->second->rect();
      w = r.videoW < 1 ? r.viewW : r.videoW;
      h = r.videoH < 1 ? r.viewH : r.videoH;
    }
  } else {
    w = req_w_;
    h = req_h_;
  }
  if (w > 0 && h > 0) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setMainAsview") << "view size reset: main as view size, id=" << main_id_
                                                            << " wh:" << w << "x" << h;
    resetView(w, h);
  }
  return 0;
}

// Only the main video's size can reshape the view. If it decides the size, the view follows it;
// otherwise the view at most turns: a 320x180 view with a portrait main video becomes 176x320, as
// 180 is aligned down for a width.
void YUVMixerGeneric::onInputSizeChanged(const std::string& id, int width, int height) {
  rtc::CritScope lock(&listener_lock_);
  if (id.empty() || id != main_id_ || !view_) return;
  const int vw = view_->width(), vh = view_->height();
  // A square picture suits either orientation; turning the view for it would flip the view
  // at every size change.
  const bool match = width == height || (height < width && vh < vw) || (width < height && vw < vh);
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::onInputSizeChanged")
      << "view size reset: main video size, id=" << id << " need change view_model = " << match
      << " main_size_as_view_ = " << main_as_view_;
  if (main_as_view_) resetView(width, height);
  else if (!match) resetView(vh, vw);
}

// ---- layouts

int YUVMixerGeneric::setAutoLayout(bool on) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setAutoLayout") << "config " << (on ? "auto" : "manual") << " layout.";
  rtc::CritScope lock(&listener_lock_);
  auto_layout_ = on;
  if (on) autoLayout();
  return 0;
}

int YUVMixerGeneric::setAutoParams4Main(float x, float y, float w, float h) {
  return setAutoParams(main_auto_, "YUVMixerGeneric::setAutoParams4Main", " layout. update main ", x, y, w, h);
}

int YUVMixerGeneric::setAutoParams4Subv(float x, float y, float w, float h) {
  return setAutoParams(sub_auto_, "YUVMixerGeneric::setAutoParams4Subv", " layout. update subv ", x, y, w, h);
}

// Stores x, y, w and h in the given array of four. Equal values return early, which spares a new
// layout and the full repaint that comes with it.
int YUVMixerGeneric::setAutoParams(float* slot, const char* method, const char* what, float x, float y, float w,
                                   float h) {
  KZM_RETURN_IF_FAILED(method, vexo::InputVideoRect(x, y, w, h));
  rtc::CritScope lock(&listener_lock_);
  if (slot[0] == x && slot[1] == y && slot[2] == w && slot[3] == h) return 0;
  KZM_LOG_THIS(LS_INFO, method) << "cur " << (auto_layout_ ? "auto" : "manual") << what << rectText({x, y, w, h});
  slot[0] = x, slot[1] = y, slot[2] = w, slot[3] = h;
  if (auto_layout_) autoLayout();
  return 0;
}

// With a main video, places the others in strips beside it and leaves the main one alone; without
// one, spreads all inputs over a grid. Each input keeps its z, so the layers stay valid. Without
// inputs or a view it does nothing.
void YUVMixerGeneric::autoLayout() {
  rtc::CritScope lock(&listener_lock_);
  const int n = static_cast<int>(inputs_.size());
  if (n == 0 || !view_) return;
  const bool portrait = view_->height() > view_->width();
  const bool hasMain = !main_id_.empty() && inputs_.count(main_id_) > 0;
  int columns = 1, rows = 1;
  float cw = 1, ch = 1, ox = 0, oy = 0;
  if (hasMain) {
    // The strip runs down from (sub x, sub y) in a landscape view and along the bottom in a
    // portrait one. Sub videos that do not fit in it start a further strip beside it (shrinking
    // the cells when the strips would not fit in the view), so none is left without a place.
    const int count = n - 1;
    // "Along" is the way a strip runs and "across" the way further strips are added, so one
    // calculation serves both orientations: along is y in a landscape view and x in a portrait
    // one.
    float along = portrait ? sub_auto_[0] : sub_auto_[1];
    float across = portrait ? sub_auto_[1] : sub_auto_[0];
    float cellAlong = portrait ? sub_auto_[2] : sub_auto_[3];
    float cellAcross = portrait ? sub_auto_[3] : sub_auto_[2];
    // The small addition keeps a quotient that rounding left just under a whole number from losing
    // a cell. From y 0 with height 0.25, four cells fit; a cell too long for the space still
    // counts as one.
    int perStrip = std::max(1, static_cast<int>((1 - along) / cellAlong + 1e-4f));
    // Rounds up: five sub videos at four to a strip need two strips. The lower limit of 1 covers a
    // main video that is alone.
    int strips = std::max(1, (count + perStrip - 1) / perStrip);
    if (strips * cellAcross > 1 + 1e-4f) {
      // Twenty videos in cells of 0.25 by 0.25 need five strips, 1.25 wide in all, so both sides
      // shrink by 0.8 to 0.2. Five then fit in a strip and four strips do, which is why both
      // counts are worked out again.
      const float f = 1.0f / (strips * cellAcross);
      cellAlong *= f;
      cellAcross *= f;
      perStrip = std::max(1, static_cast<int>((1 - along) / cellAlong + 1e-4f));
      strips = std::max(1, (count + perStrip - 1) / perStrip);
    }
    // A strip that starts at 0.75 with cells 0.25 wide has no room beyond it for a second one, so
    // the second goes at 0.5 instead.
    const bool backwards = across + strips * cellAcross > 1 + 1e-4f;
    // Strips that go on away from the edge all lie in the view: when the last of them would
    // begin before its start, the first moves towards the edge as far as that needs (the
    // strips fit the view, the shrinking above sees to it), instead of the last being pushed
    // over the one before it.
    const float first = backwards ? std::max(across, (strips - 1) * cellAcross) : across;
    columns = portrait ? perStrip : strips;
    rows = portrait ? strips : perStrip;
    cw = portrait ? cellAlong : cellAcross;
    ch = portrait ? cellAcross : cellAlong;
    ox = portrait ? along : across;
    oy = portrait ? across : along;
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::autoLayout")
        << "auto layout, video:" << n << " wh:" << view_->width() << "x" << view_->height() << " c:" << columns
        << " r:" << rows << " ratio c: " << cw << " r:" << ch << " main:" << main_id_;
    int k = 0;
    for (auto& layer : layers_) {
      for (auto& input : layer.second) {
        if (!input || input->id() == main_id_) continue;
        // With four cells to a strip, k = 5 is the second cell of the second strip. The main video
        // was skipped before k went up, so it leaves no gap.
        const int p = k % perStrip, s = k / perStrip;
        ++k;
        const float posAlong = along + p * cellAlong;
        float posAcross = backwards ? first - s * cellAcross : first + s * cellAcross;
        if (posAcross < 0) posAcross = 0;  // a float's rounding below the view's edge
        const float x = portrait ? posAlong : posAcross;
        const float y = portrait ? posAcross : posAlong;
        input->setRelativeRect(input->rect().z, x, y, cw, ch);
      }
    }
  } else {
    vexo::gridForCount(n, columns, rows, cw, ch);
    // Counts and cell sizes are swapped together, so that they still match: three columns by two
    // rows would become two by three, with the cells' sides exchanged too.
    if (portrait) {
      std::swap(columns, rows);
      std::swap(cw, ch);
      std::swap(ox, oy);
    }
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::autoLayout")
        << "auto layout, video:" << n << " wh:" << view_->width() << "x" << view_->height() << " c:" << columns
        << " r:" << rows << " ratio c: " << cw << " r:" << ch;
    int k = 0;
    for (auto& layer : layers_) {
      for (auto& input : layer.second) {
        if (!input) continue;
        // Fills row by row: with two columns, k = 3 lands in the second column of the second row.
        const int col = k % columns, row = k / columns;
        ++k;
        input->setRelativeRect(input->rect().z, col * cw + ox, row * ch + oy, cw, ch);
      }
    }
  }
  setView2Black();
}
