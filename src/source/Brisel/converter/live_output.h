#pragma once
// An output of the converter that writes to the network (a live stream, or a file given a
// network address) behind a thread and a bounded queue of its own. The set hands media to its
// outputs in turn on one thread; such an output's connect, reconnections and sends may each
// wait seconds for a server, and on that thread they would hold up every other output of the
// conversion (a file beside a stalled stream lost most of its pictures). Here they wait on the
// output's own thread: when its queue is full, this output alone drops what comes (video up to
// the next key frame), and its stream counts as incomplete.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MediaFile.h"

class LiveOutput : public MediaFile {
 public:
  // The queue's limits: media beyond them is dropped. Far more than a connection attempt's
  // stall (three steps of 5 s) lets gather at a conversion's pace.
  static constexpr size_t kMaxQueuedFrames = 4000;
  static constexpr size_t kMaxQueuedBytes = 48u << 20;
  // How long Stop waits for what is queued to go out before it gives the rest up.
  static constexpr int kDrainMs = 10000;
  // Stop's result when the file's own stop succeeded but media never reached it (dropped
  // from the full queue, or still queued when Stop gave up waiting), or its Start failed.
  static constexpr int kMediaLost = -EPIPE;

  // Whether an output of this name and format writes to the network.
  static bool isNetworkOutput(const std::string& name, MediaFormat format);

  // Takes the file (destroyed through MediaFile::Destroy). With startAsync, Start returns 0 at
  // once and the file's Start runs on the output's thread, its failure told by Stop (for a
  // file whose Start only begins its connection); otherwise Start waits for the file's.
  LiveOutput(MediaFile* file, bool startAsync);
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  int Start() override;
  // Waits (at most kDrainMs, less after an Interrupt) for what is queued to reach the file,
  // ends the output's thread and stops the file: its result, or kMediaLost (see above).
  // Later media is dropped.
  int Stop() override;
  int Pause() override;
  int Resume() override;
  int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate, int channels) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) override;
  int IncomingAudioData(const uint8_t* data, uint32_t len) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, int rotation,
                        bool keyFrame, int last) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, bool keyFrame) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) override;
  int IncomingVideoData(const uint8_t* data, uint32_t len) override;
  // Straight to the file.
  int GetFileName(char* buf, unsigned size) override;
  int SetListener(Listener* listener) override;
  // What the file told after the last call on the output's thread (the file's own measures
  // are not for another thread while it writes).
  int GetDuration(int* audioMs, int* videoMs) override;
  int GetFramesWritten(uint64_t* frames) override;
  // From any thread: the file's waits end at once (the file's own Interrupt), what is queued
  // is dropped and Stop no longer waits.
  void Interrupt() override;
  MediaFile* GetMediaFile() override { return file_.get(); }
  // In order with the media, on the output's thread; 0.
  int SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) override;
  int SetVideoSize(int width, int height) override;
  void SetPlaceholderVideo(bool on) override;
  void SetFrameLog(bool on) override;

  // Media dropped since the output was made.
  uint64_t framesDropped() const { return dropped_.load(); }

 private:
  using Call = std::function<int(MediaFile&)>;
  struct Task {
    Call call;
    size_t bytes = 0;
    bool media = false;
  };
  // Queues a call; media only while it fits and, for video after a drop, from a key frame on.
  void enqueue(Call call, size_t bytes, bool media, bool video, bool keyFrame);
  int queueAudio(const uint8_t* data, uint32_t len, std::function<int(MediaFile&, const uint8_t*, uint32_t)> write);
  int queueVideo(const uint8_t* data, uint32_t len, bool keyFrame,
                 std::function<int(MediaFile&, const uint8_t*, uint32_t)> write);
  // Runs the call on the output's thread and waits for its result; false when the thread
  // ended first.
  bool runAndWait(Call call, int* result);
  void run();
  // Asks the file for its measures: on the output's thread, or while none runs.
  void measure();
  // Ends the thread (what is queued is dropped) and joins it; with interruptFile, the file's
  // call under way is interrupted first.
  void endThread(bool interruptFile);
  std::string prefix(const char* method) const;

  std::unique_ptr<MediaFile, void (*)(MediaFile*)> file_;
  const bool startAsync_;
  // Guards the queue and the thread's state below; never held while a call runs. The file's
  // calls on the thread take no lock of the set's (its listener is only told from Start and
  // SetListener), so a caller that holds the set's lock may wait for them.
  std::mutex lock_;
  std::condition_variable wake_;  // the thread: a task came, or the end
  std::condition_variable idle_;  // Stop and runAndWait: a task ended, or the end
  std::deque<Task> queue_;        // guarded by lock_
  size_t queuedBytes_ = 0;        // guarded by lock_
  bool busy_ = false;             // guarded by lock_: the thread runs a task
  bool ending_ = false;           // guarded by lock_: the thread ends, and takes no more
  bool waitKey_ = false;          // guarded by lock_: video was dropped; the next that goes is a key frame
  std::thread thread_;
  std::atomic<bool> interrupted_{false};
  std::atomic<uint64_t> dropped_{0};
  // The stream has a hole: media was dropped, or never reached the file.
  std::atomic<bool> lost_{false};
  std::atomic<int> startResult_{0};
  // The file's measures as measure() last found them, guarded by measureLock_.
  struct Measures {
    int durationResult = 0;
    int audioMs = 0, videoMs = 0;
    int framesResult = 0;
    uint64_t frames = 0;
  };
  std::mutex measureLock_;
  Measures measures_;
};
