// How the local meeting service holds up under floods, in figures (a probe to run by hand, not
// a test: its numbers depend on the machine).
//   build/bin/webservice_flood_probe [SLOW_PEERS] [SECONDS]   (target webservice_flood_probe)
// 1. SLOW_PEERS connections (2000 by default) each send one byte of a request head per second and
//    never finish it; a connection the service closes is opened again at its next byte. Meanwhile
//    a normal client on the same address asks one request after another for SECONDS seconds.
// 2. Then one peer sends wrong passwords one after another, and finally the right one.
// The service runs on its own thread with its default limits; every peer speaks from 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>
#include <QUrl>

#include "MeetingService.h"
#include "RsaCrypt.h"
#include "TestKeys.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int openTo(quint16 port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a fresh connection; the answer's status (0 when the connection ended without
// one, or nothing came within waitMs) and its body.
int exchange(quint16 port, const QByteArray& request, int waitMs, QByteArray* body = nullptr)
{
    const int fd = openTo(port, true);
    if (fd < 0)
        return 0;
    timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    QByteArray in;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            in.append(chunk, int(n));
        }
    }
    ::close(fd);
    const int headEnd = in.indexOf("\r\n\r\n");
    if (!in.startsWith("HTTP/1.1 ") || headEnd < 0)
        return 0;
    if (body)
        *body = in.mid(headEnd + 4);
    return in.mid(9, 3).toInt();
}

// The service on a thread of its own, as it runs in its own program.
class ServiceThread : public QThread {
public:
    explicit ServiceThread(const TestKeyPair& keys) : m_keys(keys) {}
    quint16 port() { return m_port.get_future().get(); }
    int openConnections()
    {
        int n = 0;
        QMetaObject::invokeMethod(m_service, [&] { n = m_service->openConnections(); }, Qt::BlockingQueuedConnection);
        return n;
    }

protected:
    void run() override
    {
        meetingservice::MeetingService service;
        meetingservice::Limits limits;
        limits.keptRequests = 0;
        service.setLimits(limits);
        service.loadDemoData();
        service.setKeys(m_keys.privatePkcs1, m_keys.publicSpki);
        m_service = &service;
        m_port.set_value(service.start() ? service.serverPort() : 0);
        exec();
        m_service = nullptr;
    }

private:
    TestKeyPair m_keys;
    std::promise<quint16> m_port;
    meetingservice::MeetingService* m_service = nullptr;
};

struct SlowPeer {
    int fd = -1;
    int sent = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int slowCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 15;

    // Two descriptors per slow peer in this process (the peer's and the service's), and room.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(slowCount) * 2 + 1024);
    ::setrlimit(RLIMIT_NOFILE, &files);

    const TestKeyPair keys = makeTestKeyPair();
    ServiceThread thread(keys);
    thread.start();
    const quint16 port = thread.port();
    if (port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const meetingservice::Limits limits;
    std::printf("service on 127.0.0.1:%u, at most %d connections, head time %d ms\n", port, limits.maxConnections,
                limits.headTimeoutMs);

    // ---- slow peers and a normal client ----
    const QByteArray slowHead = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nX-Slow: " + QByteArray(4096, 's');
    std::vector<SlowPeer> slow(static_cast<size_t>(std::max(0, slowCount)));
    for (auto& peer : slow)
        peer.fd = openTo(port, false);
    std::atomic<bool> stop{false};
    long closedByService = 0;
    long reopened = 0;
    long bytesSent = 0;
    std::thread trickle([&] {
        // Every peer sends a byte a second, spread over the second in 100 slices.
        for (int slice = 0; !stop; slice = (slice + 1) % 100) {
            const auto sliceEnd = Clock::now() + std::chrono::milliseconds(10);
            for (size_t i = size_t(slice); i < slow.size(); i += 100) {
                SlowPeer& peer = slow[i];
                char drop[256];
                const ssize_t got = peer.fd < 0 ? 0 : ::recv(peer.fd, drop, sizeof drop, MSG_DONTWAIT);
                const bool ended = peer.fd < 0 || got > 0 || got == 0
                    || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
                if (ended) {
                    if (peer.fd >= 0) {
                        ::close(peer.fd);
                        ++closedByService;
                    }
                    peer.fd = openTo(port, false);
                    peer.sent = 0;
                    ++reopened;
                    continue;
                }
                if (::send(peer.fd, slowHead.constData() + peer.sent % slowHead.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++peer.sent;
                    ++bytesSent;
                }
            }
            std::this_thread::sleep_until(sliceEnd);
        }
    });

    // Lets every slow peer connect and send its first bytes.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int openAtStart = thread.openConnections();
    const QByteArray normal = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> answered;
    int unanswered = 0;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        const auto start = Clock::now();
        if (exchange(port, normal, 5000) == 200)
            answered.push_back(msSince(start));
        else
            ++unanswered;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int openAtEnd = thread.openConnections();
    stop = true;
    trickle.join();
    for (auto& peer : slow)
        if (peer.fd >= 0)
            ::close(peer.fd);

    std::sort(answered.begin(), answered.end());
    const auto at = [&](double q) { return answered.empty() ? 0.0 : answered[size_t(q * double(answered.size() - 1))]; };
    std::printf("slow connections: %d peers at a byte a second, %ld bytes sent, %ld closed by the service and opened again\n",
                slowCount, bytesSent, closedByService);
    std::printf("service connections open: %d after 2 s, %d at the end\n", openAtStart, openAtEnd);
    std::printf("normal requests over %d s: %zu answered, %d unanswered; answer median %.1f ms, 99th %.1f ms, slowest %.1f ms\n",
                seconds, answered.size(), unanswered, at(0.5), at(0.99), answered.empty() ? 0.0 : answered.back());
    (void)reopened;

    // ---- wrong passwords ----
    const auto signInRequest = [&](const QString& password) {
        const auto field = [&](const QString& text) {
            return QUrl::toPercentEncoding(RsaCrypt().pubEncrypt(text, keys.publicSpki));
        };
        const QByteArray form = "email=" + field(QStringLiteral("demo@talvane.test")) + "&password="
            + field(QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex()));
        return "POST /ovk2api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\n\r\n" + form;
    };
    const auto signIn = [&](const QString& password) {
        const QByteArray request = signInRequest(password);
        const auto start = Clock::now();
        QByteArray body;
        const int status = exchange(port, request, 30000, &body);
        std::printf("  %-28s %6.0f ms  %d %s\n", password == QLatin1String("demo1234") ? "right password" : "wrong password",
                    msSince(start), status, body.left(40).constData());
    };
    std::printf("wrong passwords, one after another, then the right one and one more wrong:\n");
    const auto wrongStart = Clock::now();
    int wrong = 0;
    while (msSince(wrongStart) < 10000) {
        signIn(QStringLiteral("guess%1").arg(wrong));
        ++wrong;
    }
    std::printf("  %d wrong passwords answered in %.1f s\n", wrong, msSince(wrongStart) / 1000);
    signIn(QStringLiteral("demo1234"));
    signIn(QStringLiteral("guess"));

    // A thousand wrong passwords sent at once, each on its own connection.
    const int burst = 1000;
    const QByteArray wrongRequest = signInRequest(QStringLiteral("guess"));
    const auto burstStart = Clock::now();
    std::vector<int> fds;
    for (int i = 0; i < burst; ++i) {
        const int fd = openTo(port, true);
        if (fd < 0)
            continue;
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::send(fd, wrongRequest.constData(), size_t(wrongRequest.size()), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    int judged = 0, busy = 0, other = 0;
    for (const int fd : fds) {
        QByteArray in;
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            in.append(chunk, int(n));
        ::close(fd);
        // Refused unjudged: by the throttle's own answer, or as busy.
        if (in.startsWith("HTTP/1.1 503") || (in.startsWith("HTTP/1.1 200") && in.contains("10006")))
            ++busy;
        else if (in.startsWith("HTTP/1.1 200") && in.contains("10101"))
            ++judged;
        else
            ++other;
    }
    std::printf("%d wrong passwords at once: %d judged, %d refused without being judged, %d otherwise, in %.1f s\n",
                burst, judged, busy, other + burst - int(fds.size()), msSince(burstStart) / 1000);

    thread.quit();
    thread.wait();
    return 0;
}
