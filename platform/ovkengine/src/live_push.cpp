// The meeting server's side of a live stream, which the simulated engine plays: once the web
// service has handed out a live's push address, the room's focus video (the simulated picture
// of the participant the room data "meeting_focusVideo" names) and the room's sound (the open
// microphones' tones, AAC) are encoded and pushed there as
// FLV over RTMP, in real time, on a thread of its own, until the live is stopped.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "ovkengine/ovk_test_control.h"
#include "rtp_media.h"
#include "sim_core.h"

namespace vexo {
namespace ovk {
namespace sim {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 15;
constexpr int kBitrate = 400 * 1000;
constexpr int kSoundRate = 48000;
constexpr double kToneAmplitude = 0.12;   // of each participant's tone in the pushed sound
// How long connecting and each write may block before the push gives up (microseconds).
const char kNetTimeoutUs[] = "5000000";
// After a stop the push may still end its stream (drain, trailer) for this long; a connect or
// write the network holds up beyond it is interrupted.
constexpr int64 kStopGraceMs = 1000;

// One stream of the push: its encoder, its stream in the output and the frame the encoder is
// fed from.
struct EncodedStream {
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;

  void free() {
    av_frame_free(&frame);
    avcodec_free_context(&enc);
  }
};

// One room's push. The thread owns every FFmpeg object; the others only read the counters and
// set the stop flag. A connect or write that the network holds up is interrupted once the stop
// is older than kStopGraceMs, so the thread ends soon after it is set.
class LivePush {
 public:
  LivePush(std::string url, std::string label, RoomId roomId)
      : url_(std::move(url)), label_(std::move(label)), roomId_(std::move(roomId)) {
    thread_ = std::thread([this] { run(); });
  }
  // Waits for the thread: only for a push whose thread has ended or was asked to stop (one still
  // running at the end of the process is interrupted at once: its stop time stays 0).
  ~LivePush() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64 frames() const { return failed_ ? -1 : frames_.load(); }
  // Asks the thread to end the stream; it does not wait.
  void requestStop() {
    stopAtMs_ = nowMs();
    stop_ = true;
  }
  // Whether the thread has ended (joining it then waits for nothing).
  bool ended() const { return ended_; }

 private:
  static int64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // FFmpeg's interrupt callback: a blocking network call gives up once the stop's grace is over.
  static int interrupted(void* opaque) {
    const auto* self = static_cast<const LivePush*>(opaque);
    return self->stop_ && nowMs() - self->stopAtMs_ >= kStopGraceMs ? 1 : 0;
  }

  void run() {
    runStream();
    ended_ = true;
  }
  void runStream() {
    if (!open()) {
      failed_ = true;
      close();
      return;
    }
    std::vector<uint8> i420;
    const auto start = std::chrono::steady_clock::now();
    for (int64 n = 0; !stop_; ++n) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / kFps));
      drawTestPattern(i420, kWidth, kHeight, "Live", label_, n * 1000 / kFps, hashOf(label_));
      if (!encode(&i420, n) || !soundUpTo((n + 1) * kSoundRate / kFps)) {
        failed_ = true;
        break;
      }
      frames_ = n + 1;
    }
    if (!failed_) {
      encode(nullptr, 0);   // drain
      encodeSound(nullptr);
    }
    if (header_) av_write_trailer(out_);
    close();
  }

  bool open() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLV1);
    if (!codec || avformat_alloc_output_context2(&out_, nullptr, "flv", url_.c_str()) < 0 || !out_) return false;
    AVCodecContext* enc = picture_.enc = avcodec_alloc_context3(codec);
    if (!enc) return false;
    enc->width = kWidth;
    enc->height = kHeight;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, kFps};
    enc->framerate = AVRational{kFps, 1};
    enc->bit_rate = kBitrate;
    enc->gop_size = kFps;
    if (!openStream(picture_, codec) || !openSound()) return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", kNetTimeoutUs, 0);
    out_->interrupt_callback = AVIOInterruptCB{&LivePush::interrupted, this};
    const int opened = avio_open2(&out_->pb, url_.c_str(), AVIO_FLAG_WRITE, &out_->interrupt_callback, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    if (avformat_write_header(out_, nullptr) < 0) return false;
    header_ = true;
    AVFrame* frame = picture_.frame = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame || !packet_) return false;
    frame->format = enc->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    return av_frame_get_buffer(frame, 0) >= 0;
  }

  // Opens the stream's encoder for the output and adds the stream to it, in the encoder's time
  // base.
  bool openStream(EncodedStream& s, const AVCodec* codec) {
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(s.enc, codec, nullptr) < 0) return false;
    s.stream = avformat_new_stream(out_, nullptr);
    if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, s.enc) < 0) return false;
    s.stream->time_base = s.enc->time_base;
    return true;
  }

  // The room's sound: AAC, mono, beside the picture.
  bool openSound() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    AVCodecContext* enc = sound_.enc = avcodec_alloc_context3(codec);
    if (!enc) return false;
    enc->sample_rate = kSoundRate;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->bit_rate = 64000;
    enc->time_base = AVRational{1, kSoundRate};
    if (!openStream(sound_, codec)) return false;
    sound_.frame = allocSound(enc);
    return sound_.frame != nullptr;
  }

  // The tones of the participants whose microphones are open, mixed, as the meeting
  // recordings carry them: 300 Hz, 450 Hz, ... in join order.
  void roomTones(std::vector<double>& tones) {
    tones.clear();
    Core& c = Core::get();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    auto it = c.servers.find(roomId_);
    if (it == c.servers.end()) return;
    size_t index = 0;
    for (const SimUser& u : it->second->users) {
      if (u.local) continue;
      if (u.mic == ms_opened) tones.push_back(participantToneHz(index));
      ++index;
    }
  }

  // Encodes the room's sound up to sample `until`.
  bool soundUpTo(int64 until) {
    std::vector<double> tones;
    roomTones(tones);
    const int n = sound_.enc->frame_size > 0 ? sound_.enc->frame_size : 1024;
    while (samples_ + n <= until) {
      AVFrame* frame = sound_.frame;
      if (av_frame_make_writable(frame) < 0) return false;
      mixTones(tones, kToneAmplitude, samples_, kSoundRate, n, reinterpret_cast<float*>(frame->data[0]));
      frame->pts = samples_;
      samples_ += n;
      if (!encodeSound(frame)) return false;
    }
    return true;
  }

  bool encodeSound(AVFrame* frame) {
    return encodeInto(out_, sound_.stream, sound_.enc, frame, packet_);
  }

  // One frame (null drains the encoder); false when the stream can not take it.
  bool encode(const std::vector<uint8>* i420, int64 n) {
    if (i420) {
      if (!fillPicture(picture_.frame, i420->data(), kWidth, kHeight)) return false;
      picture_.frame->pts = n;
    }
    return encodeInto(out_, picture_.stream, picture_.enc, i420 ? picture_.frame : nullptr, packet_);
  }

  void close() {
    av_packet_free(&packet_);
    picture_.free();
    sound_.free();
    if (out_) {
      if (out_->pb) avio_closep(&out_->pb);
      avformat_free_context(out_);
      out_ = nullptr;
    }
  }

  const std::string url_;
  const std::string label_;
  const RoomId roomId_;
  // Used on the push's own thread only (opened, fed and closed by run):
  AVFormatContext* out_ = nullptr;
  EncodedStream picture_;
  EncodedStream sound_;
  int64 samples_ = 0;   // sound samples encoded so far
  AVPacket* packet_ = nullptr;
  bool header_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int64> stopAtMs_{0};  // when requestStop was called, set before stop_
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64> frames_{0};
  std::thread thread_;
};

// The pushes by room, and the pushes asked to stop whose threads may still be ending. Stopping
// never waits for a thread (it is called on the GUI thread, and the network may hold the thread
// up until its time-out): an ended thread is joined when another push starts or stops, and the
// rest when the process ends. Guards both lists; a push is started and ended outside the
// engine's lock.
std::mutex g_pushesLock;
std::map<RoomId, std::unique_ptr<LivePush>> g_pushes;  // guarded by g_pushesLock
std::vector<std::unique_ptr<LivePush>> g_stopping;     // guarded by g_pushesLock

// Joins the stopped pushes whose threads have ended; g_pushesLock held.
void reapStopped() {
  g_stopping.erase(std::remove_if(g_stopping.begin(), g_stopping.end(),
                                  [](const std::unique_ptr<LivePush>& p) { return p->ended(); }),
                   g_stopping.end());
}

}  // namespace
}  // namespace sim

namespace test {

using sim::Core;
using sim::ServerRoom;

int startLivePush(const RoomId& roomId, const std::string& publishUrl) {
  Core& c = Core::get();
  std::string label;
  {
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    c.logCall("test::startLivePush", sim::Args().s("roomId", roomId).s("url", sim::loggableUrl(publishUrl)).str());
    if (roomId.empty() || publishUrl.rfind("rtmp://", 0) != 0 || publishUrl.size() <= 7) return kErrInvalidParam;
    const ServerRoom& s = c.server(roomId);
    auto focus = s.appData.find("meeting_focusVideo");
    label = focus == s.appData.end() ? roomId : focus->second.first;
  }
  std::lock_guard<std::mutex> lock(sim::g_pushesLock);
  sim::reapStopped();
  if (sim::g_pushes.count(roomId)) return kErrAlreadyPublished;
  sim::g_pushes[roomId] = std::make_unique<sim::LivePush>(publishUrl, label, roomId);
  return kOk;
}

int stopLivePush(const RoomId& roomId) {
  std::lock_guard<std::mutex> lock(sim::g_pushesLock);
  sim::reapStopped();
  auto it = sim::g_pushes.find(roomId);
  if (it == sim::g_pushes.end()) return kErrNotPublished;
  it->second->requestStop();
  sim::g_stopping.push_back(std::move(it->second));
  sim::g_pushes.erase(it);
  return kOk;
}

int livePushesEnding() {
  std::lock_guard<std::mutex> lock(sim::g_pushesLock);
  sim::reapStopped();
  return int(sim::g_stopping.size());
}

int64 livePushFrames(const RoomId& roomId) {
  std::lock_guard<std::mutex> lock(sim::g_pushesLock);
  auto it = sim::g_pushes.find(roomId);
  return it == sim::g_pushes.end() ? -1 : it->second->frames();
}

}  // namespace test
}  // namespace ovk
}  // namespace vexo
