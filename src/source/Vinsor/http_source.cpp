/*
 * Turns an http or https address into a byte stream that FFmpeg pulls through callbacks. Opening
 * parses the address, sends a GET on a fresh connection, reads the head and only then builds the
 * AVIOContext, because the head decides whether the stream is seekable. Reads then pass through
 * the answer's framing (chunks, a counted length, or neither) down to the socket or TLS layer,
 * with bytes read beyond a head line served first from a shared buffer. A seek that moves throws
 * the connection away and sends a new request, so the head parser is also what resets the body
 * state. Blocking waits on the socket go through one sliced poll loop, which is where a stop is
 * noticed.
 */
#include "http_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

extern "C" {
#include <libavformat/version.h>
#include <libavutil/base64.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "comm/comm_log.h"
#include "source_address.h"

namespace {

// A wait on the connection asks the interrupt callback this often.
constexpr int kWaitSliceMs = 100;
constexpr int kAvioBufferBytes = 32768;
// The version macro is expanded and joined to the prefix at compile time, so the value is a plain
// literal.
constexpr char kUserAgent[] = "Lavf/" AV_STRINGIFY(LIBAVFORMAT_VERSION);

// A text shorter than the prefix compares unequal rather than failing, so callers need no length
// check first.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }


std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a signed
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

// Other 3xx answers, such as 304, are not followed; they reach statusError and come out as
// AVERROR(EIO).
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// FFmpeg's codes for the answers it does not take, as its own reader gives them.
int statusError(int status) {
  switch (status) {
    case 400:
      return AVERROR_HTTP_BAD_REQUEST;
    case 401:
      return AVERROR_HTTP_UNAUTHORIZED;
    case 403:
      return AVERROR_HTTP_FORBIDDEN;
    case 404:
      return AVERROR_HTTP_NOT_FOUND;
    default:
      break;
  }
  // The codes with an error of their own were returned above, so 416, for example, becomes
  // AVERROR_HTTP_OTHER_4XX and 503 AVERROR_HTTP_SERVER_ERROR.
  if (status >= 400 && status < 500) return AVERROR_HTTP_OTHER_4XX;
  if (status >= 500) return AVERROR_HTTP_SERVER_ERROR;
  return AVERROR(EIO);
}

// The TLS layer's socket: sends never raise SIGPIPE at a peer that went away (OpenSSL's own
// socket layer writes with write(2)), and a socket that would block asks to be retried.
int bioWrite(BIO* bio, const char* data, int n) {
  // A retry flag left from an earlier call would make SSL_get_error take a real failure for a
  // socket that merely has to be waited for.
  BIO_clear_retry_flags(bio);
  const ssize_t r = ::send(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, static_cast<size_t>(n),
                           MSG_NOSIGNAL);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(r);
}

int bioRead(BIO* bio, char* data, int n) {
  BIO_clear_retry_flags(bio);
  const ssize_t r = ::recv(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, static_cast<size_t>(n), 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(r);
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so the flush
// must report success although nothing is buffered here.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Built once, on first use, and shared by all connections for the life of the process. Null when
// OpenSSL could not allocate it, which handshake checks.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vinsor socket");
    if (m) {
      BIO_meth_set_write(m, bioWrite);
      BIO_meth_set_read(m, bioRead);
      BIO_meth_set_ctrl(m, bioControl);
    }
    return m;
  }();
  return method;
}

// opaque is the HttpSource that open passed to avio_alloc_context, so the source must stay at its
// address while the context is in use.
int readCallback(void* opaque, uint8_t* buf, int size) { return static_cast<HttpSource*>(opaque)->read(buf, size); }

int64_t seekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<HttpSource*>(opaque)->seek(offset, whence);
}

}  // namespace

// One TCP connection, in TLS or not, whose waits are sliced and interruptible.
class HttpConnection {
 public:
  explicit HttpConnection(const AVIOInterruptCB& interrupt) : interrupt_(interrupt) {}
  ~HttpConnection() {
    // SSL_free also frees the BIO that SSL_set_bio handed over. That BIO has no destroy hook and
    // does not close the descriptor, so the socket is closed separately, after the TLS objects.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  int connect(const std::string& host, int port, bool tls) {
    // The name lookup below blocks without slices, so a stop already asked for is honoured before
    // it starts.
    if (interrupted()) return AVERROR_EXIT;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
      return AVERROR(EIO);
    int r = AVERROR(ECONNREFUSED);
    // Addresses are tried in the resolver's order until one connects. When none does, the error of
    // the last one tried is returned; an interrupt ends the loop at once instead of moving on to
    // the next address.
    for (addrinfo* a = found; a; a = a->ai_next) {
      r = connect_to(a);
      if (r == 0 || r == AVERROR_EXIT) break;
    }
    ::freeaddrinfo(found);
    if (r != 0) return r;
    return tls ? handshake(host) : 0;
  }

  int send(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      // Caps each piece at 1 MiB, so the count always fits the int that SSL_write takes.
      const int n = static_cast<int>(std::min<size_t>(data.size() - at, 1 << 20));
      int r = 0;
      if (ssl_) {
        // Cleared so that tls_wait can tell an error of this call from a value left by an earlier
        // one.
        errno = 0;
        r = SSL_write(ssl_, data.data() + at, n);
        if (r <= 0) {
          const int w = tls_wait(r);
          if (w < 0) return w;
          // at has not moved, so the next turn repeats the call with the same pointer and length,
          // as OpenSSL requires of a retried write.
          continue;
        }
      } else {
        r = static_cast<int>(::send(fd_, data.data() + at, n, MSG_NOSIGNAL));
        if (r < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
          const int w = wait(POLLOUT);
          if (w < 0) return w;
          continue;
        }
      }
      at += static_cast<size_t>(r);
    }
    return 0;
  }

  // Bytes as they come: their count, 0 at the connection's close, or an error.
  int recv(uint8_t* buf, int size) {
    while (true) {
      if (ssl_) {
        errno = 0;
        const int r = SSL_read(ssl_, buf, size);
        if (r > 0) return r;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        // A close without a TLS close message also counts as the connection's end. Whether the
        // body was complete is decided in HttpSource::read from the framing, not here.
        if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
        const int w = tls_wait(r);
        if (w < 0) return w;
        continue;
      }
      const ssize_t r = ::recv(fd_, buf, static_cast<size_t>(size), 0);
      if (r >= 0) return static_cast<int>(r);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
      const int w = wait(POLLIN);
      if (w < 0) return w;
    }
  }

 private:
  bool interrupted() const { return interrupt_.callback && interrupt_.callback(interrupt_.opaque) != 0; }

  // 0 once the socket is ready for events; AVERROR_EXIT when the interrupt callback says so.
  int wait(short events) {
    // There is no overall limit: a poll that times out just asks the callback again, so a silent
    // peer is waited for until the callback ends it. A socket in error or hung up also counts as
    // ready, and the caller's next socket call then reports the cause.
    while (true) {
      if (interrupted()) return AVERROR_EXIT;
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, kWaitSliceMs);
      if (r > 0) return 0;
      if (r < 0 && errno != EINTR) return AVERROR(errno);
    }
  }

  int connect_to(const addrinfo* a) {
    // Drops the socket of the previous address that failed, so that only one descriptor is held at
    // a time.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) return AVERROR(errno);
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return AVERROR(errno);
    const int w = wait(POLLOUT);
    if (w < 0) return w;
    // Writable only means that the attempt has finished. SO_ERROR holds its outcome, for example
    // ECONNREFUSED, or 0 when connected.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return AVERROR(errno);
    return error == 0 ? 0 : AVERROR(error);
  }

  // After an SSL call that did not complete: waits for what it needs; an error otherwise.
  int tls_wait(int result) {
    // The direction comes from OpenSSL, not from the caller: a TLS read may need the socket
    // writable, and a write may need it readable.
    const int e = SSL_get_error(ssl_, result);
    if (e == SSL_ERROR_WANT_READ) return wait(POLLIN);
    if (e == SSL_ERROR_WANT_WRITE) return wait(POLLOUT);
    if (e == SSL_ERROR_SYSCALL && errno != 0) return AVERROR(errno);
    // The error queue belongs to the thread, and entries left in it would distort what
    // SSL_get_error says about later calls.
    ERR_clear_error();
    return AVERROR(EIO);
  }

  int handshake(const std::string& host) {
    // As FFmpeg's own TLS reader by default: encrypted, the peer's certificate not checked.
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return AVERROR(ENOMEM);
    // A server that closes without a TLS close message ends the connection like any other.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl_ = SSL_new(ctx_);
    BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
    if (!ssl_ || !bio) {
      // Only the BIO is freed here, since no SSL object owns it yet; ssl_ and ctx_ are left to the
      // destructor.
      BIO_free(bio);
      return AVERROR(ENOMEM);
    }
    // The descriptor itself travels in the data pointer, and bioWrite and bioRead cast it back.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    in6_addr literal{};
    // The server name extension carries DNS names only, so it is left out when the host is an IPv4
    // or IPv6 literal. An in6_addr is large enough for either result.
    if (::inet_pton(AF_INET, host.c_str(), &literal) != 1 && ::inet_pton(AF_INET6, host.c_str(), &literal) != 1)
      SSL_set_tlsext_host_name(ssl_, host.c_str());
    while (true) {
      errno = 0;
      const int r = SSL_connect(ssl_);
      if (r == 1) return 0;
      const int w = tls_wait(r);
      if (w < 0) return w;
    }
  }

  const AVIOInterruptCB interrupt_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

bool HttpSource::handles(const std::string& address) {
  return (startsWith(address, "http://") || startsWith(address, "https://")) && !isStreamUrl(address.c_str());
}

HttpSource::HttpSource(const std::string& address, const AVIOInterruptCB& interrupt, std::function<void()> progress)
    : address_(address), interrupt_(interrupt), progress_(std::move(progress)) {}

HttpSource::~HttpSource() {
  if (avio_) {
    // The buffer is freed through the context because FFmpeg may have replaced the one open
    // allocated, and avio_context_free does not free it.
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
}

bool HttpSource::parse(const std::string& address, Address* out) {
  Address a;
  size_t at = 0;
  if (startsWith(address, "https://")) {
    a.tls = true;
    at = 8;
  } else if (startsWith(address, "http://")) {
    at = 7;
  } else {
    return false;
  }
  // The authority is cut off before '@' and ':' are looked for, so those characters in a path or
  // query are not mistaken for a user or a port.
  const size_t authority_end = address.find_first_of("/?#", at);
  std::string authority = address.substr(at, authority_end == std::string::npos ? std::string::npos : authority_end - at);
  std::string rest = authority_end == std::string::npos ? std::string() : address.substr(authority_end);
  // The last '@' is the separator, so a password may contain one itself.
  const size_t user_end = authority.rfind('@');
  if (user_end != std::string::npos) {
    a.user = authority.substr(0, user_end);
    authority.erase(0, user_end + 1);
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    a.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    a.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return false;
  a.port = a.tls ? 443 : 80;
  // An empty port, as in "host:", keeps the scheme's default. Otherwise the whole text must be a
  // number from 1 to 65535: "80x" fails because strtol stops at the x.
  if (!port.empty()) {
    char* end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    if (*end != '\0' || p <= 0 || p > 65535) return false;
    a.port = static_cast<int>(p);
  }
  const size_t fragment = rest.find('#');
  if (fragment != std::string::npos) rest.erase(fragment);
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  a.target = rest;
  *out = a;
  return true;
}

std::string HttpSource::resolve(const std::string& location) const {
  if (location.find("://") != std::string::npos) return location;
  const std::string scheme = current_.tls ? "https:" : "http:";
  if (startsWith(location, "//")) return scheme + location;
  const bool v6 = current_.host.find(':') != std::string::npos;
  const std::string origin =
      scheme + "//" + (v6 ? "[" + current_.host + "]" : current_.host) + ":" + std::to_string(current_.port);
  if (startsWith(location, "/")) return origin + location;
  // A relative location replaces what follows the last slash of the path, with the query removed
  // first because it may hold slashes too. From target "/a/b?x=/y", the location "c" gives "/a/c".
  std::string path = current_.target.substr(0, current_.target.find('?'));
  path.erase(path.rfind('/') + 1);
  return origin + path + location;
}

int HttpSource::open() {
  if (!parse(address_, &current_)) return AVERROR(EINVAL);
  const int r = request(0);
  if (r < 0) return r;
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAvioBufferBytes));
  if (!buffer) return AVERROR(ENOMEM);
  // From here the context holds the buffer; only when this call fails does it have to be freed
  // directly.
  avio_ = avio_alloc_context(buffer, kAvioBufferBytes, 0, this, readCallback, nullptr, seekCallback);
  if (!avio_) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  // Tells the demuxer whether it may jump about, as found from the answer to the first request.
  avio_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;
  return 0;
}

int HttpSource::request(int64_t offset) {
  for (int redirects = 0;; ++redirects) {
    // Each turn, redirects included, uses a new connection, and the bytes left from the old one
    // are dropped so that they are not parsed as the new head.
    connection_ = std::make_unique<HttpConnection>(interrupt_);
    pending_.clear();
    int r = connection_->connect(current_.host, current_.port, current_.tls);
    if (r < 0) return r;
    const bool v6 = current_.host.find(':') != std::string::npos;
    const bool default_port = current_.port == (current_.tls ? 443 : 80);
    std::string text = "GET " + current_.target + " HTTP/1.1\r\n";
    text += "User-Agent: " + std::string(kUserAgent) + "\r\n";
    text += "Accept: */*\r\n";
    // The first request asks for the whole body as a range too: a server that serves ranges
    // says so with its answer (206), and the source is seekable.
    text += "Range: bytes=" + std::to_string(offset) + "-\r\n";
    // Matches the one request sent per connection; nothing here reuses one.
    text += "Connection: close\r\n";
    text += "Host: " + (v6 ? "[" + current_.host + "]" : current_.host) +
            (default_port ? std::string() : ":" + std::to_string(current_.port)) + "\r\n";
    if (!current_.user.empty()) {
      std::vector<char> b64(AV_BASE64_SIZE(current_.user.size()));
      if (av_base64_encode(b64.data(), static_cast<int>(b64.size()),
                           reinterpret_cast<const uint8_t*>(current_.user.data()), static_cast<int>(current_.user.size())))
        text += "Authorization: Basic " + std::string(b64.data()) + "\r\n";
    }
    text += "\r\n";
    r = connection_->send(text);
    if (r < 0) return r;
    int status = 0;
    std::string location;
    r = read_head(&status, &location, offset);
    if (r < 0) return r;
    // For a 2xx answer read_head has already set up the body state, so read can start right away.
    if (!isRedirect(status)) return status >= 200 && status < 300 ? 0 : statusError(status);
    // redirects is 0 on the first request, so eight redirects are followed and a ninth ends with
    // AVERROR(EIO).
    if (location.empty() || redirects >= kMaxRedirects) return AVERROR(EIO);
    Address next;
    if (!parse(resolve(location), &next)) return AVERROR(EIO);
    if (current_.tls && !next.tls) {
      // What was asked for encrypted is never fetched in the clear.
      KZM_LOG_FUNC(LS_WARNING, "HttpSource::request") << "redirect from https to http refused.";
      return AVERROR(EPERM);
    }
    // Kept after the loop, so later seeks go straight to the address the redirects led to.
    current_ = next;
  }
}

int HttpSource::read_head(int* status, std::string* location, int64_t offset) {
  int64_t content_length = -1;
  int64_t range_start = -1;
  int64_t range_total = -1;
  bool ranges = false;
  chunked_ = false;
  size_t head_bytes = 0;
  std::string line;
  // Interim answers (1xx) come before the real one.
  do {
    const int r = read_line(&line);
    if (r < 0) return r;
    head_bytes += line.size() + 2;
    // "HTTP/1.1 200" is exactly 12 characters, with the status starting at index 9; anything
    // shorter could not hold one.
    if (!startsWith(line, "HTTP/") || line.size() < 12) return AVERROR_INVALIDDATA;
    *status = std::atoi(line.c_str() + 9);
    while (true) {
      const int h = read_line(&line);
      if (h < 0) return h;
      head_bytes += line.size() + 2;
      // The sum runs on over interim answers, so a server cannot extend the head without end by
      // sending more of them.
      if (head_bytes > kMaxHeadBytes) return AVERROR_INVALIDDATA;
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = lower(trim(line.substr(0, colon)));
      const std::string value = trim(line.substr(colon + 1));
      if (name == "content-length") {
        content_length = std::strtoll(value.c_str(), nullptr, 10);
      } else if (name == "transfer-encoding") {
        chunked_ = lower(value).find("chunked") != std::string::npos;
      } else if (name == "content-range") {
        // "bytes first-last/total" (the total may be "*")
        long long first = -1, last = -1;
        if (std::sscanf(value.c_str(), "bytes %lld-%lld", &first, &last) == 2) range_start = first;
        const size_t slash = value.find('/');
        if (slash != std::string::npos && value[slash + 1] != '*') range_total = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
      } else if (name == "accept-ranges") {
        ranges = lower(value).find("bytes") != std::string::npos;
      } else if (name == "location") {
        *location = value;
      }
    }
  } while (*status >= 100 && *status < 200);
  // For a redirect or an error the position, length and seekability of the body are left as they
  // were.
  if (*status < 200 || *status >= 300) return 0;

  chunk_left_ = 0;
  chunk_started_ = false;
  ending_ = Ending::kOpen;
  error_ = 0;
  // Chunked framing overrides a Content-Length, as HTTP/1.1 prescribes.
  if (chunked_) content_length = -1;
  // In a range answer length_ is the size of the whole body but remaining_ only that of this part.
  // For bytes 500-1233 of 1234, position_ is 500, length_ 1234 and remaining_ 734.
  if (*status == 206 && range_start >= 0) {
    position_ = range_start;
    length_ = range_total;
    seekable_ = true;
  } else {
    position_ = 0;
    length_ = content_length;
    seekable_ = ranges && length_ > 0;
  }
  remaining_ = content_length;
  // An empty body is ended here, because a read of 0 bytes would return 0 and be taken for a
  // connection that closed early.
  if (!chunked_ && remaining_ == 0) ending_ = Ending::kWhole;
  // A server that sent the body from its start rather than the range asked for: the bytes
  // before the range are dropped.
  uint8_t drop[4096];
  // Goes through read, so that position_ and the framing counters stay in step. A body that ends
  // before the offset is an error, since the position asked for was not reached.
  while (position_ < offset) {
    const int r = read(drop, static_cast<int>(std::min<int64_t>(sizeof(drop), offset - position_)));
    if (r < 0) return r == AVERROR_EOF ? AVERROR(EIO) : r;
  }
  return 0;
}

int HttpSource::raw_read(uint8_t* buf, int size) {
  // read_line receives up to 4096 bytes at a time, so the start of the body may already be here.
  // May return less than asked for, without going to the socket for the rest.
  if (!pending_.empty()) {
    const int n = static_cast<int>(std::min<size_t>(pending_.size(), static_cast<size_t>(size)));
    std::memcpy(buf, pending_.data(), static_cast<size_t>(n));
    pending_.erase(0, static_cast<size_t>(n));
    return n;
  }
  if (!connection_) return 0;
  return connection_->recv(buf, size);
}

int HttpSource::read_line(std::string* line) {
  line->clear();
  while (true) {
    // Lines are split at the line feed and a carriage return before it is optional. What follows
    // the line stays in pending_ for the next read_line or raw_read.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return 0;
    }
    // Bounds the memory a peer can take by sending bytes without a line end.
    if (pending_.size() > kMaxHeadBytes) return AVERROR_INVALIDDATA;
    if (!connection_) return AVERROR(EIO);
    uint8_t buf[4096];
    const int r = connection_->recv(buf, sizeof(buf));
    if (r < 0) return r;
    // The connection closed inside the head or the chunked framing.
    if (r == 0) return AVERROR(EIO);
    pending_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(r));
    if (progress_) progress_();
  }
}

// Closes the connection and returns code, so that callers can end and return in one step. The code
// of a cut is kept, and each later read repeats it.
int HttpSource::end_with(Ending ending, int code) {
  ending_ = ending;
  if (ending == Ending::kCut) error_ = code;
  connection_.reset();
  pending_.clear();
  return code;
}

int HttpSource::read(uint8_t* buf, int size) {
  if (ending_ == Ending::kCut) return error_;
  if (ending_ != Ending::kOpen) return AVERROR_EOF;
  if (size <= 0) return 0;
  int64_t wanted = size;
  if (chunked_) {
    // At a chunk boundary the next size is read first. For "5", "hello", "0" and an empty line:
    // "5" sets chunk_left_ to 5; after "hello" the line end closing the chunk is read as an empty
    // line, then "0" leads to the trailer, whose empty line makes the answer whole.
    if (chunk_left_ == 0) {
      std::string line;
      // The line end that closes the chunk before.
      int r = chunk_started_ ? read_line(&line) : 0;
      if (r == 0 && chunk_started_ && !line.empty()) r = AVERROR_INVALIDDATA;
      if (r == 0) r = read_line(&line);
      if (r == AVERROR_EXIT) return r;
      if (r < 0) return end_with(Ending::kCut, r);
      char* end = nullptr;
      // Sizes are hexadecimal, and parsing stops at the first other character, so a chunk
      // extension is ignored: "1a;x=y" gives 26.
      const long long n = std::strtoll(line.c_str(), &end, 16);
      if (end == line.c_str() || n < 0) return end_with(Ending::kCut, AVERROR_INVALIDDATA);
      chunk_started_ = true;
      if (n == 0) {
        // The last chunk; its trailer lines end with an empty one.
        do {
          r = read_line(&line);
        } while (r == 0 && !line.empty());
        if (r == AVERROR_EXIT) return r;
        if (r < 0) return end_with(Ending::kCut, r);
        return end_with(Ending::kWhole, AVERROR_EOF);
      }
      chunk_left_ = n;
    }
    // Never reads beyond the chunk, so the framing lines after it do not end up in the caller's
    // buffer.
    wanted = std::min<int64_t>(wanted, chunk_left_);
  } else if (remaining_ >= 0) {
    wanted = std::min<int64_t>(wanted, remaining_);
  }
  const int r = raw_read(buf, static_cast<int>(wanted));
  // An interrupt is not an end of the answer: ending_ stays kOpen and the connection is kept.
  if (r == AVERROR_EXIT) return r;
  if (r < 0) return end_with(Ending::kCut, r);
  if (r == 0) {
    // With neither chunks nor a length, the close is the only end there is.
    if (!chunked_ && remaining_ < 0) return end_with(Ending::kUnframed, AVERROR_EOF);
    // Closed short of the length announced, or of the last chunk.
    return end_with(Ending::kCut, AVERROR(EIO));
  }
  position_ += r;
  if (chunked_) chunk_left_ -= r;
  if (!chunked_ && remaining_ >= 0) {
    remaining_ -= r;
    // The bytes just read are still returned; the next call finds the ending set and gives
    // AVERROR_EOF.
    if (remaining_ == 0) end_with(Ending::kWhole, 0);
  }
  if (progress_) progress_();
  return r;
}

void HttpSource::read_to_end(int64_t limit) {
  uint8_t drop[4096];
  // Reading also stops at an error or an interrupt, so ending() can still be kOpen afterwards, as
  // it can when the limit runs out.
  while (ending_ == Ending::kOpen && limit > 0) {
    const int r = read(drop, static_cast<int>(std::min<int64_t>(sizeof(drop), limit)));
    if (r <= 0) break;
    limit -= r;
  }
}

int64_t HttpSource::seek(int64_t offset, int whence) {
  // A query for the size, not a move, so it is answered before the flag is stripped and whence is
  // compared.
  if (whence == AVSEEK_SIZE) return length_ >= 0 ? length_ : AVERROR(ENOSYS);
  whence &= ~AVSEEK_FORCE;
  int64_t target = offset;
  if (whence == SEEK_CUR) {
    target = position_ + offset;
  } else if (whence == SEEK_END) {
    if (length_ < 0) return AVERROR(ENOSYS);
    target = length_ + offset;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  // Asking for the current position costs no request, and works on an answer that is not seekable
  // as well.
  if (target == position_ && ending_ == Ending::kOpen) return target;
  if (!seekable_) return AVERROR(ESPIPE);
  // A range starting at or past the end would be refused by the server, so the move is only
  // recorded: with a length of 1000, a seek to 1000 succeeds and the next read gives AVERROR_EOF.
  // A later seek back sends a request as usual.
  if (length_ >= 0 && target >= length_) {
    // Nothing is left to ask for beyond the end.
    connection_.reset();
    pending_.clear();
    position_ = target;
    ending_ = Ending::kWhole;
    return target;
  }
  const int r = request(target);
  if (r < 0) {
    // The old connection is already gone, so the source is marked as cut and later reads return
    // this error.
    end_with(Ending::kCut, r);
    return r;
  }
  return position_;
}
