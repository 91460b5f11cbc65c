/*
 * Builds a synthetic meeting recording and reads it back to check it. Each participant gets a
 * solid colour and a tone; x264 pictures are encoded first and cut into RTP payloads, while sound
 * is made item by item as it is written. Video and audio items are then sorted by meeting time and
 * handed to the writer under a fake clock, which is moved before items because the writer stamps
 * them from it. The options bend that clock, the RTP stamps or the choice of items to imitate
 * faulty meetings. At the end the file's item count and time span are compared with what was
 * written, and one item header may then be damaged on purpose.
 */
#include "meeting_recording.h"

#include <opus/opus.h>
#include <x264.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "IKpxFile.h"
#include "stepped_clock.h"
#include "rtc/rtp/rtp_format.h"
#include "rtc/video/video_codec_interface.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace recordings {
namespace {

// Also the size of kPalette and the upper limit that writeMeetingRecording accepts, so raising it
// needs as many more colours.
constexpr int kMaxParticipants = 16;
constexpr uint8_t kH264PayloadType = 96;
constexpr uint8_t kOpusPayloadType = 111;
constexpr int kOpusRate = 48000;
constexpr int kAudioPacketMs = 20;
// 48000 * 20 / 1000 = 960 samples, the frame size handed to opus_encode and the step of the audio
// RTP timestamps.
constexpr int kAudioPacketSamples = kOpusRate * kAudioPacketMs / 1000;
// Counts the payload alone; rtpHeader's 12 bytes come on top of it.
constexpr size_t kMaxRtpPayload = 1200;

// Far apart from each other and from the black of an empty merged picture: the nearest two
// of the first nine differ by more than 100 in RGB distance, of all sixteen by more than 90.
constexpr std::array<Rgb, kMaxParticipants> kPalette = {{
    {230, 30, 30},    // red
    {30, 200, 30},    // green
    {30, 30, 230},    // blue
    {230, 230, 30},   // yellow
    {230, 30, 230},   // magenta
    {30, 230, 230},   // cyan
    {240, 240, 240},  // white
    {240, 130, 0},    // orange
    {128, 0, 128},    // purple
    {120, 120, 120},  // grey
    {0, 100, 0},      // dark green
    {100, 50, 0},     // brown
    {0, 0, 110},      // navy
    {250, 150, 150},  // salmon
    {150, 230, 100},  // lime
    {100, 150, 255},  // sky
}};

// A flash covers its start but not its end: one at 1000 lasting 100 ms holds 1000 to 1099. The sum
// is made in 64 bits so that a late flash cannot overflow int.
bool inFlash(const MeetingOptions& o, int64_t ms) {
  for (int f : o.flashesMs)
    if (ms >= f && ms < int64_t(f) + o.flashMs) return true;
  return false;
}

// Clamping comes before rounding, so the cast gets 0 to 255 and cannot wrap.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// Fixed 12-byte RTP header with multi-byte fields in network order. The first byte, 0x80, is
// version 2 with no padding, extension or contributing sources; damageItemHeader searches for that
// byte and for the sequence number in bytes 2 and 3.
std::string rtpHeader(uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc) {
  std::string h(12, '\0');
  h[0] = char(0x80);
  h[1] = char((marker ? 0x80 : 0) | pt);
  h[2] = char(seq >> 8);
  h[3] = char(seq & 0xff);
  for (int i = 0; i < 4; ++i) h[4 + i] = char((ts >> (24 - 8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) h[8 + i] = char((ssrc >> (24 - 8 * i)) & 0xff);
  return h;
}

// One encoded picture: its NAL units without start codes, and whether it is a key frame.
struct EncodedPicture {
  std::vector<std::string> nals;
  bool key = false;
};

// Stripes drifting across the picture and a block sliding along its middle, both back where
// they started after span frames, so that repeated spans join without a jump.
void drawMotion(uint8_t* luma, int stride, int width, int height, uint8_t base, int k, int span) {
  const int period = 64;
  // The stripes move one whole period over the span: k = span would give a shift of 64, which is 0
  // again modulo the period, so the next repeat starts where this one ends.
  const int shift = k * period / span;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = luma + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) {
      const int phase = (x + y / 2 + shift) % period;
      const int tri = phase < period / 2 ? phase : period - phase;  // 0..32..0
      // tri runs from 0 to 32, so the brightness swings by at most 32 either side of base before
      // clamping.
      row[x] = static_cast<uint8_t>(std::min(255, std::max(0, base + (tri - period / 4) * 2)));
    }
  }
  const int side = std::max(8, height / 4);
  const int travel = std::max(1, width - side);
  // Out in the first half of the span, back in the second. With a width of 320 and a height of 180
  // the side is 45 and the travel 275; over 30 pictures the block is at 0 for k = 0, at 275 for k
  // = 15 and at 18 for k = 29.
  const int pos = k < span / 2 ? k * 2 * travel / std::max(1, span) : (span - k) * 2 * travel / std::max(1, span);
  const int top = (height - side) / 2;
  for (int y = top; y < top + side; ++y)
    std::memset(luma + size_t(y) * size_t(stride) + size_t(std::min(pos, travel)), base > 128 ? 40 : 220, size_t(side));
}

// The moment's number k as the code momentCode draws into the brightness (see MeetingOptions).
void drawMomentCode(uint8_t* luma, int stride, int width, int height, int k) {
  // Bit b of k fills one cell, lowest bit top left, then along the row and down. Cell edges come
  // from the products col * width and (col + 1) * width, so neighbours share an edge and the cells
  // cover the whole luma plane even when the size does not divide evenly. Chroma is left alone, so
  // the participant's hue stays.
  for (int b = 0; b < kMomentCodeColumns * kMomentCodeRows; ++b) {
    const int col = b % kMomentCodeColumns, row = b / kMomentCodeColumns;
    const int x0 = col * width / kMomentCodeColumns, x1 = (col + 1) * width / kMomentCodeColumns;
    const int y0 = row * height / kMomentCodeRows, y1 = (row + 1) * height / kMomentCodeRows;
    const uint8_t level = (k >> b) & 1 ? kMomentCodeOne : kMomentCodeZero;
    for (int y = y0; y < y1; ++y) std::memset(luma + size_t(y) * size_t(stride) + size_t(x0), level, size_t(x1 - x0));
  }
}

// The number of participant i's first picture: the first of the meeting's moments at or after
// its camera was turned on.
int firstFrameOf(const MeetingOptions& o, int i) {
  // Rounds up to a whole picture: at 30 fps a join at 50 ms gives (1500 + 999) / 1000 = 2, the
  // picture at 66 ms, since picture 1 at 33 ms is too early. A participant without an entry joins
  // at 0.
  const int join = size_t(i) < o.videoJoinsMs.size() ? o.videoJoinsMs[size_t(i)] : 0;
  return static_cast<int>((int64_t(join) * o.fps + 999) / 1000);
}

// One key-frame span of a solid colour; the recording repeats it, which is a valid stream
// since every span starts with an IDR picture and its parameter sets. With flashes, a moment
// code, or a camera turned on later, the span is the whole recording (keyFrames apart), and the
// pictures inside a flash are white. A camera turned on later has an encoder of its own from then on, as
// a camera that starts does: the pictures before are left empty (never sent).
bool encodeColourSpan(const MeetingOptions& o, const Participant& p, int frames, int keyFrames,
                      std::vector<EncodedPicture>& out, std::string& error) {
  // Capped at the last picture so that at least one is encoded even when the camera joins after
  // the last moment; the caller still uses the uncapped number and sends nothing then.
  const int joinFrame = std::min(firstFrameOf(o, p.index), frames - 1);
  // Cameras that restart after a pause start again with a key picture.
  int resumeFrame = -1;
  if (o.clockJumpAtMs >= 0 && o.videoResumesAfterJumpMs > 0)
    for (int k = 0; k < frames && resumeFrame < 0; ++k)
      if (int64_t(k) * 1000 / o.fps >= int64_t(o.clockJumpAtMs) + o.videoResumesAfterJumpMs) resumeFrame = k;
  // The empty entries keep the index in out equal to the picture number, which the caller relies
  // on when it looks pictures up.
  out.resize(size_t(joinFrame));
  x264_param_t param;
  if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0) {
    error = "x264 preset refused";
    return false;
  }
  param.i_width = o.width;
  param.i_height = o.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<uint32_t>(o.fps);
  param.i_fps_den = 1;
  // Equal limits and no scene cuts leave the key frames where pic.i_type puts them; otherwise a
  // flash could bring in an extra one.
  param.i_keyint_max = keyFrames;
  param.i_keyint_min = keyFrames;
  param.i_scenecut_threshold = 0;
  param.i_threads = 1;
  // Puts the parameter sets in front of each key frame, so that decoding can begin at any of them
  // and at each repeat of the span.
  param.b_repeat_headers = 1;
  param.b_annexb = 0;  // 4-byte lengths: the units are cut out without scanning for start codes
  param.i_log_level = X264_LOG_NONE;
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = 26;
  if (x264_param_apply_profile(&param, "baseline") < 0) {
    error = "x264 baseline profile refused";
    return false;
  }
  std::unique_ptr<x264_t, void (*)(x264_t*)> enc(x264_encoder_open(&param), x264_encoder_close);
  if (!enc) {
    error = "x264 encoder did not open";
    return false;
  }
  x264_picture_t pic;
  if (x264_picture_alloc(&pic, X264_CSP_I420, o.width, o.height) < 0) {
    error = "x264 picture not allocated";
    return false;
  }
  // The planes keep their content from picture to picture, so a still participant is painted once
  // here and again only when a flash begins or ends. Rows are filled by stride, padding included.
  std::memset(pic.img.plane[0], p.y, size_t(pic.img.i_stride[0]) * o.height);
  std::memset(pic.img.plane[1], p.u, size_t(pic.img.i_stride[1]) * ((o.height + 1) / 2));
  std::memset(pic.img.plane[2], p.v, size_t(pic.img.i_stride[2]) * ((o.height + 1) / 2));
  bool good = true;
  bool white = false;
  for (int k = joinFrame; k < frames && good; ++k) {
    const bool flash = inFlash(o, int64_t(k) * 1000 / o.fps);
    // Motion is drawn relative to the base colour and leaves its block behind, so a moving picture
    // is repainted each time. The moment code needs no repaint, as it overwrites the whole luma
    // plane.
    if (flash != white || (o.moving && !flash)) {
      const uint8_t y = flash ? 235 : p.y, u = flash ? 128 : p.u, v = flash ? 128 : p.v;
      std::memset(pic.img.plane[0], y, size_t(pic.img.i_stride[0]) * o.height);
      std::memset(pic.img.plane[1], u, size_t(pic.img.i_stride[1]) * ((o.height + 1) / 2));
      std::memset(pic.img.plane[2], v, size_t(pic.img.i_stride[2]) * ((o.height + 1) / 2));
      white = flash;
    }
    if (o.moving && !flash) drawMotion(pic.img.plane[0], pic.img.i_stride[0], o.width, o.height, p.y, k, frames);
    // Drawn after the motion and over all of it: with both options on, the luma shows the code
    // alone.
    if (o.momentCode && !flash) drawMomentCode(pic.img.plane[0], pic.img.i_stride[0], o.width, o.height, k);
    pic.i_pts = k;
    // Key frames are counted from the join: with joinFrame 10 and keyFrames 30 they fall on 10, 40
    // and 70. The picture that ends a pause is forced to be one as well, since those before it are
    // not sent.
    pic.i_type = (k - joinFrame) % keyFrames == 0 || k == resumeFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t done;
    const int size = x264_encoder_encode(enc.get(), &nals, &count, &pic, &done);
    // A failure leaves the loop instead of returning, so that x264_picture_clean below still runs.
    if (size <= 0) {  // zero latency: every picture comes out at once
      error = "x264 gave no picture for frame " + std::to_string(k);
      good = false;
      break;
    }
    EncodedPicture e;
    e.key = done.b_keyframe != 0;
    for (int n = 0; n < count; ++n) {
      // Each unit starts with its 4-byte length, as b_annexb is 0. That prefix is cut off here,
      // and a unit with nothing behind it is dropped.
      if (nals[n].i_payload <= 4) continue;
      e.nals.emplace_back(reinterpret_cast<const char*>(nals[n].p_payload) + 4, size_t(nals[n].i_payload - 4));
    }
    out.push_back(std::move(e));
  }
  x264_picture_clean(&pic);
  // The first real picture must be decodable alone, because a repeated span or a late camera
  // starts there with nothing before it.
  if (good && (out.size() <= size_t(joinFrame) || !out[size_t(joinFrame)].key)) {
    error = "the span does not start with a key frame";
    good = false;
  }
  return good;
}

// RTP payloads of one picture through our H.264 packetiser (STAP-A, FU-A, single units).
std::vector<std::string> packetise(const EncodedPicture& pic) {
  // The units are joined into one buffer without separators; the fragmentation table of offsets
  // and lengths is what tells the packetiser where each begins. An empty result means failure,
  // which the caller reports as a picture without packets.
  std::string frame;
  webrtc::RTPFragmentationHeader frag;
  frag.VerifyAndAllocateFragmentationHeader(pic.nals.size());
  for (size_t i = 0; i < pic.nals.size(); ++i) {
    frag.fragmentationOffset[i] = frame.size();
    frag.fragmentationLength[i] = pic.nals[i].size();
    frame += pic.nals[i];
  }
  std::unique_ptr<webrtc::RtpPacketizer> packetizer(webrtc::RtpPacketizer::Create(
      webrtc::kRtpVideoH264, kMaxRtpPayload, pic.key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta));
  std::vector<std::string> payloads;
  if (!packetizer) return payloads;
  packetizer->SetPayloadData(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), &frag);
  // A little more room than the largest payload asked of the packetiser.
  std::vector<uint8_t> buf(kMaxRtpPayload + 16);
  size_t bytes = 0;
  bool last = false;
  while (packetizer->NextPacket(buf.data(), &bytes, &last)) {
    payloads.emplace_back(reinterpret_cast<const char*>(buf.data()), bytes);
    if (last) break;
  }
  return payloads;
}

// Ogg Opus (RFC 7845) of one mono stream, one packet per page.
class OggOpusWriter {
 public:
  // Writes the two header pages at once, both at granule position 0 and the first flagged as the
  // beginning of the stream, so packet() can follow directly. preSkip is the encoder's lookahead,
  // which a player drops from the start.
  explicit OggOpusWriter(int preSkip) : preSkip_(preSkip) {
    std::string head = "OpusHead";
    head.push_back(1);  // version
    head.push_back(1);  // channels
    put16(head, static_cast<uint16_t>(preSkip));
    put32(head, kOpusRate);
    put16(head, 0);     // output gain
    head.push_back(0);  // mapping family: mono or stereo, no table
    page(head, 0, 0x02);
    std::string tags = "OpusTags";
    const std::string vendor = "meeting recording";
    put32(tags, static_cast<uint32_t>(vendor.size()));
    tags += vendor;
    put32(tags, 0);
    page(tags, 0, 0);
  }
  // Packets must come in playing order, each holding 20 ms, since the position grows by 960
  // samples whatever their size in bytes. The flag 0x04 marks the end of the stream and belongs on
  // the final packet.
  void packet(const std::string& data, bool last) {
    samples_ += kAudioPacketSamples;
    page(data, samples_ + static_cast<uint64_t>(preSkip_), last ? 0x04 : 0);
  }
  const std::string& bytes() const { return out_; }

 private:
  static void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
  }
  static void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
  }
  // The Ogg checksum: polynomial 0x04c11db7, highest bit first, starting from 0 and with no final
  // inversion. It must run over the whole page while the checksum field is still zero.
  static uint32_t crc(const std::string& s) {
    uint32_t c = 0;
    for (unsigned char byte : s) {
      c ^= uint32_t(byte) << 24;
      for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
    }
    return c;
  }
  void page(const std::string& data, uint64_t granule, uint8_t flags) {
    std::string p = "OggS";
    p.push_back(0);
    p.push_back(char(flags));
    for (int i = 0; i < 8; ++i) p.push_back(char((granule >> (8 * i)) & 0xff));
    put32(p, 1);  // serial
    put32(p, sequence_++);
    put32(p, 0);  // checksum, filled below
    // The packet's length is written as bytes of 255 ended by one smaller byte: 600 becomes 255,
    // 255, 90 and 510 becomes 255, 255, 0. The closing 0 is needed, as a last value of 255 would
    // mean that the packet goes on in the next page. The count must fit one byte; the 1500-byte
    // Opus buffer needs 6 at most.
    std::string lacing;
    size_t left = data.size();
    while (left >= 255) {
      lacing.push_back(char(255));
      left -= 255;
    }
    lacing.push_back(char(left));
    p.push_back(char(lacing.size()));
    p += lacing + data;
    const uint32_t c = crc(p);
    // The checksum field starts at byte 22: 4 for the mark, 1 version, 1 flags, 8 granule
    // position, 4 serial and 4 sequence.
    for (int i = 0; i < 4; ++i) p[22 + i] = char((c >> (8 * i)) & 0xff);
    out_ += p;
  }

  int preSkip_;
  uint64_t samples_ = 0;
  uint32_t sequence_ = 0;
  std::string out_;
};

struct OpusDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Above the participants' SSRCs, which end at 0x1001f for sixteen of them.
constexpr uint32_t kAllUserSsrc = 0x20000;

// One 20 ms item of framed PCM (16-bit little-endian, 16 kHz mono): the sum of the tones, each
// at the tone amplitude, silent between flashes when there are any.
std::string pcmPacket(const MeetingOptions& o, const std::vector<double>& tones, int index) {
  // The time of a sample is taken from the start of the meeting, not of the packet, so the sines
  // run on without a click from one item to the next.
  const int samples = kPcmRate * kAudioPacketMs / 1000;
  const int64_t first = int64_t(index) * samples;
  std::string out(size_t(samples) * 2, '\0');
  for (int k = 0; k < samples; ++k) {
    double v = 0;
    if (o.flashesMs.empty() || inFlash(o, (first + k) * 1000 / kPcmRate))
      for (double hz : tones) v += o.toneAmplitude * std::sin(2 * M_PI * hz * double(first + k) / kPcmRate);
    // The sum of several tones can pass the 16-bit range; it is clipped, because a plain cast
    // would wrap round to the opposite sign.
    const int16_t sample = int16_t(std::lround(std::max(-32767.0, std::min(32767.0, v))));
    out[size_t(2 * k)] = char(sample & 0xff);
    out[size_t(2 * k + 1)] = char((sample >> 8) & 0xff);
  }
  return out;
}

// One item of the recording, in the order of the writer's clock.
struct Slot {
  int timeMs;
  int participant;
  bool video;
  // Counted over the whole recording; for video it is taken modulo the span to find the payloads,
  // but used as it is for the RTP timestamp.
  int index;  // frame or packet number
};

// What the writer's mix may end before the last item handed to the writer: the items of its
// last blocks, which the sound card plays a block at a time and the AAC encoder two frames late.
constexpr int64_t kMixTailMs = 250;

// lastStampMs: the writer's clock at the last item, from the first item's.
// writerMixes: the writer's mixer wrote the sound, whose items are counted into rec here; its
// first and last items need not lie at the first and last items handed to the writer.
bool verifyTimes(MeetingRecording& rec, bool writerMixes, int64_t lastStampMs, std::string& error) {
  // Reads the finished file from end to end and compares the number of items and the time between
  // first and last with what the maker noted. A wrong span shows that the writer stamped items
  // from some other clock than the fake one.
  IKpxReader* reader = IKpxReader::create(rec.path, false);
  if (!reader) {
    error = "the recording cannot be read back";
    return false;
  }
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  uint32_t first = 0, last = 0, items = 0, audio = 0;
  for (;;) {
    // Declared inside the loop so that each read is offered the full buffer, whatever the one
    // before left in length.
    uint32_t ssrc = 0, time = 0, length = static_cast<uint32_t>(buf.size());
    int kind = 0;
    std::string params;
    // Any nonzero result ends the reading; if that happens too early, the item count below no
    // longer matches.
    if (reader->getMediaData(ssrc, kind, time, buf.data(), length, params) != 0) break;
    if (items++ == 0) first = time;
    last = time;
    if (kind == kKpxMediaAudio) ++audio;
  }
  IKpxReader::destroy(reader);
  if (writerMixes) {
    if (audio == 0) {
      error = "the writer's mixer wrote no sound";
      return false;
    }
    // The mixer decides how many sound items it writes, so their number is taken from the file,
    // and the comparison below then checks the video count alone.
    rec.audioItems = audio;
  }
  if (items != rec.videoItems + rec.audioItems) {
    error = "read back " + std::to_string(items) + " items of " + std::to_string(rec.videoItems + rec.audioItems);
    return false;
  }
  // Signed 64-bit, as the last item may be stamped earlier than the first when the options turn
  // time back.
  const int64_t span = int64_t(last) - int64_t(first);
  // Without the mixer the span must match exactly. With it the span may fall short by up to
  // kMixTailMs but not run over: for 4980 ms, anything from 4730 to 4980 passes.
  if (writerMixes ? span > lastStampMs || span + kMixTailMs < lastStampMs : span != lastStampMs) {
    error = "item times span " + std::to_string(span) + " ms instead of " +
            std::to_string(lastStampMs) +
            " ms: the writer did not read the maker's clock (link meeting_recording ahead of the shared library)";
    return false;
  }
  return true;
}

// An item's head: its length (4 bytes), time (4), SSRC (4), kind (1) and parameter length (2),
// all little-endian; an RTP packet (version 2, its sequence number in its bytes 2 and 3, from 1)
// follows a video item's empty parameters.
bool damageItemHeader(MeetingRecording& rec, int packet) {
  std::string bytes = testutil::readFile(rec.path);
  const uint32_t ssrc = rec.participants.front().videoSsrc;
  auto u32 = [&bytes](size_t i) {
    return uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2])) << 16 |
           uint32_t(uint8_t(bytes[i + 3])) << 24;
  };
  // packet counts from 0, sequence numbers from 1.
  const uint16_t seq = static_cast<uint16_t>(packet + 1);
  // i stands on the SSRC, 8 bytes into an item, so the length is at i - 8, the kind at i + 4, the
  // parameter length at i + 5 and the RTP packet at i + 7. The file is scanned byte by byte rather
  // than item by item, hence the many conditions. The stored length covers time, SSRC, kind (9
  // bytes) and the packet, at least 12 more; the other 6 bytes of the item are the length field
  // and the parameter length.
  for (size_t i = 8; i + 11 < bytes.size(); ++i) {
    const uint32_t length = u32(i - 8);
    if (u32(i) != ssrc || bytes[i + 4] != char(kKpxMediaVideo) || bytes[i + 5] != 0 || bytes[i + 6] != 0 ||
        uint8_t(bytes[i + 7]) != 0x80 || uint8_t(bytes[i + 9]) != (seq >> 8) || uint8_t(bytes[i + 10]) != (seq & 0xff) ||
        length < 9 + 12 || i - 8 + 6 + length > bytes.size())
      continue;
    // The parameter length now claims 65535 bytes while the item's own length stays as it was, so
    // the two contradict each other.
    bytes[i + 5] = bytes[i + 6] = char(0xff);
    if (!testutil::writeFile(rec.path, bytes)) {
      rec.error = "cannot write the damaged recording";
      return false;
    }
    return true;
  }
  rec.error = "no video packet " + std::to_string(packet) + " to damage";
  return false;
}

}  // namespace

// Negative numbers give the first colour, and numbers from 16 on start again from it.
Rgb participantColour(int i) { return kPalette[static_cast<size_t>(std::max(0, i) % kMaxParticipants)]; }

// From 300 Hz to 2550 Hz for sixteen participants. The 150 Hz step is 3 cycles in 20 ms, so each
// tone fills a packet with whole cycles.
double participantTone(int i) { return 300.0 + 150.0 * i; }

// Cells are fractions of the merged picture, filled row by row. For n = 5, cols = ceil(2.24) = 3
// and rows = (5 + 2) / 3 = 2, so cell 4 lies at x = 1/3, y = 1/2 and the sixth place stays empty.
void gridCell(int i, int n, float& x, float& y, float& w, float& h) {
  n = std::max(1, n);
  const int cols = static_cast<int>(std::ceil(std::sqrt(double(n))));
  const int rows = (n + cols - 1) / cols;
  w = 1.0f / float(cols);
  h = 1.0f / float(rows);
  x = float(i % cols) * w;
  y = float(i / cols) * h;
}

// ok is set at the very end; an earlier return carries a message in error and may leave files
// already written behind.
MeetingRecording writeMeetingRecording(const std::string& path, const MeetingOptions& o) {
  MeetingRecording rec;
  const int n = o.participants;
  // Width and height must be even because I420 halves them for chroma. One audio packet is the
  // shortest meeting, so there is sound to write. Framed PCM and the writer's own mix exclude each
  // other.
  if (n < 1 || n > kMaxParticipants || o.width < 16 || o.height < 16 || o.width % 2 || o.height % 2 ||
      o.fps < 1 || o.fps > 60 || o.durationMs < kAudioPacketMs || o.keyFrameMs < 1 || o.flashMs < 1 ||
      std::any_of(o.videoPhasesMs.begin(), o.videoPhasesMs.end(), [&o](int p) { return p < 0 || p >= o.durationMs; }) ||
      std::any_of(o.videoJoinsMs.begin(), o.videoJoinsMs.end(), [&o](int j) { return j < 0 || j >= o.durationMs; }) ||
      o.relayoutAtMs >= o.durationMs || (o.pcmAudio && o.writerMix != MeetingOptions::WriterMix::kNone)) {
    rec.error = "options out of range";
    return rec;
  }
  float fx, fy, fw, fh;
  gridCell(0, n, fx, fy, fw, fh);
  // Recovers the grid from the cell size. Without a given output size each cell keeps the camera's
  // size: five participants at 320x180 give 960x360.
  const int cols = static_cast<int>(std::lround(1.0f / fw)), rows = static_cast<int>(std::lround(1.0f / fh));
  rec.outputWidth = o.outputWidth > 0 ? o.outputWidth : cols * o.width;
  rec.outputHeight = o.outputHeight > 0 ? o.outputHeight : rows * o.height;
  // Checked after the defaults are filled in, as a large grid can pass the limit by itself:
  // sixteen cameras 1920 wide make 7680.
  if (rec.outputWidth > 4096 || rec.outputHeight > 4096 || rec.outputWidth < 8 || rec.outputHeight < 8) {
    rec.error = "merged picture out of range";
    return rec;
  }
  rec.durationMs = o.durationMs;

  for (int i = 0; i < n; ++i) {
    Participant p;
    p.index = i;
    p.videoMid = "v" + std::to_string(i + 1);
    p.audioMid = "a" + std::to_string(i + 1);
    // Video SSRCs are even and audio ones odd, so they never meet: participant 2 has 0x10004 and
    // 0x10005.
    p.videoSsrc = 0x10000 + 2 * uint32_t(i);
    p.audioSsrc = 0x10001 + 2 * uint32_t(i);
    p.colour = participantColour(i);
    const double r = p.colour.r, g = p.colour.g, b = p.colour.b;
    // BT.601 limited range, 16 to 235 for luma. Red {230, 30, 30} gives y = 16 + 77.1, so 93, u =
    // 98 and v = 216.
    p.y = clamp8(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    p.u = clamp8(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    p.v = clamp8(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
    p.toneHz = participantTone(i);
    gridCell(i, n, p.fx, p.fy, p.fw, p.fh);
    p.left = static_cast<int>(std::lround(p.fx * rec.outputWidth));
    p.top = static_cast<int>(std::lround(p.fy * rec.outputHeight));
    // The size is the difference of two rounded edges, so neighbouring cells meet without gap or
    // overlap: 1000 pixels over three columns become 333, 334 and 333.
    p.width = static_cast<int>(std::lround((p.fx + p.fw) * rec.outputWidth)) - p.left;
    p.height = static_cast<int>(std::lround((p.fy + p.fh) * rec.outputHeight)) - p.top;
    rec.participants.push_back(p);
  }

  // Video: one key-frame span per participant, repeated.
  const int frames = static_cast<int>((int64_t(o.durationMs) * o.fps + 999) / 1000);
  // keyFrameMs in pictures, at least one and no more than there are: 2000 ms at 15 fps gives 30.
  const int keySpan = std::max(1, std::min(frames, o.keyFrameMs * o.fps / 1000));
  // A short span can be repeated only while no picture depends on its moment in the meeting.
  // Motion alone does not prevent it, as drawMotion closes its loop over the span.
  const int span =
      o.flashesMs.empty() && o.videoJoinsMs.empty() && !o.momentCode && o.videoResumesAfterJumpMs == 0 ? keySpan : frames;
  std::vector<std::vector<std::vector<std::string>>> payloads(static_cast<size_t>(n));  // participant, picture, packet
  for (int i = 0; i < n; ++i) {
    std::vector<EncodedPicture> pictures;
    if (!encodeColourSpan(o, rec.participants[size_t(i)], span, keySpan, pictures, rec.error)) return rec;
    const size_t first = size_t(firstFrameOf(o, i));  // the pictures before are never sent
    for (size_t k = 0; k < pictures.size(); ++k) {
      payloads[size_t(i)].push_back(k < first ? std::vector<std::string>() : packetise(pictures[k]));
      if (k >= first && payloads[size_t(i)].back().empty()) {
        rec.error = "a picture gave no RTP packet";
        return rec;
      }
    }
    if (!o.streamsFolder.empty()) {
      std::string stream;
      // The reference stream gets its start codes back and holds the pictures from the join on,
      // including those that a pause, a stop or a loss keeps out of the recording. The start code
      // needs its explicit length because it begins with zero bytes.
      for (int k = firstFrameOf(o, i); k < frames; ++k)
        for (const auto& nal : pictures[size_t(k % span)].nals) stream += std::string("\0\0\0\1", 4) + nal;
      Participant& p = rec.participants[size_t(i)];
      p.videoStreamFile = o.streamsFolder + "/video" + std::to_string(i) + ".h264";
      if (!testutil::writeFile(p.videoStreamFile, stream)) {
        rec.error = "cannot write " + p.videoStreamFile;
        return rec;
      }
    }
  }
  rec.videoFramesPerParticipant = frames;

  // Audio: one Opus encoder per participant, 20 ms packets of 48 kHz mono.
  const int packets = o.durationMs / kAudioPacketMs;
  // Rounded down, so the sound ends with the last whole packet: 1010 ms gives 50.
  rec.audioPacketsPerParticipant = packets;
  std::vector<std::unique_ptr<OpusEncoder, OpusDeleter>> encoders;
  std::vector<std::unique_ptr<OggOpusWriter>> oggs;
  for (int i = 0; i < n; ++i) {
    int err = 0;
    encoders.emplace_back(opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_AUDIO, &err));
    if (!encoders.back() || err != OPUS_OK) {
      rec.error = "opus encoder did not open";
      return rec;
    }
    opus_encoder_ctl(encoders.back().get(), OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(encoders.back().get(), OPUS_SET_COMPLEXITY(3));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoders.back().get(), OPUS_GET_LOOKAHEAD(&lookahead));
    // oggs stays empty without a streams folder; later code tests that instead of the option.
    if (!o.streamsFolder.empty()) oggs.emplace_back(new OggOpusWriter(lookahead));
  }

  std::vector<Slot> slots;
  slots.reserve(size_t(n) * size_t(frames + packets));
  for (int i = 0; i < n; ++i) {
    const int phase = size_t(i) < o.videoPhasesMs.size() ? o.videoPhasesMs[size_t(i)] : 0;
    Participant& p = rec.participants[size_t(i)];
    const int first = firstFrameOf(o, i);
    p.firstVideoMs = phase + static_cast<int>(int64_t(first) * 1000 / o.fps);
    // Zero when the camera joins after the last picture; the pictures skipped below are taken off
    // again.
    p.videoFrames = std::max(0, frames - first);
    for (int k = first; k < frames; ++k) {
      const int at = phase + static_cast<int>(int64_t(k) * 1000 / o.fps);
      const bool paused =
          o.clockJumpAtMs >= 0 && at >= o.clockJumpAtMs && at < o.clockJumpAtMs + o.videoResumesAfterJumpMs;
      const bool stopped = size_t(i) < o.videoStopsMs.size() && o.videoStopsMs[size_t(i)] >= 0 &&
                           at >= o.videoStopsMs[size_t(i)];
      // Matches the exact time of a picture, phase included: at 30 fps the times are 0, 33, 66, so
      // an entry of 34 hits nothing.
      const bool lost = std::find(o.lostPicturesMs.begin(), o.lostPicturesMs.end(), std::make_pair(i, at)) !=
                        o.lostPicturesMs.end();
      // A picture left out gets no slot and uses up no sequence number, so the gap shows in the
      // RTP timestamps and item times, not in the numbering.
      if (paused || stopped || lost) {
        --p.videoFrames;
        continue;
      }
      slots.push_back({at, i, true, k});
    }
    for (int k = 0; k < packets; ++k) slots.push_back({k * kAudioPacketMs, i, false, k});
  }
  // Stable, so items of one moment keep the order of participants, with a participant's video
  // before its audio. The all-user mix depends on this: it is written after the last participant's
  // packet, when the others of that moment are already in.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.timeMs < b.timeMs; });
  rec.lastItemMs = slots.empty() ? 0 : slots.back().timeMs;

  rec.path = path;
  const size_t dot = rec.path.find_last_of('.'), slash = rec.path.find_last_of('/');
  // A dot counts as an extension only after the last slash: out/m.mp4 becomes out/m.kpx, while
  // a.b/m becomes a.b/m.kpx.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) rec.path.resize(dot);
  rec.path += ".kpx";

  // The writer's clock (ms, as it stores it) at the first item and at the last.
  int64_t firstStamp = -1, lastStamp = 0;
  {
    // Lives until the end of this block, so the writer is created, fed and destroyed under the
    // fake clock, and the reading back happens after it is gone.
    rtc::ScopedFakeClock clock;
    clock.SetTimeNanos(o.clockStartMs * rtc::kNumNanosecsPerMillisec);
    // Must be called after the last change of the clock and just before the item is added, or the
    // noted time differs from the stored one. The cut to 32 bits follows what the file holds and
    // keeps the value from being negative, so -1 can mean that no item has come yet.
    auto stampMs = [&clock, &firstStamp] {
      const int64_t ms = int64_t(uint32_t(clock.TimeNanos() / rtc::kNumNanosecsPerMillisec));
      if (firstStamp < 0) firstStamp = ms;
      return ms;
    };
    // The writer's mixer plays on the simulated sound card: its clock steps with the meeting's
    // time, 10 ms at a time as the card plays. Installed before the writer makes its mixer.
    const bool writerMixes = o.writerMix != MeetingOptions::WriterMix::kNone;
    std::unique_ptr<mixertest::ScopedSteppedClock> soundCard;
    if (writerMixes) soundCard = std::make_unique<mixertest::ScopedSteppedClock>();
    int soundCardMs = 0;
    // Moves the card to the given meeting time in steps of 10 ms with a shorter last one: from 20
    // to 33 it takes 10 and 3. Without a mixer it does nothing and reports success.
    auto stepSoundCard = [&soundCard, &soundCardMs](int ms) {
      bool settled = true;
      while (soundCard && soundCardMs < ms) {
        const int step = std::min(10, ms - soundCardMs);
        // advance stands first so that it still runs after an earlier step failed to settle.
        settled = soundCard->clock().advance(step) && settled;
        soundCardMs += step;
      }
      return settled;
    };
    IKpxWriter* w = IKpxWriter::create(rec.path, false);
    if (!w) {
      rec.error = "the writer did not open " + rec.path;
      return rec;
    }
    bool good = w->addMetaData("roomid", o.roomId) == 0 && w->addMetaData("name", o.name) == 0 &&
                w->setMediaFormat(kKpxMediaAudio, o.pcmAudio ? 0 : 1) == 0 && w->setMediaFormat(kKpxMediaVideo, 1) == 0;
    if (writerMixes) good = good && w->setAudioMixed(true, o.writerMix == MeetingOptions::WriterMix::kAac) == 0;
    if (o.pcmAudio)
      good = good && w->addMetaData("audiofiletype", "wav") == 0 &&
             w->addMetaData("audiofAudioSamples", std::to_string(kPcmRate)) == 0 &&
             w->addMetaData("audiofileaudiochannels", "1") == 0;
    if (o.pcmAudio && o.allUserMix) good = good && w->addMid2Ssrc(kAllUserMid, kAllUserSsrc, "channel:1") == 0;
    for (const auto& p : rec.participants) {
      good = good && w->addMid2Ssrc(p.videoMid, p.videoSsrc, "") == 0 &&
             w->addMid2Ssrc(p.audioMid, p.audioSsrc, "channel:1") == 0;
    }
    good = good && w->addUiLayout("mergeview", IKpxFile::mergeview2string(uint16_t(rec.outputWidth),
                                                                         uint16_t(rec.outputHeight))) == 0;
    for (const auto& m : o.metadata) good = good && w->addMetaData(m.first, m.second) == 0;
    // Shared by the opening description and the relayout, so a video comes back with the same
    // place and description it had.
    auto videoAdd = [&o](IKpxWriter& writer, const Participant& p) {
      const std::string description =
          size_t(p.index) < o.videoDescriptions.size() ? o.videoDescriptions[size_t(p.index)] : std::string();
      return writer.addUiLayout("video-add", IKpxFile::videoadd2string(p.videoMid, uint16_t(p.index), p.fx, p.fy,
                                                                      p.fw, p.fh, description)) == 0;
    };
    for (const auto& p : rec.participants) {
      good = good && videoAdd(*w, p) &&
             w->addUiLayout("audio-add", IKpxFile::audioadd2string(p.audioMid, "channel:1")) == 0;
      if (o.videoCodecRecords)
        good = good && w->addUiLayout("video-codec", IKpxFile::videotype2string(p.videoMid, 1)) == 0;
    }
    if (!good) {
      IKpxWriter::destroy(w);
      rec.error = "the writer refused the recording's description";
      return rec;
    }
    // Numbers start at 1 for each stream; damageItemHeader counts on that for participant 0.
    std::vector<uint16_t> videoSeq(size_t(n), 1), audioSeq(size_t(n), 1);
    std::vector<int16_t> pcm(kAudioPacketSamples);
    std::vector<uint8_t> opus(1500);
    int now = 0;
    // A fixed seed makes the random item times the same in each run.
    std::minstd_rand damage(59);
    bool jumped = false;
    bool relaidOut = false;
    // Every video off the picture and back at one moment, before that moment's media.
    auto relayout = [&] {
      // Acts once, at the first moment at or after relayoutAtMs; true also means that nothing was
      // due.
      if (relaidOut || o.relayoutAtMs < 0 || now < o.relayoutAtMs) return true;
      relaidOut = true;
      for (const auto& p : rec.participants) {
        if (w->addUiLayout("video-rmv", IKpxFile::videormv2string(p.videoMid)) != 0) return false;
        if (!videoAdd(*w, p)) return false;
      }
      return true;
    };
    // Moment 0 is handled here because the loop reports a moment only when time moves on.
    if (o.atTime) o.atTime(*w, now);
    good = relayout();
    for (const Slot& s : slots) {
      if (!good) break;
      if (s.timeMs > now) {
        // Advances by the difference instead of setting a time, which keeps an earlier clock jump
        // in force for the items that follow.
        clock.AdvanceTimeMillis(s.timeMs - now);
        now = s.timeMs;
        if (!stepSoundCard(now)) {
          rec.error = "the sound card did not keep up with the meeting's time";
          good = false;
          break;
        }
        if (o.atTime) o.atTime(*w, now);
        if (!relayout()) {
          good = false;
          break;
        }
      }
      // Only the clock leaps, not now: with a jump of 5000 ms at 1000, the item at 1000 is stamped
      // 6000 after the start and the one at 1020 is stamped 6020.
      if (!jumped && o.clockJumpAtMs >= 0 && s.timeMs >= o.clockJumpAtMs) {
        jumped = true;
        clock.AdvanceTimeMillis(o.clockJumpByMs);
      }
      // What the senders' RTP clocks moved on by a pause, in ms.
      const int64_t senderPauseMs = jumped && o.pauseMovesSenders ? o.clockJumpByMs : 0;
      // Here the clock is set outright for each item, replacing what advances and jumps made of
      // it: either always 0, or running backwards, so that the first moment gets the start plus
      // lastItemMs and the last moment gets the start.
      if (o.itemClock != MeetingOptions::ItemClock::kWriter) {
        const int64_t at = o.itemClock == MeetingOptions::ItemClock::kAllZero
                               ? 0
                               : o.clockStartMs + rec.lastItemMs - s.timeMs;
        clock.SetTimeNanos(at * rtc::kNumNanosecsPerMillisec);
      }
      const Participant& p = rec.participants[size_t(s.participant)];
      if (s.video) {
        const auto& pkts = payloads[size_t(s.participant)][size_t(s.index % span)];
        // Taken from the picture number at 90 kHz, not from the clock: picture 1 at 30 fps is
        // 3000. Phases and damaged item times therefore do not show in it; a pause of 1000 ms that
        // moves the senders adds 90000.
        const uint32_t ts = static_cast<uint32_t>(int64_t(s.index) * 90000 / o.fps + senderPauseMs * 90);
        const bool ahead = s.participant == o.rtpAheadParticipant && o.rtpAheadPicture >= 0 &&
                           s.index == firstFrameOf(o, s.participant) + o.rtpAheadPicture;
        for (size_t k = 0; k < pkts.size() && good; ++k) {
          // videoSeq[0] is the number about to be used, so less 1 it counts participant 0's
          // packets from 0.
          const bool glitch = s.participant == 0 && videoSeq[0] - 1 == o.shiftVideoRtpPacket;
          const uint32_t stamp = ahead && k == 0 ? static_cast<uint32_t>(ts + o.rtpAheadByMs * 90)
                                 : glitch        ? static_cast<uint32_t>(int64_t(ts) + o.shiftVideoRtpByMs * 90)
                                                 : ts;
          // The marker goes on the last packet of the picture. The sequence number advances here,
          // after glitch has been worked out from it.
          const std::string pkt =
              rtpHeader(kH264PayloadType, o.videoMarkers && k + 1 == pkts.size(), videoSeq[size_t(s.participant)]++,
                        stamp, p.videoSsrc) +
              pkts[k];
          const int64_t own = clock.TimeNanos();
          // Starts at picture 1 at the earliest, so picture 0 keeps its proper time.
          if (o.videoTimes != MeetingOptions::VideoTimes::kInOrder && s.index >= std::max(1, o.videoDamageFrom)) {
            // The writer stamps the item with its clock: set it there for this one item.
            const uint32_t span = uint32_t(o.videoRandomSpanMs > 0 ? o.videoRandomSpanMs : o.durationMs);
            const int64_t at = o.videoTimes == MeetingOptions::VideoTimes::kBack ? int64_t(now) - o.videoBackMs
                                                                                  : int64_t(damage() % span);
            // at is meeting time, so it is applied as an offset to the current clock, which keeps
            // the start and any jump: with now = 1000 and at = 250 the item is stamped 750 ms
            // early.
            clock.SetTimeNanos(own + (at - now) * rtc::kNumNanosecsPerMillisec);
          }
          lastStamp = stampMs();
          good = w->addMediaData(p.videoMid, kKpxMediaVideo, reinterpret_cast<const uint8_t*>(pkt.data()),
                                 uint32_t(pkt.size()), "") == 0;
          // Put back for each packet, as the next advance must start from the true time.
          clock.SetTimeNanos(own);
          ++rec.videoItems;
        }
      } else if (o.pcmAudio) {
        const std::string pkt = pcmPacket(o, {p.toneHz}, s.index);
        lastStamp = stampMs();
        good = w->addMediaData(p.audioMid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(pkt.data()),
                               uint32_t(pkt.size()), "") == 0;
        ++rec.audioItems;
        // The last participant's packet closes the moment, and one more item with the sum of the
        // tones follows under the same clock, so lastStamp still holds for it.
        if (good && o.allUserMix && s.participant == n - 1) {
          std::vector<double> tones;
          for (const auto& q : rec.participants) tones.push_back(q.toneHz);
          const std::string mix = pcmPacket(o, tones, s.index);
          good = w->addMediaData(kAllUserMid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(mix.data()),
                                 uint32_t(mix.size()), "") == 0;
          ++rec.audioItems;
        }
      } else {
        // Position in the whole meeting, used both for an unbroken sine and as the RTP timestamp
        // at 48 kHz.
        const int64_t first = int64_t(s.index) * kAudioPacketSamples;
        for (int k = 0; k < kAudioPacketSamples; ++k) {
          const bool sounding = o.flashesMs.empty() || inFlash(o, (first + k) * 1000 / kOpusRate);
          pcm[size_t(k)] = sounding ? int16_t(std::lround(o.toneAmplitude *
                                                          std::sin(2 * M_PI * p.toneHz * double(first + k) / kOpusRate)))
                                    : int16_t(0);
        }
        // Each participant has an encoder of its own because Opus carries state from packet to
        // packet; the sorted slots feed it in order.
        const int bytes = opus_encode(encoders[size_t(s.participant)].get(), pcm.data(), kAudioPacketSamples,
                                      opus.data(), int(opus.size()));
        if (bytes <= 0) {
          good = false;
          break;
        }
        const std::string payload(reinterpret_cast<const char*>(opus.data()), size_t(bytes));
        if (!oggs.empty()) oggs[size_t(s.participant)]->packet(payload, s.index + 1 == packets);
        const std::string pkt = rtpHeader(kOpusPayloadType, false, audioSeq[size_t(s.participant)]++,
                                          uint32_t(first + senderPauseMs * kOpusRate / 1000), p.audioSsrc) +
                                payload;
        const bool shifted = s.participant == 0 && s.index == o.shiftAudioPacket;
        // Takes precedence over a single shifted packet, and leaves packet 0 at its proper time.
        if (o.audioBackMs != 0 && s.index >= std::max(1, o.audioDamageFrom)) {
          // The writer stamps the item with its clock: set it there for this one item.
          const int64_t own = clock.TimeNanos();
          clock.SetTimeNanos(own - o.audioBackMs * rtc::kNumNanosecsPerMillisec);
          lastStamp = stampMs();
          good = w->addMediaData(p.audioMid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(pkt.data()),
                                 uint32_t(pkt.size()), "") == 0;
          clock.SetTimeNanos(own);
        } else if (shifted) {
          // The writer stamps the item with its clock: set it there for this one item.
          const int64_t own = clock.TimeNanos();
          // Either an absolute clock reading or an offset from the present one, for this one
          // packet.
          clock.SetTimeNanos(o.shiftAudioToClock ? int64_t(o.shiftAudioClock) * rtc::kNumNanosecsPerMillisec
                                                 : own + o.shiftAudioByMs * rtc::kNumNanosecsPerMillisec);
          lastStamp = stampMs();
          good = w->addMediaData(p.audioMid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(pkt.data()),
                                 uint32_t(pkt.size()), "") == 0;
          clock.SetTimeNanos(own);
        } else {
          lastStamp = stampMs();
          good = w->addMediaData(p.audioMid, kKpxMediaAudio, reinterpret_cast<const uint8_t*>(pkt.data()),
                                 uint32_t(pkt.size()), "") == 0;
        }
        ++rec.audioItems;
      }
      if (!good) break;
    }
    // The writer must be closed before verifyTimes opens the file, and while the fake clock and
    // the sound card still exist.
    IKpxWriter::destroy(w);
    if (!good) {
      if (rec.error.empty()) rec.error = "the writer refused a media item";
      return rec;
    }
  }
  for (size_t i = 0; i < oggs.size(); ++i) {
    Participant& p = rec.participants[i];
    p.audioStreamFile = o.streamsFolder + "/audio" + std::to_string(i) + ".opus";
    if (!testutil::writeFile(p.audioStreamFile, oggs[i]->bytes())) {
      rec.error = "cannot write " + p.audioStreamFile;
      return rec;
    }
  }
  const bool writerMixes = o.writerMix != MeetingOptions::WriterMix::kNone;
  // Runs before the damage below, since a broken header could upset the reading and the item
  // count.
  if (!verifyTimes(rec, writerMixes, lastStamp - firstStamp, rec.error)) return rec;
  if (o.damageItemHeaderOfPacket >= 0 && !damageItemHeader(rec, o.damageItemHeaderOfPacket)) return rec;
  rec.ok = true;
  return rec;
}

}  // namespace recordings
