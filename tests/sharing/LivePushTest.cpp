// A live end to end: the page creates it through the local meeting service, whose RTMP server
// is a local nginx; the engine layer, as the meeting server, pushes the room's focus video to
// the push address the service handed out; nginx's recording of the stream is judged by
// ffprobe. And a push to a server that is not there reports its failure.
#include "LiveTestSupport.h"
#include "rtmp_test_support.h"
#include "test_util.h"

#include <QLineEdit>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vexo::ovk;

namespace {

// codec name, width, height and the number of video packets of the file's first video stream.
struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    int packets = 0;
};

Probe probeVideo(const std::string& path)
{
    const auto r = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                         "-show_entries", "stream=codec_name,width,height,nb_read_packets", "-of",
                                         "csv=p=0", path});
    Probe p;
    std::istringstream in(r.out);
    std::string field;
    std::getline(in, p.codec, ',');
    std::getline(in, field, ',');
    p.width = std::atoi(field.c_str());
    std::getline(in, field, ',');
    p.height = std::atoi(field.c_str());
    std::getline(in, field);
    p.packets = std::atoi(field.c_str());
    return p;
}

// The RTMP handshake's first part, C0 and C1, that a push sends once connected.
constexpr int kHandshakeStartBytes = 1 + 1536;
// How often the dawdling server sends its next byte: far within the push's network time-out (a
// read waits five seconds for a byte), also when the machine is slow to run the server's thread.
constexpr auto kDawdleInterval = std::chrono::milliseconds(500);

// A server that takes one connection and answers the RTMP handshake one byte every
// kDawdleInterval: a push to it waits in its handshake for as long as the bytes keep coming, many
// minutes for the 1537 bytes of S0 and S1, and no network time-out of the push ends that wait;
// only a stop can. Its own thread reads and sends, whatever the test's thread is doing.
class DawdlingServer
{
public:
    DawdlingServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(m_listener, 4) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~DawdlingServer()
    {
        m_done = true;
        m_thread.join();
        if (m_peer >= 0)
            close(m_peer);
        close(m_listener);
    }
    DawdlingServer(const DawdlingServer&) = delete;
    DawdlingServer& operator=(const DawdlingServer&) = delete;

    int port() const { return m_port; }
    // Bytes the pusher has sent so far.
    int received() const { return m_received; }
    // Whether the pusher has closed the connection: seen by the server's thread, or looked at
    // now (without taking what is still to read).
    bool closedByPeer() const
    {
        if (m_closed)
            return true;
        const int peer = m_peerSeen;
        char c = 0;
        return peer >= 0 && recv(peer, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    void run()
    {
        while (!m_done && m_peer < 0) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                m_peer = accept(m_listener, nullptr, nullptr);
        }
        if (m_peer < 0)
            return;
        m_peerSeen = m_peer;
        unsigned char next = 3;  // S0: the protocol version; then S1, all zeros
        auto due = std::chrono::steady_clock::now();
        while (!m_done && !m_closed) {
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    m_received += int(n);
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    m_closed = true;
            }
            if (m_received >= kHandshakeStartBytes && std::chrono::steady_clock::now() >= due) {
                send(m_peer, &next, 1, MSG_NOSIGNAL);
                next = 0;
                due += kDawdleInterval;
            }
        }
    }

    int m_listener = -1;
    int m_port = 0;
    int m_peer = -1;                  // the server's thread's own
    std::atomic<int> m_peerSeen{-1};  // m_peer, once accepted
    std::atomic<int> m_received{0};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace

class LivePushTest : public LivePageTest
{
};

TEST_F(LivePushTest, StartingALivePushesTheFocusVideoToTheAddressTheServiceGave)
{
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    // The page is live once the server took the stream (startLiveOnPage waits for it).
    ASSERT_TRUE(startLiveOnPage(live));
    const std::string publish = live->liveRecord().data.publish_url.toStdString();
    // The room's live is the stream named after the room.
    const std::string stream = m_roomId;
    const std::string prefix = rtmpBase().toStdString() + "/" + stream + "?key=";
    ASSERT_EQ(publish.rfind(prefix, 0), 0u) << publish;
    const std::string key = publish.substr(prefix.size());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(live->form()->lineEdit_pubAddr->text().toStdString().find(key), std::string::npos)
        << "the stream key is not shown";
    EXPECT_EQ(t::startLivePush(m_roomId, publish), kErrAlreadyPublished) << "the page's push runs";
    ASSERT_TRUE(waitUntil([&] { return t::livePushFrames(m_roomId) >= 30 || t::livePushFrames(m_roomId) < 0; }, kLiveWaitMs));
    ASSERT_GE(t::livePushFrames(m_roomId), 30);
    ASSERT_TRUE(destroyAnswered([&] { live->form()->btn_liveContrl->click(); }));
    EXPECT_FALSE(live->isLive());
    EXPECT_EQ(t::stopLivePush(m_roomId), kErrNotPublished) << "stopping the live ended the push";
    m_nginx->stop();

    const std::string file = m_liveDir->file(stream + ".flv");
    const Probe p = probeVideo(file);
    EXPECT_EQ(p.codec, "flv1");
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_GE(p.packets, 25) << "about two seconds at 15 frames a second";
    const auto decoded = testutil::runProcess({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_TRUE(decoded.err.empty()) << decoded.err;
    // The room's sound goes with the picture: the open microphones' tones are heard.
    const auto audio = testutil::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=codec_name,sample_rate", "-of", "csv=p=0", file});
    EXPECT_EQ(audio.out.substr(0, audio.out.find_last_not_of("\n") + 1), "aac,48000") << audio.out << audio.err;
    const auto volume = testutil::runProcess({"ffmpeg", "-v", "info", "-i", file, "-vn", "-af", "volumedetect", "-f",
                                              "null", "-"});
    const size_t at = volume.err.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << volume.err;
    EXPECT_GT(std::atof(volume.err.c_str() + at + 12), -30.0) << "the sound is silent";

    // The call log names the server but not the stream key.
    const auto calls = t::callsNamed("test::startLivePush");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].args.find("key="), std::string::npos) << calls[0].args;
}

// A live whose stream no server takes is no live: the page says so, never 直播中, and the live
// made at the service ends again.
TEST_F(LivePushTest, ALiveWhoseServerCannotBeReachedIsReportedAsFailed)
{
    m_service.setLiveServer(QStringLiteral("rtmp://127.0.0.1:%1/live").arg(rtmptest::freePort()),
                            QStringLiteral("http://127.0.0.1/hls"));
    RoomWindow* window = joinAvcRoom();
    ASSERT_NE(window, nullptr);
    CLivePage* live = window->getLivePage();
    Ui::livePage* f = live->form();
    live->show();
    ASSERT_TRUE(defaultsAnswered([f] { f->btn_liveContrl->click(); }));
    ASSERT_TRUE(createAnswered([f] { f->btn_confirm->click(); }));
    ASSERT_TRUE(waitUntil([&] { return lastTip(window) == QStringLiteral("直播失败：无法连接直播服务器！"); }, kLiveWaitMs))
        << lastTip(window).toStdString();
    EXPECT_FALSE(live->isLive());
    EXPECT_NE(f->stackedWidget->currentIndex(), 1) << "the page does not show 直播中";
    EXPECT_EQ(f->btn_liveContrl->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(waitUntil([&] { return requestsTo("/ovk2api/v1/live/destroyLive") == 1; }, kLiveWaitMs));
    EXPECT_EQ(t::livePushFrames(m_roomId), -1) << "no push is left running";
}

TEST_F(LivePushTest, APushToNoServerOrToAnotherSchemeReportsItsFailure)
{
    EXPECT_EQ(t::startLivePush(m_roomId, "http://127.0.0.1/live/x"), kErrInvalidParam);
    EXPECT_EQ(t::startLivePush(m_roomId, "rtmp://"), kErrInvalidParam);
    const int port = rtmptest::freePort();
    ASSERT_EQ(t::startLivePush(m_roomId, "rtmp://127.0.0.1:" + std::to_string(port) + "/live/none"), 0);
    EXPECT_TRUE(waitUntil([&] { return t::livePushFrames(m_roomId) < 0; }, kLiveWaitMs)) << "nobody listens there";
    EXPECT_EQ(t::stopLivePush(m_roomId), 0);
}

// Stopping a live is done on the GUI thread: it must not wait for a push that the network holds
// up (a server that answers the handshake too slowly ever to finish it, and never slowly enough
// for the push's network time-out), and the push must still end: the stop interrupts it.
TEST_F(LivePushTest, StoppingAPushThatTheNetworkHoldsUpWaitsForNothingAndEndsIt)
{
    DawdlingServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(t::startLivePush(m_roomId, "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/held"), 0);
    // The push's thread connects and sends its handshake's first part as the machine allows; it
    // then waits in the handshake for the server's part.
    ASSERT_TRUE(waitUntil([&] { return server.received() >= kHandshakeStartBytes; }, kLiveWaitMs))
        << "the push did not start its handshake (" << server.received() << " bytes)";
    ASSERT_EQ(t::livePushFrames(m_roomId), 0) << "the dawdling server took frames";

    ASSERT_EQ(t::stopLivePush(m_roomId), 0);
    EXPECT_FALSE(server.closedByPeer()) << "stopping waited until the push had ended";
    EXPECT_EQ(t::livePushFrames(m_roomId), -1) << "the room still pushes";
    // The handshake would go on for many minutes: a close within the wait is the stop's doing.
    EXPECT_TRUE(waitUntil([&] { return server.closedByPeer(); }, kLiveWaitMs)) << "the stopped push still holds the connection";
    EXPECT_TRUE(waitUntil([&] { return t::livePushesEnding() == 0; }, kLiveWaitMs)) << "the stopped push's thread did not end";
}
