// The software YUV mixer's thread and its composing step: the loop that waits for input frames,
// paces itself, picks the base input and draws each layer into the view, plus the inspection
// accessors and the software mixer's factories. Placing inputs and laying them out lives in
// yuv_mixer_layout.cpp, backgrounds and on-screen items in yuv_mixer_overlays.cpp.
#include "yuv_mixer_generic.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "mixer_resources.h"
#include "rtc_base/time_utils.h"
#include "yuv_mixer_internal.h"

namespace {

std::atomic<int> g_mixer_counter{0};

std::mutex g_step_hook_lock;
std::shared_ptr<std::function<void(MixStep, int64_t)>> g_step_hook;  // guarded by g_step_hook_lock
std::atomic<bool> g_step_hooked{false};

}  // namespace

void setMixStepHook(std::function<void(MixStep step, int64_t time)> hook) {
  std::lock_guard<std::mutex> g(g_step_hook_lock);
  g_step_hook = hook ? std::make_shared<std::function<void(MixStep, int64_t)>>(std::move(hook)) : nullptr;
  g_step_hooked = g_step_hook != nullptr;
}

void runMixStepHook(MixStep step, int64_t time) {
  if (!g_step_hooked.load()) return;
  std::shared_ptr<std::function<void(MixStep, int64_t)>> hook;
  {
    std::lock_guard<std::mutex> g(g_step_hook_lock);
    hook = g_step_hook;
  }
  if (hook) (*hook)(step, time);
}

std::string rectText(const MixRect& r) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), " rc: %.3f %.3f %.3f %.3f", r.left, r.top, r.right, r.bottom);
  return buf;
}

YUVMixerGeneric::YUVMixerGeneric() : ListenerImp<YUVMixer, YUVFrameTransport>("ListenerImp<class YUVMixer,class YUVFrameTransport>::setTransport") {
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::YUVMixerGeneric") << "";
  // A black 1280 x 720 view until a size is set; no size counts as set by it (main as view
  // turned off returns only to a size that was set).
  view_ = webrtc::I420Buffer::Create(1280, 720);
  vexo::paintBlack(view_.get());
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
  {
    std::lock_guard<std::mutex> l(wake_lock_);
    stopping_ = true;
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
      // The pace is kept (an input's frame does not shorten the step); only a stop ends it.
      std::unique_lock<std::mutex> l(wake_lock_);
      wake_cv_.wait_for(l, std::chrono::milliseconds(wait), [this] { return stopping_; });
    }
  }
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::run") << "Thread: " << name << " end";
}

int YUVMixerGeneric::runCycle() {
  const int64_t readAtStart = read_pos_.load();
  const uint64_t arrivedAtStart = arrivals_.load();
  if (!hasListener()) {
    // Nobody takes views: nothing is pulled, and the loop looks again after 100 ms.
    idle_unpaced_ = false;
    noteRest(readAtStart);  // no view is made, whatever was read
    return 100;
  }
  const int64_t start = rtc::Time();
  bool paced;
  bool backlog = false;  // an input still holds frames after this cycle's pull
  int64_t pulled = INT64_MIN;  // the latest frame taken this cycle
  bool took = false;
  const YUVInput* followed = nullptr;
  {
    rtc::CritScope lock(&listener_lock_);
    followed = base_.lock().get();
    // Pulling may call back into the mixer and change the map: walk a snapshot.
    std::vector<std::shared_ptr<YUVInput>> inputs;
    for (auto& entry : inputs_) inputs.push_back(entry.second);
    // Before anything is pulled: an input that holds the picture of the moment a stopped base
    // missed would otherwise take its next frame once the recording passed that moment, and
    // the followed input keeps its picture for its own view.
    followPastStoppedBase();
    // Each input gives at most one frame a cycle; only the base input's new frame makes a view,
    // and the others show their latest picture in it, but none a picture of a later moment than
    // the view's while it keeps up (see waitsForNextView).
    for (auto& input : inputs)
      if (!waitsForNextView(input.get()) && input->pullFrame()) {
        pulled = std::max(pulled, input->layer_ts_);
        took = true;
      }
    for (auto& input : inputs) backlog = backlog || (!waitsForNextView(input.get()) && input->cachedFrames() > 0);
  }
  if (pulled != INT64_MIN) runMixStepHook(MixStep::kCompose, pulled);
  rtc::scoped_refptr<webrtc::I420Buffer> out;
  int64_t ts = 0;
  bool atRest = false;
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
    // Nothing taken, composed or chosen, and nothing comes without more being read: every view
    // what was read settles is made.
    atRest = !paced && readClocked() && !out && !took && base_.lock().get() == followed && producersAtRest();
  }
  if (atRest && arrivals_.load() == arrivedAtStart && read_pos_.load() == readAtStart) {
    runMixStepHook(MixStep::kRest, readAtStart);
    noteRest(readAtStart);
  }
  if (out) {
    runMixStepHook(MixStep::kDeliver, ts);
    webrtc::VideoFrame frame(out, static_cast<uint32_t>(ts), ts, webrtc::kVideoRotation_0);
    deliver([&](YUVFrameTransport* listener) { return listener->onFrame(frame, true); });
    rtc::CritScope lock(&listener_lock_);
    delivering_ = false;
  }
  // Frames still waiting are pulled at the next cycle without waiting for another to come.
  idle_unpaced_ = !paced && !out && !backlog;
  if (paced) {
    const int64_t elapsed = rtc::Time() - start;
    return elapsed < 40 ? static_cast<int>(40 - elapsed) : 0;
  }
  return out ? 0 : 1;
}

void YUVMixerGeneric::frameArrived() {
  ++arrivals_;
  wakeUp();
}

void YUVMixerGeneric::wakeUp() {
  {
    std::lock_guard<std::mutex> l(wake_lock_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void YUVMixerGeneric::noteRest(int64_t read) {
  {
    std::lock_guard<std::mutex> l(rest_lock_);
    rest_read_ = read;
    ++rest_cycles_;
  }
  rest_cv_.notify_all();
}

bool YUVMixerGeneric::composeWhatWasRead(int ms) {
  if (!unpaced_.load() || !readClocked()) return true;
  const int64_t read = read_pos_.load();
  const int64_t until = rtc::Time() + ms;
  std::unique_lock<std::mutex> l(rest_lock_);
  const uint64_t from = rest_cycles_;
  // The first cycle found at rest may have begun before the caller stopped reading: a second
  // one begins after it.
  while (rest_cycles_ < from + 2 || rest_read_ != read) {
    if (rtc::Time() >= until) return false;
    const int64_t rested = static_cast<int64_t>(rest_cycles_ - from);
    l.unlock();
    runMixStepHook(MixStep::kAwaitViews, rested);
    wakeUp();  // an idle loop looks again at once, not after its idle wait
    l.lock();
    rest_cv_.wait_for(l, std::chrono::milliseconds(kIdleWaitMs));
  }
  return true;
}

bool YUVMixerGeneric::producersAtRest() {
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (!input->producerIdle() && input->cachedFrames() < YUVInput::kMostCachedFrames) return false;
  }
  return true;
}

bool YUVMixerGeneric::MixerFrame() {
  if (!view_) return false;
  if (pending_black_ > 0) {
    view_ts_ += 30;
    --pending_black_;
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: gen a black, cur mixer, out ts=" << view_ts_;
    return true;
  }
  const int64_t pts = inputs_.empty() ? 0 : nextPts();
  // Moments of the meeting that no new picture covers come first, one view a cycle; the base
  // input's new picture waits for its own view meanwhile.
  const int64_t fill = fillMoment(pts);
  if (fill != 0) return composeAt(fill, true);
  if (pts == 0) return false;
  if (!paced_ && awaitsTiles(pts)) return false;
  return composeAt(pts, false);
}

bool YUVMixerGeneric::awaitsTiles(int64_t pts) {
  std::shared_ptr<YUVInput> base = base_.lock();
  std::vector<YUVInput*> awaited;
  bool full = false;
  const bool clocked = readClocked();
  // Clocked, the tiles show the moment of the followed input's picture (the view's time may lie
  // a little later, see nextPts).
  const int64_t moment = clocked && base && pendingPicture(*base) ? base->layer_ts_ : pts;
  for (auto& layer : layers_)
    for (auto& input : layer.second) {
      if (!input) continue;
      // A full input holds its producer back: what could come for this moment has come.
      full = full || input->cachedFrames() >= YUVInput::kMostCachedFrames;
      if (input == base) continue;
      if (clocked) {
        // Every input, whatever its camera's rate, phase or pictures lost, and one without a
        // picture yet: a due moment counted from its last picture would let a busy decoder
        // decide which of its pictures the view shows.
        if (input->dummy_ || settledWithout(input.get(), moment)) continue;
      } else if (!awaitsPicture(input.get(), pts)) {
        continue;
      }
      awaited.push_back(input.get());
    }
  if (base && base->cachedFrames() >= YUVInput::kMostCachedFrames) full = true;
  // Clocked by the recording, a full input is no sign that the others' pictures came: their
  // producers may lag behind the reading on a busy machine (the full one waits meanwhile, and
  // the recording settles each awaited tile in time, see settledWithout).
  if (awaited.empty() || (full && !clocked)) {
    moment_pts_ = 0;
    return false;
  }
  const int64_t now = rtc::Time();
  if (moment_pts_ != pts) {
    moment_pts_ = pts;
    moment_since_ = now;
  }
  if (now - moment_since_ < (clocked ? kMostSettleWaitMs : kMomentWaitMs)) return true;
  if (clocked)
    KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::awaitsTiles")
        << awaited.size() << " tiles of ts=" << pts << " neither came nor were settled by the recording read to "
        << read_pos_.load() << " in " << (now - moment_since_) << " ms; their producers do not move.";
  for (YUVInput* input : awaited) {
    input->missed_ = true;
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::awaitsTiles")
        << "id:" << input->id() << " has no picture of ts=" << pts << " after " << (now - moment_since_)
        << " ms; shows ts=" << input->layer_ts_;
  }
  moment_pts_ = 0;
  return false;
}

bool YUVMixerGeneric::settledWithout(YUVInput* input, int64_t pts) {
  // A producer hands on its frames in their order: a later one waiting says it all.
  const int64_t next = input->nextCachedTs();
  if (next > pts + kMomentSlackMs) return true;
  if (next != 0) return false;  // pulled once the input is let go (see waitsForNextView)
  // In this order: the reading first, then the producer, then the input. A producer idle after
  // the reading passed the moment has handed on every picture it made of it, and the input
  // only loses frames to this thread.
  if (read_pos_.load() <= pts + kMomentSlackMs) return false;
  if (!input->producerIdle()) return false;
  const int64_t now = input->nextCachedTs();
  return now == 0 || now > pts + kMomentSlackMs;
}

bool YUVMixerGeneric::awaitsPicture(YUVInput* input, int64_t pts) {
  if (input->dummy_ || input->missed_) return false;
  // A picture still to be shown is the one this view shows.
  if (waitsForNextView(input)) return false;
  const int64_t have = input->hasLayer() ? input->layer_ts_ : 0;
  if (have >= pts - kMomentSlackMs) return false;
  // Without a picture yet, its first is awaited by the first view (which holds every camera
  // that has one), not by later ones (a camera turned on later, a video waiting for its key
  // picture).
  if (have <= 0) return last_real_pts_ == 0;
  // With one, only when its camera's next picture is due at this moment: one that already
  // missed its last (stopped, or skipping pictures) is not waited for, nor one whose next
  // picture lies after this moment (a slower camera, or one of other moments). Before its
  // second picture its distance is taken to be the followed camera's.
  std::shared_ptr<YUVInput> base = base_.lock();
  // Where the followed camera's pictures jump (a pause of the meeting), the cameras that kept
  // its moments up to the last view jump with it.
  if (base && base->spacing_ > 0 && last_real_pts_ != 0 && pts - last_real_pts_ > base->spacing_ + kMomentSlackMs &&
      std::llabs(have - last_real_pts_) <= kMomentSlackMs)
    return true;
  const int64_t spacing = input->spacing_ > 0 ? input->spacing_
                          : base && base->spacing_ > 0 ? base->spacing_
                                                       : view_spacing_;
  const int64_t due = have + spacing;
  return due >= pts - kMomentSlackMs && due <= pts + kMomentSlackMs;
}

bool YUVMixerGeneric::composeAt(int64_t pts, bool fill) {
  const int64_t span = pts - last_pts_;
  const int64_t now = rtc::Time();
  ++mixed_count_;
  bool drawn = false;
  liftStamp();
  for (auto& layer : layers_) {
    for (auto& input : layer.second) {
      if (!input) {
        KZM_LOG_THIS(LS_WARNING, "YUVMixerGeneric::MixerFrame") << " invalid part! zorder:" << layer.first
                                                                << " parts:" << layer.second.size();
        continue;
      }
      // A picture of a later moment waits for the view of its own.
      if (fill && input->hasLayer() && input->layer_ts_ > pts) continue;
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
  if (drawn || fill) {
    for (auto& item : osd_items_) {
      const MixRect a = item->area(view_->width(), view_->height());
      for (const MixRect& d : drawn_) {
        if (a.overlaps(d)) {
          item->draw(view_.get());
          break;
        }
      }
    }
    // Over everything, and in every view: what lay under it was put back first.
    stampView(pts);
    if (first_pts_ == 0) first_pts_ = pts;
    // The rate of the views the cameras make is the rate of the filling ones.
    // (from one camera view to the next: the first view's distance is the base selection's).
    if (!fill && last_real_pts_ != 0 && last_real_pts_ == last_pts_ && span >= kMinViewSpacingMs &&
        span <= kMaxLearnedSpacingMs) {
      view_spacing_ = spacing_learned_ ? (3 * view_spacing_ + span + 2) / 4 : span;
      spacing_learned_ = true;
    }
    if (!fill) last_real_pts_ = pts;
    last_was_fill_ = fill;
    // Every picture of this moment or before is shown now (a filling view leaves out the later).
    for (auto& entry : inputs_) {
      YUVInput* input = entry.second.get();
      if (input->hasLayer() && input->layer_ts_ <= pts + (fill ? 0 : kMomentSlackMs) && isPlaced(input))
        input->unshown_ = false;
    }
    view_ts_ = pts;
    if (!fill) base_changed_ = false;
    if (!fill && clocked()) followBusiest(pts);
    if (vexo::KzmLogMessage::Loggable(static_cast<vexo::LoggingSeverity>(vexo::logicLevel()))) {
      std::string mainText;
      auto it = main_id_.empty() ? inputs_.end() : inputs_.find(main_id_);
      if (it != inputs_.end() && vexo::logicLevel() == vexo::LS_INFO)
        mainText = " main:" + main_id_ + " " + rectText(it->second->rect().fractions());
      KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::MixerFrame: idx:" << mixed_count_
                      << (fill ? " cur mixer: fill frame. since=" : " cur mixer: new frame. since=")
                      << (rtc::Time() - now) << " ins=" << inputs_.size()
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

void YUVMixerGeneric::setReadPosition(int64_t time) {
  // Never back: a pause of the recording or an item stamped a little early does not undo what
  // was read.
  int64_t was = read_pos_.load();
  while (time > was && !read_pos_.compare_exchange_weak(was, time)) {
  }
  read_clocked_ = true;
}

void YUVMixerGeneric::setMeetingTime(int64_t now, int64_t since, bool ended) {
  rtc::CritScope lock(&listener_lock_);
  meet_set_ = true;
  meet_now_ = now;
  meet_since_ = std::min(since, now);
  meet_ended_ = ended;
}

int64_t YUVMixerGeneric::fillSpacing() {
  rtc::CritScope lock(&listener_lock_);
  return view_spacing_;
}

bool YUVMixerGeneric::picturesWaiting() {
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (input->cachedFrames() > 0) return true;
    if (input->dirty_ && input->hasLayer() && input->layer_ts_ > last_pts_ && isPlaced(input)) return true;
  }
  return false;
}

int64_t YUVMixerGeneric::fillMoment(int64_t pts) {
  if (paced_ || !meet_set_ || !view_) return 0;
  const int64_t spacing = view_spacing_;
  // Where the pictures shown so far end: the last view, or the start of the meeting's media
  // (after a pause, its end) when that is later.
  const int64_t shown = std::max(last_pts_, meet_since_ - spacing);
  int64_t next = shown + spacing;
  // A stretch is filled once it is long enough, and then to its end.
  const int64_t hole = last_was_fill_ ? 0 : std::max(kFillHoleMs, 3 * spacing);
  int64_t upTo;
  if (pts != 0) {
    // A stretch before the base input's new picture, filled on that picture's moments (counted
    // back from it), so that the cameras' views go on at their interval after it: the step
    // that is not the interval is the one into the stretch (over the pause, where no picture is
    // owed), not the one out of it.
    if (pts - shown < hole) return 0;
    upTo = pts - spacing / 2;
    if (!last_was_fill_ && pts - next >= spacing) next = pts - (pts - next) / spacing * spacing;
  } else if (picturesWaiting()) {
    return 0;
  } else if (meet_ended_) {
    // To the end of the sound, the last view lasting its distance. A meeting that ended before
    // any view was made (no camera gave a picture) gets its views however short it was: the
    // file's picture then holds what the views show, as a longer one's does.
    const bool none = first_pts_ == 0;
    if (!none && meet_now_ - shown < hole) return 0;
    upTo = none ? std::max(meet_now_ - spacing, next) : meet_now_ - spacing;
  } else {
    upTo = meet_now_ - kFillLagMs;
  }
  if (next <= 0 || next > upTo) return 0;
  // Never before the view shown last, whose time stamps the muxer keeps rising.
  if (last_pts_ != 0 && next - last_pts_ < kMinViewSpacingMs) next = last_pts_ + kMinViewSpacingMs;
  if (next > upTo) return 0;
  // Clocked by the recording, a filling view shows the pictures up to its moment once the
  // recording settled them, not those a busy decoder happened to hand on by then.
  return !clocked() || settledUpTo(next) ? next : 0;
}

int64_t YUVMixerGeneric::nextPts() {
  if (paced_) return rtc::Time();
  if (readClocked()) {
    // Clocked by the recording, the input followed changes only by the frames' times (see
    // followPastStoppedBase, chooseFollowed, followBusiest), never by how many frames a busy
    // machine let each input take so far.
    std::shared_ptr<YUVInput> base = base_.lock();
    if (!base) {
      chooseFollowed();
      base = base_.lock();
    }
    if (!base || !pendingPicture(*base)) return 0;
    return std::max(base->layer_ts_, last_pts_ + kMinViewSpacingMs);
  }
  // The base input is chosen again every 2 s of output time (the low 32 bits, as saved).
  if (static_cast<int32_t>(static_cast<uint32_t>(last_pts_) - base_sel_ts_) >= 2000) selectBaseInput(false);
  std::shared_ptr<YUVInput> base = base_.lock();
  if (!base) {
    selectBaseInput(false);
    return 0;
  }
  // A base input chosen since the last view may hold a frame of a moment shown already (its
  // decoder a little behind the one followed before, or the same moment from another camera):
  // that frame is drawn into the next view but makes none of its own, which would only repeat
  // the moment 20 ms later. The change of base lasts until its first frame after the last view
  // by more than kMomentSlackMs (a camera stamping the moment shown a millisecond later). Nor
  // does a picture that is only to be drawn again (the view was cleared by a layout change): it
  // is drawn with the next moment's view.
  const bool fresh = baseHasNewPicture(*base);
  if (!fresh && isBaseIdle()) selectBaseInput(false);
  // Unpaced views follow the base input alone: one view for each of its new frames, stamped
  // with that frame's time, but never closer than kMinViewSpacingMs to the view before (nor
  // behind it), so that time stamps never repeat once a muxer rounds them.
  if (!fresh) return 0;
  int64_t pts = base->hasLayer() ? base->layer_ts_ : 0;
  if (pts - last_pts_ < kMinViewSpacingMs) pts = last_pts_ + kMinViewSpacingMs;
  return pts;
}

void YUVMixerGeneric::followPastStoppedBase() {
  // Clocked by the recording, the other inputs take their frames up to the moment the followed
  // one's next picture is due (see holdsForNextView). Once the recording settled that it has
  // none there, the views follow another input, chosen by the times of the pictures the inputs
  // hold up to that moment (see chooseFollowed): without it those moments would get no view (a
  // hole in the picture, or a picture that ends where the followed camera stopped).
  if (!clocked()) return;
  std::shared_ptr<YUVInput> base = base_.lock();
  if (!base || !base->hasLayer() || pendingPicture(*base) || base->nextCachedTs() != 0) return;
  const int64_t due = dueMoment(*base);
  // A camera slower than the others, or of other moments, is not passed over: only the moment
  // its own next picture was due decides, and only once the recording settled it never came.
  if (!settledWithout(base.get(), due)) return;
  KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::followPastStoppedBase")
      << "id:" << base->id() << " has no picture due at ts=" << due << " in the recording read to "
      << read_pos_.load() << "; the views follow the input of the next pictures.";
  unfollowed_to_ = due + kMomentSlackMs;
  base_.reset();
}

bool YUVMixerGeneric::pendingPicture(const YUVInput& input) const {
  return input.dirty_ && input.unshown_ && input.hasLayer() && input.layer_ts_ > last_pts_ + kMomentSlackMs;
}

int64_t YUVMixerGeneric::dueMoment(const YUVInput& input) const {
  // Before its second picture, at the longest distance a camera's pictures have.
  return input.layer_ts_ + (input.spacing_ > 0 ? input.spacing_ : YUVInput::kMostPictureSpacingMs);
}

int64_t YUVMixerGeneric::unfollowedBound() {
  int64_t bound = std::max(last_pts_ + kMomentSlackMs, unfollowed_to_);
  // A picture taken while another input was followed (one removed meanwhile) lies within the
  // bound that held then.
  for (auto& entry : inputs_)
    if (pendingPicture(*entry.second)) bound = std::max(bound, entry.second->layer_ts_);
  return bound;
}

void YUVMixerGeneric::chooseFollowed() {
  const int64_t bound = unfollowedBound();
  std::shared_ptr<YUVInput> latest;
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (input->dummy_ || !isPlaced(input)) continue;
    if (!settledWithout(input, bound - kMomentSlackMs)) return;
    if (pendingPicture(*input) && (!latest || input->layer_ts_ > latest->layer_ts_)) latest = entry.second;
  }
  std::shared_ptr<YUVInput> chosen = latest;
  if (!chosen) {
    // Frames after the bound wait in the inputs (a producer hands them on in their order): the
    // first of each is its next picture.
    int64_t earliest = 0;
    for (auto& entry : inputs_) {
      YUVInput* input = entry.second.get();
      if (input->dummy_ || !isPlaced(input)) continue;
      const int64_t next = input->nextCachedTs();
      if (next != 0 && (!chosen || next < earliest)) {
        chosen = entry.second;
        earliest = next;
      }
    }
    if (!chosen) return;
    for (auto& entry : inputs_) {
      YUVInput* input = entry.second.get();
      if (input->dummy_ || !isPlaced(input) || input->nextCachedTs() != 0) continue;
      if (!settledWithout(input, earliest)) return;
    }
  }
  KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::chooseFollowed: mix ts:" << last_pts_
                  << ", cur:" << chosen->id() << (latest ? " holds ts:" : " next ts:")
                  << (latest ? latest->layer_ts_ : chosen->nextCachedTs());
  base_ = chosen;
  base_changed_ = true;
  unfollowed_to_ = 0;
}

void YUVMixerGeneric::followBusiest(int64_t pts) {
  // Counted after a view: each input took exactly its frames up to that view's moment, which
  // the recording alone decides.
  if (static_cast<int32_t>(static_cast<uint32_t>(pts) - base_sel_ts_) < 2000) return;
  base_sel_ts_ = static_cast<uint32_t>(pts);
  std::shared_ptr<YUVInput> base = base_.lock();
  const int baseCount = base ? base->frame_counter_ : 0;
  // Cameras of one rate take a frame more or fewer than each other in a span, as their moments
  // fall: the followed input is kept unless another took at least two more.
  int most = baseCount + 1;
  std::shared_ptr<YUVInput> busiest;
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    const int n = input->frame_counter_;
    input->frame_counter_ = 0;
    if (input->dummy_ || !isPlaced(input) || entry.second == base || n <= most) continue;
    busiest = entry.second;
    most = n;
  }
  if (!busiest) return;
  KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::followBusiest: pre:" << (base ? base->id() : "") << " mfc:"
                  << baseCount << ", mix ts:" << pts << ", cur:" << busiest->id() << " mfc:" << most;
  base_ = busiest;
  base_changed_ = true;
}

bool YUVMixerGeneric::settledUpTo(int64_t moment) {
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (input->dummy_ || !isPlaced(input)) continue;
    // A picture taken after the moment: the frames up to it were taken before.
    if (pendingPicture(*input) && input->layer_ts_ > moment + kMomentSlackMs) continue;
    if (!settledWithout(input, moment)) return false;
  }
  return true;
}

bool YUVMixerGeneric::baseHasNewPicture(const YUVInput& base) {
  return base.dirty_ && base.unshown_ &&
         !(base_changed_ && base.hasLayer() && base.layer_ts_ <= last_pts_ + kMomentSlackMs);
}

bool YUVMixerGeneric::waitsForNextView(YUVInput* input) {
  // Unpaced, a placed picture whose moment is still to be shown stays for the view of that
  // moment: taking the next frame now would show a later moment in it, and a base chosen from
  // among such inputs would start past the moments between. An input whose frames pile up
  // (its camera faster than the base input's, or the base input stopped) is not held, so that
  // nothing is dropped for it and its frames still count when the base input is chosen.
  // The followed input's picture is always held for its own view, and so is every picture of
  // the moment of that view (or a later one) while it waits for its tiles: taking the next
  // frame would lose that moment, or show a later one in it (their producers wait meanwhile,
  // see YUVInput::waitForRoom; the view comes within kMomentWaitMs).
  if (!paced_ && readClocked() && isPlaced(input)) return holdsForNextView(input);
  if (paced_ || !input->dirty_ || !input->hasLayer() || input->layer_ts_ <= last_pts_ + kMomentSlackMs ||
      !isPlaced(input))
    return false;
  if (input->cachedFrames() < kMostFramesHeld) return true;
  std::shared_ptr<YUVInput> base = base_.lock();
  if (!base || !base->dirty_ || !base->unshown_ || !base->hasLayer() ||
      base->layer_ts_ <= last_pts_ + kMomentSlackMs)
    return false;
  // An input that holds that moment's picture, or a later one already, takes no further frame
  // before that view is made.
  return base.get() == input || input->layer_ts_ >= base->layer_ts_ - kMomentSlackMs;
}

bool YUVMixerGeneric::holdsForNextView(YUVInput* input) {
  // Clocked by the recording, whether an input takes its next frame depends on the recording
  // alone, not on which decoder came first: it takes it when that frame's moment is not after
  // the next view's, so that the view shows the latest picture up to its moment and none of a
  // later one. The next view's moment is the followed input's picture waiting for its view,
  // else its next frame, else beyond what the recording settled it has no frame up to, but not
  // past the moment that picture is due (when it never comes, the pictures up to there choose
  // the input followed next). A picture not yet shown stays while nothing is to be taken.
  const int64_t next = input->nextCachedTs();
  if (next == 0) return pendingPicture(*input);
  // A frame of a moment shown already is drawn with the next view.
  if (next <= last_pts_ + kMomentSlackMs) return false;
  std::shared_ptr<YUVInput> base = base_.lock();
  if (!base) return next > unfollowedBound();
  if (base.get() == input) return pendingPicture(*input);
  if (pendingPicture(*base)) return next > base->layer_ts_ + kMomentSlackMs;
  const int64_t baseNext = base->nextCachedTs();
  if (baseNext != 0) return next > baseNext + kMomentSlackMs;
  if (!base->hasLayer() || next > dueMoment(*base) + kMomentSlackMs) return true;
  return !settledWithout(base.get(), next);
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
  // Clocked by the recording the frames' times choose the input followed (see nextPts); the
  // frames each input happened to take so far would let a busy machine choose.
  if (paced_ || readClocked()) return;
  base_sel_ts_ = static_cast<uint32_t>(last_pts_);
  if (inputs_.empty()) return;
  std::shared_ptr<YUVInput> candidate = inputs_.begin()->second;
  std::shared_ptr<YUVInput> previous = base_.lock();
  int best = 0, previousCount = -1;
  for (auto& entry : inputs_) {
    YUVInput* input = entry.second.get();
    if (input->dummy_) continue;
    const int n = input->frame_counter_;
    input->frame_counter_ = 0;
    if (entry.second == previous) previousCount = n;
    if (n > best) {
      candidate = entry.second;
      best = n;
    }
  }
  if (!candidate->hasLayer() || candidate->layer_ts_ <= 0) return;
  // Cameras of one rate deliver a frame more or fewer than each other in any span, as their
  // decoders happen to run, and the one ahead would be followed from its newer frame on,
  // passing over a moment: the followed input is kept unless another delivered at least two
  // frames more (a faster camera, or the followed one stopped).
  if (!force && previousCount >= 0 && best < previousCount + 2) return;
  // Unpaced, the followed input's picture that waits for its view (for the tiles of its moment)
  // keeps it followed until that view is made when the other camera already holds a later
  // moment: following that one would pass over the moment.
  if (force && !paced_ && previous && previous != candidate && previous->unshown_ && previous->dirty_ &&
      previous->hasLayer() && previous->layer_ts_ > last_pts_ + kMomentSlackMs &&
      candidate->layer_ts_ > previous->layer_ts_ + kMomentSlackMs)
    return;
  if (force || ((!previous || best != 0) && previous != candidate)) {
    const int64_t t = candidate->layer_ts_;
    // Told the meeting's time line, the stretch before the first picture is the meeting's too:
    // the views that fill it start where its media start, whenever the first picture comes.
    if (last_pts_ == 0 && !meet_set_) last_pts_ = candidate->dirty_ ? t - 30 : t;
    KZM_LOG_LOGIC() << this << ": YUVMixerGeneric::selectBaseInput: pre:" << (previous ? previous->id() : "")
                    << " ts:" << (previous ? previous->layer_ts_ : 0) << ", mix ts:" << last_pts_
                    << ", cur:" << candidate->id() << " ts:" << t << " offset:" << 0 << " mfc:" << best;
    base_ = candidate;
    base_changed_ = true;
  }
}

void YUVMixerGeneric::checkPts(int64_t pts) {
  if (pts < last_pts_) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::checkPts") << "mixer Run <p pts=" << pts << ",pre_pts=" << last_pts_;
  } else if (pts == last_pts_) {
    KZM_LOG_THIS(LS_INFO, "YUVMixerGeneric::checkPts") << "mixer Run =p pts=" << pts;
  }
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

SWYUVMixerImp::~SWYUVMixerImp() {
  // The inputs and items go first, then the thread, which calls this class's operations until
  // it is joined.
  clearAll();
  stopThread();
}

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
  mixer->start();
  return mixer;
}

YUVMixer* SoftwareYUVMixer::Create(int width, int height) {
  SWYUVMixerImp* mixer = new SWYUVMixerImp();
  mixer->setViewSize(width, height);  // a size refused leaves the black 1280 x 720 view
  mixer->start();
  return mixer;
}
