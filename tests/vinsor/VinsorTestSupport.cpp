/*
 * Supplies the player tests with a scripted source, process and ffmpeg helpers, and tools that
 * take H.264 streams apart and write them to files or live addresses. The scripted source moves
 * packets in two steps: read_data puts them in a ready queue and deliver_due sends them out, with
 * source_lock_ guarding the script and read position and ready_lock_ the queue. Where both are
 * held, source_lock_ is taken first. The H.264 tools work on Annex-B bytes: a stream is cut into
 * units, the units are grouped into pictures, and the pictures are stamped at a fixed rate as they
 * are written.
 */
#include "VinsorTestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "comm/comm_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

extern char** environ;

namespace vinsortest {

namespace {

// VINSOR_TEST_LOG=1 shows the player's log lines on standard error while a test runs.
const bool g_log_to_stderr = [] {
  if (std::getenv("VINSOR_TEST_LOG")) {
    vexo::setLogParamsSink("info", [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  return true;
}();

}  // namespace

// ---- FakeSource

void FakeSource::setScript(const FakeScript& script) {
  // Only the script changes here. The read position and the loop count are set from it at the next
  // open that is not a reconnect.
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  script_ = script;
}

bool FakeSource::is_realtime() {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  return script_.live;
}

bool FakeSource::read_init(bool async) {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  opens_.fetch_add(1);
  // A pending open returns true before anything is opened; its real outcome comes later through
  // open_result(). Other sources open right here, and source_lock_ is recursive so that open_now()
  // can take it again.
  if (script_.live || async) {
    // Live sources open on the worker, as the real source player does.
    set_open_pending(true);
    return true;
  }
  return open_now() == 0;
}

int FakeSource::open_now() {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  if (script_.fail_open) {
    set_result_code(script_.fail_code);
    return script_.fail_code;
  }
  if (script_.stall_reopen && reconnect_count() > 0) {
    // A stalled network open: it gives up only when the player leaves opening (a stop).
    while (state() == kOpening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counts the stalled opens that ended because the state left opening. The wait holds
    // source_lock_, so a stop has to change the state without needing that lock.
    abandoned_.fetch_add(1);
    return 1015;
  }
  if (state() != kOpening) return 1015;
  // Only a first connection starts the script over. A reconnect goes on at read_index_: with
  // drop_after 10, packets 0 to 9 come over the first connection and the second begins with packet
  // 10.
  if (reconnect_count() == 0) {
    read_index_ = 0;
    loops_left_ = script_.loops;
  }
  read_in_connection_ = 0;
  eof_.store(false);
  _PlayingInfo& i = info();
  i.realtime = script_.live;
  i.duration = script_.live ? 0 : script_.duration;
  i.hasAudio = i.hasVideo = true;
  i.sampleRate = script_.audio_rate;
  i.channels = script_.audio_channels;
  i.videoCodec = script_.video_codec;
  i.width = script_.width;
  i.height = script_.height;
  set_source_video_codec(script_.video_codec);
  // As the real source player: video of another codec than the output is re-encoded.
  if (script_.video_codec != outputVideoCodec()) set_video_transcode(true);
  // The qualified name runs the base class's version, whatever override there may be.
  CJvk2Player::open_succ();
  return 0;
}

void FakeSource::open_result() {
  // A failed open stops the player first and reports the result afterwards.
  const int r = open_now();
  if (r != 0) stop();
  report_open_result(r, r == 0 ? "" : "open failed");
}

void FakeSource::read_clrs() {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  // Packets already queued are lost, as read_index_ stays where it is. Clearing the end mark lets
  // reading go on; if the script is used up, the next read meets its end again.
  clears_.fetch_add(1);
  std::lock_guard<std::mutex> ready(ready_lock_);
  ready_.clear();
  eof_.store(false);
}

void FakeSource::read_paus() { pauses_.fetch_add(1); }

bool FakeSource::read_data() {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  // Reaching read_limit_ holds reading back without marking the end, so raising the limit lets the
  // same play continue.
  if (eof_.load() || read_index_ >= read_limit_.load()) return false;
  const bool drop = script_.live && read_in_connection_ == script_.drop_after;
  // A live script that runs out of packets is treated like a dropped connection while reconnects
  // are left. After that, and for a source that is not live, the end is marked.
  if (drop || read_index_ >= script_.packets.size()) {
    if (script_.live && reconnect_count() < script_.reconnects_allowed) {
      // The connection is gone: reconnect, with this (the source's) lock still held here.
      add_reconnect();
      schedule_replay();
      return false;
    }
    eof_.store(true);
    return false;
  }
  std::lock_guard<std::mutex> ready(ready_lock_);
  ready_.push_back(script_.packets[read_index_++]);
  ++read_in_connection_;
  return true;
}

bool FakeSource::seek_time(int64_t ms) {
  std::lock_guard<std::recursive_mutex> lock(source_lock_);
  // Finds the first packet at or after the asked time, key frame or not: with packets at 0, 40 and
  // 80, a seek to 50 goes on at 80. A time past the last packet leaves nothing to read, and the
  // next read meets the end.
  size_t index = 0;
  while (index < script_.packets.size() && script_.packets[index].ts < ms) ++index;
  read_index_ = index;
  {
    std::lock_guard<std::mutex> ready(ready_lock_);
    ready_.clear();
  }
  eof_.store(false);
  set_position(ms);
  return true;
}

bool FakeSource::deliver_due() {
  // The this-> is needed, since the bare name would mean the variable being declared on this line.
  rtc::CritScope lock(&this->lock());
  std::deque<FakePacket> due;
  {
    std::lock_guard<std::mutex> ready(ready_lock_);
    // The queue is swapped out so that ready_lock_ is free during the output calls and reading can
    // go on. All packets that were ready go out at once in queue order; their times are passed on
    // but not waited for.
    due.swap(ready_);
  }
  for (const auto& p : due) {
    if (p.video) {
      video_output(p.ts, p.data.data(), static_cast<uint32_t>(p.data.size()), info().width, info().height, 0, p.key, 0);
    } else {
      audio_output(p.ts, p.data.data(), static_cast<uint32_t>(p.data.size()), info().sampleRate, info().channels);
    }
    set_position(p.ts);
    delivered_.fetch_add(1);
  }
  return !due.empty();
}

bool FakeSource::loop_again() {
  {
    std::lock_guard<std::recursive_mutex> lock(source_lock_);
    // The count includes the first pass: with loops 3 it goes to 2 and 1, giving two more passes,
    // and then to 0, which ends the play. A script with 1 or less plays once. The block ends
    // before seek_to, so source_lock_ is not held by this method there.
    if (script_.live || --loops_left_ <= 0) return false;
  }
  // As the FFmpeg player's loop: the next pass follows on from the sound the encoder holds.
  return seek_to(0, true);
}

bool FakeSource::is_sink_empty() {
  std::lock_guard<std::mutex> ready(ready_lock_);
  return ready_.empty();
}

// ---- FakePlayer

FakePlayer::FakePlayer(const std::string& name) : player_(new rtc::RefCountedObject<FakeSource>(name)) {
  // A new RefCountedObject starts without references, so this one keeps the source alive until the
  // Release in the destructor.
  player_->AddRef();
  player_->init();
}

FakePlayer::~FakePlayer() {
  player_->uninit();
  player_->Release();
}

// ---- helpers

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  // Checks the condition about every 2 ms on the calling thread. It is asked once more after the
  // limit, so a condition that came true during the last sleep still counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which live until the spawn returns. argv must hold
  // at least the program's name, which is searched in PATH.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) pid_ = pid;
}

void BackgroundProcess::stop() {
  // Zero and negative ids must not reach kill(), where they address process groups or every
  // process the user may signal. This also makes a second stop do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the process about 3 seconds (300 rounds of 10 ms) to end by itself before it is killed.
  // waitpid also reaps it, so that no zombie stays behind.
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void runFfmpeg(const std::vector<std::string>& args) {
  // -nostdin keeps ffmpeg from reading the test's own input, and -y lets it overwrite a file of an
  // earlier run.
  std::vector<std::string> argv = {"ffmpeg", "-y", "-v", "error", "-nostdin"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testutil::runProcess(argv);
  // A fatal failure leaves only this function. A caller that must not go on wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(0, r.exitCode) << r.err;
}

std::map<std::string, std::string> probeStream(const std::string& path, const std::string& stream) {
  // Counting frames makes ffprobe read the whole stream, which fills in nb_read_frames. The exit
  // code is not looked at, so a probe that prints nothing gives an empty map.
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                 "-show_entries", "stream", "-of", "default=noprint_wrappers=1", path});
  std::map<std::string, std::string> entries;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(pos, end - pos);
    const size_t eq = line.find('=');
    // Splits at the first equals sign, so a value may contain others: width=640 becomes the entry
    // width with 640. A key printed twice keeps its last value.
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return entries;
}

std::vector<FakePacket> readPackets(const std::string& path, bool video) {
  std::vector<FakePacket> packets;
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return packets;
  avformat_find_stream_info(ic, nullptr);
  const int index = av_find_best_stream(ic, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVPacket* pkt = av_packet_alloc();
  int n = 0;
  while (index >= 0 && av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == index) {
      FakePacket p;
      p.video = video;
      // The file's own times are replaced by steps of 40: 0, 40, 80 and so on, for sound as well
      // as video. Only packets of the chosen stream are counted.
      p.ts = static_cast<uint32_t>(n++ * 40);
      p.data.assign(pkt->data, pkt->data + pkt->size);
      p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      packets.push_back(std::move(p));
    }
    // Each packet read holds a reference to its data, also one of another stream, and has to give
    // it up before the next read.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return packets;
}

std::string field(const std::map<std::string, std::string>& entries, const std::string& key) {
  // A missing key gives the same empty string as an entry without a value.
  auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

bool writePackets(const std::string& path, const ContainerSpec& spec, const std::vector<std::vector<uint8_t>>& packets) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, spec.muxer.c_str(), path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVCodecParameters* par = st->codecpar;
  par->codec_id = static_cast<AVCodecID>(spec.codec_id);
  // A width above zero makes the stream video; otherwise it is audio.
  par->codec_type = spec.width > 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  par->width = spec.width;
  par->height = spec.height;
  if (spec.channels > 0) {
    par->sample_rate = spec.rate;
    av_channel_layout_default(&par->ch_layout, spec.channels);
  }
  if (spec.codec_id == AV_CODEC_ID_OPUS) {
    // The Opus identification header the container carries: version 1, channels, pre-skip,
    // input rate, gain 0, mapping family 0.
    uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(spec.channels)};
    // These macros write little-endian on any machine. The bytes from offset 16 on stay zero from
    // the initializer, which gives the gain and the mapping family.
    AV_WL16(head + 10, 312);
    AV_WL32(head + 12, static_cast<uint32_t>(spec.rate));
    // The context frees the extradata itself, so it must come from FFmpeg's allocator, with the
    // zeroed padding that its readers may run into.
    par->extradata = static_cast<uint8_t*>(av_mallocz(sizeof(head) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, head, sizeof(head));
    par->extradata_size = sizeof(head);
  }
  st->time_base = spec.time_base;
  bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
  for (size_t i = 0; ok && i < packets.size(); ++i) {
    AVPacket* pkt = av_packet_alloc();
    ok = av_new_packet(pkt, static_cast<int>(packets[i].size())) >= 0;
    if (ok) {
      std::memcpy(pkt->data, packets[i].data(), packets[i].size());
      // Writing the header may change the stream's time base, so times are converted from the
      // spec's. With 960 ticks at 1/48000, packet 3 is at 2880, which is 60 in a base of 1/1000.
      pkt->pts = pkt->dts = av_rescale_q(static_cast<int64_t>(i) * spec.packet_ticks, spec.time_base, st->time_base);
      pkt->duration = av_rescale_q(spec.packet_ticks, spec.time_base, st->time_base);
      if (i == 0) pkt->flags |= AV_PKT_FLAG_KEY;
      // This call takes over the packet's data, even when it fails, so the free below only
      // releases the empty packet.
      ok = av_interleaved_write_frame(oc, pkt) >= 0;
    }
    av_packet_free(&pkt);
  }
  if (ok) ok = av_write_trailer(oc) >= 0;
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

// ---- a raw H.264 stream whose parameter set claims another picture size

namespace {

// Reads bits from the highest of each byte down. It keeps a reference, so the string must outlive
// it. Past the end it gives zeros.
class Bits {
 public:
  explicit Bits(const std::string& rbsp) : data_(rbsp) {}
  uint32_t bit() {
    const uint32_t b = pos_ < data_.size() * 8 ? (static_cast<uint8_t>(data_[pos_ / 8]) >> (7 - pos_ % 8)) & 1 : 0;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
  // Reads an Exp-Golomb number: n zeros, a one, then n more bits, with the value 2^n - 1 plus
  // those bits. For 00101, n is 2 and the last bits are 01, so the value is 3 + 1 = 4.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + bits(zeros);
  }
  bool more() const { return pos_ < data_.size() * 8; }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

class BitWriter {
 public:
  void bits(uint32_t v, int n) {
    while (n-- > 0) put((v >> n) & 1);
  }
  // The reverse of Bits::ue: v + 1 in binary, led by one zero fewer than it has digits. For 4 that
  // is 5, or 101, with two zeros before it: 00101.
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int n = 0;
    while ((x >> (n + 1)) != 0) ++n;
    bits(0, n);
    bits(static_cast<uint32_t>(x), n + 1);
  }
  void put(uint32_t b) {
    // Every eighth bit opens a new zero byte, so an unfinished last byte is already filled up with
    // zeros.
    if (used_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = static_cast<char>(out_.back() | (0x80 >> (used_ % 8)));
    ++used_;
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  size_t used_ = 0;
};

std::string unescape(const std::string& nal) {
  std::string out;
  for (size_t i = 0; i < nal.size(); ++i) {
    // Drops the 3 that the stream puts after two zero bytes to keep start codes out of the data: 0
    // 0 3 1 becomes 0 0 1. Fields can only be read by bit position once these bytes are gone.
    if (i + 2 < nal.size() && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
      out += std::string(2, '\0');
      i += 2;
      continue;
    }
    out += nal[i];
  }
  return out;
}

std::string escape(const std::string& rbsp) {
  std::string out;
  int zeros = 0;
  for (char c : rbsp) {
    // A byte of 0 to 3 after two zeros gets a 3 before it, and the zero count starts again: four
    // zero bytes become 0 0 3 0 0. The new size can produce such runs where the old one had none.
    if (zeros >= 2 && static_cast<uint8_t>(c) <= 3) {
      out += '\3';
      zeros = 0;
    }
    out += c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The sequence parameter set (baseline, without the NAL header byte) with its picture size
// replaced.
std::string resizedSps(const std::string& escaped, uint32_t width, uint32_t height) {
  // Most fields have no fixed length, so a new size shifts all the bits behind it. The set is
  // therefore read field by field and written anew.
  const std::string rbsp = unescape(escaped);
  Bits in(rbsp);
  BitWriter out;
  const uint32_t profile = in.bits(8);
  out.bits(profile, 8);
  out.bits(in.bits(16), 16);  // constraints, level
  out.ue(in.ue());            // id
  // High profiles have further fields at this point, and reading on would take them for the wrong
  // ones. The check records a failure but does not stop the copying.
  EXPECT_TRUE(profile == 66 || profile == 77) << "the stream is made without high-profile fields";
  out.ue(in.ue());  // log2 max frame num
  const uint32_t poc = in.ue();
  out.ue(poc);
  // Type 1 has a longer list of fields that is not copied here; type 0 has one more field and type
  // 2 none.
  EXPECT_NE(1u, poc);
  if (poc == 0) out.ue(in.ue());
  out.ue(in.ue());      // reference frames
  out.bits(in.bit(), 1);  // gaps
  in.ue();
  in.ue();
  // Sizes are stored in macroblocks of 16 less one: a width of 640 is written as 39. Width and
  // height should be multiples of 16 and at least 16.
  out.ue(width / 16 - 1);
  out.ue(height / 16 - 1);
  while (in.more()) out.put(in.bit());
  // The remaining bits were copied as they stood, so any cropping in them still applies to the new
  // size.
  return escape(out.bytes());
}

}  // namespace

std::string withPictureSize(const std::string& stream, uint32_t width, uint32_t height) {
  std::string out;
  // The length is given because the literal would otherwise end at its first zero. Searching for
  // three bytes also finds the four-byte start codes; the extra zero is trimmed from the unit
  // before it.
  size_t pos = stream.find(std::string("\0\0\1", 3));
  while (pos != std::string::npos) {
    const size_t start = pos + 3;
    size_t next = stream.find(std::string("\0\0\1", 3), start);
    size_t end = next == std::string::npos ? stream.size() : next;
    while (next != std::string::npos && end > start && stream[end - 1] == 0) --end;
    const std::string nal = stream.substr(start, end - start);
    out += std::string("\0\0\0\1", 4);
    // Every sequence parameter set is rewritten, while the slices stay as they are, so the
    // pictures are still coded in their old size.
    if (!nal.empty() && (nal[0] & 0x1F) == 7)
      out += nal.substr(0, 1) + resizedSps(nal.substr(1), width, height);
    else
      out += nal;
    pos = next;
  }
  return out;
}

namespace {

// The NAL units of an Annex-B stream, without their start codes.
std::vector<std::string> nalUnits(const std::string& stream) {
  std::vector<std::string> units;
  const std::string start("\0\0\1", 3);
  size_t pos = stream.find(start);
  while (pos != std::string::npos) {
    const size_t begin = pos + 3;
    const size_t next = stream.find(start, begin);
    size_t end = next == std::string::npos ? stream.size() : next;
    while (next != std::string::npos && end > begin && stream[end - 1] == 0) --end;
    // Empty units are left out, so callers can read a unit's first byte without checking its
    // length.
    if (end > begin) units.push_back(stream.substr(begin, end - begin));
    pos = next;
  }
  return units;
}

constexpr int kSenderFramesPerSecond = 25;
constexpr AVRational kPictureTime{1, kSenderFramesPerSecond};

// FFmpeg asks this during blocking network calls and gives up when the answer is not zero. The
// pointer must be the sender's stop flag.
int interruptWhenStopped(void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; }

// A video stream of out for the pictures, with their first SPS and PPS as its header.
AVStream* addH264Stream(AVFormatContext* out, const H264Pictures& h264, int width, int height) {
  AVStream* stream = avformat_new_stream(out, nullptr);
  if (!stream) return nullptr;
  stream->time_base = kPictureTime;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->width = width;
  par->height = height;
  par->extradata = static_cast<uint8_t*>(av_mallocz(h264.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  // The stream already belongs to out, so freeing that context also frees it after a failure here.
  if (!par->extradata) return nullptr;
  std::memcpy(par->extradata, h264.parameter_sets.data(), h264.parameter_sets.size());
  par->extradata_size = static_cast<int>(h264.parameter_sets.size());
  return stream;
}

// Writes picture i of the stream as the n-th picture of out's only stream.
int writePicture(AVFormatContext* out, const H264Pictures& h264, size_t i, int64_t n) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVERROR(ENOMEM);
  int r = av_new_packet(packet, static_cast<int>(h264.pictures[i].size()));
  if (r >= 0) {
    // i picks the data and n the time, so a repeated stream keeps rising times. The base is read
    // here because the header may have changed it: picture 50 is at 2 seconds, or 2000 in a base
    // of 1/1000.
    const AVRational base = out->streams[0]->time_base;
    std::memcpy(packet->data, h264.pictures[i].data(), h264.pictures[i].size());
    packet->pts = packet->dts = av_rescale_q(n, kPictureTime, base);
    packet->duration = av_rescale_q(1, kPictureTime, base);
    if (h264.keys[i]) packet->flags |= AV_PKT_FLAG_KEY;
    // Unlike the interleaving call, this one leaves the packet's data with the caller, and the
    // free below releases it.
    r = av_write_frame(out, packet);
  }
  av_packet_free(&packet);
  return r;
}

}  // namespace

H264Pictures splitH264(const std::string& stream) {
  H264Pictures h264;
  const std::string start("\0\0\0\1", 4);
  std::string picture;
  bool key = false;
  bool has_slice = false;
  bool has_sps = false;
  bool has_pps = false;
  for (const std::string& nal : nalUnits(stream)) {
    const int type = nal[0] & 0x1f;
    const bool slice = type == 1 || type == 5;
    // A picture ends before the units that lead the next one (AUD, SEI, SPS, PPS) or before a
    // slice that starts at the first macroblock again (ue(0) is a single 1 bit).
    const bool leads = type == 6 || type == 7 || type == 8 || type == 9;
    const bool first_slice = slice && nal.size() > 1 && (nal[1] & 0x80);
    // Without a slice yet, leading units simply join the coming picture. For SPS, PPS, IDR, P, P
    // the first picture holds the first three units and is a key, and each P makes one more.
    if (has_slice && (leads || first_slice)) {
      h264.pictures.push_back(picture);
      h264.keys.push_back(key);
      picture.clear();
      key = has_slice = false;
    }
    // Only the first set of each kind goes into the header. All of them also stay within their
    // pictures.
    if ((type == 7 && !has_sps) || (type == 8 && !has_pps)) h264.parameter_sets += start + nal;
    has_sps = has_sps || type == 7;
    has_pps = has_pps || type == 8;
    picture += start + nal;
    key = key || type == 5;
    has_slice = has_slice || slice;
  }
  // No unit follows the last picture to close it. Leftover units without a slice are dropped.
  if (has_slice) {
    h264.pictures.push_back(picture);
    h264.keys.push_back(key);
  }
  return h264;
}

bool writeH264(const std::string& path, const std::string& muxer, const std::string& stream, int width, int height) {
  const H264Pictures h264 = splitH264(stream);
  AVFormatContext* out = nullptr;
  // A stream without pictures is refused before any file is opened.
  if (h264.pictures.empty() || avformat_alloc_output_context2(&out, nullptr, muxer.c_str(), path.c_str()) < 0)
    return false;
  bool ok = addH264Stream(out, h264, width, height) && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            avformat_write_header(out, nullptr) >= 0;
  for (size_t i = 0; ok && i < h264.pictures.size(); ++i) ok = writePicture(out, h264, i, static_cast<int64_t>(i)) >= 0;
  if (ok) ok = av_write_trailer(out) >= 0;
  avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

LiveH264Sender::LiveH264Sender(const std::string& stream, int width, int height, const std::string& format,
                               const std::string& address)
    : h264_(splitH264(stream)) {
  // The capture copies the format and address, since the thread outlives the constructor's
  // arguments. The pictures are split before it starts.
  thread_ = std::thread([=] { run(width, height, format, address); });
}

LiveH264Sender::~LiveH264Sender() {
  // The flag ends both the pacing loop and a blocked network call, so that the join does not wait
  // for the other side.
  stop_.store(true);
  thread_.join();
}

void LiveH264Sender::run(int width, int height, const std::string& format, const std::string& address) {
  AVFormatContext* out = nullptr;
  int r = avformat_alloc_output_context2(&out, nullptr, format.c_str(), address.c_str());
  if (r < 0 || h264_.pictures.empty()) {
    error_.store(r < 0 ? r : AVERROR_INVALIDDATA);
    avformat_free_context(out);
    return;
  }
  // Set before the address is opened, so that a stop can also break off the connecting.
  out->interrupt_callback = AVIOInterruptCB{interruptWhenStopped, &stop_};
  r = addH264Stream(out, h264_, width, height) ? 0 : AVERROR(ENOMEM);
  if (r >= 0) r = avio_open2(&out->pb, address.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, nullptr);
  if (r >= 0) r = avformat_write_header(out, nullptr);
  const auto begin = std::chrono::steady_clock::now();
  for (int64_t n = 0; r >= 0 && !stop_.load(); ++n) {
    // At the stream's own pace, as ffmpeg's -re sends.
    const auto due = begin + std::chrono::milliseconds(n * 1000 / kSenderFramesPerSecond);
    while (!stop_.load() && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r = writePicture(out, h264_, static_cast<size_t>(n) % h264_.pictures.size(), n);
    if (r >= 0) sent_.fetch_add(1);
  }
  // A stop makes running network calls fail, so an error seen after it is not kept.
  if (r < 0 && !stop_.load()) error_.store(r);
  avio_closep(&out->pb);
  avformat_free_context(out);
}

long peakRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // On Linux this is in kilobytes. It is the highest use since the process started and does not
  // fall when memory is freed, so a test can only see growth beyond an earlier peak.
  return u.ru_maxrss;
}

}  // namespace vinsortest
