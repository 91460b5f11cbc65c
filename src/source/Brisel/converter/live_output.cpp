/*
 * Carries out the calls to one MediaFile on a thread of its own, so that a caller handing over
 * media does not wait for the network. Calls go through enqueue or runAndWait into a queue that
 * run empties in order, and lock_ guards that queue and its flags. After each call measure copies
 * the durations and the frame count, which the getters read under measureLock_. Stop comes last:
 * it waits a bounded time for the queue, ends the thread, then closes the file itself. Once the
 * thread is ending, enqueue discards what it gets.
 */
#include "live_output.h"

#include <pthread.h>

#include <chrono>
#include <sstream>
#include <utility>
#include <vector>

#include "comm/comm_log.h"

namespace {
// The result of Start, Pause and Resume once the output's thread has ended.
constexpr int kOutputEnded = 1015;
// A drop is logged the first time and then every this many.
constexpr uint64_t kDropLogEvery = 200;
}  // namespace

bool LiveOutput::isNetworkOutput(const std::string& name, MediaFormat format) {
  return format == rtmp || name.find("://") != std::string::npos;
}

LiveOutput::LiveOutput(MediaFile* file, bool startAsync)
    : file_(file, [](MediaFile* f) { MediaFile::Destroy(f); }), startAsync_(startAsync) {
  // The getters have figures to return before the first call has run. The thread starts after
  // this, so the two cannot touch the file at once.
  measure();
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "live-output");
}

LiveOutput::~LiveOutput() {
  // Gone without its Stop: nothing may hold the owner any more.
  if (thread_.joinable()) interrupted_ = true;
  // After a normal Stop the thread has been joined, so this neither interrupts nor waits.
  endThread(thread_.joinable());
}

std::string LiveOutput::prefix(const char* method) const {
  std::ostringstream s;
  // The object's address tells several outputs apart in one log.
  s << static_cast<const void*>(this) << ": " << method << ": ";
  return s.str();
}

void LiveOutput::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> l(lock_);
      wake_.wait(l, [this] { return ending_ || !queue_.empty(); });
      // Ending goes before any task still queued: such a task is not run.
      if (ending_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
      // A task stops counting towards the byte limit once it is taken, even while its call is
      // still sending.
      queuedBytes_ -= task.bytes;
      // Set under the same lock as the removal. Otherwise Stop could see an empty queue and no
      // call under way just before the last call starts.
      busy_ = true;
    }
    // Runs without lock_, so others can queue, or interrupt, during a slow call.
    task.call(*file_);
    measure();
    {
      std::lock_guard<std::mutex> g(lock_);
      busy_ = false;
    }
    // Both Stop and runAndWait may be waiting here, each for its own condition.
    idle_.notify_all();
  }
  idle_.notify_all();
}

void LiveOutput::measure() {
  Measures m;
  m.durationResult = file_->GetDuration(&m.audioMs, &m.videoMs);
  m.framesResult = file_->GetFramesWritten(&m.frames);
  // The file is asked before the lock is taken, so a getter waits for no more than this copy.
  std::lock_guard<std::mutex> g(measureLock_);
  measures_ = m;
}

// May run twice, from Stop and then from the destructor; the second time the queue is empty and
// there is no thread left to join.
void LiveOutput::endThread(bool interruptFile) {
  {
    std::lock_guard<std::mutex> g(lock_);
    ending_ = true;
    if (!queue_.empty()) lost_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  wake_.notify_all();
  idle_.notify_all();
  // After the queue is gone, so that nothing more starts once the call under way ends.
  if (interruptFile) file_->Interrupt();
  // A thread cannot join itself, so the wait is skipped when the call comes from the output's own
  // thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Never waits for room: media that does not fit is dropped, while control calls (media false) are
// queued whatever the limits.
void LiveOutput::enqueue(Call call, size_t bytes, bool media, bool video, bool keyFrame) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ending_) return;
    bool drop = false;
    if (media) {
      // A frame that brings the total to exactly kMaxQueuedBytes still fits; one byte more and it
      // is dropped. Waiting control calls count towards the number of entries too.
      drop = queue_.size() >= kMaxQueuedFrames || queuedBytes_ + bytes > kMaxQueuedBytes;
      // Pictures after a dropped one cannot be decoded without it: the stream goes on from
      // the next key frame.
      if (video && !drop && waitKey_ && !keyFrame) drop = true;
      // Example: picture 2 finds no room and sets waitKey_; picture 3 would fit but is dropped as
      // well; key frame 4 fits, is queued and clears it. A key frame without room leaves it set.
      // Audio neither reads nor changes it.
      if (video) waitKey_ = drop;
    }
    if (!drop) {
      queue_.push_back(Task{std::move(call), bytes, media});
      queuedBytes_ += bytes;
    } else {
      lost_ = true;
      const uint64_t n = ++dropped_;
      // Logs drops 1, 200, 400 and so on.
      if (n == 1 || n % kDropLogEvery == 0)
        KZM_LOG(LS_WARNING) << prefix("LiveOutput::enqueue") << "the output does not keep up with its media ("
                            << queue_.size() << " queued, " << queuedBytes_ << " bytes); dropped " << n
                            << " so far, " << (video ? "video" : "audio") << " now.";
      return;
    }
  }
  wake_.notify_one();
}

// Returns false, with *result untouched, if the output ends before the call has answered.
bool LiveOutput::runAndWait(Call call, int* result) {
  struct Answer {
    bool done = false;
    int result = 0;
  };
  // Shared with the task, because the waiter may leave on ending_ while the call is still running
  // and writes its answer later.
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ending_) return false;
    queue_.push_back(Task{[this, answer, call](MediaFile& f) {
                            const int r = call(f);
                            {
                              // run does not hold lock_ during a call, so taking it here cannot
                              // deadlock.
                              std::lock_guard<std::mutex> g(lock_);
                              answer->done = true;
                              answer->result = r;
                            }
                            return r;
                          },
                          0, false});
  }
  wake_.notify_one();
  // As long as the file's call takes: each of its waits for the network is bounded, and an
  // Interrupt ends them.
  std::unique_lock<std::mutex> l(lock_);
  idle_.wait(l, [&] { return answer->done || ending_; });
  if (!answer->done) return false;
  if (result) *result = answer->result;
  return true;
}

// With startAsync_ a 0 means only that the start is queued; otherwise the caller waits for the
// file's own result.
int LiveOutput::Start() {
  if (startAsync_) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (ending_) return kOutputEnded;
    }
    enqueue(
        [this](MediaFile& f) {
          const int r = f.Start();
          if (r != 0) {
            // The caller has long had its 0, so the failure is kept for Stop to return.
            startResult_ = r;
            KZM_LOG(LS_ERROR) << prefix("LiveOutput::Start") << "the output could not start, ret=" << r;
          }
          return r;
        },
        0, false, false, false);
    return 0;
  }
  // Stands as the answer when runAndWait returns false.
  int result = kOutputEnded;
  runAndWait([](MediaFile& f) { return f.Start(); }, &result);
  return result;
}

// The first failure in this order is returned: the file's own Stop, a queued start that failed,
// lost media. If the file stops with 0, the start gave 5 and frames were dropped, the result is 5.
int LiveOutput::Stop() {
  bool drained = true;
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> l(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    idle_.wait_until(l, until, [this] { return (queue_.empty() && !busy_) || interrupted_.load(); });
    // Checked again, since the wait also ends on timeout or Interrupt. Tasks that Interrupt
    // cleared are no longer in the queue; lost_ accounts for them.
    drained = queue_.empty() && !busy_;
    if (!drained)
      KZM_LOG(LS_ERROR) << prefix("LiveOutput::Stop") << (interrupted_ ? "interrupted" : "no progress")
                        << " with " << queue_.size() << " still queued" << (busy_ ? " and a call under way" : "")
                        << "; what is left is published nowhere.";
  }
  if (!drained) lost_ = true;
  // The call under way may wait for the network for seconds: it ends now.
  endThread(!drained);
  int result = file_->Stop();
  // Takes in whatever the closing of the file changed, as no later call will refresh the figures.
  measure();
  if (result == 0 && startResult_.load() != 0) result = startResult_.load();
  if (result == 0 && lost_) {
    KZM_LOG(LS_ERROR) << prefix("LiveOutput::Stop") << "media that never reached the output: dropped "
                      << dropped_.load() << (drained ? "" : ", and what was still queued at the end");
    result = kMediaLost;
  }
  return result;
}

// Queued behind the media already waiting, so it takes effect at its place in the stream. The 0
// does not carry the file's result.
int LiveOutput::Pause() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ending_) return kOutputEnded;
  }
  enqueue([](MediaFile& f) { return f.Pause(); }, 0, false, false, false);
  return 0;
}

int LiveOutput::Resume() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ending_) return kOutputEnded;
  }
  enqueue([](MediaFile& f) { return f.Resume(); }, 0, false, false, false);
  return 0;
}

// Throws away what is queued and breaks off the call under way, but leaves the thread running;
// ending it is left to Stop or the destructor.
void LiveOutput::Interrupt() {
  // Set before lock_ is taken, so a Stop about to sleep cannot miss both the flag and the
  // notification.
  interrupted_ = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!queue_.empty()) lost_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  idle_.notify_all();
  file_->Interrupt();
}

// Returns -1 for null or empty data, otherwise 0, even if enqueue drops the frame; a drop shows in
// the result of Stop.
int LiveOutput::queueAudio(const uint8_t* data, uint32_t len,
                           std::function<int(MediaFile&, const uint8_t*, uint32_t)> write) {
  if (!data || len == 0) return -1;
  // The bytes are copied because the write happens after the caller has returned. Copies of the
  // task share this one buffer.
  auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + len);
  enqueue([bytes, write](MediaFile& f) { return write(f, bytes->data(), static_cast<uint32_t>(bytes->size())); },
          len, true, false, false);
  return 0;
}

int LiveOutput::queueVideo(const uint8_t* data, uint32_t len, bool keyFrame,
                           std::function<int(MediaFile&, const uint8_t*, uint32_t)> write) {
  if (!data || len == 0) return -1;
  auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + len);
  // keyFrame here steers the dropping in enqueue; the file gets its own through write.
  enqueue([bytes, write](MediaFile& f) { return write(f, bytes->data(), static_cast<uint32_t>(bytes->size())); },
          len, true, true, keyFrame);
  return 0;
}

int LiveOutput::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate, int channels) {
  // Captured by value: the arguments are gone by the time the thread makes the call.
  return queueAudio(data, len, [=](MediaFile& f, const uint8_t* d, uint32_t n) {
    return f.IncomingAudioData(d, n, ts, sampleRate, channels);
  });
}
int LiveOutput::IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) {
  return queueAudio(data, len, [=](MediaFile& f, const uint8_t* d, uint32_t n) {
    return f.IncomingAudioData(d, n, sampleRate, channels);
  });
}
int LiveOutput::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) {
  return queueAudio(data, len,
                    [=](MediaFile& f, const uint8_t* d, uint32_t n) { return f.IncomingAudioData(d, n, ts); });
}
int LiveOutput::IncomingAudioData(const uint8_t* data, uint32_t len) {
  return queueAudio(data, len, [](MediaFile& f, const uint8_t* d, uint32_t n) { return f.IncomingAudioData(d, n); });
}
int LiveOutput::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, int rotation,
                                  bool keyFrame, int last) {
  return queueVideo(data, len, keyFrame, [=](MediaFile& f, const uint8_t* d, uint32_t n) {
    return f.IncomingVideoData(d, n, ts, width, height, rotation, keyFrame, last);
  });
}
int LiveOutput::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                                  bool keyFrame) {
  return queueVideo(data, len, keyFrame, [=](MediaFile& f, const uint8_t* d, uint32_t n) {
    return f.IncomingVideoData(d, n, ts, width, height, keyFrame);
  });
}
int LiveOutput::IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) {
  return queueVideo(data, len, keyFrame, [=](MediaFile& f, const uint8_t* d, uint32_t n) {
    return f.IncomingVideoData(d, n, width, height, keyFrame);
  });
}
int LiveOutput::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) {
  return queueVideo(data, len, false,
                    [=](MediaFile& f, const uint8_t* d, uint32_t n) { return f.IncomingVideoData(d, n, ts); });
}
int LiveOutput::IncomingVideoData(const uint8_t* data, uint32_t len) {
  return queueVideo(data, len, false,
                    [](MediaFile& f, const uint8_t* d, uint32_t n) { return f.IncomingVideoData(d, n); });
}

// This and SetListener go straight to the file on the caller's thread, past the queue.
int LiveOutput::GetFileName(char* buf, unsigned size) { return file_->GetFileName(buf, size); }
int LiveOutput::SetListener(Listener* listener) { return file_->SetListener(listener); }
// Gives the state after the last finished call, so media still queued is not counted. Either
// pointer may be null.
int LiveOutput::GetDuration(int* audioMs, int* videoMs) {
  std::lock_guard<std::mutex> g(measureLock_);
  if (audioMs) *audioMs = measures_.audioMs;
  if (videoMs) *videoMs = measures_.videoMs;
  return measures_.durationResult;
}
int LiveOutput::GetFramesWritten(uint64_t* frames) {
  if (!frames) return 1008;
  std::lock_guard<std::mutex> g(measureLock_);
  *frames = measures_.frames;
  return measures_.framesResult;
}

// Takes effect after the media queued before it, and 0 says nothing about whether the file
// accepted the codec.
int LiveOutput::SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
  enqueue([codec](MediaFile& f) { return f.SetAudioCodec(codec); }, 0, false, false, false);
  return 0;
}
int LiveOutput::SetVideoSize(int width, int height) {
  enqueue([width, height](MediaFile& f) { return f.SetVideoSize(width, height); }, 0, false, false, false);
  return 0;
}
void LiveOutput::SetPlaceholderVideo(bool on) {
  enqueue(
      [on](MediaFile& f) {
        f.SetPlaceholderVideo(on);
        // The file's method gives no result, but a queued call must return an int.
        return 0;
      },
      0, false, false, false);
}
void LiveOutput::SetFrameLog(bool on) {
  enqueue(
      [on](MediaFile& f) {
        f.SetFrameLog(on);
        return 0;
      },
      0, false, false, false);
}
