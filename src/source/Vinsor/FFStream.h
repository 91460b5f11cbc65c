#pragma once
// One selected medium of a source ("audio" or "video"): the reader puts compressed packets in,
// a decode thread of its own (while decoding is enabled) turns them into converted frames, and
// the player's worker takes packets or frames out when their time has come.
//
// Locks: packet_lock_ guards the packet list and the put/pop times; frame_lock_ guards the
// frame list. No path holds both. The counters read by other threads without a lock
// (queued, frames_queued, decode_busy) are atomics.
//
// Places: every clear (a seek, a loop's seek back, the end of a source) starts a new place of
// the stream, and every packet, mark and converted frame carries the place it belongs to. The
// decode thread converts a packet outside both locks, so a clear can empty the lists while a
// frame of the old place is on its way; that frame is dropped where it would be queued, and a
// packet read for the old place is refused by put. Once clear has returned, nothing from
// before it comes out of the stream, and the decoder forgets what it holds of the old place
// before it takes the first packet of the new one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "AFormatConverter.h"
#include "AVDecoder.h"
#include "VFormatConverter.h"
#include "rtc_base/thread.h"

class CJvk2Player;

// Packets read from a source and not yet released, and frames allocated for decoding and not
// yet freed; shown in statistics as " av-f:%d p:%d".
int32_t livePacketCount();
int32_t liveFrameCount();
// " av-f:<frames> p:<packets>".
std::string liveCountsText();
// Counts a packet with data that was just read from a source.
void countLivePacket(const AVPacket* packet);
// Gives back a counted packet's data (the count drops by one when it had data).
void releasePacket(AVPacket* packet);

// A decoded or converted frame with its own release, and its time on the stream's time line.
class FrameHolder {
 public:
  FrameHolder() = default;
  // A newly allocated, counted frame; empty when the allocation failed.
  static FrameHolder alloc();
  FrameHolder(FrameHolder&& other) noexcept;
  FrameHolder& operator=(FrameHolder&& other) noexcept;
  ~FrameHolder();
  FrameHolder(const FrameHolder&) = delete;
  FrameHolder& operator=(const FrameHolder&) = delete;

  AVFrame* get() const { return frame_; }
  AVFrame* operator->() const { return frame_; }
  explicit operator bool() const { return frame_ != nullptr; }
  void reset();

  int64_t time_ms = 0;

 private:
  AVFrame* frame_ = nullptr;
};

class FFStream : public rtc::Runnable {
 public:
  FFStream(CJvk2Player* owner, const std::string& name);
  ~FFStream() override;

  // Binds the selected stream; for video also sets the queue limit from the picture size.
  void set_stream(int32_t index, AVStream* stream, bool realtime);
  // Unbinds the stream (index -1) after emptying it; decoding must be off.
  void unset_stream();
  // Empties both lists and resets the times, and starts a new place; the stream stays bound
  // and its decoder as it is.
  void clear();
  // The stream's place: what is read from the source now belongs to it.
  uint32_t place() const { return place_.load(); }

  // Takes the packet's reference into the queue (the caller's packet is left empty). False
  // when it was dropped: stream not bound, read for an earlier place (before a clear), video
  // waiting for a key packet, or the queue at its hard bound (counted, and video then waits
  // for the next key packet). Without a place the packet belongs to the current one.
  bool put(AVPacket* packet);
  bool put(AVPacket* packet, uint32_t read_for);
  // Marks the end of the source: the decoder is drained of the frames it still holds once
  // the packets before the mark are decoded. Nothing happens when decoding is off.
  void put_end();

  // Called on the decode thread with each converted frame (its time set) before it is queued,
  // with no lock held; for tests, which hold or slow the decoding with it. Empty: none.
  using ConvertedHook = std::function<void(const FrameHolder& frame)>;
  void set_converted_hook(ConvertedHook hook);

  // Takes the first packet (or converted frame) out when its time is at or before now (or at
  // once for a live source). next gets the time at which to ask again.
  bool pop_bytime(int64_t now, AVPacket* out, int64_t* next);
  bool pop_frame_bytime(int64_t now, FrameHolder* out, int64_t* next);

  // A packet's time on the stream's time line (ms from the stream's start); fallback when it
  // carries no time.
  int64_t packet_time(const AVPacket* packet, int64_t fallback) const;

  // How long a packet or a converted frame lasts on the stream's time line, in ms: its own
  // length (a sound frame's by its samples), else for video one picture at the stream's frame
  // rate; 0 when neither is known.
  double packet_length_ms(const AVPacket* packet) const;
  double frame_length_ms(const AVFrame* frame) const;

  // Payload bytes of a converted frame: I420 size for video, packed PCM for audio.
  int32_t frame_bytes(const AVFrame* frame) const;

  // Starts (a new decoder and converter, the decode thread) or ends decoding.
  void enable_decode(bool on);

  // "[v pkt:c-.. a-.. ab-.. d-..]" with the raw-frame part while decoding; "null" unbound.
  std::string stats_text() const;
  // " video cid:.. wh:WxH tb:N-D --> i420" or the audio form; " none" without a stream.
  std::string describe() const;

  void Run(rtc::Thread* thread) override;

  bool is_valid() const { return index_.load() >= 0; }
  int32_t index() const { return index_.load(); }
  AVStream* stream() const { return stream_; }
  bool is_video() const { return is_video_; }
  int32_t queued() const { return queued_.load(); }
  int32_t queue_limit() const { return queue_limit_.load(); }
  int32_t frames_queued() const { return frames_queued_.load(); }
  bool decode_busy() const { return decode_busy_.load(); }
  bool decoding() const { return decoding_.load(); }
  int64_t last_put_ms() const;
  int64_t prev_put_ms() const;
  uint64_t packets_total() const;
  uint64_t frames_total() const;
  uint64_t dropped_packets() const { return dropped_packets_.load(); }
  // Nothing queued, nothing converted waiting and nothing inside the decoder.
  bool empty() const { return queued() == 0 && frames_queued() == 0 && !decode_busy(); }

  void set_ms_per_tick(double ms) { ms_per_tick_ = ms; }
  double ms_per_tick() const { return ms_per_tick_; }
  void set_start_ms(int64_t ms) { start_ms_ = ms; }
  int64_t start_ms() const { return start_ms_; }
  // Zeroes the packet and frame totals (a new play starts counting again).
  void reset_totals();

  // Queued packets beyond which put drops: far above any reader's limit, so that only a
  // producer that ignores queue_limit meets it.
  static constexpr int32_t kHardPacketLimit = 1024;
  // The decode thread waits while more converted frames than this are queued, so it works
  // ahead of the play clock by up to kFramesQueuedLimit + 1 frames (more when one packet gives
  // several).
  static constexpr int32_t kFramesQueuedLimit = 32;

 private:
  enum class Mark { kData, kEnd };
  struct QueuedPacket {
    AVPacket* packet;  // owned; without data for the end mark
    int64_t time_ms;
    Mark mark;
    uint32_t place;
  };

  int64_t frame_time(const AVFrame* frame, int64_t fallback) const;
  // A length in stream ticks in ms, or for video without one a picture's interval.
  double length_ms(int64_t ticks) const;
  // Caller holds packet_lock_ and the list is not empty.
  QueuedPacket pop_front();
  // Takes the first item of a time-ordered list out with take when it is due; the caller
  // holds the list's lock. head keeps the first item's time as last examined.
  template <class Item, class Take>
  bool pop_due(std::deque<Item>& list, int64_t now, int64_t* head, int64_t* next, Take take);
  void decode(const QueuedPacket& item);
  void drain_decoder(uint32_t place);
  // Converts one decoded frame and queues it unless its place has been cleared meanwhile.
  void queue_converted(AVFrame* decoded, uint32_t place);
  void stop_decoding();
  void log_invalid(const char* method) const;
  static void free_queued(QueuedPacket& item);

  CJvk2Player* const owner_;
  const std::string name_;
  const bool is_video_;
  // The binding is made and undone under the player's lock; these two are also read without
  // it, by the quick checks of the worker and the reader (is_valid, queues_full).
  std::atomic<int32_t> index_{-1};
  AVStream* stream_ = nullptr;
  std::atomic<int32_t> queue_limit_{32};
  bool realtime_ = false;
  double ms_per_tick_ = 0;
  int64_t start_ms_ = 0;

  mutable std::mutex packet_lock_;
  std::condition_variable packet_cv_;  // wakes the decode thread: a packet, a free frame slot, a stop
  // guarded by packet_lock_:
  std::deque<QueuedPacket> packets_;
  uint64_t packets_total_ = 0;
  uint64_t bytes_total_ = 0;
  uint64_t duration_total_ = 0;
  int64_t head_ms_ = 0;
  int64_t last_pop_ms_ = 0;
  int64_t last_put_ms_ = 0;
  int64_t prev_put_ms_ = 0;
  bool wait_key_;
  // Atomics, read without the lock.
  std::atomic<int32_t> queued_{0};
  std::atomic<uint64_t> dropped_packets_{0};
  // Changed by clear under packet_lock_, before the frames go: a frame checked under
  // frame_lock_ against it is either of the current place or removed by that clear.
  std::atomic<uint32_t> place_{0};
  // The place of the packets the decoder was last given (the decode thread's own).
  uint32_t decoder_place_ = 0;
  std::mutex hook_lock_;
  ConvertedHook converted_hook_;  // guarded by hook_lock_

  std::unique_ptr<AVDecoder> decoder_;
  std::shared_ptr<rtc::Thread> decode_thread_;
  std::atomic<bool> decoding_{false};
  std::atomic<bool> decode_busy_{false};
  std::unique_ptr<VFormatConverter> video_converter_;
  std::unique_ptr<AFormatConverter> audio_converter_;

  mutable std::mutex frame_lock_;
  // guarded by frame_lock_:
  std::deque<FrameHolder> frames_;
  uint64_t frames_total_ = 0;
  int64_t last_frame_pop_ms_ = 0;
  int64_t last_decoded_ms_ = 0;
  // Written under frame_lock_; the decode thread also reads it without, for a log line.
  int64_t frame_head_ms_ = 0;

  std::atomic<int32_t> frames_queued_{0};
};
