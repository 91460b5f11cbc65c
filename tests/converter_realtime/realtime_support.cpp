/*
 * Reads a recording's items into memory through a short-lived reader, and replays such packets on
 * the calling thread.
 */
#include "realtime_support.h"

#include <chrono>
#include <thread>

#include "IKpxFile.h"

namespace realtime {

std::vector<Packet> packetsOf(const std::string& recording) {
  IKpxReader* reader = IKpxReader::create(recording, false);
  if (!reader) return std::vector<Packet>();
  std::vector<Packet> packets = recordings::readItems(*reader);
  IKpxReader::destroy(reader);
  return packets;
}

void replayAtPace(const std::vector<Packet>& packets, const std::function<void(const Packet&)>& send) {
  const auto start = std::chrono::steady_clock::now();
  for (const Packet& p : packets) {
    // Deadlines count from the common start, so oversleeping or a slow send does not add up; an
    // overdue packet goes out at once.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(p.timeMs));
    send(p);
  }
}

}  // namespace realtime
