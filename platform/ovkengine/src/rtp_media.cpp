/*
 * Encodes raw pictures and 16-bit sound and cuts the result into RTP packets kept as byte strings;
 * the codec, muxer and tone helpers beside it serve the same work. A picture is copied into a
 * reused frame, pushed through the shared send-and-receive loop, and split at its start codes into
 * packets. Sound takes the same loop, but each encoded packet becomes one RTP packet. Each encoder
 * object holds its own codec state and a running sequence number, so open must have succeeded
 * before encode, and calls must come in stream order.
 */
#include "rtp_media.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vexo {
namespace ovk {
namespace sim {
namespace {

// RTP ticks per second for video: a picture at 40 ms is stamped 40 * 90000 / 1000 = 3600.
constexpr int kVideoClockHz = 90000;
// Leaves room for the IP, UDP and RTP headers within an Ethernet frame.
constexpr size_t kMaxRtpPayload = 1200;
constexpr uint8_t kNalTypeMask = 0x1f;
constexpr uint8_t kFuA = 28;
constexpr int kOpusBitrate = 32000;

// The libav free calls accept null and reset the pointer they are given, so an encoder whose open
// stopped halfway can be released here too.
void freeCodec(AVCodecContext*& enc, AVFrame*& frame, AVPacket*& packet) {
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
}

// Start of the next Annex B start code at or after from (size when none).
int nextStartCode(const uint8_t* d, int size, int from) {
  // The bound keeps the three-byte look inside the buffer, so a from at or past the end simply
  // yields size.
  for (int i = from; i + 2 < size; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  return size;
}

}  // namespace

std::string rtpHeader(uint8_t payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc) {
  std::string h(12, '\0');
  h[0] = char(0x80);
  // The marker takes the top bit and the payload type the lower seven: type 96 with the marker
  // gives 0xE0.
  h[1] = char((marker ? 0x80 : 0) | (payloadType & 0x7f));
  h[2] = char(seq >> 8);
  h[3] = char(seq & 0xff);
  // Multi-byte fields go out in network order, highest byte first, whatever the machine's own
  // order.
  for (int i = 0; i < 4; ++i) h[4 + i] = char((timestamp >> (24 - 8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) h[8 + i] = char((ssrc >> (24 - 8 * i)) & 0xff);
  return h;
}

// ---- shared encoder pieces ------------------------------------------------------------------

AVCodecContext* openH264Encoder(int width, int height, int fps, int bitrateBps, bool globalHeader, bool repeatHeaders) {
  // 4:2:0 chroma has half the width and height, so odd sizes are refused.
  if (width < 16 || height < 16 || width % 2 || height % 2 || fps < 1) return nullptr;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!enc) return nullptr;
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // Timestamps count milliseconds, so callers put their time into pts unchanged.
  enc->time_base = AVRational{1, 1000};
  enc->framerate = AVRational{fps, 1};
  enc->bit_rate = bitrateBps;
  // At most two seconds between key pictures at the nominal rate: 50 pictures at 25 fps.
  enc->gop_size = fps * 2;
  // Without B pictures, packets leave in display order and their timestamps never have to step
  // back.
  enc->max_b_frames = 0;
  enc->thread_count = 1;
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
  av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
  // x264's own statistics stay out of the program's standard error.
  if (repeatHeaders) av_opt_set(enc->priv_data, "profile", "baseline", 0);
  av_opt_set(enc->priv_data, "x264-params", repeatHeaders ? "repeat-headers=1:log=-1" : "log=-1", 0);
  // Freeing also sets enc to null, so a refused open returns null.
  if (avcodec_open2(enc, codec, nullptr) < 0) avcodec_free_context(&enc);
  return enc;
}

AVFrame* allocPicture(int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

bool fillPicture(AVFrame* frame, const uint8_t* i420, int width, int height) {
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame its
  // own buffer before it is overwritten.
  if (!frame || av_frame_make_writable(frame) < 0) return false;
  const size_t luma = size_t(width) * size_t(height);
  // For 640x480, U starts at byte 307200 and V at 384000. Rows are copied one by one because
  // linesize may be wider than the picture.
  const uint8_t* planes[3] = {i420, i420 + luma, i420 + luma + luma / 4};
  const int widths[3] = {width, width / 2, width / 2};
  const int heights[3] = {height, height / 2, height / 2};
  for (int p = 0; p < 3; ++p)
    for (int row = 0; row < heights[p]; ++row)
      std::memcpy(frame->data[p] + row * frame->linesize[p], planes[p] + size_t(row) * widths[p], size_t(widths[p]));
  return true;
}

AVFrame* allocSound(const AVCodecContext* enc) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = enc->sample_fmt;
  // frame_size is set by avcodec_open2, so the encoder has to be open already.
  frame->nb_samples = enc->frame_size;
  frame->sample_rate = enc->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
    av_frame_free(&frame);
  return frame;
}

// ---- H.264 ----------------------------------------------------------------------------------

H264RtpEncoder::~H264RtpEncoder() { freeCodec(enc_, frame_, packet_); }

bool H264RtpEncoder::open(int width, int height, int fps, int bitrateBps) {
  enc_ = openH264Encoder(width, height, fps, bitrateBps, false, true);
  frame_ = enc_ ? allocPicture(width, height) : nullptr;
  packet_ = av_packet_alloc();
  width_ = width;
  height_ = height;
  return enc_ && frame_ && packet_;
}

bool H264RtpEncoder::encode(const std::vector<uint8_t>& i420, int64_t timeMs, std::vector<std::string>& packets) {
  // Guards the copy in fillPicture: 640x480 needs 460800 bytes, and any surplus is ignored.
  if (!enc_ || i420.size() < size_t(width_) * size_t(height_) * 3 / 2 ||
      !fillPicture(frame_, i420.data(), width_, height_))
    return false;
  frame_->pts = timeMs;
  // The first picture is forced to be a key picture so that the stream can be decoded from its
  // start; later ones are left to the encoder.
  frame_->pict_type = frames_++ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  return encodeFrame(enc_, frame_, packet_, [&](AVPacket* p) {
    // The product is 64-bit and then cut to 32, so the timestamp wraps around as RTP expects.
    packetise(p->data, p->size, uint32_t(p->pts * kVideoClockHz / 1000), packets);
    av_packet_unref(p);
    return true;
  });
}

// Each NAL unit alone when it fits, else as FU-A fragments; the picture's last packet marked.
void H264RtpEncoder::packetise(const uint8_t* d, int size, uint32_t timestamp, std::vector<std::string>& packets) {
  // Units are collected before any is sent, because the marker needs to know which one is last.
  std::vector<std::pair<int, int>> units;   // offset, length without start code
  int at = nextStartCode(d, size, 0);
  while (at < size) {
    const int begin = at + 3;
    int end = nextStartCode(d, size, begin);
    // Kept before the trimming below, so the scan resumes exactly at the next start code. Trimming
    // loses no data, as a NAL unit never ends in a zero byte.
    const int next = end;
    while (end > begin && d[end - 1] == 0) --end;   // the zero of a four-byte start code
    if (end > begin) units.emplace_back(begin, end - begin);
    at = next;
  }
  for (size_t u = 0; u < units.size(); ++u) {
    const uint8_t* nal = d + units[u].first;
    const size_t length = size_t(units[u].second);
    const bool lastUnit = u + 1 == units.size();
    if (length <= kMaxRtpPayload) {
      packets.push_back(rtpHeader(kH264PayloadType, lastUnit, seq_++, timestamp, ssrc_) +
                        std::string(reinterpret_cast<const char*>(nal), length));
      continue;
    }
    // Keeps the unit's two importance bits and puts 28 in place of its type: 0x65 becomes 0x7C,
    // while type 5 travels in the second byte.
    const uint8_t indicator = uint8_t((nal[0] & 0x60) | kFuA);
    const uint8_t type = nal[0] & kNalTypeMask;
    // Starts at 1 because the unit's header byte is not sent; the receiver rebuilds it from the
    // two FU bytes.
    for (size_t off = 1; off < length;) {
      // Two bytes go to the FU header, leaving 1198: a 3000-byte unit is sent as 1198, 1198 and
      // 603 bytes. Only units above 1200 bytes get here, so first and last never fall on the same
      // fragment.
      const size_t chunk = std::min(kMaxRtpPayload - 2, length - off);
      const bool first = off == 1, last = off + chunk == length;
      std::string pkt = rtpHeader(kH264PayloadType, lastUnit && last, seq_++, timestamp, ssrc_);
      pkt.push_back(char(indicator));
      pkt.push_back(char((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
      pkt.append(reinterpret_cast<const char*>(nal + off), chunk);
      packets.push_back(std::move(pkt));
      off += chunk;
    }
  }
}

// ---- Opus -----------------------------------------------------------------------------------

OpusRtpEncoder::~OpusRtpEncoder() { freeCodec(enc_, frame_, packet_); }

bool OpusRtpEncoder::open() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
  if (!codec || !(enc_ = avcodec_alloc_context3(codec))) return false;
  enc_->sample_rate = kOpusRate;
  enc_->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&enc_->ch_layout, 1);
  enc_->bit_rate = kOpusBitrate;
  // One tick is one sample, so pts serves directly as the 48 kHz RTP timestamp.
  enc_->time_base = AVRational{1, kOpusRate};
  // Must precede avcodec_open2, which derives frame_size from it.
  av_opt_set_double(enc_->priv_data, "frame_duration", kOpusPacketMs, 0);
  // encode copies exactly 960 samples into the frame, so any other frame size is refused.
  if (avcodec_open2(enc_, codec, nullptr) < 0 || enc_->frame_size != kOpusPacketSamples) return false;
  frame_ = allocSound(enc_);
  packet_ = av_packet_alloc();
  return frame_ && packet_;
}

bool OpusRtpEncoder::encode(const int16_t* samples, int64_t block, std::vector<std::string>& packets) {
  if (!enc_ || av_frame_make_writable(frame_) < 0) return false;
  if (firstBlock_ < 0) firstBlock_ = block;
  std::memcpy(frame_->data[0], samples, sizeof(int16_t) * kOpusPacketSamples);
  // If the first block was 50, block 53 gets 3 * 960 = 2880, even when 51 and 52 were left out.
  frame_->pts = (block - firstBlock_) * kOpusPacketSamples;
  return encodeFrame(enc_, frame_, packet_, [&](AVPacket* p) {
    // libopus gives each block's packet at once (its look-ahead lies within the packets), so the
    // packet takes its block's time. The time libavcodec gives the packet goes on from the
    // blocks before: across blocks left out it would step one packet late.
    packets.push_back(rtpHeader(kOpusPayloadType, false, seq_++, uint32_t(frame_->pts), ssrc_) +
                      std::string(reinterpret_cast<const char*>(p->data), size_t(p->size)));
    av_packet_unref(p);
    return true;
  });
}

bool encodeFrame(AVCodecContext* enc, AVFrame* frame, AVPacket* packet, const std::function<bool(AVPacket*)>& take) {
  if (avcodec_send_frame(enc, frame) < 0) return false;
  for (;;) {
    const int r = avcodec_receive_packet(enc, packet);
    // Both are normal ends: the encoder wants another frame, or it has been drained.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0 || !take(packet)) return false;
  }
}

bool encodeInto(AVFormatContext* out, AVStream* stream, AVCodecContext* enc, AVFrame* frame, AVPacket* packet) {
  return encodeFrame(enc, frame, packet, [&](AVPacket* p) { return writeEncoded(out, stream, enc, p); });
}

bool writeEncoded(AVFormatContext* out, AVStream* stream, const AVCodecContext* enc, AVPacket* packet) {
  // A pts of 40 ms becomes 3600 in a 1/90000 stream. The muxer may change the stream's time base
  // when it writes the header, so the header must come first.
  av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
  packet->stream_index = stream->index;
  // Takes over the packet's reference, which is why nothing is unreferenced here, unlike in the
  // RTP callbacks.
  return av_interleaved_write_frame(out, packet) >= 0;
}

void mixTones(const std::vector<double>& tones, double amplitude, int64_t first, int rate, int n, float* out) {
  for (int k = 0; k < n; ++k) {
    double v = 0;
    // The phase comes from the absolute sample number, so consecutive calls join without a jump.
    for (double hz : tones) v += amplitude * std::sin(2 * M_PI * hz * double(first + k) / rate);
    out[k] = float(std::max(-1.0, std::min(1.0, v)));
  }
}

void toneBlock(double hz, int amplitude, int64_t index, bool sounding, int16_t* out) {
  // Counting from the block number keeps the phase running through silence, so a tone resumes
  // where it would have been. Samples are not clipped here, so amplitude must fit in 16 bits.
  const int64_t first = index * kOpusPacketSamples;
  for (int k = 0; k < kOpusPacketSamples; ++k)
    out[k] = sounding ? int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(first + k) / kOpusRate))) : 0;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
