// Dump conversion: records and frames read from crafted dumps, and whole conversions of an
// ffmpeg-encoded clip checked with ffprobe and a full ffmpeg decode.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "IFileTransfer.h"
#include "RtpDumpFile.h"
#include "conv_test_recordings.h"
#include "dump_test_util.h"
#include "file_transfer.h"
#include "test_util.h"

using dumptest::record;
using rtpdump::ReadResult;

namespace {

// The length 4 is needed: built from the literal alone, the string would stop at the first zero
// byte and be empty.
const std::string kStart("\0\0\0\1", 4);

// The RTP header adds 12 bytes to the payload, so a 10-byte slice gives a packet of 22 bytes.
// Payload type and source id are the same in every call, so packets of one test differ only in
// marker, sequence number, time stamp and payload.
std::string video(bool marker, uint16_t seq, uint32_t ts, const std::string& payload) {
  return convtest::rtpPacket(96, marker, seq, ts, 0x1234, payload);
}

// A non-IDR slice unit of n bytes.
std::string slice(size_t n, char fill) { return std::string(1, char(0x41)) + std::string(n - 1, fill); }

// Holds one dump in memory and the buffers that readAFrame fills. The stream keeps its position
// between calls of next(), so a test reads a dump frame by frame as a conversion would.
struct FrameReader {
  // The frame buffer gets 64 bytes of 0xee behind the capacity that readAFrame is told about. In
  // the initialisers `capacity` is the parameter; the member of that name is declared after
  // `frame` and is not yet set when `frame` is built.
  explicit FrameReader(const std::string& dump, uint32_t capacity = rtpdump::kFrameBuffer)
      : in(dump), frame(capacity + 64, 0xee), packet(rtpdump::kPacketBuffer), capacity(capacity) {}
  ReadResult next() {
    return rtpdump::readAFrame(in, frame.data(), capacity, length, time, item, packet.data());
  }
  // Covers just the first `length` bytes, as set by the last next(). The buffer keeps its size and
  // may hold older bytes behind them.
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(frame.data()), length); }
  // Nothing was written past the capacity.
  bool guardIntact() const {
    // An overrun shows as a changed fill byte, so test payloads should not themselves consist of
    // 0xee.
    for (size_t i = capacity; i < frame.size(); ++i)
      if (frame[i] != 0xee) return false;
    return true;
  }
  std::istringstream in;
  std::vector<uint8_t> frame, packet;
  uint32_t capacity, length = 0;
  uint64_t time = 0;
  IKpxFile::StatsItem item;
};

TEST(DumpRecords, ReadsWhatTheWriterWrote) {
  testutil::TempDir dir("rtpdump");
  const std::string path = dir.file("r.rtp");
  {
    // The writer lives in its own block and is destroyed at its end, before the file is opened for
    // reading.
    std::unique_ptr<RtpFileWriter> w(RtpFileWriter::create(path.c_str()));
    ASSERT_TRUE(w);
    const std::string v = video(true, 1, 90000, slice(10, 'v')), a(20, 'a');
    // 4000000000 does not fit a signed 32-bit integer, so a time stamp that passes through one on
    // the way would come back wrong.
    w->writeRecord(reinterpret_cast<const uint8_t*>(v.data()), int(v.size()), 4000000000u);
    w->writeRecord1(reinterpret_cast<const uint8_t*>(a.data()), int(a.size()), 20);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> buf(rtpdump::kPacketBuffer);
  uint32_t len = 0;
  uint64_t time = 0;
  // Starts as the opposite of what the first record holds, so the check for false proves that
  // readAPacket sets it.
  bool audio = true;
  ASSERT_EQ(rtpdump::readAPacket(in, buf.data(), len, time, audio), ReadResult::kOk);
  // 12 bytes of RTP header and the 10-byte slice.
  EXPECT_EQ(len, 22u);
  EXPECT_EQ(time, 4000000000u);
  EXPECT_FALSE(audio);
  ASSERT_EQ(rtpdump::readAPacket(in, buf.data(), len, time, audio), ReadResult::kOk);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(time, 20u);
  EXPECT_TRUE(audio);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), len), std::string(20, 'a'));
  EXPECT_EQ(rtpdump::readAPacket(in, buf.data(), len, time, audio), ReadResult::kEnd);
}

TEST(DumpRecords, HostileRecordsFailWithoutOverrun) {
  // 2047 bytes is the longest packet the reader takes; the first case below has one byte more and
  // is refused. Reading the good record first also leaves a non-zero length behind that the
  // failing read has to clear.
  const std::string good = record(std::string(2047, 'x'));
  struct Case {
    const char* name;
    std::string dump;
    // A dump that stops exactly between two records is a normal end, one that stops inside a
    // record is bad. For the packet case, a record of 10 bytes takes 4 + 1 + 4 + 10 = 19 bytes,
    // and keeping 15 leaves 6 bytes of the packet.
    ReadResult second;  // what follows one good record
    // Null where no log line is expected; the check is then left out.
    const char* log;
  } cases[] = {
      {"length 2048", record(std::string(2048, 'x')), ReadResult::kBad, "rtp packet len invalid. packlen=2048"},
      {"huge length", dumptest::be32(0xffffffffu) + std::string(5, '\0'), ReadResult::kBad,
       "packlen=4294967295"},
      {"cut in the length", std::string("\0\0", 2), ReadResult::kBad, "cut in its length"},
      {"cut in the header", dumptest::be32(10) + "\0\0", ReadResult::kBad, "cut in its header"},
      {"cut in the packet", record(std::string(10, 'x')).substr(0, 15), ReadResult::kBad, "cut in its packet"},
      {"nothing more", "", ReadResult::kEnd, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dumptest::LogCapture log;
    std::istringstream in(good + c.dump);
    // 16 fill bytes behind the size the reader may use reveal a write past it.
    std::vector<uint8_t> buf(rtpdump::kPacketBuffer + 16, 0xee);
    uint32_t len = 0;
    uint64_t time = 0;
    bool audio = false;
    ASSERT_EQ(rtpdump::readAPacket(in, buf.data(), len, time, audio), ReadResult::kOk);
    EXPECT_EQ(len, 2047u);
    EXPECT_EQ(rtpdump::readAPacket(in, buf.data(), len, time, audio), c.second);
    // The length is zero after a bad record and at the end alike, so a caller that looks at it
    // finds no stale packet.
    EXPECT_EQ(len, 0u);
    for (size_t i = rtpdump::kPacketBuffer; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xee);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

TEST(DumpFrames, JoinsTheUnitsOfOneTimeStampAsAnnexB) {
  // Three units of one frame, the last marked; a fourth packet starts the next frame.
  const std::string a = slice(30, 'a'), b = slice(40, 'b'), c = slice(50, 'c'), d = slice(20, 'd');
  FrameReader r(record(video(false, 10, 3000, a)) + record(video(false, 11, 3000, b)) +
                record(video(true, 12, 3000, c)) + record(video(true, 13, 6000, d)));
  ASSERT_EQ(r.next(), ReadResult::kOk);
  // Each unit gets its own four-byte start code, so the frame is 3 * 4 + 30 + 40 + 50 = 132 bytes.
  EXPECT_EQ(r.bytes(), kStart + a + kStart + b + kStart + c);
  EXPECT_EQ(r.time, 3000u);
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + d);
  EXPECT_EQ(r.time, 6000u);
  EXPECT_EQ(r.next(), ReadResult::kEnd);
}

TEST(DumpFrames, RejoinsFragmentsAndSplitsAggregates) {
  // 301 bytes: the unit's header byte and 300 bytes of data.
  const std::string unit = std::string(1, char(0x65)) + std::string(300, 'i');  // an IDR slice
  // Makes one FU-A fragment. The unit's header byte 0x65 is not sent as such: its upper bits
  // (0x60) travel in the first byte and its type 5 in the second, next to the start (0x80) and end
  // (0x40) flags. The reader has to put it together again, which is why the fragments below start
  // at offset 1.
  auto fu = [&](size_t from, size_t n, bool first, bool last) {
    return std::string{char(0x60 | 28), char((first ? 0x80 : 0) | (last ? 0x40 : 0) | 5)} + unit.substr(from, n);
  };
  // The explicit lengths keep the zero byte inside the first unit.
  const std::string sps("\x67\x42\x00\x1e", 4), pps("\x68\xce\x38\x80", 4);
  // A STAP-A packet: type 24, then each unit behind its 16-bit big-endian size, here 0, 4. Sizes
  // and packet header must not turn up in the frame.
  const std::string stap = std::string(1, char(24)) + std::string{0, 4} + sps + std::string{0, 4} + pps;
  FrameReader r(record(video(false, 1, 100, stap)) + record(video(false, 2, 100, fu(1, 100, true, false))) +
                record(video(false, 3, 100, fu(101, 100, false, false))) +
                record(video(true, 4, 100, fu(201, 100, false, true))));
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + sps + kStart + pps + kStart + unit);
}

TEST(DumpFrames, AFrameWithoutMarkerEndsAtTheNextTimeStamp) {
  const std::string a = slice(10, 'a'), b = slice(11, 'b'), c = slice(12, 'c');
  FrameReader r(record(video(false, 1, 9000, a)) + record(std::string(33, 's'), 1) +
                record(video(false, 2, 9000, b)) + record(video(false, 3, 12000, c)));
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + a + kStart + b) << "the audio record is skipped";
  ASSERT_EQ(r.next(), ReadResult::kOk) << "the packet of the next time stamp was left in the stream";
  EXPECT_EQ(r.bytes(), kStart + c);
  EXPECT_EQ(r.time, 12000u);
  // The last frame has neither a marker nor a following packet; the end of the dump completed it,
  // and only the read after that reports the end.
  EXPECT_EQ(r.next(), ReadResult::kEnd);
}

// A frame whose last packet never came ends at the next time stamp, also when that packet
// ends its own frame: it is never joined to the frame before.
TEST(DumpFrames, AMarkedPacketOfALaterTimeStampStartsItsOwnFrame) {
  const std::string a = slice(10, 'a'), b = slice(11, 'b');
  FrameReader r(record(video(false, 1, 9000, a)) + record(video(true, 2, 12000, b)));
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + a);
  EXPECT_EQ(r.time, 9000u);
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + b);
  EXPECT_EQ(r.time, 12000u);
  EXPECT_EQ(r.next(), ReadResult::kEnd);
}

TEST(DumpFrames, LogsSequenceGapsButNotTheWrap) {
  {
    // Each block has its own capture, so the gap logged in the first cannot be found by the
    // second.
    dumptest::LogCapture log;
    FrameReader r(record(video(false, 5, 1, slice(5, 'a'))) + record(video(true, 7, 1, slice(5, 'b'))));
    ASSERT_EQ(r.next(), ReadResult::kOk);
    EXPECT_TRUE(log.contains("rtp sequenceNumber not inorder: pre=5 cur=7"));
    EXPECT_EQ(r.length, 2 * (4 + 5u)) << "packets out of order are still used";
  }
  {
    dumptest::LogCapture log;
    // Sequence numbers have 16 bits, so 0 is the direct successor of 65535.
    FrameReader r(record(video(false, 65535, 1, slice(5, 'a'))) + record(video(true, 0, 1, slice(5, 'b'))));
    ASSERT_EQ(r.next(), ReadResult::kOk);
    EXPECT_FALSE(log.contains("not inorder"));
  }
}

TEST(DumpFrames, AFrameLargerThanTheBufferIsDroppedWithoutOverrun) {
  // 4 packets of 1500 bytes into 4000: the third would pass the end.
  std::string dump;
  // With its start code each unit takes 1504 bytes: two make 3008 and fit, a third would make
  // 4512. Only the fourth packet has the marker, so the reader must also consume the rest of the
  // dropped frame to find the next one.
  for (uint16_t i = 0; i < 4; ++i) dump += record(video(i == 3, i, 500, slice(1500, char('a' + i))));
  const std::string next = slice(100, 'n');
  dump += record(video(true, 4, 800, next));
  dumptest::LogCapture log;
  FrameReader r(dump, 4000);
  EXPECT_EQ(r.next(), ReadResult::kDropped);
  EXPECT_EQ(r.length, 0u);
  EXPECT_TRUE(r.guardIntact());
  EXPECT_TRUE(log.contains("frame larger than 4000 bytes dropped"));
  ASSERT_EQ(r.next(), ReadResult::kOk) << "the frame after it is read as usual";
  EXPECT_EQ(r.bytes(), kStart + next);
}

TEST(DumpFrames, PacketsThatAreNotRtpAreSkipped) {
  const std::string a = slice(8, 'a');
  // The first record is shorter than an RTP header. The second is long enough, but its top two
  // bits give version 3 where RTP has 2.
  FrameReader r(record("short") + record(std::string(20, '\xff')) + record(video(true, 1, 5, a)));
  ASSERT_EQ(r.next(), ReadResult::kOk);
  EXPECT_EQ(r.bytes(), kStart + a);
}

// ---- whole conversions

// 20 ms Opus packets (48 kHz mono) of a 440 Hz tone, as RTP.
std::vector<std::string> opusTone(double seconds) {
  std::vector<std::string> packets;
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  // An empty result tells writeClip that there is no usable audio.
  if (!enc) return packets;
  // 960 samples are 20 ms at 48 kHz, hence 50 packets for each second.
  std::vector<int16_t> pcm(960);
  std::vector<uint8_t> out(1500);
  for (int p = 0; p < int(seconds * 50); ++p) {
    // The sample index runs on across packets (p * 960 + i), so the tone has no phase jump at
    // packet borders. A peak of 8000 is about -15 dB mean level, far above the limit the replay
    // test sets.
    for (int i = 0; i < 960; ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (p * 960 + i) / 48000.0));
    const int n = opus_encode(enc, pcm.data(), 960, out.data(), int(out.size()));
    // An encoder error ends the tone early; the packets made so far are returned and the encoder
    // is still destroyed.
    if (n <= 0) break;
    packets.push_back(convtest::rtpPacket(111, false, uint16_t(p + 1), uint32_t(p * 960), 0x99,
                                          std::string(reinterpret_cast<char*>(out.data()), size_t(n))));
  }
  opus_encoder_destroy(enc);
  return packets;
}

// `frames` stays 0 when the clip could not be made, so tests check it before they use the dump.
struct Clip {
  std::string dump;
  int frames = 0;
  int audioPackets = 0;
};

// An ffmpeg-encoded clip (10 frames a second) as RTP H.264 in a dump, with five 20 ms Opus
// packets of a tone after each frame (which the direct conversion has no use for).
Clip writeClip(const testutil::TempDir& dir, int width, int height, int frames) {
  Clip clip;
  const std::string h264 = convtest::encodeH264(dir, width, height, frames);
  // Frames are 100 ms apart, so 20 frames need 2 seconds of tone: 100 packets, five for each
  // frame.
  const std::vector<std::string> audio = opusTone(frames / 10.0);
  if (h264.empty() || audio.empty()) return clip;
  clip.dump = dir.file("clip.rtp");
  std::unique_ptr<RtpFileWriter> w(RtpFileWriter::create(clip.dump.c_str()));
  if (!w) return Clip();
  uint32_t time = 1000;
  size_t a = 0;
  // All packets of a frame carry the same record time. A frame at 1000 is followed by audio at
  // 1000, 1020 up to 1080, and the next frame comes at 1100, so record times never go back.
  for (const auto& f : convtest::packetiseH264(h264)) {
    for (const auto& p : f.packets) w->writeRecord(reinterpret_cast<const uint8_t*>(p.data()), int(p.size()), time);
    for (int i = 0; i < 5 && a < audio.size(); ++i, ++a, ++clip.audioPackets)
      w->writeRecord1(reinterpret_cast<const uint8_t*>(audio[a].data()), int(audio[a].size()), time + 20 * i);
    time += 100;
    ++clip.frames;
  }
  return clip;
}

// The defaults stay when ffprobe cannot read the file, so a broken output fails the comparisons.
struct Probe {
  std::string codec, audioCodec;
  int width = 0, height = 0, frames = 0;
  double duration = 0;
};

// Runs ffprobe twice, because one call selects one stream: first the video with the duration of
// the whole file, then the audio codec. With -count_frames the frames are counted by decoding, not
// taken from the file's header.
Probe probe(const std::string& file) {
  Probe p;
  auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                 "stream=codec_name,width,height,nb_read_frames:format=duration", "-of",
                                 "default=nw=1", file});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") p.codec = v;
    if (k == "width") p.width = std::atoi(v.c_str());
    if (k == "height") p.height = std::atoi(v.c_str());
    if (k == "nb_read_frames") p.frames = std::atoi(v.c_str());
    if (k == "duration") p.duration = std::atof(v.c_str());
  }
  r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                            "-of", "default=nw=1:nk=1", file});
  // Empty when the file has no audio stream.
  p.audioCodec = r.out.substr(0, r.out.find('\n'));
  return p;
}

// Mean loudness of the audio in dB (ffmpeg's volumedetect); -200 when there is none.
double meanVolume(const std::string& file) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "info", "-nostats", "-i", file, "-map", "0:a:0", "-af", "volumedetect",
                                 "-f", "null", "-"});
  // The filter reports through ffmpeg's log on stderr at level info, which is why that level is
  // asked for. 13 is the length of the searched text, and atof stops at the unit behind the
  // number.
  const auto at = r.err.find("mean_volume: ");
  return at == std::string::npos ? -200 : std::atof(r.err.c_str() + at + 13);
}

// Checks stderr as well as the exit code, since ffmpeg can step over damaged frames and still exit
// with 0.
void expectDecodes(const std::string& file) {
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "") << "ffmpeg reported decode errors";
}

TEST(DumpConversion, DirectConversionWritesEveryFrame) {
  testutil::TempDir dir("rtpdump");
  const Clip clip = writeClip(dir, 320, 240, 20);
  ASSERT_GT(clip.frames, 0) << "ffmpeg could not encode the clip";
  const std::string out = dir.file("direct.mp4");
  ASSERT_TRUE(IFileTransfer::rtp2mp4_nojitter(clip.dump, out, false));
  const Probe p = probe(out);
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.frames, clip.frames);
  // The direct conversion does not take over the recorded times: 20 frames last 0.8 s in the
  // output, though they were recorded over 2 s.
  EXPECT_NEAR(p.duration, clip.frames * 0.040, 0.1) << "frames are written 40 ms apart";
  expectDecodes(out);
}

// A dump that should not convert: its bytes (empty: no file at all; "x": an empty file) and
// whether the raw-files output is asked for.
struct FailureCase {
  const char* name;
  std::string dump;
  bool raw;
};

// The small clip the failure cases are cut from, and its dump read whole.
void writeSmallClip(const testutil::TempDir& dir, Clip& clip, std::string& whole) {
  // The results go out through references because ASSERT macros need a function that returns void.
  // A failed one leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  clip = writeClip(dir, 160, 120, 10);
  ASSERT_GT(clip.frames, 0);
  whole = testutil::readFile(clip.dump);
}

// Writes a small clip into `dir` (kept in `clip`) and expects `convert` to refuse the dumps no
// conversion takes (none, an empty file, a first record of 2048 bytes) and then each of the
// cases `own` makes of the clip's whole dump.
void expectFailures(const testutil::TempDir& dir, Clip& clip, bool (*convert)(const std::string&, const std::string&, bool),
                    const std::function<std::vector<FailureCase>(const std::string& whole)>& own) {
  std::string whole;
  ASSERT_NO_FATAL_FAILURE(writeSmallClip(dir, clip, whole));
  // Called once the clip exists, so that the extra cases can be cut from its real bytes.
  const std::vector<FailureCase> more = own(whole);
  std::vector<FailureCase> cases = {
      {"missing dump", "", false},
      {"empty dump", "x", false},
      {"first record of 2048 bytes", record(std::string(2048, 'x')), false},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This name is never written, so the case without bytes gets a path where no file is. The
    // other cases overwrite case.rtp and leave the clip's own dump untouched for the caller.
    std::string path = dir.file("missing.rtp");
    if (!c.dump.empty()) {
      path = dir.file("case.rtp");
      ASSERT_TRUE(testutil::writeFile(path, c.dump == "x" ? "" : c.dump));
    }
    EXPECT_FALSE(convert(path, dir.file("out.mp4"), c.raw));
  }
}

TEST(DumpConversion, DirectConversionReportsFailures) {
  testutil::TempDir dir("rtpdump");
  Clip clip;
  // The cut case loses 7 bytes of the final record, which is audio: a damaged record fails the
  // conversion even where its content would not be used. The raw case takes the undamaged dump, so
  // only the flag can be the reason for the refusal.
  expectFailures(dir, clip, &IFileTransfer::rtp2mp4_nojitter, [](const std::string& whole) {
    return std::vector<FailureCase>{
        {"length past any buffer", dumptest::be32(0x7fffffff) + std::string(100, 'z'), false},
        {"cut last record", whole.substr(0, whole.size() - 7), false},
        {"only audio", record(std::string(50, 'a'), 1) + record(std::string(50, 'a'), 1), false},
        {"raw output this library does not write", whole, true},
    };
  });
}

TEST(DumpConversion, ACutDumpKeepsWhatWasConvertedPlayable) {
  testutil::TempDir dir("rtpdump");
  Clip clip;
  std::string whole;
  ASSERT_NO_FATAL_FAILURE(writeSmallClip(dir, clip, whole));
  const std::string cut = dir.file("cut.rtp");
  ASSERT_TRUE(testutil::writeFile(cut, whole.substr(0, whole.size() - 3)));
  const std::string out = dir.file("cut.mp4");
  // The result is false because of the cut record, yet the output must have been finished
  // properly, as the checks below open and decode it.
  EXPECT_FALSE(IFileTransfer::rtp2mp4_nojitter(cut, out, false));
  const Probe p = probe(out);
  EXPECT_EQ(p.codec, "h264");
  // The cut lies in the audio behind the last video frame, so at most that one frame may be lost.
  EXPECT_GE(p.frames, clip.frames - 1);
  expectDecodes(out);
}

TEST(DumpConversion, ReplayThroughTheConverterGivesVideoAndMixedAudio) {
  testutil::TempDir dir("rtpdump");
  const Clip clip = writeClip(dir, 320, 240, 20);
  ASSERT_GT(clip.frames, 0) << "ffmpeg could not encode the clip";
  const std::string out = dir.file("replay.mp4");
  // Set up before the conversion so that its log lines are there for the failure message.
  dumptest::LogCapture log;
  ASSERT_TRUE(IFileTransfer::rtp2mp4(clip.dump, out, false)) << log.tail();
  const Probe p = probe(out);
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_GE(p.frames, clip.frames - 2) << "the jitter buffer passes (nearly) every frame";
  EXPECT_LE(p.frames, clip.frames);
  EXPECT_EQ(p.audioCodec, "aac");
  // meanVolume gives -200 without audio, so a missing track fails here too.
  EXPECT_GT(meanVolume(out), -40.0) << "the tone was mixed into the output, not silence";
  expectDecodes(out);
}

TEST(DumpConversion, ReplayReportsFailures) {
  testutil::TempDir dir("rtpdump");
  Clip clip;
  // The clip is filled in by the helper and used again below, so a fatal failure in there has to
  // end this test as well.
  ASSERT_NO_FATAL_FAILURE(expectFailures(dir, clip, &IFileTransfer::rtp2mp4, [](const std::string& whole) {
    return std::vector<FailureCase>{
        {"cut last record", whole.substr(0, whole.size() - 3), false},
        {"raw output this library does not write", whole, true},
    };
  }));
  // A second conversion at the same time cannot have the memory recording's name.
  IKpxWriter* holder = IKpxWriter::create("haha_rtp2mp4.kpx", true);
  ASSERT_NE(holder, nullptr);
  // The clip's dump is complete and valid, so the taken name is what makes this conversion fail.
  EXPECT_FALSE(IFileTransfer::rtp2mp4(clip.dump, dir.file("d.mp4"), false));
  IKpxWriter::destroy(holder);
}

}  // namespace
