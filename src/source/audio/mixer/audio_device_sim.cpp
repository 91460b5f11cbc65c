/*
 * Simulates an audio device with two threads and no hardware. The playout thread asks the engine
 * for mixed audio in 10 ms blocks, joins them into a frame and hands it to the output object; the
 * capture thread delivers blocks of silence. Both take time from a replaceable clock. InitPlayout
 * must fix the format before StartPlayout sizes its buffers from it. The lock guards the shared
 * state but is released around calls into the engine, and the stop methods join their thread
 * without holding it.
 */
#include "audio/mixer/audio_device_sim.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_log.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/time_utils.h"

namespace vexo {
namespace {

constexpr int kRecRate = 48000;
constexpr int kRecChannels = 2;
constexpr size_t kRecSamples10ms = 480;

std::mutex g_clock_lock;
std::shared_ptr<SimDeviceClock> g_clock;  // guarded by g_clock_lock
std::atomic<unsigned> g_play_threads{0};
std::atomic<unsigned> g_capture_threads{0};

// Called once per device, in the constructor, so a clock set for testing reaches only devices
// created afterwards.
std::shared_ptr<SimDeviceClock> currentClock() {
  std::lock_guard<std::mutex> guard(g_clock_lock);
  if (g_clock) return g_clock;
  return std::make_shared<RealSimDeviceClock>();
}

// Index 0 is the single device. The buffers are cleared over their full ADM sizes, so name must be
// that large; guid may be null.
int32_t dummyDeviceName(uint16_t index, char* name, char* guid) {
  if (index != 0 || !name) return -1;
  std::memset(name, 0, webrtc::kAdmMaxDeviceNameSize);
  std::strcpy(name, "dummy_device");
  if (guid) {
    std::memset(guid, 0, webrtc::kAdmMaxGuidSize);
    std::strcpy(guid, "dummy_device_unique_id");
  }
  return 0;
}

}  // namespace

int64_t RealSimDeviceClock::TimeMillis() { return rtc::TimeMillis(); }

// The runner and the running flag are ignored, so a real sleep lasts its full length and a stop
// may have to wait for it.
void RealSimDeviceClock::SleepMs(const void*, int ms, const std::atomic<bool>&) {
  if (ms > 0) rtc::Thread::SleepMs(ms);
}

// The body of one of the device's threads: its process step until that says stop.
class TbAudioDeviceSim::Runner : public rtc::Runnable {
 public:
  // The member function pointer lets one class serve both threads. The device is not owned and
  // must outlive the thread.
  Runner(TbAudioDeviceSim* device, bool (TbAudioDeviceSim::*process)()) : device_(device), process_(process) {}
  void Run(rtc::Thread*) override {
    while ((device_->*process_)()) {
    }
  }

 private:
  TbAudioDeviceSim* device_;
  bool (TbAudioDeviceSim::*process_)();
};

void TbAudioDeviceSim::setClockForTesting(std::shared_ptr<SimDeviceClock> clock) {
  std::lock_guard<std::mutex> guard(g_clock_lock);
  g_clock = std::move(clock);
}

TbAudioDeviceSim::TbAudioDeviceSim(OutputAudioInterface* output) : output_(output), clock_(currentClock()) {}

TbAudioDeviceSim::~TbAudioDeviceSim() {
  // Both threads call into this object through a raw pointer, so they have to be joined before its
  // members go away.
  StopPlayout();
  StopRecording();
}

int32_t TbAudioDeviceSim::PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                            char guid[webrtc::kAdmMaxGuidSize]) {
  return dummyDeviceName(index, name, guid);
}

int32_t TbAudioDeviceSim::RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                              char guid[webrtc::kAdmMaxGuidSize]) {
  return dummyDeviceName(index, name, guid);
}

int32_t TbAudioDeviceSim::SetPlayoutDevice(uint16_t index) {
  if (index != 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // Choosing the device is what clears its unavailable mark, which PlayoutIsAvailable reports.
  play_unavailable_ = false;
  return 0;
}

int32_t TbAudioDeviceSim::SetRecordingDevice(uint16_t index) {
  if (index != 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  rec_unavailable_ = false;
  return 0;
}

int32_t TbAudioDeviceSim::PlayoutIsAvailable(bool& available) {
  std::lock_guard<std::mutex> guard(lock_);
  available = !play_unavailable_;
  return available ? 0 : -1;
}

int32_t TbAudioDeviceSim::RecordingIsAvailable(bool& available) {
  std::lock_guard<std::mutex> guard(lock_);
  available = !rec_unavailable_;
  return available ? 0 : -1;
}

int32_t TbAudioDeviceSim::InitPlayout() {
  // These values hold when there is no output object or it names no format.
  int rate = 48000, channels = 2, frameMs = 10;
  if (output_ && output_->getPlayoutFormat(rate, channels, frameMs)) {
    // Only formats the engine can mix: whole 10 ms blocks of one or two channels.
    if (rate < 100 || rate % 100 != 0 || channels < 1 || channels > 2) return -1;
    if (frameMs < 10) frameMs = 10;
    // Rounds down to whole 10 ms blocks, the unit in which the engine is asked for audio: 25
    // becomes 20, while 5 was already raised to 10.
    frameMs -= frameMs % 10;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Returning here also leaves the audio buffer's format alone, so it keeps matching the frames
    // being played.
    if (playing_.load()) return 0;  // the running format stays
    play_rate_ = rate;
    play_channels_ = channels;
    frame_ms_ = frameMs;
    samples_10ms_ = static_cast<size_t>(rate / 100);
  }
  if (buffer_) {
    buffer_->SetPlayoutSampleRate(static_cast<uint32_t>(rate));
    buffer_->SetPlayoutChannels(static_cast<size_t>(channels));
  }
  return 0;
}

int32_t TbAudioDeviceSim::InitRecording() {
  // Unlike InitPlayout, this counts as a failure while the device runs.
  if (recording_.load()) return -1;
  if (buffer_) {
    buffer_->SetRecordingSampleRate(kRecRate);
    buffer_->SetRecordingChannels(kRecChannels);
  }
  return 0;
}

int32_t TbAudioDeviceSim::StartPlayout() {
  std::unique_lock<std::mutex> lock(lock_);
  if (playing_.load()) return 0;
  // Set before the thread starts, because its first step would otherwise see false and end the
  // loop.
  playing_.store(true);
  bytes_10ms_ = samples_10ms_ * static_cast<size_t>(play_channels_) * 2;
  // At 48000 Hz stereo with 20 ms frames, bytes_10ms_ is 480 * 2 * 2 = 1920 and the frame holds
  // 480 * 2 * 2 = 1920 samples, two blocks of 960.
  frame_.assign(samples_10ms_ * static_cast<size_t>(play_channels_) * static_cast<size_t>(frame_ms_ / 10), 0);
  // Zero marks that no frame has been played yet, so the first step is due at once.
  due_ms_ = 0;
  play_thread_name_ = "zorvAudioPlay" + std::to_string(++g_play_threads);
  play_thread_ = std::make_unique<rtc::Thread>();
  play_thread_->SetName(play_thread_name_, nullptr);
  play_runner_ = std::make_unique<Runner>(this, &TbAudioDeviceSim::playThreadProcess);
  frames_played_ = 0;
  // Attached before the start, so the thread's first sleep already names a runner the clock has
  // been given.
  clock_->Attach(play_runner_.get());
  // Linux gives no time-critical priority without privileges; the pace comes from the clock.
  if (!play_thread_->Start(play_runner_.get())) {
    // Takes back the steps above, so that a later StartPlayout can try again.
    clock_->Detach(play_runner_.get());
    play_thread_.reset();
    playing_.store(false);
    frame_.clear();
    return -1;
  }
  KZM_LOG_THIS(LS_INFO, "TbAudioDeviceSim::StartPlayout") << "sim adevice start... len10ms:" << samples_10ms_;
  return 0;
}

int32_t TbAudioDeviceSim::StopPlayout() {
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!playing_.load()) return 0;
    playing_.store(false);
    KZM_LOG_THIS(LS_INFO, "TbAudioDeviceSim::StopPlayout")
        << "sim adevice stop. wait:" << -100 << "-" << 100 << " last:" << due_ms_ << " sum:" << frames_played_;
    // Taking the thread out under the lock leaves it to this call alone to join; a second
    // StopPlayout returns early on the flag.
    thread = std::move(play_thread_);
  }
  clock_->Wake();
  // Joined without the lock, because the thread may need it to finish its step and would otherwise
  // wait forever. The runner is released only afterwards, as the thread still runs its code until
  // then.
  thread->Stop();
  clock_->Detach(play_runner_.get());
  std::lock_guard<std::mutex> guard(lock_);
  play_runner_.reset();
  frame_.clear();
  frames_played_ = 0;
  return 0;
}

// One step of the playout loop: decide whether a frame is due, ask the output whether it may play,
// fill and deliver the frame, then sleep until the next one. Returning false ends the thread.
bool TbAudioDeviceSim::playThreadProcess() {
  if (!playing_.load()) return false;
  const int64_t now = clock_->TimeMillis();
  std::unique_lock<std::mutex> lock(lock_);
  const uint64_t frameMs = static_cast<uint64_t>(frame_ms_);
  // due_ms_ is the planned time of the last frame: with 20 ms frames and 1000, the next is due at
  // 1020. It moves only after that time has passed, so it stays at or behind a steady clock, as
  // the unsigned subtraction needs.
  bool due = due_ms_ == 0 || static_cast<uint64_t>(now) - due_ms_ >= frameMs;
  bool held = false;
  if (due && output_) {
    // Media time played so far: 50 frames of 20 ms are 1000 ms.
    const uint64_t played = frames_played_ * frameMs;
    lock.unlock();
    held = !output_->mayPlayout(played);
    lock.lock();
    // The device may have been stopped while the lock was released, so the flag is read again.
    due = !held && playing_.load();
  }
  if (due) {
    for (int i = 0; i < frame_ms_ / 10 && playing_.load(); ++i) {
      webrtc::AudioDeviceBuffer* buffer = buffer_;
      const size_t samples = samples_10ms_;
      lock.unlock();
      // The engine mixes here, and its playout recorders write to the mixer.
      int got = -1;
      if (buffer && buffer->RequestPlayoutData(samples) > 0) {
        got = 0;
      }
      lock.lock();
      // The offset is in samples while bytes_10ms_ is in bytes, hence the half: with 1920 bytes,
      // block 1 starts at sample 960.
      if (got == 0 && !frame_.empty()) buffer->GetPlayoutData(frame_.data() + i * bytes_10ms_ / 2);
    }
    if (output_ && !frame_.empty()) {
      // The lock is held during this call, so the output must not call back into methods that take
      // it, such as framesPlayed.
      output_->onPlayoutFrame(play_rate_, play_channels_, frame_.data(), frame_.size() * sizeof(int16_t));
    }
    // Advances by the frame length and not to the current time, so delays do not add up: a frame
    // due at 1020 but played at 1025 still leaves the next one due at 1040.
    due_ms_ = due_ms_ == 0 ? static_cast<uint64_t>(now) : due_ms_ + frameMs;
    ++frames_played_;
  }
  const uint64_t dueAt = due_ms_;
  lock.unlock();
  if (held) {
    // The media of the next frame are not in yet: look again one frame later.
    clock_->SleepMs(play_runner_.get(), static_cast<int>(frameMs), playing_);
    return true;
  }
  // The time already spent comes off the sleep: 5 ms into a 20 ms frame leaves 15. When a whole
  // frame or more has passed there is no sleep, and the next step catches up.
  const int64_t passed = clock_->TimeMillis() - static_cast<int64_t>(dueAt);
  if (passed < static_cast<int64_t>(frameMs)) {
    clock_->SleepMs(play_runner_.get(), static_cast<int>(static_cast<int64_t>(frameMs) - passed), playing_);
  }
  return true;
}

int32_t TbAudioDeviceSim::StartRecording() {
  std::lock_guard<std::mutex> guard(lock_);
  if (recording_.load()) return 0;
  recording_.store(true);
  // Filled with zeros once and not written again while recording, so what is captured is silence.
  rec_block_.assign(kRecSamples10ms * kRecChannels, 0);
  // A negative value makes the first step deliver a block at once.
  last_capture_ms_ = -1;
  capture_thread_ = std::make_unique<rtc::Thread>();
  capture_thread_->SetName("zovrAudioCapture" + std::to_string(++g_capture_threads), nullptr);
  capture_runner_ = std::make_unique<Runner>(this, &TbAudioDeviceSim::captureThreadProcess);
  clock_->Attach(capture_runner_.get());
  if (!capture_thread_->Start(capture_runner_.get())) {
    clock_->Detach(capture_runner_.get());
    capture_thread_.reset();
    recording_.store(false);
    rec_block_.clear();
    return -1;
  }
  return 0;
}

int32_t TbAudioDeviceSim::StopRecording() {
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!recording_.load()) return 0;
    recording_.store(false);
    thread = std::move(capture_thread_);
  }
  clock_->Wake();
  // Follows the order of StopPlayout: flag, wake-up and join without the lock, then the runner's
  // release.
  thread->Stop();
  clock_->Detach(capture_runner_.get());
  std::lock_guard<std::mutex> guard(lock_);
  capture_runner_.reset();
  rec_block_.clear();
  return 0;
}

bool TbAudioDeviceSim::captureThreadProcess() {
  if (!recording_.load()) return false;
  const int64_t start = clock_->TimeMillis();
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (last_capture_ms_ < 0 || start - last_capture_ms_ >= 10) {
      webrtc::AudioDeviceBuffer* buffer = buffer_;
      if (buffer) buffer->SetRecordedBuffer(rec_block_.data(), kRecSamples10ms);
      // Takes the actual time, so unlike playout a late block is not made up for; the next one is
      // due 10 ms from here.
      last_capture_ms_ = start;
      lock.unlock();
      // Called without the lock, since the engine processes the block here and may take a while.
      if (buffer) buffer->DeliverRecordedData();
    }
  }
  const int64_t took = clock_->TimeMillis() - start;
  const int64_t rest = 10 - took;
  // A step that took 3 ms sleeps 7, and one of 10 ms or more goes straight on. The upper bound
  // skips the sleep if the clock jumped back during the step.
  if (rest >= 1 && rest <= 999) clock_->SleepMs(capture_runner_.get(), static_cast<int>(rest), recording_);
  return true;
}

int32_t TbAudioDeviceSim::StereoPlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}
int32_t TbAudioDeviceSim::StereoPlayout(bool& enabled) const {
  enabled = true;
  return 0;
}
int32_t TbAudioDeviceSim::StereoRecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}
int32_t TbAudioDeviceSim::StereoRecording(bool& enabled) const {
  enabled = true;
  return 0;
}

int32_t TbAudioDeviceSim::SpeakerLoopbackIsAvailable(bool& available) {
  available = false;
  return -1;
}

void TbAudioDeviceSim::AttachAudioBuffer(webrtc::AudioDeviceBuffer* audioBuffer) {
  buffer_ = audioBuffer;
  if (!buffer_) return;
  // The formats stay zero until InitPlayout and InitRecording set the real ones.
  buffer_->SetPlayoutSampleRate(0);
  buffer_->SetPlayoutChannels(0);
  buffer_->SetRecordingSampleRate(0);
  buffer_->SetRecordingChannels(0);
}

uint64_t TbAudioDeviceSim::framesPlayed() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts the current run only; starting and stopping playout both set it back to zero.
  return frames_played_;
}

std::string TbAudioDeviceSim::playThreadName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return play_thread_name_;
}

rtc::scoped_refptr<webrtc::AudioDeviceModuleImpl> AudioDeviceModuleSim::Create(int32_t id,
                                                                               OutputAudioInterface* output) {
  rtc::scoped_refptr<webrtc::AudioDeviceModuleImpl> module(
      new (std::nothrow) rtc::RefCountedObject<webrtc::AudioDeviceModuleImpl>(
          id, webrtc::AudioDeviceModule::kDummyAudio));
  if (!module.get()) return nullptr;
  std::unique_ptr<TbAudioDeviceSim> device(new (std::nothrow) TbAudioDeviceSim(output));
  // The module takes over the device. If attaching fails, the reference held here is dropped on
  // return and the caller gets null.
  if (!device || module->AttachDevice(std::move(device)) != 0) return nullptr;
  return module;
}

}  // namespace vexo
