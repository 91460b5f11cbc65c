/*
 * Restores sequence order with a ring of slots and prev_, the last number passed on or given up. A
 * caller asks needSave first; a packet that must wait goes through getFarItem while it lies beyond
 * the window, then push, and nextItem is repeated until it returns false. Nothing here locks, so
 * calls must be serialised by the caller.
 */
#include "rtp_reorder_buffer.h"

#include <cstring>
#include <sstream>

#include "comm/comm_log.h"

namespace {
// Distance from a to b modulo 2^16; of two numbers 0x8000 apart the higher is the newer.
int32_t seqDiff(uint16_t b, uint16_t a) {
  // Wraps correctly: b = 2 and a = 65535 give 3, and swapped they give -3.
  const uint16_t d = static_cast<uint16_t>(b - a);
  if (d == 0x8000) return b > a ? 0x8000 : -0x8000;
  return static_cast<int16_t>(d);
}
// 128 divides 65536, so slots stay consecutive over the wrap: 65535 takes slot 127 and 0 takes
// slot 0.
size_t slotOf(uint16_t seq) { return seq % RtpReorderBuffer::kSlots; }
}  // namespace

// Payloads get their full size once, so push copies without allocating.
RtpReorderBuffer::RtpReorderBuffer() : slots_(kSlots), occupied_(kSlots, false) {
  for (auto& s : slots_) s.payload.resize(kSlotPayload);
}

std::string RtpReorderBuffer::toString() const {
  std::ostringstream os;
  os << "reorder: cnt:" << count_ << " prev out:";
  if (has_prev_) {
    os << prev_;
  } else {
    os << "none";
  }
  return os.str();
}

bool RtpReorderBuffer::needSave(uint16_t seq) {
  // Returning false here already counts seq as passed on, so the caller must forward the packet
  // itself.
  if (!has_prev_ || seq == static_cast<uint16_t>(prev_ + 1)) {
    has_prev_ = true;
    prev_ = seq;
    return false;
  }
  const int32_t d = seqDiff(seq, prev_);
  if (d > 1) return true;
  // A copy of the last one out, or an older one: nothing to wait for. The frame assembler
  // sorts it in or drops the copy.
  if (d < 0) {
    KZM_LOG(LS_WARNING) << static_cast<const void*>(this)
                        << ": ob.need_save: recv too older pkt, no buf. sn:" << seq
                        << " span:" << -d << " " << toString();
  }
  return false;
}

bool RtpReorderBuffer::inWindow(uint16_t seq) const {
  if (!has_prev_) return true;
  const int32_t d = seqDiff(seq, prev_);
  // After prev_ = 100 the window is 101 to 228; 229 would share slot 101 with the number due next.
  return d > 0 && d - 1 < static_cast<int32_t>(kSlots);
}

// The item stays in its slot, so the pointer is good only until a later push overwrites it. The
// stored number is not compared with seq here.
RtpReorderBuffer::Item* RtpReorderBuffer::take(uint16_t seq) {
  const size_t s = slotOf(seq);
  if (!occupied_[s]) return nullptr;
  occupied_[s] = false;
  --count_;
  return &slots_[s];
}

bool RtpReorderBuffer::getFarItem(uint16_t target, const Item** out) {
  *out = nullptr;
  if (!has_prev_ || inWindow(target)) return false;
  std::ostringstream lost;
  // With nothing held, prev_ = 100 and target 300 count 199 numbers as lost and set prev_ to 299,
  // which makes the target next in line.
  if (count_ == 0) {
    const int32_t gap = seqDiff(target, prev_) - 1;
    lost_ += gap;
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": ob.get_npitem: none span:"
                     << gap + 1 << " dst sn:" << target << " psn:" << prev_ << " out sn:"
                     << static_cast<uint16_t>(target - 1) << " lost sns:" << gap << " numbers "
                     << toString();
    prev_ = static_cast<uint16_t>(target - 1);
    return false;
  }
  const uint16_t start_prev = prev_;
  uint16_t n = static_cast<uint16_t>(prev_ + 1);
  int listed = 0;
  // Stops at the first held packet or once the target fits the window. For prev_ = 100, target 300
  // and no held packet on the way, n ends at 173, with 101 to 172 counted as lost.
  while (!(occupied_[slotOf(n)] && slots_[slotOf(n)].seq == n) &&
         seqDiff(target, n) >= static_cast<int32_t>(kSlots)) {
    // Caps the log text at 32 numbers, while lost_ counts them all.
    if (listed++ < 32) lost << n << " ";
    ++lost_;
    n = static_cast<uint16_t>(n + 1);
  }
  Item* item = (occupied_[slotOf(n)] && slots_[slotOf(n)].seq == n) ? take(n) : nullptr;
  // n itself may still come when it is inside the window: only the numbers before it are
  // given up then.
  prev_ = item ? n : static_cast<uint16_t>(n - 1);
  KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": ob.get_npitem: "
                   << (item ? "item" : "none") << " span:" << seqDiff(target, start_prev)
                   << " dst sn:" << target << " psn:" << start_prev << " out sn:" << n
                   << " lost sns:" << lost.str() << toString();
  *out = item;
  return item != nullptr;
}

RtpReorderBuffer::PushResult RtpReorderBuffer::push(const webrtc::WebRtcRTPHeader& header,
                                                    const uint8_t* payload, size_t length) {
  const uint16_t seq = header.header.sequenceNumber;
  // A payload larger than a slot is never copied into one.
  if (length > kSlotPayload || (length > 0 && !payload)) return kRefused;
  const size_t s = slotOf(seq);
  if (occupied_[s]) {
    const uint16_t held = slots_[s].seq;
    if (held == seq) return kDuplicate;
    const int32_t d = seqDiff(seq, held);
    if (d < 0) {
      KZM_LOG(LS_WARNING) << static_cast<const void*>(this)
                          << ": ob.push_item: recv too older pkt, in jb direct. sn:" << seq
                          << " psn:" << held << " span:" << -d << " " << toString();
      return kRefused;
    }
    KZM_LOG_LOGIC() << static_cast<const void*>(this)
                    << ": ob.push_item: invalid buf full, reset out. sn:" << seq
                    << " psn:" << held << " " << toString();
    // The slot's older packet is given up undelivered, and order continues from its number.
    occupied_[s] = false;
    --count_;
    ++lost_;
    prev_ = held;
    has_prev_ = true;
  }
  Item& item = slots_[s];
  item.header = header;
  item.seq = seq;
  item.length = length;
  // The vector keeps its full size, so only item.length tells how many bytes belong to this
  // packet.
  if (length) std::memcpy(item.payload.data(), payload, length);
  occupied_[s] = true;
  ++count_;
  const uint16_t successor = static_cast<uint16_t>(prev_ + 1);
  // The successor's slot now holds another number: with prev_ = 100, storing 229 fills slot 101.
  // Giving up 101 keeps nextItem from taking 229 in its place.
  if (s == slotOf(successor) && seq != successor) {
    KZM_LOG_LOGIC() << static_cast<const void*>(this)
                    << ": ob.push_item: buf full, reset next for out. sn:" << seq
                    << " lost sn:" << successor << " " << toString();
    ++lost_;
    prev_ = successor;
  }
  return kStored;
}

bool RtpReorderBuffer::nextItem(const Item** out) {
  *out = nullptr;
  if (!has_prev_) return false;
  const uint16_t successor = static_cast<uint16_t>(prev_ + 1);
  // An empty slot leaves prev_ unchanged, so the gap keeps blocking later packets until it is
  // filled or given up.
  Item* item = take(successor);
  if (!item) return false;
  if (item->seq != successor) {
    KZM_LOG(LS_WARNING) << static_cast<const void*>(this)
                        << ": ob.next_item: invalid status. sn:" << item->seq << " " << toString();
  }
  prev_ = item->seq;
  *out = item;
  return true;
}
