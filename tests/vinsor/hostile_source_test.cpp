// The player under sources that misbehave: servers on 127.0.0.1 that accept and stay silent,
// begin a handshake or an answer and never finish it, answer endless garbage or stall in the
// middle of a file or cut it short, a pipe without a writer, and a
// caller that starts, seeks and stops the real FFmpeg source at every moment of its open.
// A call that never returns is caught by a watchdog that ends the test program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CJvk2Player.h"
#include "FFmpegPlayer.h"
#include "PlainPlayerSupport.h"
#include "VinsorTestSupport.h"
#include "source_address.h"
#include "vinsor_api.h"

namespace {

using vinsortest::PlainCollector;
using vinsortest::join;
using vinsortest::runFfmpeg;
using vinsortest::waitFor;
using Clock = std::chrono::steady_clock;

// Time allowed on top of a time-out of the player, for a loaded machine.
constexpr int kSlackMs = 15000;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs body and gives its length in ms. A body still running after limit_ms is a hang that
// no later assertion could report: the test program ends with a failure.
int64_t runBounded(const std::string& what, int64_t limit_ms, const std::function<void()>& body) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const Clock::time_point start = Clock::now();
  std::thread([body, done] {
    body();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::milliseconds(limit_ms)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", what.c_str(), static_cast<long long>(limit_ms));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return msSince(start);
}

// A TCP server on 127.0.0.1 (a port of the system's choice) that misbehaves in one of these
// ways, on every connection, until it is destroyed.
class HostileServer {
 public:
  enum class Mode {
    kSilent,   // accepts, reads, never answers
    kGarbage,  // answers an HTTP header, then random bytes without end
    kStall,    // answers an HTTP header for the whole body, sends its first part, then nothing
    kHalfRtmpHandshake,  // takes the RTMP client's first handshake part, sends half its own, then nothing
    kHalfRtspAnswer,     // takes an RTSP request, sends the first lines of an answer, then nothing
    // answer an HTTP header for the whole body, send its first part, then:
    kCutReset,              // reset the connection
    kCutClose,              // close the connection
    kCutCloseAnnounced,     // close the connection, as the header said it would ("Connection: close")
    kCutResetListenerGone,  // reset the connection, its listener closed at the first accept
    kPaced,                 // send the whole body steadily over pace_ms (set_pace), then close
  };

  // How an answer frames the body it sends (kStall and the cut modes).
  enum class Framing {
    kLength,       // "Content-Length"
    kChunked,      // "Transfer-Encoding: chunked" in chunks of kChunkBytes, the last zero-length one after all
    kReadToClose,  // HTTP/1.0 without a length: the body ends where the connection closes
  };
  static constexpr size_t kChunkBytes = 4096;

  HostileServer(Mode mode, std::string body = std::string(), size_t sent = 0, Framing framing = Framing::kLength)
      : mode_(mode), framing_(framing), body_(std::move(body)), sent_(sent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "the test server could not listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~HostileServer() {
    stop_.store(true);
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& t : connections_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }

  // The time a kPaced server takes for its body; set before the first connection.
  void set_pace(int64_t pace_ms) { pace_ms_.store(pace_ms); }

  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return accepted_.load(); }

 private:
  bool waitFd(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void acceptLoop() {
    while (!stop_.load()) {
      if (!waitFd(fd_, POLLIN)) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      accepted_.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(lock_);
        connections_.emplace_back([this, c] {
          serve(c);
          ::close(c);
        });
      }
      if (mode_ == Mode::kCutResetListenerGone) {
        // No second connection (a reconnection, a request for the rest) finds anyone.
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }

  // The peer gets a reset where it waits for more.
  static void resetOnClose(int c) {
    const linger abort{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }

  // Sends all of data unless the server stops; false when the peer went away.
  bool sendAll(int c, const char* data, size_t n) {
    while (n > 0 && !stop_.load()) {
      if (!waitFd(c, POLLOUT)) continue;
      const ssize_t w = ::send(c, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void readRequest(int c) {
    std::string request;
    char buf[1024];
    while (!stop_.load() && request.find("\r\n\r\n") == std::string::npos) {
      if (!waitFd(c, POLLIN)) continue;
      const ssize_t r = ::recv(c, buf, sizeof(buf), 0);
      if (r <= 0) return;
      request.append(buf, static_cast<size_t>(r));
    }
  }

  void idle(int c) {
    char buf[1024];
    while (!stop_.load())
      if (waitFd(c, POLLIN) && ::recv(c, buf, sizeof(buf), 0) <= 0) return;
  }

  // Reads exactly n bytes unless the server stops; false when the peer went away first.
  bool readExactly(int c, size_t n) {
    char buf[1024];
    while (n > 0 && !stop_.load()) {
      if (!waitFd(c, POLLIN)) continue;
      const ssize_t r = ::recv(c, buf, std::min(n, sizeof(buf)), 0);
      if (r <= 0) return false;
      n -= static_cast<size_t>(r);
    }
    return n == 0;
  }

  std::string answerHead() const {
    std::string head = framing_ == Framing::kReadToClose ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: video/mp4\r\n";
    if (framing_ == Framing::kLength) head += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    if (framing_ == Framing::kChunked) head += "Transfer-Encoding: chunked\r\n";
    if (mode_ == Mode::kCutCloseAnnounced) head += "Connection: close\r\n";
    return head + "\r\n";
  }

  // The first sent_ bytes of the body in the answer's framing. A chunked body cut inside a
  // chunk announces the whole chunk; only the whole body is followed by the last chunk.
  std::string framedBody() const {
    if (framing_ != Framing::kChunked) return body_.substr(0, sent_);
    std::string out;
    char size[32];
    for (size_t at = 0; at < sent_; at += kChunkBytes) {
      const size_t n = std::min(kChunkBytes, body_.size() - at);
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      out += size;
      out += body_.substr(at, std::min(n, sent_ - at));
      if (at + n <= sent_) out += "\r\n";
    }
    if (sent_ == body_.size()) out += "0\r\n\r\n";
    return out;
  }

  void serve(int c) {
    if (mode_ == Mode::kSilent) return idle(c);
    if (mode_ == Mode::kHalfRtmpHandshake) {
      // C0 and C1 (1 + 1536 bytes), then S0 and the first half of S1.
      const std::string half = std::string(1, '\x03') + std::string(768, '\0');
      if (readExactly(c, 1537) && sendAll(c, half.data(), half.size())) idle(c);
      return;
    }
    readRequest(c);
    if (mode_ == Mode::kHalfRtspAnswer) {
      const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
      if (sendAll(c, head.data(), head.size())) idle(c);
      return;
    }
    if (mode_ == Mode::kGarbage) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
      if (!sendAll(c, head.data(), head.size())) return;
      std::mt19937 random(7);
      std::vector<char> block(65536);
      while (!stop_.load()) {
        for (char& b : block) b = static_cast<char>(random());
        if (!sendAll(c, block.data(), block.size())) return;
      }
      return;
    }
    const std::string head = answerHead();
    const std::string sent = framedBody();
    if (mode_ == Mode::kPaced) {
      // Every 100 ms the share of the answer that is due by then, never a pause longer.
      if (!sendAll(c, head.data(), head.size())) return;
      const auto start = std::chrono::steady_clock::now();
      const int64_t pace = std::max<int64_t>(pace_ms_.load(), 1);
      size_t done = 0;
      while (done < sent.size() && !stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count();
        const size_t due = std::min(sent.size(), static_cast<size_t>(sent.size() * std::min(elapsed, pace) / pace));
        if (due > done && !sendAll(c, sent.data() + done, due - done)) return;
        done = std::max(done, due);
      }
      return;
    }
    if (!sendAll(c, head.data(), head.size()) || !sendAll(c, sent.data(), sent.size())) return;
    if (mode_ == Mode::kStall) return idle(c);
    // The client takes what was sent before the connection ends; a wait for the machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (mode_ == Mode::kCutReset || mode_ == Mode::kCutResetListenerGone) resetOnClose(c);
  }

  const Mode mode_;
  const Framing framing_;
  const std::string body_;
  const size_t sent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> pace_ms_{0};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> connections_;  // guarded by lock_
};

CJvk2Player* core(PlainCollector& p) { return dynamic_cast<CJvk2Player*>(p.player()); }

class HostileSourceTest : public ::testing::Test {
 protected:
  // A 2 s 320x240 H.264 file (no B-frames) with AAC sound, its index at the front.
  std::string makeClip(const std::string& name) {
    const std::string path = dir_.file(name);
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-bf", "0", "-g", "25", "-c:a",
               "aac", "-shortest", "-movflags", "+faststart", path});
    return path;
  }
  testutil::TempDir dir_{"vinsor-hostile"};
};

// A reader or a seek that looked at the state before a stop and a new play finds a source
// that is allocated but not opened yet: neither reads nor seeks in it. The player's threads
// never run here, so the open stays at that point.
TEST_F(HostileSourceTest, ASourceNotOpenedYetIsNeitherReadNorSought) {
  const std::string clip = makeClip("clip.mp4");
  auto* player = new rtc::RefCountedObject<FFmpegPlayer>("unopened");
  player->AddRef();
  ASSERT_TRUE(player->asyncPlay(clip, nullptr));
  ASSERT_EQ(CJvk2Player::kOpening, player->state());
  EXPECT_FALSE(player->read_data()) << "nothing is read from a source still opening";
  EXPECT_FALSE(player->setCurPosition(0)) << "no seek in a source still opening";
  EXPECT_FALSE(player->seek_time(0));
  player->stop();
  EXPECT_EQ(CJvk2Player::kInit, player->state());
  player->Release();
}

// The controller's lock and the source's lock are always taken in one order: starting,
// seeking and stopping the real source at every moment of its open and play never hangs.
TEST_F(HostileSourceTest, AsyncPlaySeekAndStopAtAnyMomentNeverHang) {
  const std::string clip = makeClip("clip.mp4");
  IJvk2Player* player = IJvk2Player::create("hostile-locks");
  ASSERT_NE(nullptr, player);
  auto* controller = dynamic_cast<CJvk2Player*>(player);
  std::atomic<int> opened{0};
  std::atomic<int> ended{0};
  player->setResultCb([&](void*, int, const std::string&) { ended.fetch_add(1); });
  player->getVideoDataListener()->setOutputCb(reinterpret_cast<const uint8_t*>("t"),
                                              [](unsigned, const unsigned char*, unsigned, unsigned, unsigned, int,
                                                 bool, unsigned char, const unsigned char*) {});
  constexpr int kRounds = 150;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    // The stop lands at a different moment of the open (or the play) in every round.
    const int delay_us = (i * 997) % 40000;
    runBounded("round " + std::to_string(i), 60000, [&] {
      player->asyncPlay(clip, [&](void*, int code, const std::string&) {
        if (code == 0) opened.fetch_add(1);
      });
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      if (i % 3 == 1) player->setCurPosition(1000);
      if (i % 5 == 2) player->getPlayingInfo();
      player->stop();
    });
    ASSERT_EQ(CJvk2Player::kInit, controller->state());
  }
  // The same with plays that reached their streams: a seek and a stop during delivery.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    runBounded("playing round " + std::to_string(i), 60000, [&] {
      const int before = opened.load();
      player->asyncPlay(clip, [&](void*, int code, const std::string&) {
        if (code == 0) opened.fetch_add(1);
      });
      waitFor([&] { return opened.load() > before; }, std::chrono::seconds(20));
      player->setCurPosition(500 + 100 * i);
      player->stop();
    });
  }
  EXPECT_GE(opened.load(), 10) << "opens went through between the stops";
  runBounded("destroy", 60000, [&] { IJvk2Player::destroy(player); });
}

// An asynchronous open that a new play cuts short belongs to no play any more: its end is told
// to nobody, and the new play, its own function and its pictures are untouched by it.
TEST_F(HostileSourceTest, AnOpenCutShortByANewPlayIsToldToNobody) {
  const std::string clip = makeClip("after-cut-open.mp4");
  HostileServer silent(HostileServer::Mode::kSilent);
  PlainCollector p("open-cut-short");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  std::atomic<int> first_told{0};
  std::atomic<int> second_told{0};
  std::atomic<int> second_code{1};
  ASSERT_TRUE(p.player()->asyncPlay(silent.url("http", "/slow.mp4"),
                                    [&](void*, int, const std::string&) { first_told.fetch_add(1); }));
  // The worker is inside the open, waiting for the silent server.
  ASSERT_TRUE(waitFor([&] { return silent.connections() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(p.player()->asyncPlay(clip, [&](void*, int code, const std::string&) {
    second_code.store(code);
    second_told.fetch_add(1);
  }));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(0, p.endCode());
  EXPECT_EQ(0, first_told.load()) << "the cut open is told to nobody";
  EXPECT_EQ(1, second_told.load());
  EXPECT_EQ(0, second_code.load());
  EXPECT_FALSE(p.video().empty()) << "the new play plays";
}

struct NetworkCase {
  const char* name;
  HostileServer::Mode mode;
  const char* scheme;
  bool probe;  // GetFilePlayingInfo rather than playFile
  // A live address: playFile takes it at once and opens it in the background; the result
  // callback tells how the open ended.
  bool live = false;
};

// Every network open and read has a bound: playFile and GetFilePlayingInfo return (with a
// failure) after the open time-out at the latest, whatever the server does. A live source whose
// server connects but never completes its handshake or its answer is reported as a failure
// within the same bound, and the player never says it plays it.
TEST_F(HostileSourceTest, NetworkOpensOfSilentAndGarbageServersEndWithinTheOpenTimeout) {
  const std::vector<NetworkCase> cases = {
      {"play, silent http", HostileServer::Mode::kSilent, "http", false},
      {"play, silent tcp", HostileServer::Mode::kSilent, "tcp", false},
      {"probe, silent http", HostileServer::Mode::kSilent, "http", true},
      {"probe, silent tcp", HostileServer::Mode::kSilent, "tcp", true},
      {"probe, endless garbage", HostileServer::Mode::kGarbage, "http", true},
      {"play, endless garbage", HostileServer::Mode::kGarbage, "http", false},
      {"live, silent rtsp", HostileServer::Mode::kSilent, "rtsp", false, true},
      {"live, rtsp answer begun and never finished", HostileServer::Mode::kHalfRtspAnswer, "rtsp", false, true},
      {"live, silent rtmp", HostileServer::Mode::kSilent, "rtmp", false, true},
      {"live, rtmp handshake begun and never finished", HostileServer::Mode::kHalfRtmpHandshake, "rtmp", false,
       true},
  };
  std::vector<std::unique_ptr<HostileServer>> servers;
  std::vector<std::unique_ptr<PlainCollector>> players;
  std::vector<std::atomic<int64_t>> lengths(cases.size());
  std::vector<std::atomic<int>> answers(cases.size());
  std::vector<std::atomic<bool>> seen_playing(cases.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    servers.push_back(std::make_unique<HostileServer>(cases[i].mode));
    players.push_back(std::make_unique<PlainCollector>(std::string("hostile-net-") + std::to_string(i)));
  }
  // The cases run side by side: each waits for the same time-out, a probe case twice in a row
  // (two probes, each with its own bound and slack).
  runBounded("the network opens", 2 * (FFmpegPlayer::kOpenTimeoutMs + kSlackMs), [&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      runs.emplace_back([&, i] {
        const std::string url =
            servers[i]->url(cases[i].scheme, std::string(cases[i].scheme) == "rtmp" ? "/live/x" : "/x.mp4");
        const Clock::time_point start = Clock::now();
        if (cases[i].probe) {
          // Each probe on its own is bounded by the one open time-out.
          char text[512];
          int size = sizeof(text);
          GetFilePlayingInfo(url.c_str(), text, &size);
          lengths[i].store(msSince(start));
          const Clock::time_point second = Clock::now();
          IJvk2Player::_PlayingInfo info = IJvk2Player::getFilePlayingInfo(url);
          lengths[i].store(std::max<int64_t>(lengths[i].load(), msSince(second)));
          answers[i].store(info.hasVideo || info.hasAudio || info.duration != 0 ? 1 : 0);
        } else if (cases[i].live) {
          if (!players[i]->play(url)) {
            answers[i].store(-1);  // not even taken
            return;
          }
          // Watched until the result comes: the state must never have been playing.
          while (players[i]->ends() == 0 && msSince(start) < FFmpegPlayer::kOpenTimeoutMs + kSlackMs) {
            if (players[i]->player()->isPlaying()) seen_playing[i].store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          lengths[i].store(msSince(start));
          answers[i].store(players[i]->ends() > 0 && players[i]->endCode() == 0 ? 1 : 0);
        } else {
          answers[i].store(players[i]->play(url) ? 1 : 0);
          lengths[i].store(msSince(start));
        }
      });
    }
    for (auto& t : runs) t.join();
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_GE(servers[i]->connections(), 1) << "the server was reached";
    EXPECT_EQ(0, answers[i].load()) << "nothing was opened or found";
    EXPECT_LE(lengths[i].load(), FFmpegPlayer::kOpenTimeoutMs + kSlackMs);
    if (cases[i].live) {
      EXPECT_EQ(1, players[i]->ends()) << "the failed open is reported once";
      EXPECT_NE(0, players[i]->endCode()) << "and as a failure";
      EXPECT_FALSE(seen_playing[i].load()) << "an open that never finished was never playing";
      EXPECT_EQ(CJvk2Player::kInit, core(*players[i])->state());
    }
    if (!cases[i].probe) {
      EXPECT_NE(0, core(*players[i])->resultCode());
    }
  }
}

// The probe of a file has one deadline for its whole work (the open time-out): a probe cut
// off by it, here by a download that stalls after its first part, reports nothing rather than
// what it had found by then as the file's information.
TEST_F(HostileSourceTest, AProbeCutOffByItsDeadlineReportsNothing) {
  const std::string clip = makeClip("probe.mp4");
  const std::string ts = dir_.file("probe.ts");
  runFfmpeg({"-i", clip, "-c", "copy", "-f", "mpegts", ts});
  const std::string body = testutil::readFile(ts);
  ASSERT_GT(body.size(), 20000u);
  HostileServer server(HostileServer::Mode::kStall, body, body.size() / 8);
  IJvk2Player::_PlayingInfo info{};
  const int64_t took = runBounded("the probe of a stalled download", FFmpegPlayer::kOpenTimeoutMs + kSlackMs,
                                  [&] { info = IJvk2Player::getFilePlayingInfo(server.url("http", "/probe.ts")); });
  EXPECT_GE(took, FFmpegPlayer::kOpenTimeoutMs - 100) << "the deadline, not the data, ended the probe";
  EXPECT_FALSE(info.hasVideo);
  EXPECT_FALSE(info.hasAudio);
  EXPECT_EQ(0, info.duration);
  EXPECT_EQ(0u, info.width);
}

// A pipe without a writer would block its open in the kernel: the player refuses it.
// The open options of a live source whose open failed are not carried to the next source: a
// file played next opens with its own, and loses none of its first pictures to the live
// source's low-delay options (which keep no packet that the probe of the streams reads).
TEST_F(HostileSourceTest, AFailedLiveOpenLeavesNoOptionsToTheNextSource) {
  const std::string file = dir_.file("after-live.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "0", "-g",
             "25", file});
  // A port nothing listens on: the live open fails at its first connection.
  int closed_port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
    closed_port = ntohs(a.sin_port);
    ::close(fd);
  }
  PlainCollector p("options-after-live");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play("rtsp://127.0.0.1:" + std::to_string(closed_port) + "/none"));
  ASSERT_TRUE(p.waitEnd(FFmpegPlayer::kOpenTimeoutMs + kSlackMs));
  EXPECT_NE(0, p.endCode()) << "the live open failed";
  p.clear();
  ASSERT_TRUE(p.play(file));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(0, p.endCode());
  EXPECT_EQ(50u, p.video().size()) << "every picture of the file";
}

TEST_F(HostileSourceTest, APipeWithoutWriterIsRefusedAtOnce) {
  const std::string fifo = dir_.file("pipe.mp4");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  PlainCollector p("hostile-fifo");
  for (const std::string& name : {fifo, "file:" + fifo}) {
    SCOPED_TRACE(name);
    runBounded("playFile of a pipe", FFmpegPlayer::kOpenTimeoutMs, [&] { EXPECT_FALSE(p.play(name)); });
    EXPECT_EQ(FFmpegPlayer::kResultNotRegularFile, core(p)->resultCode());
    runBounded("getFilePlayingInfo of a pipe", FFmpegPlayer::kOpenTimeoutMs, [&] {
      const auto info = IJvk2Player::getFilePlayingInfo(name);
      EXPECT_FALSE(info.hasVideo || info.hasAudio);
    });
  }
  EXPECT_TRUE(isLocalNonRegularFile(dir_.path())) << "a folder is no file either";
  EXPECT_FALSE(isLocalNonRegularFile(dir_.file("missing.mp4"))) << "a missing file is FFmpeg's to report";
}

// An HTTP download that stalls in the middle: a stop interrupts the blocked read and returns
// before the read time-out could have freed it; left alone, the play ends with an error.
TEST_F(HostileSourceTest, AStopInterruptsAReadBlockedOnAStalledDownload) {
  const std::string clip = makeClip("stall.mp4");
  const std::string body = testutil::readFile(clip);
  ASSERT_GT(body.size(), 10000u);
  HostileServer server(HostileServer::Mode::kStall, body, body.size() / 3);
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "left alone");
    PlainCollector p(stop ? "hostile-stall-stop" : "hostile-stall-end");
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play(server.url("http", "/stall.mp4")));
    ASSERT_TRUE(waitFor([&] { return !p.video().empty(); }));
    // The reader has taken all there is once what it read stops growing.
    uint64_t last = 0;
    ASSERT_TRUE(waitFor([&] {
      const uint64_t now = p.player()->getStats().videoBytesRead;
      const bool still = now == last;
      last = now;
      if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return still;
    }));
    if (stop) {
      const int64_t took = runBounded("stopFile", FFmpegPlayer::kReadTimeoutMs + kSlackMs, [&] { stopFile(p.handle()); });
      EXPECT_LT(took, FFmpegPlayer::kReadTimeoutMs) << "the stop, not the read time-out, ended the read";
      EXPECT_EQ(CJvk2Player::kInit, core(p)->state());
    } else {
      EXPECT_TRUE(p.waitEnd(FFmpegPlayer::kReadTimeoutMs + kSlackMs)) << "a stalled read ends the play";
      EXPECT_NE(0, p.endCode()) << "a download cut short is no normal end";
    }
  }
}

// The byte position of the first packet of a file whose time is at least at_us from its
// start, and the length its container states; 0 when there is none.
size_t firstPacketFrom(const std::string& path, int64_t at_us, int64_t* stated_us) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
  size_t position = 0;
  if (avformat_find_stream_info(ic, nullptr) >= 0) {
    *stated_us = ic->duration;
    const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(ic, packet) >= 0) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const int64_t us = av_rescale_q(ts, ic->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q) - start;
      const int64_t pos = packet->pos;
      av_packet_unref(packet);
      if (ts != AV_NOPTS_VALUE && us >= at_us && pos > 0) {
        position = static_cast<size_t>(pos);
        break;
      }
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&ic);
  return position;
}

// An HTTP download cut short lost the rest, whatever its answer's framing (a length, chunks,
// or a body read to the connection's close) and however it ends: on a chunk boundary, inside a
// chunk, closed as announced ("Connection: close"), reset, or reset with nobody left to ask for
// the rest. It ends with an error, never with the 0 of a whole file; a whole download ends with
// 0 and every picture. A chunked answer without its last zero-length chunk is cut whatever its
// media (an MPEG-TS promises nothing of its own). Where the framing cannot tell (a body read to
// close has no end of its own), the media does: an MP4's index lists every sample, a Matroska
// or FLV file states its length, which the media delivered must reach to the millisecond (a
// last picture's interval counted), so that an FLV cut 0.1 s before its end is no whole file.
TEST_F(HostileSourceTest, ADownloadCutShortEndsWithAnErrorAndAWholeOneNormally) {
  using Mode = HostileServer::Mode;
  using Framing = HostileServer::Framing;
  // 8 s at 15 pictures a second: 120 pictures; the MP4's index at the front.
  const std::string mp4 = dir_.file("cut.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=8", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=8", "-c:v", "libx264", "-bf", "0", "-g", "15", "-c:a",
             "aac", "-shortest", "-movflags", "+faststart", mp4});
  const std::string mkv = dir_.file("cut.mkv");
  runFfmpeg({"-i", mp4, "-c", "copy", mkv});
  const std::string ts = dir_.file("cut.ts");
  runFfmpeg({"-i", mp4, "-c", "copy", "-f", "mpegts", ts});
  const std::string flv = dir_.file("cut.flv");
  runFfmpeg({"-i", mp4, "-c", "copy", flv});
  struct Body {
    const char* name;
    std::string bytes;
    std::vector<Framing> framings;
  };
  const Body bodies[] = {
      {"mp4", testutil::readFile(mp4), {Framing::kLength, Framing::kChunked, Framing::kReadToClose}},
      // A length tells a cut whatever the media; the media's own promise is tried where none is sent.
      {"mkv", testutil::readFile(mkv), {Framing::kChunked, Framing::kReadToClose}},
      // MPEG-TS promises nothing: only a framing tells (read to close, nothing does).
      {"ts", testutil::readFile(ts), {Framing::kLength, Framing::kChunked}},
  };
  for (const Body& body : bodies) ASSERT_GT(body.bytes.size(), 20 * HostileServer::kChunkBytes) << body.name;

  struct Ending {
    const char* name;
    Mode mode;
    bool whole;
    size_t beyond_boundary;  // bytes sent after the last chunk boundary before the middle
  };
  const Ending endings[] = {
      {"whole, then closed", Mode::kCutClose, true, 0},
      {"whole, then closed as announced", Mode::kCutCloseAnnounced, true, 0},
      {"cut on a chunk boundary, then closed", Mode::kCutClose, false, 0},
      {"cut inside a chunk, then closed", Mode::kCutClose, false, 1000},
      {"cut inside a chunk, then closed as announced", Mode::kCutCloseAnnounced, false, 1000},
      {"cut inside a chunk, then reset", Mode::kCutReset, false, 1000},
      {"cut inside a chunk, then reset with the listener gone", Mode::kCutResetListenerGone, false, 1000},
  };
  struct Case {
    std::string name;
    std::unique_ptr<HostileServer> server;
    std::unique_ptr<PlainCollector> player;
    bool whole;
    std::atomic<bool> ended{false};
  };
  std::vector<std::unique_ptr<Case>> cases;
  auto add = [&](const std::string& name, Mode mode, const std::string& body, size_t sent, Framing framing) {
    auto c = std::make_unique<Case>();
    c->name = name;
    c->whole = sent == body.size();
    c->server = std::make_unique<HostileServer>(mode, body, sent, framing);
    c->player = std::make_unique<PlainCollector>("hostile-cut-" + std::to_string(cases.size()));
    setVideoOutPutCodec(c->player->handle(), vexo::ovk::kI420);
    cases.push_back(std::move(c));
  };
  const char* framing_names[] = {"a length", "chunks", "read to close"};
  for (const Body& b : bodies) {
    for (const Framing f : b.framings) {
      for (const Ending& e : endings) {
        const size_t boundary = b.bytes.size() / 2 / HostileServer::kChunkBytes * HostileServer::kChunkBytes;
        add(std::string(b.name) + " in " + framing_names[static_cast<int>(f)] + ", " + e.name, e.mode, b.bytes,
            e.whole ? b.bytes.size() : boundary + e.beyond_boundary, f);
      }
    }
  }
  // An FLV cut short of the length it states by 0.5 s or less, inside a tag (and a chunk).
  const std::string flv_body = testutil::readFile(flv);
  for (const Framing f : {Framing::kChunked, Framing::kReadToClose}) {
    const std::string in = std::string("flv in ") + framing_names[static_cast<int>(f)];
    add(in + ", whole", Mode::kCutClose, flv_body, flv_body.size(), f);
    for (const int short_ms : {100, 300, 500}) {
      int64_t stated_us = 0;
      const size_t tag = firstPacketFrom(flv, 8000000 - 1000 * int64_t{short_ms}, &stated_us);
      ASSERT_GT(tag, 0u);
      ASSERT_NEAR(8000000, stated_us, 100000) << "the FLV states its length";
      size_t cut = tag + 100;
      if (cut % HostileServer::kChunkBytes == 0) ++cut;
      add(in + ", cut " + std::to_string(short_ms) + " ms before its stated end", Mode::kCutClose, flv_body, cut, f);
    }
  }
  // An MPEG-TS read to the close promises nothing, neither its end nor its length: the
  // connection's close cannot tell a whole one from one broken off, so neither is taken whole.
  const size_t first_promiseless = cases.size();
  for (const Ending& e : endings) {
    const std::string& b = bodies[2].bytes;
    const size_t boundary = b.size() / 2 / HostileServer::kChunkBytes * HostileServer::kChunkBytes;
    add(std::string("ts in read to close, ") + e.name, e.mode, b, e.whole ? b.size() : boundary + e.beyond_boundary,
        Framing::kReadToClose);
  }
  const size_t end_promiseless = cases.size();
  // A file that is itself cut, sent whole in chunks: the length its header states tells.
  const std::string half_mkv = bodies[1].bytes.substr(0, bodies[1].bytes.size() / 2);
  add("half an mkv, sent whole in chunks", Mode::kCutClose, half_mkv, half_mkv.size(), Framing::kChunked);
  cases.back()->whole = false;
  // The plays run side by side at the pace of their media (8 s); the rest is for a loaded machine.
  const int limit_ms = 8000 + FFmpegPlayer::kReadTimeoutMs + kSlackMs;
  runBounded("the downloads", limit_ms + kSlackMs, [&] {
    std::vector<std::thread> plays;
    for (auto& c : cases) {
      plays.emplace_back([&c, limit_ms] {
        if (c->player->play(c->server->url("http", "/cut"))) c->ended.store(c->player->waitEnd(limit_ms));
      });
    }
    for (auto& t : plays) t.join();
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c->name);
    ASSERT_TRUE(c->ended.load()) << "the play opens and ends";
    if (i >= first_promiseless && i < end_promiseless) {
      // Cut short (-5) when closed in order; a reset tells its own failure.
      EXPECT_NE(0, c->player->endCode()) << "taken as a whole play";
    } else if (c->whole) {
      EXPECT_EQ(0, c->player->endCode()) << "a whole download ends normally";
      EXPECT_EQ(120u, c->player->video().size()) << "every picture of a whole download is played";
    } else {
      EXPECT_NE(0, c->player->endCode()) << "a download cut short is no normal end";
      EXPECT_LT(c->player->video().size(), 120u) << "a download cut short holds no whole play";
    }
  }
}

// A download without a length (read to the connection's close, or chunks that end whole) is
// told whole or cut by the MP4's index, which places every sample: a file that ends inside the
// last sample it lists, only part of that sample there, lost the rest of it and is no whole
// file, however the demuxer hands out that part; the whole file is.
TEST_F(HostileSourceTest, ADownloadWithoutALengthEndingInsideItsLastIndexedSampleIsCut) {
  using Mode = HostileServer::Mode;
  using Framing = HostileServer::Framing;
  // 2 s of pictures only, the last one a key picture: the file ends with a sample of some
  // thousand bytes.
  const std::string path = dir_.file("last-sample.mp4");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "0", "-g",
             "25", "-force_key_frames", "1.96", "-movflags", "+faststart", path});
  const std::string file = testutil::readFile(path);
  // The sample that ends last in the file, from the index.
  int64_t last_pos = -1, last_end = -1;
  {
    AVFormatContext* ic = nullptr;
    ASSERT_GE(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      for (int k = 0; k < avformat_index_get_entries_count(ic->streams[i]); ++k) {
        const AVIndexEntry* e = avformat_index_get_entry(ic->streams[i], k);
        if (e && e->pos + e->size > last_end) {
          last_pos = e->pos;
          last_end = e->pos + e->size;
        }
      }
    }
    avformat_close_input(&ic);
  }
  ASSERT_EQ(static_cast<int64_t>(file.size()), last_end) << "the index at the front, the last sample at the end";
  ASSERT_GT(last_end - last_pos, 200) << "a sample large enough to be cut inside";
  const size_t inside = static_cast<size_t>(last_pos + (last_end - last_pos) / 2);
  const struct {
    const char* what;
    std::string body;
    size_t sent;
    Framing framing;
    bool whole;
  } cases[] = {
      {"read to the close, whole", file, file.size(), Framing::kReadToClose, true},
      {"read to the close, ending inside the last sample", file, inside, Framing::kReadToClose, false},
      {"read to the close, one byte of the last sample missing", file, file.size() - 1, Framing::kReadToClose,
       false},
      {"chunks ending whole, of a file ending inside its last sample", file.substr(0, inside), inside,
       Framing::kChunked, false},
  };
  std::vector<std::unique_ptr<HostileServer>> servers;
  std::vector<std::unique_ptr<PlainCollector>> players;
  std::vector<std::atomic<bool>> ended(sizeof(cases) / sizeof(cases[0]));
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<HostileServer>(Mode::kCutClose, c.body, c.sent, c.framing));
    players.push_back(std::make_unique<PlainCollector>("hostile-last-" + std::to_string(players.size())));
    setVideoOutPutCodec(players.back()->handle(), vexo::ovk::kI420);
  }
  // The plays run side by side at the pace of their media (2 s); the rest is for a loaded machine.
  const int limit_ms = 2000 + FFmpegPlayer::kReadTimeoutMs + kSlackMs;
  runBounded("the downloads", limit_ms + kSlackMs, [&] {
    std::vector<std::thread> plays;
    for (size_t i = 0; i < players.size(); ++i) {
      plays.emplace_back([&, i] {
        if (players[i]->play(servers[i]->url("http", "/last"))) ended[i].store(players[i]->waitEnd(limit_ms));
      });
    }
    for (auto& t : plays) t.join();
  });
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(ended[i].load()) << "the play opens and ends";
    if (cases[i].whole)
      EXPECT_EQ(0, players[i]->endCode()) << "a whole download ends normally";
    else
      EXPECT_EQ(FFmpegPlayer::kResultInputCutShort, players[i]->endCode()) << "the last sample was cut";
  }
}

// A download whose server keeps delivering, however slowly, is never given up: only a read
// that waits kReadTimeoutMs without any data fails. Here a 640x480 MPEG-TS of 7 s comes at
// 12 KiB/s: 6 s of a flat picture (what the open probes) in a few seconds, then one key
// picture of noise of some 190 kB, which the play reaches about 10 s before all of it is
// there (the reader waits that long in one read while data keeps coming); then 1 s of that
// picture standing. The whole answer takes about 22 s, in each framing of a whole answer.
TEST_F(HostileSourceTest, ASourceThatKeepsDeliveringSlowlyIsNeverCutOff) {
  const std::string noise = dir_.file("noise.png");
  runFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=640x480:d=0.04,geq=lum='random(1)*255':cb=128:cr=128", "-frames:v", "1",
             noise});
  const std::string ts = dir_.file("slow.ts");
  runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=640x480:r=25:d=6", "-loop", "1", "-framerate", "25", "-t", "1", "-i",
             noise, "-filter_complex", "[0:v][1:v]concat=n=2:v=1,format=yuv420p", "-c:v", "libx264", "-preset",
             "veryfast", "-g", "250", "-bf", "0", "-force_key_frames", "6", "-f", "mpegts", ts});
  const std::string body = testutil::readFile(ts);
  constexpr size_t kBytesPerSecond = 12 * 1024;
  size_t largest = 0;
  for (const auto& packet : vinsortest::readPackets(ts, true)) largest = std::max(largest, packet.data.size());
  ASSERT_GT(largest, kBytesPerSecond * (FFmpegPlayer::kReadTimeoutMs / 1000) * 2)
      << "one picture takes twice the read time-out to arrive";
  const int64_t pace_ms = static_cast<int64_t>(body.size() * 1000 / kBytesPerSecond);

  struct Case {
    const char* name;
    HostileServer::Framing framing;
  };
  const Case cases[] = {{"a length", HostileServer::Framing::kLength}, {"chunks", HostileServer::Framing::kChunked}};
  std::vector<std::unique_ptr<HostileServer>> servers;
  std::vector<std::unique_ptr<PlainCollector>> players;
  std::vector<std::atomic<bool>> ended(std::size(cases));
  const int limit_ms = static_cast<int>(pace_ms) + 7000 + kSlackMs;
  runBounded("the slow downloads", limit_ms + kSlackMs, [&] {
    std::vector<std::thread> plays;
    for (size_t i = 0; i < std::size(cases); ++i) {
      servers.push_back(std::make_unique<HostileServer>(HostileServer::Mode::kPaced, body, body.size(), cases[i].framing));
      servers.back()->set_pace(pace_ms);
      players.push_back(std::make_unique<PlainCollector>("hostile-slow-" + std::to_string(i)));
      setVideoOutPutCodec(players.back()->handle(), vexo::ovk::kI420);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
      plays.emplace_back([&, i] {
        if (players[i]->play(servers[i]->url("http", "/slow.ts"))) ended[i].store(players[i]->waitEnd(limit_ms));
      });
    }
    for (auto& t : plays) t.join();
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(ended[i].load()) << "the play opens and ends";
    EXPECT_EQ(0, players[i]->endCode()) << "a source that kept delivering is whole";
    EXPECT_EQ(175u, players[i]->video().size()) << "every picture of 7 s at 25 a second";
  }
}

}  // namespace

// A header may claim any picture size: what lies beyond 3840x2160 is refused by the probe's
// decoders (bounded cost) and by the play with its result code, and no frame goes out with a
// size it does not have. A raw stream has no known length, and none is made up.
TEST_F(HostileSourceTest, PicturesBeyondTheLimitAreRefusedAndAnUnknownLengthReadsAsSuch) {
  using vinsortest::peakRssKb;
  using vinsortest::withPictureSize;
  const std::string raw = dir_.file("small.h264");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-profile:v",
             "baseline", "-g", "25", "-f", "h264", raw});
  const std::string stream = testutil::readFile(raw);
  ASSERT_FALSE(stream.empty());

  IJvk2Player::_PlayingInfo small = IJvk2Player::getFilePlayingInfo(raw);
  EXPECT_TRUE(small.hasVideo);
  EXPECT_EQ(320u, small.width);
  EXPECT_EQ(268435455, small.duration) << "a raw stream's length is unknown: 2^28 - 1 ms";
  {
    PlainCollector p("hostile-raw");
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play(raw));
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(0, p.endCode());
    EXPECT_EQ(100u, p.video().size());
    EXPECT_EQ(268435455, p.player()->getPlayingInfo().duration);
  }

  struct SizeCase {
    uint32_t width;
    uint32_t height;
  };
  for (const SizeCase c : {SizeCase{16000, 16000}, SizeCase{100000, 100000}, SizeCase{4096, 2304}})
  for (const char* container : {"h264", "flv"}) {
    // ffmpeg writes no FLV of a picture wider than H.264's levels allow.
    if (std::string(container) == "flv" && c.width > 16384) continue;
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + container);
    const std::string raw_big = dir_.file("big" + std::to_string(c.width) + ".h264");
    ASSERT_TRUE(testutil::writeFile(raw_big, withPictureSize(stream, c.width, c.height)));
    // An FLV file makes its streams only as it is read, as an RTMP stream does.
    const std::string path = dir_.file("big" + std::to_string(c.width) + "." + container);
    // Written without decoding: ffmpeg's -c copy probes the raw stream by decoding the huge
    // picture (30 s of processor time and 2.3 GB for 16000x16000, minutes on a busy machine).
    if (path != raw_big) {
      ASSERT_TRUE(vinsortest::writeH264(path, container, withPictureSize(stream, c.width, c.height),
                                        static_cast<int>(c.width), static_cast<int>(c.height)));
    }
    const long rss_before = peakRssKb();
    runBounded("the probe of a huge picture", FFmpegPlayer::kOpenTimeoutMs + kSlackMs,
               [&] { IJvk2Player::getFilePlayingInfo(path); });
    for (const uint32_t codec : {uint32_t{vexo::ovk::kI420}, uint32_t{vexo::ovk::kH264}}) {
      PlainCollector p("hostile-big");
      setVideoOutPutCodec(p.handle(), static_cast<int>(codec));
      runBounded("playFile of a huge picture", FFmpegPlayer::kOpenTimeoutMs + kSlackMs,
                 [&] { EXPECT_FALSE(p.play(path)); });
      EXPECT_EQ(FFmpegPlayer::kResultPictureRefused, core(p)->resultCode());
      EXPECT_TRUE(p.video().empty());
    }
    // One picture of 16000x16000 alone takes 384 MB; the probe used to take gigabytes.
    if (testutil::kThreadSanitizer) {
      std::printf("[  SKIPPED ] the peak memory: ThreadSanitizer's shadow grows with every byte touched\n");
      continue;
    }
    EXPECT_LT(peakRssKb() - rss_before, 300 * 1024) << "kB of peak memory";
  }
}
