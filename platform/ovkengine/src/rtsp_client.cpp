// The RTSP client: pulls a network camera's stream with libavformat on a worker thread of its
// own, decodes its pictures into I420 for the fake video capturer (and the sink set with
// setRender) and its sound into 16-bit PCM for the fake audio capturer. The listener hears the
// outcome of a start on the engine's thread, like every engine callback.
//
// Threads: start, stop and the setters run on the caller's (GUI) thread; the worker only reads
// the network and hands media over. The capturer pointers are guarded by the engine's core
// mutex, which the worker holds while it hands a frame to a capturer, so that a capturer that
// is detached or destroyed is never fed again. stop joins the worker without holding that
// mutex; the interrupt callback ends every blocking libavformat call once stopping is asked.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Start result of a client whose stream runs (any other value is a failure).
constexpr int kStartRunning = 1;
constexpr int64 kDefaultTimeoutMs = 5000;
constexpr char kProtocols[] = "rtsp,rtsps,rtp,udp,tcp,tls";
constexpr char kRenderDevice[] = "rtsp";

std::atomic<int64> g_timeoutMs{kDefaultTimeoutMs};

bool validRtspAddress(const std::string& a) {
  if (a.rfind("rtsp://", 0) != 0 && a.rfind("rtsps://", 0) != 0) return false;
  if (a.size() > 2048) return false;
  const size_t hostStart = a.find("://") + 3;
  size_t at = a.find('@', hostStart);
  const size_t slash = a.find('/', hostStart);
  if (at != std::string::npos && slash != std::string::npos && at > slash) at = std::string::npos;
  const size_t host = at == std::string::npos ? hostStart : at + 1;
  if (host >= a.size() || a[host] == '/' || a[host] == ':') return false;
  for (char ch : a)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f) return false;
  return true;
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// Ends a blocking libavformat call when stopping is asked or its deadline passed.
struct Interrupt {
  const std::atomic<bool>* stopping = nullptr;
  Clock::time_point deadline;
  bool timedOut = false;
  void arm() {
    deadline = Clock::now() + std::chrono::milliseconds(g_timeoutMs.load());
    timedOut = false;
  }
  static int callback(void* opaque) {
    auto* self = static_cast<Interrupt*>(opaque);
    if (self->stopping->load()) return 1;
    if (Clock::now() > self->deadline) {
      self->timedOut = true;
      return 1;
    }
    return 0;
  }
};

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

CodecPtr openDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// Turns decoded pictures of any format into packed I420 of the same size.
class PictureConverter {
 public:
  ~PictureConverter() { sws_freeContext(sws_); }
  bool convert(const AVFrame* in, std::vector<uint8>& out) {
    const int w = in->width, h = in->height;
    if (w <= 0 || h <= 0) return false;
    sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(in->format), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!sws_) return false;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
    if (size <= 0) return false;
    // libswscale writes whole vectors per row: into packed rows of some widths (NV12 18 pixels
    // wide) it crashes. It writes into rows of aligned length, which are then packed.
    if (!rows_ || rows_->width != w || rows_->height != h) {
      rows_.reset(av_frame_alloc());
      if (!rows_) return false;
      rows_->format = AV_PIX_FMT_YUV420P;
      rows_->width = w;
      rows_->height = h;
      if (av_frame_get_buffer(rows_.get(), 64) < 0) {
        rows_.reset();
        return false;
      }
    }
    if (sws_scale(sws_, in->data, in->linesize, 0, h, rows_->data, rows_->linesize) != h) return false;
    out.resize(size_t(size));
    return av_image_copy_to_buffer(out.data(), size, rows_->data, rows_->linesize, AV_PIX_FMT_YUV420P, w, h, 1) ==
           size;
  }

 private:
  SwsContext* sws_ = nullptr;
  FramePtr rows_;
};

// Turns decoded sound into interleaved 16-bit PCM, mono or stereo, at its own rate when the
// fake microphone takes that rate, else at 48000 Hz.
class SoundConverter {
 public:
  ~SoundConverter() { swr_free(&swr_); }
  bool convert(const AVFrame* in, std::vector<int16_t>& out, int& rate, int& channels) {
    if (!swr_) {
      channels = in->ch_layout.nb_channels >= 2 ? 2 : 1;
      rate = in->sample_rate >= 8000 && in->sample_rate <= 96000 ? in->sample_rate : 48000;
      AVChannelLayout layout;
      av_channel_layout_default(&layout, channels);
      AVChannelLayout source = in->ch_layout;   // the call takes it by a pointer to non-const
      if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, rate, &source, AVSampleFormat(in->format),
                              in->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
      }
      channels_ = channels;
      rate_ = rate;
    }
    channels = channels_;
    rate = rate_;
    const int room = swr_get_out_samples(swr_, in->nb_samples);
    if (room <= 0) return false;
    out.resize(size_t(room) * size_t(channels_));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    if (got <= 0) return false;
    out.resize(size_t(got) * size_t(channels_));
    return true;
  }

 private:
  SwrContext* swr_ = nullptr;
  int channels_ = 1;
  int rate_ = 48000;
};

// Reads packets and decodes them until a read fails (its code is returned) or stop is asked:
// each decoded picture goes to onPicture, each sound frame to onSound.
template <typename Picture, typename Sound>
int decodePackets(AVFormatContext* fmt, int vIndex, AVCodecContext* vDec, int aIndex, AVCodecContext* aDec,
                  const std::atomic<bool>& stopping, Interrupt& irq, Picture onPicture, Sound onSound) {
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return AVERROR(ENOMEM);
  while (!stopping) {
    irq.arm();
    const int rc = av_read_frame(fmt, packet.get());
    if (rc < 0) return rc;
    AVCodecContext* dec = packet->stream_index == vIndex ? vDec : packet->stream_index == aIndex ? aDec : nullptr;
    if (dec && avcodec_send_packet(dec, packet.get()) >= 0) {
      while (avcodec_receive_frame(dec, frame.get()) >= 0) {
        if (dec == vDec)
          onPicture(frame.get());
        else
          onSound(frame.get());
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(packet.get());
  }
  return 0;
}

class RtspClientImpl;
// Clients not yet destroyed; posted callbacks check it. guarded by Core::mu
std::set<RtspClientImpl*>& liveClients() {
  static std::set<RtspClientImpl*> s;
  return s;
}

class RtspClientImpl : public RtspClient {
 public:
  ~RtspClientImpl() override { join(); }

  int start(std::string address) override {
    LOCK_AND_LOG("RtspClient::start", Args().s("address", loggableUrl(address)).str());
    if (!validRtspAddress(address)) return kErrInvalidParam;
    if (started_) {
      if (address != address_) return kErrInvalidStatus;
      // A second user of the same stream (camera and microphone) hears that it runs.
      if (width_ >= 0) postStart(session_, kStartRunning, getErrorText(kOk), width_, height_);
      return kOk;
    }
    join();   // a worker that ended by itself
    address_ = address;
    started_ = true;
    width_ = -1;
    height_ = -1;
    stopping_ = false;
    const uint64 session = ++session_;
    if (auto forced = c.takeForced("OnStartResult")) {
      // Tests ask for an outcome without a server behind it.
      const bool runs = *forced == kStartRunning;
      started_ = runs;
      if (runs) width_ = height_ = 0;
      postStart(session, *forced, getErrorText(runs ? kOk : *forced), 0, 0);
      return kOk;
    }
    c.log(Core::kLogInfo, "rtsp start " + loggableUrl(address));
    worker_ = std::thread([this, address, session] { run(address, session); });
    return kOk;
  }

  int stop() override {
    Core& c = Core::get();
    uint64 session = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(c.mu);
      c.logCall("RtspClient::stop", "");
      if (!started_) return kErrInvalidStatus;
      started_ = false;
      stopping_ = true;
      session = ++session_;
    }
    join();
    postStop(session, kOk, "stopped");
    return kOk;
  }

  int isStarted() override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall("RtspClient::isStarted", "");
    return started_ ? 1 : 0;
  }
  void setListener(IListenerStatus* l) override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall("RtspClient::setListener", Args()("listener", l ? "set" : "null").str());
    listener_ = l;
  }
  void setVideoCapturer(FakeVideoCapturer* capturer) override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall("RtspClient::setVideoCapturer", Args()("capturer", capturer ? "set" : "null").str());
    video_ = capturer;
  }
  void setAudioCapturer(FakeAudioCapturer* capturer) override {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    Core::get().logCall("RtspClient::setAudioCapturer", Args()("capturer", capturer ? "set" : "null").str());
    audio_ = capturer;
  }
  std::string getErrorText(int result) override {
    switch (result) {
      case kOk:
      case kStartRunning: return "the RTSP stream runs";
      case kErrInvalidParam: return "invalid RTSP address: rtsp://host[:port]/path or rtsps://... expected";
      case kErrInvalidStatus: return "the RTSP client already receives another address";
      case kErrConnection: return "cannot connect to the RTSP server";
      case kErrFailed: return "the RTSP stream has no picture or sound that can be decoded";
      default: return IOVKEngine::getErrorMessage(result);
    }
  }
  std::string getResultText(int result) override { return getErrorText(result); }
  int setRender(IVideoRenderSink* sink, bool keepAspect) override {
    LOCK_AND_LOG_VOID("RtspClient::setRender", Args()("sink", sink ? "set" : "null")("keepAspect", keepAspect).str());
    for (auto it = c.sinks.begin(); it != c.sinks.end();)
      it = it->second.owner == this ? c.sinks.erase(it) : std::next(it);
    if (sink) c.sinks[sink] = SinkBinding{nullptr, this, kRenderDevice};
    return kOk;
  }

  // Called under Core::mu when a fake capturer is destroyed.
  void forget(FakeVideoCapturer* capturer) {
    if (video_ == capturer) video_ = nullptr;
  }

 private:
  // ---- worker phases ----
  void run(const std::string& address, uint64 session);
  FormatPtr open(const std::string& address, Interrupt& irq, std::string& why);
  void pump(AVFormatContext* fmt, Interrupt& irq, uint64 session);
  void handPicture(const AVFrame* frame, PictureConverter& pictures, std::vector<uint8>& buffer, uint64 session);
  void handSound(const AVFrame* frame, SoundConverter& sound, std::vector<int16_t>& buffer);
  // The worker's end without stop: the client no longer runs.
  void ended(uint64 session, int rv, const std::string& msg, bool wasRunning);

  void join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }
  void postStart(uint64 session, int rv, const std::string& msg, int w, int h) {
    RtspClientImpl* self = this;
    Core::get().post(nullptr, [self, session, rv, msg, w, h] {
      IListenerStatus* l = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
        if (!liveClients().count(self) || self->session_ != session) return;
        l = self->listener_;
      }
      if (l) l->OnStartResult(rv, msg, w, h);
    });
  }
  void postStop(uint64 session, int rv, const std::string& msg) {
    RtspClientImpl* self = this;
    Core::get().post(nullptr, [self, session, rv, msg] {
      IListenerStatus* l = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
        if (!liveClients().count(self) || self->session_ != session) return;
        l = self->listener_;
      }
      if (l) l->OnStopResult(rv, msg);
    });
  }

  // guarded by Core::mu:
  std::string address_;
  bool started_ = false;
  uint64 session_ = 0;   // a new number with every start and stop; stale posts are dropped
  int width_ = -1;       // picture size once the stream runs
  int height_ = -1;
  IListenerStatus* listener_ = nullptr;
  FakeVideoCapturer* video_ = nullptr;
  FakeAudioCapturer* audio_ = nullptr;

  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

FormatPtr RtspClientImpl::open(const std::string& address, Interrupt& irq, std::string& why) {
  static std::once_flag network;
  std::call_once(network, [] {
    avformat_network_init();
    // libavformat's own messages may quote the address with its password; the outcome is
    // reported by the client's texts instead.
    av_log_set_level(AV_LOG_QUIET);
  });
  const std::string timeoutUs = std::to_string(g_timeoutMs.load() * 1000);
  // Most cameras answer over TCP; some only send RTP over UDP.
  for (const char* transport : {"tcp", "udp"}) {
    if (stopping_) break;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) break;
    raw->interrupt_callback.callback = &Interrupt::callback;
    raw->interrupt_callback.opaque = &irq;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", transport, 0);
    av_dict_set(&opts, "timeout", timeoutUs.c_str(), 0);
    av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
    irq.arm();
    int rc = avformat_open_input(&raw, address.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      why = irq.timedOut ? "no answer within " + std::to_string(g_timeoutMs.load()) + " ms" : avError(rc);
      Core::get().log(Core::kLogWarning, std::string("rtsp open over ") + transport + " failed: " + why);
      continue;   // avformat_open_input freed the context
    }
    FormatPtr fmt(raw);
    fmt->probesize = 1 << 20;
    fmt->max_analyze_duration = 2 * AV_TIME_BASE;
    irq.arm();
    rc = avformat_find_stream_info(fmt.get(), nullptr);
    if (rc < 0) {
      why = irq.timedOut ? "no media within " + std::to_string(g_timeoutMs.load()) + " ms" : avError(rc);
      continue;
    }
    return fmt;
  }
  return nullptr;
}

void RtspClientImpl::run(const std::string& address, uint64 session) {
  Interrupt irq;
  irq.stopping = &stopping_;
  std::string why;
  FormatPtr fmt = open(address, irq, why);
  if (stopping_) return;
  if (!fmt) {
    ended(session, kErrConnection, getErrorText(kErrConnection) + ": " + why, false);
    return;
  }
  pump(fmt.get(), irq, session);
}

void RtspClientImpl::pump(AVFormatContext* fmt, Interrupt& irq, uint64 session) {
  const int vIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int aIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  CodecPtr vDec = vIndex >= 0 ? openDecoder(fmt->streams[vIndex]) : nullptr;
  CodecPtr aDec = aIndex >= 0 ? openDecoder(fmt->streams[aIndex]) : nullptr;
  if (!vDec && !aDec) {
    ended(session, kErrFailed, getErrorText(kErrFailed), false);
    return;
  }
  if (!vDec) {
    // Sound only: the stream runs without a picture.
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    width_ = height_ = 0;
    postStart(session, kStartRunning, getErrorText(kOk), 0, 0);
  }
  PictureConverter pictures;
  SoundConverter sound;
  std::vector<uint8> picture;
  std::vector<int16_t> samples;
  const int rc = decodePackets(
      fmt, vIndex, vDec.get(), aIndex, aDec.get(), stopping_, irq,
      [&](const AVFrame* f) { handPicture(f, pictures, picture, session); },
      [&](const AVFrame* f) { handSound(f, sound, samples); });
  if (stopping_) return;
  bool running = false;
  {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    running = width_ >= 0;
  }
  const std::string why = irq.timedOut ? "no RTP stream received within " + std::to_string(g_timeoutMs.load()) + " ms"
                                       : rc == AVERROR_EOF ? "the stream ended" : avError(rc);
  ended(session, kErrConnection, getErrorText(kErrConnection) + ": " + why, running);
}

void RtspClientImpl::handPicture(const AVFrame* frame, PictureConverter& pictures, std::vector<uint8>& buffer,
                                 uint64 session) {
  if (!pictures.convert(frame, buffer)) return;
  const int w = frame->width, h = frame->height;
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (stopping_ || session_ != session) return;
  if (width_ < 0) {
    width_ = w;
    height_ = h;
    c.log(Core::kLogInfo, "rtsp runs " + std::to_string(w) + "x" + std::to_string(h));
    postStart(session, kStartRunning, getErrorText(kOk), w, h);
  }
  const int64 now = c.simNow;
  if (video_ && capturerIsLive(video_) && video_->isStarted() && video_->format() == kFourCC_I420)
    video_->InputFrame(buffer.data(), uint32(buffer.size()), w, h, now);
  std::shared_ptr<FrameCopy> copy;
  for (auto& s : c.sinks) {
    if (s.second.owner != this) continue;
    if (!copy) {
      copy = std::make_shared<FrameCopy>();
      copy->data = buffer;
      copy->width = w;
      copy->height = h;
      copy->time = now;
    }
    deliverFrame(nullptr, this, s.first, kRenderDevice, copy);
  }
}

void RtspClientImpl::handSound(const AVFrame* frame, SoundConverter& sound, std::vector<int16_t>& buffer) {
  {
    std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
    if (!audio_ || !audio_->isEnabled()) return;
  }
  int rate = 0, channels = 0;
  if (!sound.convert(frame, buffer, rate, channels)) return;
  std::lock_guard<std::recursive_mutex> lock(Core::get().mu);
  if (audio_ && !stopping_) audio_->InputAudio(buffer.data(), uint32(buffer.size() / size_t(channels)), rate, channels);
}

void RtspClientImpl::ended(uint64 session, int rv, const std::string& msg, bool wasRunning) {
  Core& c = Core::get();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  c.log(Core::kLogWarning, "rtsp ended: " + msg);
  if (session_ != session) return;
  started_ = false;
  stopping_ = true;   // closing the input then sends nothing that could wait for a dead server
  if (wasRunning)
    postStop(session, rv, msg);
  else
    postStart(session, rv, msg, 0, 0);
}

}  // namespace

void rtspForgetCapturer(FakeVideoCapturer* capturer) {
  for (RtspClientImpl* client : liveClients()) client->forget(capturer);
}

}  // namespace sim

using sim::Core;

RtspClient* RtspClient::create() {
  LOCK_AND_LOG_VOID("RtspClient::create", "");
  auto* client = new sim::RtspClientImpl();
  sim::liveClients().insert(client);
  return client;
}

void RtspClient::destroy(RtspClient* client) {
  Core& c = Core::get();
  auto* impl = static_cast<sim::RtspClientImpl*>(client);
  {
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    c.logCall("RtspClient::destroy", "");
    if (!impl || !sim::liveClients().erase(impl)) return;
    for (auto it = c.sinks.begin(); it != c.sinks.end();)
      it = it->second.owner == impl ? c.sinks.erase(it) : std::next(it);
  }
  impl->stop();
  delete impl;   // joins a worker that is still ending
}

namespace test {

void setRtspTimeout(int64 ms) {
  sim::g_timeoutMs = ms > 0 ? ms : sim::kDefaultTimeoutMs;
}

bool rtspAddressValid(const std::string& address) { return sim::validRtspAddress(address); }

int decodeRtspStream(const uint8_t* data, size_t size) {
  using namespace sim;
  struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    static int read(void* opaque, uint8_t* buf, int n) {
      auto* s = static_cast<Source*>(opaque);
      const size_t left = s->size - s->at;
      if (left == 0) return AVERROR_EOF;
      const size_t take = std::min(left, size_t(n));
      std::memcpy(buf, s->data + s->at, take);
      s->at += take;
      return int(take);
    }
  } source{data, size, 0};
  av_log_set_level(AV_LOG_QUIET);
  constexpr int kIoBuffer = 4096;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  AVIOContext* io = ioBuffer ? avio_alloc_context(ioBuffer, kIoBuffer, 0, &source, &Source::read, nullptr, nullptr) : nullptr;
  if (!io) {
    av_free(ioBuffer);
    return -1;
  }
  int made = -1;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw) {
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) == 0) {
      FormatPtr fmt(raw);
      fmt->probesize = 1 << 20;
      fmt->max_analyze_duration = 2 * AV_TIME_BASE;
      if (avformat_find_stream_info(fmt.get(), nullptr) >= 0) {
        const int vIndex = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int aIndex = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        CodecPtr vDec = vIndex >= 0 ? openDecoder(fmt->streams[vIndex]) : nullptr;
        CodecPtr aDec = aIndex >= 0 ? openDecoder(fmt->streams[aIndex]) : nullptr;
        PictureConverter pictures;
        SoundConverter sound;
        std::vector<uint8> picture;
        std::vector<int16_t> samples;
        std::atomic<bool> never{false};
        Interrupt irq;
        irq.stopping = &never;
        made = 0;
        decodePackets(
            fmt.get(), vIndex, vDec.get(), aIndex, aDec.get(), never, irq,
            [&](const AVFrame* f) { made += pictures.convert(f, picture) ? 1 : 0; },
            [&](const AVFrame* f) {
              int rate = 0, channels = 0;
              made += sound.convert(f, samples, rate, channels) ? 1 : 0;
            });
      }
    }
  }
  // The context is freed with the input; the buffer may have been replaced by libavformat.
  av_freep(&io->buffer);
  avio_context_free(&io);
  return made;
}

}  // namespace test

}  // namespace ovk
}  // namespace vexo
