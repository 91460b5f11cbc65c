/*
 * Collects video packets into frames and gives the frames out for decoding. InsertPacket files
 * each payload under its unwrapped time stamp and sequence number, and its result tells whether
 * some frame can be taken. The caller then gets a time stamp from one of the Next methods and
 * passes it to ExtractAndSetDecode, which lends out the frame until ReleaseFrame. lock_ guards the
 * stored frames and counters; helpers such as FindComplete and MakeRoom rely on the caller holding
 * it. chain_ok_ and extracted_high_seq_ record whether, and after which packet, a delta frame may
 * follow the last one out.
 */
#include "rtc/rtp/frame_assembler.h"

#include <iterator>

#include "rtc/rtp/rtp_format.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Writes one NAL unit behind a start code. The header is passed apart from the data because a
// fragmented unit's header is not in its payload; a null header with length 0 adds nothing.
void AppendUnit(std::vector<uint8_t>* out, const uint8_t* header, size_t header_len,
                const uint8_t* data, size_t len) {
  out->insert(out->end(), kStartCode, kStartCode + 4);
  out->insert(out->end(), header, header + header_len);
  out->insert(out->end(), data, data + len);
}

// Splits an aggregation packet (STAP-A or H.265 AP) after its header of skip bytes. Every
// declared size is checked against what is left before anything is copied.
bool AppendAggregate(std::vector<uint8_t>* out, const uint8_t* p, size_t size, size_t skip,
                     bool h265) {
  size_t pos = skip;
  if (pos >= size) return false;
  while (pos < size) {
    if (size - pos < 2) return false;
    // The size is two bytes, high byte first: 01 2C means 300 bytes follow.
    const size_t n = (size_t(p[pos]) << 8) | p[pos + 1];
    pos += 2;
    // An empty unit or one reaching past the packet rejects the whole packet. Units already
    // appended stay in out, so the caller must discard it on false.
    if (n == 0 || n > size - pos) {
      if (h265) {
        RTC_LOG(LS_ERROR) << "webrtc::VCMSessionInfo::InsertBuffer" << ": "
                          << "H265 Packet is invalid" << ", packetSize  = " << size
                          << ", naluSize  = " << n;
      } else {
        RTC_LOG(LS_ERROR) << "webrtc::VCMSessionInfo::InsertBuffer: STAP-A packet is invalid"
                          << ", packetSize  = " << size << ", naluSize  = " << n;
      }
      return false;
    }
    AppendUnit(out, nullptr, 0, p + pos, n);
    pos += n;
  }
  return true;
}
}  // namespace

VCMPacket::VCMPacket(const uint8_t* ptr, size_t size, const WebRtcRTPHeader& rtp)
    : payloadType(rtp.header.payloadType),
      timestamp(rtp.header.timestamp),
      ntp_time_ms_(rtp.ntp_time_ms),
      seqNum(rtp.header.sequenceNumber),
      dataPtr(ptr),
      sizeBytes(size),
      markerBit(rtp.header.markerBit),
      frameType(rtp.frameType),
      codec(rtp.type.codec),
      isFirstPacket(rtp.type.isFirstPacket),
      video_header(rtp.type) {}

bool VCMJitterBuffer::Frame::HasKey() const {
  for (const auto& p : packets) {
    if (p.second.key) return true;
  }
  return false;
}

// The map is ordered by sequence number, so only the last packet held is looked at.
bool VCMJitterBuffer::Frame::HasMarker() const {
  return !packets.empty() && packets.rbegin()->second.marker;
}

// Limits of 0 are raised to 1: MakeRoom loops while the number of frames has reached max_frames_,
// and with 0 it would go on erasing from an empty map.
VCMJitterBuffer::VCMJitterBuffer(size_t max_frames, size_t max_packets_per_frame,
                                 size_t max_frame_bytes)
    : max_frames_(max_frames ? max_frames : 1),
      max_packets_per_frame_(max_packets_per_frame ? max_packets_per_frame : 1),
      max_frame_bytes_(max_frame_bytes) {}

VCMJitterBuffer::~VCMJitterBuffer() = default;

void VCMJitterBuffer::Start() {
  std::lock_guard<std::mutex> l(lock_);
  running_ = true;
}

void VCMJitterBuffer::Stop() {
  std::lock_guard<std::mutex> l(lock_);
  running_ = false;
  // Frames already lent out stay valid in out_. Clearing the unwrappers and extracted_ts_ lets a
  // new stream begin at any number or stamp.
  frames_.clear();
  seq_.Reset();
  ts_.Reset();
  extracted_ts_.reset();
  chain_ok_ = false;
}

bool VCMJitterBuffer::Running() const {
  std::lock_guard<std::mutex> l(lock_);
  return running_;
}

void VCMJitterBuffer::Flush() {
  std::lock_guard<std::mutex> l(lock_);
  // Unlike Stop, this keeps extracted_ts_, so late packets of frames already given out are still
  // refused. With the chain broken, the next frame to count as continuous has to be a key frame.
  dropped_frames_ += frames_.size();
  frames_.clear();
  chain_ok_ = false;
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int64_t low, int64_t high) {
  if (mode != kNoNack) {
    RTC_LOG(LS_WARNING) << "NACK mode is not supported; staying without NACK (" << low << ", "
                        << high << ")";
  }
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode mode) {
  std::lock_guard<std::mutex> l(lock_);
  error_mode_ = mode;
}

// Turns a payload into the bytes a decoder expects: H.264 and H.265 units get start codes, other
// codecs pass through unchanged. InsertPacket hands in an empty vector and throws it away on
// false.
bool VCMJitterBuffer::BuildBytes(const VCMPacket& packet, std::vector<uint8_t>* out) {
  const uint8_t* p = packet.dataPtr;
  const size_t n = packet.sizeBytes;
  const RTPVideoHeaderH264& h = packet.video_header.h264;
  if (packet.codec != kRtpVideoH264 && packet.codec != kRtpVideoH265) {
    out->assign(p, p + n);
    return true;
  }
  const bool h265 = packet.codec == kRtpVideoH265;
  switch (h.packetization_type) {
    case kH264StapA:
      return AppendAggregate(out, p, n, h265 ? 2 : 1, h265);
    case kH264FuA:
      // Only a fragment that comes with a header length opens a new unit. Later fragments are
      // added bare, so that joining the packets in order rebuilds one unit.
      if (h.nalu_header_length > 0) {
        AppendUnit(out, h.nalu_header, h.nalu_header_length > 2 ? 2 : h.nalu_header_length, p, n);
      } else {
        out->assign(p, p + n);
      }
      return true;
    case kH264SingleNalu:
      AppendUnit(out, nullptr, 0, p, n);
      return true;
  }
  return false;
}

bool VCMJitterBuffer::MakeRoom() {
  // Like a decoder that lost its place: everything up to the next key frame goes.
  bool dropped = false;
  while (frames_.size() >= max_frames_) {
    dropped_frames_++;
    frames_.erase(frames_.begin());
    dropped = true;
    // Delta frames after the dropped one depend on it, so they go too. With max_frames_ 3 and
    // delta, delta, key stored, both deltas are dropped and the key frame stays; with no key
    // frame, everything goes.
    while (!frames_.empty() && !frames_.begin()->second.HasKey()) {
      dropped_frames_++;
      frames_.erase(frames_.begin());
    }
  }
  if (dropped) chain_ok_ = false;
  return dropped;
}

// Stores one packet and reports on the buffer as a whole: kCompleteSession means that some frame
// is ready, not necessarily the one this packet belongs to. Packets refused as too large,
// malformed or old are counted in dropped_packets_; duplicates are not.
VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  if (retransmitted) *retransmitted = false;
  std::lock_guard<std::mutex> l(lock_);
  if (!running_) return kNotInitialized;
  // A null pointer is accepted with size 0, as for padding.
  if (!packet.dataPtr && packet.sizeBytes > 0) return kGeneralError;
  if (packet.sizeBytes > max_frame_bytes_) {
    dropped_packets_++;
    return kSizeError;
  }
  const int64_t seq = seq_.Unwrap(packet.seqNum);
  if (packet.frameType == kEmptyFrame && packet.sizeBytes == 0) {
    // Padding carries no media, only its number: right after the last frame out it keeps
    // the next frame following on.
    if (extracted_ts_ && chain_ok_ && seq == extracted_high_seq_ + 1) extracted_high_seq_ = seq;
    return kNoError;
  }
  const int64_t ts = ts_.Unwrap(packet.timestamp);
  if (extracted_ts_ && ts <= *extracted_ts_) {
    // A packet numbered after every packet out yet stamped more than a second before the last
    // frame out is no late one: the sender's clock went back, or that frame carried a time stamp
    // far ahead of its neighbours. Taken as old, it and every packet after it would be dropped
    // until the clock came back to that stamp; the frames go on from it instead.
    if (seq <= extracted_high_seq_ || *extracted_ts_ - ts <= kClockBackTicks) {
      dropped_packets_++;
      return kOldPacket;
    }
    // One tick less than this packet's stamp, so that its own frame counts as newer than the last
    // one out.
    extracted_ts_ = ts - 1;
  }
  bool flushed = false;
  auto it = frames_.find(ts);
  if (it == frames_.end()) {
    // Room is made before the new frame is added, so that the new frame is not itself dropped.
    flushed = MakeRoom();
    it = frames_.emplace(ts, Frame()).first;
    it->second.timestamp = packet.timestamp;
    it->second.ntp_time_ms = packet.ntp_time_ms_;
    it->second.codec = packet.codec;
  }
  Frame& f = it->second;
  if (f.packets.count(seq)) return kDuplicatePacket;
  StoredPacket sp;
  // f.bytes never exceeds max_frame_bytes_, so the subtraction cannot wrap. The size is tested
  // after BuildBytes because start codes make the stored bytes longer than the payload.
  if (f.packets.size() >= max_packets_per_frame_ || !BuildBytes(packet, &sp.bytes) ||
      sp.bytes.size() > max_frame_bytes_ - f.bytes) {
    dropped_packets_++;
    // Removes the entry made just above when its first packet is refused; other code reads
    // packets.begin() and needs a frame to hold at least one.
    if (f.packets.empty()) frames_.erase(it);
    return kSizeError;
  }
  sp.first = packet.isFirstPacket;
  sp.marker = packet.markerBit;
  sp.key = packet.frameType == kVideoFrameKey;
  sp.width = packet.video_header.width;
  sp.height = packet.video_header.height;
  sp.rotation = packet.video_header.rotation;
  f.bytes += sp.bytes.size();
  f.packets.emplace(seq, std::move(sp));

  int64_t key;
  // A flush shows in the result only when no frame can be taken.
  if (FindComplete(&key)) return kCompleteSession;
  if (FindMaybeIncomplete(&key)) return kDecodableSession;
  return flushed ? kFlushIndicator : kIncomplete;
}

bool VCMJitterBuffer::IsComplete(const Frame& f) const {
  if (f.packets.empty() || !f.HasMarker() || !f.packets.begin()->second.first) return false;
  // With no gaps the span equals the count: packets 100, 101 and 103 span 4 but number 3, so one
  // is missing.
  const int64_t span = f.packets.rbegin()->first - f.packets.begin()->first + 1;
  return span == static_cast<int64_t>(f.packets.size());
}

// A key frame can start decoding anywhere; a delta frame has to begin with the number right after
// the last frame out, and that frame must have been complete. Callers test IsComplete first, which
// makes sure that packets is not empty.
bool VCMJitterBuffer::IsContinuous(const Frame& f) const {
  if (f.HasKey()) return true;
  return extracted_ts_ && chain_ok_ && f.packets.begin()->first == extracted_high_seq_ + 1;
}

bool VCMJitterBuffer::FindComplete(int64_t* key) const {
  bool first = true;
  for (const auto& e : frames_) {
    const Frame& f = e.second;
    // A later frame may only jump the queue when it is a whole key frame.
    if (IsComplete(f) && (first ? IsContinuous(f) : f.HasKey())) {
      *key = e.first;
      return true;
    }
    first = false;
  }
  return false;
}

// Offers only the oldest frame, and an incomplete one only in kSelectiveErrors mode.
bool VCMJitterBuffer::FindMaybeIncomplete(int64_t* key) const {
  if (error_mode_ != kSelectiveErrors || frames_.empty()) return false;
  auto oldest = frames_.begin();
  if (IsComplete(oldest->second) && IsContinuous(oldest->second)) {
    *key = oldest->first;
    return true;
  }
  // The stream has moved on when a later frame has ended: the oldest gets nothing more.
  for (auto it = std::next(oldest); it != frames_.end(); ++it) {
    if (it->second.HasMarker()) {
      *key = oldest->first;
      return true;
    }
  }
  return false;
}

// Answers at once from what is stored now; the first argument plays no part. The frame stays in
// the buffer until ExtractAndSetDecode takes it.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t, uint32_t* timestamp) {
  std::lock_guard<std::mutex> l(lock_);
  int64_t key;
  if (!running_ || !FindComplete(&key)) return false;
  *timestamp = frames_[key].timestamp;
  return true;
}

bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
  std::lock_guard<std::mutex> l(lock_);
  int64_t key;
  if (!running_ || !FindMaybeIncomplete(&key)) return false;
  *timestamp = frames_[key].timestamp;
  return true;
}

void VCMJitterBuffer::DropFramesBefore(int64_t key) {
  while (!frames_.empty() && frames_.begin()->first < key) {
    dropped_frames_++;
    frames_.erase(frames_.begin());
    // The frame after a gap can no longer be shown to follow the last one out.
    chain_ok_ = false;
  }
}

// Moves the frame with this time stamp out of the buffer and drops those before it; null when
// there is none. out_ keeps ownership of the result, so the caller returns it through ReleaseFrame
// rather than deleting it.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = frames_.begin();
  for (; it != frames_.end(); ++it) {
    if (it->second.timestamp == timestamp) break;
  }
  if (it == frames_.end()) return nullptr;
  const int64_t key = it->first;
  // Comes before the completeness test below: dropping frames breaks the chain, so a delta frame
  // taken after it is marked incomplete, while a whole key frame is not affected. The wanted frame
  // is then the first in the map.
  DropFramesBefore(key);
  Frame& f = frames_.begin()->second;
  std::unique_ptr<VCMEncodedFrame> out(new VCMEncodedFrame());
  out->data_.reserve(f.bytes);
  for (const auto& p : f.packets) {
    out->data_.insert(out->data_.end(), p.second.bytes.begin(), p.second.bytes.end());
    // The first packet with both sizes set decides the frame's size; for rotation the last one
    // that is not 0 wins.
    if (p.second.width && p.second.height && !out->width_) {
      out->width_ = p.second.width;
      out->height_ = p.second.height;
    }
    if (p.second.rotation != kVideoRotation_0) out->rotation_ = p.second.rotation;
  }
  out->timestamp_ = f.timestamp;
  out->ntp_time_ms_ = f.ntp_time_ms;
  out->frame_type_ = f.packets.empty() ? kEmptyFrame : (f.HasKey() ? kVideoFrameKey : kVideoFrameDelta);
  // Has to be worked out before the extracted_ values and chain_ok_ change, since IsContinuous
  // compares with the previous frame out.
  out->complete_ = IsComplete(f) && IsContinuous(f);
  out->codec_ = f.codec;
  if (!f.packets.empty()) {
    out->low_seq_ = static_cast<uint16_t>(f.packets.begin()->first);
    out->high_seq_ = static_cast<uint16_t>(f.packets.rbegin()->first);
    extracted_high_seq_ = f.packets.rbegin()->first;
  }
  extracted_ts_ = key;
  // After an incomplete frame no delta frame is continuous until a complete key frame has gone
  // out.
  chain_ok_ = out->complete_;
  frames_.erase(frames_.begin());
  out_.push_back(std::move(out));
  return out_.back().get();
}

// Destroys a frame lent out by ExtractAndSetDecode. A pointer not found in out_, null included, is
// ignored.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* frame) {
  std::lock_guard<std::mutex> l(lock_);
  for (auto it = out_.begin(); it != out_.end(); ++it) {
    if (it->get() == frame) {
      out_.erase(it);
      return;
    }
  }
}

size_t VCMJitterBuffer::NumFrames() const {
  std::lock_guard<std::mutex> l(lock_);
  return frames_.size();
}

uint64_t VCMJitterBuffer::DroppedFrames() const {
  std::lock_guard<std::mutex> l(lock_);
  return dropped_frames_;
}

uint64_t VCMJitterBuffer::DroppedPackets() const {
  std::lock_guard<std::mutex> l(lock_);
  return dropped_packets_;
}

}  // namespace webrtc
