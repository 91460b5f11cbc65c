#pragma once
// The dump-reading steps of IFileTransfer, apart so that tests can feed them crafted records.
#include <cstdint>
#include <istream>

#include "IKpxFile.h"

namespace rtpdump {

// Fixed sizes: one record's packet, and one assembled frame.
constexpr uint32_t kPacketBuffer = 2048;
constexpr uint32_t kFrameBuffer = 819200;

enum class ReadResult {
  kOk,        // a packet (or frame) is in the buffer
  kEnd,       // the stream ended at a record boundary
  kBad,       // a record that is cut short or announces a length the buffer cannot take
  kDropped,   // packets were read but gave no usable frame (too large, not decodable)
};

// One record into buffer (kPacketBuffer bytes). time is the writer's time stamp, audio
// tells a record of any kind but 0.
ReadResult readAPacket(std::istream& in, uint8_t* buffer, uint32_t& length, uint64_t& time, bool& audio);

// The H.264 packets of one RTP time stamp as Annex B (a start code before every NAL unit)
// into frame, which holds capacity bytes. A frame ends at the packet with the RTP marker or
// before the first packet of a later time stamp, which stays in the stream for the next
// call. Audio records and packets that do not parse as H.264 RTP are skipped. frameTime is
// the frame's RTP time stamp. packet is the kPacketBuffer-byte scratch for the records.
ReadResult readAFrame(std::istream& in, uint8_t* frame, uint32_t capacity, uint32_t& frameLength,
                      uint64_t& frameTime, IKpxFile::StatsItem& item, uint8_t* packet);

}  // namespace rtpdump
