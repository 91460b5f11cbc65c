// The timed side of FFmpegPlayer: the play clock that maps wall time to a position in the
// source, the worker's delivery step, the hand-over of due audio and video to the
// controller's outputs, and what is done to compressed H.264 on the way (parameter sets in
// front of IDR frames, key-frame gating, out-of-order drops, NAL checks for RTSP sources).
// Everything here runs on the worker under the controller's lock.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FFmpegPlayer.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "ffmpeg_util.h"
#include "h264util.h"
#include "rtc_base/time_utils.h"

namespace {

constexpr int32_t kMinIntervalMs = 5;
constexpr int64_t kLiveStepMs = 15;
constexpr int32_t kHexDumpBytes = 64;
constexpr int32_t kParameterSetBuffer = 100;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr size_t kMinExtradataBytes = 16;

// The NAL units a frame's log line lists: " key nal:" or " nal:" and " %x %u %u," for each.
std::string nalListText(const uint8_t* data, uint32_t length, bool key) {
  webrtc::RTPFragmentationHeader header;
  std::string text = key ? " key nal:" : " nal:";
  if (!prepareRTCFragmentation(header, data, static_cast<int>(length), true)) return text;
  char piece[48];
  for (size_t i = 0; i < header.fragmentationVectorSize; ++i) {
    std::snprintf(piece, sizeof(piece), " %x %u %u,", header.fragmentationPlType[i],
                  static_cast<unsigned>(header.fragmentationOffset[i]), static_cast<unsigned>(header.fragmentationLength[i]));
    text += piece;
  }
  return text;
}

std::string hexOf(const uint8_t* data, uint32_t length) {
  return vexo::bytesToHex(data, static_cast<int32_t>(std::min<uint32_t>(length, kHexDumpBytes)));
}

// Whether an Annex-B buffer begins with a start code and an IDR slice.
bool beginsWithIdr(const uint8_t* data, uint32_t length) {
  size_t code = 0;
  if (length > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) code = 3;
  if (length > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) code = 4;
  return code != 0 && (data[code] & 0x1f) == 5;
}

}  // namespace

#define DELIVERY_LOG(sev) KZM_LOG(sev) << static_cast<const void*>(this) << ": "

uint32_t FFmpegPlayer::i420Bytes(uint32_t width, uint32_t height) {
  return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
}

bool FFmpegPlayer::is_sink_empty() {
  return (!audio_stream_.is_valid() || audio_stream_.empty()) && (!video_stream_.is_valid() || video_stream_.empty());
}

bool FFmpegPlayer::media_ready() const {
  for (const FFStream* s : {&audio_stream_, &video_stream_}) {
    if (s->is_valid() && (s->decoding() ? s->frames_queued() > 0 : s->queued() > 0)) return true;
  }
  return false;
}

int FFmpegPlayer::read_interval() {
  const int64_t wait = std::min<int64_t>(interval_ms_.load(), static_cast<int32_t>(next_wait_ms_.load()));
  return static_cast<int>(std::max<int64_t>(wait, kMinIntervalMs));
}

void FFmpegPlayer::start_clock() {
  clock_start_ms_ = rtc::TimeMillis();
  restart_rate_windows();
  last_video_pts_ = 0;
  DELIVERY_LOG(LS_INFO) << "curr play: start:" << clock_start_ms_ << " played:" << seek_base_ms_
                        << " curpos:" << getCurPosition();
}

int64_t FFmpegPlayer::next_wait(int64_t position, int64_t audio_next, int64_t video_next) {
  if (realtime_.load()) return position + kLiveStepMs;
  // A file with one medium has no second next time: 0 makes the wait the floor of
  // read_interval.
  return audio_next != 0 && video_next != 0 ? std::min(audio_next, video_next) : 0;
}

bool FFmpegPlayer::deliver_due() {
  if (is_sink_empty()) return false;
  int32_t delivered = 0;
  int64_t position = 0;
  {
    rtc::CritScope lock(&this->lock());
    // A pause or a stop may have gone through while this step waited for the lock, and cleared
    // the play clock (read_paus, read_clrs): started again here, it would run while nothing
    // plays, and the play after would jump by that time.
    if (state() != kPlaying) return false;
    if (clock_start_ms_ == 0) {
      // The clock starts with the first delivery: a new place (the open, a seek, a resume) waits
      // for its first frame however long the decoder takes, instead of running on meanwhile and
      // then handing on at once everything that fell due.
      if (!media_ready()) return false;
      start_clock();
    }
    const int64_t now = rtc::TimeMillis();
    const int64_t clock = seek_base_ms_ + now - clock_start_ms_;
    int64_t audio_next = 0;
    int64_t video_next = 0;
    step_moves_ = moves_;
    if (audio_stream_.is_valid()) delivered += deliver_audio(clock, &audio_next);
    if (video_stream_.is_valid()) delivered += deliver_video(clock, &video_next);
    last_deliver_ms_ = now;
    if (moved_in_step()) {
      // A receiver sought or stopped: that set the position, and the clock waits for a new place.
      position = getCurPosition();
    } else {
      // A file's position is the clock's, but no further than the media handed on (a machine too
      // busy to decode in time falls behind the clock) and never beyond the file's length.
      position = clock;
      if (!realtime_.load()) {
        position = std::min(position, delivered_end_ms_);
        if (info().duration > 0) position = std::min(position, info().duration);
      }
      if (position - getCurPosition() > kJumpMs) ++position_jumps_;
      set_position(position);
      next_wait_ms_.store(next_wait(clock, audio_next, video_next) - clock);
    }
  }
  if (delivered == 0) return false;
  report_progress(static_cast<int32_t>(position));
  return true;
}

uint32_t FFmpegPlayer::note_delivered(int64_t time_ms, double length_ms) {
  const int64_t length = std::max<int64_t>(std::llround(length_ms), 0);
  delivered_end_ms_ = std::max(delivered_end_ms_, time_ms + length);
  return static_cast<uint32_t>(length);
}

int32_t FFmpegPlayer::deliver_audio(int64_t position, int64_t* next) {
  int32_t count = 0;
  if (audio_stream_.decoding()) {
    FrameHolder frame;
    while (!moved_in_step() && audio_stream_.pop_frame_bytime(position, &frame, next)) {
      const int32_t length = audio_stream_.frame_bytes(frame.get());
      const uint32_t length_ms = note_delivered(frame.time_ms, audio_stream_.frame_length_ms(frame.get()));
      // The PCM's own rate and channels: the output codec's, or the converter's own format when
      // the output codec has none (sound handed on without re-encoding).
      audio_output(static_cast<uint32_t>(frame.time_ms), frame->data[0], static_cast<uint32_t>(length),
                   static_cast<uint32_t>(frame->sample_rate), static_cast<uint32_t>(frame->ch_layout.nb_channels),
                   length_ms);
      frame.reset();
      ++count;
    }
    return count;
  }
  AVPacket* packet = av_packet_alloc();
  while (packet && !moved_in_step() && audio_stream_.pop_bytime(position, packet, next)) {
    const int64_t time = audio_stream_.packet_time(packet, 0);
    const uint32_t length_ms = note_delivered(time, audio_stream_.packet_length_ms(packet));
    audio_output(static_cast<uint32_t>(time), packet->data, static_cast<uint32_t>(packet->size), info().sampleRate,
                 info().channels, length_ms);
    releasePacket(packet);
    ++count;
  }
  av_packet_free(&packet);
  return count;
}

int32_t FFmpegPlayer::deliver_video(int64_t position, int64_t* next) {
  return video_stream_.decoding() ? deliver_video_decoded(position, next) : deliver_video_compressed(position, next);
}

int32_t FFmpegPlayer::deliver_video_decoded(int64_t position, int64_t* next) {
  int32_t count = 0;
  FrameHolder frame;
  while (!moved_in_step() && video_stream_.pop_frame_bytime(position, &frame, next)) {
    const uint32_t length_ms = note_delivered(frame.time_ms, video_stream_.frame_length_ms(frame.get()));
    _PlayingInfo& i = info();
    if (static_cast<uint32_t>(frame->width) != i.width || static_cast<uint32_t>(frame->height) != i.height) {
      i.width = static_cast<uint32_t>(frame->width);
      i.height = static_cast<uint32_t>(frame->height);
    }
    if (copy_i420(frame.get())) {
      video_output(static_cast<uint32_t>(frame.time_ms), frame_buf_, i420Bytes(i.width, i.height), i.width, i.height, 0,
                   true, 0, length_ms);
      last_video_pts_ = frame->pkt_dts;
      ++count;
    } else {
      DELIVERY_LOG(LS_WARNING) << "out video: yuv_copy2buff err! buf_size:" << frame_buf_size_ << " frame:"
                               << frame->width << "x" << frame->height << " fmt:" << frame->format
                               << " linesize:" << frame->linesize[0] << " :" << frame->linesize[1] << " :"
                               << frame->linesize[2];
    }
    frame.reset();
  }
  return count;
}

bool FFmpegPlayer::ensure_frame_buf(uint32_t size) {
  if (frame_buf_size_ >= size && frame_buf_) return true;
  uint8_t* grown = new (std::nothrow) uint8_t[size];
  if (!grown) return false;
  delete[] frame_buf_;
  frame_buf_ = grown;
  frame_buf_size_ = size;
  return true;
}

void FFmpegPlayer::prepend_parameter_sets(const uint8_t** data, uint32_t* length) {
  save_h264_extradata();
  if (sps_pps_.empty()) return;
  // The frame may lie in frame_buf_ itself (the copy for the NAL checks), which may grow.
  const std::string body(reinterpret_cast<const char*>(*data), *length);
  const uint32_t total = static_cast<uint32_t>(sps_pps_.size() + body.size());
  if (!ensure_frame_buf(total)) return;
  std::memcpy(frame_buf_, sps_pps_.data(), sps_pps_.size());
  std::memcpy(frame_buf_ + sps_pps_.size(), body.data(), body.size());
  *data = frame_buf_;
  *length = total;
}

int32_t FFmpegPlayer::deliver_video_compressed(int64_t position, int64_t* next) {
  int32_t count = 0;
  AVPacket* packet = av_packet_alloc();
  while (packet && !moved_in_step() && video_stream_.pop_bytime(position, packet, next)) {
    const int64_t time = video_stream_.packet_time(packet, 0);
    const uint32_t length_ms = note_delivered(time, video_stream_.packet_length_ms(packet));
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    const uint8_t* data = packet->data;
    uint32_t length = static_cast<uint32_t>(packet->size);
    if (!key && !(key_seen_ && packet->pts >= last_video_pts_)) {
      // Frames before the first key frame, and frames older than one already handed on.
      releasePacket(packet);
      continue;
    }
    if (rtsp_h264_) {
      // The NAL checks may cut the frame: they work on our own copy, never on the packet's
      // data, which the demuxer may share.
      if (!ensure_frame_buf(length)) {
        releasePacket(packet);
        continue;
      }
      std::memcpy(frame_buf_, data, length);
      data = frame_buf_;
    }
    if (key) {
      if (beginsWithIdr(data, length)) prepend_parameter_sets(&data, &length);
      if (rtsp_h264_) {
        bool idr = false;
        uint8_t sps[kParameterSetBuffer];
        uint8_t pps[kParameterSetBuffer];
        int32_t sps_length = 0;
        int32_t pps_length = 0;
        parseFrame(data, static_cast<int32_t>(length), &idr, sps, &sps_length, pps, &pps_length);
        if (!idr) {
          DELIVERY_LOG(LS_WARNING) << "out video: warn invalid iframe! pts:" << packet->pts << " size:" << length
                                   << " flags:" << packet->flags << " d:" << packet->duration << " p:" << packet->pos
                                   << nalListText(data, length, true);
          DELIVERY_LOG(LS_INFO) << "i data: " << hexOf(data, length);
        }
      }
      key_seen_ = true;
    }
    if (!rtsp_h264_ || check_nals(const_cast<uint8_t*>(data), &length, packet)) {
      video_output(static_cast<uint32_t>(time), data, length, info().width, info().height, 0, key, 0, length_ms);
      last_video_pts_ = packet->pts;
      ++count;
    }
    releasePacket(packet);
  }
  av_packet_free(&packet);
  return count;
}

bool FFmpegPlayer::copy_i420(const AVFrame* frame) {
  if (!frame || !frame->data[0] || !frame->data[1] || !frame->data[2]) return false;
  if (frame->linesize[0] <= 0 || frame->linesize[1] <= 0 || frame->linesize[2] <= 0) return false;
  if (frame->width <= 0 || frame->height <= 0) return false;
  const uint32_t width = static_cast<uint32_t>(frame->width);
  const uint32_t height = static_cast<uint32_t>(frame->height);
  const uint32_t size = i420Bytes(width, height);
  if (size > kMaxPictureBytes) return false;
  if (!ensure_frame_buf(size)) return false;
  // Plane by plane and row by row: each plane has its own line size, padded or not, and odd
  // sizes keep their last chroma column and row.
  struct Plane {
    int index;
    uint32_t columns;
    uint32_t rows;
  };
  const uint32_t chroma_w = (width + 1) / 2;
  const uint32_t chroma_h = (height + 1) / 2;
  const Plane planes[] = {{0, width, height}, {1, chroma_w, chroma_h}, {2, chroma_w, chroma_h}};
  uint8_t* out = frame_buf_;
  for (const Plane& p : planes) {
    const uint8_t* in = frame->data[p.index];
    const int stride = frame->linesize[p.index];
    if (static_cast<uint32_t>(stride) == p.columns) {
      std::memcpy(out, in, static_cast<size_t>(p.columns) * p.rows);
      out += static_cast<size_t>(p.columns) * p.rows;
      continue;
    }
    for (uint32_t row = 0; row < p.rows; ++row) {
      std::memcpy(out, in + static_cast<size_t>(row) * stride, p.columns);
      out += p.columns;
    }
  }
  return true;
}

void FFmpegPlayer::save_h264_extradata() {
  static const char* kMethod = "FFmpegPlayer::save_h264_extradata";
  if (!video_stream_.is_valid() || !sps_pps_.empty()) return;
  const AVCodecParameters* par = video_stream_.stream()->codecpar;
  const uint8_t* extra = par->extradata;
  const size_t size = par->extradata ? static_cast<size_t>(par->extradata_size) : 0;
  if (size < kMinExtradataBytes) {
    KZM_LOG_THIS(LS_WARNING, kMethod) << "invalid extradata. size:" << size;
    return;
  }
  // avcC: byte 5 counts the SPS, each a 16-bit big-endian length and its bytes; then one
  // count byte and the PPS the same way.
  std::string sets;
  size_t pos = 6;
  const char* const kinds[] = {"sps", "pps"};
  size_t count = extra[5] & 0x1f;
  for (int kind = 0; kind < 2; ++kind) {
    for (size_t k = 0; k < count; ++k) {
      const size_t unit = pos + 2 <= size ? (static_cast<size_t>(extra[pos]) << 8 | extra[pos + 1]) : size;
      if (pos + 2 + unit > size) {
        KZM_LOG_THIS(LS_WARNING, kMethod) << kinds[kind] << " len error. all:" << size << " len:" << unit;
        return;
      }
      sets.append(reinterpret_cast<const char*>(kStartCode), sizeof(kStartCode));
      sets.append(reinterpret_cast<const char*>(extra + pos + 2), unit);
      pos += 2 + unit;
    }
    if (kind == 0) {
      if (pos >= size) {
        KZM_LOG_THIS(LS_WARNING, kMethod) << "pps len error. all:" << size << " len:" << 0;
        return;
      }
      count = extra[pos++];
    }
  }
  sps_pps_ = sets;
}

bool FFmpegPlayer::check_nals(uint8_t* data, uint32_t* length, const AVPacket* packet) {
  if (!rtsp_h264_) return true;
  std::vector<vexo::NaluIndex> units = vexo::splitAnnexB(data, *length);
  if (units.empty()) return true;
  enum Status { kHealthy = 0, kForbidden = 1, kSmall = 2 };
  static const char* const kStatusNames[] = {"healthy", "forbidden", "small size"};
  std::vector<int> status(units.size(), kHealthy);
  bool all_healthy = true;
  for (size_t i = 0; i < units.size(); ++i) {
    if (data[units[i].payloadStartOffset] & 0x80)
      status[i] = kForbidden;
    else if (units[i].payloadSize < 4)
      status[i] = kSmall;
    all_healthy = all_healthy && status[i] == kHealthy;
  }
  if (all_healthy) return true;
  const uint32_t old_length = *length;
  DELIVERY_LOG(LS_INFO) << "all data: " << hexOf(data, *length);
  size_t kept = 0;
  uint32_t removed = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t start = units[i].startOffset - removed;
    const uint32_t end = (i + 1 < units.size() ? units[i + 1].startOffset - removed : *length);
    if (status[i] == kHealthy) {
      ++kept;
      continue;
    }
    const uint32_t cut = end - start;
    DELIVERY_LOG(LS_INFO) << "err data: " << hexOf(data + start, cut) << "  drop err:" << kStatusNames[status[i]]
                          << ", cur nal:" << (data[start + (units[i].payloadStartOffset - units[i].startOffset)] & 0x1f)
                          << " start:" << start << " len:" << cut;
    std::memmove(data + start, data + end, *length - end);
    *length -= cut;
    removed += cut;
  }
  DELIVERY_LOG(LS_WARNING) << "out video: warn frame " << (kept > 0 ? " drop nals." : " drop frame.")
                           << " size:" << old_length << "-->" << *length << " nals:" << units.size() << "-->" << kept
                           << " pts:" << packet->pts << " flags:" << packet->flags << " d:" << packet->duration
                           << " p:" << packet->pos;
  return kept > 0;
}
