// The player's own HTTP reader against a scripted server on 127.0.0.1: how each framing of an
// answer ends (whole, cut, or read to the connection's close) and how far redirects are followed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_source.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// A loopback server whose every connection gets the answer a function makes of the request's
// target, sent whole, after which the connection closes. It counts the requests it answered.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const std::string& target)> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "the test server could not listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~ScriptedServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  int requests() const { return requests_.load(); }

 private:
  static bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void loop() {
    while (!stop_.load()) {
      if (!ready(fd_, POLLIN)) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string request;
    char buf[1024];
    const Clock::time_point start = Clock::now();
    // A wait for the machine: the client sends its request at once.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() - start < std::chrono::seconds(20)) {
      if (stop_.load()) return;
      if (!ready(c, POLLIN)) continue;
      const ssize_t r = ::recv(c, buf, sizeof(buf), 0);
      if (r <= 0) return;
      request.append(buf, static_cast<size_t>(r));
    }
    const size_t from = request.find(' ') + 1;
    const std::string target = request.substr(from, request.find(' ', from) - from);
    requests_.fetch_add(1);
    const std::string answer = answer_(target);
    size_t at = 0;
    while (at < answer.size() && !stop_.load()) {
      if (!ready(c, POLLOUT)) continue;
      const ssize_t w = ::send(c, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return;
      at += static_cast<size_t>(w);
    }
    // The client reads what was sent before it sees the close.
    ::shutdown(c, SHUT_WR);
  }

  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Ends every wait of the reader after a bound generous for a loaded machine, so that a reader
// that waits for what never comes fails the test instead of holding it.
int pastDeadline(void* opaque) { return Clock::now() > *static_cast<Clock::time_point*>(opaque) ? 1 : 0; }

struct Reader {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  AVIOInterruptCB interrupt{pastDeadline, &deadline};
  HttpSource source;
  explicit Reader(const std::string& url) : source(url, interrupt, nullptr) {}

  // Reads the body to its end: the bytes, and the last read's result in *last.
  std::string readAll(int* last) {
    std::string body;
    uint8_t buf[1000];
    int r;
    while ((r = source.read(buf, sizeof(buf))) > 0) body.append(reinterpret_cast<const char*>(buf), size_t(r));
    *last = r;
    return body;
  }
};

std::string body(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i * 7) % 26);
  return b;
}

std::string chunked(const std::string& b, size_t chunk, bool last) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < b.size(); at += chunk) {
    const size_t n = std::min(chunk, b.size() - at);
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size + b.substr(at, n) + "\r\n";
  }
  if (last) out += "0\r\n\r\n";
  return out;
}

// An answer's framing tells how it ended: the length announced or the last chunk reached is
// whole; a connection that closes before either is cut (an error, never the end of a file);
// an answer without a length and without chunks is read to the close, which no framing tells
// whole or cut, whether all of it came or not; the media must tell then.
TEST(HttpSource, EachFramingEndsAsItTellsAndAnAnswerReadToTheCloseIsUnframed) {
  const std::string b = body(10000);
  const std::string half = b.substr(0, 4321);
  using Ending = HttpSource::Ending;
  const struct Case {
    const char* what;
    std::string answer;
    std::string arrives;
    Ending ending;
    int last;  // the last read's result
  } cases[] = {
      {"a length, all of it", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + b, b, Ending::kWhole, AVERROR_EOF},
      {"a length, cut", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + half, half, Ending::kCut,
       AVERROR(EIO)},
      {"chunks, the last one too", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(b, 3000, true),
       b, Ending::kWhole, AVERROR_EOF},
      {"chunks, without the last one", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(b, 3000, false),
       b, Ending::kCut, AVERROR(EIO)},
      {"read to the close, all of it", "HTTP/1.0 200 OK\r\n\r\n" + b, b, Ending::kUnframed, AVERROR_EOF},
      {"read to the close, cut", "HTTP/1.0 200 OK\r\n\r\n" + half, half, Ending::kUnframed, AVERROR_EOF},
      {"read to the close, announced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b, b, Ending::kUnframed,
       AVERROR_EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server([&c](const std::string&) { return c.answer; });
    Reader reader(server.url("/media"));
    ASSERT_EQ(0, reader.source.open());
    EXPECT_EQ(HttpSource::Ending::kOpen, reader.source.ending()) << "nothing of the body read yet";
    int last = 0;
    EXPECT_EQ(reader.readAll(&last), c.arrives);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(static_cast<int>(reader.source.ending()), static_cast<int>(c.ending));
    // The end stays what it was.
    uint8_t more[10];
    EXPECT_EQ(reader.source.read(more, sizeof(more)), c.last);
  }
}

// Redirects are followed up to their bound (kMaxRedirects) and not one further: a chain of that
// many plays, one longer fails with an error after asking no more than the bound allows, and a
// redirect to itself ends the same way instead of asking forever.
TEST(HttpSource, RedirectsAreFollowedUpToTheirBoundAndNoFurther) {
  const std::string b = body(500);
  // /hop/N redirects to /hop/N-1 (absolute and relative by turns); /hop/0 is the media;
  // /self redirects to itself.
  auto answer = [&b](const std::string& target) -> std::string {
    if (target == "/self") return "HTTP/1.1 302 Found\r\nLocation: /self\r\nContent-Length: 0\r\n\r\n";
    const int n = std::atoi(target.c_str() + 5);
    if (n == 0) return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    const std::string next = (n % 2 ? "/hop/" : "") + std::to_string(n - 1);
    return "HTTP/1.1 30" + std::string(n % 2 ? "1 Moved" : "7 Temporary") + "\r\nLocation: " + next +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  const int bound = HttpSource::kMaxRedirects;
  const struct Case {
    std::string target;
    bool plays;
    int requests;
  } cases[] = {
      {"/hop/0", true, 1},
      {"/hop/1", true, 2},
      {"/hop/" + std::to_string(bound), true, bound + 1},
      {"/hop/" + std::to_string(bound + 1), false, bound + 1},
      {"/hop/" + std::to_string(3 * bound), false, bound + 1},
      {"/self", false, bound + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ScriptedServer server(answer);
    Reader reader(server.url(c.target));
    const int opened = reader.source.open();
    EXPECT_EQ(server.requests(), c.requests);
    if (c.plays) {
      ASSERT_EQ(0, opened);
      int last = 0;
      EXPECT_EQ(reader.readAll(&last), b);
      EXPECT_EQ(static_cast<int>(reader.source.ending()), static_cast<int>(HttpSource::Ending::kWhole));
    } else {
      EXPECT_EQ(opened, AVERROR(EIO)) << "too many redirects";
      EXPECT_LT(Clock::now(), reader.deadline) << "the open ended by its own bound, not by the test's";
    }
  }
}

}  // namespace
