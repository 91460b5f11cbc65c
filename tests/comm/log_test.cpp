// The library log: file naming, rotation, severity filtering, the start banner, the header
// line, sink and trace delivery.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/log_file.h"
#include "comm/result_codes.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::TempDir;

// Splits on line breaks as getline does: empty text gives no lines, and a final line break adds no
// empty line, so "a\n" counts as one. The rotation test relies on that when it expects exactly one
// line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Gives -1 when stat fails, so a missing file can't be taken for an empty one, and a minimum size
// check on it fails.
off_t sizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Collects what reaches a sink.
struct Collector {
  // Guards got, because lines may arrive from several logging threads at once.
  std::mutex lock;
  std::vector<std::string> got;
  // The returned function holds a pointer to this Collector, so the object must stay where it is
  // and be alive whenever a line can be delivered.
  vexo::LogSinkFunction fn() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock);
      got.push_back(line);
    };
  }
  // Takes the lock itself. The mutex is not recursive, so don't call this while already holding
  // it.
  bool any(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : got) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts like a freshly loaded library: nobody listens.
    rtc::LogMessage::ResetForTesting();
    vexo::LogFile::instance()->setSink("", nullptr);
    rtc::LogMessage::ResetForTesting();
  }
  // Drops the sink as well, since it may point to a Collector that was local to the test body.
  void TearDown() override {
    vexo::LogFile::instance()->setSink("", nullptr);
    rtc::LogMessage::ResetForTesting();
  }
  TempDir dir_{"comm-log"};
};

// Writes one line per severity. The "-line" endings keep a search from matching the start banner,
// which repeats the parameter words: "info" alone would be found in log params="info stat".
void logEachSeverity(const std::string& tag) {
  KZM_LOG(LS_SENSITIVE) << tag << " sensitive-line";
  KZM_LOG(LS_VERBOSE) << tag << " verbose-line";
  KZM_LOG(LS_INFO) << tag << " info-line";
  KZM_LOG(LS_WARNING) << tag << " warning-line";
  KZM_LOG(LS_ERROR) << tag << " error-line";
}

// With no listener even the highest severity used here is off. An empty file name counts as
// success (0) but must not change that.
TEST_F(LogTest, NothingIsLoggableBeforeSetUp) {
  EXPECT_FALSE(vexo::KzmLogMessage::Loggable(vexo::LS_ERROR));
  // An empty file name opens nothing and registers nobody.
  EXPECT_EQ(0, vexo::setLogParamsFile("info", ""));
  EXPECT_FALSE(vexo::KzmLogMessage::Loggable(vexo::LS_ERROR));
}

TEST_F(LogTest, BannerAndLogicLinesWithInfoAndLogic) {
  const std::string file = dir_.file("logs/sub/brisel.log");  // folders are made
  ASSERT_EQ(0, vexo::setLogParamsFile("info logic", file));
  EXPECT_EQ(vexo::LS_INFO, vexo::logicLevel());
  KZM_LOG_LOGIC() << "a pipeline step";
  KZM_LOG(LS_VERBOSE) << "too detailed";
  // The file minimum stays at info, so only this switch can keep the next logic line out.
  vexo::enableLogicLog(false);
  KZM_LOG_LOGIC() << "a hidden step";
  vexo::enableLogicLog(true);

  // The file is read straight after logging, with no flush or close, so a line must have reached
  // the file by the time its log statement ends.
  const auto all_lines = lines(readFile(file));
  size_t at = 0;
  while (at < all_lines.size() && all_lines[at].find("Brisel: ver=") == std::string::npos) ++at;
  // Makes both got[0] and got[1] valid. It also fails when the banner was not found, because at
  // then equals the number of lines. The search is needed because a header line may stand before
  // the banner.
  ASSERT_LT(at + 1, all_lines.size());
  const std::vector<std::string> got(all_lines.begin() + static_cast<long>(at), all_lines.end());
  // File lines carry the time since the first line and the thread id.
  const std::regex banner(
      "^\\[\\d{3,}:\\d{3}\\] \\[[0-9a-f]+\\] Brisel: ver=linux_v1\\.6\\.2\\.2 "
      "build=\"[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\" now=\"\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\" "
      "pid=\"" + std::to_string(getpid()) + "\"\\. log params=\"info logic stat\"$");
  // The expected parameters end in "stat" although only "info logic" was passed: the banner adds
  // the word.
  EXPECT_TRUE(std::regex_match(got[0], banner)) << got[0];
  EXPECT_THAT(got[1], ::testing::EndsWith("] a pipeline step"));
  const std::string all = readFile(file);
  EXPECT_EQ(std::string::npos, all.find("too detailed"));
  EXPECT_EQ(std::string::npos, all.find("a hidden step"));
}

TEST_F(LogTest, BannerDoesNotRepeatStat) {
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("info stat", c.fn()));
  // The closing quote right after "stat" is what proves the point: "info stat stat" would not
  // match.
  EXPECT_TRUE(c.any(". log params=\"info stat\""));
  EXPECT_EQ(2, vexo::statFlag());
}

// One row: the parameters, then the pieces of text that must and must not be in the resulting
// file.
struct SeverityCase {
  const char* params;
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

// The order of the words decides, not the lowest level: "warning info" keeps info lines out
// although info is named too.
TEST_F(LogTest, FirstLevelWordSetsTheFileMinimum) {
  const std::vector<SeverityCase> cases = {
      {"warning info", {"warning-line", "error-line"}, {"info-line", "verbose-line"}},
      {"info", {"info-line", "warning-line", "error-line"}, {"verbose-line", "sensitive-line"}},
      {"verbose", {"verbose-line", "info-line"}, {"sensitive-line"}},
      {"sensitive", {"sensitive-line", "verbose-line", "error-line"}, {}},
      {"error", {"error-line"}, {"warning-line"}},
      {"logic", {"error-line"}, {"warning-line"}},  // no level word: error
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    rtc::LogMessage::ResetForTesting();
    // Each case gets its own file (sev0.log, sev1.log and so on), so lines of an earlier case
    // can't satisfy or break a later one.
    const std::string file = dir_.file("sev" + std::to_string(n++) + ".log");
    ASSERT_EQ(0, vexo::setLogParamsFile(c.params, file));
    logEachSeverity("x");
    const std::string text = readFile(file);
    for (const char* p : c.present) EXPECT_NE(std::string::npos, text.find(p)) << p;
    for (const char* a : c.absent) EXPECT_EQ(std::string::npos, text.find(a)) << a;
  }
}

TEST_F(LogTest, AppendKeepsExistingContent) {
  const std::string kept = dir_.file("kept.log");
  const std::string fresh = dir_.file("fresh.log");
  ASSERT_TRUE(testutil::writeFile(kept, "earlier run\n"));
  ASSERT_TRUE(testutil::writeFile(fresh, "earlier run\n"));
  ASSERT_EQ(0, vexo::setLogParamsFile("append verbose", kept));
  // Position 0 means that the old text is still at the very start, with the new lines after it.
  // Without the word "append" the same call empties the file, as the fresh file shows.
  EXPECT_EQ(0u, readFile(kept).find("earlier run\n"));
  ASSERT_EQ(0, vexo::setLogParamsFile("verbose", fresh));
  EXPECT_EQ(std::string::npos, readFile(fresh).find("earlier run"));
  EXPECT_NE(std::string::npos, readFile(fresh).find("Brisel: ver="));
}

// Media libraries of one process may share a log file, each through its own handle (the
// media-file library appends to the file the recording library opened): neither may write over
// the other's lines.
TEST_F(LogTest, AnotherHandleOnTheFileIsNotOverwritten) {
  const std::string file = dir_.file("shared.log");
  ASSERT_TRUE(testutil::writeFile(file, "earlier run\n"));
  ASSERT_EQ(0, vexo::setLogParamsFile("info", file));
  EXPECT_EQ(std::string::npos, readFile(file).find("earlier run"));  // a new log starts empty
  {
    // Opened for appending, and closed at the end of the block so that its line is on disk before
    // the library writes again. The library's handle was opened earlier; if it wrote at a
    // remembered offset, it would land on top of this line.
    std::ofstream other(file, std::ios::app);
    other << "line of another library\n";
  }
  KZM_LOG(LS_WARNING) << "line of this library";
  const std::string text = readFile(file);
  EXPECT_NE(std::string::npos, text.find("line of another library\n"));
  EXPECT_NE(std::string::npos, text.find("line of this library"));
  EXPECT_LT(text.find("line of another library"), text.find("line of this library"));
}

TEST_F(LogTest, HeaderIsTheFirstLineAfterOpening) {
  // An empty id is refused. The refused call further down comes after a good one and must leave
  // "id-7" in place, which the first line of the file then confirms.
  EXPECT_FALSE(vexo::KzmLogMessage::setSdkInfo("", "v", "t", "e"));
  ASSERT_TRUE(vexo::KzmLogMessage::setSdkInfo("id-7", "1.0", "20260101 10:00:00.000", "ext"));
  EXPECT_FALSE(vexo::KzmLogMessage::setSdkInfo("", "other", "t", "e"));  // keeps the previous header
  const std::string file = dir_.file("header.log");
  ASSERT_EQ(0, vexo::setLogParamsFile("info", file));
  const auto got = lines(readFile(file));
  ASSERT_GE(got.size(), 2u);
  // The header has neither time nor thread part, and its leading and trailing spaces belong to the
  // format.
  EXPECT_EQ("  ovk_log_idx logid=\"id-7\",ver=\"1.0\",tsbeg=\"20260101 10:00:00.000\",extend=\"ext\" ", got[0]);
  EXPECT_THAT(got[1], ::testing::HasSubstr("Brisel: ver="));
}

TEST_F(LogTest, SinkGetsLinesWithoutLineBreakAndThreadPart) {
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("warning", c.fn()));
  KZM_LOG(LS_WARNING) << "to the sink";
  KZM_LOG(LS_INFO) << "below the minimum";
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
  // arrived.
  ASSERT_FALSE(c.got.empty());
  // The info line was logged after the warning, so it would be the last entry if the minimum let
  // it through.
  const std::string last = c.got.back();
  // Sink lines carry the thread id but no time stamp, and no line break.
  EXPECT_TRUE(std::regex_match(last, std::regex("^\\[[0-9a-f]+\\] to the sink$"))) << last;
  EXPECT_FALSE(c.any("below the minimum"));
}

TEST_F(LogTest, TraceTextsReachSinkAsTheyAreAndFileWithLineBreak) {
  Collector c;
  const std::string file = dir_.file("trace.log");
  ASSERT_EQ(0, vexo::setLogParamsSink("warning trace", c.fn()));
  ASSERT_EQ(0, vexo::setLogParamsFile("warning trace", file));
  WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceVoice, 3, "device %d lost", 2);
  WEBRTC_TRACE(webrtc::kTraceInfo, webrtc::kTraceVoice, 3, "filtered out");
  // The text is built from level, module and id (3), followed by the printf-style message with its
  // argument 2 filled in.
  EXPECT_TRUE(c.any("WARNING VOICE:3 device 2 lost"));
  for (const auto& l : c.got) EXPECT_EQ(std::string::npos, l.find('\n'));
  EXPECT_FALSE(c.any("filtered out"));
  EXPECT_NE(std::string::npos, readFile(file).find("WARNING VOICE:3 device 2 lost\n"));
  // 14 is 12 | 2: the mask is 12 for "trace" alone, and "warning" adds the 2, as in the table of
  // the SeverityAndTraceMask test.
  EXPECT_EQ(14, webrtc::Trace::level_filter());
}

TEST_F(LogTest, UnopenableFileIsReportedAndSinkStillWorks) {
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("info", c.fn()));
  ASSERT_TRUE(testutil::writeFile(dir_.file("plain"), "x"));
  // A folder cannot be made below a plain file.
  EXPECT_EQ(vexo::kResultOpenFailed, vexo::setLogParamsFile("info", dir_.file("plain/sub/x.log")));
  // A failed open leaves no file open, yet the sink registered before it must go on receiving
  // lines.
  EXPECT_FALSE(vexo::LogFile::instance()->isFileOpen());
  KZM_LOG(LS_WARNING) << "still delivered";
  EXPECT_TRUE(c.any("still delivered"));
}

TEST_F(LogTest, FailedCheckLineNamesMethodFileAndLine) {
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("info", c.fn()));
  // The logging macro must stay on the line directly below, or the expected line number no longer
  // fits.
  const int line = __LINE__ + 1;
  KZM_LOG_FAILED("Demo::run", "(RT_FAILED(rv))");
  EXPECT_TRUE(c.any(std::string("Demo::run: ") + __FILE__ + ":" + std::to_string(line) + ",  Failed: (RT_FAILED(rv))"));
}

TEST_F(LogTest, ObjectLinesStartWithTheAddress) {
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("info", c.fn()));
  // The macro logs the address of the object it is used in, so it needs a member function to be
  // called from.
  struct Obj {
    void run() { KZM_LOG_THIS(LS_INFO, "Obj::run") << "working"; }
  } obj;
  obj.run();
  std::ostringstream expected;
  // The cast makes the stream print the address itself, which is the form expected at the start of
  // the line.
  expected << static_cast<const void*>(&obj) << ": Obj::run: working";
  EXPECT_TRUE(c.any(expected.str())) << expected.str();
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  const std::string file = dir_.file("threads.log");
  Collector c;
  ASSERT_EQ(0, vexo::setLogParamsSink("info", c.fn()));
  ASSERT_EQ(0, vexo::setLogParamsFile("info", file));
  struct Writer : rtc::Runnable {
    int id = 0;
    void Run(rtc::Thread*) override {
      // The letter depends on the writer: id 2 writes "w2 n17 " followed by 200 times 'c'. A line
      // mixed from two threads would therefore show a wrong letter or length.
      for (int i = 0; i < 300; ++i) KZM_LOG(LS_INFO) << "w" << id << " n" << i << " " << std::string(200, 'a' + id);
    }
  };
  // The threads run on pointers to these objects. Being declared first, the writers are destroyed
  // after the threads.
  Writer writers[4];
  rtc::Thread threads[4];
  for (int t = 0; t < 4; ++t) {
    writers[t].id = t;
    threads[t].SetName("writer" + std::to_string(t), nullptr);
    ASSERT_TRUE(threads[t].Start(&writers[t]));
  }
  for (auto& t : threads) t.Join();

  int count = 0;
  // One letter plus 199 repeats of the same letter makes the 200 written. The $ rejects anything
  // glued on behind.
  const std::regex whole("^\\[\\d{3,}:\\d{3}\\] \\[[0-9a-f]+\\] w(\\d) n\\d+ ([a-d])\\2{199}$");
  for (const auto& l : lines(readFile(file))) {
    std::smatch m;
    // The banner needs its own test, because its " now=" also contains " n".
    if (l.find(" n") == std::string::npos || l.find("Brisel") != std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    // Ties number and letter together: for "w2" and 'c' both sides are 2.
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    ++count;
  }
  // 4 writers with 300 lines each. This also catches lost lines and damaged ones that the filter
  // above skipped.
  EXPECT_EQ(1200, count);
  std::lock_guard<std::mutex> guard(c.lock);
  // At least, not exactly, because the sink also receives lines such as the banner.
  EXPECT_GE(c.got.size(), 1200u);
}

// A file reaching 10 MiB moves on at the next size check, which comes every 1024 writes.
TEST_F(LogTest, RotationEvery1024WritesOnceTheLimitIsReached) {
  const std::string base = dir_.file("rot.log");
  const std::string first = dir_.file("rot_1.log");
  // The second part's name is built on the current file's name, rot_1, not on the base name.
  const std::string second = dir_.file("rot_1_2.log");
  ASSERT_EQ(0, vexo::setLogParamsFile("info", base));
  const std::string payload(11 * 1024, 'r');  // 1024 lines exceed 10 MiB

  int written = 0;
  // The upper bound ends the loop if rotation never happens, so that the next check can report it.
  while (!exists(first) && written < 3 * 1024) {
    KZM_LOG(LS_INFO) << "line " << written << " " << payload;
    ++written;
  }
  ASSERT_TRUE(exists(first)) << "no rotation after " << written << " lines";
  EXPECT_GE(sizeOf(base), 10 * 1024 * 1024);
  // The line written at the size check is already in the new file, alone.
  auto got = lines(readFile(first));
  ASSERT_EQ(1u, got.size());
  // written was already raised after the last line, hence the - 1.
  EXPECT_NE(std::string::npos, got[0].find("line " + std::to_string(written - 1) + " "));

  // Configuring the same file again keeps both parts and goes on in the current one.
  const off_t baseSize = sizeOf(base);
  // There is no "append" here, and a newly configured file would be emptied; naming the file
  // already in use must not do that. The banner goes to rot_1.log, the current part.
  ASSERT_EQ(0, vexo::setLogParamsFile("info", base));
  EXPECT_EQ(baseSize, sizeOf(base));
  EXPECT_NE(std::string::npos, readFile(first).find("Brisel: ver="));

  // The banner was write 2 since the check; 1022 more reach the next check's eve.
  for (int i = 0; i < 1022; ++i) KZM_LOG(LS_INFO) << "more " << i << " " << payload;
  // By its 931st long line rot_1.log has passed the limit (931 * 11 KiB = 10241 KiB), so size
  // alone must not start a new file before the check is due.
  EXPECT_FALSE(exists(second));
  KZM_LOG(LS_INFO) << "the 1024th";
  ASSERT_TRUE(exists(second));
  got = lines(readFile(second));
  ASSERT_EQ(1u, got.size());
  EXPECT_THAT(got[0], ::testing::EndsWith("the 1024th"));
}

// The server word may be joined to its value by a colon, an equals sign or a space. In the last
// form two words have to go, and no stray spaces may remain in any form.
TEST(LogParams, ServerTokenIsRemoved) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"info server:10.0.0.1:8000 logic", "info logic"},
      {"server=log.example:9 warning", "warning"},
      {"server 10.0.0.1:8000 info", "info"},
      {"info logic", "info logic"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, vexo::stripServerParam(c.first)) << c.first;
}

TEST(LogParams, SeverityAndTraceMask) {
  // The first level word wins. Words that are not levels are skipped, and without a level word the
  // result is error.
  EXPECT_EQ(vexo::LS_WARNING, vexo::severityFromParams("warning info"));
  EXPECT_EQ(vexo::LS_SENSITIVE, vexo::severityFromParams("logic sensitive"));
  EXPECT_EQ(vexo::LS_ERROR, vexo::severityFromParams("logic stat"));
  EXPECT_EQ(vexo::LS_ERROR, vexo::severityFromParams("informative"));  // whole tokens only

  struct Case {
    const char* params;
    int mask;
    bool trace;
  };
  // The trace word changes only the flag, not the mask: "" and "trace" both give 12. In the
  // "verbose warning" row the 2 is already part of 0x1033, so the mask is 0x103f.
  const Case cases[] = {
      {"", 12, false},
      {"trace", 12, true},
      {"trace warning", 14, true},
      {"info", 12 | 0x1032, false},
      {"verbose warning", 12 | 0x1033 | 2, false},
      {"sensitive", 0xffff, false},
      {"error trace", 12, true},
  };
  for (const auto& c : cases) {
    // Starts with the opposite of the expected value, so the test fails if the function leaves the
    // flag unwritten.
    bool trace = !c.trace;
    EXPECT_EQ(c.mask, vexo::traceFilterFromParams(c.params, &trace)) << c.params;
    EXPECT_EQ(c.trace, trace) << c.params;
  }
}

}  // namespace
