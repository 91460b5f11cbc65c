#pragma once
// The player's own reader of HTTP(S) downloads, under the demuxer as its AVIOContext.
// FFmpeg's HTTP reader (5.1) ends a chunked answer cut on a chunk boundary, or inside a chunk
// with "Connection: close", as it ends a whole one, and says nothing else of the answer's
// framing. This reader keeps how its answer ended: whole (the announced length reached, or the
// last zero-length chunk read), cut (the connection ended before either, or failed), or read
// to the connection's close, which no framing tells whole or cut.
//
// It speaks HTTP/1.1 over plain TCP or TLS (OpenSSL), follows redirects (never from https to
// http: what was asked for encrypted stays encrypted), and asks for the rest of a seekable
// answer with a Range request. Every wait (name resolution aside, as in FFmpeg's own TCP
// reader) is sliced and asks the interrupt callback between slices, so that the player's time-
// outs and stops reach it; each byte that arrives is told to the progress callback.
// HLS playlists are not read here: their demuxer opens its segments itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

class HttpConnection;

class HttpSource {
 public:
  enum class Ending {
    kOpen,      // the answer's end not reached yet
    kWhole,     // the length announced, or the last chunk, arrived
    kCut,       // the connection ended or failed short of what the framing promised
    kUnframed,  // read to the connection's close (no length, not chunked): whole or cut, unknown
  };

  // Whether the player reads the address itself: http and https downloads (not playlists).
  static bool handles(const std::string& address);

  HttpSource(const std::string& address, const AVIOInterruptCB& interrupt, std::function<void()> progress);
  ~HttpSource();
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  // Connects, sends the request, follows redirects and reads the answer's head. 0, or a
  // negative FFmpeg error (AVERROR_HTTP_* for an answer of 4xx or 5xx, AVERROR_EXIT when the
  // interrupt callback ended a wait).
  int open();
  // The AVIOContext over this source, made by open and owned here (freed with the source,
  // after the format context that uses it).
  AVIOContext* avio() const { return avio_; }

  // Up to size bytes of the body: their count, AVERROR_EOF at a whole end or at the close of
  // an answer read to close, else the error that cut the answer (AVERROR(EIO) for a
  // connection that closed short of what the framing promised).
  int read(uint8_t* buf, int size);
  // avio's seek: AVSEEK_SIZE gives the length (or an error when none was announced); a position
  // is reached by a new request for the rest, on a seekable answer only.
  int64_t seek(int64_t offset, int whence);

  Ending ending() const { return ending_; }
  // The body's length as the server announced it; -1 when it announced none.
  int64_t length() const { return length_; }
  // The answer was framed by a length (Content-Length, or a range's total).
  bool announced_length() const { return length_ >= 0 && !chunked_; }
  // Reads on, dropping at most limit bytes, until the answer's end is known (a demuxer that
  // stopped at the end of its media leaves the framing's end unread).
  void read_to_end(int64_t limit);

  // Redirects followed at most, as FFmpeg's own reader.
  static constexpr int kMaxRedirects = 8;
  // The longest head of an answer taken.
  static constexpr size_t kMaxHeadBytes = 64 * 1024;

 private:
  struct Address {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string target;  // path and query
    std::string user;    // "user:password", for Basic authentication
  };
  static bool parse(const std::string& address, Address* out);
  // The address a Location names, resolved against the current one.
  std::string resolve(const std::string& location) const;
  // One request for the body from offset on; follows redirects. 0 or an error.
  int request(int64_t offset);
  int read_head(int* status, std::string* location, int64_t offset);
  // A line of the head or of the chunked framing, without its line end.
  int read_line(std::string* line);
  // Raw bytes of the connection, buffered ones first. 0 at its close.
  int raw_read(uint8_t* buf, int size);
  int end_with(Ending ending, int code);

  std::string address_;
  Address current_;
  AVIOInterruptCB interrupt_;
  std::function<void()> progress_;
  std::unique_ptr<HttpConnection> connection_;
  std::string pending_;  // bytes read past a line
  AVIOContext* avio_ = nullptr;

  int64_t position_ = 0;   // of the body
  int64_t length_ = -1;
  int64_t remaining_ = -1;  // of a body framed by a length
  bool chunked_ = false;
  int64_t chunk_left_ = 0;
  bool chunk_started_ = false;
  bool seekable_ = false;
  Ending ending_ = Ending::kOpen;
  int error_ = 0;
};
