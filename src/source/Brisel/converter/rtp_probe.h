#pragma once
// Just enough of an RTP video packet for statistics: header fields, where the payload starts,
// whether it starts or ends a frame, whether it belongs to a key frame and, when the packet
// carries it, the picture size (H.264 sequence parameter set, VP8 key-frame header).
#include <cstdint>

#include "comm/ovk_types.h"

struct RtpVideoProbe {
  vexo::ovk::VideoCodec codec = vexo::ovk::kH264;
  uint8_t payloadType = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
  bool firstPacket = false;
  bool keyFrame = false;
  uint16_t width = 0;
  uint16_t height = 0;

  // False for anything that is not a well-formed RTP packet.
  bool parse(const uint8_t* packet, uint32_t length);

 private:
  void probeH264(const uint8_t* p, uint32_t n);
  void probeVp8(const uint8_t* p, uint32_t n);
};

// Picture size from an H.264 sequence parameter set NAL unit (header byte included); false
// when it cannot be read.
bool h264SpsSize(const uint8_t* nal, uint32_t length, uint16_t& width, uint16_t& height);
