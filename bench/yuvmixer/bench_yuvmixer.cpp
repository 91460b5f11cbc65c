// CPU milliseconds per composed 1280x720 view with 1, 4, 9, 16 and 25 inputs of 640x360, our
// mixer next to ffmpeg's scale (nearest neighbour, as ours) and xstack filters. Both sides run
// on one thread: ours composes on the calling thread, ffmpeg gets -threads 1, -filter_threads 1
// and -filter_complex_threads 1. Ours is the process's CPU over the views after the first (which
// makes the layer pictures); ffmpeg's is a run of all the views less a run of the first one (its
// start-up, probing and graph set-up), so both count the same views.
// Ours gets its pictures as the conversion's decoders hand them: every input has pictures of its
// own in memory of its own (four, taken in turn, as a decoder's picture memory), lent for the
// call with the copy flag, so the input pays what it pays in a conversion (the picture scaled as
// it comes). ffmpeg reads four pictures once from a file and repeats them from memory with its
// loop filter, split to every input (the reading is in both of its runs, so it is not counted).
// Pairs alternate their order.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "codec_common.h"
#include "yuv_mixer_generic.h"

namespace {

constexpr int kInW = 640, kInH = 360, kFrames = 1500;
// The pictures each side composes over and over.
constexpr int kPictures = 4;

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
  // Every input's own picture memory, as its decoder's: lent, never shared with another input.
  std::vector<std::vector<rtc::scoped_refptr<webrtc::I420Buffer>>> memory(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int k = 0; k < kPictures; ++k) memory[i].push_back(picture(static_cast<int>(i) * kPictures + k));
  auto feed = [&](int f) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const webrtc::I420Buffer& p = *memory[i][f % kPictures];
      rtc::scoped_refptr<webrtc::VideoFrameBuffer> lent(new rtc::RefCountedObject<webrtc::LentPicture>(
          p.width(), p.height(), p.DataY(), p.StrideY(), p.DataU(), p.StrideU(), p.DataV(), p.StrideV()));
      inputs[i]->onFrame(webrtc::VideoFrame(lent, 0, 1000 + f * 40, webrtc::kVideoRotation_0), true);
    }
  };
  feed(0);
  mixer->runCycle();  // first view: layer pictures are made
  const double start = benchutil::processCpuSeconds();
  for (int f = 1; f <= kFrames; ++f) {
    feed(f);
    mixer->runCycle();
  }
  const double ms = (benchutil::processCpuSeconds() - start) * 1000;
  return out.views > 1 && ms > 0 ? ms / (out.views - 1) : -1;
}

double ffmpegMsPerView(int n, const std::string& raw) {
  int columns = 1, rows = 1;
  while (columns * rows < n) (columns == rows) ? ++columns : ++rows;
  const int cw = 1280 / columns, ch = 720 / rows;
  std::string graph = "[0:v]loop=loop=-1:size=" + std::to_string(kPictures) + ":start=0";
  if (n > 1) {
    graph += ",split=" + std::to_string(n);
    for (int i = 0; i < n; ++i) graph += "[i" + std::to_string(i) + "]";
  } else {
    graph += "[i0]";
  }
  graph += ";";
  std::string stack, layout;
  for (int i = 0; i < n; ++i) {
    graph += "[i" + std::to_string(i) + "]scale=" + std::to_string(cw) + ":" + std::to_string(ch) +
             ":flags=neighbor[s" + std::to_string(i) + "];";
    stack += "[s" + std::to_string(i) + "]";
    layout += (i ? "|" : "") + std::to_string((i % columns) * cw) + "_" + std::to_string((i / columns) * ch);
  }
  if (n == 1) graph += "[s0]pad=1280:720";
  else graph += stack + "xstack=inputs=" + std::to_string(n) + ":layout=" + layout + ":fill=black";
  auto args = [&](int frames) {
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1",
                                  "-filter_complex_threads", "1"};
    for (const char* s : {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x360", "-i"}) a.push_back(s);
    a.push_back(raw);
    for (const char* s : {"-filter_complex"}) a.push_back(s);
    a.push_back(graph);
    for (const char* s : {"-frames:v"}) a.push_back(s);
    a.push_back(std::to_string(frames));
    for (const char* s : {"-f", "null", "-"}) a.push_back(s);
    return a;
  };
  const double work = benchutil::childWorkCpu(args(kFrames + 1), args(1), "/dev/null");
  return work > 0 ? work * 1000 / kFrames : -1;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_yuvmixer_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string raw = std::string(tmpl) + "/in.yuv";
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (!f) return 1;
  for (int i = 0; i < kPictures; ++i) {
    auto p = picture(i);
    std::fwrite(p->DataY(), 1, p->size(), f);
  }
  std::fclose(f);
  std::printf("composed 1280x720 view, inputs 640x360; ours: %d pictures of each input's own, lent as a decoder"
              " lends them; ffmpeg: %d pictures looped and split to every input; one thread on each side, CPU ms"
              " per view:\n",
              kPictures, kPictures);
  bool ok = true;
  for (int n : {1, 4, 9, 16, 25}) {
    const benchutil::PairResult r =
        benchutil::runPairs(benchutil::pairCount(), [&] { return oursMsPerView(n); }, [&] { return ffmpegMsPerView(n, raw); });
    std::printf("  %2d inputs: ours %s ms, ffmpeg xstack %s ms, ratio %s\n", n,
                benchutil::spreadText(r.oursSpread()).c_str(), benchutil::spreadText(r.referenceSpread()).c_str(),
                benchutil::spreadText(r.ratioSpread()).c_str());
    benchutil::reportRatio("bench_yuvmixer", "compose " + std::to_string(n) + " inputs, CPU ours/ffmpeg xstack",
                           r.ratioSpread(), 0);
    ok = ok && r.ratioSpread().ok();
  }
  std::remove(raw.c_str());
  rmdir(tmpl);
  return ok ? 0 : 1;
}
