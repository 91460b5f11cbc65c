#include "realtime_support.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "IKpxFile.h"
#include "media_probe.h"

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

std::vector<double> tonePowers(const std::vector<int16_t>& pcm, int participants, double begin, double end) {
  std::vector<double> powers;
  const size_t from = size_t(begin * 16000), to = size_t(end * 16000);
  for (int i = 0; i < participants; ++i)
    powers.push_back(mixtest::tonePower(pcm, from, to, recordings::participantTone(i)));
  return powers;
}

double colourDistance(const double mean[3], const recordings::Rgb& c) {
  const double dr = mean[0] - c.r, dg = mean[1] - c.g, db = mean[2] - c.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

}  // namespace realtime
