// The stream queues with decoding and format conversion, judged against ffmpeg's own decode
// of the same files: frame counts, frame times, converted pictures that stay intact while
// queued, the queue limits and bounds, the audio converter's pass-through, and both
// converters following an input that changes its format or channels mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AVDecoder.h"
#include "FFStream.h"
#include "IJvk2Player.h"
#include "VinsorTestSupport.h"

namespace {

using vinsortest::FakePlayer;
using vinsortest::join;
using vinsortest::probeStream;
using vinsortest::runFfmpeg;
using vinsortest::waitFor;

struct DecodedStream {
  int frames = 0;
  int64_t samples = 0;
  std::vector<int64_t> times;
  std::vector<std::string> luma;  // Y planes, packed, when asked for
  int width = 0;
  int height = 0;
};

// Opens a file with libavformat and binds its best stream of a kind to an FFStream.
class SourceFile {
 public:
  SourceFile(const std::string& path, bool video) {
    if (avformat_open_input(&ic_, path.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(ic_, nullptr);
    index_ = av_find_best_stream(ic_, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  ~SourceFile() { avformat_close_input(&ic_); }
  bool ok() const { return ic_ && index_ >= 0; }
  void bind(FFStream& s) {
    AVStream* st = ic_->streams[index_];
    s.set_stream(index_, st, false);
    s.set_ms_per_tick(av_q2d(st->time_base) * 1000);
    s.set_start_ms(st->start_time == AV_NOPTS_VALUE ? 0 : static_cast<int64_t>(st->start_time * av_q2d(st->time_base) * 1000));
  }
  // The next packet of the bound stream, counted as live; false at the end.
  bool next(AVPacket* pkt) {
    while (av_read_frame(ic_, pkt) >= 0) {
      if (pkt->stream_index == index_) {
        countLivePacket(pkt);
        return true;
      }
      av_packet_unref(pkt);
    }
    return false;
  }

 private:
  AVFormatContext* ic_ = nullptr;
  int index_ = -1;
};

void takeFrame(FFStream& s, const FrameHolder& f, bool keep_luma, DecodedStream* out) {
  ++out->frames;
  out->times.push_back(f.time_ms);
  // A frame carries the time of the packet that gave it out, in microseconds, as its pts.
  if (f->pkt_dts != AV_NOPTS_VALUE) {
    EXPECT_EQ(av_rescale_q(f->pkt_dts, s.stream()->time_base, AVRational{1, 1000000}), f->pts);
  }
  if (s.is_video()) {
    out->width = f->width;
    out->height = f->height;
    EXPECT_EQ(AV_PIX_FMT_YUV420P, f->format);
    if (keep_luma) {
      std::string y;
      for (int row = 0; row < f->height; ++row)
        y.append(reinterpret_cast<const char*>(f->data[0] + row * f->linesize[0]), f->width);
      out->luma.push_back(y);
    }
  } else {
    EXPECT_EQ(AV_SAMPLE_FMT_S16, f->format);
    out->samples += f->nb_samples;
  }
}

// Decodes a whole stream through an FFStream, taking frames out as they come.
DecodedStream decodeAll(const std::string& path, bool video, CJvk2Player* owner) {
  DecodedStream out;
  SourceFile file(path, video);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return out;
  FFStream s(owner, video ? "video" : "audio");
  file.bind(s);
  s.enable_decode(true);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    FrameHolder f;
    int64_t next = 0;
    while (s.pop_frame_bytime(INT64_MAX, &f, &next)) takeFrame(s, f, false, &out);
  };
  while (file.next(pkt)) {
    while (s.queued() > s.queue_limit()) drain();
    s.put(pkt);
    drain();
  }
  s.put_end();
  EXPECT_TRUE(waitFor([&] {
    drain();
    return s.empty();
  }));
  drain();
  s.enable_decode(false);
  av_packet_free(&pkt);
  return out;
}

struct MediaCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  bool video;
};

class StreamDecodeTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_{"vinsor-decode"};
};

TEST_F(StreamDecodeTest, DecodedFrameCountsEqualFfmpegs) {
  FakePlayer owner;
  const std::vector<std::string> video_src = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"};
  const std::vector<std::string> audio_src = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
  const std::vector<MediaCase> cases = {
      {"h264 with B frames", "b.mp4", join(video_src, {"-c:v", "libx264", "-bf", "2", "-g", "25"}), true},
      {"h264 without B frames", "nob.mp4", join(video_src, {"-c:v", "libx264", "-bf", "0", "-g", "10"}), true},
      {"h264 4:4:4", "444.mp4", join(video_src, {"-c:v", "libx264", "-pix_fmt", "yuv444p"}), true},
      {"vp9 in webm", "v.webm",
       join(video_src, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"}), true},
      {"aac stereo 44.1 kHz", "a.m4a", join(audio_src, {"-ac", "2", "-c:a", "aac"}), false},
      {"opus", "o.ogg", join(audio_src, {"-c:a", "libopus"}), false},
      {"mp3", "m.mp3", join(audio_src, {"-c:a", "libmp3lame"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(c.file);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    runFfmpeg(args);
    const auto probe = probeStream(path, c.video ? "v:0" : "a:0");
    ASSERT_TRUE(probe.count("nb_read_frames")) << path;
    const DecodedStream d = decodeAll(path, c.video, owner.get());
    ASSERT_FALSE(d.times.empty());
    if (c.video) {
      EXPECT_TRUE(std::is_sorted(d.times.begin(), d.times.end())) << "pictures come in display order";
      EXPECT_NEAR(0, d.times.front(), 1);
      EXPECT_NEAR(1960, d.times.back(), 1);
      EXPECT_EQ(320, d.width);
      EXPECT_EQ(std::stoi(probe.at("nb_read_frames")), d.frames);
    } else {
      // Resampled to the owner's default output, 16 kHz mono: as many samples as ffmpeg makes
      // of the same file, but for the resampler's own short delay. A decoded frame that is
      // all delay (an MP3's first, after its encoder delay is skipped) gives no frame.
      auto pcm = testutil::runProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "16000", "-"});
      ASSERT_EQ(0, pcm.exitCode);
      EXPECT_NEAR(static_cast<double>(pcm.out.size() / 2), static_cast<double>(d.samples), 64);
      EXPECT_NEAR(std::stoi(probe.at("nb_read_frames")), d.frames, 1);
    }
  }
}

TEST_F(StreamDecodeTest, QueuedConvertedPicturesStayIntact) {
  // 4:4:4 pictures are converted to I420; all of them wait in the queue before any is taken
  // out, and each must still be its own picture (luma is not rescaled by the conversion).
  const std::string path = dir_.file("444.mp4");
  const std::string ref = dir_.file("ref.yuv");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv444p",
             "-bf", "0", path});
  runFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref});
  const std::string reference = testutil::readFile(ref);
  const size_t frame_bytes = 160 * 120 * 3 / 2;
  ASSERT_EQ(25u * frame_bytes, reference.size());

  FakePlayer owner;
  SourceFile file(path, true);
  ASSERT_TRUE(file.ok());
  FFStream s(owner.get(), "video");
  file.bind(s);
  s.enable_decode(true);
  AVPacket* pkt = av_packet_alloc();
  while (file.next(pkt)) s.put(pkt);
  av_packet_free(&pkt);
  s.put_end();
  ASSERT_TRUE(waitFor([&] { return s.queued() == 0 && !s.decode_busy() && s.frames_queued() == 25; }));
  DecodedStream out;
  FrameHolder f;
  int64_t next = 0;
  while (s.pop_frame_bytime(INT64_MAX, &f, &next)) takeFrame(s, f, true, &out);
  ASSERT_EQ(25u, out.luma.size());
  for (size_t i = 0; i < out.luma.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(out.luma[i] == reference.substr(i * frame_bytes, 160 * 120)) << "picture " << i << " was overwritten";
  }
  s.enable_decode(false);
}

// The decode thread works ahead of the play clock by 33 converted pictures (it waits while
// more than 32 are queued), whatever their size; the packets after them wait in their queue.
TEST_F(StreamDecodeTest, DecodingWorksAheadBy33Pictures) {
  struct SizeCase {
    const char* size;
  };
  for (const SizeCase c : {SizeCase{"160x120"}, SizeCase{"1920x1080"}}) {
    SCOPED_TRACE(c.size);
    const std::string path = dir_.file(std::string("ahead") + c.size + ".mp4");
    runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=25:duration=2", "-c:v",
               "libx264", "-preset", "ultrafast", "-bf", "0", path});
    FakePlayer owner;
    SourceFile file(path, true);
    ASSERT_TRUE(file.ok());
    FFStream s(owner.get(), "video");
    file.bind(s);
    s.enable_decode(true);
    AVPacket* pkt = av_packet_alloc();
    while (file.next(pkt)) s.put(pkt);
    av_packet_free(&pkt);
    ASSERT_TRUE(waitFor([&] { return s.frames_queued() == 33 && !s.decode_busy(); }))
        << s.frames_queued() << " pictures queued";
    // Generous for a loaded machine: a decode thread that went on would add pictures by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(33, s.frames_queued());
    EXPECT_EQ(50 - 33, s.queued()) << "packets still waiting";
    s.enable_decode(false);
  }
}

// A packet the decoder refuses as broken is logged once and dropped: offered again it would be
// refused again, and a thousand log lines a packet would flood the log. The pictures after it
// still decode.
TEST_F(StreamDecodeTest, APacketTheDecoderRefusesIsDroppedAfterOneTry) {
  const std::string path = dir_.file("refused.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-bf", "0", path});
  const std::string log = dir_.file("refused.log");
  ASSERT_EQ(0, IJvk2Player::setLogParams("info", log));
  FakePlayer owner;
  SourceFile file(path, true);
  ASSERT_TRUE(file.ok());
  FFStream s(owner.get(), "video");
  file.bind(s);
  s.enable_decode(true);
  AVPacket* pkt = av_packet_alloc();
  const int kBroken = 3;
  for (int i = 0; i < kBroken; ++i) {
    ASSERT_EQ(0, av_new_packet(pkt, 64));
    std::memset(pkt->data, 0xff, 64);  // no start code, no length prefix: nothing an H.264 decoder takes
    pkt->flags = AV_PKT_FLAG_KEY;
    countLivePacket(pkt);
    s.put(pkt);
  }
  while (file.next(pkt)) s.put(pkt);
  av_packet_free(&pkt);
  s.put_end();
  ASSERT_TRUE(waitFor([&] { return s.queued() == 0 && !s.decode_busy(); }));
  EXPECT_EQ(25, s.frames_queued()) << "the pictures after the broken packets";
  s.enable_decode(false);
  IJvk2Player::setLogParams("none", std::string());
  const std::string text = testutil::readFile(log);
  size_t refusals = 0;
  for (size_t at = text.find("Invalid data"); at != std::string::npos; at = text.find("Invalid data", at + 1))
    ++refusals;
  EXPECT_GE(refusals, 1u) << "the refusal is logged";
  EXPECT_LE(refusals, static_cast<size_t>(kBroken)) << "once a broken packet";
  EXPECT_EQ(std::string::npos, text.find("cnt4send reachmax"));
}

TEST_F(StreamDecodeTest, PacketsAreDueByTheirTime) {
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ic, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  st->time_base = AVRational{1, 1000};
  FFStream s(owner.get(), "audio");
  s.set_stream(0, st, false);
  s.set_ms_per_tick(1.0);
  for (int t : {0, 40, 80}) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, 10);
    pkt->dts = pkt->pts = t;
    countLivePacket(pkt);
    EXPECT_TRUE(s.put(pkt));
    av_packet_free(&pkt);
  }
  AVPacket* out = av_packet_alloc();
  int64_t next = 0;
  EXPECT_TRUE(s.pop_bytime(10, out, &next));
  EXPECT_EQ(40, next);
  releasePacket(out);
  EXPECT_FALSE(s.pop_bytime(39, out, &next)) << "the next packet is not due before 40 ms";
  EXPECT_EQ(40, next);
  EXPECT_TRUE(s.pop_bytime(40, out, &next));
  releasePacket(out);
  EXPECT_EQ(1, s.queued());
  s.clear();
  EXPECT_EQ(0, s.queued());
  EXPECT_FALSE(s.pop_bytime(1000, out, &next));
  EXPECT_EQ(1032, next) << "an empty queue is asked again 32 ms later";
  av_packet_free(&out);
  EXPECT_EQ(0, livePacketCount());
  avformat_free_context(ic);
}

// A packet or a converted frame lasts its own length; a picture without one lasts one interval
// of its stream's frame rate (the average, else the real base rate); sound without one, and a
// picture of a stream without a rate, 0.
TEST_F(StreamDecodeTest, APacketOrFrameLastsItsOwnLengthElseAPicturesInterval) {
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* sound = avformat_new_stream(ic, nullptr);
  sound->time_base = AVRational{1, 44100};
  AVStream* pictures = avformat_new_stream(ic, nullptr);
  pictures->time_base = AVRational{1, 12800};
  FFStream a(owner.get(), "audio");
  a.set_stream(0, sound, false);
  a.set_ms_per_tick(av_q2d(sound->time_base) * 1000);
  FFStream v(owner.get(), "video");
  v.set_stream(1, pictures, false);
  v.set_ms_per_tick(av_q2d(pictures->time_base) * 1000);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  pkt->duration = 1024;
  EXPECT_NEAR(1024 * 1000.0 / 44100, a.packet_length_ms(pkt), 1e-9);
  pictures->avg_frame_rate = AVRational{25, 1};
  EXPECT_DOUBLE_EQ(80.0, v.packet_length_ms(pkt)) << "its own length, not the frame rate's";
  pkt->duration = 0;
  EXPECT_DOUBLE_EQ(0.0, a.packet_length_ms(pkt));
  EXPECT_DOUBLE_EQ(40.0, v.packet_length_ms(pkt));
  pictures->avg_frame_rate = AVRational{0, 1};
  pictures->r_frame_rate = AVRational{50, 1};
  EXPECT_DOUBLE_EQ(20.0, v.packet_length_ms(pkt));
  pictures->r_frame_rate = AVRational{0, 1};
  EXPECT_DOUBLE_EQ(0.0, v.packet_length_ms(pkt));
  EXPECT_DOUBLE_EQ(0.0, v.packet_length_ms(nullptr));

  frame->sample_rate = 16000;
  frame->nb_samples = 160;
  frame->pkt_duration = 441;
  EXPECT_DOUBLE_EQ(10.0, a.frame_length_ms(frame)) << "sound by its samples";
  EXPECT_DOUBLE_EQ(441 * 1000.0 / 12800, v.frame_length_ms(frame));
  frame->sample_rate = 0;
  EXPECT_DOUBLE_EQ(10.0, a.frame_length_ms(frame)) << "sound without a rate by its packet's length";
  EXPECT_DOUBLE_EQ(0.0, a.frame_length_ms(nullptr));

  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_free_context(ic);
}

TEST_F(StreamDecodeTest, VideoQueueLimitFollowsThePictureSize) {
  struct Row {
    int width, height;
    bool realtime;
    int limit;
  };
  const std::vector<Row> rows = {{3840, 2160, false, 64}, {4096, 2160, false, 216}, {1920, 1080, false, 64},
                                 {1280, 720, false, 32},  {640, 480, false, 8},     {640, 480, true, 24},
                                 {0, 0, false, 8},        {0, 0, true, 24}};
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ic, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + (r.realtime ? " live" : " file"));
    st->codecpar->width = r.width;
    st->codecpar->height = r.height;
    FFStream s(owner.get(), "video");
    s.set_stream(0, st, r.realtime);
    EXPECT_EQ(r.limit, s.queue_limit());
  }
  FFStream audio(owner.get(), "audio");
  audio.set_stream(0, st, false);
  EXPECT_EQ(32, audio.queue_limit());
  avformat_free_context(ic);
}

TEST_F(StreamDecodeTest, QueueIsBoundedAndCountsWhatItDrops) {
  // A producer that ignores the queue limit meets the hard bound; video then waits for the
  // next key packet instead of queueing frames that cannot be decoded.
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ic, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  FFStream s(owner.get(), "video");
  s.set_stream(0, st, false);
  s.set_ms_per_tick(1.0);
  auto put = [&](int t, bool key) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, 4);
    pkt->dts = pkt->pts = t;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    countLivePacket(pkt);
    const bool taken = s.put(pkt);
    av_packet_free(&pkt);
    return taken;
  };
  EXPECT_FALSE(put(0, false)) << "video starts at a key packet";
  for (int i = 0; i < FFStream::kHardPacketLimit; ++i) ASSERT_TRUE(put(i, i == 0));
  EXPECT_FALSE(put(2000, false));
  EXPECT_EQ(1u, s.dropped_packets());
  EXPECT_FALSE(put(2001, false)) << "after the drop, video waits for a key packet";
  EXPECT_FALSE(put(2002, true)) << "still at the bound: the key packet is dropped as well";
  EXPECT_EQ(2u, s.dropped_packets());
  EXPECT_NE(std::string::npos, s.stats_text().find(" drop-2"));
  EXPECT_EQ(FFStream::kHardPacketLimit, s.queued());

  s.clear();
  EXPECT_FALSE(put(3000, false)) << "after a clear, video waits for a key packet";
  EXPECT_TRUE(put(3001, true));
  EXPECT_EQ(1, s.queued());
  s.clear();
  EXPECT_EQ(0, livePacketCount());
  avformat_free_context(ic);
}

// A clear (a seek, a loop) leaves the decoder with no picture to refer to: video waits for a
// key packet again, however it went on before; audio takes what comes.
TEST_F(StreamDecodeTest, AfterAClearVideoWaitsForAKeyPacketAgain) {
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ic, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  for (const char* name : {"video", "audio"}) {
    SCOPED_TRACE(name);
    const bool video = std::string(name) == "video";
    FFStream s(owner.get(), name);
    s.set_stream(0, st, false);
    s.set_ms_per_tick(1.0);
    auto put = [&](int t, bool key) {
      AVPacket* pkt = av_packet_alloc();
      av_new_packet(pkt, 4);
      pkt->dts = pkt->pts = t;
      if (key) pkt->flags |= AV_PKT_FLAG_KEY;
      countLivePacket(pkt);
      const bool taken = s.put(pkt);
      av_packet_free(&pkt);
      return taken;
    };
    ASSERT_TRUE(put(0, true));
    ASSERT_TRUE(put(40, false)) << "after a key packet, the packets that depend on it";
    s.clear();
    EXPECT_EQ(!video, put(80, false)) << "after the clear, video takes no packet before a key packet";
    EXPECT_TRUE(put(120, true));
    EXPECT_TRUE(put(160, false));
    EXPECT_EQ(video ? 2 : 3, s.queued());
    s.clear();
    EXPECT_EQ(0, livePacketCount());
  }
  avformat_free_context(ic);
}

// Holds a stream's decode thread at the next converted frame, between its conversion and its
// queueing, until let go: where a busy machine may leave the thread while a seek clears the
// stream.
class DecodeGate {
 public:
  explicit DecodeGate(FFStream& s) : stream_(s) {
    s.set_converted_hook([this](const FrameHolder& f) {
      std::unique_lock<std::mutex> lock(lock_);
      if (!armed_) return;
      armed_ = false;
      held_ = f.time_ms;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !holding_; });
    });
  }
  ~DecodeGate() {
    letGo();
    stream_.set_converted_hook(nullptr);
  }
  void arm() {
    std::lock_guard<std::mutex> lock(lock_);
    armed_ = holding_ = true;
    held_ = -1;
  }
  // The time of the frame held; -1 when none came within the wait.
  int64_t waitHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ >= 0; });
    return held_;
  }
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      holding_ = armed_ = false;
    }
    cv_.notify_all();
  }

 private:
  FFStream& stream_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool armed_ = false;    // guarded by lock_
  bool holding_ = false;  // guarded by lock_
  int64_t held_ = -1;     // guarded by lock_
};

// Every packet of a file's stream, in reading order; each comes out (put) once.
class StreamPackets {
 public:
  StreamPackets(SourceFile& file) {
    AVPacket* pkt = av_packet_alloc();
    while (file.next(pkt)) {
      packets_.push_back(av_packet_clone(pkt));
      releasePacket(pkt);
    }
    av_packet_free(&pkt);
  }
  ~StreamPackets() {
    for (AVPacket*& p : packets_) av_packet_free(&p);
  }
  size_t size() const { return packets_.size(); }
  const AVPacket* at(size_t i) const { return packets_[i]; }
  // Puts packets [from, to) into the stream, each counted as read.
  void put(FFStream& s, size_t from, size_t to) {
    for (size_t i = from; i < to && i < packets_.size(); ++i) {
      AVPacket* copy = av_packet_clone(packets_[i]);
      countLivePacket(copy);
      s.put(copy);
      av_packet_free(&copy);
    }
  }
  // The first key packet at or after i.
  size_t keyFrom(size_t i) const {
    while (i < packets_.size() && !(packets_[i]->flags & AV_PKT_FLAG_KEY)) ++i;
    return i;
  }

 private:
  std::vector<AVPacket*> packets_;
};

// The times of the frames a stream gives out once its decode thread has nothing left to do.
std::vector<int64_t> frameTimesWhenIdle(FFStream& s) {
  EXPECT_TRUE(waitFor([&] { return s.queued() == 0 && !s.decode_busy(); }));
  std::vector<int64_t> times;
  FrameHolder f;
  int64_t next = 0;
  while (s.pop_frame_bytime(INT64_MAX, &f, &next)) times.push_back(f.time_ms);
  return times;
}

// A clear (a seek) while the decode thread converts a packet of the old place: once the clear
// has returned, the frame it was converting is not queued, and the new place's first frame is
// the first to come out. The thread is held between conversion and queueing, so the old frame
// always arrives after the clear.
TEST_F(StreamDecodeTest, AFrameOnItsWayDuringAClearIsNotQueued) {
  const std::string video = dir_.file("on-the-way.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "0", "-g",
             "25", video});
  const std::string sound = dir_.file("on-the-way.m4a");
  runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "aac", sound});
  struct Case {
    const char* name;
    const std::string& path;
    bool video;
  };
  for (const Case c : {Case{"a picture", video, true}, Case{"a sound block", sound, false}}) {
    SCOPED_TRACE(c.name);
    FakePlayer owner;
    SourceFile file(c.path, c.video);
    ASSERT_TRUE(file.ok());
    FFStream s(owner.get(), c.video ? "video" : "audio");
    file.bind(s);
    StreamPackets packets(file);
    ASSERT_GT(packets.size(), 40u);
    DecodeGate gate(s);
    s.enable_decode(true);
    gate.arm();
    packets.put(s, 0, 10);
    const int64_t held = gate.waitHeld();
    ASSERT_GE(held, 0) << "no frame came to the gate";
    s.clear();
    // The new place: a second on, from a key packet.
    const size_t from = packets.keyFrom(c.video ? 25 : 43);
    ASSERT_LT(from, packets.size());
    packets.put(s, from, from + 10);
    const int64_t new_place = s.packet_time(packets.at(from), -1);
    EXPECT_GE(new_place, 900);
    gate.letGo();
    const std::vector<int64_t> times = frameTimesWhenIdle(s);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(new_place, times.front()) << "the first frame after the clear; the one held was at " << held << " ms";
    for (int64_t t : times) EXPECT_GE(t, new_place) << "a frame of the place before the clear";
    s.enable_decode(false);
  }
  EXPECT_EQ(0, livePacketCount());
}

// A decoder that holds pictures back (B frames) gives none of them out after a clear: the
// first packet of the new place finds it emptied of the old place.
TEST_F(StreamDecodeTest, TheDecoderGivesNothingOfThePlaceBeforeAClear) {
  const std::string path = dir_.file("held-back.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "2", "-g",
             "25", path});
  FakePlayer owner;
  SourceFile file(path, true);
  ASSERT_TRUE(file.ok());
  FFStream s(owner.get(), "video");
  file.bind(s);
  StreamPackets packets(file);
  s.enable_decode(true);
  packets.put(s, 0, 12);
  const std::vector<int64_t> before = frameTimesWhenIdle(s);
  EXPECT_LT(before.size(), 12u) << "the decoder holds pictures back";
  s.clear();
  const size_t from = packets.keyFrom(25);
  ASSERT_LT(from, packets.size());
  packets.put(s, from, packets.size());
  s.put_end();
  const std::vector<int64_t> after = frameTimesWhenIdle(s);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(1000, after.front());
  for (int64_t t : after) EXPECT_GE(t, 1000) << "a picture of the place before the clear";
  EXPECT_EQ(packets.size() - from, after.size()) << "every picture of the new place";
  s.enable_decode(false);
}

// A packet read before a clear (the reader's read crossing a seek) is refused and given back;
// one read for the stream's place now is taken.
TEST_F(StreamDecodeTest, APacketReadBeforeAClearIsRefused) {
  FakePlayer owner;
  AVFormatContext* ic = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ic, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  FFStream s(owner.get(), "audio");
  s.set_stream(0, st, false);
  s.set_ms_per_tick(1.0);
  auto put = [&](int t, uint32_t place) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, 4);
    pkt->dts = pkt->pts = t;
    countLivePacket(pkt);
    const bool taken = s.put(pkt, place);
    av_packet_free(&pkt);
    return taken;
  };
  const uint32_t read_for = s.place();
  EXPECT_TRUE(put(0, read_for));
  s.clear();
  EXPECT_NE(read_for, s.place());
  EXPECT_FALSE(put(40, read_for));
  EXPECT_EQ(0, s.queued());
  EXPECT_EQ(0, livePacketCount()) << "the refused packet is given back";
  EXPECT_TRUE(put(80, s.place()));
  EXPECT_EQ(1, s.queued());
  s.clear();
  avformat_free_context(ic);
}

TEST_F(StreamDecodeTest, UnboundStreamRefusesAndSaysNull) {
  FakePlayer owner;
  FFStream s(owner.get(), "video");
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, 4);
  pkt->flags |= AV_PKT_FLAG_KEY;
  EXPECT_FALSE(s.put(pkt));
  int64_t next = 0;
  EXPECT_FALSE(s.pop_bytime(0, pkt, &next));
  EXPECT_EQ("null", s.stats_text());
  EXPECT_EQ(" none", s.describe());
  av_packet_free(&pkt);
}

TEST_F(StreamDecodeTest, PcmAtTheOutputFormatPassesThrough) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AFormatConverter same(16000, 1, AV_SAMPLE_FMT_S16, 16000, mono);
  EXPECT_FALSE(same.resampling());
  AVFrame* in = av_frame_alloc();
  in->format = AV_SAMPLE_FMT_S16;
  in->sample_rate = 16000;
  in->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  in->nb_samples = 160;
  ASSERT_EQ(0, av_frame_get_buffer(in, 0));
  AVFrame* out = av_frame_alloc();
  EXPECT_EQ(320, same(in, out));
  EXPECT_EQ(in->data[0], out->data[0]) << "passed by reference, not copied";
  av_frame_unref(out);

  AFormatConverter up(48000, 2, AV_SAMPLE_FMT_S16, 16000, mono);
  EXPECT_TRUE(up.resampling());
  const int bytes = up(in, out);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(bytes, out->nb_samples * 2 * 2);
  EXPECT_EQ(2, out->ch_layout.nb_channels);
  av_frame_free(&in);
  av_frame_free(&out);
}

TEST_F(StreamDecodeTest, PicturesWithoutSizeAreRefused) {
  VFormatConverter conv(0, 0, -1);
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  EXPECT_EQ(-1, conv(in, out));
  av_frame_free(&in);
  av_frame_free(&out);
}

// The audio converter follows its input: a frame whose sample format, channels or rate differ
// from what the converter was made for is converted to the output form (10 ms in, 10 ms out),
// and the frame itself keeps what it came with.
TEST_F(StreamDecodeTest, AudioThatChangesFormatOrChannelsIsConvertedToTheOutput) {
  struct Case {
    const char* name;
    AVSampleFormat format;
    int channels;
    int rate;
  };
  const Case cases[] = {
      {"float samples", AV_SAMPLE_FMT_FLT, 1, 16000},
      {"stereo", AV_SAMPLE_FMT_S16, 2, 16000},
      {"48 kHz", AV_SAMPLE_FMT_S16, 1, 48000},
      {"float samples at 48 kHz", AV_SAMPLE_FMT_FLT, 1, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AFormatConverter conv(16000, 1, AV_SAMPLE_FMT_S16, 16000, mono);
    ASSERT_FALSE(conv.resampling());
    if (c.rate != 16000) {
      // 1 s in frames of 10 ms: 16000 samples out, but for what the resampler holds back.
      int64_t samples = 0;
      for (int k = 0; k < 100; ++k) {
        AVFrame* in = av_frame_alloc();
        in->format = c.format;
        in->sample_rate = c.rate;
        in->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        in->nb_samples = c.rate / 100;
        ASSERT_EQ(0, av_frame_get_buffer(in, 0));
        std::memset(in->data[0], 0, static_cast<size_t>(in->linesize[0]));
        AVFrame* out = av_frame_alloc();
        const int bytes = conv(in, out);
        ASSERT_GE(bytes, 0);
        EXPECT_EQ(16000, out->sample_rate);
        EXPECT_EQ(bytes, out->nb_samples * 2);
        EXPECT_LE(out->nb_samples, 160 + 16) << "10 ms in gives no more than 10 ms out";
        samples += out->nb_samples;
        EXPECT_EQ(c.rate, in->sample_rate) << "the input frame keeps its rate";
        av_frame_free(&in);
        av_frame_free(&out);
      }
      EXPECT_TRUE(conv.resampling());
      EXPECT_NEAR(16000, samples, 64) << "1 s of sound stays 1 s long";
      continue;
    }
    AVFrame* in = av_frame_alloc();
    in->format = c.format;
    in->sample_rate = 16000;
    av_channel_layout_default(&in->ch_layout, c.channels);
    in->nb_samples = 160;
    ASSERT_EQ(0, av_frame_get_buffer(in, 0));
    const int values = in->nb_samples * c.channels;
    for (int i = 0; i < values; ++i) {
      if (c.format == AV_SAMPLE_FMT_FLT)
        reinterpret_cast<float*>(in->data[0])[i] = 0.5f;
      else
        reinterpret_cast<int16_t*>(in->data[0])[i] = 8192;
    }
    AVFrame* out = av_frame_alloc();
    const int bytes = conv(in, out);
    EXPECT_TRUE(conv.resampling());
    EXPECT_EQ(AV_SAMPLE_FMT_S16, out->format);
    EXPECT_EQ(1, out->ch_layout.nb_channels);
    EXPECT_EQ(16000, out->sample_rate);
    EXPECT_EQ(160 * 2, bytes);
    EXPECT_EQ(bytes, out->nb_samples * 2);
    EXPECT_EQ(c.channels, in->ch_layout.nb_channels) << "the input frame keeps its channels";
    if (bytes > 0 && c.format == AV_SAMPLE_FMT_FLT && out->format == AV_SAMPLE_FMT_S16) {
      EXPECT_NEAR(16384, reinterpret_cast<const int16_t*>(out->data[0])[out->nb_samples / 2], 1)
          << "half scale stays half scale";
    }
    av_frame_free(&in);
    av_frame_free(&out);
  }
}

// A picture of the size and format, every plane filled with one value.
AVFrame* flatPicture(AVPixelFormat format, int width, int height, uint8_t value) {
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 0) < 0) return f;
  const int chroma_rows = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
  for (int p = 0; p < 3; ++p) std::memset(f->data[p], value, static_cast<size_t>(f->linesize[p]) * (p ? chroma_rows : height));
  return f;
}

// A source whose pictures turn to I420 mid-stream is passed through by reference from then on,
// and converted again when they turn back.
TEST_F(StreamDecodeTest, PicturesThatTurnToI420PassThroughAndBackAreConverted) {
  VFormatConverter conv(64, 48, AV_PIX_FMT_YUV444P);
  EXPECT_TRUE(conv.scaling());
  const int32_t picture_bytes = 64 * 48 * 3 / 2;
  AVFrame* out = av_frame_alloc();

  AVFrame* i420 = flatPicture(AV_PIX_FMT_YUV420P, 64, 48, 0x50);
  EXPECT_EQ(picture_bytes, conv(i420, out));
  EXPECT_FALSE(conv.scaling()) << "nothing is left to scale";
  EXPECT_EQ(i420->data[0], out->data[0]) << "passed by reference, not copied";
  av_frame_unref(out);

  AVFrame* yuv444 = flatPicture(AV_PIX_FMT_YUV444P, 64, 48, 0x60);
  EXPECT_EQ(picture_bytes, conv(yuv444, out));
  EXPECT_TRUE(conv.scaling());
  EXPECT_EQ(AV_PIX_FMT_YUV420P, out->format);
  ASSERT_NE(nullptr, out->data[0]);
  EXPECT_NE(yuv444->data[0], out->data[0]);
  bool flat = true;
  for (int row = 0; row < 48; ++row)
    for (int col = 0; col < 64; ++col) flat = flat && out->data[0][row * out->linesize[0] + col] == 0x60;
  EXPECT_TRUE(flat) << "the luma of a flat picture stays flat";
  av_frame_free(&i420);
  av_frame_free(&yuv444);
  av_frame_free(&out);
}

// A decoder for pictures whose size and format the source does not name opens with 640x480
// YUVJ420P in their place, and decodes pictures of that size.
TEST_F(StreamDecodeTest, DecoderOfPicturesWithoutSizeTakesTheDefaultSize) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_RAWVIDEO;
  par->width = 0;
  par->height = 0;
  par->format = -1;
  AVDecoder decoder(par);
  avcodec_parameters_free(&par);
  ASSERT_NE(nullptr, decoder.context());
  EXPECT_EQ(640, decoder.context()->width);
  EXPECT_EQ(480, decoder.context()->height);
  EXPECT_EQ(AV_PIX_FMT_YUVJ420P, decoder.context()->pix_fmt);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(0, av_new_packet(pkt, 640 * 480 * 3 / 2));
  std::memset(pkt->data, 0x70, static_cast<size_t>(pkt->size));
  ASSERT_EQ(0, avcodec_send_packet(decoder.context(), pkt));
  AVFrame* frame = av_frame_alloc();
  ASSERT_TRUE(decoder.receive(frame));
  EXPECT_EQ(640, frame->width);
  EXPECT_EQ(480, frame->height);
  EXPECT_EQ(0x70, frame->data[0][0]);
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

// A sound decoder has no picture: its opening logs no picture size or format as invalid.
TEST_F(StreamDecodeTest, ASoundDecoderReportsNoInvalidPicture) {
  const std::string log = dir_.file("sound-decoder.log");
  ASSERT_EQ(0, IJvk2Player::setLogParams("info", log));
  AVCodecParameters* par = avcodec_parameters_alloc();
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_PCM_S16LE;
  par->sample_rate = 16000;
  par->format = -1;
  av_channel_layout_default(&par->ch_layout, 1);
  {
    AVDecoder decoder(par);
    EXPECT_NE(nullptr, decoder.context());
  }
  avcodec_parameters_free(&par);
  IJvk2Player::setLogParams("none", std::string());
  const std::string text = testutil::readFile(log);
  EXPECT_EQ(std::string::npos, text.find("resolution width invalid")) << text;
  EXPECT_EQ(std::string::npos, text.find("resolution height invalid")) << text;
  EXPECT_EQ(std::string::npos, text.find("video format invalid")) << text;
}

}  // namespace
