// The kit's log and trace: sinks with minimums, line parts, configuration, trace filter.

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace.h"

namespace {

// Keeps lines in arrival order and without a lock, which is enough as long as the tests using it
// log from the test thread alone.
struct Sink : rtc::LogSink {
  std::vector<std::string> lines;
  void OnLogMessage(const std::string& m) override { lines.push_back(m); }
};

// The log's settings are static and outlast a test, so they are reset on both sides:
// SinksGetLinesOfTheirMinimum counts on starting at LS_NONE.
class KitLog : public ::testing::Test {
 protected:
  void SetUp() override { rtc::LogMessage::ResetForTesting(); }
  void TearDown() override { rtc::LogMessage::ResetForTesting(); }
};

TEST_F(KitLog, SinksGetLinesOfTheirMinimum) {
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetMinLogSeverity());
  EXPECT_FALSE(rtc::LogMessage::Loggable(rtc::LS_ERROR));
  Sink info, error;
  rtc::LogMessage::AddLogToStream(&info, rtc::LS_INFO);
  rtc::LogMessage::AddLogToStream(&error, rtc::LS_ERROR);
  // With several sinks the overall minimum is the lowest of theirs, here LS_INFO from info and
  // LS_ERROR from error.
  EXPECT_EQ(rtc::LS_INFO, rtc::LogMessage::GetMinLogSeverity());
  // "v" is under both minimums, "i" reaches info alone and "e" reaches both; each stored line ends
  // in a newline that the caller did not write.
  RTC_LOG(LS_VERBOSE) << "v";
  RTC_LOG(LS_INFO) << "i";
  RTC_LOG(LS_ERROR) << "e";
  EXPECT_EQ((std::vector<std::string>{"i\n", "e\n"}), info.lines);
  EXPECT_EQ((std::vector<std::string>{"e\n"}), error.lines);

  // A second registration replaces the minimum.
  rtc::LogMessage::AddLogToStream(&info, rtc::LS_WARNING);
  EXPECT_EQ(rtc::LS_WARNING, rtc::LogMessage::GetLogToStream(&info));
  EXPECT_EQ(rtc::LS_WARNING, rtc::LogMessage::GetMinLogSeverity());
  // The overall minimum is now LS_WARNING, so "i2" reaches neither sink and info stays at its two
  // lines.
  RTC_LOG(LS_INFO) << "i2";
  EXPECT_EQ(2u, info.lines.size());
  // The sinks live on this stack frame, so they must be unregistered before it ends.
  rtc::LogMessage::RemoveLogToStream(&info);
  rtc::LogMessage::RemoveLogToStream(&error);
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetMinLogSeverity());
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToStream(&info));
}

TEST_F(KitLog, TimeStampAndThreadParts) {
  // The stamps are read from this clock, so the expected text can be exact; it is in place before
  // logging is configured.
  rtc::ScopedFakeClock clock;
  Sink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  rtc::LogMessage::ConfigureLogging("tstamp thread");
  RTC_LOG(LS_INFO) << "first";
  clock.AdvanceTimeMillis(1250);
  RTC_LOG(LS_INFO) << "later";
  clock.AdvanceTimeMillis(1000 * 1000);
  RTC_LOG(LS_INFO) << "much later";
  char tid[32];
  std::snprintf(tid, sizeof tid, "[%lx] ", rtc::CurrentThreadId());
  ASSERT_EQ(3u, sink.lines.size());
  // Stamps are seconds and milliseconds since a start, not the clock's own reading. 1250 ms gives
  // 001:250, and a further 1000000 ms gives 1001:250: seconds are padded to three digits but may
  // grow past them.
  EXPECT_EQ(std::string("[000:000] ") + tid + "first\n", sink.lines[0]);
  EXPECT_EQ(std::string("[001:250] ") + tid + "later\n", sink.lines[1]);
  EXPECT_EQ(std::string("[1001:250] ") + tid + "much later\n", sink.lines[2]);
  rtc::LogMessage::RemoveLogToStream(&sink);
}

TEST_F(KitLog, RealTimeStampsAndErrnoText) {
  Sink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
  rtc::LogMessage::ConfigureLogging("realtstamp");
  // The error number is passed in, so the text does not depend on what errno holds at this moment.
  RTC_LOG_ERRNO_EX(LS_ERROR, ENOENT) << "open";
  ASSERT_EQ(1u, sink.lines.size());
  // The wall clock can't be predicted, so only the stamp's shape is matched: month-day, time and
  // three digits of milliseconds.
  EXPECT_TRUE(std::regex_match(sink.lines[0],
                               std::regex("\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} open : No such file or directory\n")))
      << sink.lines[0];
  rtc::LogMessage::RemoveLogToStream(&sink);
}

TEST_F(KitLog, ConfigureDebugOutputLevel) {
  rtc::LogMessage::ConfigureLogging("warning debug");
  EXPECT_EQ(rtc::LS_WARNING, rtc::LogMessage::GetLogToDebug());
  // No sink is registered here; the debug output alone makes a level loggable.
  EXPECT_TRUE(rtc::LogMessage::Loggable(rtc::LS_WARNING));
  EXPECT_FALSE(rtc::LogMessage::Loggable(rtc::LS_INFO));
  // The level is taken where "debug" stands.
  rtc::LogMessage::ConfigureLogging("debug error");
  // "debug" comes before any level word and so takes LS_VERBOSE; the later "error" does not change
  // it. A configuration without "debug", as the next one, switches that output off.
  EXPECT_EQ(rtc::LS_VERBOSE, rtc::LogMessage::GetLogToDebug());
  rtc::LogMessage::ConfigureLogging("info");
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToDebug());
}

TEST_F(KitLog, SinkMayLog) {
  // Logs from inside its own callback, so delivery must tolerate re-entry. The counter ends the
  // recursion: call 1 logs the echo, call 2 only counts, which makes two in all.
  struct Echo : rtc::LogSink {
    int calls = 0;
    void OnLogMessage(const std::string& m) override {
      if (++calls == 1) RTC_LOG(LS_INFO) << "echo of " << m.substr(0, m.size() - 1);
    }
  } echo;
  rtc::LogMessage::AddLogToStream(&echo, rtc::LS_INFO);
  RTC_LOG(LS_INFO) << "x";
  EXPECT_EQ(2, echo.calls);
  rtc::LogMessage::RemoveLogToStream(&echo);
}

// Copies exactly length characters, so it does not rely on a terminator.
struct TraceSink : webrtc::TraceCallback {
  std::vector<std::string> got;
  void Print(webrtc::TraceLevel, const char* message, int length) override { got.emplace_back(message, length); }
};

TEST(Trace, CallbackAndLevelFilter) {
  TraceSink sink;
  WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceVoice, 1, "no trace yet");
  webrtc::Trace::CreateTrace();
  webrtc::Trace::SetTraceCallback(&sink);
  // The filter is a bit mask, so levels are combined with a bitwise or.
  webrtc::Trace::set_level_filter(webrtc::kTraceError | webrtc::kTraceWarning);
  EXPECT_TRUE(webrtc::Trace::ShouldAdd(webrtc::kTraceWarning, webrtc::kTraceVoice, 0));
  EXPECT_FALSE(webrtc::Trace::ShouldAdd(webrtc::kTraceInfo, webrtc::kTraceVoice, 0));
  WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioDevice, 7, "device %s", "gone");
  WEBRTC_TRACE(webrtc::kTraceInfo, webrtc::kTraceVoice, 1, "filtered");
  webrtc::Trace::ReturnTrace();
  WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceVoice, 1, "after the trace");
  // Only the error sent while the trace existed and passed the filter arrives, as level, module,
  // id and formatted text.
  EXPECT_EQ((std::vector<std::string>{"ERROR AUDIO DEVICE:7 device gone"}), sink.got);
  // The filter is static and is put back for the tests that follow.
  webrtc::Trace::set_level_filter(webrtc::kTraceDefault);
}

TEST(Trace, LongTextIsCut) {
  TraceSink sink;
  webrtc::Trace::CreateTrace();
  webrtc::Trace::SetTraceCallback(&sink);
  webrtc::Trace::set_level_filter(webrtc::kTraceAll);
  const std::string longText(1000, 'x');
  WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceVoice, 0, "%s", longText.c_str());
  webrtc::Trace::ReturnTrace();
  ASSERT_EQ(1u, sink.got.size());
  // The tail of the 1000 characters is dropped; the level, module and start of the text must
  // survive.
  EXPECT_LT(sink.got[0].size(), 400u);
  EXPECT_EQ(0u, sink.got[0].find("WARNING VOICE:0 xxx"));
  webrtc::Trace::set_level_filter(webrtc::kTraceDefault);
}

}  // namespace
