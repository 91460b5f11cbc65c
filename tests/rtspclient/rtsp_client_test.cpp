// The RTSP client against a loopback RTSP server that the test starts (GStreamer's RTSP server
// through python3-gi, serving an ffmpeg-made file of one known colour): the stream starts with
// its size, its pictures carry the file's colour, a password is used but never logged, a
// server that does not answer times out with a clear text, and on the video wall the RTSP
// camera is published, shows the stream in the own tile and is closed again. A server of the
// test's own making (no GStreamer needed) shows that the time-out bounds each wait for a packet.
#include "CAudioPage.h"
#include "WallTestSupport.h"
#include "RenderedPicture.h"
#include "qt_event_wait.h"
#include "test_util.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace t = vexo::ovk::test;
using namespace vexo::ovk;

namespace {

// The colour of every picture of the served file, and its size.
const int kRed = 0x20, kGreen = 0x80, kBlue = 0xE0;
const int kWidth = 320, kHeight = 240;
// Colour difference per channel that H.264 coding and two colour conversions may cause.
const int kColourTolerance = 16;
const char kPython[] = "/usr/bin/python3";

// The client's time-out in the tests that are not about it: the GStreamer server builds its
// pipeline at DESCRIBE and the client reads up to 2 s of the real-time stream to find its
// streams, each within one time-out, which the default 5 s leaves little room for on a loaded
// machine.
constexpr int kStreamTimeoutMs = 30000;
// Waits for the machine: a server or the media flowing. They end with the event.
constexpr int kMachineMs = 60000;
// Wait for a start result: the client's open and its search for the streams each take up to
// the time-out, and the machine may be slow besides.
constexpr int kStartMs = 2 * kStreamTimeoutMs + kMachineMs;

// Waits in real time: the network is not driven by the engine's clock.
template <typename Pred>
bool waitFor(Pred pred, int ms = kMachineMs)
{
    return testutil::waitUntil([&] {
        t::deliverPending();
        return pred();
    }, ms);
}

bool nearColour(int r, int g, int b)
{
    return std::abs(r - kRed) <= kColourTolerance && std::abs(g - kGreen) <= kColourTolerance &&
           std::abs(b - kBlue) <= kColourTolerance;
}

// Why the loopback server cannot run here, or empty when it can.
std::string serverMissing()
{
    if (testutil::findTool("ffmpeg").empty())
        return "ffmpeg is not installed (Debian package ffmpeg)";
    const auto probe = testutil::runProcess(
        {kPython, "-c",
         "import gi; gi.require_version('Gst','1.0'); gi.require_version('GstRtspServer','1.0'); "
         "from gi.repository import Gst, GstRtspServer; Gst.init(None); "
         "assert Gst.ElementFactory.find('matroskademux') and Gst.ElementFactory.find('rtph264pay')"});
    if (probe.exitCode != 0)
        return "GStreamer's RTSP server for Python is not installed (Debian packages python3-gi, "
               "gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good)";
    return std::string();
}

// The served file and the server process; the server ends with the object.
class LoopbackRtspServer
{
public:
    // Empty user: no authentication.
    bool start(const std::string& user = std::string(), const std::string& password = std::string())
    {
        const std::string file = m_dir.file("colour.mkv");
        char colour[96];
        std::snprintf(colour, sizeof colour, "color=c=0x%02X%02X%02X:s=%dx%d:r=10:d=30", kRed, kGreen, kBlue, kWidth,
                      kHeight);
        const auto made = testutil::runProcess({testutil::findTool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                                "-i", colour, "-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=16000:duration=30", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p",
                                                "-c:a", "pcm_s16le", "-ac", "1", file});
        if (made.exitCode != 0) {
            ADD_FAILURE() << "ffmpeg could not make the served file: " << made.err;
            return false;
        }
        QStringList args{QString::fromStdString(testutil::sourceDir() + "/tests/rtspclient/rtsp_server.py"), "--file",
                         QString::fromStdString(file), "--audio"};
        if (!user.empty())
            args << "--user" << QString::fromStdString(user) << "--password" << QString::fromStdString(password);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(kPython, args);
        // python3 with GStreamer (which may scan its plugins first) is a wait for the machine.
        if (!m_process.waitForStarted(kMachineMs))
            return false;
        QByteArray out;
        const bool ready = testutil::waitUntil([&] {
            out += m_process.readAllStandardOutput();
            return out.contains('\n') || m_process.state() != QProcess::Running;
        }, 2 * kMachineMs);
        if (!ready || !out.startsWith("READY ")) {
            ADD_FAILURE() << "the RTSP server did not start: " << out.toStdString()
                          << m_process.readAllStandardError().toStdString();
            return false;
        }
        m_port = out.mid(6).trimmed().toInt();
        return m_port > 0;
    }
    ~LoopbackRtspServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    std::string url(const std::string& credentials = std::string()) const
    {
        return "rtsp://" + (credentials.empty() ? std::string() : credentials + "@") + "127.0.0.1:" +
               std::to_string(m_port) + "/cam";
    }

private:
    testutil::TempDir m_dir{"rtsp"};
    QProcess m_process;
    int m_port = 0;
};

class ResultListener : public RtspClient::IListenerStatus
{
public:
    void OnStartResult(int rv, std::string msg, int w, int h) override
    {
        starts.push_back(rv);
        lastMsg = msg;
        width = w;
        height = h;
    }
    void OnStopResult(int rv, std::string msg) override
    {
        stops.push_back(rv);
        lastMsg = msg;
    }
    std::vector<int> starts, stops;
    std::string lastMsg;
    int width = -1, height = -1;
};

// Keeps the middle pixel of the last frame as RGB (BT.601, limited range).
class ColourSink : public IVideoRenderSink
{
public:
    int32 renderFrame(const VideoFrame& f) override
    {
        ++frames;
        width = f.width;
        height = f.height;
        const int x = f.width / 2, y = f.height / 2;
        const double Y = f.y[y * f.strideY + x] - 16.0;
        const double U = f.u[(y / 2) * f.strideU + x / 2] - 128.0;
        const double V = f.v[(y / 2) * f.strideV + x / 2] - 128.0;
        auto clamp = [](double c) { return int(std::lround(std::max(0.0, std::min(255.0, c)))); };
        r = clamp(1.164 * Y + 1.596 * V);
        g = clamp(1.164 * Y - 0.392 * U - 0.813 * V);
        b = clamp(1.164 * Y + 2.017 * U);
        return 0;
    }
    void setEnabled(bool) override {}
    int frames = 0, width = 0, height = 0, r = 0, g = 0, b = 0;
};

// A server that takes the connection and never answers.
class SilentServer
{
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                m_kept.push_back(s);
        });
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/cam"; }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_kept;
};

// A camera of our own making that speaks just enough RTSP for the client (OPTIONS, DESCRIBE,
// SETUP over TCP, PLAY, and 200 to anything else): its stream is sound alone (L16, 8 kHz,
// mono), one packet of 10 ms every intervalMs, sent for sendForMs after PLAY; then it falls
// silent and keeps the connection open. It runs on a thread of its own, so that its pace does
// not hang on the test's thread (which also delivers the engine's callbacks), and it reads the
// steady clock, the client's own, just before it writes each packet: the client cannot have had
// a packet before that moment.
class TricklingServer
{
public:
    using Clock = std::chrono::steady_clock;

    TricklingServer(int intervalMs, int sendForMs) : m_interval(intervalMs), m_sendFor(sendForMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ADD_FAILURE() << "the camera cannot listen on 127.0.0.1";
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TricklingServer()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    int packetsSent() const { return m_sent; }
    // Whether it sent for all of sendForMs and has fallen silent.
    bool silent() const { return m_silent; }
    // Whether the client closed the connection while the packets still came.
    bool cutWhileSending() const { return m_cut; }
    // The longest time from PLAY or a packet to the next packet, and the time since the last
    // packet (since PLAY before the first), in ms of the steady clock.
    qint64 longestGapMs() const { return m_longestGapMs; }
    qint64 msSinceLastSent() const
    {
        const Clock::time_point last{Clock::duration(m_lastSent.load())};
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
    }

private:
    // Longest sleep of the thread: how soon it sees the end of the test.
    static constexpr int kPollMs = 20;

    void run()
    {
        Clock::time_point playing, due;
        bool sending = false;
        while (!m_quit) {
            if (m_socket < 0 && m_accepted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));   // one client only
                continue;
            }
            qint64 waitMs = kPollMs;
            if (sending)
                waitMs = std::clamp<qint64>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count(), 0, kPollMs);
            pollfd fd{m_socket >= 0 ? m_socket : m_listener, POLLIN, 0};
            if (::poll(&fd, 1, int(waitMs)) > 0) {
                if (m_socket < 0) {
                    m_socket = ::accept(m_listener, nullptr, nullptr);
                    m_accepted = m_socket >= 0;
                    continue;
                }
                const bool wasSending = sending;
                if (!answer(sending)) {
                    m_cut = sending;
                    sending = false;
                    ::close(m_socket);
                    m_socket = -1;
                    continue;
                }
                if (sending && !wasSending) {
                    playing = Clock::now();
                    m_lastSent = playing.time_since_epoch().count();
                    due = playing + std::chrono::milliseconds(m_interval);
                }
            }
            if (!sending)
                continue;
            const Clock::time_point now = Clock::now();
            if (now - playing >= std::chrono::milliseconds(m_sendFor)) {
                sending = false;
                m_silent = true;
            } else if (now >= due) {
                if (!sendPacket()) {
                    m_cut = true;
                    sending = false;
                }
                // After a stall the next packet keeps its interval to this one, not to the plan.
                due += std::chrono::milliseconds(m_interval);
                if (due < Clock::now())
                    due = Clock::now() + std::chrono::milliseconds(m_interval);
            }
        }
    }

    // Reads what came and answers each whole request; sets sending at PLAY. False once the
    // client has closed the connection.
    bool answer(bool& sending)
    {
        char buffer[4096];
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_in.append(buffer, int(got));
        int end;
        while ((end = m_in.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray request = m_in.left(end);
            m_in.remove(0, end + 4);
            const QByteArray method = request.left(request.indexOf(' '));
            QByteArray cseq;
            for (const QByteArray& line : request.split('\n'))
                if (line.toLower().startsWith("cseq:"))
                    cseq = line.mid(5).trimmed();
            QByteArray headers = "CSeq: " + cseq + "\r\n", body;
            if (method == "OPTIONS") {
                headers += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
            } else if (method == "DESCRIBE") {
                body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=trickle\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000/1\r\na=control:track0\r\n";
                headers += "Content-Base: " + QByteArray::fromStdString(url()) + "/\r\nContent-Type: application/sdp\r\n";
            } else if (method == "SETUP") {
                headers += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711\r\n";
            } else if (method == "PLAY") {
                headers += "Session: 4711\r\nRange: npt=0.000-\r\n";
                sending = !m_silent && !m_cut;
            }
            if (!body.isEmpty())
                headers += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            if (!writeAll("RTSP/1.0 200 OK\r\n" + headers + "\r\n" + body))
                return false;
        }
        return true;
    }

    bool sendPacket()
    {
        QByteArray rtp(12 + 160, '\0');
        rtp[0] = char(0x80);
        rtp[1] = char(97);
        rtp[2] = char(m_sent >> 8);
        rtp[3] = char(m_sent & 0xff);
        const quint32 ts = quint32(m_sent) * 80;
        for (int b = 0; b < 4; ++b)
            rtp[4 + b] = char(ts >> (24 - 8 * b));
        rtp[8] = 0x12;   // the SSRC
        for (int i = 12; i < rtp.size(); i += 2)
            rtp[i] = char(i & 0x3f);   // a quiet ramp
        QByteArray frame;
        frame.append('$').append(char(0)).append(char(rtp.size() >> 8)).append(char(rtp.size() & 0xff)).append(rtp);
        const Clock::duration before = Clock::now().time_since_epoch();
        const qint64 gapMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(before - Clock::duration(m_lastSent.load())).count();
        m_longestGapMs = std::max<qint64>(m_longestGapMs, gapMs);
        m_lastSent = before.count();
        if (!writeAll(frame))
            return false;
        ++m_sent;
        return true;
    }

    bool writeAll(const QByteArray& bytes)
    {
        for (int at = 0; at < bytes.size();) {
            const ssize_t put = ::send(m_socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            at += int(put);
        }
        return true;
    }

    const int m_interval, m_sendFor;
    int m_listener = -1;
    int m_port = 0;
    // The camera's thread alone uses these.
    int m_socket = -1;
    bool m_accepted = false;
    QByteArray m_in;
    // Written by the camera's thread, read by the test.
    std::atomic<bool> m_quit{false}, m_silent{false}, m_cut{false};
    std::atomic<int> m_sent{0};
    std::atomic<qint64> m_longestGapMs{0};
    std::atomic<Clock::rep> m_lastSent{0};   // the steady clock's count at the last packet
    std::thread m_thread;
};

class RtspClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing = serverMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        start();
        t::setRtspTimeout(kStreamTimeoutMs);
    }
    // Engine reset on the manual clock, and a client with the listener.
    void start()
    {
        t::setManualClock(true);
        t::reset();
        client = RtspClient::create();
        client->setListener(&listener);
    }
    void TearDown() override
    {
        if (client)
            RtspClient::destroy(client);
        pump();
        t::setRtspTimeout(0);
        t::reset();
    }
    RtspClient* client = nullptr;
    ResultListener listener;
};

// The client against a server of the test's own making (or none): no GStreamer needed.
class RtspOwnServerTest : public RtspClientTest
{
protected:
    void SetUp() override { start(); }
};

}  // namespace

TEST_F(RtspClientTest, StreamStartsWithItsSizeAndItsPicturesCarryTheFilesColour)
{
    LoopbackRtspServer server;
    ASSERT_TRUE(server.start());
    ColourSink sink;
    client->setRender(&sink, true);
    ASSERT_EQ(client->start(server.url()), kOk);
    EXPECT_EQ(client->isStarted(), 1);
    ASSERT_TRUE(waitFor([&] { return !listener.starts.empty(); }, kStartMs)) << "no start result";
    EXPECT_EQ(listener.starts, std::vector<int>{1}) << listener.lastMsg;
    EXPECT_EQ(listener.width, kWidth);
    EXPECT_EQ(listener.height, kHeight);
    ASSERT_TRUE(waitFor([&] { return sink.frames >= 3; })) << "frames: " << sink.frames;
    EXPECT_EQ(sink.width, kWidth);
    EXPECT_TRUE(nearColour(sink.r, sink.g, sink.b)) << sink.r << "," << sink.g << "," << sink.b;

    // A second user of the running stream hears at once that it runs.
    ASSERT_EQ(client->start(server.url()), kOk);
    ASSERT_TRUE(waitFor([&] { return listener.starts.size() == 2; }));
    EXPECT_EQ(listener.starts.back(), 1);

    EXPECT_EQ(client->stop(), kOk);
    EXPECT_EQ(client->isStarted(), 0);
    ASSERT_TRUE(waitFor([&] { return !listener.stops.empty(); }));
    EXPECT_EQ(listener.stops, std::vector<int>{0});
    const int seen = sink.frames;
    pump();
    EXPECT_EQ(sink.frames, seen) << "frames after the stop";
    client->setRender(nullptr, true);
}

TEST_F(RtspClientTest, PasswordOpensTheStreamButNeverReachesTheLog)
{
    LoopbackRtspServer server;
    ASSERT_TRUE(server.start("viewer", "s3cret-word"));
    ASSERT_EQ(client->start(server.url("viewer:s3cret-word")), kOk);
    ASSERT_TRUE(waitFor([&] { return !listener.starts.empty(); }, kStartMs));
    EXPECT_EQ(listener.starts.front(), 1) << listener.lastMsg;
    for (const auto& call : t::callLog())
        EXPECT_EQ(call.args.find("s3cret"), std::string::npos) << call.name << " " << call.args;
    EXPECT_EQ(listener.lastMsg.find("s3cret"), std::string::npos);
    client->stop();

    // Without the password the server refuses, and the text says the connection failed.
    ResultListener refused;
    client->setListener(&refused);
    ASSERT_EQ(client->start(server.url()), kOk);
    ASSERT_TRUE(waitFor([&] { return !refused.starts.empty(); }, kStartMs));
    EXPECT_EQ(refused.starts.front(), kErrConnection);
    EXPECT_NE(refused.lastMsg.find("cannot connect to the RTSP server"), std::string::npos) << refused.lastMsg;
    EXPECT_EQ(client->isStarted(), 0);
}

TEST_F(RtspOwnServerTest, ServerThatDoesNotAnswerTimesOutWithAClearText)
{
    SilentServer silent;
    t::setRtspTimeout(600);
    ASSERT_EQ(client->start(silent.url()), kOk);
    ASSERT_TRUE(waitFor([&] { return !listener.starts.empty(); }));
    EXPECT_EQ(listener.starts, std::vector<int>{kErrConnection});
    EXPECT_EQ(listener.lastMsg, "cannot connect to the RTSP server: no answer within 600 ms");
    EXPECT_EQ(listener.width, 0);
    EXPECT_EQ(client->isStarted(), 0);
    EXPECT_EQ(client->stop(), kErrInvalidStatus);
}

// The time-out bounds each wait for the next packet, not the stream: a camera that keeps
// sending, however slowly within it, runs on for many times that time, and one that falls
// silent is cut once it passed. Time-out 1 s (the start must find the stream within it on a
// loaded machine too), a packet every 100 ms for 4 s. The client starts each wait after it had
// the packet before, so its cut comes at least the time-out after the camera's last packet.
TEST_F(RtspOwnServerTest, TheTimeOutBoundsEachWaitForAPacketNotTheStream)
{
    constexpr int kTimeoutMs = 1000, kIntervalMs = 100, kSendForMs = 4000;
    // A run judges the client only while the camera kept its pace: a machine that held the
    // camera's thread for half the time-out may have made a silence the client rightly cut,
    // and gets another run.
    constexpr int kRuns = 3;
    // Waits for the machine (a start, the end of the sending); they end with the event.
    constexpr int kMachineMs = 60000;
    t::setRtspTimeout(kTimeoutMs);
    for (int run = 1;; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        listener.starts.clear();
        listener.stops.clear();
        TricklingServer server(kIntervalMs, kSendForMs);
        ASSERT_EQ(client->start(server.url()), kOk);
        ASSERT_TRUE(waitFor([&] { return !listener.starts.empty(); }, kMachineMs)) << "no start result";
        ASSERT_EQ(listener.starts, std::vector<int>{1}) << listener.lastMsg;
        ASSERT_TRUE(waitFor([&] { return server.silent() || server.cutWhileSending(); }, kMachineMs));
        if (server.cutWhileSending() && server.longestGapMs() >= kTimeoutMs / 2 && run < kRuns) {
            ASSERT_TRUE(waitFor([&] { return !listener.stops.empty(); }, kMachineMs));
            continue;
        }
        EXPECT_FALSE(server.cutWhileSending())
            << "a stream that kept sending (at most " << server.longestGapMs() << " ms between packets) was cut after "
            << server.packetsSent() << " packets: " << listener.lastMsg;
        EXPECT_GE(server.packetsSent(), 10);
        ASSERT_TRUE(waitFor([&] { return !listener.stops.empty(); }, kMachineMs)) << "a silent stream was never cut";
        EXPECT_GE(server.msSinceLastSent(), kTimeoutMs) << "cut before the time-out passed since the last packet";
        EXPECT_EQ(listener.stops, std::vector<int>{kErrConnection});
        EXPECT_EQ(listener.lastMsg.rfind("cannot connect to the RTSP server: ", 0), 0u) << listener.lastMsg;
        EXPECT_EQ(client->isStarted(), 0);
        break;
    }
}

// ---- the RTSP camera on the video wall ----------------------------------------------------------

namespace {

class RtspWallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing = serverMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        room = std::make_unique<walltest::JoinedRoom>();
        ASSERT_TRUE(room->ok());
        room->showPage();
        page = room->page;
        m_room = room->window;
        t::setRtspTimeout(kStreamTimeoutMs);
    }
    void TearDown() override
    {
        room.reset();
        t::setRtspTimeout(0);
    }
    bool cameraButtonOn() { return room->cameraButtonOn(); }

    std::unique_ptr<walltest::JoinedRoom> room;
    RoomWindow* m_room = nullptr;
    CVideoPage* page = nullptr;
};

}  // namespace

TEST_F(RtspWallTest, RtspCameraIsPublishedAndShowsTheStreamInTheOwnTile)
{
    LoopbackRtspServer server;
    ASSERT_TRUE(server.start());
    CRoomProfile::Instance()->setRtspDevAddr(QString::fromStdString(server.url()));
    ASSERT_EQ(page->getUsingCameraId(), "rtsp123456789");

    ASSERT_FALSE(page->openLocaCamera(true));
    EXPECT_TRUE(m_room->getTipsMsg()->isSticky()) << "the starting notice stays until the stream runs";
    IMVideo* video = page->getModule();
    ASSERT_TRUE(waitFor([&] { return video->isCameraInUse("rtsp123456789"); }, kStartMs)) << "never published";
    EXPECT_FALSE(m_room->getTipsMsg()->isSticky());
    EXPECT_TRUE(cameraButtonOn());
    EXPECT_EQ(page->rtspSize(), QSize(kWidth, kHeight));
    // A size outside the table is published as 1280 x 720 with 2000 to 3000 kbit/s.
    EXPECT_EQ(page->rtspBitrateKbps(), std::make_pair(2000, 3000));
    bool bitrateSet = false;
    for (const auto& call : t::callsNamed("IMVideo::setVideoBitrate"))
        bitrateSet = bitrateSet || call.args.find("min=2000000, max=3000000") != std::string::npos;
    EXPECT_TRUE(bitrateSet);
    EXPECT_TRUE(page->isRtspCameraPublished());

    CVideoView* own = page->findVideoWnd("u-me");
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(waitFor([&] { return own->isRendering() && renderedFrames(own->renderWidget()) >= 3; }))
        << own->describe().toStdString();
    const QImage picture = renderedPicture(own->renderWidget());
    ASSERT_FALSE(picture.isNull());
    const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
    EXPECT_TRUE(nearColour(qRed(middle), qGreen(middle), qBlue(middle)))
        << qRed(middle) << "," << qGreen(middle) << "," << qBlue(middle);

    // Closing unpublishes the camera; its unpublish result stops the client.
    EXPECT_FALSE(page->openLocaCamera(false));
    ASSERT_TRUE(waitFor([&] { return !video->isCameraInUse("rtsp123456789"); }));
    pump();
    EXPECT_FALSE(cameraButtonOn());
    EXPECT_EQ(page->getRtspClinet()->isStarted(), 0);
    EXPECT_FALSE(own->isRendering());
}

TEST_F(RtspWallTest, UnreachableRtspCameraLeavesTheButtonOffWithTheReason)
{
    SilentServer silent;
    t::setRtspTimeout(500);
    CRoomProfile::Instance()->setRtspDevAddr(QString::fromStdString(silent.url()));
    ASSERT_FALSE(page->openLocaCamera(true));
    EXPECT_TRUE(m_room->getTipsMsg()->isSticky());
    ASSERT_TRUE(waitFor([&] { return !m_room->getTipsMsg()->isSticky(); })) << "the starting notice stays";
    EXPECT_FALSE(cameraButtonOn());
    EXPECT_EQ(m_room->getTipsMsg()->text(), "cannot connect to the RTSP server: no answer within 500 ms");
    EXPECT_FALSE(page->getModule()->isCameraInUse("rtsp123456789"));
    EXPECT_FALSE(page->isRtspCameraOn());
}

namespace {

// The local user's level in the audio module's level reports.
class LevelListener : public IMAudio::IListener
{
public:
    void onAudioLevelMonitorNotify(const AudioInfo& info) override { selfLevel = info.selfLevel; }
    int selfLevel = -1;
};

}  // namespace

TEST_F(RtspWallTest, RtspSoundFeedsTheFakeMicrophoneAndKeepsTheClientWhenTheCameraCloses)
{
    LoopbackRtspServer server;
    ASSERT_TRUE(server.start());
    CRoomProfile::Instance()->setRtspDevAddr(QString::fromStdString(server.url()));
    CAudioPage* audioPage = m_room->getAudioPage();
    IMAudio* audio = audioPage->getModule();
    IAudioDevice* device = audio->getAudioDevice();

    ASSERT_EQ(page->startFakebyAudio(), 0);
    pump();
    ASSERT_EQ(device->selectMicrophone(device->getFakeMicrophoneId()), 0);
    ASSERT_EQ(audio->openMicrophone(), 0);
    pump();
    EXPECT_TRUE(audioPage->rtspMicOpened());

    LevelListener levels;
    audio->setListener(&levels);
    ASSERT_EQ(audio->startAudioLevelMonitor(), 0);
    const bool heard = waitFor([&] {
        t::advance(100);
        return levels.selfLevel > 0;
    }, kStartMs);
    audio->setListener(audioPage);
    EXPECT_TRUE(heard) << "the stream's sound never reached the fake microphone";
    EXPECT_FALSE(page->getModule()->isCameraInUse("rtsp123456789")) << "the sound alone publishes no camera";

    // The camera's unpublish stops the client only when the microphone does not use it.
    EXPECT_EQ(page->stopFakeClientByVideo(true), 0);
    EXPECT_EQ(page->getRtspClinet()->isStarted(), 1);
    ASSERT_EQ(audio->closeMicrophone(), 0);
    pump();
    EXPECT_FALSE(audioPage->rtspMicOpened());
    // The audio page stops the client once the microphone that used it has closed.
    EXPECT_EQ(page->getRtspClinet()->isStarted(), 0);
    page->stopFackebyAduio();
}
