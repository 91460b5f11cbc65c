#include "realtime_support.h"

#include <chrono>
#include <thread>

#include "IKpxFile.h"

namespace realtime {

std::vector<Packet> packetsOf(const std::string& recording) {
  std::vector<Packet> packets;
  IKpxReader* reader = IKpxReader::create(recording, false);
  if (!reader) return packets;
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t first = 0;
  for (;;) {
    Packet p;
    uint32_t time = 0, length = static_cast<uint32_t>(buf.size());
    std::string params;
    if (reader->getMediaData(p.ssrc, p.kind, time, buf.data(), length, params) != 0) break;
    if (packets.empty()) first = time;
    p.timeMs = time - first;
    p.data.assign(reinterpret_cast<const char*>(buf.data()), length);
    packets.push_back(std::move(p));
  }
  IKpxReader::destroy(reader);
  return packets;
}

void replayAtPace(const std::vector<Packet>& packets, const std::function<void(const Packet&)>& send) {
  const auto start = std::chrono::steady_clock::now();
  for (const Packet& p : packets) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(p.timeMs));
    send(p);
  }
}

}  // namespace realtime
