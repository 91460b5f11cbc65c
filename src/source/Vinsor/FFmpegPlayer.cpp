#include "FFmpegPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
}

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "ffmpeg_util.h"
#include "rtc/rtp/bit_reader.h"
#include "rtc_base/time_utils.h"
#include "source_address.h"

namespace {

constexpr char kH264Filter[] = "h264_mp4toannexb";
constexpr char kStreamBufferBytes[] = "1024000";
constexpr char kNodelayMaxDelayUs[] = "100000";
constexpr char kNodelayAnalyzeUs[] = "500000";

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// A configuration number: empty or missing gives fallback, -1 gives many.
int32_t configNumber(const std::string& value, int32_t fallback, int32_t many) {
  if (value.empty()) return fallback;
  const int32_t n = std::atoi(value.c_str());
  return n == -1 ? many : n;
}

struct CodecMapping {
  int av_id;
  int32_t ours;
};

// Our codec for an FFmpeg codec id; false (logged, and the fallback) for an id without one.
template <size_t N>
bool mapCodec(const CodecMapping (&table)[N], int codec_id, int32_t fallback, const char* method, int32_t* codec) {
  for (const auto& m : table) {
    if (m.av_id == codec_id) {
      *codec = m.ours;
      return true;
    }
  }
  KZM_LOG_FUNC(LS_WARNING, method) << "invalid AVCodecID:" << codec_id;
  *codec = fallback;
  return false;
}

constexpr uint8_t kH264SpsType = 7;

bool hasVideoStream(const AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  return false;
}

// The picture size that the SPS in a video stream's H.264 extradata (avcC or Annex B) claims;
// false when there is none or it cannot be read.
bool extradataPictureSize(const AVCodecParameters* par, uint16_t* width, uint16_t* height) {
  if (par->codec_id != AV_CODEC_ID_H264 || !par->extradata || par->extradata_size < 8) return false;
  const uint8_t* e = par->extradata;
  const size_t n = static_cast<size_t>(par->extradata_size);
  if (e[0] == 1) {
    // avcC: version, profile, compatibility, level, length size, SPS count, then each SPS.
    const size_t length = (size_t{e[6]} << 8) | e[7];
    if ((e[5] & 0x1f) == 0 || length < 2 || 8 + length > n) return false;
    return webrtc::ParseH264SpsSize(e + 9, length - 1, width, height);
  }
  for (size_t i = 0; i + 3 < n; ++i) {
    if (e[i] != 0 || e[i + 1] != 0 || e[i + 2] != 1 || (e[i + 3] & 0x1f) != kH264SpsType) continue;
    size_t end = i + 4;
    while (end + 2 < n && !(e[end] == 0 && e[end + 1] == 0 && e[end + 2] <= 1)) ++end;
    if (end + 2 >= n) end = n;
    return webrtc::ParseH264SpsSize(e + i + 4, end - (i + 4), width, height);
  }
  return false;
}

int cb_avinterrupt_fun(void* opaque) {
  if (!opaque) {
    KZM_LOG_FUNC(LS_WARNING, "cb_avinterrupt_fun") << "unexpected call. vobj:" << opaque;
    return 1;
  }
  return static_cast<FFmpegPlayer*>(opaque)->avinterrupt_fun();
}

// Where a stream ends, in AV_TIME_BASE units: its start (0 when not known) plus its length;
// AV_NOPTS_VALUE when its length is not known.
int64_t streamEndUs(const AVStream* st) {
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) return AV_NOPTS_VALUE;
  const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  return av_rescale_q(first + st->duration, st->time_base, AV_TIME_BASE_Q);
}

}  // namespace

#define FF_LOG(sev) KZM_LOG(sev) << prefix()
#define OWN_LOG(sev, method) KZM_LOG_THIS(sev, method)

FFmpegPlayer::FFmpegPlayer(const std::string& name)
    : CJvk2Player(name), audio_stream_(this, "audio"), video_stream_(this, "video") {}

FFmpegPlayer::~FFmpegPlayer() {
  // The threads call the hooks below: they end before anything of this part goes.
  uninit();
  av_dict_free(&format_options_);
  av_bsf_free(&h264_filter_);
  freeEarlyPackets();
  avformat_close_input(&ic_);
  http_.reset();
  delete[] frame_buf_;
  frame_buf_ = nullptr;
}

std::string FFmpegPlayer::prefix() const { return playPrefix(); }

// ---- opening

int FFmpegPlayer::openSource(AVFormatContext** ic, const std::string& name, AVDictionary** options,
                             std::unique_ptr<HttpSource>* http, std::function<void()> progress) {
  av_dict_set(options, "protocol_whitelist", protocolWhitelist(name), 0);
  if (http && *ic && HttpSource::handles(name)) {
    // Our own reader: it knows whether the answer's framing ended whole (see http_source.h).
    auto source = std::make_unique<HttpSource>(name, (*ic)->interrupt_callback, std::move(progress));
    int r = source->open();
    if (r < 0) {
      KZM_LOG_FUNC(LS_WARNING, "vexo_avformat_open_input") << "http open failed. err:" << avErrorString(r);
      avformat_free_context(*ic);
      *ic = nullptr;
      return r;
    }
    (*ic)->pb = source->avio();
    r = avformat_open_input(ic, name.c_str(), nullptr, options);
    // A failed open freed the format context; the reader goes with its AVIOContext.
    if (r >= 0) *http = std::move(source);
    return r;
  }
  const int r = avformat_open_input(ic, name.c_str(), nullptr, options);
  if (r == AVERROR_PROTOCOL_NOT_FOUND && startsWith(name, "https")) {
    // No quiet retry over plain http: what was asked for encrypted stays encrypted or fails.
    KZM_LOG_FUNC(LS_WARNING, "vexo_avformat_open_input")
        << "https not available, not retried over http. err:" << avErrorString(r);
  }
  return r;
}

int FFmpegPlayer::findStreamInfo(AVFormatContext* ic, std::deque<AVPacket*>* early) {
  if (ic->ctx_flags & AVFMTCTX_NOHEADER) {
    // Streams made only as the source is read would be probed by decoders without the picture
    // limit: the first packets are read here until the video stream is made, and a picture its
    // parameter set shows beyond the limit is refused (pictureRefused) before any decoder sees
    // it. The packets are kept for the reader, in order.
    for (int i = 0; i < kMaxEarlyPackets && !hasVideoStream(ic); ++i) {
      AVPacket* packet = av_packet_alloc();
      if (!packet) return AVERROR(ENOMEM);
      const int r = av_read_frame(ic, packet);
      if (r < 0 || !early) av_packet_free(&packet);
      if (r == AVERROR(EAGAIN)) continue;
      // An end or a failure is the probe's to find and tell (a short file without video).
      if (r < 0) break;
      if (early) early->push_back(packet);
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVCodecParameters* par = ic->streams[i]->codecpar;
      uint16_t width = 0, height = 0;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && extradataPictureSize(par, &width, &height) &&
          int64_t{width} * height > kMaxPicturePixels) {
        par->width = width;
        par->height = height;
        return 0;
      }
    }
  }
  const unsigned n = ic->nb_streams;
  std::vector<AVDictionary*> options(n, nullptr);
  const std::string limit = std::to_string(kMaxPicturePixels);
  for (unsigned i = 0; i < n; ++i) av_dict_set(&options[i], "max_pixels", limit.c_str(), 0);
  const int r = avformat_find_stream_info(ic, n ? options.data() : nullptr);
  for (AVDictionary*& d : options) av_dict_free(&d);
  return r;
}

bool FFmpegPlayer::pictureRefused(const AVCodecParameters* par, bool realtime) {
  if (!par || par->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  // A live stream may be probed before its first parameter set arrives: its size is learnt
  // from the pictures. A file's probe has seen what there is.
  if (par->width <= 0 || par->height <= 0) return !realtime;
  return int64_t{par->width} * par->height > kMaxPicturePixels;
}

void FFmpegPlayer::setLiveOpenOptions(const std::string& name, int32_t timeout_ms, bool* nodelay,
                                      AVDictionary** options) {
  const std::string timeout_us = std::to_string(static_cast<uint64_t>(timeout_ms) * 1000);
  if (startsWith(name, "rtmp:")) {
    av_dict_set(options, "stimeout", timeout_us.c_str(), 0);
    *nodelay = false;
  } else if (startsWith(name, "udp:")) {
    av_dict_set(options, "timeout", timeout_us.c_str(), 0);
  } else if (startsWith(name, "rtsp:")) {
    // RTSP's socket time-out: "stimeout" in FFmpeg 4, named "timeout" since FFmpeg 5.
    av_dict_set(options, "timeout", timeout_us.c_str(), 0);
  } else {
    av_dict_set(options, "stimeout", timeout_us.c_str(), 0);
  }
  if (startsWith(name, "rtsp:")) {
    av_dict_set(options, "rtsp_transport", "+tcp+udp", 0);
    av_dict_set(options, "rtsp_flags", "+prefer_tcp", 0);
  }
  if (*nodelay) {
    av_dict_set(options, "fflags", "nobuffer", 0);
    av_dict_set(options, "max_delay", kNodelayMaxDelayUs, 0);
    av_dict_set(options, "analyzeduration", kNodelayAnalyzeUs, 0);
  }
}

void FFmpegPlayer::set_open_options(bool* async) {
  const std::string& name = source_name_;
  if (!av_dict_get(format_options_, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    av_dict_set(&format_options_, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    pmts_added_ = true;
  }
  av_dict_set(&format_options_, "buffer_size", kStreamBufferBytes, 0);
  if (!realtime_.load()) return;
  bool low_delay = nodelay();
  setLiveOpenOptions(name, open_timeout_ms_, &low_delay, &format_options_);
  set_nodelay(low_delay);
  if (low_delay) FF_LOG(LS_INFO) << " nodelay param: nobuffer and analyzeduration 500ms";
  if (!*async) {
    FF_LOG(LS_INFO) << " realtime no used sync, changed to async open.";
    *async = true;
  }
}

bool FFmpegPlayer::read_init(bool async) {
  // Read before player_lock_: the controller's lock is never taken under it.
  const std::string name = file();
  {
    rtc::CritScope lock(&player_lock_);
    if (ic_) return true;
  }
  play_loop_ = configNumber(getConfigParam("play_loop"), 1, kManyTimes);
  play_reconnect_ = configNumber(getConfigParam("play_reconnect"), 0, kManyTimes);
  FF_LOG(LS_INFO) << " config params:" << (async ? "async" : "sync") << " timeout:" << open_timeout_ms_
                  << " loop:" << play_loop_;
  {
    rtc::CritScope lock(&player_lock_);
    source_name_ = name;
    source_generation_.store(play_generation());
    if (isLocalNonRegularFile(name)) {
      // A pipe without a writer (or a device) would block the open where no time-out reaches.
      FF_LOG(LS_WARNING) << " not a regular file, refused:" << redactAddress(name);
      set_result_code(kResultNotRegularFile);
      return false;
    }
    ic_ = avformat_alloc_context();
    if (!ic_) {
      FF_LOG(LS_INFO) << " could not allocate context.";
      set_result_code(1007);
      return false;
    }
    realtime_.store(isStreamUrl(name.c_str()));
    info().realtime = realtime_.load();
    interval_ms_.store(realtime_.load() ? kLiveIntervalMs : kFileIntervalMs);
    set_open_options(&async);
    key_seen_ = false;
    // Every source is watched, files and downloads too: a stop or a time-out ends a blocked call.
    ic_->interrupt_callback.callback = cb_avinterrupt_fun;
    ic_->interrupt_callback.opaque = this;
    if (async) ic_->flags |= AVFMT_FLAG_NONBLOCK;
    open_start_ms_.store(rtc::TimeMillis());
    last_data_ms_.store(rtc::TimeMillis());
  }
  if (async) {
    set_open_pending(true);
    return true;
  }
  return open_input() == 0;
}

int FFmpegPlayer::avinterrupt_fun() {
  const int32_t state = this->state();
  const int64_t now = rtc::TimeMillis();
  // A stop or a new play since this source was opened: the call gives up at once.
  const bool current = play_generation() == source_generation_.load();
  if (current && (state == kPlaying || state == kPause)) {
    // last_data_ms_ is set when a read or seek starts and when data arrives: our HTTP reader
    // tells each piece, and FFmpeg's readers show theirs as the input's position moving on
    // (the callback runs inside their calls on ic_, under player_lock_). A source that keeps
    // delivering is never given up, however long one read takes.
    if (ic_ && ic_->pb && ic_->pb->pos != last_input_pos_) {
      last_input_pos_ = ic_->pb->pos;
      last_data_ms_.store(now);
    }
    if (now - last_data_ms_.load() <= kReadTimeoutMs) return 0;
    set_result_code(1016);
    return 1;
  }
  if (current && state == kOpening) {
    if (now - open_start_ms_.load() <= open_timeout_ms_) return 0;
    set_result_code(1014);
    return 1;
  }
  KZM_LOG(LS_WARNING) << static_cast<const void*>(this) << ": " << stateName(state) << " avinterrupt_fun";
  set_result_code(0);
  return 1;
}

int FFmpegPlayer::open_input() {
  const uint32_t generation = source_generation_.load();
  {
    // The blocking calls, under player_lock_ alone; the interrupt callback bounds them.
    rtc::CritScope lock(&player_lock_);
    if (!ic_) return 1015;
    const std::string name = source_name_;
    // Data arriving while a read waits is progress: only a source that stops delivering for
    // kReadTimeoutMs is given up.
    const int r = openSource(&ic_, name, &format_options_, &http_, [this] { last_data_ms_.store(rtc::TimeMillis()); });
    if (r < 0) {
      FF_LOG(LS_INFO) << " avformat_open_input failed. span:" << (rtc::TimeMillis() - play_start_ms())
                      << " err:" << avErrorString(r);
      set_result_code(r);
      return r;
    }
    // RTSP H.264 gets its NAL units checked; its G.711 audio keeps its own law (A or mu).
    rtsp_h264_ = startsWith(name, "rtsp");
    if (state() != kOpening) {
      FF_LOG(LS_INFO) << " avformat_open_input wrong status.";
      return 1015;
    }
    FF_LOG(LS_INFO) << " input opened";
    const int probed = probe_streams();
    if (probed != 0) {
      FF_LOG(LS_INFO) << " open_succ failed.";
      return probed;
    }
  }
  // The set-up, in the one lock order: the controller's lock, then player_lock_.
  rtc::CritScope control(&lock());
  rtc::CritScope lock(&player_lock_);
  if (!ic_ || state() != kOpening || play_generation() != generation) {
    FF_LOG(LS_INFO) << " open abandoned, the play was stopped.";
    return 1015;
  }
  if (open_succ()) {
    set_result_code(0);
    return 0;
  }
  FF_LOG(LS_INFO) << " open_succ failed.";
  return 1001;
}

void FFmpegPlayer::open_result() {
  FF_LOG(LS_INFO) << " async open: " << (has_async_result_func() ? "has" : "none") << " async_play result cb.";
  const uint32_t generation = play_generation();
  const int r = open_input();
  if (generation != play_generation()) {
    // Stopped or replaced meanwhile: the result belongs to no play any more.
    FF_LOG(LS_INFO) << " async open of a stopped play ended.";
    return;
  }
  if (r != 0) {
    FF_LOG(LS_INFO) << " async open failed, stop...";
    stop();
  }
  const int32_t code = resultCode();
  // The asynchronous-play function hears every outcome; the result function only a failure.
  if (has_async_result_func() || (code != 0 && has_result_func()))
    FF_LOG(LS_INFO) << " async open result: " << (code == 0 ? std::string("succ") : avErrorString(code));
  report_open_result(code, avErrorString(code));
}

double FFmpegPlayer::fillPlayingInfo(_PlayingInfo& info, const AVStream* stream, bool audio) {
  const AVCodecParameters* par = stream->codecpar;
  if (audio) {
    info.hasAudio = true;
    audioCodecOf(par->codec_id, &info.audioCodec);
    info.channels = static_cast<uint32_t>(par->ch_layout.nb_channels);
    info.sampleRate = static_cast<uint32_t>(par->sample_rate);
  } else {
    info.hasVideo = true;
    videoCodecOf(par->codec_id, &info.videoCodec);
    int32_t width = par->width;
    int32_t height = par->height;
    checkWidth(width);
    checkHeight(height);
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
  }
  return av_q2d(stream->time_base) * 1000;
}

int64_t FFmpegPlayer::mediaStartUs(const AVFormatContext* ic, const AVStream* audio, const AVStream* video) {
  if (ic->start_time != AV_NOPTS_VALUE) return ic->start_time;
  int64_t start = AV_NOPTS_VALUE;
  for (const AVStream* st : {audio, video}) {
    if (!st || st->start_time == AV_NOPTS_VALUE) continue;
    const int64_t us = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
    if (start == AV_NOPTS_VALUE || us < start) start = us;
  }
  return start == AV_NOPTS_VALUE ? 0 : start;
}

int64_t FFmpegPlayer::playingDuration(const AVFormatContext* ic, const AVStream* audio, const AVStream* video,
                                      bool realtime) {
  if (realtime) return kUnknownDuration;
  // A container's own length may count from 0 rather than from its start (an MP4 whose media
  // begin 10 s in states 10 s more): the streams' ends say where the media end.
  int64_t end = AV_NOPTS_VALUE;
  bool every_end = true;
  for (const AVStream* st : {audio, video}) {
    if (!st) continue;
    const int64_t us = streamEndUs(st);
    if (us == AV_NOPTS_VALUE) {
      every_end = false;
      continue;
    }
    if (end == AV_NOPTS_VALUE || us > end) end = us;
  }
  const int64_t start = mediaStartUs(ic, audio, video);
  if (end != AV_NOPTS_VALUE && every_end) return (end - start) / 1000;
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) return ic->duration / 1000;
  if (end != AV_NOPTS_VALUE) return (end - start) / 1000;
  return kUnknownDuration;
}

bool FFmpegPlayer::videoCodecOf(int codec_id, int32_t* codec) {
  static const CodecMapping kVideo[] = {{AV_CODEC_ID_H264, vexo::ovk::kH264},
                                        {AV_CODEC_ID_VP8, vexo::ovk::kVp8},
                                        {AV_CODEC_ID_VP9, vexo::ovk::kVp9}};
  return mapCodec(kVideo, codec_id, vexo::ovk::kVp8, "vfromAVCodecID", codec);
}

bool FFmpegPlayer::audioCodecOf(int codec_id, int32_t* codec) {
  static const CodecMapping kAudio[] = {{AV_CODEC_ID_PCM_S16LE, vexo::ovk::kPcm},
                                        {AV_CODEC_ID_AAC, vexo::ovk::kAac},
                                        {AV_CODEC_ID_OPUS, vexo::ovk::kOpus},
                                        {AV_CODEC_ID_PCM_ALAW, vexo::ovk::kPcma},
                                        {AV_CODEC_ID_PCM_MULAW, vexo::ovk::kPcmu}};
  return mapCodec(kAudio, codec_id, vexo::ovk::kPcm, "afromAVCodecID", codec);
}

void FFmpegPlayer::select_streams(int* audio_index, int* video_index) {
  auto first_of = [this](AVMediaType type) {
    for (unsigned i = 0; i < ic_->nb_streams; ++i)
      if (ic_->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
    return -1;
  };
  int v = -1;
  if (!no_video()) {
    v = av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) v = first_of(AVMEDIA_TYPE_VIDEO);
  }
  int a = -1;
  if (!no_audio()) {
    a = av_find_best_stream(ic_, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
    if (a < 0) a = first_of(AVMEDIA_TYPE_AUDIO);
  }
  *audio_index = a;
  *video_index = v;
}

void FFmpegPlayer::setup_h264_filter(const AVStream* stream) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(kH264Filter);
  if (!filter) {
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": do_play " << "av_bsf_get_by_name h264_mp4toannexb failed.";
    return;
  }
  int r = av_bsf_alloc(filter, &h264_filter_);
  const char* step = "av_bsf_alloc";
  if (r >= 0) {
    step = "avcodec_parameters_copy";
    r = avcodec_parameters_copy(h264_filter_->par_in, stream->codecpar);
  }
  if (r >= 0) {
    h264_filter_->time_base_in = stream->time_base;
    step = "av_bsf_init";
    r = av_bsf_init(h264_filter_);
  }
  if (r < 0) {
    // Without a working filter, video packets pass through as the source gives them.
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": do_play " << step
                     << " h264_mp4toannexb failed. err:" << avErrorString(r);
    av_bsf_free(&h264_filter_);
  }
}

void FFmpegPlayer::open_video_stream(int index, std::string* description) {
  AVStream* st = ic_->streams[index];
  video_stream_.set_stream(index, st, realtime_.load());
  video_stream_.set_ms_per_tick(fillPlayingInfo(info(), st, false));
  int32_t codec = vexo::ovk::kVp8;
  video_unknown_codec_ = !videoCodecOf(st->codecpar->codec_id, &codec);
  set_source_video_codec(info().videoCodec);
  set_source_video_bitrate(st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : ic_->bit_rate);
  if (st->codecpar->codec_id == AV_CODEC_ID_H264)
    setup_h264_filter(st);
  else
    rtsp_h264_ = false;
  *description = video_stream_.describe() + (rtsp_h264_ ? " h264 filter." : "");
}

void FFmpegPlayer::open_audio_stream(int index, std::string* description) {
  AVStream* st = ic_->streams[index];
  audio_stream_.set_stream(index, st, realtime_.load());
  audio_stream_.set_ms_per_tick(fillPlayingInfo(info(), st, true));
  set_source_audio_codec(info().audioCodec);
  *description = audio_stream_.describe();
}

void FFmpegPlayer::choose_decoding() {
  if (audio_stream_.is_valid() && audio_reencode()) {
    set_source_audio_codec(vexo::ovk::kPcm);
    audio_stream_.enable_decode(true);
  }
  if (!video_stream_.is_valid()) return;
  if (!video_transcode()) {
    const AVCodecParameters* par = video_stream_.stream()->codecpar;
    AVCodecContext* ctx = open_codec_context(par);
    const int b_frames = std::max(ctx ? ctx->has_b_frames : 0, par->video_delay);
    avcodec_free_context(&ctx);
    if (b_frames != 0) {
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": do_play " << "video has B frames, change to transcode stream.";
      set_video_transcode(true);
    } else if (video_unknown_codec_ || outputVideoCodec() != source_video_codec()) {
      KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": do_play " << "video need transcode when out:"
                       << outputVideoCodec() << " stream:" << source_video_codec();
      set_video_transcode(true);
    }
  }
  if (video_transcode()) {
    set_source_video_codec(vexo::ovk::kI420);
    video_stream_.enable_decode(true);
  }
}

int FFmpegPlayer::probe_streams() {
  if (pmts_added_) {
    av_dict_set(&format_options_, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    pmts_added_ = false;
  }
  // Our own options that this source did not use; the protocol list is always taken.
  const AVDictionaryEntry* left = nullptr;
  while ((left = av_dict_get(format_options_, "", left, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(left->key, "protocol_whitelist") != 0) {
      FF_LOG(LS_INFO) << " av_dict_get Option not found. Option:" << left->key;
      break;
    }
  }
  ic_->flags |= AVFMT_FLAG_GENPTS;
  av_format_inject_global_side_data(ic_);
  FF_LOG(LS_INFO) << " inject_global";
  const int found = findStreamInfo(ic_, &early_packets_);
  FF_LOG(LS_INFO) << " find_stream_info";
  if (found < 0) {
    set_result_code(found);
    FF_LOG(LS_INFO) << " avformat_find_stream_info failed. err:" << avErrorString(found);
    read_clrs();
    return 1001;
  }
  if (ic_->pb) ic_->pb->eof_reached = 0;
  if (dump_format()) {
    FF_LOG(LS_INFO) << " dump format";
    av_dump_format(ic_, 0, redactAddress(source_name_).c_str(), 0);
  }
  return 0;
}

bool FFmpegPlayer::open_succ() {
  int a = -1;
  int v = -1;
  select_streams(&a, &v);
  std::string video_text;
  std::string audio_text;
  if (v >= 0 && pictureRefused(ic_->streams[v]->codecpar, realtime_.load())) {
    const AVCodecParameters* par = ic_->streams[v]->codecpar;
    set_result_code(kResultPictureRefused);
    FF_LOG(LS_WARNING) << " picture size refused: " << par->width << "x" << par->height << " (unknown or beyond "
                       << kMaxPicturePixels << " pixels)";
    read_clrs();
    return false;
  }
  if (v >= 0) open_video_stream(v, &video_text);
  if (a >= 0) open_audio_stream(a, &audio_text);
  if (a < 0 && v < 0) {
    set_result_code(1009);
    FF_LOG(LS_INFO) << " invalid streams\xEF\xBC\x9Ano audio and video.";
    read_clrs();
    return false;
  }
  // One time line for both streams, from the source's start: a stream that starts later than
  // the other keeps its distance from it.
  const AVStream* audio = a >= 0 ? ic_->streams[a] : nullptr;
  const AVStream* video = v >= 0 ? ic_->streams[v] : nullptr;
  start_us_ = mediaStartUs(ic_, audio, video);
  audio_stream_.set_start_ms(start_us_ / 1000);
  video_stream_.set_start_ms(start_us_ / 1000);
  info().duration = playingDuration(ic_, audio, video, realtime_.load());
  FF_LOG(LS_INFO) << " cnt-err, open streams:" << audio_text << video_text << liveCountsText();
  choose_decoding();
  const int64_t now = rtc::TimeMillis();
  last_data_ms_.store(now);
  last_deliver_ms_ = now;
  delivered_end_ms_ = 0;
  position_jumps_ = 0;
  read_gaps_.store(0);
  first_packet_read_ = true;
  media_end_us_ = AV_NOPTS_VALUE;
  return CJvk2Player::open_succ();
}

// ---- reading

void FFmpegPlayer::put_packet(FFStream& stream, AVPacket* packet, bool video, uint32_t place) {
  // Every packet read of the stream counts, also one the queue drops (video before its key).
  if (video)
    add_video_bytes_read(static_cast<uint64_t>(packet->size));
  else
    add_audio_bytes_read(static_cast<uint64_t>(packet->size));
  if (!stream.put(packet, place)) return;
  if (stream.last_put_ms() - stream.prev_put_ms() > kJumpMs) read_gaps_.fetch_add(1);
}

int32_t FFmpegPlayer::end_code() {
  // A stream without an end (RTMP, RTSP, RTP, UDP) that ends was broken off by its server: an
  // error once the reconnections are used up, and not told as an end of file, which is how a
  // file ends normally. Files and finished playlists end normally.
  if (!streamHasNoEnd(source_name_)) return 0;
  KZM_LOG_THIS(LS_WARNING, "FFmpegPlayer::read_data") << "a live stream ended, reported as an error.";
  return kResultStreamBrokenOff;
}

int32_t FFmpegPlayer::input_loss() {
  if (!ic_ || !ic_->pb) return 0;
  AVIOContext* pb = ic_->pb;
  const int32_t error = pb->error < 0 && pb->error != AVERROR_EOF ? pb->error : 0;
  if (http_) {
    // Our own reader knows how the answer's framing ended. A demuxer that stopped at the end
    // of its media may have left that end unread: it is read now.
    if (error == 0 && http_->ending() == HttpSource::Ending::kOpen) http_->read_to_end(kFramingEndReadBytes);
    switch (http_->ending()) {
      case HttpSource::Ending::kCut:
        // Short of its length or of its last chunk, whatever the media says.
        return error != 0 ? error : kResultInputCutShort;
      case HttpSource::Ending::kWhole:
        if (error != 0) return error;
        // A length announced and reached is the whole body; a chunked answer's media is
        // asked too, as before.
        if (http_->announced_length()) return 0;
        return media_promise() == MediaPromise::kShort ? kResultInputCutShort : 0;
      case HttpSource::Ending::kUnframed:
        if (error != 0) return error;
        // Read to the connection's close: only the media can tell. Media that promise nothing
        // (MPEG-TS, a raw stream) are not taken as whole.
        return media_promise() == MediaPromise::kMet ? 0 : kResultInputCutShort;
      case HttpSource::Ending::kOpen:
        break;
    }
    // The answer's end did not come (a stall past the read time-out, or more than
    // kFramingEndReadBytes beyond the media): it did not end as its framing promised.
    return error != 0 ? error : kResultInputCutShort;
  }
  // A local file ends where it ends (one still growing is longer now than when it was read).
  // An input that never reached its end was left by the demuxer at the end of its media.
  if (!isRemoteName(source_name_) || !pb->eof_reached) return error;
  // A length announced by the server tells a download whole or cut.
  const int64_t announced = avio_size(pb);
  if (announced > 0) {
    if (error != 0) return error;
    return pb->pos < announced ? kResultInputCutShort : 0;
  }
  // No length, through FFmpeg's own readers (no chunk state of theirs is exposed): a failure of
  // the connection is certain; for the rest the media tells what it promised.
  if (error != 0 && error != kResultInputCutShort) return error;
  switch (media_promise()) {
    case MediaPromise::kShort:
      return kResultInputCutShort;
    case MediaPromise::kMet:
      return 0;
    case MediaPromise::kNone:
      break;
  }
  // Media that promise nothing: the reader's own word.
  return error;
}

FFmpegPlayer::MediaPromise FFmpegPlayer::media_promise() const {
  // An index (an MP4's sample table, cues, a keyframe list) that places data beyond the end
  // of the input promised what never arrived.
  const int64_t arrived = ic_->pb->pos;
  for (unsigned i = 0; i < ic_->nb_streams; ++i) {
    AVStream* stream = ic_->streams[i];
    const int entries = avformat_index_get_entries_count(stream);
    for (int k = 0; k < entries; ++k) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, k);
      if (entry && entry->pos + entry->size > arrived) return MediaPromise::kShort;
    }
  }
  // A length the container's header states (not one estimated from the bit rate) against the
  // end of what the media delivered.
  if (ic_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || ic_->duration <= 0) return MediaPromise::kNone;
  const int64_t start = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
  if (media_end_us_ == AV_NOPTS_VALUE || media_end_us_ - start + kStatedLengthRoundingUs < ic_->duration)
    return MediaPromise::kShort;
  return MediaPromise::kMet;
}

void FFmpegPlayer::note_media_end(const AVPacket* packet) {
  if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= ic_->nb_streams) return;
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (ts == AV_NOPTS_VALUE) return;
  const AVStream* stream = ic_->streams[packet->stream_index];
  int64_t length = packet->duration;
  if (length <= 0) {
    // A packet without a length lasts one frame's interval: a stated length counts it.
    const AVCodecParameters* par = stream->codecpar;
    AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                      : stream->r_frame_rate;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
      rate = AVRational{par->sample_rate, par->frame_size};
    length = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
  }
  const int64_t end = av_rescale_q(ts + std::max<int64_t>(length, 0), stream->time_base, AV_TIME_BASE_Q);
  if (media_end_us_ == AV_NOPTS_VALUE || end > media_end_us_) media_end_us_ = end;
}

void FFmpegPlayer::read_failed(int error) {
  static const char* kMethod = "FFmpegPlayer::read_data";
  const bool can_reconnect = realtime_.load() && state() == kPlaying;
  bool ended = true;
  if (can_reconnect && error != AVERROR_EOF && error != AVERROR_EXIT && play_generation() == source_generation_.load() &&
      reconnect() == 0) {
    // A live source that failed (its server gone, a broken connection) is opened again like one
    // that ended or stalled.
    KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame failed, reconnect done. err:"
                                       << avErrorString(error);
    return;
  }
  // A stream without an end tells its break by end_code; a source with an end by its input.
  const int32_t loss = streamHasNoEnd(source_name_) ? 0 : input_loss();
  if (error == AVERROR_EOF) {
    if (can_reconnect && reconnect() == 0) {
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, file eof, reconnect done.";
      ended = false;
    } else if (loss != 0) {
      // The demuxer tells a cut input as its end: the input's own state is what says so.
      set_result_code(loss);
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, input cut short. err:"
                                         << avErrorString(loss);
    } else {
      KZM_LOG_THIS(LS_INFO, kMethod) << stateName(state()) << " av_read_frame, file eof. play_loop:" << play_loop_;
      set_result_code(end_code());
    }
  } else if (error == AVERROR_EXIT && resultCode() == 1016) {
    if (can_reconnect && reconnect() == 0) {
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, read timeout, reconnect done.";
      ended = false;
    } else {
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, read timeout. err:"
                                         << avErrorString(error);
    }
  } else if (ic_->pb) {
    if (loss != 0) {
      set_result_code(loss);
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, invalid pb. err:"
                                         << avErrorString(error) << " input:" << avErrorString(loss);
    } else if (avio_feof(ic_->pb)) {
      KZM_LOG_THIS(LS_INFO, kMethod) << stateName(state()) << " av_read_frame, file pb eof. play_loop:" << play_loop_;
      set_result_code(end_code());
    } else if (ic_->pb->error) {
      set_result_code(ic_->pb->error);
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, invalid pb. err:"
                                         << avErrorString(error);
    } else {
      set_result_code(error);
      KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, failed. err:" << avErrorString(error);
    }
  } else if (can_reconnect && reconnect() == 0) {
    KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, file eof, reconnect done.";
    ended = false;
  } else {
    set_result_code(error);
    KZM_LOG_THIS(LS_WARNING, kMethod) << stateName(state()) << " av_read_frame, invalid ic || pb. err:"
                                       << avErrorString(error);
  }
  if (!ended) return;
  read_eof_.store(true);
  // The decoders give out the pictures and sound they still hold.
  audio_stream_.put_end();
  video_stream_.put_end();
}

bool FFmpegPlayer::queues_full() const {
  return (audio_stream_.is_valid() && audio_stream_.queued() > audio_stream_.queue_limit()) ||
         (video_stream_.is_valid() && video_stream_.queued() > video_stream_.queue_limit());
}

bool FFmpegPlayer::read_data() {
  static const char* kMethod = "FFmpegPlayer::read_data";
  if (read_eof_.load()) return false;
  if (queues_full()) return false;
  rtc::CritScope lock(&player_lock_);
  // The reader's look at the state came before this lock: a stop and a new play meanwhile
  // leave a source here that is not opened yet (or whose streams are not chosen yet). Only
  // a source that reached playing is read.
  if (!ic_ || state() != kPlaying) return false;
  AVPacket* packet = nullptr;
  int r = 0;
  // The places the packet is read for: a seek (which clears the streams) that came between
  // the read and the put leaves it out.
  const uint32_t audio_place = audio_stream_.place();
  const uint32_t video_place = video_stream_.place();
  if (!early_packets_.empty()) {
    // Read while the streams were probed: they come first.
    packet = early_packets_.front();
    early_packets_.pop_front();
  } else {
    packet = av_packet_alloc();
    if (!packet) return false;
    last_data_ms_.store(rtc::TimeMillis());
    r = av_read_frame(ic_, packet);
    last_data_ms_.store(rtc::TimeMillis());
  }
  if (r < 0) {
    av_packet_free(&packet);
    // A non-blocking source with nothing yet: the reader waits and asks again.
    if (r != AVERROR(EAGAIN)) read_failed(r);
    return false;
  }
  if (!packet->data) {
    av_packet_free(&packet);
    return true;
  }
  note_media_end(packet);
  if (first_packet_read_) {
    if (packet->pos > 0)
      KZM_LOG(LS_WARNING) << "read_data: first_packet_read is not pos zero. pkt->pos:" << packet->pos;
    first_packet_read_ = false;
  }
  // Packets are counted as live once they are known to be kept.
  if (packet->stream_index == audio_stream_.index()) {
    countLivePacket(packet);
    put_packet(audio_stream_, packet, false, audio_place);
  } else if (packet->stream_index == video_stream_.index()) {
    bool filtered = true;
    int fr = 0;
    if (h264_filter_) {
      // The filter takes the packet's reference and gives back the Annex-B form in its place.
      fr = av_bsf_send_packet(h264_filter_, packet);
      if (fr < 0) {
        KZM_LOG_THIS(LS_WARNING, kMethod) << "av_bsf_send_packet, h264 failed. err:" << avErrorString(fr);
      } else {
        fr = av_bsf_receive_packet(h264_filter_, packet);
      }
      filtered = fr >= 0;
    }
    if (video_bytes_read() == 0)
      KZM_LOG(LS_INFO) << "read_data: " << getStats().name << " video delay ms:"
                       << (rtc::TimeMillis() - open_start_ms_.load());
    if (!filtered) {
      KZM_LOG_THIS(LS_WARNING, kMethod) << "av_bsf_receive_packet, h264 failed. err:" << avErrorString(fr);
      av_packet_unref(packet);
    } else {
      countLivePacket(packet);
      put_packet(video_stream_, packet, true, video_place);
    }
  } else {
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return true;
}

int FFmpegPlayer::reconnect() {
  if (reconnect_count() >= play_reconnect_) return 1001;
  add_reconnect();
  FF_LOG(LS_INFO) << " reconnect ... retry max:" << play_reconnect_ << " cur:" << reconnect_count();
  // The new open runs on the reader once this read has let go of player_lock_.
  schedule_replay();
  return 0;
}

// ---- seeking, pausing, looping, clearing

bool FFmpegPlayer::seek_time(int64_t ms) {
  static const char* kMethod = "FFmpegPlayer::seek_time";
  rtc::CritScope control(&lock());
  rtc::CritScope lock(&player_lock_);
  // A source still opening has no format to seek in yet; the state, checked under both
  // locks, says whether the open finished.
  const int32_t state = this->state();
  if (!ic_ || (state != kPlaying && state != kPause)) return false;
  const int64_t ts = ms * 1000 + start_us_;
  const int64_t previous = getCurPosition();
  last_data_ms_.store(rtc::TimeMillis());
  // A demuxer seeks by its video and places the other streams where the video lands: a place
  // past the pictures' end (sound longer than them) is sought by the sound instead.
  int stream = -1;
  int64_t target = ts;
  const AVStream* video = video_stream_.stream();
  const AVStream* audio = audio_stream_.stream();
  const int64_t video_end = video && audio ? streamEndUs(video) : AV_NOPTS_VALUE;
  if (video_end != AV_NOPTS_VALUE && ts >= video_end) {
    stream = audio_stream_.index();
    target = av_rescale_q(ts, AV_TIME_BASE_Q, audio->time_base);
  }
  const int r = avformat_seek_file(ic_, stream, INT64_MIN, target, INT64_MAX, AVSEEK_FLAG_ANY);
  if (r < 0) {
    OWN_LOG(LS_WARNING, kMethod) << "seek failed. position pre : " << previous << " seek:" << ms << " avst:" << ts
                                 << " err:" << avErrorString(r) << " loop:" << play_loop_;
    return false;
  }
  OWN_LOG(LS_INFO, kMethod) << "position pre:" << previous << " seek:" << ms << " avst:" << ts
                            << " loop:" << play_loop_;
  // Nothing of the old place comes out of the streams once they are cleared (see FFStream.h).
  for (FFStream* s : {&audio_stream_, &video_stream_})
    if (s->is_valid()) s->clear();
  freeEarlyPackets();
  ++moves_;
  // What arrives from here on is what the source's end is judged by.
  media_end_us_ = AV_NOPTS_VALUE;
  seek_base_ms_ = ms;
  delivered_end_ms_ = ms;
  clock_start_ms_ = 0;
  next_wait_ms_.store(5);
  read_eof_.store(false);
  reset_media_stats();
  set_position(ms);
  // The reader may be in its long wait for full queues or the end.
  wake();
  return true;
}

void FFmpegPlayer::read_paus() {
  seek_base_ms_ = getCurPosition();
  clock_start_ms_ = 0;
  next_wait_ms_.store(5);
  OWN_LOG(LS_INFO, "FFmpegPlayer::read_paus") << "curpos:" << seek_base_ms_ << " all:" << info().duration;
}

bool FFmpegPlayer::loop_again() {
  if (realtime_.load() || resultCode() != 0) return false;
  if (--play_loop_ <= 0) return false;
  key_seen_ = false;
  return seek_to(0, true);
}

void FFmpegPlayer::read_clrs() {
  static const char* kMethod = "FFmpegPlayer::read_clrs";
  {
    rtc::CritScope lock(&player_lock_);
    if (!ic_) {
      // A failed open leaves its options behind: they must not reach the next source.
      av_dict_free(&format_options_);
      pmts_added_ = false;
      return;
    }
    for (FFStream* s : {&audio_stream_, &video_stream_})
      if (s->is_valid()) s->enable_decode(false);
    OWN_LOG(LS_INFO, kMethod) << "disable av decode";
    av_dict_free(&format_options_);
    pmts_added_ = false;
    av_bsf_free(&h264_filter_);
    for (FFStream* s : {&audio_stream_, &video_stream_}) {
      s->unset_stream();
      s->reset_totals();
    }
    OWN_LOG(LS_INFO, kMethod) << "clear av stream";
    freeEarlyPackets();
    avformat_close_input(&ic_);
    http_.reset();
  }
  ++moves_;
  const uint32_t base = continue_time_line();
  OWN_LOG(LS_INFO, kMethod) << "meida ts_all:" << base << "clear ffmpeg obj." << liveCountsText();
  set_position(0);
  seek_base_ms_ = 0;
  delivered_end_ms_ = 0;
  start_us_ = 0;
  clock_start_ms_ = 0;
  next_wait_ms_.store(0);
  read_eof_.store(false);
  reset_media_stats();
  sps_pps_.clear();
  delete[] frame_buf_;
  frame_buf_ = nullptr;
  frame_buf_size_ = 0;
}

void FFmpegPlayer::freeEarlyPackets() {
  for (AVPacket*& packet : early_packets_) av_packet_free(&packet);
  early_packets_.clear();
}

std::string FFmpegPlayer::resultText(int32_t code) { return avErrorString(code); }

void FFmpegPlayer::set_converted_hook(ConvertedHook hook) {
  for (FFStream* s : {&audio_stream_, &video_stream_}) {
    const bool video = s == &video_stream_;
    s->set_converted_hook(hook ? FFStream::ConvertedHook([hook, video](const FrameHolder& f) { hook(video, f); })
                               : FFStream::ConvertedHook());
  }
}

std::string FFmpegPlayer::statsText() {
  std::string text = CJvk2Player::statsText();
  if (!audio_stream_.is_valid() && !video_stream_.is_valid()) return text;
  text += " ffmpeg:[" + audio_stream_.stats_text();
  if (audio_stream_.is_valid() && video_stream_.is_valid()) text += " ";
  text += video_stream_.stats_text();
  if (position_jumps_ != 0 || read_gaps_.load() != 0) {
    char piece[64];
    vexo::formatToBuffer(piece, sizeof(piece), " sb-s:%d r:%d", position_jumps_, read_gaps_.load());
    text += piece;
  }
  return text + liveCountsText() + "]";
}
