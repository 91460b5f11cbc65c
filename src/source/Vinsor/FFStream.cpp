#include "FFStream.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "CJvk2Player.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "ffmpeg_util.h"

namespace {

std::atomic<int32_t> g_live_packets{0};
std::atomic<int32_t> g_live_frames{0};

// Sends a refused packet again after each draining of frames, at most this often.
constexpr int kMaxSendAttempts = 1024;
// An idle decode thread looks again after this long even without a wake-up (every put, take
// and stop wakes it; waking more often only costs a paced play its processor time).
constexpr auto kIdleWait = std::chrono::milliseconds(100);
// Time left before asking again for an empty list.
constexpr int64_t kEmptyRetryMs = 32;

// The video queue limit by the larger side of the picture.
int32_t videoQueueLimit(int32_t side, bool realtime) {
  if (side >= 4096) return 216;
  if (side >= 1920) return 64;
  if (side >= 1280) return 32;
  return realtime ? 24 : 8;
}

}  // namespace

int32_t livePacketCount() { return g_live_packets.load(); }
int32_t liveFrameCount() { return g_live_frames.load(); }

std::string liveCountsText() {
  char text[128];
  vexo::formatToBuffer(text, sizeof(text), " av-f:%d p:%d", g_live_frames.load(), g_live_packets.load());
  return text;
}

void countLivePacket(const AVPacket* packet) {
  if (packet && packet->data) g_live_packets.fetch_add(1);
}

void releasePacket(AVPacket* packet) {
  if (!packet) return;
  if (packet->data) g_live_packets.fetch_sub(1);
  av_packet_unref(packet);
}

FrameHolder FrameHolder::alloc() {
  FrameHolder holder;
  holder.frame_ = av_frame_alloc();
  if (holder.frame_) g_live_frames.fetch_add(1);
  return holder;
}

FrameHolder::FrameHolder(FrameHolder&& other) noexcept : time_ms(other.time_ms), frame_(other.frame_) {
  other.frame_ = nullptr;
}

FrameHolder& FrameHolder::operator=(FrameHolder&& other) noexcept {
  if (this != &other) {
    reset();
    frame_ = other.frame_;
    time_ms = other.time_ms;
    other.frame_ = nullptr;
  }
  return *this;
}

FrameHolder::~FrameHolder() { reset(); }

void FrameHolder::reset() {
  if (!frame_) return;
  g_live_frames.fetch_sub(1);
  av_frame_free(&frame_);
}

FFStream::FFStream(CJvk2Player* owner, const std::string& name)
    : owner_(owner), name_(name), is_video_(name == "video"), wait_key_(is_video_) {}

FFStream::~FFStream() {
  if (is_valid()) enable_decode(false);
  stop_decoding();
  clear();
}

void FFStream::log_invalid(const char* method) const {
  KZM_LOG_FAILED(method, "!is_valid()");
}

void FFStream::set_stream(int32_t index, AVStream* stream, bool realtime) {
  stream_ = stream;
  realtime_ = realtime;
  if (is_video_ && stream && stream->codecpar) {
    int32_t side = std::max(stream->codecpar->width, stream->codecpar->height);
    checkWidth(side);
    queue_limit_ = videoQueueLimit(side, realtime);
  }
  // Last: a check that finds the stream bound finds its limit too.
  index_ = index;
}

void FFStream::unset_stream() {
  clear();
  std::lock_guard<std::mutex> lock(packet_lock_);
  index_ = -1;
  stream_ = nullptr;
  ms_per_tick_ = 0;
  start_ms_ = 0;
}

void FFStream::reset_totals() {
  {
    std::lock_guard<std::mutex> lock(packet_lock_);
    packets_total_ = 0;
  }
  std::lock_guard<std::mutex> lock(frame_lock_);
  frames_total_ = 0;
}

int64_t FFStream::packet_time(const AVPacket* packet, int64_t fallback) const {
  const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (ts == AV_NOPTS_VALUE) return fallback;
  return static_cast<int64_t>(ts * ms_per_tick_) - start_ms_;
}

int64_t FFStream::frame_time(const AVFrame* frame, int64_t fallback) const {
  // The time of the packet that gave the frame out. A frame without one (a source without
  // decoding times) takes its presentation time, as FFmpeg best guesses it.
  int64_t ts = frame->pkt_dts;
  if (ts == AV_NOPTS_VALUE) ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame->pts;
  if (ts == AV_NOPTS_VALUE) return fallback;
  return static_cast<int64_t>(ts * ms_per_tick_) - start_ms_;
}

double FFStream::length_ms(int64_t ticks) const {
  if (ticks > 0) return static_cast<double>(ticks) * ms_per_tick_;
  if (!is_video_ || !stream_) return 0;
  AVRational rate = stream_->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream_->r_frame_rate;
  return rate.num > 0 && rate.den > 0 ? 1000.0 / av_q2d(rate) : 0;
}

double FFStream::packet_length_ms(const AVPacket* packet) const { return packet ? length_ms(packet->duration) : 0; }

double FFStream::frame_length_ms(const AVFrame* frame) const {
  if (!frame) return 0;
  if (!is_video_ && frame->sample_rate > 0) return frame->nb_samples * 1000.0 / frame->sample_rate;
  return length_ms(frame->pkt_duration);
}

void FFStream::free_queued(QueuedPacket& item) {
  releasePacket(item.packet);
  av_packet_free(&item.packet);
}

bool FFStream::put(AVPacket* packet) { return put(packet, place()); }

bool FFStream::put(AVPacket* packet, uint32_t read_for) {
  if (!is_valid()) {
    log_invalid("FFStream::put");
    return false;
  }
  std::unique_lock<std::mutex> lock(packet_lock_);
  if (read_for != place_.load()) {
    // Read before a clear that has emptied the queue since: it belongs to no place any more.
    lock.unlock();
    releasePacket(packet);
    return false;
  }
  if (wait_key_) {
    if (!(packet->flags & AV_PKT_FLAG_KEY)) {
      lock.unlock();
      releasePacket(packet);
      return false;
    }
    wait_key_ = false;
  }
  if (static_cast<int32_t>(packets_.size()) >= kHardPacketLimit) {
    // A producer that ignores queue_limit: the newest packet goes, and video starts again at
    // the next key packet rather than decode on past a hole.
    dropped_packets_.fetch_add(1);
    wait_key_ = is_video_;
    lock.unlock();
    releasePacket(packet);
    return false;
  }
  AVPacket* owned = av_packet_alloc();
  if (!owned) {
    lock.unlock();
    releasePacket(packet);
    return false;
  }
  av_packet_move_ref(owned, packet);
  const int64_t t = packet_time(owned, last_put_ms_);
  packets_.push_back(QueuedPacket{owned, t, Mark::kData, read_for});
  queued_.fetch_add(1);
  ++packets_total_;
  bytes_total_ += owned->size;
  duration_total_ += owned->duration > 0 ? owned->duration : 0;
  if (last_put_ms_ == 0) {
    prev_put_ms_ = t;
  } else {
    prev_put_ms_ = last_put_ms_;
  }
  last_put_ms_ = t;
  lock.unlock();
  // With its frames ahead all converted the decode thread waits for a taken frame, which
  // wakes it (pop_frame_bytime); a packet then would only wake it for nothing.
  if (frames_queued_.load() <= kFramesQueuedLimit) packet_cv_.notify_one();
  return true;
}

void FFStream::put_end() {
  if (!is_valid() || !decoding_.load()) return;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  {
    std::lock_guard<std::mutex> lock(packet_lock_);
    packets_.push_back(QueuedPacket{packet, last_put_ms_, Mark::kEnd, place_.load()});
    queued_.fetch_add(1);
  }
  packet_cv_.notify_one();
}

void FFStream::set_converted_hook(ConvertedHook hook) {
  std::lock_guard<std::mutex> lock(hook_lock_);
  converted_hook_ = std::move(hook);
}

FFStream::QueuedPacket FFStream::pop_front() {
  QueuedPacket item = packets_.front();
  packets_.pop_front();
  queued_.fetch_sub(1);
  last_pop_ms_ = item.time_ms;
  return item;
}

template <class Item, class Take>
bool FFStream::pop_due(std::deque<Item>& list, int64_t now, int64_t* head, int64_t* next, Take take) {
  const int64_t latest = std::max(*head, now);
  *next = latest > INT64_MAX - kEmptyRetryMs ? INT64_MAX : latest + kEmptyRetryMs;
  if (list.empty()) return false;
  *head = list.front().time_ms;
  if (!realtime_ && *head > now) {
    *next = *head;
    return false;
  }
  take(list.front());
  list.pop_front();
  if (!list.empty()) *next = list.front().time_ms;
  return true;
}

bool FFStream::pop_bytime(int64_t now, AVPacket* out, int64_t* next) {
  if (!is_valid()) {
    log_invalid("FFStream::pop_bytime_empty");
    return false;
  }
  std::lock_guard<std::mutex> lock(packet_lock_);
  return pop_due(packets_, now, &head_ms_, next, [&](QueuedPacket& item) {
    queued_.fetch_sub(1);
    last_pop_ms_ = item.time_ms;
    av_packet_move_ref(out, item.packet);
    av_packet_free(&item.packet);
  });
}

bool FFStream::pop_frame_bytime(int64_t now, FrameHolder* out, int64_t* next) {
  if (!is_valid()) {
    log_invalid("FFStream::pop_bytime_empty");
    return false;
  }
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    taken = pop_due(frames_, now, &frame_head_ms_, next, [&](FrameHolder& item) {
      frames_queued_.fetch_sub(1);
      last_frame_pop_ms_ = item.time_ms;
      *out = std::move(item);
    });
  }
  if (taken) {
    // A frame slot came free: the decode thread may go on. The count changed outside
    // packet_lock_; passing through that lock before the notification means the decode thread
    // is either still to look at the count or already waiting, so the wake-up is not lost.
    { std::lock_guard<std::mutex> lock(packet_lock_); }
    packet_cv_.notify_one();
  }
  return taken;
}

int32_t FFStream::frame_bytes(const AVFrame* frame) const {
  if (!frame) return 0;
  if (is_video_) return frame->width * frame->height * 3 / 2;
  const int32_t bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) *
                        frame->ch_layout.nb_channels * frame->nb_samples;
  return std::min(bytes, frame->linesize[0]);
}

void FFStream::clear() {
  std::deque<QueuedPacket> dropped_packets;
  {
    std::lock_guard<std::mutex> lock(packet_lock_);
    dropped_packets.swap(packets_);
    place_.fetch_add(1);
    queued_.store(0);
    last_put_ms_ = prev_put_ms_ = last_pop_ms_ = 0;
    duration_total_ = 0;
    head_ms_ = 0;
    wait_key_ = is_video_;
  }
  for (auto& item : dropped_packets) free_queued(item);
  std::deque<FrameHolder> dropped_frames;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    dropped_frames.swap(frames_);
    frames_queued_.store(0);
    last_decoded_ms_ = last_frame_pop_ms_ = 0;
    frame_head_ms_ = 0;
  }
  packet_cv_.notify_one();
}

void FFStream::enable_decode(bool on) {
  if (!is_valid()) {
    log_invalid("FFStream::enable_decode");
    return;
  }
  // A running decode thread is stopped before its decoder and converters are replaced.
  stop_decoding();
  if (!on) return;
  AVCodecParameters* par = stream_ ? stream_->codecpar : nullptr;
  decoder_.reset(new AVDecoder(par, stream_ ? stream_->time_base : AVRational{0, 1}));
  AVCodecContext* ctx = decoder_->context();
  if (is_video_) {
    video_converter_.reset(ctx ? new VFormatConverter(ctx->width, ctx->height, ctx->pix_fmt)
                               : new VFormatConverter(0, 0, -1));
  } else {
    AVChannelLayout in_layout{};
    if (par) {
      if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0)
        av_channel_layout_default(&in_layout, par->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&in_layout, &par->ch_layout);
    }
    const vexo::ovk::AudioCodecInst out = owner_ ? owner_->audioOutputCodec() : vexo::ovk::AudioCodecInst{};
    const int32_t out_rate = out.plfreq > 0 ? out.plfreq : 16000;
    const int32_t out_channels = out.channels > 0 ? out.channels : 1;
    audio_converter_.reset(new AFormatConverter(out_rate, out_channels, ctx ? ctx->sample_fmt : -1,
                                                par ? par->sample_rate : 0, in_layout));
    av_channel_layout_uninit(&in_layout);
  }
  decoder_place_ = place_.load();
  decoding_.store(true);
  decode_thread_ = std::make_shared<rtc::Thread>();
  decode_thread_->SetName("dec--" + name_ + " :" + decoder_->codecName(), nullptr);
  decode_thread_->Start(this);
}

void FFStream::stop_decoding() {
  decoding_.store(false);
  packet_cv_.notify_all();
  if (decode_thread_) {
    decode_thread_->Stop();
    decode_thread_.reset();
  }
  decoder_.reset();
  video_converter_.reset();
  audio_converter_.reset();
  decode_busy_.store(false);
}

void FFStream::Run(rtc::Thread* thread) {
  const std::string thread_name = thread ? thread->name() : std::string();
  KZM_LOG_THIS(LS_INFO, "FFStream::Run") << "Thread: " << thread_name << " begin...";
  while (decoding_.load()) {
    QueuedPacket item{nullptr, 0, Mark::kData, 0};
    {
      std::unique_lock<std::mutex> lock(packet_lock_);
      packet_cv_.wait_for(lock, kIdleWait, [this] {
        return !decoding_.load() || (!packets_.empty() && frames_queued_.load() <= kFramesQueuedLimit);
      });
      if (!decoding_.load()) break;
      if (packets_.empty() || frames_queued_.load() > kFramesQueuedLimit) continue;
      decode_busy_.store(true);
      item = pop_front();
    }
    decode(item);
    free_queued(item);
    decode_busy_.store(false);
  }
  KZM_LOG_THIS(LS_INFO, "FFStream::Run") << "Thread: " << thread_name << " end";
}

void FFStream::queue_converted(AVFrame* decoded, uint32_t place) {
  // The frame carries its packet's time, in microseconds, as its pts (and on to its converted
  // copy). A frame without a packet time keeps its own, which frame_time then reads.
  if (decoded->pkt_dts != AV_NOPTS_VALUE && stream_)
    decoded->pts = av_rescale_q(decoded->pkt_dts, stream_->time_base, AVRational{1, 1000000});
  FrameHolder out = FrameHolder::alloc();
  if (!out) return;
  const int copied = av_frame_copy_props(out.get(), decoded);
  if (copied < 0) {
    KZM_LOG_THIS(LS_ERROR, "FFStream::decode") << "Copying frame properties failed. err:" << avErrorString(copied);
    return;
  }
  const int32_t n = is_video_ ? (video_converter_ ? (*video_converter_)(decoded, out.get()) : -1)
                              : (audio_converter_ ? (*audio_converter_)(decoded, out.get()) : -1);
  if (n < 1) {
    KZM_LOG_THIS(LS_WARNING, "FFStream::decode")
        << "dec frame:" << name_ << " curr:" << frame_head_ms_ << " pts:" << decoded->pts
        << " dts:" << decoded->pkt_dts << " size pkt:" << decoded->pkt_size << " ret:" << n;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    out.time_ms = frame_time(decoded, last_decoded_ms_);
  }
  {
    std::lock_guard<std::mutex> lock(hook_lock_);
    if (converted_hook_) converted_hook_(out);
  }
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    // A clear since its packet was taken: the frame is of a place that is gone.
    if (place != place_.load()) return;
    last_decoded_ms_ = out.time_ms;
    was_empty = frames_.empty();
    frames_.push_back(std::move(out));
    frames_queued_.fetch_add(1);
    ++frames_total_;
  }
  // The worker waits for the next frame's time, or kEmptyRetryMs while there is none: the first
  // frame after an empty stretch (the start, a seek, a slow picture) wakes it, so that it is
  // handed out when due and not at the end of that wait.
  if (was_empty && owner_) owner_->wake();
}

void FFStream::drain_decoder(uint32_t place) {
  AVCodecContext* ctx = decoder_ ? decoder_->context() : nullptr;
  if (!ctx || avcodec_send_packet(ctx, nullptr) < 0) return;
  FrameHolder frame = FrameHolder::alloc();
  while (frame && decoder_->receive(frame.get())) {
    queue_converted(frame.get(), place);
    av_frame_unref(frame.get());
  }
  // The decoder takes packets again after a loop or a seek.
  avcodec_flush_buffers(ctx);
}

void FFStream::decode(const QueuedPacket& item) {
  if (item.place != decoder_place_) {
    // The first packet (or end) of a new place: the pictures the decoder holds, and the
    // references it would predict from, are of the place before.
    decoder_place_ = item.place;
    if (decoder_ && decoder_->context()) avcodec_flush_buffers(decoder_->context());
  }
  if (item.mark == Mark::kEnd) {
    drain_decoder(item.place);
    return;
  }
  AVPacket* packet = item.packet;
  int attempts = 0;
  while (decoder_ && decoder_->context()) {
    const int r = avcodec_send_packet(decoder_->context(), packet);
    const bool accepted = r == 0;
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ffmpegLogErrorCode(r);
    if (++attempts > kMaxSendAttempts) {
      KZM_LOG_THIS(LS_WARNING, "FFStream::decode")
          << "cnt4send reachmax! pkt pts:" << packet->pts << " dts:" << packet->dts << " size:" << packet->size
          << " flags:" << packet->flags << " d:" << packet->duration << " " << stats_text();
      break;
    }
    FrameHolder frame = FrameHolder::alloc();
    while (frame && decoder_->receive(frame.get())) {
      queue_converted(frame.get(), item.place);
      av_frame_unref(frame.get());
    }
    // A packet refused only for lack of room is offered again; any other refusal drops it.
    if (accepted || r != AVERROR(EAGAIN)) break;
  }
}

int64_t FFStream::last_put_ms() const {
  std::lock_guard<std::mutex> lock(packet_lock_);
  return last_put_ms_;
}

int64_t FFStream::prev_put_ms() const {
  std::lock_guard<std::mutex> lock(packet_lock_);
  return prev_put_ms_;
}

uint64_t FFStream::packets_total() const {
  std::lock_guard<std::mutex> lock(packet_lock_);
  return packets_total_;
}

uint64_t FFStream::frames_total() const {
  std::lock_guard<std::mutex> lock(frame_lock_);
  return frames_total_;
}

std::string FFStream::stats_text() const {
  if (!is_valid()) return "null";
  char text[128];
  std::string result;
  {
    std::lock_guard<std::mutex> lock(packet_lock_);
    vexo::formatToBuffer(text, sizeof(text), "[%s pkt:c-%u a-%u ab-%s d-%u", is_video_ ? "v" : "a",
                         static_cast<unsigned>(queued_.load()), static_cast<unsigned>(packets_total_),
                         vexo::byteSizeToString(bytes_total_).c_str(),
                         static_cast<unsigned>(last_put_ms_ - last_pop_ms_));
    result = text;
  }
  if (dropped_packets_.load() > 0) {
    vexo::formatToBuffer(text, sizeof(text), " drop-%u", static_cast<unsigned>(dropped_packets_.load()));
    result += text;
  }
  if (decoding_.load()) {
    std::lock_guard<std::mutex> lock(frame_lock_);
    vexo::formatToBuffer(text, sizeof(text), " raw:c-%u a-%u d-%u", static_cast<unsigned>(frames_queued_.load()),
                         static_cast<unsigned>(frames_total_),
                         static_cast<unsigned>(last_decoded_ms_ - last_frame_pop_ms_));
    result += text;
  }
  return result + "]";
}

std::string FFStream::describe() const {
  if (!stream_ || !stream_->codecpar) return " none";
  const AVCodecParameters* par = stream_->codecpar;
  char text[128];
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    vexo::formatToBuffer(text, sizeof(text), " video cid:%d wh:%dx%d tb:%d-%d --> i420", par->codec_id, par->width,
                         par->height, stream_->time_base.num, stream_->time_base.den);
    return text;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    const vexo::ovk::AudioCodecInst out = owner_ ? owner_->audioOutputCodec() : vexo::ovk::AudioCodecInst{};
    vexo::formatToBuffer(text, sizeof(text), " audio cid:%d cs:%dx%d tb:%d-%d --> pcm cs:%dx%d", par->codec_id,
                         par->ch_layout.nb_channels, par->sample_rate, stream_->time_base.num,
                         stream_->time_base.den, out.channels, out.plfreq);
    return text;
  }
  return " none";
}
