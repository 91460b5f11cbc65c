#pragma once
// Stands in for the kit's jitter buffer: collects the packets of each frame (by RTP time
// stamp), tells when frames are complete, and hands them out in order as one buffer with
// start codes where the format needs them. It never waits: callers poll. It holds at most a
// bounded number of frames, packets per frame and bytes per frame; what would exceed a
// bound is refused.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "rtc/rtp/rtp_defines.h"

namespace webrtc {

enum VCMFrameBufferEnum {
  kOutOfBoundsPacket = -7,
  kNotInitialized = -6,
  kOldPacket = -5,
  kGeneralError = -4,
  kFlushIndicator = -3,
  kTimeStampError = -2,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kCompleteSession = 3,
  kDecodableSession = 4,
  kDuplicatePacket = 5,
};

enum VCMNackMode { kNack, kNoNack };

enum VCMDecodeErrorMode {
  kNoErrors,         // only complete frames that follow on from the last one leave
  kSelectiveErrors,  // a frame the stream has moved past leaves too, marked incomplete
};

// One received video packet as the assembler takes it. The payload is copied on insert.
struct VCMPacket {
  VCMPacket() = default;
  VCMPacket(const uint8_t* ptr, size_t size, const WebRtcRTPHeader& rtp);

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  int64_t ntp_time_ms_ = 0;
  uint16_t seqNum = 0;
  const uint8_t* dataPtr = nullptr;
  size_t sizeBytes = 0;
  bool markerBit = false;
  FrameType frameType = kEmptyFrame;
  RtpVideoCodecTypes codec = kRtpVideoNone;
  bool isFirstPacket = false;
  RTPVideoHeader video_header;
};

class VCMEncodedFrame {
 public:
  const uint8_t* Buffer() const { return data_.data(); }
  size_t Length() const { return data_.size(); }
  uint32_t TimeStamp() const { return timestamp_; }
  int64_t NtpTimeMs() const { return ntp_time_ms_; }
  FrameType GetFrameType() const { return frame_type_; }
  // Every packet from the first to the marker is here, and the frame follows on from the
  // last one handed out (or is a key frame): it can be decoded as it is.
  bool Complete() const { return complete_; }
  VideoRotation rotation() const { return rotation_; }
  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  uint16_t GetLowSeqNum() const { return low_seq_; }
  uint16_t GetHighSeqNum() const { return high_seq_; }
  RtpVideoCodecTypes Codec() const { return codec_; }

 private:
  friend class VCMJitterBuffer;
  std::vector<uint8_t> data_;
  uint32_t timestamp_ = 0;
  int64_t ntp_time_ms_ = 0;
  FrameType frame_type_ = kEmptyFrame;
  bool complete_ = false;
  VideoRotation rotation_ = kVideoRotation_0;
  uint16_t width_ = 0, height_ = 0;
  uint16_t low_seq_ = 0, high_seq_ = 0;
  RtpVideoCodecTypes codec_ = kRtpVideoNone;
};

class VCMJitterBuffer {
 public:
  static constexpr size_t kMaxFrames = 100;
  static constexpr size_t kMaxPacketsPerFrame = 2048;
  static constexpr size_t kMaxFrameBytes = 4 * 1024 * 1024;

  VCMJitterBuffer(size_t max_frames = kMaxFrames, size_t max_packets_per_frame = kMaxPacketsPerFrame,
                  size_t max_frame_bytes = kMaxFrameBytes);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  void Stop();  // drops everything held; frames handed out stay valid until released
  bool Running() const;
  void Flush();

  // Only kNoNack is supported: nothing here asks for retransmissions. The thresholds are
  // kept for the caller's logs.
  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                   int64_t high_rtt_nack_threshold_ms);
  void SetDecodeErrorMode(VCMDecodeErrorMode mode);

  // kCompleteSession / kDecodableSession when a frame can be taken out now, kIncomplete when
  // not yet; kDuplicatePacket, kOldPacket (its frame has left), kSizeError (a bound or a
  // malformed aggregation packet), kFlushIndicator (frames were dropped to make room),
  // kNotInitialized (not started).
  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);

  // Never waits, whatever the time given.
  bool NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp);
  bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);
  // Takes the frame out; older frames still held are dropped. Null when there is none.
  VCMEncodedFrame* ExtractAndSetDecode(uint32_t timestamp);
  void ReleaseFrame(VCMEncodedFrame* frame);

  size_t NumFrames() const;
  uint64_t DroppedFrames() const;
  uint64_t DroppedPackets() const;

 private:
  struct StoredPacket {
    std::vector<uint8_t> bytes;  // as they go into the frame
    bool first = false;
    bool marker = false;
    bool key = false;
    uint16_t width = 0, height = 0;
    VideoRotation rotation = kVideoRotation_0;
  };
  struct Frame {
    uint32_t timestamp = 0;
    int64_t ntp_time_ms = 0;
    RtpVideoCodecTypes codec = kRtpVideoNone;
    std::map<int64_t, StoredPacket> packets;  // by unwrapped sequence number
    size_t bytes = 0;
    bool HasKey() const;
    bool HasMarker() const;
  };

  // Carries a wrapping counter (sequence numbers, time stamps) onto a line that does not
  // wrap: each value is taken as the one nearest to the value before it.
  template <typename Wrapping>
  class Unwrapper {
   public:
    int64_t Unwrap(Wrapping v) {
      if (!last_)
        last_ = v;
      else
        *last_ += static_cast<std::make_signed_t<Wrapping>>(static_cast<Wrapping>(v - static_cast<Wrapping>(*last_)));
      return *last_;
    }
    void Reset() { last_.reset(); }

   private:
    std::optional<int64_t> last_;
  };

  static bool BuildBytes(const VCMPacket& packet, std::vector<uint8_t>* out);
  // The helpers below expect lock_ held.
  bool IsComplete(const Frame& f) const;
  bool IsContinuous(const Frame& f) const;
  bool FindComplete(int64_t* key) const;
  bool FindMaybeIncomplete(int64_t* key) const;
  void DropFramesBefore(int64_t key);
  bool MakeRoom();

  const size_t max_frames_;
  const size_t max_packets_per_frame_;
  const size_t max_frame_bytes_;

  // Each public call holds lock_ for its whole work: the receive thread inserts while the
  // decode thread takes frames out and releases them.
  mutable std::mutex lock_;
  // guarded by lock_:
  bool running_ = false;
  VCMDecodeErrorMode error_mode_ = kNoErrors;
  std::map<int64_t, Frame> frames_;  // by unwrapped time stamp
  Unwrapper<uint16_t> seq_;
  Unwrapper<uint32_t> ts_;
  // How far (one second of the 90 kHz video clock) a packet numbered after every packet out
  // may be stamped before the last frame out and still be taken as late (old).
  static constexpr int64_t kClockBackTicks = 90000;
  std::optional<int64_t> extracted_ts_;  // of the last frame out; none before the first
  int64_t extracted_high_seq_ = 0;
  bool chain_ok_ = false;  // the last frame out was whole and followed on
  uint64_t dropped_frames_ = 0;
  uint64_t dropped_packets_ = 0;
  std::list<std::unique_ptr<VCMEncodedFrame>> out_;
};

}  // namespace webrtc
