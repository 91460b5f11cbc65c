#pragma once
// What the software decoder and encoder share: the kit codec object behind its lock, the
// worker thread and queue that feed it when the codec is threaded, and the frame rates in and
// out.
#include <cstdint>
#include <memory>
#include <string>

#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"
#include "stat_window.h"

template <class Codec, class Queue>
class CodecWorker {
 public:
  CodecWorker(const CodecWorker&) = delete;
  CodecWorker& operator=(const CodecWorker&) = delete;

  // For tests and diagnostics.
  bool hasCodecObject() {
    rtc::CritScope lock(&codec_lock_);
    return codec_object_ != nullptr;
  }
  std::string threadName() { return thread_ ? thread_->name() : std::string(); }
  uint32_t droppedFrames() const { return queue_.dropped(); }

 protected:
  explicit CodecWorker(uint32_t queueBound) : queue_(queueBound) {}
  ~CodecWorker() = default;

  // Guards the codec object (and the settings a subclass keeps for it): the caller's thread
  // may replace it while the worker codes.
  rtc::CriticalSection codec_lock_;
  std::shared_ptr<Codec> codec_object_;  // guarded by codec_lock_
  std::unique_ptr<rtc::Thread> thread_;
  Queue queue_;
  vexo::FrameRates rates_;
};
