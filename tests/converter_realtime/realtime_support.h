#pragma once
// What the live-conversion tests share: the items of a meeting recording read back as the RTP
// packets a live meeting would deliver, and their replay at the recording's own pace.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "meeting_recording.h"

namespace realtime {

struct Packet {
  uint32_t ssrc = 0;
  int kind = 0;       // 1 audio, 2 video
  uint32_t timeMs = 0;  // from the first packet
  std::string data;   // one whole RTP packet
};

// Every item of the recording in file order; empty when it cannot be read.
std::vector<Packet> packetsOf(const std::string& recording);

// Calls send for every packet when its time has come (measured from the call).
void replayAtPace(const std::vector<Packet>& packets, const std::function<void(const Packet&)>& send);

}  // namespace realtime
