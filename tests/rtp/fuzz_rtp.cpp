// Packets from outside into the RTP header parser, every depacketiser, and a run of them
// through the video source (reorder buffer and frame assembler included).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/rtp/rtp_format.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "video_source_jitter.h"

namespace {
class NullSink : public EncodedFrameTransport {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t* data, uint32_t length, int, int, int,
                     uint64_t, bool, uint8_t) override {
    // Touch every byte, so that a frame built from freed or unset memory shows.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<int>(sum & 1);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  webrtc::RtpHeaderParser parser;
  for (uint8_t id = 1; id <= 5; ++id) {
    parser.RegisterRtpHeaderExtension(static_cast<webrtc::RTPExtensionType>(id), id);
  }
  webrtc::RTPHeader header;
  parser.Parse(data, size, &header);
  for (int type = webrtc::kRtpVideoGeneric; type <= webrtc::kRtpVideoVp9; ++type) {
    std::unique_ptr<webrtc::RtpDepacketizer> d(
        webrtc::RtpDepacketizer::Create(static_cast<webrtc::RtpVideoCodecTypes>(type)));
    webrtc::RtpDepacketizer::ParsedPayload out;
    if (d && d->Parse(&out, data, size) && out.payload_length) {
      volatile uint8_t last = out.payload[out.payload_length - 1];
      (void)last;
    }
  }

  // The input as a frame of up to four units for every packetiser; each packet must fit and
  // read back.
  {
    webrtc::RTPFragmentationHeader frag;
    const size_t units = 1 + mode % 4;
    frag.VerifyAndAllocateFragmentationHeader(units);
    for (size_t i = 0; i < units; ++i) {
      frag.fragmentationOffset[i] = size * i / units;
      frag.fragmentationLength[i] = size / units;
    }
    const size_t max_len = 8 + data[0] * 8;
    std::vector<uint8_t> buf(max_len);
    for (int type = webrtc::kRtpVideoGeneric; type <= webrtc::kRtpVideoH265; ++type) {
      const auto t = static_cast<webrtc::RtpVideoCodecTypes>(type);
      std::unique_ptr<webrtc::RtpPacketizer> p(
          webrtc::RtpPacketizer::Create(t, max_len, webrtc::kVideoFrameKey));
      std::unique_ptr<webrtc::RtpDepacketizer> d(webrtc::RtpDepacketizer::Create(t));
      if (!p || !d) continue;
      p->SetPayloadData(data, size, &frag);
      size_t n = 0;
      bool last = false;
      while (p->NextPacket(buf.data(), &n, &last)) {
        if (n > max_len) __builtin_trap();
        webrtc::RtpDepacketizer::ParsedPayload out;
        d->Parse(&out, buf.data(), n);
      }
    }
  }

  // The rest as packets: a 16-bit length before each.
  static const vexo::ovk::VideoCodec codecs[] = {vexo::ovk::kH264, vexo::ovk::kH265,
                                                 vexo::ovk::kVp8, vexo::ovk::kVp9};
  NullSink sink;
  VideoSourceJitter source(false, "fuzz");
  source.setCodec(codecs[mode & 3], (mode & 4) != 0);
  source.setUseRtpTimestamp((mode & 8) != 0);
  source.setTransport(&sink);
  size_t pos = 0;
  while (pos + 2 <= size) {
    const size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) break;
    source.inputRtp(data + pos, static_cast<uint32_t>(n), 0, 0);
    if (mode & 16) source.outputFrame();
    pos += n;
  }
  while (source.outputFrame()) {
  }
  return 0;
}
