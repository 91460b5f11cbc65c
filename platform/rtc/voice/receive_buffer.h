#pragma once
// The receive side of a channel's jitter buffer: packets ordered by their unwrapped sequence
// number, a packet capacity, and playout in sequence order that reports each missing packet
// as a gap. Packets older than the one played last are late and dropped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace webrtc {

class ReceiveBuffer {
 public:
  struct Packet {
    int64_t seq = 0;  // unwrapped
    uint32_t timestamp = 0;
    int payload_type = 0;
    int duration_samples = 0;  // per channel at the decoder's rate; 0 when unknown
    int64_t arrival_ms = -1;   // where on the media's time line it arrived; -1 when unknown
    std::vector<uint8_t> payload;
  };
  enum class Insert { kInserted, kLate, kDuplicate, kReplacedOldest };
  enum class Take { kPacket, kGap, kEmpty };

  // A gap this long (in packets) is a new start of the stream, not loss to conceal.
  static constexpr int64_t kMaxConcealedGap = 50;

  explicit ReceiveBuffer(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Takes the packet (seq is the 16-bit RTP number). When the buffer is full the oldest packet
  // gives way.
  Insert insert(uint16_t seq, uint32_t timestamp, int payload_type, int duration_samples,
                const uint8_t* payload, size_t length, int64_t arrival_ms = -1);
  // The arrival of the packet take() gives or conceals next; -1 when empty or unknown.
  int64_t nextArrival() const { return packets_.empty() ? -1 : packets_.begin()->second.arrival_ms; }
  // The next packet in sequence order; kGap when the next number is missing but later packets
  // are there (the number is then passed over); kEmpty when nothing is buffered.
  Take take(Packet* out);

  size_t size() const { return packets_.size(); }
  size_t capacity() const { return capacity_; }
  // Sum of the buffered packets' durations.
  int64_t bufferedSamples() const { return buffered_samples_; }
  void clear();

 private:
  int64_t unwrap(uint16_t seq);

  const size_t capacity_;
  std::map<int64_t, Packet> packets_;
  bool have_last_ = false;
  uint16_t last_seq_ = 0;
  int64_t last_unwrapped_ = 0;
  int64_t next_ = -1;  // the number to play next; -1 before the first packet is played
  int64_t buffered_samples_ = 0;
};

}  // namespace webrtc
