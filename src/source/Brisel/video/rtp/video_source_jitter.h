#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoded_frame_copy.h"
#include "listener_imp.h"
#include "rtc/rtp/frame_assembler.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "rtp_reorder_buffer.h"
#include "video_source.h"

// The kit's RTP video type of a codec: vp8 2, h264 3, h265 4, vp9 1 (generic), else none.
webrtc::RtpVideoCodecTypes rtpVideoTypeOfCodec(vexo::ovk::VideoCodec codec);

class VideoSourceJitter : public ListenerImp<VideoSource, EncodedFrameTransport> {
 public:
  static constexpr uint32_t kMaxPacketLength = 2048;
  static constexpr size_t kCopyLength = 100;

  VideoSourceJitter(bool parseOnly, const std::string& name);
  ~VideoSourceJitter() override;

  int setCodec(vexo::ovk::VideoCodec codec, bool noDecodeError) override;
  int inputRtp(const uint8_t* packet, uint32_t length, uint32_t time, int reserved) override {
    return InsertToJitterBuff(packet, length, time, reserved);
  }
  int destroy() override;
  int setUseRtpTimestamp(bool use) override;
  bool outputFrame() override;
  void flush() override;

  // time: the packet's sender time in ms (a recording's item time), 0 when there is none.
  int InsertToJitterBuff(const uint8_t* data, uint32_t len, uint32_t time, int);
  // 0 with the header, frame type and video header in *header and the payload in
  // *payload / *payloadLen (left alone with copy, when only the first bytes are parsed from a
  // private copy); -1 bad RTP header, -2 no depacketizer for the codec, -3 payload not
  // parsable. Needs a codec set.
  int parseHeaderPayload(const uint8_t* data, uint32_t len, bool copy,
                         webrtc::WebRtcRTPHeader* header, const uint8_t** payload,
                         uint32_t* payloadLen);

  vexo::ovk::VideoCodec codec() const { return codec_.load(); }

 private:
  enum class PullResult { kNone, kDelivered, kDropped };
  // InsertToJitterBuff's work under input_lock_; complete frames go to ready_.
  int insertReceived(const uint8_t* data, uint32_t len, uint32_t time);
  // Hands the ready frames to the listener, in order; output_lock_ held, no other.
  void deliverReady();
  int destroyLocked();
  int parseLocked(const uint8_t* data, uint32_t len, bool copy, webrtc::WebRtcRTPHeader* header,
                  const uint8_t** payload, uint32_t* payloadLen);
  // Puts one packet, in sequence order, into the jitter buffer. A packet without the marker that
  // ends a NAL unit of a picture is held until the next packet in sequence tells whether its frame
  // ends there: when that one carries another time stamp, the held one gets the marker; when it
  // carries the same picture (a further slice), it goes in as it came. So a sender that leaves the
  // marker off still has its frames completed (one packet later), and a picture sent in several
  // units is never cut. Across a gap the held picture waits like the packets after it: the missing
  // one may be its own further slice, arriving out of order. When the reorder buffer gives the gap
  // up (or a flush ends the stream), the next packet it lets go ends the held picture, whole as far
  // as it arrived. A copy of the held packet, or a late packet from before it (up to 1024 numbers
  // back; further back is a sender that started again), leaves the held one alone. A source without
  // a reorder buffer (H.264 without decode errors) ends a held picture so only when the packet
  // right after it in number carries another time stamp: that sender leaves the marker off, and the
  // source takes a reorder buffer up from there on. Until then a held picture ends only at its
  // marker.
  void insertOne(const webrtc::WebRtcRTPHeader& header, const uint8_t* payload, size_t length);
  // The held packet, as the end of its picture (input_lock_ held).
  void releaseHeldEnd();
  // The held packet as it came, its picture's end unknown (input_lock_ held).
  void insertHeldAsItCame();
  // Into the jitter buffer; pulls the frames it completes.
  void insertPacket(webrtc::WebRtcRTPHeader header, const uint8_t* payload, size_t length);
  // Takes the next complete frame out into ready_ (output_lock_ held).
  PullResult pullOne();
  std::string packetText(const webrtc::WebRtcRTPHeader& h, size_t payloadLen) const;

  // Serialises frame output: the listener (often a synchronous decoder) never sees two
  // deliveries at once, whichever thread pulls, and sees them in order. The only lock held
  // while the listener is called, and taken before the two below: the listener's own locks
  // come after it, so its owner may call this source's setters (which take only the two
  // below) under them.
  std::recursive_mutex output_lock_;
  // Frames taken out of the jitter buffer, waiting for the listener. guarded by output_lock_
  std::deque<EncodedFrameCopy> ready_;
  // Input and parsing state; taken before deliver_lock_ when both are needed.
  std::mutex input_lock_;
  // The jitter buffer's output side: frames are taken out under it, never delivered under it.
  std::recursive_mutex deliver_lock_;

  // Replaced with both locks held, so either one is enough to use it.
  std::unique_ptr<webrtc::VCMJitterBuffer> jitter_;
  std::unique_ptr<webrtc::RtpHeaderParser> parser_;        // guarded by input_lock_
  std::unique_ptr<webrtc::RtpDepacketizer> depacketizer_;  // guarded by input_lock_
  const bool parse_only_;
  uint32_t last_ssrc_ = 0;
  uint32_t last_rtp_ts_ = 0;
  bool has_last_seq_ = false;  // guarded by input_lock_
  uint16_t last_seq_ = 0;
  webrtc::RtpVideoCodecTypes rtp_video_type_ = webrtc::kRtpVideoNone;  // guarded by input_lock_
  // Written under input_lock_ (setCodec, a new payload type), read by the output side too.
  std::atomic<vexo::ovk::VideoCodec> codec_{vexo::ovk::kH264};
  // guarded by input_lock_:
  bool has_last_payload_type_ = false;
  uint8_t last_payload_type_ = 0;
  bool started_ = false;
  // The packet insertOne holds back (guarded by input_lock_).
  struct HeldEnd {
    bool held = false;
    webrtc::WebRtcRTPHeader header;
    std::vector<uint8_t> payload;
  };
  HeldEnd held_end_;

  bool use_rtp_timestamp_ = false;  // guarded by deliver_lock_
  std::vector<uint8_t> copy_buffer_;  // guarded by input_lock_
  // guarded by deliver_lock_:
  bool has_prev_frame_ts_ = false;
  uint32_t prev_frame_ts_ = 0;
  // Delivery times come from the unwrapped 32-bit RTP time stamp, so they keep rising across
  // its wrap (every 13.25 hours at 90 kHz, and the start is random).
  bool has_unwrapped_ts_ = false;
  int64_t unwrapped_ts_ = 0;
  // Sender times: a frame's time is its RTP time plus this offset, taken from the sender time
  // of the frame that set it; a frame whose sender time lies further from that (the sender or
  // the recording paused, its clock jumped) sets it anew. guarded by deliver_lock_
  bool has_sender_offset_ = false;
  int64_t sender_offset_ms_ = 0;
  bool has_last_time_ = false;
  uint64_t last_time_ms_ = 0;
  int width_ = 0;
  int height_ = 0;

  std::unique_ptr<RtpReorderBuffer> reorder_;  // guarded by input_lock_
  std::vector<uint8_t> work_;                  // guarded by input_lock_
  const std::string name_;
};
