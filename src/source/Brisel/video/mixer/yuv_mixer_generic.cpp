#include "yuv_mixer_generic.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "mixer_resources.h"
#include "rtc_base/time_utils.h"

namespace {

std::atomic<int> g_mixer_counter{0};

int alignW(int w) { return (w + 3) / 8 * 8; }
int alignH(int h) { return (h + 1) / 4 * 4; }

bool finiteFraction(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

std::string rectText(const MixRect& r) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), " rc: %.3f %.3f %.3f %.3f", r.left, r.top, r.right, r.bottom);
  return buf;
}

}  // namespace

YUVMixerGeneric::YUVMixerGeneric() : ListenerImp<YUVMixer, YUVFrameTransport>("ListenerImp<class YUVMixer,class YUVFrameTransport>::setTransport") {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::YUVMixerGeneric") << "";
  thread_.reset(new rtc::Thread());
  thread_->SetName("yuvmixer" + std::to_string(g_mixer_counter.fetch_add(1)), nullptr);
}

YUVMixerGeneric::~YUVMixerGeneric() {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::~YUVMixerGeneric") << "";
  stopThread();
  clearAll();
  rtc::CritScope lock(&listener_lock_);
  osd_items_.clear();
  ts_item_.reset();
  video_bg_ = nullptr;
  views_bg_ = nullptr;
  base_.reset();
  drawn_.clear();
  view_ = nullptr;
}

void YUVMixerGeneric::start() {
  if (thread_ && !thread_->running()) thread_->Start(this);
}

void YUVMixerGeneric::stopThread() {
  {
    rtc::CritScope lock(&listener_lock_);
    running_ = false;
  }
  wakeUp();
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

std::string YUVMixerGeneric::threadName() { return thread_ ? thread_->name() : std::string(); }

void YUVMixerGeneric::Run(rtc::Thread* thread) {
  const std::string name = thread ? thread->name() : std::string();
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::run") << "Thread: " << name << " begin...";
  for (;;) {
    {
      rtc::CritScope lock(&listener_lock_);
      if (!running_) break;
    }
    if (thread && thread->IsQuitting()) break;
    const int wait = runCycle();
    if (wait > 0 && idle_unpaced_) {
      // Nothing to compose until an input brings a frame; the bound only keeps the loop
      // looking at running_ and the idle rules now and then.
      std::unique_lock<std::mutex> l(wake_lock_);
      wake_cv_.wait_for(l, std::chrono::milliseconds(kIdleWaitMs), [this] { return wake_; });
      wake_ = false;
    } else if (wait > 0) {
      rtc::Thread::SleepMs(wait);
    }
  }
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::run") << "Thread: " << name << " end";
}

int YUVMixerGeneric::runCycle() {
  if (!hasListener()) { return 100; }
  const int64_t start = rtc::Time();
  bool paced;
  {
    rtc::CritScope lock(&listener_lock_);
    // Pulling may call back into the mixer and change the map: walk a snapshot.
    std::vector<std::shared_ptr<YUVInput>> inputs;
    for (auto& entry : inputs_) inputs.push_back(entry.second);
    // Unpaced, a placed picture whose moment is still to be shown is not replaced by the next
    // one (an input that is not placed is never drawn, so it never holds its frame).
    for (auto& input : inputs)
      if (paced_ || !input->dirty_ || !input->hasLayer() || input->layer_ts_ <= last_pts_ || !isPlaced(input.get()))
        input->pullFrame();
    if (ts_item_ && ts_item_->start() > 0 && ts_changed_) setView2Black();
    ts_changed_ = false;
  }
  rtc::scoped_refptr<webrtc::I420Buffer> out;
  int64_t ts = 0;
  {
    rtc::CritScope lock(&listener_lock_);
    paced = paced_;
    if (MixerFrame()) {
      checkPts(view_ts_);
      last_pts_ = view_ts_;
      out = view_;
      ts = view_ts_;
      delivering_ = true;
    }
  }
  if (out) {
    webrtc::VideoFrame frame(out, static_cast<uint32_t>(ts), ts, webrtc::kVideoRotation_0);
    deliver([&](YUVFrameTransport* listener) { return listener->onFrame(frame, true); });
    rtc::CritScope lock(&listener_lock_);
    delivering_ = false;
  }
  idle_unpaced_ = !paced && !out;
  if (paced) {
    const int64_t elapsed = rtc::Time() - start;
    return elapsed < 40 ? static_cast<int>(40 - elapsed) : 0;
  }
  return out ? 0 : 1;
}

void YUVMixerGeneric::wakeUp() {
  {
    std::lock_guard<std::mutex> l(wake_lock_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

bool YUVMixerGeneric::MixerFrame() {
  if (!view_) return false;
  if (pending_black_ > 0) {
    view_ts_ += 30;
    --pending_black_;
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: gen a black, cur mixer, out ts=" << view_ts_;
    return true;
  }
  if (inputs_.empty()) return false;
  const int64_t pts = nextPts();
  if (pts == 0) return false;
  const int64_t span = pts - last_pts_;
  const int64_t now = rtc::Time();
  ++mixed_count_;
  bool drawn = false;
  for (auto& layer : layers_) {
    for (auto& input : layer.second) {
      if (!input) {
        KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::MixerFrame") << " invalid part! zorder:" << layer.first
                                                                << " parts:" << layer.second.size();
        continue;
      }
      if (input->dirty_ || !input->hasLayer()) {
        drawn |= mixLayer(false, input.get());
        continue;
      }
      const MixRect r = input->rect().fractions();
      bool overlap = false;
      for (const MixRect& a : drawn_) overlap = overlap || r.overlaps(a);
      if (overlap) {
        input->dirty_ = true;
        drawn |= mixLayer(true, input.get());
      } else if (drawn) {
        KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: idx:" << mixed_count_ << " id:" << input->id()
                        << " ts=" << input->layer_ts_ << " no xor. mgt ; part" << input->rect().text();
      }
    }
  }
  if (drawn) {
    if (ts_item_ && ts_item_->start() > 0) {
      if (ts_item_->update_tsframe(static_cast<uint32_t>(last_pts_))) {
        ts_changed_ = true;
        ts_item_->draw(view_.get());
      } else {
        const MixRect a = ts_item_->area(view_->width(), view_->height());
        for (const MixRect& d : drawn_) {
          if (a.overlaps(d)) {
            ts_item_->draw(view_.get());
            break;
          }
        }
      }
    }
    for (auto& item : osd_items_) {
      const MixRect a = item->area(view_->width(), view_->height());
      for (const MixRect& d : drawn_) {
        if (a.overlaps(d)) {
          item->draw(view_.get());
          break;
        }
      }
    }
    if (first_pts_ == 0) first_pts_ = pts;
    view_ts_ = pts;
    if (vexo::KzmLogMessage::Loggable(static_cast<vexo::LoggingSeverity>(vexo::logicLevel()))) {
      std::string mainText;
      auto it = main_id_.empty() ? inputs_.end() : inputs_.find(main_id_);
      if (it != inputs_.end() && vexo::logicLevel() == vexo::LS_INFO)
        mainText = " main:" + main_id_ + " " + rectText(it->second->rect().fractions());
      KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: idx:" << mixed_count_
                      << " cur mixer: new frame. since=" << (rtc::Time() - now) << " ins=" << inputs_.size()
                      << " ts=" << pts << " span=" << span << " duration=" << (pts - first_pts_) << " wh:"
                      << view_->width() << "x" << view_->height() << mainText;
    }
    drawn_.clear();
    return true;
  }
  --mixed_count_;
  if (--old_frame_countdown_ <= 0) {
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: cur mixer: old frame. since=" << (rtc::Time() - now)
                    << " ins=" << inputs_.size() << " ts=" << pts << " span=" << span;
    old_frame_countdown_ = 37;
  }
  drawn_.clear();
  return false;
}

bool YUVMixerGeneric::mixLayer(bool redraw, YUVInput* input) {
  drawn_.push_back(input->rect().fractions());
  if (input->NeedMixed(0)) {
    int margin = 0;
    if (!focus_id_.empty() && focus_id_ == input->id()) {
      const YUVLayerRect& r = input->rect();
      const int w = std::min(r.w, view_->width() - r.x), h = std::min(r.h, view_->height() - r.y);
      if (w > 0 && h > 0) {
        libyuv::I420Rect(view_->MutableDataY(), view_->StrideY(), view_->MutableDataU(), view_->StrideU(),
                         view_->MutableDataV(), view_->StrideV(), r.x, r.y, w, h, 100, 135, 0);
      }
      margin = 2;
    }
    input->drawTo(view_.get(), margin);
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::mixLayer: idx:" << mixed_count_ << " id:" << input->id()
                    << " ts=" << input->layer_ts_ << (redraw ? " fr " : " fu ") << input->rect().text()
                    << (margin ? " focus-margin-2" : " no-margin") << (input->hasLayer() ? "" : " none");
    return true;
  }
  return false;
}

int64_t YUVMixerGeneric::nextPts() {
  if (paced_) return rtc::Time();
  if (static_cast<int64_t>(static_cast<uint32_t>(last_pts_) - base_sel_ts_) >= 2000 &&
      static_cast<int32_t>(static_cast<uint32_t>(last_pts_) - base_sel_ts_) >= 2000) {
    selectBaseInput(false);
  }
  std::shared_ptr<YUVInput> base = base_.lock();
  if (!base) {
    selectBaseInput(false);
    return 0;
  }
  if (!base->dirty_ && isBaseIdle()) selectBaseInput(false);
  // Views carry the moments of the inputs' frames, the earliest new one first: each moment
  // that any input brings is shown once, none between two moments and none twice, so the
  // time stamps rise. A frame of a moment shown already is drawn into the next view.
  int64_t pts = 0;
  for (auto& layer : layers_)
    for (auto& input : layer.second)
      if (input && input->dirty_ && input->hasLayer() && input->layer_ts_ > last_pts_ &&
          (pts == 0 || input->layer_ts_ < pts))
        pts = input->layer_ts_;
  return pts;
}

bool YUVMixerGeneric::isPlaced(const YUVInput* input) {
  for (auto& layer : layers_)
    for (auto& placed : layer.second)
      if (placed.get() == input) return true;
  return false;
}

bool YUVMixerGeneric::isBaseIdle() {
  int counter = 0;
  for (auto& entry : inputs_)
    if (entry.second->frame_counter_ != 0) counter = entry.second->frame_counter_;
  return counter > 5;
}

void YUVMixerGeneric::selectBaseInput(bool force) {
  rtc::CritScope lock(&listener_lock_);
  if (paced_) return;
  base_sel_ts_ = static_cast<uint32_t>(last_pts_);
  if (inputs_.empty()) return;
  std::shared_ptr<YUVInput> candidate = inputs_.begin()->second;
  int best = 0;
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (input->dummy_) continue;
    const int n = input->frame_counter_;
    input->frame_counter_ = 0;
    if (n > best) {
      candidate = entry.second;
      best = n;
    }
  }
  if (!candidate->hasLayer() || candidate->layer_ts_ <= 0) return;
  std::shared_ptr<YUVInput> previous = base_.lock();
  if (force || ((!previous || best != 0) && previous != candidate)) {
    const int64_t t = candidate->layer_ts_;
    if (last_pts_ == 0) last_pts_ = candidate->dirty_ ? t - 30 : t;
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::selectBaseInput: pre:" << (previous ? previous->id() : "")
                    << " ts:" << (previous ? previous->layer_ts_ : 0) << ", mix ts:" << last_pts_
                    << ", cur:" << candidate->id() << " ts:" << t << " offset:" << 0 << " mfc:" << best;
    base_ = candidate;
  }
}

void YUVMixerGeneric::checkPts(int64_t pts) {
  if (pts < last_pts_) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::checkPts") << "mixer Run <p pts=" << pts << ",pre_pts=" << last_pts_;
  } else if (pts == last_pts_) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::checkPts") << "mixer Run =p pts=" << pts;
  }
}

// ---- inputs and layers

std::shared_ptr<YUVFrameTransport> YUVMixerGeneric::addOverlayVideo(const std::string& id, int z, int x, int y,
                                                                   int w, int h) {
  return addOverlayVideoInternal(id, z, true, x, y, w, h);
}

std::shared_ptr<YUVFrameTransport> YUVMixerGeneric::addOverlayVideo(const std::string& id, int z, float x,
                                                                   float y, float w, float h) {
  return addOverlayVideoInternal(id, z, false, x, y, w, h);
}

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
  z = std::min(z, 99);
  rtc::CritScope lock(&listener_lock_);
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::addOverlayVideoInternal")
      << "id:" << id << " z:" << z << " rc:" << x << "," << y << " " << w << "x" << h << " all:" << inputs_.size();
  std::shared_ptr<YUVInput> input(
      pixels ? createInput(id, z, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h))
             : createInput(id, z, x, y, w, h));
  if (!input) return nullptr;
  input->rect_.viewW = view_ ? view_->width() : 0;
  input->rect_.viewH = view_ ? view_->height() : 0;
  input->rect_.resolve();
  input->last_view_rotation_ = 0;
  inputs_[id] = input;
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
  if (auto_layout_ || id == main_id_) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOverlayVideoInternal")
        << "can't update layer pos in auto layered mode or main id, id:" << id << " z : " << z;
    return 1009;
  }
  z = std::min(z, 99);
  YUVInput* input = it->second.get();
  const int oldZ = input->rect().z;
  const bool changed = pixels ? input->setPixelRect(z, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                                    static_cast<int>(h))
                              : input->setRelativeRect(z, x, y, w, h);
  if (changed) setView2Black();
  if (z != oldZ) rebuildLayers();
  return 0;
}

int YUVMixerGeneric::removeVideo(const std::string& id) {
  if (RT_FAILED(vexo::InputStringArgValid(id))) {
    KZM_LOG_FAILED("YUVMixerGeneric::removeVideo", "(RT_FAILED(rv))");
    return 1008;
  }
  rtc::CritScope lock(&listener_lock_);
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::removeVideo") << "id:" << id << " all:" << inputs_.size();
  auto it = inputs_.find(id);
  if (it != inputs_.end()) {
    it->second->detach();
    inputs_.erase(it);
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

void YUVMixerGeneric::rebuildLayers() {
  rtc::CritScope lock(&listener_lock_);
  layers_.clear();
  for (auto& entry : inputs_) layers_[entry.second->rect().z].push_back(entry.second);
  selectBaseInput(false);
}

bool YUVMixerGeneric::hasCachedFrames() {
  rtc::CritScope lock(&listener_lock_);
  for (auto& entry : inputs_)
    if (entry.second->cachedFrames() > 0) return true;
  return false;
}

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
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setMainVideo") << "new_main_id=" << id;
  rtc::CritScope lock(&listener_lock_);
  if (id == main_id_) return 0;
  focus_id_.clear();
  bool newExisted = false;
  if (!main_id_.empty() && inputs_.count(main_id_)) {
    if (!id.empty() && inputs_.count(id)) {
      newExisted = true;
    } else {
      demoteMain(-1, 0, 0, 0, 0);
      if (auto_layout_) autoLayout();
    }
  }
  if (!id.empty()) {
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
    demoteMain(-1, 0, 0, 0, 0);
  }
  return 0;
}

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

void YUVMixerGeneric::demoteMain(int z, int x, int y, int w, int h) {
  if (main_id_.empty()) return;
  auto it = inputs_.find(main_id_);
  if (it == inputs_.end()) {
    saveMainSlot(nullptr);
    return;
  }
  std::shared_ptr<YUVInput> input = it->second;
  input->main_ = false;
  const bool hadSlot = saved_z_ != -1;
  if (hadSlot) restoreMainSlot(input.get());
  const std::string former = main_id_;
  saveMainSlot(nullptr);
  if (!hadSlot) {
    if (x < 1 && y < 1 && w < 1 && h < 1) {
      removeVideo(former);
    } else {
      if (z < 0) z = -1;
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

void YUVMixerGeneric::inputChangeMain(YUVInput* input) {
  saveMainSlot(input);
  if (main_as_view_) {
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
  const int W = alignW(width), H = alignH(height);
  rtc::CritScope lock(&listener_lock_);
  if (!main_as_view_ && view_ && view_->width() == W && view_->height() == H) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewSize") << "view size reset wh:" << W << "x" << H << " no changed.";
    return 0;
  }
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewSize") << "view size reset, wh arg:" << width << "x" << height
                                                        << " use:" << W << "x" << H;
  main_as_view_ = false;
  if (resetView(W, H)) {
    req_w_ = W;
    req_h_ = H;
  }
  return 0;
}

bool YUVMixerGeneric::resetView(int w, int h) {
  w = alignW(w);
  h = alignH(h);
  if (w < 16 || h < 16 || w > 3840 || h > 2160) return false;
  rtc::CritScope lock(&listener_lock_);
  if (view_ && view_->width() == w && view_->height() == h) return false;
  rtc::scoped_refptr<webrtc::I420Buffer> fresh = allocFrame(w, h, 0);
  if (!fresh) return false;
  view_ = fresh;
  if (ts_item_) ts_item_->setResolution(std::max(w, h));
  for (auto& entry : inputs_) {
    entry.second->setViewSize(w, h);
    entry.second->changeFrame();
    entry.second->dirty_ = true;
  }
  setView2Black();
  return true;
}

void YUVMixerGeneric::setView2Black() {
  rtc::CritScope lock(&listener_lock_);
  if (!view_) return;
  if (delivering_) {
    // The listener still reads the current view on the mixing thread: clear into a new one.
    rtc::scoped_refptr<webrtc::I420Buffer> fresh = allocFrame(view_->width(), view_->height(), 0);
    if (fresh) view_ = fresh;
  }
  if (views_bg_) {
    if (crop_) view_->CropAndScaleFrom(*views_bg_);
    else view_->ScaleFrom(*views_bg_);
    view_ts_ = last_pts_;
  } else {
    vexo::paintBlack(view_.get());
  }
  drawn_.push_back(MixRect{0, 0, 1, 1});
  for (auto& entry : inputs_) entry.second->dirty_ = true;
  if (last_clear_ts_ == 0) last_clear_ts_ = last_pts_;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setView2Black") << "clear. span:" << (last_pts_ - last_clear_ts_) << " wh:"
                                                          << view_->width() << "x" << view_->height();
  last_clear_ts_ = last_pts_;
}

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
    float along = portrait ? sub_auto_[0] : sub_auto_[1];
    float across = portrait ? sub_auto_[1] : sub_auto_[0];
    float cellAlong = portrait ? sub_auto_[2] : sub_auto_[3];
    float cellAcross = portrait ? sub_auto_[3] : sub_auto_[2];
    int perStrip = std::max(1, static_cast<int>((1 - along) / cellAlong + 1e-4f));
    int strips = std::max(1, (count + perStrip - 1) / perStrip);
    if (strips * cellAcross > 1 + 1e-4f) {
      const float f = 1.0f / (strips * cellAcross);
      cellAlong *= f;
      cellAcross *= f;
      perStrip = std::max(1, static_cast<int>((1 - along) / cellAlong + 1e-4f));
      strips = std::max(1, (count + perStrip - 1) / perStrip);
    }
    const bool backwards = across + strips * cellAcross > 1 + 1e-4f;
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
        const int p = k % perStrip, s = k / perStrip;
        ++k;
        const float posAlong = along + p * cellAlong;
        float posAcross = backwards ? across - s * cellAcross : across + s * cellAcross;
        if (posAcross < 0) posAcross = 0;
        const float x = portrait ? posAlong : posAcross;
        const float y = portrait ? posAcross : posAlong;
        input->setRelativeRect(input->rect().z, x, y, cw, ch);
      }
    }
  } else {
    vexo::gridForCount(n, columns, rows, cw, ch);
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
        const int col = k % columns, row = k / columns;
        ++k;
        input->setRelativeRect(input->rect().z, col * cw + ox, row * ch + oy, cw, ch);
      }
    }
  }
  setView2Black();
}

// ---- backgrounds, crop, focus, labels

int YUVMixerGeneric::setViewsBgImage(const std::string& path) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewsBgImage") << "imgfile:" << path;
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  if (!path.empty() && file_read2yuv(path, &picture) != 0) picture = nullptr;
  rtc::CritScope lock(&listener_lock_);
  views_bg_ = picture;
  setView2Black();
  return 0;
}

int YUVMixerGeneric::setViewsBgColor(uint32_t rgba) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setViewsBgColor") << "rgba:" << rgba;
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
  video_bg_ = picture;
  return 0;
}

int YUVMixerGeneric::setVideoCrop(bool crop) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setVideoCrop") << "setVideoCrop crop:" << crop;
  rtc::CritScope lock(&listener_lock_);
  crop_ = crop;
  return 0;
}

int YUVMixerGeneric::setRealTime(bool paced) {
  rtc::CritScope lock(&listener_lock_);
  paced_ = paced;
  return 0;
}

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
  it->second->dirty_ = true;
  return 0;
}

// ---- on-screen items

bool YUVMixerGeneric::findOsd(int id, const std::string& content, int fontSize, const uint8_t* rgb, float x,
                              float y) {
  rtc::CritScope lock(&listener_lock_);
  for (auto it = osd_items_.begin(); it != osd_items_.end(); ++it) {
    if ((*it)->id() != id) continue;
    if ((*it)->sameContent(content, fontSize, rgb)) {
      (*it)->moveTo(x, y);
      setView2Black();
      return false;
    }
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
  if (!findOsd(id, text, fontSize, rgb, x, y)) return 0;
  int size = fontSize;
  if (size == 0) {
    rtc::CritScope lock(&listener_lock_);
    size = osdfontByResolution(view_ ? std::max(view_->width(), view_->height()) : 720);
  }
  std::shared_ptr<OsdYuvimg> item(createOsdText(static_cast<uint16_t>(id), text, x, y, size, rgb));
  if (!item) return 0;
  item->font_size_ = fontSize;
  rtc::CritScope lock(&listener_lock_);
  osd_items_.push_back(item);
  setView2Black();
  return 0;
}

int YUVMixerGeneric::updateOsdimg(int id, const std::string& path, float x, float y) {
  if (id < 0 || id > 0xffff || !finiteFraction(x) || !finiteFraction(y)) return 1008;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::updateOsdimg") << "id:" << id << " img:" << path << " x:" << x << " y:" << y;
  if (!findOsd(id, path, 0, nullptr, x, y)) return 0;
  std::shared_ptr<OsdImage> item(createOsdImage(static_cast<uint16_t>(id), path, x, y));
  if (!item) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOsdimg") << "load image failed. id:" << id << " img:" << path;
    return 0;
  }
  rtc::CritScope lock(&listener_lock_);
  osd_items_.push_back(item);
  setView2Black();
  return 0;
}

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
  if (!ts_item_) ts_item_.reset(createOsdTimestamp(view_ ? std::max(view_->width(), view_->height()) : 1280));
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::updateOsdtsi") << "format=" << format << " x:" << x << " y:" << y
                                                         << " font:" << fontSize << " color:" << int(rgb[0]) << " "
                                                         << int(rgb[1]) << " " << int(rgb[2]);
  if (!ts_item_) {
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::updateOsdtsi") << "create osd timestap failed. format=" << format
                                                              << " x:" << x << " y:" << y << " font:" << fontSize;
    return 1015;
  }
  ts_item_->setParams(format, x, y, fontSize, rgb);
  return 0;
}

int YUVMixerGeneric::setBegins4ts(int utcSeconds) {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::setBegins4ts") << "setBegins4ts utcs:" << utcSeconds;
  rtc::CritScope lock(&listener_lock_);
  if (utcSeconds < 1) {
    ts_item_.reset();
    return 0;
  }
  if (!ts_item_) ts_item_.reset(createOsdTimestamp(view_ ? std::max(view_->width(), view_->height()) : 1280));
  if (ts_item_) ts_item_->setStart(utcSeconds);
  return 0;
}

// ---- inspection

int YUVMixerGeneric::viewWidth() {
  rtc::CritScope lock(&listener_lock_);
  return view_ ? view_->width() : 0;
}

int YUVMixerGeneric::viewHeight() {
  rtc::CritScope lock(&listener_lock_);
  return view_ ? view_->height() : 0;
}

bool YUVMixerGeneric::inputRect(const std::string& id, YUVLayerRect* rect) {
  rtc::CritScope lock(&listener_lock_);
  auto it = inputs_.find(id);
  if (it == inputs_.end()) return false;
  *rect = it->second->rect();
  return true;
}

size_t YUVMixerGeneric::inputCount() {
  rtc::CritScope lock(&listener_lock_);
  return inputs_.size();
}

size_t YUVMixerGeneric::osdCount() {
  rtc::CritScope lock(&listener_lock_);
  return osd_items_.size();
}

std::string YUVMixerGeneric::baseInputId() {
  rtc::CritScope lock(&listener_lock_);
  auto base = base_.lock();
  return base ? base->id() : std::string();
}

// ---- the software mixer

SWYUVMixerImp::SWYUVMixerImp() {}

SWYUVMixerImp::~SWYUVMixerImp() { stopThread(); }

webrtc::VideoFrame* SWYUVMixerImp::createFrame(int, int width, int height, int rotation) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = allocFrame(width, height, rotation);
  if (!buffer) return nullptr;
  return new webrtc::VideoFrame(buffer, 0, 0, webrtc::ToVideoRotation(vexo::normalizeRotation(rotation)));
}

rtc::scoped_refptr<webrtc::I420Buffer> SWYUVMixerImp::allocFrame(int width, int height, int) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  vexo::paintBlack(buffer.get());
  return buffer;
}

bool SWYUVMixerImp::mixOSDFrame(webrtc::I420Buffer* view, int x, int y, const uint8_t* bitmap, const uint8_t yuv[3],
                                int w, int h) {
  return ::mixOSDFrame(view, x, y, bitmap, yuv, w, h);
}

bool SWYUVMixerImp::mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, const uint8_t* alpha, int x, int y) {
  return ::mixOSDFrame(view, item, alpha, x, y);
}

bool SWYUVMixerImp::mixOSDFrame(webrtc::I420Buffer* view, const OsdFrame* item, int x, int y) {
  return ::mixOSDFrame(view, item, nullptr, x, y);
}

YUVInput* SWYUVMixerImp::createInput(const std::string& id, int z, int x, int y, int w, int h) {
  return new SoftwareYUVInput(this, id, z, x, y, w, h);
}

YUVInput* SWYUVMixerImp::createInput(const std::string& id, int z, float x, float y, float w, float h) {
  return new SoftwareYUVInput(this, id, z, x, y, w, h);
}

OsdYuvimg* SWYUVMixerImp::createOsdText(uint16_t id, const std::string& text, float x, float y, int fontSize,
                                        const uint8_t* rgb) {
  OsdYuvimg* item = new OsdYuvimg(this, id, x, y, true);
  item->text_ = text;
  if (rgb) std::copy(rgb, rgb + 3, item->rgb_);
  if (rgb) rgb2yuv(rgb[0], rgb[1], rgb[2], item->yuv_[0], item->yuv_[1], item->yuv_[2]);
  int w = 0, h = 0;
  uint8_t* bitmap = nullptr;
  if (!item->openFont() || !createTextBuffer(item->ft_face_, text, &bitmap, fontSize, &w, &h)) {
    KZM_LOG_FUNC(LS_WARNING, "OsdYuvimg::OsdYuvimg") << "createTextBuffer failed. id:" << id << " txt:" << text
                                                     << " font:" << fontSize;
    return item;
  }
  item->bitmap_ = bitmap;
  item->bitmap_w_ = w;
  item->bitmap_h_ = h;
  return item;
}

OsdImage* SWYUVMixerImp::createOsdImage(uint16_t id, const std::string& path, float x, float y) {
  std::string file;
  if (vexo::resolveMixerPicture(path, &file) != 0) file.clear();
  return new OsdImage(this, id, path, file, x, y);
}

OsdTimestamp* SWYUVMixerImp::createOsdTimestamp(int resolution) { return new OsdTimestamp(this, resolution); }

YUVMixer* SoftwareYUVMixer::Create() {
  SWYUVMixerImp* mixer = new SWYUVMixerImp();
  mixer->setViewSize(1280, 720);
  mixer->start();
  return mixer;
}
