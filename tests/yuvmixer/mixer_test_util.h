#pragma once
// Solid pictures, pixel probes and a mixer driven cycle by cycle, for the mixer tests.
#include <cstdint>
#include <memory>
#include <string>

#include "rtc/video/video_frame.h"
#include "rtc/video/video_frame_buffer.h"
#include "video_test_util.h"
#include "yuv_image.h"
#include "yuv_mixer_generic.h"

namespace mtest {

struct Yuv {
  int y, u, v;
};

inline rtc::scoped_refptr<webrtc::I420Buffer> solid(int w, int h, Yuv c) {
  auto b = webrtc::I420Buffer::Create(w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) b->MutableDataY()[r * b->StrideY() + x] = static_cast<uint8_t>(c.y);
  for (int r = 0; r < (h + 1) / 2; ++r)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      b->MutableDataU()[r * b->StrideU() + x] = static_cast<uint8_t>(c.u);
      b->MutableDataV()[r * b->StrideV() + x] = static_cast<uint8_t>(c.v);
    }
  return b;
}

inline Yuv at(const webrtc::VideoFrameBuffer& b, int x, int y) {
  return Yuv{b.DataY()[y * b.StrideY() + x], b.DataU()[(y / 2) * b.StrideU() + x / 2],
             b.DataV()[(y / 2) * b.StrideV() + x / 2]};
}

// Within tol of each component (codecs and colour conversions round).
inline bool near(Yuv a, Yuv b, int tol = 0) {
  return std::abs(a.y - b.y) <= tol && std::abs(a.u - b.u) <= tol && std::abs(a.v - b.v) <= tol;
}

constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kWhite{235, 128, 128};

inline webrtc::VideoFrame frameOf(const rtc::scoped_refptr<webrtc::I420Buffer>& b, int64_t ts, int rotation = 0) {
  return webrtc::VideoFrame(b, static_cast<uint32_t>(ts), ts, webrtc::ToVideoRotation(rotation));
}

// The software mixer without its thread: the test runs each cycle itself.
struct DrivenMixer {
  std::unique_ptr<SWYUVMixerImp> mixer{new SWYUVMixerImp()};
  std::shared_ptr<vtest::RawCollector> out = std::make_shared<vtest::RawCollector>();

  DrivenMixer(int w, int h, bool paced = false) {
    mixer->setViewSize(w, h);
    mixer->setRealTime(paced);
    mixer->setTransport(std::weak_ptr<YUVFrameTransport>(out));
  }
  // Cycles until a view comes out (at most n); the last view or null.
  rtc::scoped_refptr<webrtc::I420Buffer> cycle(int n = 4) {
    const size_t before = out->frames().size();
    for (int i = 0; i < n && out->frames().size() == before; ++i) mixer->runCycle();
    auto frames = out->frames();
    return frames.size() > before ? frames.back().picture : nullptr;
  }
};

}  // namespace mtest
