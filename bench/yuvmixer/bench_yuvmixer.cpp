// Milliseconds per composed 1280x720 view with 1, 4, 9, 16 and 25 inputs of 640x360, our
// mixer next to ffmpeg's xstack filter with nearest-neighbour scaling on the same pictures,
// both single-threaded. ffmpeg's start-up is taken out by also timing a one-frame run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "yuv_mixer_generic.h"

namespace {

constexpr int kInW = 640, kInH = 360, kFrames = 60;

rtc::scoped_refptr<webrtc::I420Buffer> picture(int index) {
  auto b = webrtc::I420Buffer::Create(kInW, kInH);
  for (int y = 0; y < kInH; ++y)
    for (int x = 0; x < kInW; ++x) b->MutableDataY()[y * b->StrideY() + x] = static_cast<uint8_t>((x + y + index * 7) & 0xff);
  for (int y = 0; y < kInH / 2; ++y)
    for (int x = 0; x < kInW / 2; ++x) {
      b->MutableDataU()[y * b->StrideU() + x] = static_cast<uint8_t>(x + index);
      b->MutableDataV()[y * b->StrideV() + x] = static_cast<uint8_t>(y + index);
    }
  return b;
}

class CountingListener : public YUVFrameTransport {
 public:
  int onFrame(const webrtc::VideoFrame&, bool) override { return ++views, 0; }
  int onFrame(const uint8_t*, uint32_t, int, int, int, int, uint64_t, bool) override { return 0; }
  ~CountingListener() override {}
  int views = 0;
};

double oursMsPerView(int n) {
  std::unique_ptr<SWYUVMixerImp> mixer(new SWYUVMixerImp());
  mixer->setViewSize(1280, 720);
  mixer->setRealTime(false);
  CountingListener out;
  mixer->setTransport(&out);
  std::vector<std::shared_ptr<YUVFrameTransport>> inputs;
  for (int i = 0; i < n; ++i) inputs.push_back(mixer->addOverlayVideo("in" + std::to_string(100 + i), 0, 0.0f, 0.0f, 0.5f, 0.5f));
  mixer->setAutoLayout(true);
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(picture(i));
  auto feed = [&](int f) {
    for (auto& in : inputs)
      in->onFrame(webrtc::VideoFrame(pictures[f % 4], 0, 1000 + f * 40, webrtc::kVideoRotation_0), false);
  };
  feed(0);
  mixer->runCycle();  // first view: layer pictures are made
  const auto start = std::chrono::steady_clock::now();
  for (int f = 1; f <= kFrames; ++f) {
    feed(f);
    mixer->runCycle();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return out.views > 1 ? ms / (out.views - 1) : -1;
}

double runMs(const std::vector<std::string>& args) {
  const benchutil::ChildRun run = benchutil::runChild(args);
  return run.exitCode == 0 ? run.wallMs : -1;
}

double ffmpegMsPerView(int n, const std::string& raw) {
  int columns = 1, rows = 1;
  while (columns * rows < n) (columns == rows) ? ++columns : ++rows;
  const int cw = 1280 / columns, ch = 720 / rows;
  std::string graph, stack, layout;
  for (int i = 0; i < n; ++i) {
    graph += "[" + std::to_string(i) + ":v]scale=" + std::to_string(cw) + ":" + std::to_string(ch) +
             ":flags=neighbor[s" + std::to_string(i) + "];";
    stack += "[s" + std::to_string(i) + "]";
    layout += (i ? "|" : "") + std::to_string((i % columns) * cw) + "_" + std::to_string((i / columns) * ch);
  }
  if (n == 1) graph += "[s0]pad=1280:720";
  else graph += stack + "xstack=inputs=" + std::to_string(n) + ":layout=" + layout + ":fill=black";
  auto args = [&](int frames) {
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1",
                                  "-filter_complex_threads", "1"};
    for (int i = 0; i < n; ++i) {
      for (const char* s : {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x360", "-i"}) a.push_back(s);
      a.push_back(raw);
    }
    for (const char* s : {"-filter_complex"}) a.push_back(s);
    a.push_back(graph);
    for (const char* s : {"-frames:v"}) a.push_back(s);
    a.push_back(std::to_string(frames));
    for (const char* s : {"-f", "null", "-"}) a.push_back(s);
    return a;
  };
  const double one = runMs(args(1));
  const double all = runMs(args(kFrames + 1));
  if (one < 0 || all < 0) return -1;
  return (all - one) / kFrames;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_yuvmixer_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string raw = std::string(tmpl) + "/in.yuv";
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (!f) return 1;
  for (int i = 0; i <= kFrames + 1; ++i) {
    auto p = picture(i % 4);
    std::fwrite(p->DataY(), 1, p->size(), f);
  }
  std::fclose(f);
  std::printf("composed 1280x720 view, inputs 640x360, ms per view (lower is better)\n");
  std::printf("%-7s %12s %24s\n", "inputs", "ours", "ffmpeg xstack neighbor");
  for (int n : {1, 4, 9, 16, 25}) {
    const double ours = oursMsPerView(n);
    const double ref = ffmpegMsPerView(n, raw);
    std::printf("%-7d %12.3f %24.3f\n", n, ours, ref);
  }
  std::remove(raw.c_str());
  rmdir(tmpl);
  return 0;
}
