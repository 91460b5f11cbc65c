/*
 * Runs the play of one source on two threads: a reader that pulls data in and a worker that
 * delivers what is due, finishes asynchronous opens and ends or loops the play. The state decides
 * what each thread does, and a generation number, raised by plays and stops, shows a thread that
 * the play it worked for is gone. Sound and pictures enter at audio_output and video_output, are
 * moved onto a continuing time line, go through a transcoder where one is needed, and reach the
 * receivers. init starts the threads; uninit joins them and must run before destruction.
 */
#include "CJvk2Player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "comm/comm_log.h"
#include "source_address.h"
#include "comm/comm_utils.h"
#include "rtc_base/time_utils.h"

namespace {

// stateName indexes this table with the state value, so its order and length must follow the
// states from kNone to kPause.
const char* const kStateNames[] = {"none", "init", "opening", "playing", "pause"};

// Re-encoded PCM enters the audio transcoder as 16-bit linear PCM in 10 ms packets.
constexpr int32_t kPcmPayloadType = 108;
// 16000 samples a second of 16 bits on one channel make 256000 bit/s.
constexpr int32_t kPcmRate = 256000;

vexo::ovk::AudioCodecInst defaultAudioOutput() {
  vexo::ovk::AudioCodecInst codec{};
  codec.pltype = kPcmPayloadType;
  // The struct was zeroed above, so copying at most size - 1 characters leaves the name
  // terminated.
  std::strncpy(codec.plname, "L16", sizeof(codec.plname) - 1);
  codec.plfreq = 16000;
  codec.pacsize = 160;
  codec.channels = 1;
  codec.rate = kPcmRate;
  return codec;
}

// The tag is read as a null-terminated string, for the log only; receivers are told apart by the
// pointer itself (change_side).
std::string appText(const uint8_t* app) {
  return app ? std::string(reinterpret_cast<const char*>(app)) : std::string("(null)");
}

}  // namespace

// Grows with each construction, so an index is not used again when its player goes; live_players_
// falls again in the destructor.
std::atomic<int32_t> CJvk2Player::next_index_{0};
std::atomic<int32_t> CJvk2Player::live_players_{0};

#define PLAYER_LOG(sev, method) KZM_LOG_THIS(sev, method)
#define PLAY_LOG(sev) KZM_LOG(sev) << playPrefix()

const char* CJvk2Player::stateName(int32_t state) {
  return state >= kNone && state <= kPause ? kStateNames[state] : "unknown";
}

// ---- MediaReadThread

MediaReadThread::MediaReadThread(CJvk2Player* player) : player_(player) {
  thread_.SetName("reader:" + player->getName(), nullptr);
  // The thread may enter Run before this constructor returns, so nothing Run needs may be set
  // after this line.
  thread_.Start(this);
}

MediaReadThread::~MediaReadThread() {
  // The flag falls first and the wake then cuts short an idle wait, so that the join in Stop need
  // not wait for it to run out.
  running_.store(false);
  player_->wake();
  thread_.Stop();
}

void MediaReadThread::Run(rtc::Thread* thread) {
  KZM_LOG_THIS(LS_INFO, "MediaReadThread::Run")
      << "Thread: " << thread->name() << (vexo::statFlag() == 2 ? " stat" : "") << " begin reader ...";
  while (running_.load()) {
    if (player_->state() == CJvk2Player::kPlaying) {
      const bool more = player_->read_data();
      // A reconnection asked for inside read_data runs now, with the source's lock released.
      player_->run_scheduled_replay();
      // True from read_data means there may be more at once, so the loop turns without a wait.
      if (!more) player_->idle_wait(player_->read_interval());
    } else {
      // A replay is looked for in the other states too; otherwise a request made just before the
      // state changed would stay pending.
      player_->run_scheduled_replay();
      player_->idle_wait(CJvk2Player::kIdleStateWaitMs);
    }
  }
  KZM_LOG_THIS(LS_INFO, "MediaReadThread::Run") << "Thread: " << thread->name() << " end";
}

// ---- VideoTransSink

int VideoTransSink::onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width,
                                   int height, int rotation, uint64_t timestamp, bool key, uint8_t flag) {
  // Re-encoded pictures go straight to video_delivery: their stamps already hold the time line's
  // base and their source frames are already counted, both by video_output.
  player_->video_delivery(static_cast<uint32_t>(timestamp), data, length, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height), rotation, key, flag);
  return 0;
}

// ---- construction

CJvk2Player::CJvk2Player(const std::string& name)
    : index_(next_index_.fetch_add(1) + 1),
      name_(name),
      receivers_(std::make_shared<Receivers>()),
      audio_out_codec_(defaultAudioOutput()) {
  const int32_t count = live_players_.fetch_add(1) + 1;
  stats_.name = "play" + std::to_string(index_);
  PLAYER_LOG(LS_INFO, "CJvk2Player::CJvk2Player") << "name:" << name_ << " idx:" << index_ << " cnt:" << count;
}

CJvk2Player::~CJvk2Player() {
  PLAYER_LOG(LS_INFO, "CJvk2Player::~CJvk2Player") << "name:" << name_;
  // The source player's part is gone by now: its hooks must not run any more. uninit is
  // called by destroy (and by the source player's destructor) before this point.
  live_players_.fetch_sub(1);
  video_transcoder_.reset();
  video_sink_.reset();
  audio_transcoder_.reset();
}

bool CJvk2Player::init() {
  PLAYER_LOG(LS_INFO, "CJvk2Player::init") << "name:" << name_;
  rtc::CritScope lock(&lock_);
  // Both values must stand before the threads start: the worker leaves its loop for good when it
  // finds running_ false or the state kNone.
  running_.store(true);
  state_.store(kInit);
  worker_.reset(new rtc::Thread());
  worker_->SetName("Jvk2Player" + name_, nullptr);
  worker_->Start(this);
  reader_.reset(new MediaReadThread(this));
  return true;
}

void CJvk2Player::uninit() {
  static const char* kMethod = "CJvk2Player::uninit";
  // The exchange lets one caller through, so a second uninit, such as one from a destructor, does
  // nothing. As both threads are joined below, this must not be called from either of them, for
  // instance out of a callback they make.
  if (!running_.exchange(false)) return;
  PLAYER_LOG(LS_INFO, kMethod) << "beg...";
  // A read or open blocked in the source gives up at its next interrupt check, so that the
  // threads can be joined.
  play_generation_.fetch_add(1);
  reader_.reset();
  PLAYER_LOG(LS_INFO, kMethod) << "after reader stop";
  wake();
  if (worker_) {
    worker_->Stop();
    worker_.reset();
  }
  PLAYER_LOG(LS_INFO, kMethod) << "after worker stop";
  // With the threads joined, nothing else reads or delivers while the source is closed. kNone may
  // be stored only afterwards, since stop returns at once in that state.
  stop();
  state_.store(kNone);
  {
    // Dropping the functions also lets go of whatever they captured.
    rtc::CritScope lock(&lock_);
    progress_func_ = nullptr;
    result_func_ = nullptr;
    async_result_func_ = nullptr;
  }
  PLAYER_LOG(LS_INFO, kMethod) << name_ << " end idx:" << index_ << " cnt:" << live_players_.load();
}

std::string CJvk2Player::playPrefix() const {
  return vexo::pointerToString(this) + ": do_play " + stateName(state_.load());
}

std::string CJvk2Player::file() const {
  rtc::CritScope lock(&lock_);
  return file_;
}

// ---- configuration

bool CJvk2Player::setConfigParam(const std::string& key, const std::string& value) {
  // An empty value is refused, so a key once set can be changed here but not cleared. An empty
  // answer from getConfigParam therefore means the key was not set.
  if (key.empty() || value.empty()) return false;
  std::lock_guard<std::mutex> lock(config_lock_);
  config_[key] = value;
  return true;
}

std::string CJvk2Player::getConfigParam(const std::string& key) {
  std::lock_guard<std::mutex> lock(config_lock_);
  auto it = config_.find(key);
  return it == config_.end() ? std::string() : it->second;
}

// ---- play core

bool CJvk2Player::play(const std::string& file) {
  async_.store(false);
  open_pending_.store(false);
  reconnect_count_.store(0);
  return do_play(file, false);
}

bool CJvk2Player::asyncPlay(const std::string& file, ResultFunc func) {
  async_.store(true);
  open_pending_.store(false);
  reconnect_count_.store(0);
  {
    rtc::CritScope lock(&lock_);
    // Stored before the open starts, so that it is in place whenever the result is reported.
    async_result_func_ = std::move(func);
  }
  // On failure the function is dropped without a call: the caller learns of it from the return
  // value alone.
  if (!do_play(file, true)) {
    rtc::CritScope lock(&lock_);
    async_result_func_ = nullptr;
    return false;
  }
  // Raised only after do_play, because the stop of the previous play inside it clears this flag.
  // The worker finds it together with kOpening and then runs open_result.
  open_pending_.store(true);
  wake();
  return true;
}

// Keeps lock_ from the stop of the previous play to the end of read_init, so other calls that need
// the lock wait while a source opens. play resets reconnect_count_ itself, since a reconnection
// also comes through here and must not clear the count.
bool CJvk2Player::do_play(const std::string& file, bool async) {
  if (file.empty()) {
    PLAY_LOG(LS_INFO) << " invalid file:" << redactAddress(file);
    return false;
  }
  PLAY_LOG(LS_INFO) << " begin... " << (async ? "async" : "sync") << " file:" << redactAddress(file);
  rtc::CritScope lock(&lock_);
  // finish_play goes back to kInit without clearing file_, so a play that ended by itself is still
  // cleaned up by stop before the next one. stop takes lock_ again, which works because rtc's
  // critical section may be entered again by the thread that holds it.
  if (state_.load() != kInit || !file_.empty()) {
    PLAY_LOG(LS_INFO) << " stop prev play file";
    stop();
  }
  // Work begun for an earlier play compares its noted number with this one and gives up.
  play_generation_.fetch_add(1);
  result_code_.store(0);
  play_start_ms_.store(rtc::TimeMillis());
  video_transcode_.store(force_transcode_.load());
  {
    // stats_lock_ is taken inside lock_ here and in stop; taking them the other way round could
    // deadlock.
    std::lock_guard<std::mutex> stats_lock(stats_lock_);
    delivered_video_.reset();
  }
  first_audio_.store(true);
  // From here on seek_to accepts positions again; worker_step had set the flag when the last play
  // ended.
  ending_.store(false);
  state_.store(kOpening);
  file_ = file;
  if (read_init(async)) {
    wake();
    return true;
  }
  PLAY_LOG(LS_INFO) << " read_init failed. file:" << redactAddress(file);
  stop();
  return false;
}

void CJvk2Player::schedule_replay() {
  // The number goes in before the flag, so that whoever takes the flag finds the generation that
  // belongs to it.
  replay_generation_.store(play_generation_.load());
  replay_pending_.store(true);
}

void CJvk2Player::run_scheduled_replay() {
  // The exchange takes the request, so that it runs once even if it is dropped or fails below.
  if (!replay_pending_.exchange(false)) return;
  int32_t failure = 0;
  {
    rtc::CritScope lock(&lock_);
    // A stop or another play since the request: the reconnection is no longer wanted.
    if (!running_.load() || replay_generation_.load() != play_generation_.load() || file_.empty() ||
        state_.load() == kInit) {
      PLAY_LOG(LS_INFO) << " reconnect dropped, the play was stopped.";
      return;
    }
    replays_run_.fetch_add(1);
    // A copy is needed: do_play takes its argument by reference, and the stop inside it clears
    // file_ before the name is used.
    const std::string source = file_;
    if (!do_play(source, false)) {
      PLAY_LOG(LS_WARNING) << " reconnect failed. file:" << redactAddress(source);
      // stop leaves result_code_ standing, so the reason can still be read here. A failure that
      // set no code gets 1001, because 0 would be taken for no failure and nobody would be told.
      failure = result_code_.load() != 0 ? result_code_.load() : 1001;
    }
  }
  // The play is over: its owner hears of it as of any other failure, with no lock held.
  if (failure != 0) report_open_result(failure, resultText(failure));
}

bool CJvk2Player::open_succ() {
  // The wake brings the reader and the worker out of their idle waits, so that playing starts
  // without waiting out kIdleStateWaitMs.
  state_.store(kPlaying);
  wake();
  const int64_t now = rtc::TimeMillis();
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    const std::string name = stats_.name;
    // A fresh Stats clears the figures of the last play; the name, given once in the constructor,
    // has to be carried over.
    stats_ = Stats();
    stats_.name = name;
    stats_.start = static_cast<uint64_t>(now);
    stats_.realtime = info_.realtime;
    stats_.duration = static_cast<uint32_t>(info_.duration);
  }
  audio_bytes_total_.store(0);
  video_bytes_total_.store(0);
  audio_bytes_read_.store(0);
  video_bytes_read_.store(0);
  PLAY_LOG(LS_INFO) << " play succ end, span:" << (now - play_start_ms_.load()) << " base:" << timestamp_base_ms_.load()
                    << (video_paused_.load() ? " pause video" : "") << (audio_paused_.load() ? " pause audio" : "")
                    << " " << IJvk2Player::toString(info_);
  return true;
}

// Tells the result of an open once. The asynchronous function gets success and failure alike;
// without one, the general result function hears only of failures, so code 0 then goes to nobody.
void CJvk2Player::report_open_result(int32_t code, const std::string& text) {
  ResultFunc async_func;
  ResultFunc result_func;
  {
    rtc::CritScope lock(&lock_);
    // The swap empties the member, so a later report cannot call the same function again.
    async_func.swap(async_result_func_);
    result_func = result_func_;
  }
  if (async_func) {
    async_func(nullptr, code, text);
  } else if (result_func && code != 0) {
    result_func(nullptr, code, text);
  }
}

bool CJvk2Player::has_async_result_func() const {
  rtc::CritScope lock(&lock_);
  return static_cast<bool>(async_result_func_);
}

bool CJvk2Player::has_result_func() const {
  rtc::CritScope lock(&lock_);
  return static_cast<bool>(result_func_);
}

void CJvk2Player::report_progress(int32_t position) {
  ProgressFunc func;
  {
    rtc::CritScope lock(&lock_);
    // The copy is called after the lock is released, so the function may call back into the
    // player. It also means that a function just replaced by setProgressCb can still be running
    // when that call returns.
    func = progress_func_;
  }
  if (func) func(nullptr, position);
}

// ---- waits

void CJvk2Player::idle_wait(int ms) {
  std::unique_lock<std::mutex> lock(wake_lock_);
  // The count serves both threads: each compares it with the value it saw itself, so one wake ends
  // both waits, and a spurious wake-up ends neither. A wake that came before this line is not
  // noticed, and the wait then ends after ms at the latest.
  const uint64_t seen = wake_count_;
  wake_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wake_count_ != seen; });
}

void CJvk2Player::wake() {
  {
    std::lock_guard<std::mutex> lock(wake_lock_);
    ++wake_count_;
  }
  wake_cv_.notify_all();
}

// ---- worker

void CJvk2Player::Run(rtc::Thread* thread) {
  const std::string thread_name = thread ? thread->name() : std::string();
  PLAYER_LOG(LS_INFO, "CJvk2Player::Run") << "Thread: " << thread_name << (vexo::statFlag() == 2 ? " stat" : "")
                                          << " begin... player:" << name_;
  int64_t last_step_ms = rtc::TimeMillis();
  int64_t last_stats_ms = last_step_ms;
  while (running_.load() && !(thread && thread->IsQuitting())) {
    const int32_t state = state_.load();
    if (state == kNone) {
      PLAYER_LOG(LS_INFO, "CJvk2Player::Run") << "Jvk2Player::Run break if none status.";
      break;
    }
    // With nothing to deliver the worker only sleeps; open_succ, resume and uninit wake it early.
    if (state == kInit || state == kPause) {
      idle_wait(kIdleStateWaitMs);
      continue;
    }
    // Taking the flag makes open_result run once for each asyncPlay. While a synchronous open is
    // running on another thread the flag is down, and control goes on to worker_step.
    if (state == kOpening && open_pending_.exchange(false)) {
      open_result();
      continue;
    }
    worker_step(&last_step_ms, &last_stats_ms);
  }
  PLAYER_LOG(LS_INFO, "CJvk2Player::Run") << "Thread: " << thread_name << " end";
}

void CJvk2Player::worker_step(int64_t* last_step_ms, int64_t* last_stats_ms) {
  static const char* kMethod = "CJvk2Player::Run";
  // The play this step works for; a stop or a new play meanwhile is not ended by it.
  const uint32_t generation = play_generation_.load();
  const bool delivered = deliver_due();
  const int64_t now = rtc::TimeMillis();
  // Run skips this step in kInit and kPause, so time spent there counts in the span, and the first
  // step after a long pause is logged as a slow one.
  if (now - *last_step_ms > kSlowStepMs)
    PLAYER_LOG(LS_INFO, kMethod) << "Jvk2Player::Run read-span:" << (now - *last_step_ms) << " " << statsText();
  *last_step_ms = now;
  if (now - *last_stats_ms >= kStatsEveryMs) {
    *last_stats_ms = now;
    PLAYER_LOG(LS_INFO, kMethod) << "Jvk2Player::Run " << statsText();
  }
  // The end needs both: the reader has come to the end of the source and nothing read is still
  // waiting for delivery.
  if (state_.load() == kPlaying && is_read_eof() && is_sink_empty()) {
    PLAYER_LOG(LS_INFO, kMethod) << "Jvk2Player::Run eof sink and read";
    rtc::Thread::SleepMs(kEofSettleMs);
    // The sleep was taken without a lock, so a stop or a new play may have come in between.
    if (generation != play_generation_.load()) return;
    {
      rtc::CritScope lock(&lock_);
      // A seek (which holds this lock) or a pause since the look above: the play goes on from
      // its new place, which is not the end the look saw.
      if (state_.load() != kPlaying || !is_read_eof() || !is_sink_empty()) return;
      // The next pass of a loop goes on from where this one ended, never back to the start.
      continue_time_line(true);
      // True means that another pass has begun; the end is then neither marked nor reported.
      if (loop_again()) return;
      // The end is being told: a seek can no longer take the play elsewhere.
      ending_.store(true);
    }
    // Called with lock_ released, because finish_play sleeps and calls the owner's function, which
    // may itself stop the player or start another play.
    finish_play(generation);
    return;
  }
  // Waits only when nothing was due, so that a backlog is delivered without gaps.
  if (!delivered) idle_wait(read_interval());
}

void CJvk2Player::finish_play(uint32_t generation) {
  // A stop or a new play during this wait raises the generation, and the report below is then left
  // out.
  rtc::Thread::SleepMs(kEndReportWaitMs);
  PLAYER_LOG(LS_INFO, "CJvk2Player::Run") << "Jvk2Player::Run " << statsText();
  ResultFunc func;
  {
    rtc::CritScope lock(&lock_);
    func = result_func_;
  }
  // A source that failed while reading (a stalled download, a live stream gone for good) ends
  // with its code: only a normal end reports 0.
  const int32_t code = result_code_.load();
  if (func && generation == play_generation_.load()) func(nullptr, code, code == 0 ? std::string() : resultText(code));
  rtc::CritScope lock(&lock_);
  // A stop or a new play while the end was reported owns the state now.
  if (state_.load() != kPlaying || generation != play_generation_.load()) return;
  // file_ and stats_ are not cleared by this method itself; the stop that the next do_play makes
  // does that.
  read_clrs();
  state_.store(kInit);
}

// ---- pause, resume, stop, seek

void CJvk2Player::pause(int media) {
  // 0 means sound and any other value pictures. The flag leaves state_ alone: audio_output and
  // video_output drop what reaches them while it is set, so it is not made up for after resume.
  std::atomic<bool>& flag = media == 0 ? audio_paused_ : video_paused_;
  if (!flag.exchange(true))
    PLAYER_LOG(LS_INFO, "CJvk2Player::pause") << stateName(state_.load()) << " " << (media == 0 ? "audio" : "video");
}

void CJvk2Player::resume(int media) {
  std::atomic<bool>& flag = media == 0 ? audio_paused_ : video_paused_;
  if (flag.exchange(false))
    PLAYER_LOG(LS_INFO, "CJvk2Player::resume") << stateName(state_.load()) << " " << (media == 0 ? "audio" : "video");
}

bool CJvk2Player::isMediaPaused(int media) { return media == 0 ? audio_paused_.load() : video_paused_.load(); }

void CJvk2Player::pause() {
  static const char* kMethod = "CJvk2Player::pause";
  const int32_t state = state_.load();
  if (state == kPause) return;
  if (state != kPlaying) {
    PLAYER_LOG(LS_WARNING, kMethod) << " invalid status:" << stateName(state);
    return;
  }
  PLAYER_LOG(LS_INFO, kMethod) << stateName(state) << " file:" << redactAddress(file());
  // Stored before waiting for the lock, so that the threads see it at their next turn even if one
  // of them holds the lock now.
  state_.store(kPause);
  rtc::CritScope lock(&lock_);
  read_paus();
}

void CJvk2Player::resume() {
  static const char* kMethod = "CJvk2Player::resume";
  const int32_t state = state_.load();
  if (state == kPlaying) return;
  if (state != kPause) {
    PLAYER_LOG(LS_WARNING, kMethod) << " invalid status:" << stateName(state);
    return;
  }
  PLAYER_LOG(LS_INFO, kMethod) << stateName(state) << " file:" << redactAddress(file());
  rtc::CritScope lock(&lock_);
  state_.store(kPlaying);
  // Without the wake both threads could sleep on for up to kIdleStateWaitMs.
  wake();
}

void CJvk2Player::stop() {
  static const char* kMethod = "CJvk2Player::stop";
  const int32_t state = state_.load();
  if (state == kNone) return;
  // kInit with a file is a play that ended by itself: its records and transcoders are still there
  // to be cleared.
  if (state == kInit && file().empty()) return;
  PLAYER_LOG(LS_INFO, kMethod) << stateName(state) << " total:" << timestamp_base_ms_.load() << " "
                               << IJvk2Player::toString(getStats()) << " file:" << redactAddress(file());
  // Set before the lock: a blocked read or open of the source sees it and gives up, so that
  // the lock comes free.
  state_.store(kInit);
  open_pending_.store(false);
  play_generation_.fetch_add(1);
  rtc::CritScope lock(&lock_);
  read_clrs();
  play_start_ms_.store(0);
  file_.clear();
  info_ = _PlayingInfo();
  position_.store(0);
  {
    std::lock_guard<std::mutex> stats_lock(stats_lock_);
    const std::string name = stats_.name;
    stats_ = Stats();
    stats_.name = name;
    audio_stats_.reset();
    video_stats_.reset();
    delivered_video_.reset();
  }
  // The transcoder goes before the sink it calls.
  video_transcoder_.reset();
  video_sink_.reset();
  audio_transcoder_.reset();
  // The new line has rate 0, which matches no real block, so the next PCM block makes audio_output
  // start a line at its own rate.
  audio_line_ = AudioTimeLine();
  first_rtp_seen_ = false;
  rtp_position_ = 0;
  source_audio_codec_.store(vexo::ovk::kPcm);
  source_video_codec_.store(vexo::ovk::kH264);
  // An open that finished while this stop waited for the lock may have moved the state on.
  state_.store(kInit);
  open_pending_.store(false);
  PLAYER_LOG(LS_INFO, kMethod) << "destory audio video trans.";
  PLAYER_LOG(LS_INFO, kMethod) << stateName(state_.load()) << " end. err:" << result_code_.load();
}

// A seek asked for from outside drops the sound still held in the encoder, as keep_held_sound is
// false.
bool CJvk2Player::setCurPosition(int64_t ms) { return seek_to(ms, false); }

// Moves the play under lock_ and returns false, with nothing changed here, when the state, the
// kind of source or the position does not allow it. Only after seek_time has succeeded is the
// encoder given up.
bool CJvk2Player::seek_to(int64_t ms, bool keep_held_sound) {
  static const char* kMethod = "CJvk2Player::setCurPosition";
  // Held over the seek: the worker judges the end of the play between seeks (worker_step).
  rtc::CritScope lock(&lock_);
  const int32_t state = state_.load();
  if (state == kNone || state == kInit) {
    PLAYER_LOG(LS_WARNING, kMethod) << stateName(state) << " invalid status. pos:" << ms;
    return false;
  }
  if (is_realtime()) {
    PLAYER_LOG(LS_WARNING, kMethod) << stateName(state) << " realtime not supported set pos. pos:" << ms;
    return false;
  }
  if (ending_.load()) {
    PLAYER_LOG(LS_WARNING, kMethod) << stateName(state) << " the play has ended. pos:" << ms;
    return false;
  }
  // An asynchronous open fills the information on the worker, under this lock.
  const int64_t duration = info_.duration;
  // With a duration of 60000, 60000 is still accepted and 60001 is refused; a negative position is
  // not refused but raised to 0 below.
  if (ms > duration) {
    PLAYER_LOG(LS_WARNING, kMethod) << stateName(state) << " invalid pos:" << ms << ". all:" << duration;
    return false;
  }
  PLAYER_LOG(LS_INFO, kMethod) << stateName(state) << " pos:" << ms;
  if (!seek_time(std::max<int64_t>(ms, 0))) return false;
  if (!keep_held_sound && audio_transcoder_) {
    // The sound the audio encoder holds (less than a packet) is of the place before: it goes
    // with the encoder, and a new one's first packet begins with the next sound handed in.
    audio_transcoder_.reset();
    first_rtp_seen_ = false;
    // The packet count is set to the sample count: with 48000 samples added so far, the new
    // encoder's first packet is looked up as sample 48000, which is the next one to come.
    rtp_position_ = audio_line_.added();
    // Sound that was fed but not given out is lost with the encoder, so the time line must not
    // leave room for it.
    audio_fed_end_ms_.store(audio_end_ms_.load());
  }
  return true;
}

// ---- records

const IJvk2Player::_PlayingInfo& CJvk2Player::getPlayingInfo() {
  rtc::CritScope lock(&lock_);
  // The returned reference points to this one copy, which the next call overwrites; a caller who
  // wants to keep the values must copy them.
  info_copy_ = info_;
  info_copy_.position = position_.load();
  return info_copy_;
}

const IJvk2Player::Stats& CJvk2Player::getStats() {
  std::lock_guard<std::mutex> lock(stats_lock_);
  stats_.audioBytesRead = audio_bytes_read_.load();
  stats_.videoBytesRead = video_bytes_read_.load();
  // As in getPlayingInfo, the reference handed out is to a single copy that every call fills anew.
  stats_copy_ = stats_;
  return stats_copy_;
}

std::string CJvk2Player::statsText() { return IJvk2Player::toString(getStats()); }

// Moves the base to the furthest end reached, never back, since the old base is among the values
// compared. With base 0, delivered sound ending at 4980, pictures at 5000 and fed sound at 5010,
// the new base is 5000, or 5010 with held_sound; a frame stamped 40 then goes out at 5040 or 5050.
uint32_t CJvk2Player::continue_time_line(bool held_sound) {
  uint32_t end = std::max({timestamp_base_ms_.load(), audio_end_ms_.load(), video_end_ms_.load()});
  if (held_sound) end = std::max(end, audio_fed_end_ms_.load());
  timestamp_base_ms_.store(end);
  return end;
}

void CJvk2Player::reset_media_stats() {
  std::lock_guard<std::mutex> lock(stats_lock_);
  audio_stats_.reset();
  video_stats_.reset();
  // The key-frame interval is taken between key frames of one stretch of play, not across a
  // seek or a loop.
  delivered_video_.reset();
  // The new window begins now, so the time taken by a seek or a loop does not lower the rates.
  audio_stats_.restartWindow(rtc::Time32());
  video_stats_.restartWindow(rtc::Time32());
}

// Unlike reset_media_stats this keeps the totals and begins only the windows anew.
void CJvk2Player::restart_rate_windows() {
  std::lock_guard<std::mutex> lock(stats_lock_);
  audio_stats_.restartWindow(rtc::Time32());
  video_stats_.restartWindow(rtc::Time32());
}

// ---- functions and receivers

void CJvk2Player::setResultCb(ResultFunc func) {
  PLAYER_LOG(LS_INFO, "CJvk2Player::setResultCb") << "";
  rtc::CritScope lock(&lock_);
  result_func_ = std::move(func);
}

void CJvk2Player::setProgressCb(ProgressFunc func) {
  PLAYER_LOG(LS_INFO, "CJvk2Player::setProgressCb") << "";
  rtc::CritScope lock(&lock_);
  progress_func_ = std::move(func);
}

// Hands out the current set of receivers. A delivery works on the set it got with output_lock_
// released, so a receiver may add or remove receivers during its call; one removed meanwhile may
// still get the frame in progress.
std::shared_ptr<const CJvk2Player::Receivers> CJvk2Player::receivers() const {
  std::lock_guard<std::mutex> lock(output_lock_);
  return receivers_;
}

// The pointer to member picks the audio or the video side, so that both share one way of changing.
// The current set is copied, the copy changed and then put in its place; a published set is not
// altered, because deliveries read it without a lock.
template <class F>
bool CJvk2Player::change_side(ReceiverSide<F> Receivers::*side, SideChange change, const char* method,
                              const char* kind, const uint8_t* app, F func) {
  PLAYER_LOG(LS_INFO, method) << kind << " app:" << appText(app);
  std::lock_guard<std::mutex> lock(output_lock_);
  auto next = std::make_shared<Receivers>(*receivers_);
  ReceiverSide<F>& target = (*next).*side;
  switch (change) {
    case SideChange::kSetMain:
      // Replaces the former main receiver. An empty function switches it off, as deliveries test
      // it before the call.
      target.main = Receiver<F>{app, std::move(func)};
      break;
    case SideChange::kAdd:
      // Duplicates are not looked for: a receiver added twice is called twice. The function must
      // be callable, since deliveries test only the main one.
      target.added.push_back(Receiver<F>{app, std::move(func)});
      break;
    case SideChange::kRemove:
      // Takes out every added receiver with this pointer and leaves the main one; the answer is
      // true even when none matched.
      target.added.erase(std::remove_if(target.added.begin(), target.added.end(),
                                        [app](const Receiver<F>& r) { return r.app == app; }),
                         target.added.end());
      break;
  }
  receivers_ = std::move(next);
  return true;
}

bool CJvk2Player::setOutputCb(const uint8_t* app, IAudioDataListener::AudioFunc func) {
  return change_side(&Receivers::audio, SideChange::kSetMain, "CJvk2Player::setOutputCb", "audio", app, std::move(func));
}

bool CJvk2Player::addOutputCb(const uint8_t* app, IAudioDataListener::AudioFunc func) {
  return change_side(&Receivers::audio, SideChange::kAdd, "CJvk2Player::addOutputCb", "audio", app, std::move(func));
}

bool CJvk2Player::rmvOutputCb4Audio(const uint8_t* app) {
  return change_side(&Receivers::audio, SideChange::kRemove, "CJvk2Player::rmvOutputCb4Audio", "audio", app,
                     IAudioDataListener::AudioFunc());
}

bool CJvk2Player::setOutputCb(const uint8_t* app, IVideoDataListener::VideoFunc func) {
  return change_side(&Receivers::video, SideChange::kSetMain, "CJvk2Player::setOutputCb", "video", app, std::move(func));
}

bool CJvk2Player::addOutputCb(const uint8_t* app, IVideoDataListener::VideoFunc func) {
  return change_side(&Receivers::video, SideChange::kAdd, "CJvk2Player::addOutputCb", "video", app, std::move(func));
}

bool CJvk2Player::rmvOutputCb4Video(const uint8_t* app) {
  return change_side(&Receivers::video, SideChange::kRemove, "CJvk2Player::rmvOutputCb4Video", "video", app,
                     IVideoDataListener::VideoFunc());
}

const uint8_t* CJvk2Player::audioOutputApp() { return receivers()->audio.main.app; }
const uint8_t* CJvk2Player::videoOutputApp() { return receivers()->video.main.app; }

bool CJvk2Player::setOutputCodec(const vexo::ovk::AudioCodecInst& codec) {
  PLAYER_LOG(LS_INFO, "CJvk2Player::setOutputCodec") << vexo::codecInstToString(codec);
  rtc::CritScope lock(&lock_);
  // ensure_audio_transcoder reads this when it makes an encoder, so one that exists keeps its
  // codec until stop or a seek drops it.
  audio_out_codec_ = codec;
  return true;
}

bool CJvk2Player::setOutputCodec(int codec) {
  PLAYER_LOG(LS_INFO, "CJvk2Player::setOutputCodec")
      << vexo::videoCodecName(static_cast<vexo::ovk::VideoCodec>(codec));
  rtc::CritScope lock(&lock_);
  video_out_codec_.store(codec);
  return true;
}

bool CJvk2Player::setForceTranscode(bool force) {
  PLAYER_LOG(LS_INFO, "CJvk2Player::setForceTranscode") << (force ? "force transcode" : "no force");
  rtc::CritScope lock(&lock_);
  // do_play copies the value when a play starts, so setting it here does not itself alter a
  // running one.
  force_transcode_.store(force);
  return true;
}

vexo::ovk::AudioCodecInst CJvk2Player::audioOutputCodec() const {
  rtc::CritScope lock(&lock_);
  return audio_out_codec_;
}

vexo::ovk::VideoCodec CJvk2Player::outputVideoCodec() const {
  return static_cast<vexo::ovk::VideoCodec>(video_out_codec_.load());
}

// ---- audio

void CJvk2Player::ensure_audio_transcoder() {
  // Callers hold lock_. With an output rate of 0 or less no encoder is made, and audio_output then
  // hands the PCM on as it is.
  if (audio_transcoder_ || audio_out_codec_.plfreq <= 0) return;
  vexo::ovk::AudioCodecInst in{};
  in.pltype = kPcmPayloadType;
  std::strncpy(in.plname, "L16", sizeof(in.plname) - 1);
  // The input is described with the rate and channels of the output, so only the coding changes
  // here. At 16000 Hz a 10 ms packet has 160 samples, at 48000 Hz 480.
  in.plfreq = audio_out_codec_.plfreq;
  in.pacsize = audio_out_codec_.plfreq / 100;
  in.channels = audio_out_codec_.channels;
  in.rate = kPcmRate;
  audio_transcoder_.reset(vexo::AudioTranscoder::Create(in, audio_out_codec_));
  const uint32_t rate = static_cast<uint32_t>(audio_out_codec_.plfreq);
  const uint32_t channels = static_cast<uint32_t>(audio_out_codec_.channels);
  // The packets come out inside Transcodec, under lock_.
  const vexo::AudioTranscoder* self = audio_transcoder_.get();
  // Rate and channels are captured by value, so a later setOutputCodec does not relabel the
  // packets of this encoder. The pointer is only compared, never followed, in reencoded_audio.
  const int r = audio_transcoder_->SetListener([this, self, rate, channels](const uint8_t* data, uint16_t len,
                                                                            uint32_t rtp_ts) {
    reencoded_audio(self, data, len, rtp_ts, rate, channels);
  });
  if (r != 0) {
    PLAYER_LOG(LS_WARNING, "CJvk2Player::audio_output")
        << "audio transcoder failed, ret:" << r << " codec:" << vexo::codecInstToString(audio_out_codec_);
  }
}

void CJvk2Player::audio_output(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t sample_rate,
                               uint32_t channels, uint32_t length_ms) {
  // Sound dropped here is not added to the time line, so the first block after a resume lies away
  // from the last one and begins a new stretch there if the gap exceeds the slack.
  if (audio_paused_.load() || !data || length == 0) return;
  // The place on the output time line, ms.
  const uint64_t ms = uint64_t{timestamp} + timestamp_base_ms_.load();
  audio_bytes_total_.fetch_add(length);
  rtc::CritScope lock(&lock_);
  if (source_audio_codec_.load() != vexo::ovk::kPcm || sample_rate == 0 || channels == 0) {
    // Compressed sound, handed on as it came: stamped by its own time, in samples at its rate.
    audio_end_ms_.store(static_cast<uint32_t>(ms + length_ms));
    audio_fed_end_ms_.store(audio_end_ms_.load());
    audio_delivery(static_cast<uint32_t>(ms * sample_rate / 1000), static_cast<uint32_t>(ms), data, length,
                   sample_rate, channels);
    return;
  }
  if (audio_line_.rate() != sample_rate) audio_line_ = AudioTimeLine(sample_rate);
  // Read before add, so that it is the position of this block's first sample.
  const uint64_t position = audio_line_.added();
  // A sample takes two bytes on each channel: 1920 bytes of stereo are 480 samples, or 10 ms at
  // 48000 Hz.
  audio_line_.add(ms, length / (2 * channels));
  // Marks how far sound was taken in; audio_end_ms_ marks how far it was given out. The difference
  // is what the encoder still holds.
  audio_fed_end_ms_.store(static_cast<uint32_t>(audio_line_.endMs()));
  ensure_audio_transcoder();
  // The local pointer keeps the encoder alive for the loop: a receiver called from inside
  // Transcodec may stop the player on this same thread, which resets the member.
  if (const std::shared_ptr<vexo::AudioTranscoder> transcoder = audio_transcoder_) {
    // Payloads are at most 16 bits long; larger blocks go in pieces. The packets are stamped
    // by the sound they were made of (reencoded_audio), not by the time given here.
    uint32_t offset = 0;
    while (offset < length) {
      // The mask makes the largest piece 65534 bytes, an even number, so no 16-bit sample is cut
      // in two. 100000 bytes go in as 65534 and 34466.
      const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(length - offset, 0xFFFF & ~1u));
      transcoder->Transcodec(timestamp, data + offset, piece);
      offset += piece;
    }
    return;
  }
  const uint64_t stamp = audio_line_.stampAt(position);
  // Nothing is held back without an encoder, so the two ends are the same.
  audio_end_ms_.store(audio_fed_end_ms_.load());
  audio_delivery(static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp * 1000 / sample_rate), data, length,
                 sample_rate, channels);
}

void CJvk2Player::reencoded_audio(const vexo::AudioTranscoder* from, const uint8_t* data, uint16_t length,
                                  uint32_t rtp_ts, uint32_t rate, uint32_t channels) {
  // A packet from an encoder that has been replaced or dropped would be counted on the wrong
  // positions, so it is ignored.
  if (from != audio_transcoder_.get()) return;
  // The first packet begins with the first sample handed in (whatever the encoder stamps it
  // with); the later ones lie as many samples on as their RTP timestamps count. A packet is
  // taken to last as long as the one before it (the first, one 10 ms block).
  uint64_t packet_samples = rate / 100;
  if (first_rtp_seen_) {
    // The unsigned 32-bit difference stays right when the RTP timestamp wraps: from 0xFFFFFF00 to
    // 0x40 is 320 samples.
    packet_samples = static_cast<uint32_t>(rtp_ts - last_rtp_ts_);
    rtp_position_ += packet_samples;
  }
  first_rtp_seen_ = true;
  last_rtp_ts_ = rtp_ts;
  // stampAt forgets the stretches it has passed, which works because rtp_position_ only moves
  // forward during a play.
  const uint64_t stamp = audio_line_.stampAt(rtp_position_);
  // At 16000 Hz a first packet stamped 16000 counts as 160 samples, so the sound ends at 1010 ms.
  if (rate != 0) audio_end_ms_.store(static_cast<uint32_t>((stamp + packet_samples) * 1000 / rate));
  audio_delivery(static_cast<uint32_t>(stamp), static_cast<uint32_t>(rate ? stamp * 1000 / rate : 0), data, length,
                 rate, channels);
}

void CJvk2Player::audio_delivery(uint32_t timestamp, uint32_t ms, const uint8_t* data, uint32_t length, uint32_t rate,
                                 uint32_t channels) {
  // The statistics take the time in ms, while the receivers get the stamp in samples.
  update_stats(true, ms, length, false);
  if (first_audio_.exchange(false)) {
    PLAYER_LOG(LS_INFO, "CJvk2Player::audio_output")
        << "audio cb: ts:" << timestamp << " len:" << length << " channel:" << channels << " samplerate:" << rate;
  }
  // lock_ is held by audio_output during these calls, so a slow receiver keeps stops and seeks on
  // other threads waiting.
  auto r = receivers();
  if (r->audio.main.func) r->audio.main.func(timestamp, data, length, rate, channels, r->audio.main.app);
  for (const auto& receiver : r->audio.added) receiver.func(timestamp, data, length, rate, channels, receiver.app);
}

// ---- video

void CJvk2Player::ensure_video_transcoder() {
  // Unless transcoding is switched on none is made, and video_output passes the source's frames on
  // in their own codec.
  if (video_transcoder_ || !video_transcode_.load()) return;
  video_transcoder_.reset(vexo::VideoTranscoder::create(true));
  const int r = video_transcoder_->setOutputCodec(outputVideoCodec(), false);
  if (r != 0) {
    PLAYER_LOG(LS_WARNING, "CJvk2Player::video_output")
        << "video transcoder failed, ret:" << r << " codec:" << vexo::videoCodecName(outputVideoCodec());
  }
  // A source of 1500000 bit/s asks for 3000000. The doubling and the cap are done in 64 bits,
  // before the cast to int; an unknown rate of 0 leaves the transcoder's own setting.
  const int64_t bitrate = source_video_bitrate_.load();
  if (bitrate > 0) {
    // The re-encoding (baseline, no B-frames) needs about twice the bits of the source for
    // the same pictures; with less, its rate control skips pictures.
    const int br =
        video_transcoder_->setBitrate(static_cast<int>(std::min<int64_t>(2 * bitrate, kMaxReencodeBps)));
    if (br != 0) PLAYER_LOG(LS_WARNING, "CJvk2Player::video_output") << "video transcoder bitrate failed, ret:" << br;
  }
  if (!video_sink_) video_sink_.reset(new VideoTransSink(this));
  // Only a bare pointer is handed over, so video_sink_ must live as long as the transcoder may
  // call it.
  video_transcoder_->setTransport(video_sink_.get());
}

void CJvk2Player::video_output(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t width,
                               uint32_t height, int, bool key, int, uint32_t length_ms) {
  // Returning before the end time is stored keeps dropped pictures from pushing the time line on.
  if (video_paused_.load() || !data || length == 0) return;
  timestamp += timestamp_base_ms_.load();
  video_end_ms_.store(timestamp + length_ms);
  // The video statistics count the source's frames as they come, re-encoded or not.
  update_stats(false, timestamp, length, key);
  video_bytes_total_.fetch_add(length);
  const int32_t source_codec = source_video_codec_.load();
  // A frame already in the wanted codec goes out as it is, without waiting for lock_.
  if (source_codec == video_out_codec_.load()) {
    video_delivery(timestamp, data, length, width, height, 0, key, 0);
    return;
  }
  rtc::CritScope lock(&lock_);
  ensure_video_transcoder();
  // Held for the call (the sink first, as it goes after the transcoder that calls it).
  const std::shared_ptr<VideoTransSink> sink = video_sink_;
  const std::shared_ptr<vexo::VideoTranscoder> transcoder = video_transcoder_;
  if (!transcoder) {
    video_delivery(timestamp, data, length, width, height, 0, key, 0);
    return;
  }
  // Raw pictures have no decoding step and enter through the base class that takes plain frames;
  // the others are handed in as encoded data with their codec. Either way the result comes back
  // through VideoTransSink.
  if (source_codec == vexo::ovk::kI420) {
    static_cast<YUVFrameTransport*>(transcoder.get())
        ->onFrame(data, length, static_cast<int>(width), static_cast<int>(height), 0, static_cast<int>(width),
                  timestamp, true);
  } else {
    transcoder->onEncodedFrame(static_cast<vexo::ovk::VideoCodec>(source_codec), data, length,
                               static_cast<int>(width), static_cast<int>(height), 0, timestamp, key, 0);
  }
}

void CJvk2Player::video_delivery(uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t width,
                                 uint32_t height, int rotation, bool key, uint8_t flag) {
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    // Counts frames as they go out, so after re-encoding the key frames are the encoder's, not the
    // source's.
    delivered_video_.update(timestamp, length, key);
    if (delivered_video_.hasKey) {
      // With prevKeyTs 2000 and lastKeyTs 4000, a frame at 4040 gives an interval of 2000 and 40
      // since the key frame.
      stats_.keyFrameInterval = static_cast<uint32_t>(delivered_video_.lastKeyTs - delivered_video_.prevKeyTs);
      stats_.sinceKeyFrame = static_cast<uint32_t>(timestamp - delivered_video_.lastKeyTs);
    }
  }
  // stats_lock_ is released by now. It cannot be taken twice by one thread, so a receiver that
  // calls getStats would otherwise block for good.
  auto r = receivers();
  if (r->video.main.func)
    r->video.main.func(timestamp, data, length, width, height, rotation, key, flag, r->video.main.app);
  for (const auto& receiver : r->video.added)
    receiver.func(timestamp, data, length, width, height, rotation, key, flag, receiver.app);
}

// Adds one frame to the sound or picture figures and works out the rates over the current window,
// all under stats_lock_, so that getStats sees a matching set.
void CJvk2Player::update_stats(bool audio, int64_t timestamp, uint32_t length, bool key) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  vexo::StreamStats& s = audio ? audio_stats_ : video_stats_;
  const uint32_t now = rtc::Time32();
  // A start of 0 stands for no window yet; without this the first rates would be taken over the
  // whole running time of the clock.
  if (s.windowStart == 0) s.restartWindow(now);
  s.update(timestamp, length, key);
  // The unsigned difference stays right when the 32-bit clock wraps.
  const uint32_t elapsed = now - s.windowStart;
  const uint32_t fps = elapsed ? static_cast<uint32_t>(uint64_t{s.windowPackets} * 1000 / elapsed) : 0;
  // Bytes times 8 bits times 1000 ms: 250000 bytes in 2000 ms give 1000000 bit/s. In 32 bits the
  // product would overflow above 536870 bytes. A window that has only just begun gives 0 and
  // avoids dividing by zero.
  const uint32_t bps = elapsed ? static_cast<uint32_t>(uint64_t{s.windowBytes} * 8000 / elapsed) : 0;
  // Runs from the first stamp to the last, so the length of the last frame is not in it.
  const uint32_t span = static_cast<uint32_t>(s.lastTs - s.firstTs);
  if (audio) {
    stats_.audioFrames = s.packets;
    stats_.audioFps = fps;
    stats_.audioBps = bps;
    stats_.audioSpan = span;
  } else {
    stats_.videoFrames = s.packets;
    // The division rounds down and one is added: 49 frames in 2000 ms give 24 and are shown as 25.
    stats_.videoFps = elapsed ? fps + 1 : 0;
    stats_.videoBps = bps;
    stats_.videoSpan = span;
  }
  stats_.transferred = static_cast<uint32_t>(position_.load());
  // The rates above were taken over the whole window; a window past its time starts afresh.
  s.rollWindow(now);
}
