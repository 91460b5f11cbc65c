// Any bytes as the player's input. The first byte chooses what they are:
//  0: a source name, through the address classification and the log form of source_address;
//  else: a media file, read from memory through FFmpeg's custom I/O the way the player reads
//        a source: probed with the player's picture limit, its streams chosen and described,
//        a few packets decoded and converted to the player's output formats.
// The input can never reach another file or the network: the nested opens of demuxers
// (playlists, concatenation, references) are refused.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "AFormatConverter.h"
#include "AVDecoder.h"
#include "FFmpegPlayer.h"
#include "VFormatConverter.h"
#include "rtc_base/ref_count.h"
#include "source_address.h"

// AddressSanitizer zeroes the shadow of a large block by mapping it anew, a system call that
// flushes every processor's address cache; FFmpeg's demuxer and decoder contexts (and the
// decoder's threads' copies of them) are such blocks, made and freed for every input. Filled in
// place instead (up to 32 MB of shadow), the target spends about a tenth less processor time
// per input (a quarter less in the kernel) on a busy machine. What is checked stays the same;
// ASAN_OPTIONS given to a run still win.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=33554432"; }

namespace {

constexpr int kMaxPackets = 48;
constexpr int kIoBuffer = 4096;

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int readMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  if (m->pos >= m->size) return AVERROR_EOF;
  const size_t n = std::min(static_cast<size_t>(size), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m->size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(m->pos); break;
    case SEEK_END: base = static_cast<int64_t>(m->size); break;
    default: return -1;
  }
  const int64_t to = base + offset;
  if (to < 0 || to > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<size_t>(to);
  return to;
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

void address(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  isStreamUrl(name.c_str());
  isRemoteName(name);
  streamHasNoEnd(name);
  protocolWhitelist(name);
  const std::string shown = redactAddress(name);
  // The log form never shows a user part of an address.
  const size_t scheme = shown.find("://");
  if (isRemoteName(name) && scheme != std::string::npos) {
    const size_t at = shown.find('@', scheme);
    const size_t path = shown.find_first_of("/?", scheme + 3);
    if (at != std::string::npos && (path == std::string::npos || at < path) && shown.compare(scheme + 3, 4, "***@") != 0)
      __builtin_trap();
  }
  redactAddressesIn(name);
}

void decodeSome(AVFormatContext* ic, int video, int audio) {
  AVStream* vs = video >= 0 ? ic->streams[video] : nullptr;
  AVStream* as = audio >= 0 ? ic->streams[audio] : nullptr;
  AVDecoder vdec(vs ? vs->codecpar : nullptr, vs ? vs->time_base : AVRational{0, 1});
  AVDecoder adec(as ? as->codecpar : nullptr, as ? as->time_base : AVRational{0, 1});
  const AVCodecContext* vctx = vdec.context();
  VFormatConverter vconv(vctx ? vctx->width : 0, vctx ? vctx->height : 0, vctx ? vctx->pix_fmt : -1);
  AVChannelLayout layout{};
  if (as) av_channel_layout_copy(&layout, &as->codecpar->ch_layout);
  const AVCodecContext* actx = adec.context();
  AFormatConverter aconv(16000, 1, actx ? actx->sample_fmt : -1, as ? as->codecpar->sample_rate : 0, layout);
  av_channel_layout_uninit(&layout);
  // The player's own picture copy; one player (without threads) serves every input.
  static FFmpegPlayer* const player = new rtc::RefCountedObject<FFmpegPlayer>("fuzz");
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  for (int i = 0; packet && frame && out && i < kMaxPackets && av_read_frame(ic, packet) >= 0; ++i) {
    AVDecoder* dec = packet->stream_index == video ? &vdec : packet->stream_index == audio ? &adec : nullptr;
    if (dec && dec->context() && avcodec_send_packet(dec->context(), packet) >= 0) {
      while (dec->receive(frame)) {
        if (dec == &vdec) {
          if (vconv(frame, out) > 0) player->copy_i420(out);
        } else {
          aconv(frame, out);
        }
        av_frame_unref(out);
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&out);
  av_frame_free(&frame);
  av_packet_free(&packet);
}

void media(const uint8_t* data, size_t size) {
  Memory memory{data, size, 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  AVIOContext* pb = avio_alloc_context(buffer, kIoBuffer, 0, &memory, readMemory, nullptr, seekMemory);
  AVFormatContext* ic = avformat_alloc_context();
  if (!pb || !ic) {
    if (pb) av_freep(&pb->buffer);
    avio_context_free(&pb);
    avformat_free_context(ic);
    return;
  }
  ic->pb = pb;
  ic->flags |= AVFMT_FLAG_CUSTOM_IO;
  ic->io_open = refuseNestedOpen;
  ic->probesize = 1 << 16;
  ic->max_analyze_duration = 2 * AV_TIME_BASE;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  if (avformat_open_input(&ic, nullptr, nullptr, &options) >= 0) {
    if (FFmpegPlayer::findStreamInfo(ic) >= 0) {
      int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const int audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
      IJvk2Player::_PlayingInfo info{};
      if (video >= 0 && FFmpegPlayer::pictureRefused(ic->streams[video]->codecpar, false)) video = -1;
      if (video >= 0) FFmpegPlayer::fillPlayingInfo(info, ic->streams[video], false);
      if (audio >= 0) FFmpegPlayer::fillPlayingInfo(info, ic->streams[audio], true);
      info.duration = FFmpegPlayer::playingDuration(ic, audio >= 0 ? ic->streams[audio] : nullptr,
                                                    video >= 0 ? ic->streams[video] : nullptr, false);
      decodeSome(ic, video, audio);
    }
    avformat_close_input(&ic);
  } else {
    avformat_free_context(ic);
  }
  av_dict_free(&options);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  if (data[0] == 0)
    address(data + 1, size - 1);
  else
    media(data + 1, size - 1);
  return 0;
}
