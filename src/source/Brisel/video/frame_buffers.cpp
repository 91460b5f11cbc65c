/*
 * Decides which frames go when a queue is over full. Encoded frames depend on earlier ones, so
 * EncodedFrames cuts its queue only at a key frame, and if it has none it sets wait_key_, which
 * makes pushEncoded refuse delta frames until a key frame comes. Decoded frames stand alone, so
 * DecodedFrames just gives up its oldest. Removed frames are freed here, and count_ and dropped_
 * are adjusted along with items_.
 */
#include "frame_buffers.h"

#include <iterator>

// The image does not free its buffer itself, so the bytes go first and the frame after them.
void EncodedFrames::freeFrame(QueuedEncodedFrame* frame) {
  if (!frame) return;
  delete[] frame->image._buffer;
  delete frame;
}

// Takes over the frame: a refused one is freed here, so the caller must not touch it afterwards.
void EncodedFrames::pushEncoded(QueuedEncodedFrame* frame) {
  {
    rtc::CritScope lock(&lock_);
    if (wait_key_) {
      if (frame->image._frameType != webrtc::kVideoFrameKey) {
        // A refused frame does not reach push, so it is counted here.
        ++all_;
        ++dropped_;
        freeFrame(frame);
        return;
      }
      wait_key_ = false;
    }
  }
  push(frame);
}

// True leaves the incoming frame to be queued; false means it has already been freed.
bool EncodedFrames::dropFrame(QueuedEncodedFrame* incoming) {
  // After a warning the next nine calls stay silent, so a long overflow does not flood the log.
  if (--countdown_ <= 0) {
    countdown_ = 10;
    const QueuedEncodedFrame* front = items_.empty() ? nullptr : items_.front();
    KZM_LOG_THIS(LS_WARNING, methodName("dropFrame")) << "buffs:" << count_ << " over full. front:"
                        << (front ? front->image._timeStamp : 0) << " "
                        << (front && front->image._frameType == webrtc::kVideoFrameKey ? "I" : "P")
                        << " len:" << (front ? front->image._length : 0);
  }
  // Below the hard limit nothing is removed, and the queue may grow past its bound.
  if (count_ < bound_ * kHardLimitFactor) return true;

  // Hard limit: keep a decodable stream. The incoming key frame, or the newest queued key frame
  // behind the front, becomes the new start; everything before it goes.
  const bool incoming_key = incoming->image._frameType == webrtc::kVideoFrameKey;
  // For an incoming key frame this stays at the end, so the whole queue goes. For a delta frame
  // the loop runs on to the last match: I P P I P loses its first three. The front is skipped,
  // since restarting there would remove nothing.
  auto keep_from = items_.end();
  if (!incoming_key) {
    for (auto it = std::next(items_.begin()); it != items_.end(); ++it)
      if ((*it)->image._frameType == webrtc::kVideoFrameKey) keep_from = it;
  }
  uint32_t removed = 0;
  for (auto it = items_.begin(); it != keep_from;) {
    freeFrame(*it);
    it = items_.erase(it);
    ++removed;
  }
  count_ -= removed;
  dropped_ += removed;
  if (!incoming_key && keep_from == items_.end()) {
    // No key frame to restart from: the incoming delta frame cannot be decoded either.
    wait_key_ = true;
    // The incoming frame was not yet in the queue, so it adds to dropped_ but does not lower
    // count_.
    ++dropped_;
    freeFrame(incoming);
    KZM_LOG_THIS(LS_WARNING, methodName("dropFrame")) << "buffs full, no key frame queued: dropped " << removed + 1
                        << " frames, waiting for a key frame";
    return false;
  }
  KZM_LOG_THIS(LS_WARNING, methodName("dropFrame")) << "buffs full: dropped " << removed << " frames before the newest key frame";
  return true;
}

bool DecodedFrames::dropFrame(webrtc::VideoFrame*) {
  if (items_.empty()) return true;
  webrtc::VideoFrame* oldest = items_.front();
  items_.pop_front();
  --count_;
  ++dropped_;
  KZM_LOG_THIS(LS_WARNING, methodName("dropFrame")) << "buffs:" << count_ << " over full. drop frame, ts=" << oldest->timestamp()
                      << " droped=" << dropped_ << " idx=" << all_;
  // Freed last, because the log line above still reads its timestamp.
  freeFrame(oldest);
  return true;
}
