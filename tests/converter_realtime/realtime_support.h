#pragma once
// What the live-conversion tests share: the items of a meeting recording read back as the RTP
// packets a live meeting would deliver, and their replay at the recording's own pace.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "meeting_recording.h"
#include "recording_items.h"

namespace realtime {

// One item of the recording: a whole RTP packet, its time from the first one.
using Packet = recordings::FileItem;

// Every item of the recording in file order; empty when it cannot be read.
std::vector<Packet> packetsOf(const std::string& recording);

// Calls send for every packet when its time has come (measured from the call).
void replayAtPace(const std::vector<Packet>& packets, const std::function<void(const Packet&)>& send);

}  // namespace realtime
