// A mixed conversion into a live stream whose server takes nothing (it closes every connection
// at once, answers the handshake with garbage, accepts and stays silent, or answers the
// connect command with a string longer than its message) ends with no-data, never with 100,
// and in bounded time; so does a cancel while the server holds the stream. Beside an MP4 file
// of the same conversion, a live output whose server stalls or goes costs the file nothing:
// the output waits for its server on its own, and the conversion still tells its failure.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "meeting_recording.h"
#include "rtmp_test_support.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

// A listening socket on 127.0.0.1 at a free port.
int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(fd, 16);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A server on 127.0.0.1 at a free port whose thread accepts every connection and hands it to
// take(). A subclass calls start() once it is built and stop() first in its destructor, so that
// take() never runs on a half-built or half-destroyed object.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() { ::close(fd_); }
  int port() const { return port_; }
  int connections() const { return connections_; }

 protected:
  void start() {
    fd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Owns the accepted connection `c`; called on the server's thread.
  virtual void take(int c) = 0;

  std::atomic<bool> stop_{false};

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      take(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A server on 127.0.0.1 that takes every connection and either closes it at once or sends
// garbage (reading what the client sends) and then closes it.
class HostileServer : public LoopbackServer {
 public:
  explicit HostileServer(bool garbage) : garbage_(garbage) { start(); }
  ~HostileServer() override { stop(); }

 private:
  void take(int c) override {
    if (garbage_) {
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 200) > 0) (void)!::read(c, buf, sizeof(buf));
      std::vector<char> junk(3073);
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 37 + 11);
      (void)!::write(c, junk.data(), junk.size());
    }
    ::close(c);
  }

  bool garbage_;
};

// A server on 127.0.0.1 that keeps every connection open: silent (it reads and never
// answers), or one that completes the handshake and answers the connect command with an AMF
// string whose length runs past the end of its message, and then says nothing more.
class HoldingServer : public LoopbackServer {
 public:
  explicit HoldingServer(bool malformedAnswer) : malformed_(malformedAnswer) { start(); }
  ~HoldingServer() override {
    stop();
    for (std::thread& t : clients_) t.join();
  }

 private:
  // Reads n bytes, or fewer when the peer goes or the server stops.
  bool readBytes(int c, size_t n) {
    char buf[4096];
    while (n > 0 && !stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const ssize_t r = ::read(c, buf, std::min(n, sizeof(buf)));
      if (r <= 0) return false;
      n -= size_t(r);
    }
    return n == 0;
  }
  void serve(int c) {
    if (malformed_ && readBytes(c, 1537)) {
      std::vector<char> s(1 + 2 * 1536, 0);
      s[0] = 3;
      (void)!::write(c, s.data(), s.size());
      // C2, then the set-chunk-size and connect messages, whatever they hold.
      if (readBytes(c, 1536) && readBytes(c, 16)) {
        pollfd q{c, POLLIN, 0};
        ::poll(&q, 1, 200);
        // An AMF0 command of 7 bytes whose string claims 32767.
        const unsigned char answer[] = {0x03, 0, 0, 0, 0, 0, 7, 0x14, 0, 0, 0, 0,
                                        0x02, 0x7f, 0xff, '_', 'r', 'e', 's'};
        (void)!::write(c, answer, sizeof(answer));
      }
    }
    // Holds the connection, reading what comes, until the client or the test ends it.
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      char buf[4096];
      if (::read(c, buf, sizeof(buf)) <= 0) break;
    }
    ::close(c);
  }
  void take(int c) override { clients_.emplace_back([this, c] { serve(c); }); }

  bool malformed_;
  std::vector<std::thread> clients_;  // touched by the server's thread only, until stop()
};

using Conversion = mixtest::TransferOutcome;

// Converts into the stream and waits (bounded) for the end; with cancelAfterMs >= 0 the
// converter is destroyed that long after the start instead. False when the conversion (or
// its destruction) did not end within the bound.
bool convertInto(const std::string& recording, const std::string& url, Conversion& c, int cancelAfterMs = -1) {
  std::mutex lock;
  std::condition_variable cv;
  IKpx2Player* p = IKpx2Player::create(recording, false);
  if (!p) return false;
  p->setFinishedCallback([&](void*, int r, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    c.result = r;
    c.finished = true;
    cv.notify_all();
  });
  EXPECT_TRUE(p->setOutputRtmp(url));
  EXPECT_TRUE(p->transfer(
      [&](void*, int percent) {
        std::lock_guard<std::mutex> g(lock);
        c.progress.push_back(percent);
      },
      100));
  {
    std::unique_lock<std::mutex> g(lock);
    if (cancelAfterMs >= 0)
      cv.wait_for(g, std::chrono::milliseconds(cancelAfterMs), [&] { return c.finished; });
    else
      cv.wait_for(g, std::chrono::seconds(90), [&] { return c.finished; });
  }
  // The destruction stops what still runs; it must end too. A converter that does not is
  // left behind (the test has failed) rather than waited for without end.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([p, done] {
    IKpxTransfer::destroy(p);
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
  std::lock_guard<std::mutex> g(lock);
  return cancelAfterMs >= 0 || c.finished;
}

// A short meeting to stream, in a folder of its own.
struct StreamedMeeting {
  explicit StreamedMeeting(const char* folder) : dir(folder) {}
  void write() {
    rec = recordings::writeMeetingRecording(dir.file("meeting"), 1, 2000);
    ASSERT_TRUE(rec.ok) << rec.error;
  }
  testutil::TempDir dir;
  recordings::MeetingRecording rec;
};

std::string streamUrl(int port) { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/key"; }

// Pictures in the file's video stream, each decoded (ffprobe -count_frames); -1 when it
// cannot be read.
int picturesIn(const std::string& file) {
  const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
  if (r.exitCode != 0 || r.out.empty()) return -1;
  return std::atoi(r.out.c_str());
}

// How the live output is given beside the MP4: as the live stream, or as a sound-only file
// at the stream's address (the muxer's own network output).
enum class LiveWay { kRtmpOutput, kNetworkFile };

// One server behaviour on 127.0.0.1; servers that need nginx are skipped without it.
struct StalledServer {
  virtual ~StalledServer() = default;
  virtual int port() const = 0;
};

struct HandshakeStall : StalledServer {
  // The client's first bytes reach nginx, the rest of its handshake does not.
  explicit HandshakeStall(int nginxPort) : front(nginxPort, 100) {}
  int port() const override { return front.port(); }
  rtmptest::StallingFront front;
};

struct ConnectUnanswered : StalledServer {
  // The handshake, then the connect command read and never answered.
  ConnectUnanswered()
      : server([](rtmptest::ScriptedServer& s) {
          s.readCommand();
          while (!s.quitting()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }) {}
  int port() const override { return server.port(); }
  rtmptest::ScriptedServer server;
};

struct MidStreamStall : StalledServer {
  // nginx takes the stream's publish and its first media, then nothing more.
  explicit MidStreamStall(int nginxPort) : front(nginxPort, 6 << 10) {}
  int port() const override { return front.port(); }
  rtmptest::StallingFront front;
};

struct ClosedAtOnce : StalledServer {
  ClosedAtOnce() : server(false) {}
  int port() const override { return server.port(); }
  HostileServer server;
};

// A conversion of the meeting into an MP4 and, unless way is null, a live output beside it.
struct Beside {
  bool liveTaken = false;  // what the live output's set call said
  Conversion outcome;
  int pictures = -1;       // in the MP4
};

Beside convertBeside(const std::string& recording, const std::string& mp4, const LiveWay* way,
                     const std::string& url) {
  Beside b;
  IKpx2Player* p = IKpx2Player::create(recording, false);
  EXPECT_NE(p, nullptr);
  if (!p) return b;
  EXPECT_TRUE(p->setOutputFile(mp4, false));
  if (way) b.liveTaken = *way == LiveWay::kRtmpOutput ? p->setOutputRtmp(url) : p->setOutputFile(url, true);
  // Generous for a busy machine: the meeting's 2.5 s and the live output's bounded waits.
  b.outcome = mixtest::runTransfer(p, std::chrono::seconds(120));
  b.pictures = picturesIn(mp4);
  return b;
}

}  // namespace

TEST(MixedRtmpHostile, AServerThatTakesNothingEndsTheConversionWithNoData) {
  StreamedMeeting m("rtmphostile");
  ASSERT_NO_FATAL_FAILURE(m.write());
  for (bool garbage : {false, true}) {
    SCOPED_TRACE(garbage ? "garbage answer" : "closed at once");
    HostileServer server(garbage);
    IKpx2Player* p = IKpx2Player::create(m.rec.path, false);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->setOutputRtmp(streamUrl(server.port())));
    const mixtest::TransferOutcome o = mixtest::runTransfer(p, std::chrono::seconds(60));
    ASSERT_TRUE(o.finished);
    EXPECT_GT(server.connections(), 0);
    mixtest::expectNoData(o);
  }
}

TEST(MixedRtmpHostile, AServerThatHoldsTheStreamNeverStallsTheConversion) {
  StreamedMeeting m("rtmphold");
  ASSERT_NO_FATAL_FAILURE(m.write());
  for (bool malformed : {false, true}) {
    SCOPED_TRACE(malformed ? "connect answered with a malformed string" : "silent");
    HoldingServer server(malformed);
    const std::string url = streamUrl(server.port());
    Conversion c;
    ASSERT_TRUE(convertInto(m.rec.path, url, c)) << "the conversion did not end";
    EXPECT_GT(server.connections(), 0);
    mixtest::expectNoData(c);
    // Stopped while it runs, it ends as well.
    Conversion cancelled;
    ASSERT_TRUE(convertInto(m.rec.path, url, cancelled, 500)) << "the cancel did not end";
    EXPECT_FALSE(cancelled.reported(100)) << cancelled.progressText();
  }
}

// A live output whose server stalls in the handshake, leaves its connect unanswered, stops
// reading mid-stream or closes every connection at once holds up no other output: the MP4 of
// the same conversion has every picture of the meeting (as many as without the live output),
// whichever way the live output was given. The conversion still tells the live output's
// failure (1007, never 100); a sound-only network file whose server failed its open was
// refused at once instead, its caller told, and the conversion is the MP4's alone.
TEST(MixedRtmpHostile, ALiveOutputsStalledServerCostsTheFileBesideItNoPicture) {
  testutil::TempDir dir("rtmpbeside");
  rtmptest::Nginx nginx(dir.path());
  if (rtmptest::Nginx::modulePath().empty())
    GTEST_SKIP() << "nginx with the RTMP module is not installed (scripts/deps/rtmp.txt)";
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const recordings::MeetingRecording rec =
      recordings::writeMeetingRecording(dir.file("meeting"), recordings::smallMeeting(2500));
  ASSERT_TRUE(rec.ok) << rec.error;

  const Beside alone = convertBeside(rec.path, dir.file("alone.mp4"), nullptr, "");
  ASSERT_EQ(alone.outcome.result, 0) << alone.outcome.progressText();
  // The small meeting's 10 pictures a second for 2.5 s.
  ASSERT_GE(alone.pictures, 20);

  struct Case {
    const char* what;
    std::function<std::unique_ptr<StalledServer>()> make;
  } servers[] = {
      {"stalls during the handshake", [&] { return std::unique_ptr<StalledServer>(new HandshakeStall(nginx.port())); }},
      {"accepts and never answers connect", [] { return std::unique_ptr<StalledServer>(new ConnectUnanswered()); }},
      {"stalls mid-stream", [&] { return std::unique_ptr<StalledServer>(new MidStreamStall(nginx.port())); }},
      {"closes at once", [] { return std::unique_ptr<StalledServer>(new ClosedAtOnce()); }},
  };
  int n = 0;
  for (const LiveWay way : {LiveWay::kRtmpOutput, LiveWay::kNetworkFile}) {
    for (const Case& c : servers) {
      SCOPED_TRACE(std::string(way == LiveWay::kRtmpOutput ? "setOutputRtmp, " : "setOutputFile(rtmp://), ") +
                   c.what);
      std::unique_ptr<StalledServer> server = c.make();
      const std::string mp4 = dir.file("beside" + std::to_string(n) + ".mp4");
      const std::string url = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live/beside" +
                              std::to_string(n++);
      const Beside b = convertBeside(rec.path, mp4, &way, url);
      ASSERT_TRUE(b.outcome.finished) << "the conversion did not end";
      EXPECT_EQ(b.pictures, alone.pictures);
      // A live stream's set only begins its connection: it is always taken.
      if (way == LiveWay::kRtmpOutput) {
        EXPECT_TRUE(b.liveTaken);
      }
      if (b.liveTaken) {
        EXPECT_EQ(b.outcome.result, 1007);
        EXPECT_FALSE(b.outcome.reported(100)) << b.outcome.progressText();
        EXPECT_TRUE(b.outcome.reported(-1007)) << b.outcome.progressText();
      } else {
        EXPECT_EQ(b.outcome.result, 0) << b.outcome.progressText();
      }
    }
  }
}

// A cancel while the live output waits for a server that holds its handshake ends the
// conversion at once: the output's wait gives up then, not after its 5 s.
TEST(MixedRtmpHostile, ACancelEndsALiveOutputsWaitAtOnce) {
  StreamedMeeting m("rtmpcancelwait");
  ASSERT_NO_FATAL_FAILURE(m.write());
  HoldingServer server(false);
  IKpx2Player* p = IKpx2Player::create(m.rec.path, false);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->setOutputFile(m.dir.file("room.mp4"), false));
  ASSERT_TRUE(p->setOutputRtmp(streamUrl(server.port())));
  ASSERT_TRUE(p->transfer([](void*, int) {}, 100));
  // Generous for a busy machine; the server holds the handshake for as long as it likes.
  ASSERT_TRUE(rtmptest::waitFor([&] { return server.connections() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> ended{false};
  std::thread t([&] {
    p->cancel();
    IKpxTransfer::destroy(p);
    ended = true;
  });
  // At once: under the 5 s one step of the connection may wait. That step began when the server
  // took the connection, before the test saw it and slept 300 ms: a wait left to its time-out
  // would end about 4.7 s after the cancel. The cancel and the converter's destruction (its
  // threads joined, room.mp4 finished) are the machine's, and get all but that last part.
  const bool quick = rtmptest::waitFor([&] { return ended.load(); }, 4000);
  t.join();
  EXPECT_TRUE(quick) << "the cancel took "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                            .count()
                     << " ms";
}
