// H.265 RTP packets (5% of them swapped with a neighbour) made into frames by the RTP video
// source, next to a plain depacketiser written here that does the least of the same work:
// parse the header, put the packets back in sequence order, join single, aggregated and
// fragmented NAL units into Annex-B frames at the marker. Both run on the calling thread and
// are timed by CPU seconds over the same packets (the source is made inside its run, the plain
// one has no start-up); they must make the same number of frames. Pairs alternate their order.
//   bench_rtp_source [frames=3000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench_pairs.h"
#include "encoded_frame_transport.h"
#include "rtc/rtp/rtp_format.h"
#include "rtp/video_source.h"

namespace {

class CountingSink : public EncodedFrameTransport {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t*, uint32_t length, int, int, int,
                     uint64_t, bool, uint8_t) override {
    ++frames;
    bytes += length;
    return 0;
  }
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

std::vector<uint8_t> nal(uint8_t type, size_t size, uint32_t seed) {
  std::vector<uint8_t> n(size);
  n[0] = static_cast<uint8_t>(type << 1);
  n[1] = 1;
  for (size_t i = 2; i < size; ++i) {
    seed = seed * 1103515245u + 12345;
    n[i] = static_cast<uint8_t>((seed >> 16) | 1);
  }
  return n;
}

// A 30 fps H.265 stream: a key frame every 60 frames, frames of 3 to 12 KB, 1200-byte payloads.
std::vector<std::vector<uint8_t>> makeStream(int frames) {
  std::vector<std::vector<uint8_t>> packets;
  uint16_t seq = 60000;
  std::vector<uint8_t> buf(1200);
  for (int i = 0; i < frames; ++i) {
    const bool key = i % 60 == 0;
    std::vector<std::vector<uint8_t>> units;
    if (key) units = {nal(32, 24, i), nal(33, 40, i + 1), nal(34, 8, i + 2), nal(19, 12000, i + 3)};
    else units = {nal(1, 3000 + (i % 7) * 300, i)};
    std::vector<uint8_t> data;
    webrtc::RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
      frag.fragmentationOffset[k] = data.size();
      frag.fragmentationLength[k] = units[k].size();
      data.insert(data.end(), units[k].begin(), units[k].end());
    }
    std::unique_ptr<webrtc::RtpPacketizer> p(webrtc::RtpPacketizer::Create(
        webrtc::kRtpVideoH265, buf.size(), key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta));
    p->SetPayloadData(data.data(), data.size(), &frag);
    size_t n = 0;
    bool last = false;
    const uint32_t ts = 0xfff00000u + 3000u * static_cast<uint32_t>(i);
    while (p->NextPacket(buf.data(), &n, &last)) {
      std::vector<uint8_t> pkt = {0x80, static_cast<uint8_t>((last ? 0x80 : 0) | 119),
                                  static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                  static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                                  static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                                  1, 2, 3, 4};
      pkt.insert(pkt.end(), buf.begin(), buf.begin() + n);
      packets.push_back(std::move(pkt));
      ++seq;
    }
  }
  // 5%: every 20th packet changes places with the one after it.
  for (size_t i = 10; i + 1 < packets.size(); i += 20) std::swap(packets[i], packets[i + 1]);
  return packets;
}

// The reference: a reorder buffer by unwrapped sequence number and an RFC 7798 depacketiser.
class PlainDepacketiser {
 public:
  void input(const uint8_t* p, size_t n) {
    if (n < 12 || (p[0] >> 6) != 2) return;
    size_t header = 12 + 4 * (p[0] & 0x0f);
    if (p[0] & 0x10) {
      if (n < header + 4) return;
      header += 4 + 4 * ((p[header + 2] << 8) | p[header + 3]);
    }
    size_t end = n;
    if (p[0] & 0x20) end -= p[n - 1];
    if (header >= end) return;
    const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    int64_t s = seq;
    if (next_ >= 0) {
      s = next_ + static_cast<int16_t>(seq - static_cast<uint16_t>(next_));
      if (s < next_) return;  // late
    } else {
      next_ = s;
    }
    Held& h = held_[s];
    h.marker = (p[1] & 0x80) != 0;
    h.payload.assign(p + header, p + end);
    while (!held_.empty() && held_.begin()->first == next_) {
      take(held_.begin()->second);
      held_.erase(held_.begin());
      ++next_;
    }
    if (held_.size() > 128) next_ = held_.begin()->first;  // a loss: go on after it
  }
  uint64_t frames = 0, bytes = 0;

 private:
  struct Held {
    bool marker = false;
    std::vector<uint8_t> payload;
  };
  void nal(const uint8_t* d, size_t n) {
    static const uint8_t start[4] = {0, 0, 0, 1};
    frame_.insert(frame_.end(), start, start + 4);
    frame_.insert(frame_.end(), d, d + n);
  }
  void take(const Held& h) {
    const uint8_t* d = h.payload.data();
    const size_t n = h.payload.size();
    if (n < 3) return;
    const int type = (d[0] >> 1) & 0x3f;
    if (type == 48) {
      for (size_t at = 2; at + 2 <= n;) {
        const size_t len = (d[at] << 8) | d[at + 1];
        if (at + 2 + len > n) break;
        nal(d + at + 2, len);
        at += 2 + len;
      }
    } else if (type == 49) {
      if (d[2] & 0x80) {
        const uint8_t header[2] = {static_cast<uint8_t>((d[0] & 0x81) | ((d[2] & 0x3f) << 1)), d[1]};
        nal(header, 2);
      }
      frame_.insert(frame_.end(), d + 3, d + n);
    } else {
      nal(d, n);
    }
    if (h.marker) {
      ++frames;
      bytes += frame_.size();
      frame_.clear();
    }
  }
  int64_t next_ = -1;
  std::map<int64_t, Held> held_;
  std::vector<uint8_t> frame_;
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 3000;
  const auto packets = makeStream(frames);

  const int rounds = 3;
  uint64_t oursFrames = 0, plainFrames = 0;
  const benchutil::PairResult r = benchutil::runPairs(
      benchutil::pairCount(),
      [&] {
        CountingSink sink;
        const double start = benchutil::processCpuSeconds();
        for (int k = 0; k < rounds; ++k) {
          std::unique_ptr<VideoSource> source(VideoSource::create(VideoSource::kRtpJitter, "bench"));
          source->setCodec(vexo::ovk::kH265, false);
          source->setTransport(&sink);
          for (const auto& p : packets) source->inputRtp(p.data(), static_cast<uint32_t>(p.size()), 0, 0);
        }
        const double cpu = benchutil::processCpuSeconds() - start;
        oursFrames = sink.frames;
        return sink.frames > 0 ? cpu : -1;
      },
      [&] {
        uint64_t made = 0;
        const double start = benchutil::processCpuSeconds();
        for (int k = 0; k < rounds; ++k) {
          PlainDepacketiser plain;
          for (const auto& p : packets) plain.input(p.data(), p.size());
          made += plain.frames;
        }
        const double cpu = benchutil::processCpuSeconds() - start;
        plainFrames = made;
        return made > 0 ? cpu : -1;
      });
  std::printf("bench_rtp_source: %zu H.265 packets, %d frames a round, 5%% reordered, %d rounds a run, one thread:\n",
              packets.size(), frames, rounds);
  std::printf("  frames out: ours %llu, plain depacketiser %llu, of %d\n", static_cast<unsigned long long>(oursFrames),
              static_cast<unsigned long long>(plainFrames), frames * rounds);
  const benchutil::Spread o = r.oursSpread();
  if (o.ok()) std::printf("  ours: %.0f packets/s of CPU (median)\n", packets.size() * rounds / o.median);
  benchutil::reportPairs("bench_rtp_source", "RTP H.265 to frames, CPU ours/plain depacketiser", r, 0);
  return oursFrames + rounds >= static_cast<uint64_t>(frames) * rounds && oursFrames == plainFrames &&
                 r.ratioSpread().ok()
             ? 0
             : 1;
}
