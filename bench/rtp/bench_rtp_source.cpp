// Packets per second through the RTP video source (H.265, 5% of the packets swapped with a
// neighbour), next to the bare RTP header parse rate over the same packets, in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "encoded_frame_transport.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "rtp/video_source.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 3000;
  const auto packets = makeStream(frames);

  webrtc::RtpHeaderParser parser;
  parser.RegisterRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
  webrtc::RTPHeader header;
  uint64_t parsed = 0;
  const int rounds = 20;
  auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : packets) parsed += parser.Parse(p.data(), p.size(), &header) ? 1 : 0;
  }
  const double parse_rate = parsed / seconds(start);

  CountingSink sink;
  start = Clock::now();
  uint64_t taken = 0;
  const int source_rounds = 3;
  for (int r = 0; r < source_rounds; ++r) {
    std::unique_ptr<VideoSource> source(VideoSource::create(VideoSource::kRtpJitter, "bench"));
    source->setCodec(vexo::ovk::kH265, false);
    source->setTransport(&sink);
    for (const auto& p : packets) {
      if (source->inputRtp(p.data(), static_cast<uint32_t>(p.size()), 0, 0) >= 0) ++taken;
    }
  }
  const double source_rate = taken / seconds(start);

  std::printf("bench_rtp_source: %zu packets, %d frames a round, 5%% reordered\n", packets.size(),
              frames);
  std::printf("  RTP video source      %12.0f packets/s  (%llu of %d frames out)\n", source_rate,
              static_cast<unsigned long long>(sink.frames), frames * source_rounds);
  std::printf("  bare header parse     %12.0f packets/s  (reference)\n", parse_rate);
  std::printf("  ratio                 %12.3f\n", source_rate / parse_rate);
  return sink.frames + source_rounds >= static_cast<uint64_t>(frames) * source_rounds ? 0 : 1;
}
