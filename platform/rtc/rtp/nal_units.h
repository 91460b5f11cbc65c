#pragma once
// What the H.264 (RFC 6184) and H.265 (RFC 7798) payload formats share, so that each format
// file holds only what its NAL header makes different: the units a frame's fragmentation
// header lists, the length-prefixed units of an aggregation packet (STAP-A, AP) read and
// written, and the start and end bits of a fragmentation unit's header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "rtc/rtp/rtp_defines.h"
#include "rtc/rtp/rtp_format.h"

namespace webrtc {
namespace nal {

// Each unit of an aggregation packet stands behind its size in this many bytes.
constexpr size_t kLengthFieldSize = 2;
// The fragmentation unit header's bits for the first and the last fragment of a unit.
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;

// The units of a size-byte frame that fragmentation lists, as (offset, length). A unit that
// lies outside the frame or is shorter than min_length (its own header) cannot be sent and
// is left out. Empty without a frame or a fragmentation header.
inline std::vector<std::pair<size_t, size_t>> UnitsOf(const uint8_t* data, size_t size,
                                                      const RTPFragmentationHeader* fragmentation,
                                                      size_t min_length) {
  std::vector<std::pair<size_t, size_t>> units;
  if (!data || !fragmentation) return units;
  for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const size_t off = fragmentation->fragmentationOffset[i];
    const size_t len = fragmentation->fragmentationLength[i];
    if (off > size || len > size - off || len < min_length) continue;
    units.emplace_back(off, len);
  }
  return units;
}

// A fragmentation unit header: the start and end bits and the unit's own type.
inline uint8_t FuHeader(bool first, bool last, uint8_t type) {
  return static_cast<uint8_t>((first ? kFuStartBit : 0) | (last ? kFuEndBit : 0) | type);
}

// What a fragmentation unit tells a parse: its bytes after headers_size bytes of headers, the
// frame type (key), whether it starts or ends its unit (fu, the FU header) and the unit's type.
inline void ReadFragment(RtpDepacketizer::ParsedPayload* out, const uint8_t* data, size_t length,
                         size_t headers_size, uint8_t fu, uint8_t nal_type, bool key) {
  out->payload = data + headers_size;
  out->payload_length = length - headers_size;
  out->frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
  out->type.isFirstPacket = (fu & kFuStartBit) != 0;
  out->type.isLastPacket = (fu & kFuEndBit) != 0;
  out->type.h264.nalu_type = nal_type;
  out->type.h264.packetization_type = kH264FuA;
}

// A packet of whole units (one, or an aggregation) is all payload and its frame's only packet.
inline void ReadWholeUnits(RtpDepacketizer::ParsedPayload* out, const uint8_t* data, size_t length) {
  out->type.isFirstPacket = true;
  out->type.isLastPacket = true;
  out->payload = data;
  out->payload_length = length;
}

// Calls on_unit(unit, size) for each unit of an aggregation packet from pos on. Only what lies
// inside the packet is read: a unit shorter than min_size or running past the end stops the
// walk (the frame assembly refuses such a packet; the caller keeps what it learnt before it).
template <class OnUnit>
void ForEachAggregatedUnit(const uint8_t* data, size_t length, size_t pos, size_t min_size, OnUnit on_unit) {
  while (pos + kLengthFieldSize <= length) {
    const size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += kLengthFieldSize;
    if (n < min_size || n > length - pos) break;
    on_unit(data + pos, n);
    pos += n;
  }
}

// Writes the units of one aggregation packet into buffer from pos on, each behind its size:
// p, then those queued after it up to the one marked last_fragment. on_unit sees each packet
// entry as it goes. Returns the end of what it wrote.
template <class Packet, class OnUnit>
size_t WriteAggregatedUnits(uint8_t* buffer, size_t pos, Packet p, std::deque<Packet>& queue,
                            const uint8_t* payload, OnUnit on_unit) {
  while (true) {
    on_unit(p);
    buffer[pos] = static_cast<uint8_t>(p.size >> 8);
    buffer[pos + 1] = static_cast<uint8_t>(p.size);
    std::memcpy(buffer + pos + kLengthFieldSize, payload + p.offset, p.size);
    pos += kLengthFieldSize + p.size;
    if (p.last_fragment || queue.empty()) break;
    p = queue.front();
    queue.pop_front();
  }
  return pos;
}

}  // namespace nal
}  // namespace webrtc
