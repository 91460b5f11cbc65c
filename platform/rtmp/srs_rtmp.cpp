#include "srs_rtmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rtmp_session.h"
#include "rtmp_url.h"

namespace srsrtmp {

bool parseRtmpUrl(const std::string& url, RtmpUrl* out) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    std::string schema = url.substr(0, sep);
    std::transform(schema.begin(), schema.end(), schema.begin(), [](unsigned char c) { return std::tolower(c); });
    if (schema != "rtmp") return false;
    const std::string rest = url.substr(sep + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    std::string hostPort = rest.substr(0, slash);
    // A user part ("user:password@") names no host: the session connects to what follows it,
    // as libavformat does, and the credentials reach neither the name lookup nor the tcUrl.
    const size_t at = hostPort.rfind('@');
    if (at != std::string::npos) hostPort = hostPort.substr(at + 1);
    const std::string path = rest.substr(slash + 1);
    int port = 1935;
    const size_t colon = hostPort.rfind(':');
    if (colon != std::string::npos) {
        const std::string p = hostPort.substr(colon + 1);
        if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        port = std::stoi(p);
        if (port < 1 || port > 65535) return false;
        hostPort = hostPort.substr(0, colon);
    }
    if (hostPort.empty()) return false;
    const size_t appEnd = path.find_first_of("/?");
    const std::string app = path.substr(0, appEnd);
    if (app.empty()) return false;
    std::string stream;
    if (appEnd != std::string::npos) stream = path[appEnd] == '/' ? path.substr(appEnd + 1) : path.substr(appEnd);
    if (out) {
        out->schema = schema;
        out->host = hostPort;
        out->port = port;
        out->app = app;
        out->stream = stream;
        out->vhost = hostPort;
        const size_t v = url.find("vhost=");
        if (v != std::string::npos) {
            const size_t end = url.find_first_of("&/", v + 6);
            out->vhost = url.substr(v + 6, end == std::string::npos ? std::string::npos : end - v - 6);
        }
        out->tcUrl = schema + "://" + hostPort + ":" + std::to_string(port) + "/" + app;
    }
    return true;
}

namespace {

// ---- AMF0, the encoding of RTMP commands

enum AmfType : uint8_t {
    kAmfNumber = 0x00,
    kAmfBoolean = 0x01,
    kAmfString = 0x02,
    kAmfObject = 0x03,
    kAmfNull = 0x05,
    kAmfUndefined = 0x06,
    kAmfEcmaArray = 0x08,
    kAmfObjectEnd = 0x09,
    kAmfStrictArray = 0x0A,
    kAmfDate = 0x0B,
    kAmfLongString = 0x0C,
};

struct AmfValue {
    uint8_t type = kAmfUndefined;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<std::pair<std::string, AmfValue>> props;
    std::vector<AmfValue> items;

    const AmfValue* prop(const std::string& key) const {
        for (const auto& p : props)
            if (p.first == key) return &p.second;
        return nullptr;
    }
};

class AmfWriter {
public:
    std::vector<uint8_t> bytes;
    void number(double v) {
        bytes.push_back(kAmfNumber);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void string(const std::string& s) {
        bytes.push_back(kAmfString);
        key(s);
    }
    void null() { bytes.push_back(kAmfNull); }
    void beginObject() { bytes.push_back(kAmfObject); }
    // A property name inside an object (also the body of a string value).
    void key(const std::string& s) {
        const size_t n = std::min<size_t>(s.size(), 0xFFFF);
        bytes.push_back(static_cast<uint8_t>(n >> 8));
        bytes.push_back(static_cast<uint8_t>(n));
        bytes.insert(bytes.end(), s.begin(), s.begin() + static_cast<long>(n));
    }
    void endObject() {
        bytes.push_back(0);
        bytes.push_back(0);
        bytes.push_back(kAmfObjectEnd);
    }
};

// Values one command may hold. Every value takes one byte of the message but a hundred of
// memory: a server's message of megabytes of nulls would otherwise cost hundreds of them.
constexpr int kMaxAmfValues = 4096;

class AmfReader {
public:
    AmfReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool atEnd() const { return pos_ >= n_; }
    bool read(AmfValue* v, int depth = 0) {
        if (depth > 16 || pos_ >= n_ || ++values_ > kMaxAmfValues) return false;
        v->type = p_[pos_++];
        switch (v->type) {
            case kAmfNumber: {
                if (n_ - pos_ < 8) return false;
                uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits = (bits << 8) | p_[pos_++];
                std::memcpy(&v->number, &bits, 8);
                return true;
            }
            case kAmfBoolean:
                if (pos_ >= n_) return false;
                v->boolean = p_[pos_++] != 0;
                return true;
            case kAmfString:
                return str(&v->text, 2);
            case kAmfLongString:
                return str(&v->text, 4);
            case kAmfNull:
            case kAmfUndefined:
                return true;
            case kAmfDate:
                if (n_ - pos_ < 10) return false;
                pos_ += 10;
                return true;
            case kAmfEcmaArray:
                if (n_ - pos_ < 4) return false;
                pos_ += 4;
                return object(v, depth);
            case kAmfObject:
                return object(v, depth);
            case kAmfStrictArray: {
                if (n_ - pos_ < 4) return false;
                uint32_t count = 0;
                for (int i = 0; i < 4; ++i) count = (count << 8) | p_[pos_++];
                for (uint32_t i = 0; i < count; ++i) {
                    AmfValue item;
                    if (!read(&item, depth + 1)) return false;
                    v->items.push_back(std::move(item));
                }
                return true;
            }
            default:
                return false;  // a type commands never carry
        }
    }

private:
    bool str(std::string* s, int lenBytes) {
        if (n_ - pos_ < static_cast<size_t>(lenBytes)) return false;
        size_t len = 0;
        for (int i = 0; i < lenBytes; ++i) len = (len << 8) | p_[pos_++];
        if (n_ - pos_ < len) return false;
        s->assign(reinterpret_cast<const char*>(p_ + pos_), len);
        pos_ += len;
        return true;
    }
    bool object(AmfValue* v, int depth) {
        while (true) {
            std::string k;
            if (!str(&k, 2)) return false;
            if (k.empty() && pos_ < n_ && p_[pos_] == kAmfObjectEnd) {
                ++pos_;
                return true;
            }
            AmfValue item;
            if (!read(&item, depth + 1)) return false;
            v->props.emplace_back(std::move(k), std::move(item));
        }
    }

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    int values_ = 0;
};

// ---- RTMP messages

enum MessageType : uint8_t {
    kSetChunkSize = 1,
    kAbort = 2,
    kAck = 3,
    kUserControl = 4,
    kWindowAckSize = 5,
    kSetPeerBandwidth = 6,
    kAudio = 8,
    kVideo = 9,
    kAmf3Command = 17,
    kAmf0Command = 20,
};

// Chunk streams we send on.
constexpr int kCsidControl = 2;
constexpr int kCsidCommand = 3;
constexpr int kCsidAudio = 4;
constexpr int kCsidVideo = 6;
constexpr int kCsidStream = 5;

constexpr uint32_t kOutChunkSize = 4096;
// While the end of a stream waits for the server: how long between the small messages that
// give a server which acknowledges by its window something more to acknowledge, and the
// longest single wait, so that a cancel is seen soon.
constexpr int64_t kNudgeMs = 250;
constexpr int kWaitSliceMs = 50;
constexpr int kHandshakeSize = 1536;
// A command answer must come within this many messages, whatever else the server sends.
constexpr int kMaxMessagesPerAnswer = 256;
constexpr uint32_t kMaxMessageBytes = 4 * 1024 * 1024;

struct Message {
    uint8_t type = 0;
    uint32_t timestamp = 0;
    uint32_t streamId = 0;
    std::vector<uint8_t> payload;
};

// One incoming chunk stream: the message being assembled, whose header the chunks that follow
// carry on from.
struct ChunkState {
    Message message;
    uint32_t length = 0;
    uint32_t delta = 0;
    bool extended = false;
    bool started = false;
};

// The reading side of a session: what the server set (its chunk size, the bytes after which it
// wants an acknowledgement), the bytes read and acknowledged, its chunk streams being read, and
// the last acknowledgement it sent of what it read from us.
struct Inbound {
    uint32_t chunkSize = 128;
    uint32_t windowAckSize = 2500000;
    uint64_t bytes = 0;
    uint64_t lastAckAt = 0;
    std::map<int, ChunkState> chunkStreams;
    bool acknowledged = false;
    uint32_t acknowledgedBytes = 0;
    // The last read found the connection closed by the server (rather than broken).
    bool peerClosed = false;
};

void put24(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 24));
    put24(b, v);
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t get24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

int startCodeLength(const uint8_t* p, int n) {
    int zeros = 0;
    while (zeros < n && p[zeros] == 0) ++zeros;
    if (zeros < 2 || zeros >= n || p[zeros] != 1) return 0;
    return zeros + 1;
}

// One unit of an Annex-B buffer, without its start code.
struct Nalu {
    const uint8_t* data;
    int size;
};

std::vector<Nalu> splitAnnexB(const uint8_t* p, int n) {
    std::vector<Nalu> out;
    int pos = 0;
    while (pos < n) {
        const int sc = startCodeLength(p + pos, n - pos);
        if (sc == 0) break;
        const int begin = pos + sc;
        int end = n;
        for (int i = begin; i + 2 < n; ++i) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                end = i;
                break;
            }
        }
        int last = end;
        while (end < n && last > begin && p[last - 1] == 0) --last;  // zeros of the next start code
        if (last > begin) out.push_back({p + begin, last - begin});
        pos = last;
        if (end == n) break;
    }
    return out;
}

const int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct Session {
    RtmpUrl url;
    int fd = -1;
    // fd came connected from outside: the handshake takes it instead of connecting.
    bool socketGiven = false;
    int recvTimeoutMs = 10000;
    int sendTimeoutMs = 10000;
    bool handshaken = false;
    bool appConnected = false;
    bool published = false;
    // While an answer is awaited: when waiting for it ends (steady clock, ms); 0 = none.
    int64_t answerDeadline = 0;
    // While set (steady clock, ms), sends wait for room at most until then instead of the
    // send time limit.
    int64_t sendDeadline = 0;
    // Set from another thread: the waits (see srsrtmp::setCancel, finishSession) give up at once.
    const std::atomic<bool>* cancelled = nullptr;
    Inbound in;
    // Bytes handed to the connection after the handshake (what a server's acknowledgement
    // counts), and how many of them had gone when the stream was published.
    uint64_t sentBytes = 0;
    uint64_t publishedAt = 0;
    uint32_t streamId = 0;
    double nextTransaction = 1;

    // video
    std::vector<uint8_t> sps, pps;
    bool avcHeaderSent = false;
    // The picture being gathered: its units, length-prefixed, and what its slices told.
    struct PendingPicture {
        std::vector<uint8_t> units;
        bool hasSlice = false;
        bool key = false;
        uint32_t dts = 0, pts = 0;
    } pending;

    // audio
    std::vector<uint8_t> aacConfig;

    ~Session() {
        if (fd >= 0) ::close(fd);
    }

    // ---- bytes on the wire

    bool isCancelled() const { return cancelled && cancelled->load(); }

    // Waits until the connection is ready for events or the deadline passes (or a cancel
    // comes); true when it is ready.
    bool readyBy(short events, int64_t deadline) {
        while (!isCancelled()) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) return false;
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    int sendAll(const uint8_t* p, size_t n) {
        if (fd < 0) return SRS_ERR_STATE;
        while (n > 0) {
            // A session that can be cancelled waits for room in slices, each send at most the
            // send time limit (as the socket's own limit would), so that a cancel ends it.
            const int64_t deadline = sendDeadline != 0 ? sendDeadline : cancelled ? nowMs() + sendTimeoutMs : 0;
            if (deadline != 0 && !readyBy(POLLOUT, deadline)) return SRS_ERR_IO;
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | (deadline != 0 ? MSG_DONTWAIT : 0));
            if (w < 0 && (errno == EINTR || (deadline != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
                continue;
            if (w <= 0) return SRS_ERR_IO;
            p += w;
            n -= static_cast<size_t>(w);
            if (handshaken) sentBytes += static_cast<uint64_t>(w);
        }
        return 0;
    }

    int recvAll(uint8_t* p, size_t n) {
        if (fd < 0) return SRS_ERR_STATE;
        while (n > 0) {
            // A peer that sends a byte now and then would renew the per-read limit for ever;
            // and a single read must not outlast the answer's time either.
            if (answerDeadline != 0 && !readyBy(POLLIN, answerDeadline)) return SRS_ERR_IO;
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) in.peerClosed = true;
            if (r <= 0) return SRS_ERR_IO;
            p += r;
            n -= static_cast<size_t>(r);
            in.bytes += static_cast<uint64_t>(r);
        }
        return 0;
    }

    // Bytes handed to the connection that the server's system has not acknowledged; -1 when
    // the connection broke. A connection reset drops what it still held, so an empty queue then
    // tells nothing; a server that closed its side is still fine here (close-wait).
    int unacknowledged() const {
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
        tcp_info info{};
        len = sizeof(info);
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state != TCP_ESTABLISHED &&
            info.tcpi_state != TCP_CLOSE_WAIT)
            return -1;
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
        return queued;
    }

    // The server closed its side of the connection. Its system resets a connection that is
    // closed with bytes still unread, so an orderly close after which every byte sent has been
    // acknowledged means that the server read them all. Waits for that until the deadline.
    int closedAfterReading(int64_t deadline) {
        while (true) {
            const int queued = unacknowledged();
            if (queued < 0) return SRS_ERR_IO;
            if (queued == 0) return 0;
            if (nowMs() >= deadline || isCancelled()) return SRS_ERR_IO;
            ::poll(nullptr, 0, 10);
        }
    }

    void setTimeouts() {
        timeval rt{recvTimeoutMs / 1000, (recvTimeoutMs % 1000) * 1000};
        timeval st{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof(rt));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &st, sizeof(st));
    }

    int connectTcp() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const std::string port = std::to_string(url.port);
        if (::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return SRS_ERR_RESOLVE;
        int result = SRS_ERR_CONNECT;
        for (addrinfo* a = list; a && result != 0; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) continue;
            const int flags = ::fcntl(s, F_GETFL, 0);
            ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
            int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                // In slices, so that a cancel ends the wait at once.
                const int64_t deadline = nowMs() + recvTimeoutMs;
                pollfd pfd{s, POLLOUT, 0};
                int pr = 0;
                while (!isCancelled()) {
                    const int64_t left = deadline - nowMs();
                    if (left <= 0) break;
                    pr = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
                    if (pr > 0 || (pr < 0 && errno != EINTR)) break;
                }
                int err = 0;
                socklen_t len = sizeof(err);
                if (pr == 1 && !isCancelled() && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                    rc = 0;
            }
            if (rc != 0) {
                ::close(s);
                continue;
            }
            ::fcntl(s, F_SETFL, flags);
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            fd = s;
            setTimeouts();
            result = 0;
        }
        ::freeaddrinfo(list);
        return result;
    }

    // ---- chunks

    int writeMessage(int csid, uint8_t type, uint32_t timestamp, uint32_t sid, const uint8_t* payload, size_t len) {
        std::vector<uint8_t> out;
        out.reserve(len + 16 + len / kOutChunkSize * 5);
        const bool ext = timestamp >= 0xFFFFFF;
        out.push_back(static_cast<uint8_t>(csid & 0x3F));
        put24(out, ext ? 0xFFFFFF : timestamp);
        put24(out, static_cast<uint32_t>(len));
        out.push_back(type);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sid >> (8 * i)));  // little endian
        if (ext) put32(out, timestamp);
        size_t off = 0;
        while (true) {
            const size_t n = std::min<size_t>(kOutChunkSize, len - off);
            out.insert(out.end(), payload + off, payload + off + n);
            off += n;
            if (off >= len) break;
            out.push_back(static_cast<uint8_t>(0xC0 | (csid & 0x3F)));
            if (ext) put32(out, timestamp);
        }
        return sendAll(out.data(), out.size());
    }

    int writeControl(uint8_t type, uint32_t value) {
        std::vector<uint8_t> b;
        put32(b, value);
        return writeMessage(kCsidControl, type, 0, 0, b.data(), b.size());
    }

    // Reads chunks until one message is whole; protocol-control messages are handled here
    // and, unless controlToo, not returned.
    int readMessage(Message* msg, bool controlToo = false) {
        while (true) {
            // The receive time limit holds per read only: a server that keeps sending pings
            // or pieces of messages that never end would hold the step for ever.
            if (answerDeadline != 0 && nowMs() > answerDeadline) return SRS_ERR_IO;
            uint8_t b0;
            int rc = recvAll(&b0, 1);
            if (rc) return rc;
            const int fmt = b0 >> 6;
            int csid = b0 & 0x3F;
            if (csid == 0) {
                uint8_t b1;
                if ((rc = recvAll(&b1, 1))) return rc;
                csid = 64 + b1;
            } else if (csid == 1) {
                uint8_t b[2];
                if ((rc = recvAll(b, 2))) return rc;
                csid = 64 + b[0] + 256 * b[1];
            }
            ChunkState& st = in.chunkStreams[csid];
            uint8_t h[11];
            const int headerLen = fmt == 0 ? 11 : fmt == 1 ? 7 : fmt == 2 ? 3 : 0;
            if (headerLen && (rc = recvAll(h, static_cast<size_t>(headerLen)))) return rc;
            Message& m = st.message;
            if (fmt == 3 && !st.started && st.length == 0 && m.type == 0) return SRS_ERR_PROTOCOL;
            uint32_t field = 0;
            if (fmt <= 2) field = get24(h);
            if (fmt <= 1) {
                st.length = get24(h + 3);
                m.type = h[6];
                if (st.length > kMaxMessageBytes) return SRS_ERR_PROTOCOL;
            }
            if (fmt == 0) m.streamId = uint32_t(h[7]) | (uint32_t(h[8]) << 8) | (uint32_t(h[9]) << 16) | (uint32_t(h[10]) << 24);
            if (fmt <= 2) st.extended = field == 0xFFFFFF;
            if (st.extended) {
                uint8_t e[4];
                if ((rc = recvAll(e, 4))) return rc;
                if (fmt <= 2) field = get32(e);
            }
            if (!st.started) {
                if (fmt == 0) {
                    m.timestamp = field;
                    st.delta = 0;
                } else if (fmt <= 2) {
                    st.delta = field;
                    m.timestamp += field;
                } else {
                    m.timestamp += st.delta;
                }
                m.payload.clear();
                st.started = true;
            }
            const size_t want = std::min<size_t>(in.chunkSize, st.length - m.payload.size());
            const size_t at = m.payload.size();
            m.payload.resize(at + want);
            if (want && (rc = recvAll(m.payload.data() + at, want))) return rc;
            if (in.bytes - in.lastAckAt >= in.windowAckSize && in.windowAckSize > 0) {
                in.lastAckAt = in.bytes;
                if ((rc = writeControl(kAck, static_cast<uint32_t>(in.bytes)))) return rc;
            }
            if (m.payload.size() < st.length) continue;
            st.started = false;
            // The payload goes with the message; the header stays for the chunks that follow (the
            // next message's first chunk clears what is left of the payload).
            Message done = std::move(m);
            if ((rc = handleControl(done)) < 0) return rc;
            if (rc == 1 && !controlToo) continue;
            *msg = std::move(done);
            return 0;
        }
    }

    // 1 when the message was a protocol-control message and is done with.
    int handleControl(const Message& m) {
        switch (m.type) {
            case kSetChunkSize:
                if (m.payload.size() < 4) return SRS_ERR_PROTOCOL;
                in.chunkSize = get32(m.payload.data()) & 0x7FFFFFFF;
                if (in.chunkSize < 1 || in.chunkSize > kMaxMessageBytes) return SRS_ERR_PROTOCOL;
                return 1;
            case kWindowAckSize:
                if (m.payload.size() >= 4) in.windowAckSize = get32(m.payload.data());
                return 1;
            case kUserControl:
                // A ping request (event 6) is answered with a ping response carrying its time.
                if (m.payload.size() >= 6 && m.payload[0] == 0 && m.payload[1] == 6) {
                    std::vector<uint8_t> b{0, 7};
                    b.insert(b.end(), m.payload.begin() + 2, m.payload.begin() + 6);
                    const int rc = writeMessage(kCsidControl, kUserControl, 0, 0, b.data(), b.size());
                    if (rc) return rc;
                }
                return 1;
            case kAck:
                if (m.payload.size() >= 4) {
                    in.acknowledged = true;
                    in.acknowledgedBytes = get32(m.payload.data());
                }
                return 1;
            case kAbort:
            case kSetPeerBandwidth:
                return 1;
            default:
                return 0;
        }
    }

    // ---- commands

    static int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The awaited answer must come within the receive time limit, whatever else arrives.
    void awaitFromNow() { answerDeadline = nowMs() + recvTimeoutMs; }

    int sendCommand(const AmfWriter& w, uint32_t sid, int csid) {
        return writeMessage(csid, kAmf0Command, 0, sid, w.bytes.data(), w.bytes.size());
    }

    // The name of a command message and the values after it; false for any other message.
    static bool readCommand(const Message& m, AmfValue* name, std::vector<AmfValue>* vals) {
        if (m.type != kAmf0Command && m.type != kAmf3Command) return false;
        const uint8_t* p = m.payload.data();
        size_t n = m.payload.size();
        if (m.type == kAmf3Command && n > 0) {
            ++p;
            --n;
        }
        AmfReader r(p, n);
        if (!r.read(name) || name->type != kAmfString) return false;
        while (!r.atEnd()) {
            AmfValue v;
            if (!r.read(&v)) break;
            vals->push_back(std::move(v));
        }
        return true;
    }

    // The code of an onStatus command's information object; empty for any other message.
    static std::string statusCode(const AmfValue& name, const std::vector<AmfValue>& vals) {
        const AmfValue* code = name.text == "onStatus" && vals.size() >= 3 ? vals[2].prop("code") : nullptr;
        return code ? code->text : std::string();
    }

    // Waits for the answer to a transaction (or for an onStatus when status is set) and gives
    // its values after the name.
    int awaitAnswer(double transaction, bool status, std::vector<AmfValue>* values, bool* error) {
        for (int i = 0; i < kMaxMessagesPerAnswer; ++i) {
            Message m;
            const int rc = readMessage(&m);
            if (rc) return rc;
            AmfValue name;
            std::vector<AmfValue> vals;
            if (!readCommand(m, &name, &vals)) continue;
            if (status) {
                if (name.text != "onStatus" && name.text != "_error") continue;
                const AmfValue* info = vals.size() >= 3 ? &vals[2] : nullptr;
                const AmfValue* level = info ? info->prop("level") : nullptr;
                *error = name.text == "_error" || (level && level->text == "error");
                *values = std::move(vals);
                return 0;
            }
            if ((name.text == "_result" || name.text == "_error") && !vals.empty() &&
                vals[0].type == kAmfNumber && vals[0].number == transaction) {
                *error = name.text == "_error";
                *values = std::move(vals);
                return 0;
            }
        }
        return SRS_ERR_PROTOCOL;
    }

    int handshake() {
        if ((fd >= 0 && !socketGiven) || handshaken) return SRS_ERR_STATE;
        int rc = socketGiven ? 0 : connectTcp();
        socketGiven = false;  // one handshake per connection
        if (rc) return rc;
        std::vector<uint8_t> c0c1(1 + kHandshakeSize, 0);
        c0c1[0] = 3;
        const uint32_t now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        c0c1[1] = static_cast<uint8_t>(now >> 24);
        c0c1[2] = static_cast<uint8_t>(now >> 16);
        c0c1[3] = static_cast<uint8_t>(now >> 8);
        c0c1[4] = static_cast<uint8_t>(now);
        // Bytes 4..7 stay zero: that asks for the simple handshake, without digests.
        std::mt19937 gen(std::random_device{}());
        for (int i = 9; i < 1 + kHandshakeSize; ++i) c0c1[i] = static_cast<uint8_t>(gen());
        if ((rc = sendAll(c0c1.data(), c0c1.size()))) return rc;
        // The whole answer must come within the receive time limit.
        awaitFromNow();
        std::vector<uint8_t> s0s1(1 + kHandshakeSize);
        rc = recvAll(s0s1.data(), s0s1.size());
        if (!rc && s0s1[0] != 3) rc = SRS_ERR_PROTOCOL;
        // C2 echoes S1.
        if (!rc) rc = sendAll(s0s1.data() + 1, kHandshakeSize);
        std::vector<uint8_t> s2(kHandshakeSize);
        if (!rc) rc = recvAll(s2.data(), s2.size());
        answerDeadline = 0;
        if (rc) return rc;
        handshaken = true;
        return 0;
    }

    int connectApp() {
        if (!handshaken || appConnected) return SRS_ERR_STATE;
        int rc = writeControl(kSetChunkSize, kOutChunkSize);
        if (rc) return rc;
        AmfWriter w;
        const double tid = nextTransaction++;
        w.string("connect");
        w.number(tid);
        w.beginObject();
        w.key("app");
        w.string(url.app);
        w.key("flashVer");
        w.string("FMLE/3.0 (compatible; FMSc/1.0)");
        w.key("tcUrl");
        w.string(url.tcUrl);
        w.key("type");
        w.string("nonprivate");
        w.endObject();
        if ((rc = sendCommand(w, 0, kCsidCommand))) return rc;
        std::vector<AmfValue> vals;
        bool error = false;
        awaitFromNow();
        rc = awaitAnswer(tid, false, &vals, &error);
        answerDeadline = 0;
        if (rc) return rc;
        if (error) return SRS_ERR_PROTOCOL;
        appConnected = true;
        return 0;
    }

    int publish() {
        if (!appConnected || published) return SRS_ERR_STATE;
        if (url.stream.empty()) return SRS_ERR_ARG;
        AmfWriter cs;
        const double tid = nextTransaction++;
        cs.string("createStream");
        cs.number(tid);
        cs.null();
        int rc = sendCommand(cs, 0, kCsidCommand);
        if (rc) return rc;
        std::vector<AmfValue> vals;
        bool error = false;
        awaitFromNow();
        rc = awaitAnswer(tid, false, &vals, &error);
        answerDeadline = 0;
        if (rc) return rc;
        if (error || vals.size() < 3 || vals[2].type != kAmfNumber) return SRS_ERR_PROTOCOL;
        // The id comes from the server as a double: one that is no 32-bit stream id (negative,
        // fractional, too large, not a number) would not convert to one.
        const double id = vals[2].number;
        if (!(id >= 0 && id <= 4294967295.0) || id != std::floor(id)) return SRS_ERR_PROTOCOL;
        streamId = static_cast<uint32_t>(id);

        AmfWriter pub;
        pub.string("publish");
        pub.number(nextTransaction++);
        pub.null();
        pub.string(url.stream);
        pub.string("live");
        if ((rc = sendCommand(pub, streamId, kCsidStream))) return rc;
        awaitFromNow();
        rc = SRS_ERR_PROTOCOL;
        for (int i = 0; i < kMaxMessagesPerAnswer && !published; ++i) {
            const int got = awaitAnswer(0, true, &vals, &error);
            if (got) {
                rc = got;
                break;
            }
            if (error) break;
            const AmfValue* code = vals.size() >= 3 ? vals[2].prop("code") : nullptr;
            if (code && code->text == "NetStream.Publish.Start") {
                published = true;
                publishedAt = sentBytes;
                rc = 0;
            }
        }
        answerDeadline = 0;
        return rc;
    }

    // ---- the end of the stream

    // Whether the server's last acknowledgement counts at least this many of the bytes sent
    // after the handshake (the count has 32 bits and wraps).
    bool acknowledgedUpTo(uint64_t bytes) const {
        return in.acknowledged &&
               static_cast<uint32_t>(in.acknowledgedBytes - static_cast<uint32_t>(bytes)) < 0x80000000u;
    }

    // Bytes of the stream (sent since it was published) that the server's system has
    // acknowledged: they reached its side, though its program may not have read them.
    uint64_t mediaBytesAcknowledged() const {
        if (!published || fd < 0) return 0;
        // A server that closed its side takes nothing more.
        tcp_info info{};
        socklen_t len = sizeof(info);
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_ESTABLISHED)
            return 0;
        const int queued = unacknowledged();
        if (queued < 0) return 0;
        const uint64_t acked = sentBytes - std::min<uint64_t>(sentBytes, static_cast<uint64_t>(queued));
        return acked > publishedAt ? acked - publishedAt : 0;
    }

    // Sends the picture still held and ends the stream, then waits until the deadline for the
    // server to show that it read all of it. What a send hands to the connection reaches the
    // server's system, which takes it into its buffers whether or not the server reads: only
    // the server itself can tell. It does so when it answers the unpublish (FCUnpublish,
    // deleteStream), acknowledges every byte by the window (announced here as one byte, so
    // that every read of the server is acknowledged), or closes the connection in order after
    // reading everything (a system resets a connection closed with bytes unread). A server
    // reads in order, so any of these comes only after it read the whole stream.
    int endStream(int64_t deadline, std::string* how) {
        int rc = flushPicture();
        if (rc) {
            *how = "the last picture could not be sent";
            return rc;
        }
        const uint64_t streamBytes = sentBytes;
        const double unpublishId = nextTransaction++;
        const double deleteId = nextTransaction++;
        AmfWriter unpublish;
        unpublish.string("FCUnpublish");
        unpublish.number(unpublishId);
        unpublish.null();
        unpublish.string(url.stream);
        AmfWriter remove;
        remove.string("deleteStream");
        remove.number(deleteId);
        remove.null();
        remove.number(streamId);
        if ((rc = writeControl(kWindowAckSize, 1)) || (rc = sendCommand(unpublish, 0, kCsidCommand)) ||
            (rc = sendCommand(remove, 0, kCsidCommand))) {
            *how = "the end could not be sent";
            return rc;
        }
        // A server acknowledges when a read brings it past its window; the messages above may
        // all come in one read, so something more follows now and then.
        int64_t nextNudge = nowMs() + kNudgeMs;
        while (true) {
            if (acknowledgedUpTo(streamBytes)) {
                *how = "acknowledged every byte";
                return 0;
            }
            const int64_t now = nowMs();
            if (isCancelled() || now >= deadline) break;
            if (now >= nextNudge) {
                if ((rc = writeControl(kWindowAckSize, 1))) {
                    *how = "the connection broke";
                    return rc;
                }
                nextNudge = now + kNudgeMs;
            }
            if (!readyBy(POLLIN, std::min(deadline, nextNudge))) continue;
            Message m;
            if ((rc = readMessage(&m, true))) {
                if (!in.peerClosed) break;
                rc = closedAfterReading(deadline);
                *how = rc == 0 ? "closed the connection after reading everything"
                               : "closed the connection with bytes unread";
                return rc;
            }
            AmfValue name;
            std::vector<AmfValue> vals;
            if (!readCommand(m, &name, &vals)) continue;
            const bool ours = (name.text == "_result" || name.text == "_error") && !vals.empty() &&
                              vals[0].type == kAmfNumber &&
                              (vals[0].number == unpublishId || vals[0].number == deleteId);
            if (ours || name.text == "onFCUnpublish" ||
                statusCode(name, vals) == "NetStream.Unpublish.Success") {
                *how = "answered the unpublish";
                return 0;
            }
        }
        *how = isCancelled() ? "cancelled" : unacknowledged() < 0 ? "the connection broke" : "no answer";
        const std::string total = std::to_string(streamBytes - publishedAt);
        const uint32_t acknowledged = in.acknowledgedBytes - static_cast<uint32_t>(publishedAt);
        *how += in.acknowledged ? "; it acknowledged " + std::to_string(acknowledged) + " of the stream's " +
                                      total + " bytes"
                                : "; it acknowledged nothing of the stream's " + total + " bytes";
        return SRS_ERR_IO;
    }

    // ---- media

    int flushPicture() {
        if (!pending.hasSlice) {
            return 0;  // SEI alone waits for its slice
        }
        std::vector<uint8_t> body;
        body.reserve(pending.units.size() + 5);
        body.push_back(pending.key ? 0x17 : 0x27);
        body.push_back(1);  // AVC units
        put24(body, (pending.pts - pending.dts) & 0xFFFFFF);
        body.insert(body.end(), pending.units.begin(), pending.units.end());
        pending.units.clear();
        pending.hasSlice = false;
        pending.key = false;
        return writeMessage(kCsidVideo, kVideo, pending.dts, streamId, body.data(), body.size());
    }

    int sendAvcHeader(uint32_t dts) {
        if (sps.size() < 4 || pps.empty()) return SRS_ERR_ARG;
        std::vector<uint8_t> body{0x17, 0, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
        body.push_back(static_cast<uint8_t>(sps.size() >> 8));
        body.push_back(static_cast<uint8_t>(sps.size()));
        body.insert(body.end(), sps.begin(), sps.end());
        body.push_back(1);
        body.push_back(static_cast<uint8_t>(pps.size() >> 8));
        body.push_back(static_cast<uint8_t>(pps.size()));
        body.insert(body.end(), pps.begin(), pps.end());
        const int rc = writeMessage(kCsidVideo, kVideo, dts, streamId, body.data(), body.size());
        if (rc == 0) avcHeaderSent = true;
        return rc;
    }

    int writeNalu(const Nalu& u, uint32_t dts, uint32_t pts) {
        const int type = u.data[0] & 0x1F;
        int rc = 0;
        switch (type) {
            case 7:
                if ((rc = flushPicture())) return rc;
                if (u.size < 4 || u.size > 0xFFFF) return SRS_ERR_ARG;
                sps.assign(u.data, u.data + u.size);
                return 0;
            case 8:
                if ((rc = flushPicture())) return rc;
                if (u.size > 0xFFFF) return SRS_ERR_ARG;
                pps.assign(u.data, u.data + u.size);
                return sps.empty() ? 0 : sendAvcHeader(dts);
            case 9:
            case 10:
            case 11:
            case 12:
                // Delimiters and fillers carry nothing FLV needs; a delimiter ends a picture.
                return type == 9 ? flushPicture() : 0;
            default:
                break;
        }
        const bool slice = type == 1 || type == 5;
        if (pending.hasSlice) {
            // first_mb_in_slice 0 (the leading bit 1) starts a new picture.
            const bool newPicture = !slice || dts != pending.dts || (u.size > 1 && (u.data[1] & 0x80));
            if (newPicture && (rc = flushPicture())) return rc;
        }
        if (slice && !avcHeaderSent) {
            pending.units.clear();
            return SRS_ERR_NO_HEADER;
        }
        put32(pending.units, static_cast<uint32_t>(u.size));
        pending.units.insert(pending.units.end(), u.data, u.data + u.size);
        if (slice) {
            pending.hasSlice = true;
            pending.key = pending.key || type == 5;
            pending.dts = dts;
            pending.pts = pts;
        }
        return 0;
    }

    int writeH264(const uint8_t* p, int n, uint32_t dts, uint32_t pts) {
        if (!published) return SRS_ERR_STATE;
        const std::vector<Nalu> units = splitAnnexB(p, n);
        if (units.empty()) return SRS_ERR_ARG;
        for (const Nalu& u : units) {
            const int rc = writeNalu(u, dts, pts);
            if (rc) return rc;
        }
        return 0;
    }

    int writeAudioTag(uint8_t flags, uint8_t packetType, const uint8_t* p, size_t n, uint32_t ts) {
        std::vector<uint8_t> body;
        body.reserve(n + 2);
        body.push_back(flags);
        body.push_back(packetType);
        body.insert(body.end(), p, p + n);
        return writeMessage(kCsidAudio, kAudio, ts, streamId, body.data(), body.size());
    }

    int sendAacConfig(uint8_t flags, const std::vector<uint8_t>& config, uint32_t ts) {
        if (config == aacConfig) return 0;
        const int rc = writeAudioTag(flags, 0, config.data(), config.size(), ts);
        if (rc == 0) aacConfig = config;
        return rc;
    }

    static std::vector<uint8_t> makeAacConfig(int objectType, int rateIndex, int channels) {
        return {static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1)),
                static_cast<uint8_t>(((rateIndex & 1) << 7) | ((channels & 0xF) << 3))};
    }

    int writeAudio(uint8_t format, uint8_t rate, uint8_t size, uint8_t type, const uint8_t* p, int n, uint32_t ts) {
        if (!published) return SRS_ERR_STATE;
        int rc = flushPicture();
        if (rc) return rc;
        const uint8_t flags = static_cast<uint8_t>(((format & 0xF) << 4) | ((rate & 3) << 2) | ((size & 1) << 1) | (type & 1));
        if (format != 10) return writeAudioTag(flags, 0, p, static_cast<size_t>(n), ts);
        const bool adts = n >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
        if (!adts) {
            // Raw AAC: the sequence header can only come from the sound fields.
            static const int kFlvRates[] = {5512, 11025, 22050, 44100};
            int idx = 4;
            for (int i = 0; i < 13; ++i)
                if (kAacRates[i] == kFlvRates[rate & 3]) idx = i;
            if ((rc = sendAacConfig(flags, makeAacConfig(2, idx, (type & 1) ? 2 : 1), ts))) return rc;
            return writeAudioTag(flags, 1, p, static_cast<size_t>(n), ts);
        }
        int pos = 0;
        while (pos + 7 <= n) {
            const uint8_t* h = p + pos;
            if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return SRS_ERR_ARG;
            const int headerLen = (h[1] & 1) ? 7 : 9;
            const int profile = h[2] >> 6;
            const int rateIndex = (h[2] >> 2) & 0xF;
            const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
            const int frameLen = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
            if (frameLen < headerLen || pos + frameLen > n || rateIndex > 12) return SRS_ERR_ARG;
            if ((rc = sendAacConfig(flags, makeAacConfig(profile + 1, rateIndex, channels), ts))) return rc;
            if ((rc = writeAudioTag(flags, 1, h + headerLen, static_cast<size_t>(frameLen - headerLen), ts))) return rc;
            pos += frameLen;
        }
        return pos == n ? 0 : SRS_ERR_ARG;
    }
};

Session* sessionOf(srs_rtmp_t rtmp) { return static_cast<Session*>(rtmp); }

}  // namespace
}  // namespace srsrtmp

srs_rtmp_t srsrtmp::createSessionOnSocket(const char* url, int fd) {
    Session* s = static_cast<Session*>(srs_rtmp_create(url));
    if (!s) return nullptr;
    s->fd = fd;
    s->socketGiven = true;
    s->setTimeouts();
    return s;
}

int srsrtmp::finishSession(srs_rtmp_t rtmp, int timeoutMs, std::string* how,
                           const std::atomic<bool>* cancelled) {
    std::string told;
    if (!how) how = &told;
    how->clear();
    Session* s = sessionOf(rtmp);
    if (!s) return SRS_ERR_ARG;
    if (s->fd < 0 || !s->published) return SRS_ERR_STATE;
    const int64_t deadline = Session::nowMs() + timeoutMs;
    const std::atomic<bool>* kept = s->cancelled;
    if (cancelled) s->cancelled = cancelled;
    s->answerDeadline = s->sendDeadline = deadline;
    const int rc = s->endStream(deadline, how);
    s->answerDeadline = s->sendDeadline = 0;
    s->cancelled = kept;
    return rc;
}

void srsrtmp::setCancel(srs_rtmp_t rtmp, const std::atomic<bool>* cancel) {
    if (Session* s = sessionOf(rtmp)) s->cancelled = cancel;
}

uint64_t srsrtmp::mediaBytesAcknowledged(srs_rtmp_t rtmp) {
    const Session* s = sessionOf(rtmp);
    return s ? s->mediaBytesAcknowledged() : 0;
}

using srsrtmp::Session;
using srsrtmp::sessionOf;

extern "C" {

srs_rtmp_t srs_rtmp_create(const char* url) {
    if (!url) return nullptr;
    srsrtmp::RtmpUrl parsed;
    if (!srsrtmp::parseRtmpUrl(url, &parsed)) return nullptr;
    Session* s = new (std::nothrow) Session;
    if (s) s->url = parsed;
    return s;
}

int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms) {
    Session* s = sessionOf(rtmp);
    if (!s) return SRS_ERR_ARG;
    if (recv_timeout_ms > 0) s->recvTimeoutMs = recv_timeout_ms;
    if (send_timeout_ms > 0) s->sendTimeoutMs = send_timeout_ms;
    if (s->fd >= 0) s->setTimeouts();
    return 0;
}

int srs_rtmp_handshake(srs_rtmp_t rtmp) {
    Session* s = sessionOf(rtmp);
    return s ? s->handshake() : SRS_ERR_ARG;
}

int srs_rtmp_connect_app(srs_rtmp_t rtmp) {
    Session* s = sessionOf(rtmp);
    return s ? s->connectApp() : SRS_ERR_ARG;
}

int srs_rtmp_publish_stream(srs_rtmp_t rtmp) {
    Session* s = sessionOf(rtmp);
    return s ? s->publish() : SRS_ERR_ARG;
}

int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts) {
    Session* s = sessionOf(rtmp);
    if (!s || !frames || frames_size <= 0) return SRS_ERR_ARG;
    return s->writeH264(reinterpret_cast<const uint8_t*>(frames), frames_size, dts, pts);
}

int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size,
                              char sound_type, char* frame, int frame_size, uint32_t timestamp) {
    Session* s = sessionOf(rtmp);
    if (!s || !frame || frame_size <= 0) return SRS_ERR_ARG;
    return s->writeAudio(static_cast<uint8_t>(sound_format), static_cast<uint8_t>(sound_rate),
                         static_cast<uint8_t>(sound_size), static_cast<uint8_t>(sound_type),
                         reinterpret_cast<const uint8_t*>(frame), frame_size, timestamp);
}

int srs_h264_startswith_annexb(char* h264_raw_data, int h264_raw_size, int* pnb_start_code) {
    if (!h264_raw_data || h264_raw_size <= 0) return 0;
    const int n = srsrtmp::startCodeLength(reinterpret_cast<const uint8_t*>(h264_raw_data), h264_raw_size);
    if (n > 0 && pnb_start_code) *pnb_start_code = n;
    return n > 0 ? 1 : 0;
}

void srs_rtmp_destroy(srs_rtmp_t rtmp) {
    Session* s = sessionOf(rtmp);
    if (!s) return;
    // The last picture is still held; it leaves before the connection closes.
    if (s->published && s->fd >= 0) s->flushPicture();
    delete s;
}

}  // extern "C"
