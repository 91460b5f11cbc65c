// The platform kit's base: threads, locks, clock, reference counts, paths, file streams,
// field trials.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "rtc_base/critical_section.h"
#include "rtc_base/field_trial.h"
#include "rtc_base/logging.h"
#include "rtc_base/pathname.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "rtc_base/stream.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace {

// Lines may come from a started thread as well as from the test thread, so both writing and
// searching take the lock.
struct CollectSink : rtc::LogSink {
  rtc::CriticalSection cs;
  std::vector<std::string> lines;  // guarded by cs
  void OnLogMessage(const std::string& m) override {
    rtc::CritScope lock(&cs);
    lines.push_back(m);
  }
  bool any(const std::string& part) {
    rtc::CritScope lock(&cs);
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Its fields are written on the started thread and read by the test after Join, which orders the
// writes before the reads, so no lock is needed.
struct NameProbe : rtc::Runnable {
  std::string systemName;
  rtc::Thread* seen = nullptr;
  bool current = false;
  void Run(rtc::Thread* thread) override {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    systemName = buf;
    seen = rtc::Thread::Current();
    current = thread->IsCurrent();
  }
};

TEST(Thread, RunsRunnableWithItsName) {
  rtc::LogMessage::ResetForTesting();
  CollectSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);

  // Ten ASCII bytes are followed by two characters of three bytes each. A cut at 15 would split
  // the second one (bytes 14 to 16), so the system name goes back to 13 bytes.
  const std::string name = "svdecoder-\xe4\xb8\xad\xe6\x96\x87-42";  // 18 bytes, cut inside a character
  rtc::Thread thread;
  NameProbe probe;
  ASSERT_TRUE(thread.SetName(name, nullptr));
  ASSERT_TRUE(thread.Start(&probe));
  // Until it is joined, a started thread refuses a second start and a new name, even if the probe
  // has already finished. Both checks must therefore come before Join.
  EXPECT_FALSE(thread.Start(&probe));
  EXPECT_FALSE(thread.SetName("late", nullptr));
  thread.Join();
  EXPECT_EQ(&thread, probe.seen);
  EXPECT_TRUE(probe.current);
  // The test's own thread was not started through rtc::Thread, so it has no current object.
  EXPECT_EQ(nullptr, rtc::Thread::Current());
  // The system keeps 15 bytes, cut at a character boundary; the log keeps the whole name.
  EXPECT_EQ("svdecoder-\xe4\xb8\xad", probe.systemName);
  EXPECT_TRUE(sink.any("\"" + name + "\""));
  EXPECT_NE(0ul, thread.threadId());
  rtc::LogMessage::RemoveLogToStream(&sink);
}

TEST(Thread, NameWithObjectAddress) {
  rtc::Thread thread;
  int obj = 0;
  ASSERT_TRUE(thread.SetName("yuvmixer", &obj));
  // Only the prefix is compared, because the address differs from run to run.
  EXPECT_EQ(0u, thread.name().find("yuvmixer 0x"));
}

// rounds is atomic because the test thread polls it while the loop is running.
struct LoopUntilQuit : rtc::Runnable {
  std::atomic<int> rounds{0};
  void Run(rtc::Thread* thread) override {
    while (!thread->IsQuitting()) {
      ++rounds;
      rtc::Thread::SleepMs(1);
    }
  }
};

TEST(Thread, StopEndsTheLoopAndCanRestart) {
  rtc::Thread thread;
  LoopUntilQuit loop;
  ASSERT_TRUE(thread.Start(&loop));
  while (loop.rounds.load() == 0) rtc::Thread::SleepMs(1);
  // By now the loop has turned at least once, so Stop has to end a running body and not one that
  // has yet to begin.
  thread.Stop();
  EXPECT_FALSE(thread.running());
  EXPECT_TRUE(thread.IsQuitting());
  ASSERT_TRUE(thread.Start(&loop));  // a stopped thread may be started again
  // Start clears the quit mark; if it stayed set, LoopUntilQuit would leave before its first
  // round.
  EXPECT_FALSE(thread.IsQuitting());
  thread.Stop();
}

TEST(Thread, DefaultBodyWaitsForQuit) {
  rtc::Thread thread;
  // Without a Runnable the thread must stay alive by itself until Stop.
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.running());
  thread.Stop();
  EXPECT_FALSE(thread.running());
  rtc::Thread never;
  never.Join();  // nothing to join
  // A negative time is refused and reported as false.
  EXPECT_FALSE(rtc::Thread::SleepMs(-1));
}

TEST(CriticalSection, ReentrantAndExclusive) {
  rtc::CriticalSection cs;
  {
    rtc::CritScope a(&cs);
    rtc::CritScope b(&cs);  // the same thread may enter again
  }
  int counter = 0;
  // The increment reads, adds and writes back, so two threads without the common lock would lose
  // counts. With it the total is exactly 2 * 100000.
  struct Adder : rtc::Runnable {
    rtc::CriticalSection* cs;
    int* counter;
    void Run(rtc::Thread*) override {
      for (int i = 0; i < 100000; ++i) {
        rtc::CritScope lock(cs);
        ++*counter;
      }
    }
  };
  Adder a1, a2;
  a1.cs = a2.cs = &cs;
  a1.counter = a2.counter = &counter;
  rtc::Thread t1, t2;
  t1.Start(&a1);
  t2.Start(&a2);
  t1.Join();
  t2.Join();
  EXPECT_EQ(200000, counter);
  cs.Enter();
  // TryEnter by the owner succeeds and counts as one more entry, hence the two Leave calls.
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
}

TEST(Clock, FakeClockDrivesEveryReading) {
  const int64_t before = rtc::TimeMillis();
  {
    rtc::ScopedFakeClock clock;
    // The fake clock begins at 1000 ms, and every later expectation in this block counts from
    // there.
    EXPECT_EQ(1000, rtc::TimeMillis());
    EXPECT_EQ(1000, rtc::Time());
    clock.AdvanceTimeMillis(250);
    EXPECT_EQ(1250, rtc::TimeMillis());
    EXPECT_EQ(1250000, rtc::TimeMicros());
    EXPECT_EQ(1250u, rtc::Time32());
    // At 1250 ms, 1200 is 50 ms past, 1350 is 100 ms ahead, and 10 ms from now is 1260.
    EXPECT_EQ(50, rtc::TimeSince(1200));
    EXPECT_EQ(100, rtc::TimeUntil(1350));
    EXPECT_EQ(1260, rtc::TimeAfter(10));
  }
  EXPECT_GE(rtc::TimeMillis(), before);  // the steady clock is back
  // The difference of two 32-bit times is read as signed: 0xfffffffb - 0 is -5, and 2 - 0xfffffffd
  // wraps round to 5.
  EXPECT_EQ(-5, rtc::TimeDiff32(0xfffffffbu, 0));
  EXPECT_EQ(5, rtc::TimeDiff32(2, 0xfffffffdu));  // across the wrap
}

// Reports its destruction through a counter that it does not own and that must outlive it.
class Counted : public rtc::RefCountInterface {
 public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(RefCount, LastReferenceDeletes) {
  int deleted = 0;
  {
    rtc::scoped_refptr<rtc::RefCountedObject<Counted>> a(new rtc::RefCountedObject<Counted>(&deleted));
    EXPECT_TRUE(a->HasOneRef());
    // Copying into a pointer to the base adds a reference; the move further down hands that one
    // over, so the count stays 2 and b is left null.
    rtc::scoped_refptr<rtc::RefCountInterface> b = a;
    EXPECT_EQ(2, a->RefCount());
    EXPECT_FALSE(a->HasOneRef());
    rtc::scoped_refptr<rtc::RefCountInterface> c = std::move(b);
    EXPECT_EQ(nullptr, b.get());
    EXPECT_EQ(2, a->RefCount());
    c = nullptr;
    EXPECT_EQ(0, deleted);
    EXPECT_TRUE(a->HasOneRef());
  }
  EXPECT_EQ(1, deleted);

  // A new object starts at a count of 0, so the first AddRef returns 1. The Release that returns 0
  // deletes it, and raw must not be used after that.
  auto* raw = new rtc::RefCountedObject<Counted>(&deleted);
  EXPECT_EQ(1, raw->AddRef());
  EXPECT_EQ(2, raw->AddRef());
  EXPECT_EQ(1, raw->Release());
  EXPECT_EQ(0, raw->Release());
  EXPECT_EQ(2, deleted);
}

TEST(Pathname, Parts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* basename;
    const char* extension;
  };
  // The folder keeps its trailing slash, the extension starts at the last dot, and a leading dot
  // belongs to the base name. Folder, base name and extension joined give the path back.
  const Case cases[] = {
      {"/a/b/name.log", "/a/b/", "name", ".log"}, {"name", "", "name", ""},       {"d/a.b.kpx", "d/", "a.b", ".kpx"},
      {"/a/b/", "/a/b/", "", ""},                  {"/a/.profile", "/a/", ".profile", ""}, {"", "", "", ""},
  };
  for (const auto& c : cases) {
    rtc::Pathname p(c.path);
    EXPECT_EQ(c.folder, p.folder()) << c.path;
    EXPECT_EQ(c.basename, p.basename()) << c.path;
    EXPECT_EQ(c.extension, p.extension()) << c.path;
    EXPECT_EQ(c.path, p.pathname()) << c.path;
  }
  rtc::Pathname p("/var/log/x.log");
  EXPECT_EQ("log", p.folder_name());
  EXPECT_EQ("/var/", p.parent_folder());
  // From here the expectations build on each other, as p keeps every change that was accepted.
  ASSERT_TRUE(p.SetBasename(p.basename() + "_1"));
  EXPECT_EQ("/var/log/x_1.log", p.pathname());
  EXPECT_TRUE(p.SetExtension("txt"));
  EXPECT_EQ("x_1.txt", p.filename());
  // A separator would move the file to another folder, so the name is refused and stays x_1.
  EXPECT_FALSE(p.SetBasename("a/b"));
  p.SetFolder("/tmp");
  p.AppendFolder("sub");
  EXPECT_EQ("/tmp/sub/x_1.txt", p.pathname());
  rtc::Pathname q("/d", "f.bin");
  EXPECT_EQ("/d/f.bin", q.pathname());
  q.clear();
  EXPECT_TRUE(q.empty());
}

TEST(FileStream, WriteReadSizePosition) {
  testutil::TempDir dir("rtc-stream");
  const std::string path = dir.file("s.bin");
  rtc::FileStream fs;
  EXPECT_EQ(rtc::SS_CLOSED, fs.GetState());
  // A closed stream answers SR_EOS; the count and error pointers may be null.
  EXPECT_EQ(rtc::SR_EOS, fs.Write("x", 1, nullptr, nullptr));
  int error = 0;
  EXPECT_FALSE(fs.Open(dir.file("no/such.bin"), "rb", &error));
  EXPECT_NE(0, error);
  ASSERT_TRUE(fs.Open(path, "w+b", &error));
  // The size is asked by path below while the stream is still open, so the 11 bytes must not wait
  // in a buffer.
  EXPECT_TRUE(fs.DisableBuffering());
  size_t written = 0;
  EXPECT_EQ(rtc::SR_SUCCESS, fs.WriteAll("hello world", 11, &written, nullptr));
  EXPECT_EQ(11u, written);
  size_t size = 0;
  EXPECT_TRUE(fs.GetSize(&size));
  EXPECT_EQ(11u, size);
  EXPECT_TRUE(rtc::FileStream::GetFileSize(path, &size));
  EXPECT_EQ(11u, size);
  // Position 6 is the "w" of "world". Reading five bytes from there ends at 11, so the next read
  // finds the end.
  EXPECT_TRUE(fs.SetPosition(6));
  char buf[16] = {};
  size_t read = 0;
  EXPECT_EQ(rtc::SR_SUCCESS, fs.Read(buf, 5, &read, nullptr));
  EXPECT_STREQ("world", buf);
  size_t pos = 0;
  EXPECT_TRUE(fs.GetPosition(&pos));
  EXPECT_EQ(11u, pos);
  EXPECT_EQ(rtc::SR_EOS, fs.Read(buf, 5, &read, nullptr));
  fs.Close();
  EXPECT_EQ(rtc::SS_CLOSED, fs.GetState());
  EXPECT_EQ("hello world", testutil::readFile(path));
}

TEST(FieldTrial, EmptyUnlessSet) {
  EXPECT_EQ("", webrtc::field_trial::FindFullName("WebRTC-Anything"));
  EXPECT_FALSE(webrtc::field_trial::IsEnabled("WebRTC-Anything"));
  // Trials are name and value pairs, each part closed by a slash. "Enabled-1" counts as enabled
  // although more text follows the word.
  ASSERT_TRUE(webrtc::field_trial::InitFieldTrialsFromString("A/Enabled-1/B/Disabled/"));
  EXPECT_EQ("Enabled-1", webrtc::field_trial::FindFullName("A"));
  EXPECT_TRUE(webrtc::field_trial::IsEnabled("A"));
  EXPECT_TRUE(webrtc::field_trial::IsDisabled("B"));
  EXPECT_FALSE(webrtc::field_trial::InitFieldTrialsFromString("A/B"));  // refused, nothing changed
  EXPECT_EQ("Enabled-1", webrtc::field_trial::FindFullName("A"));
  // Null clears the trials, which are shared by the whole process, so none are left for later
  // tests.
  ASSERT_TRUE(webrtc::field_trial::InitFieldTrialsFromString(nullptr));
  EXPECT_EQ("", webrtc::field_trial::FindFullName("A"));
}

}  // namespace
