// Version texts, codec and media helpers, time, number, file, path and text helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "comm/sdk_version.h"
#include "rtc_base/time_utils.h"
#include "log_capture.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

TEST(Version, Texts) {
  EXPECT_EQ("Brisel", vexo::sdkModuleName());
  EXPECT_EQ("v1.6.2", vexo::sdkVersion());
  EXPECT_EQ("linux", vexo::platformName());
  EXPECT_EQ("linux_v1.6.2.2", vexo::sdkFullVersion());
  EXPECT_TRUE(std::regex_match(vexo::buildStamp(), std::regex("[A-Z][a-z]{2} [ 1-3][0-9] \\d{4} \\d\\d:\\d\\d:\\d\\d")))
      << vexo::buildStamp();
}

TEST(Codec, PayloadTypes) {
  const std::pair<int, vexo::ovk::VideoCodec> cases[] = {
      {100, vexo::ovk::kVp8}, {108, vexo::ovk::kVp8},  {119, vexo::ovk::kH265}, {96, vexo::ovk::kH264},
      {127, vexo::ovk::kH264}, {356, vexo::ovk::kVp8}, {375, vexo::ovk::kH265}, {0, vexo::ovk::kH264}};
  for (const auto& c : cases) EXPECT_EQ(c.second, vexo::videoCodecFromPayloadType(c.first)) << c.first;
}

TEST(Codec, Names) {
  EXPECT_EQ("vp8 ", vexo::videoCodecName(vexo::ovk::kVp8));
  EXPECT_EQ("h264", vexo::videoCodecName(vexo::ovk::kH264));
  EXPECT_EQ("vp9 ", vexo::videoCodecName(vexo::ovk::kVp9));
  EXPECT_EQ("h265", vexo::videoCodecName(vexo::ovk::kH265));
  EXPECT_EQ("i420", vexo::videoCodecName(vexo::ovk::kI420));
  EXPECT_EQ("unknown", vexo::videoCodecName(static_cast<vexo::ovk::VideoCodec>(9)));
  const char* audio[] = {"pcm ", "aac ", "vorb", "opus", "isac", "pcma", "pcmu"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(audio[i], vexo::audioCodecName(static_cast<vexo::ovk::AudioCodec>(i)));
  EXPECT_EQ("unknown", vexo::audioCodecName(static_cast<vexo::ovk::AudioCodec>(-1)));
}

TEST(Codec, InstText) {
  vexo::ovk::AudioCodecInst l16{108, "L16", 16000, 160, 1, 256000};
  EXPECT_EQ("L16 108 16000 1 160 256000", vexo::codecInstToString(l16));
  // A name filling all 32 bytes without its terminator is read no further.
  vexo::ovk::AudioCodecInst full{1, {}, 2, 3, 4, 5};
  std::memset(full.plname, 'n', sizeof full.plname);
  EXPECT_EQ(std::string(32, 'n') + " 1 2 4 3 5", vexo::codecInstToString(full));
}

TEST(Codec, InstCompareAndAssign) {
  vexo::ovk::AudioCodecInst a{114, "AAC", 16000, 1024, 1, 32000};
  vexo::ovk::AudioCodecInst b{114, "aac_raw", 16000, 1024, 1, 32000};
  EXPECT_FALSE(a != b);  // names are not compared
  a = b;
  EXPECT_STREQ("AAC", a.plname);  // equal numbers: the target stays as it was
  vexo::ovk::AudioCodecInst c{115, "AAC", 32000, 1024, 1, 32000};
  EXPECT_TRUE(b != c);
  b = c;
  EXPECT_STREQ("AAC", b.plname);
  EXPECT_EQ(32000, b.plfreq);
}

TEST(Media, Rotation) {
  const std::pair<int, int> normal[] = {{-90, 270}, {450, 90}, {89, 0}, {90, 90}, {179, 90}, {180, 180},
                                        {269, 180}, {270, 270}, {359, 270}, {360, 0}, {-1, 270}, {-360, 0}};
  for (const auto& c : normal) EXPECT_EQ(c.second, vexo::normalizeRotation(c.first)) << c.first;
  const std::pair<int, int> valid[] = {{45, 0}, {90, 90}, {180, 180}, {270, 270}, {360, 0}, {0, 0}, {-90, 0}};
  for (const auto& c : valid) EXPECT_EQ(c.second, vexo::validRotation(c.first)) << c.first;
}

TEST(Media, GridForEveryCount) {
  // columns x rows for 1..36
  const int expected[37][2] = {{1, 1}, {1, 1}, {2, 1}, {2, 2}, {2, 2}, {3, 2}, {3, 2}, {3, 3}, {3, 3}, {3, 3},
                               {4, 3}, {4, 3}, {4, 3}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {5, 4}, {5, 4}, {5, 4},
                               {5, 4}, {5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}, {6, 5}, {6, 5}, {6, 5}, {6, 5},
                               {6, 5}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}};
  for (int n = 1; n <= 36; ++n) {
    int cols = 0, rows = 0;
    float fc = 0, fr = 0;
    EXPECT_EQ(n, vexo::gridForCount(n, cols, rows, fc, fr));
    EXPECT_EQ(expected[n][0], cols) << n;
    EXPECT_EQ(expected[n][1], rows) << n;
    EXPECT_FLOAT_EQ(1.0f / cols, fc);
    EXPECT_FLOAT_EQ(1.0f / rows, fr);
  }
  int cols = 0, rows = 0;
  float fc = 0, fr = 0;
  EXPECT_EQ(36, vexo::gridForCount(50, cols, rows, fc, fr));
  EXPECT_EQ(6, cols);
  EXPECT_EQ(6, rows);
  EXPECT_EQ(7, vexo::gridForCount(7, cols, rows, fc, fr));
  EXPECT_EQ(3, cols);
  EXPECT_EQ(3, rows);
  EXPECT_FLOAT_EQ(1.0f / 3, fc);
  EXPECT_FLOAT_EQ(1.0f / 3, fr);
  EXPECT_EQ(1, vexo::gridForCount(0, cols, rows, fc, fr));
  EXPECT_EQ(1, cols);
}

TEST(Media, StreamStatsAfterReset) {
  vexo::StreamStats s;
  s.update(1000, 50, true);
  s.reset();
  EXPECT_EQ("ts:0 len:0 span:0 P 0, all:0ms f:0", s.toString());
  s.noKeyTracking = true;
  EXPECT_EQ("ts:0 len:0 span:0, all:0ms f:0", s.toString());
}

TEST(Media, StreamStatsCountsAndRates) {
  rtc::ScopedFakeClock clock;
  vexo::StreamStats s;
  s.rollWindow(rtc::Time32());  // the window starts 10 ms back
  EXPECT_EQ(rtc::Time32() - 10, s.windowStart);
  s.update(1000, 100, true);
  s.update(1040, 200, false);
  s.update(3000, 300, true);
  s.update(61000, 400, false);
  clock.AdvanceTimeMillis(990);
  EXPECT_EQ(4u, s.packets);
  EXPECT_EQ(1000, s.firstTs);
  EXPECT_EQ(1000, s.prevKeyTs);
  EXPECT_EQ(3000, s.lastKeyTs);
  // 4 packets and 1000 bytes in 1000 ms: 4 fps and 8000 bit/s (7kb).
  EXPECT_EQ("ts:61000 len:400 span:58000 P 2000, all:60s f:4, curr:1000ms  fps:4 bps:7kb", s.toString());

  clock.AdvanceTimeMillis(2500);  // more than 3000 ms after the start: a new window
  s.rollWindow(rtc::Time32());
  EXPECT_EQ(0u, s.windowPackets);
  EXPECT_EQ(0u, s.windowBytes);
  EXPECT_EQ(rtc::Time32() - 10, s.windowStart);
}

TEST(Format, Buffer) {
  char buf[8];
  EXPECT_EQ(7, vexo::formatToBuffer(buf, sizeof buf, "%s", "twenty characters!!!"));
  EXPECT_STREQ("twenty ", buf);
  EXPECT_EQ(3, vexo::formatToBuffer(buf, sizeof buf, "%d", 123));
  EXPECT_STREQ("123", buf);
  EXPECT_EQ(7, vexo::formatToBuffer(buf, sizeof buf, "%s", "1234567"));
  char one[1] = {'x'};
  EXPECT_EQ(0, vexo::formatToBuffer(one, 1, "%s", "abc"));
  EXPECT_EQ('\0', one[0]);
}

TEST(Format, Numbers) {
  const std::pair<uint32_t, const char*> durations[] = {
      {0, "0ms"}, {50000, "50000ms"}, {50001, "50s"}, {60000, "60s"}, {60001, "1:0s"}, {125000, "2:5s"},
      {3600000, "60:0s"}, {3600001, "1:0:0s"}, {7384000, "2:3:4s"}};
  for (const auto& c : durations) EXPECT_EQ(c.second, vexo::durationToString(c.first)) << c.first;

  const std::pair<uint64_t, const char*> bytes[] = {{0, "0b"},           {1024, "1024b"},       {1536, "1.50k"},
                                                    {1048576, "1024.00k"}, {1572864, "1.50m"}, {3221225472ull, "3.00g"}};
  for (const auto& c : bytes) EXPECT_EQ(c.second, vexo::byteSizeToString(c.first)) << c.first;

  const std::pair<uint64_t, const char*> kb[] = {
      {0, "0kb"}, {2047, "1kb"}, {1048576, "1024kb"}, {1049599, "1024kb"}, {1049600, "1.1mb"}, {1572864, "1.512mb"}};
  for (const auto& c : kb) EXPECT_EQ(c.second, vexo::kbSizeToString(c.first)) << c.first;

  EXPECT_EQ("4294967295", vexo::uintToString(4294967295u));
  int local = 0;
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(&local));
  EXPECT_EQ(expected, vexo::pointerToString(&local));  // the whole address, not its low 32 bits
  EXPECT_EQ("0x0", vexo::pointerToString(nullptr));
}

TEST(Format, LogSafeNames) {
  // (name, as a log shows it)
  const std::pair<const char*, const char*> names[] = {
      // Credentials, stream keys and query values of every kind of address.
      {"rtmp://pub:PW@cdn.example:1935/app/KEY?auth=T", "rtmp://***@cdn.example:1935/app/***"},
      {"RTMP://cdn.example/app/KEY", "RTMP://cdn.example/app/***"},
      {"rtsp://u@h/live/KEY?token=abc", "rtsp://***@h/live/***"},
      {"https://h?sig=abc", "https://h?***"},
      {"http://h/vod/x.mp4?token=abc", "http://h/vod/***"},
      // A camera's address whose only path element is its key.
      {"rtsp://admin:secret@10.0.0.1:554/KEY", "rtsp://***@10.0.0.1:554/***"},
      {"rtsp://h/KEY", "rtsp://h/***"},
      {"http://h/a@b.mp4", "http://h/***"},
      // An RTMP application alone is no key; nor is a bare host.
      {"rtmp://h/live", "rtmp://h/live"},
      {"rtmp://h?key=1", "rtmp://h?***"},
      {"udp://127.0.0.1:5000", "udp://127.0.0.1:5000"},
      {"rtsp://h/", "rtsp://h/"},
      // Local names keep their folders.
      {"/var/rec/me@home.mp4", "/var/rec/me@home.mp4"},
      {"file:///tmp/live/key.mp4", "file:///tmp/live/key.mp4"},
      {"a.mp4", "a.mp4"},
      {"", ""},
  };
  for (const auto& n : names) EXPECT_EQ(n.second, vexo::logSafeName(n.first)) << n.first;
}

TEST(Time, Texts) {
  const uint64_t t = 1767225600 + 3 * 3600 + 4 * 60 + 5;  // a moment of 2026
  struct tm local {};
  const time_t tt = static_cast<time_t>(t);
  localtime_r(&tt, &local);
  char withDate[32], timeOnly[16];
  std::strftime(withDate, sizeof withDate, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(timeOnly, sizeof timeOnly, "%H:%M:%S", &local);
  int seconds = -1;
  EXPECT_EQ(withDate, vexo::time2StringJudegSecond(t, true, seconds));
  EXPECT_EQ(local.tm_sec, seconds);
  EXPECT_EQ(timeOnly, vexo::time2StringJudegSecond(t, false, seconds));
  EXPECT_EQ(timeOnly, vexo::time2String(t, false));
  // Far outside the calendar: an empty text rather than garbage.
  EXPECT_EQ("", vexo::time2StringJudegSecond(UINT64_MAX, true, seconds));
  EXPECT_EQ(0, seconds);

  const uint64_t now = vexo::utcsec4now();
  EXPECT_LE(static_cast<uint64_t>(std::time(nullptr)) - now, 1u);
  int64_t s = 0, us = -1;
  vexo::nowSecondsMicros(s, us);
  EXPECT_GE(s, static_cast<int64_t>(now));
  EXPECT_TRUE(us >= 0 && us < 1000000);
  EXPECT_TRUE(std::regex_match(vexo::nowFileTimeString(), std::regex("\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d")));
  EXPECT_TRUE(std::regex_match(vexo::nowLogTimeString(), std::regex("\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}")));
}

TEST(Paths, Normalize) {
  struct Case {
    const char* in;
    bool trailing;
    const char* out;
  };
  const Case cases[] = {{"a/b", true, "a/b/"}, {"a/b/", true, "a/b/"}, {"a/b", false, "a/b"}, {"", true, "/"}};
  for (const auto& c : cases) {
    std::string p = c.in;
    vexo::normalizePathname(p, c.trailing);
    EXPECT_EQ(c.out, p) << c.in;
  }
  struct ExtCase {
    const char* in;
    const char* ext;
    const char* suffix;
    const char* out;
  };
  const ExtCase ext[] = {{"d/a.kpx", ".mp4", "_1", "d/a_1.mp4"},
                         {"d/a", ".mp4", "_1", "d/a_1.mp4"},
                         {"d.x/a", ".mp4", "", "d.x/a.mp4"},
                         {"a.b.kpx", ".wav", "_2", "a.b_2.wav"}};
  for (const auto& c : ext) {
    std::string p = c.in;
    vexo::normalizeFileNameWithExt(p, c.ext, c.suffix);
    EXPECT_EQ(c.out, p) << c.in;
  }
}

class FileHelpers : public LogCaptureTest {
 protected:
  TempDir dir_{"comm-files"};
};

TEST_F(FileHelpers, FilesInDir) {
  for (const char* f : {"x.kpx", "x.KPX", "x.kpx.tmp", "z.kpx", "other.txt"}) {
    ASSERT_TRUE(testutil::writeFile(dir_.file(f), "1"));
  }
  std::filesystem::create_directory(dir_.file("y.kpx"));
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(0, vexo::getFilesInDir(dir_.path(), ".kpx", names));
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ((std::vector<std::string>{"kept", "x.kpx", "z.kpx"}), names);
  EXPECT_TRUE(logged("vexo::getFilesInDir: item: other.txt"));

  names.clear();
  EXPECT_EQ(0, vexo::getFilesInDir(dir_.path() + "/", "", names));
  EXPECT_EQ(5u, names.size());  // every file, no folder

  names.clear();
  EXPECT_EQ(0, vexo::getFilesInDir(dir_.file("missing"), ".kpx", names));
  EXPECT_TRUE(names.empty());

  lines_.clear();
  EXPECT_EQ(1008, vexo::getFilesInDir("", ".kpx", names));
  EXPECT_TRUE(logged("vexo::InputStringArgValid: invalid params: str1 is empty."));
  EXPECT_TRUE(logged("vexo::getFilesInDir: "));
  EXPECT_TRUE(logged(",  Failed: (RT_FAILED(rv))"));
}

TEST_F(FileHelpers, MoveFiles) {
  ASSERT_TRUE(testutil::writeFile(dir_.file("a.kpx"), "A"));
  vexo::moveFileWithAppend(dir_.file("a.kpx"), "_bak");
  EXPECT_EQ("A", testutil::readFile(dir_.file("a_bak.kpx")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("a.kpx")));

  vexo::moveFile(dir_.file("a_bak.kpx"), dir_.file("b.kpx"));
  EXPECT_EQ("A", testutil::readFile(dir_.file("b.kpx")));

  // An existing target is never replaced: both files stay.
  ASSERT_TRUE(testutil::writeFile(dir_.file("c.kpx"), "C"));
  lines_.clear();
  vexo::moveFile(dir_.file("b.kpx"), dir_.file("c.kpx"));
  EXPECT_EQ("A", testutil::readFile(dir_.file("b.kpx")));
  EXPECT_EQ("C", testutil::readFile(dir_.file("c.kpx")));
  // The refused move is told in the log, naming both files.
  EXPECT_TRUE(logged("vexo::moveFile: rename failed. errno=" + std::to_string(EEXIST) + " from=" + dir_.file("b.kpx") +
                     " to=" + dir_.file("c.kpx")));

  vexo::moveFile(dir_.file("missing"), dir_.file("d.kpx"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("d.kpx")));
}

TEST_F(FileHelpers, TempNameAndDumpFile) {
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);

  const std::string name = vexo::getTempFilename("dump_");
  EXPECT_TRUE(std::regex_match(name, std::regex(dir_.path() + "/dump_\\d+"))) << name;

  // A link planted at the names of this second and the next is never followed.
  const uint64_t now = vexo::utcsec4now();
  const std::string victim = dir_.file("victim");
  ASSERT_TRUE(testutil::writeFile(victim, "keep"));
  for (uint64_t s = now; s <= now + 1; ++s) {
    ASSERT_EQ(0, symlink(victim.c_str(), (dir_.file("trap_") + std::to_string(s) + ".bin").c_str()));
  }
  vexo::DumpFile trapped;
  EXPECT_FALSE(trapped.open("trap_", ".bin"));
  EXPECT_EQ("keep", testutil::readFile(victim));
  EXPECT_EQ(0, trapped.close());

  vexo::DumpFile dump;
  ASSERT_TRUE(dump.open("dump_", ".yuv"));
  EXPECT_TRUE(dump.open("other_", ".yuv"));  // already open: the same file
  ASSERT_NE(nullptr, dump.file());
  EXPECT_EQ(0u, dump.path().find(dir_.path() + "/dump_"));
  struct stat st {};
  ASSERT_EQ(0, stat(dump.path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::fputs("abc", dump.file());
  std::rewind(dump.file());
  char back[4] = {};
  EXPECT_EQ(3u, std::fread(back, 1, 3, dump.file()));
  EXPECT_STREQ("abc", back);
  EXPECT_EQ(0, dump.close());
  EXPECT_EQ(0, dump.close());

  if (previous) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(FileHelpers, OpenStreamOnUtf8Name) {
  std::fstream good;
  ofstream_open(good, dir_.file("\xe4\xb8\xad.txt"), std::ios::out | std::ios::binary);
  EXPECT_TRUE(good.good());
  good << "x";
  good.close();
  EXPECT_EQ("x", testutil::readFile(dir_.file("\xe4\xb8\xad.txt")));

  std::fstream bad;
  ofstream_open(bad, dir_.file("bad\xff.txt"), std::ios::out);
  EXPECT_FALSE(bad.is_open());
  EXPECT_TRUE(bad.good());  // left as it was
  EXPECT_TRUE(logged("ofstream_open: Utf8ToWindowsFilename failed. filename="));

  std::fstream missing;
  ofstream_open(missing, dir_.file("no/such/folder.txt"), std::ios::out);
  EXPECT_TRUE(missing.fail());
}

TEST(Text, Utf8AndWide) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xc3\xa9", u"\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.wide, vexo::Utf82Unicode(c.utf8)) << c.utf8;
    EXPECT_EQ(c.utf8, vexo::Unicode2Utf8(c.wide)) << c.utf8;
  }
  const std::pair<std::string, std::u16string> invalid[] = {
      {"\xff", u"\ufffd"},
      {"a\xe4\xb8", u"a\ufffd"},              // cut sequence
      {"\xc0\xaf", u"\ufffd\ufffd"},          // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // surrogate
      {"\xe4\xb8x", u"\ufffdx"},
  };
  for (const auto& c : invalid) EXPECT_EQ(c.second, vexo::Utf82Unicode(c.first));
  EXPECT_EQ("\xef\xbf\xbd" "a", vexo::Unicode2Utf8(std::u16string(u"\xd800") + u"a"));
}

TEST(Text, Pinyin) {
  EXPECT_STREQ("zhong1 zhong4", vexo::pinyinEntry(0x4E2D));
  EXPECT_EQ("zhong", vexo::pinyinOf(0x4E2D));
  EXPECT_EQ("wen", vexo::pinyinOf(0x6587));
  EXPECT_NE(nullptr, vexo::pinyinEntry(0x4E00));
  EXPECT_NE(nullptr, vexo::pinyinEntry(0x9FA5));
  EXPECT_EQ(nullptr, vexo::pinyinEntry(0x4DFF));
  EXPECT_EQ(nullptr, vexo::pinyinEntry(0x9FA6));
  EXPECT_EQ("", vexo::pinyinOf(0x9FA6));
  // Every reading is a lower-case syllable with a tone digit.
  const std::regex reading("[a-z]+[1-5]( [a-z]+[1-5])*");
  int empty = 0;
  for (char16_t u = 0x4E00; u <= 0x9FA5; ++u) {
    const std::string e = vexo::pinyinEntry(u);
    if (e.empty()) {
      ++empty;
      continue;
    }
    ASSERT_TRUE(std::regex_match(e, reading)) << std::hex << static_cast<int>(u) << " " << e;
  }
  EXPECT_LT(empty, 50);

  const std::pair<std::u16string, std::string> cases[] = {
      {u"\u4e2d\u6587", "ZhongWen"},
      {u"a1-B! ", "a1-B! "},
      {u"caf\u00e9", "caf"},
      {u"\u4e2dx\u00e9\u6587", "ZhongxWen"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    vexo::toPinyinInitialCaps(c.first, out);
    EXPECT_EQ("<" + c.second, out);
  }
}

TEST(Samples, ZeroAndGpuFlag) {
  const int16_t zeros[4] = {0, 0, 0, 0};
  const int16_t one[4] = {0, 0, 1, 0};
  EXPECT_TRUE(vexo::ismemoZero(zeros, 4));
  EXPECT_FALSE(vexo::ismemoZero(one, 4));
  EXPECT_TRUE(vexo::ismemoZero(one, 2));
  EXPECT_TRUE(vexo::ismemoZero(nullptr, 0));
  EXPECT_FALSE(vexo::gpuEnable());
  vexo::setGpuEnable(true);
  EXPECT_TRUE(vexo::gpuEnable());
  vexo::setGpuEnable(false);
  EXPECT_FALSE(vexo::gpuEnable());
}

}  // namespace
