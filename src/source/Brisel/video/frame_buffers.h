#pragma once
// Locked queues of frames between a codec's caller and its worker thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "comm/comm_log.h"
#include "rtc_base/critical_section.h"
#include "rtc/video/video_codec_interface.h"
#include "rtc/video/video_frame.h"

template <class T>
class FrameBuffers {
 public:
  // className names the queue in its log lines, e.g. "FrameBuffers<class webrtc::EncodedImage>".
  FrameBuffers(uint32_t bound, const char* className) : bound_(bound), class_name_(className) {}
  virtual ~FrameBuffers() {}

  // Appends the frame (the queue owns it from now on); a full queue calls dropFrame first. A
  // worker waiting in waitForWork wakes.
  void push(T* frame) {
    {
      rtc::CritScope lock(&lock_);
      ++all_;
      if (count_ > bound_) {
        if (!dropFrame(frame)) return;
      }
      items_.push_back(frame);
      ++count_;
    }
    wake();
  }

  // Waits until a frame was pushed or wake was called since the last wait, or until ms pass; a
  // push that came before the wait is not missed. True when woken.
  bool waitForWork(int ms) {
    std::unique_lock<std::mutex> l(wake_lock_);
    const bool woken = wake_cv_.wait_for(l, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return woken_; });
    woken_ = false;
    return woken;
  }

  // One idle pass of a worker that found the queue empty: every passesPerUpdate-th pass (the
  // passes counted in passes, frames in between not resetting them) onUpdate runs with the
  // clock, then the worker sleeps sleepMs; a frame pushed meanwhile, or a wake, ends the sleep.
  template <class OnUpdate>
  void idlePass(uint32_t& passes, uint32_t passesPerUpdate, int sleepMs, OnUpdate&& onUpdate) {
    if (++passes >= passesPerUpdate) {
      passes = 0;
      onUpdate();
    }
    waitForWork(sleepMs);
  }

  // Ends the worker's current (or next) wait, e.g. when it is to stop.
  void wake() {
    {
      std::lock_guard<std::mutex> l(wake_lock_);
      woken_ = true;
    }
    wake_cv_.notify_one();
  }

  // The oldest frame (the caller owns it), or null.
  T* pop() {
    rtc::CritScope lock(&lock_);
    if (items_.empty()) return nullptr;
    T* frame = items_.front();
    items_.pop_front();
    --count_;
    return frame;
  }

  virtual void clear() {
    const std::string method = methodName("clear");
    KZM_LOG_THIS(LS_INFO, method) << "size:" << count();
    rtc::CritScope lock(&lock_);
    if (count_ != 0)
      KZM_LOG_THIS(LS_ERROR, method) << "size:" << count_ << " drop:" << dropped_ << " all:" << all_;
    for (T* frame : items_) freeFrame(frame);
    items_.clear();
    count_ = 0;
    dropped_ = 0;
  }

  uint32_t count() const {
    rtc::CritScope lock(&lock_);
    return count_;
  }
  uint32_t dropped() const {
    rtc::CritScope lock(&lock_);
    return dropped_;
  }
  uint32_t all() const {
    rtc::CritScope lock(&lock_);
    return all_;
  }
  uint32_t bound() const {
    rtc::CritScope lock(&lock_);
    return bound_;
  }
  void setBound(uint32_t bound) {
    rtc::CritScope lock(&lock_);
    bound_ = bound;
  }

  virtual void freeFrame(T* frame) = 0;

 protected:
  // Overflow handler, called under the lock before incoming is queued; false when incoming was
  // consumed (freed) instead of queued.
  virtual bool dropFrame(T* incoming) = 0;
  // "<class name>::<method>", the method part of the queue's log lines.
  std::string methodName(const char* method) const { return std::string(class_name_) + "::" + method; }

  rtc::CriticalSection lock_;
  // guarded by lock_:
  std::list<T*> items_;
  uint32_t count_ = 0;
  uint32_t dropped_ = 0;
  uint32_t all_ = 0;
  uint32_t bound_;

  const char* class_name_;

 private:
  std::mutex wake_lock_;
  std::condition_variable wake_cv_;
  bool woken_ = false;  // guarded by wake_lock_
};

// One queued encoded frame: the image with its own copy of the data.
struct QueuedEncodedFrame {
  webrtc::EncodedImage image;
};

// Encoded frames waiting for a decoder. Over the bound it only warns, every tenth time, so that
// short bursts are decoded whole. At the hard limit (8 times the bound) it makes room without
// breaking the stream: an incoming key frame replaces the whole queue; else the frames before
// the newest queued key frame go; with no key frame behind the front, the queue and every
// following delta frame are dropped until a key frame comes.
class EncodedFrames : public FrameBuffers<QueuedEncodedFrame> {
 public:
  static constexpr uint32_t kHardLimitFactor = 8;

  explicit EncodedFrames(uint32_t bound)
      : FrameBuffers(bound, "FrameBuffers<class webrtc::EncodedImage>") {}
  ~EncodedFrames() override { clear(); }

  // Like push, but also applies the key-frame wait after an overflow.
  void pushEncoded(QueuedEncodedFrame* frame);
  void freeFrame(QueuedEncodedFrame* frame) override;
  bool waitingForKey() const {
    rtc::CritScope lock(&lock_);
    return wait_key_;
  }

 protected:
  bool dropFrame(QueuedEncodedFrame* incoming) override;

 private:
  // guarded by lock_:
  int countdown_ = 10;
  bool wait_key_ = false;
};

// Raw frames waiting for an encoder; over the bound the oldest frame goes.
class DecodedFrames : public FrameBuffers<webrtc::VideoFrame> {
 public:
  explicit DecodedFrames(uint32_t bound)
      : FrameBuffers(bound, "FrameBuffers<class cricket::VideoFrame>") {}
  ~DecodedFrames() override { clear(); }
  void freeFrame(webrtc::VideoFrame* frame) override { delete frame; }

 protected:
  bool dropFrame(webrtc::VideoFrame* incoming) override;
};
