// A mixed conversion into a live stream whose server takes nothing (it closes every connection
// at once, or answers the handshake with garbage) ends with no-data, never with 100.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "meeting_recording.h"
#include "test_util.h"

namespace {

// A server on 127.0.0.1 that takes every connection and either closes it at once or sends
// garbage (reading what the client sends) and then closes it.
class HostileServer {
 public:
  explicit HostileServer(bool garbage) : garbage_(garbage) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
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
  }

  bool garbage_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace

TEST(MixedRtmpHostile, AServerThatTakesNothingEndsTheConversionWithNoData) {
  testutil::TempDir dir("rtmphostile");
  recordings::MeetingOptions o;
  o.participants = 1;
  o.durationMs = 2000;
  const recordings::MeetingRecording rec = recordings::writeMeetingRecording(dir.file("meeting"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  for (bool garbage : {false, true}) {
    SCOPED_TRACE(garbage ? "garbage answer" : "closed at once");
    HostileServer server(garbage);
    IKpx2Player* p = IKpx2Player::create(rec.path, false);
    ASSERT_NE(p, nullptr);
    std::mutex lock;
    std::condition_variable cv;
    bool finished = false;
    int result = -1;
    std::vector<int> progress;
    p->setFinishedCallback([&](void*, int r, const std::string&) {
      std::lock_guard<std::mutex> g(lock);
      result = r;
      finished = true;
      cv.notify_all();
    });
    ASSERT_TRUE(p->setOutputRtmp("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/key"));
    ASSERT_TRUE(p->transfer(
        [&](void*, int percent) {
          std::lock_guard<std::mutex> g(lock);
          progress.push_back(percent);
        },
        100));
    {
      std::unique_lock<std::mutex> g(lock);
      cv.wait_for(g, std::chrono::seconds(60), [&] { return finished; });
    }
    IKpxTransfer::destroy(p);
    ASSERT_TRUE(finished);
    EXPECT_GT(server.connections(), 0);
    EXPECT_EQ(result, kKpxNoData);
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 100) == progress.end());
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), -kKpxNoData) != progress.end());
  }
}
