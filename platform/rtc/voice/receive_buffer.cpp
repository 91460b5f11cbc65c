/*
 * Puts packets in order on 64-bit numbers that do not wrap, and hands them out one by one. insert
 * unwraps the RTP number and refuses what next_ has passed; take moves next_ on, by a packet or by
 * a gap.
 */
#include "rtc/voice/receive_buffer.h"

namespace webrtc {

int64_t ReceiveBuffer::unwrap(uint16_t seq) {
  if (!have_last_) {
    have_last_ = true;
    last_seq_ = seq;
    // Start high enough that a reordered packet before the first one stays positive.
    last_unwrapped_ = (int64_t{1} << 20) + seq;
    return last_unwrapped_;
  }
  // Taken as signed 16 bits, the difference is the short way round: from 65535 to 0 is +1, from 0
  // to 65535 is -1.
  const int64_t diff = static_cast<int16_t>(static_cast<uint16_t>(seq - last_seq_));
  const int64_t unwrapped = last_unwrapped_ + diff;
  if (diff > 0) {
    last_seq_ = seq;
    last_unwrapped_ = unwrapped;
  }
  return unwrapped;
}

ReceiveBuffer::Insert ReceiveBuffer::insert(uint16_t seq, uint32_t timestamp, int payload_type,
                                            int duration_samples, const uint8_t* payload, size_t length,
                                            int64_t arrival_ms) {
  const int64_t u = unwrap(seq);
  if (next_ >= 0 && u < next_) return Insert::kLate;
  if (packets_.count(u)) return Insert::kDuplicate;
  Insert result = Insert::kInserted;
  if (packets_.size() >= capacity_) {
    auto oldest = packets_.begin();
    if (u < oldest->first) return Insert::kLate;  // older than everything kept: nothing to gain
    buffered_samples_ -= oldest->second.duration_samples;
    packets_.erase(oldest);
    result = Insert::kReplacedOldest;
  }
  Packet& p = packets_[u];
  p.seq = u;
  p.timestamp = timestamp;
  p.payload_type = payload_type;
  p.duration_samples = duration_samples > 0 ? duration_samples : 0;
  p.arrival_ms = arrival_ms;
  p.payload.assign(payload, payload + length);
  buffered_samples_ += p.duration_samples;
  return result;
}

ReceiveBuffer::Take ReceiveBuffer::take(Packet* out) {
  if (packets_.empty()) return Take::kEmpty;
  auto front = packets_.begin();
  // With 8 next and 10 at the front, two calls report gaps for 8 and 9, and the third gives packet
  // 10. Beyond kMaxConcealedGap it jumps straight to the front.
  if (next_ >= 0 && front->first > next_ && front->first - next_ <= kMaxConcealedGap) {
    ++next_;
    return Take::kGap;
  }
  *out = std::move(front->second);
  buffered_samples_ -= out->duration_samples;
  next_ = front->first + 1;
  packets_.erase(front);
  return Take::kPacket;
}

// Keeps next_ and the unwrapping state, so packets already passed still count as late.
void ReceiveBuffer::clear() {
  packets_.clear();
  buffered_samples_ = 0;
}

}  // namespace webrtc
