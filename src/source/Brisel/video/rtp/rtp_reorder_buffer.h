#pragma once
// Puts packets that arrive out of order back in order before they reach the frame assembler.
// Holds up to 128 packets (slot = sequence number mod 128) with payloads of up to 1450 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtc/rtp/rtp_defines.h"

class RtpReorderBuffer {
 public:
  static constexpr size_t kSlots = 128;
  static constexpr size_t kSlotPayload = 1450;

  struct Item {
    webrtc::WebRtcRTPHeader header;
    std::vector<uint8_t> payload;  // capacity kSlotPayload, allocated once
    size_t length = 0;
    uint16_t seq = 0;
  };
  enum PushResult { kStored, kDuplicate, kRefused };

  RtpReorderBuffer();

  // false: the packet goes straight on (it is the next one, or the first, or older than the
  // last one out); true: it must wait here.
  bool needSave(uint16_t seq);
  // Whether seq lies within 128 numbers after the last one out.
  bool inWindow(uint16_t seq) const;
  // For a packet beyond the window: gives up the numbers that can no longer arrive in time
  // and takes out the next held packet on the way (true, in *out). When nothing is held the
  // window simply moves up to seq.
  bool getFarItem(uint16_t target, const Item** out);
  PushResult push(const webrtc::WebRtcRTPHeader& header, const uint8_t* payload, size_t length);
  // The next packet in order, when it is held.
  bool nextItem(const Item** out);

  size_t count() const { return count_; }
  bool hasPrev() const { return has_prev_; }
  uint16_t prev() const { return prev_; }
  uint64_t lost() const { return lost_; }
  std::string toString() const;

 private:
  Item* take(uint16_t seq);

  bool has_prev_ = false;  // 0 is a real number: "nothing out yet" is its own state
  uint16_t prev_ = 0;
  std::vector<Item> slots_;
  std::vector<bool> occupied_;
  size_t count_ = 0;
  uint64_t lost_ = 0;
};
