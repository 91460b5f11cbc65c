// Network sources from servers the test starts on 127.0.0.1: RTSP from a GStreamer server,
// RTMP from nginx with a publisher that goes away and comes back, MPEG-TS over UDP sent by
// ffmpeg, and HLS served over HTTP (with a playlist that reaches for a local file).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CJvk2Player.h"
#include "FFmpegPlayer.h"
#include "PlainPlayerSupport.h"
#include "VinsorTestSupport.h"
#include "ffmpeg_util.h"
#include "rtmp_test_support.h"

namespace {

using vinsortest::BackgroundProcess;
using vinsortest::PlainCollector;
using vinsortest::waitFor;

// How long a server the test starts may take to listen: a wait for the machine, generous, as
// python3 with GStreamer loads its plugins (and on a fresh home first scans them all).
constexpr std::chrono::seconds kServerStarts(180);

// True once something accepts TCP connections on the port.
bool waitForPort(int port) {
  return waitFor([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
  }, kServerStarts);
}

// How long a sender (an ffmpeg started by the test) may take to start sending: a wait for the
// machine, generous, as a sender beside a CPU hog and parallel builds took over 30 s to publish the
// oversized live picture. A player's own open limit (16 s) only starts once the sender sends.
constexpr std::chrono::seconds kSenderStarts(180);
// How long a live play may take to deliver its first second once its source sends: its open may
// take the player's whole open limit (16 s), and the machine may be slow besides.
constexpr std::chrono::seconds kOpensAndPlaysASecond(60);

// True once nginx records more than a header of the stream `name` (published into folder).
bool waitForPublished(const std::string& folder, const std::string& name) {
  const std::string recorded = folder + "/" + name + ".flv";
  return waitFor([&] { return testutil::readFile(recorded).size() > 4096; }, kSenderStarts);
}

// True once a datagram arrives at 127.0.0.1:port, so the sender to it is sending; the port is
// free again when this returns, for the player to take.
bool waitForDatagram(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval poll{0, 200 * 1000};
  bool got = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
             ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof(poll)) == 0;
  if (got)
    got = waitFor([fd] {
      char datagram[2048];
      return ::recv(fd, datagram, sizeof(datagram), 0) > 0;
    }, kSenderStarts);
  ::close(fd);
  return got;
}

CJvk2Player* core(PlainCollector& p) { return dynamic_cast<CJvk2Player*>(p.player()); }

std::string sourceFile(const std::string& name) { return testutil::sourceDir() + "/tests/vinsor/" + name; }

// A live test picture of 320x240, raw H.264 (a key frame every second), seconds long.
std::string livePictureStream(const testutil::TempDir& dir, int seconds) {
  const std::string raw = dir.file("live-" + std::to_string(seconds) + ".h264");
  vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds),
                         "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-g", "25", "-f", "h264",
                         raw});
  return testutil::readFile(raw);
}

// A sender of a live test picture (H.264, a key frame every second) to an address.
std::unique_ptr<BackgroundProcess> liveSender(const std::string& format, const std::string& address) {
  return std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "ffmpeg", "-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "120",
      "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-bf", "0", "-g", "25", "-f", format, address});
}

TEST(NetworkPlayTest, RtspSourcePlaysAndKeepsItsAudioLaw) {
  const int port = rtmptest::freePort();
  auto server = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/python3", sourceFile("rtsp_server.py"), std::to_string(port)});
  ASSERT_TRUE(waitForPort(port)) << "the RTSP server (python3-gi, GStreamer) did not start";
  PlainCollector p("rtsp");
  ASSERT_TRUE(p.play("rtsp://127.0.0.1:" + std::to_string(port) + "/test")) << "a live source opens in the background";
  ASSERT_TRUE(waitFor([&] { return p.video().size() >= 25 && p.audioBytes() > 0; }, kOpensAndPlaysASecond));
  const auto info = p.player()->getPlayingInfo();
  EXPECT_TRUE(info.realtime);
  EXPECT_EQ(vexo::ovk::kPcmu, info.audioCodec) << "mu-law stays mu-law";
  EXPECT_EQ(vexo::ovk::kH264, info.videoCodec);
  const auto frames = p.video();
  EXPECT_TRUE(frames.front().key) << "compressed video starts at a key frame";
  EXPECT_EQ(std::string("\0\0\0\1", 4), p.firstPicture().substr(0, 4));
  // The server goes away in the middle of the play: without reconnections the play ends.
  server->stop();
  EXPECT_TRUE(p.waitEnd(30000));
  EXPECT_TRUE(waitFor([&] { return core(p)->state() == CJvk2Player::kInit; }));
}

// The publisher is the test's own sender of ready-made pictures: the returning one publishes
// within the reconnection's open limit (16 s, counted from the reconnection), which an ffmpeg
// that first starts its encoder may miss on a busy machine.
TEST(NetworkPlayTest, RtmpSourceReconnectsWhenThePublisherReturns) {
  testutil::TempDir dir("vinsor-rtmp");
  const std::string pictures = livePictureStream(dir, 4);
  rtmptest::Nginx nginx(dir.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s";
  auto publisher = std::make_unique<vinsortest::LiveH264Sender>(pictures, 320, 240, "flv", address);
  ASSERT_TRUE(waitForPublished(dir.path(), "s")) << "the sender never published: " << publisher->error();
  PlainCollector p("rtmp");
  ASSERT_TRUE(p.player()->setConfigParam("play_reconnect", "3"));
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(address));
  ASSERT_TRUE(waitFor([&] { return p.video().size() >= 25; }, kOpensAndPlaysASecond));
  // The publisher goes away: no data comes, the read gives up (5 s) and the player reconnects
  // (its new open waits for the stream); then the publisher comes back.
  publisher.reset();
  ASSERT_TRUE(waitFor([&] { return core(p)->replayCount() >= 1; }, std::chrono::seconds(60)));
  publisher = std::make_unique<vinsortest::LiveH264Sender>(pictures, 320, 240, "flv", address);
  const size_t before = p.video().size();
  ASSERT_TRUE(waitFor([&] { return p.video().size() >= before + 25; }, kOpensAndPlaysASecond))
      << "replays:" << core(p)->replayCount() << " frames:" << p.video().size() << " sender:" << publisher->sent()
      << " " << avErrorString(publisher->error());
  EXPECT_EQ(0, p.ends()) << "the play goes on after the reconnection";
  EXPECT_EQ(320u, p.video().back().width);
}

// A server that goes away in the middle of a live stream breaks the play: once the allowed
// reconnections have failed (or with none allowed) the end is reported as an error, never as
// the normal end of a file, nor as an end of file ("End of file"), which a live stream has not.
TEST(NetworkPlayTest, RtmpServerDroppingMidStreamEndsThePlayWithAnError) {
  for (const char* reconnects : {"0", "1"}) {
    SCOPED_TRACE(std::string("reconnections allowed: ") + reconnects);
    testutil::TempDir dir("vinsor-rtmp-drop");
    rtmptest::Nginx nginx(dir.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string address = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s";
    auto publisher = liveSender("flv", address);
    ASSERT_TRUE(waitForPublished(dir.path(), "s")) << "the sender never published";
    PlainCollector p(std::string("rtmp-drop-") + reconnects);
    ASSERT_TRUE(p.player()->setConfigParam("play_reconnect", reconnects));
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play(address));
    ASSERT_TRUE(waitFor([&] { return p.video().size() >= 25; }, kOpensAndPlaysASecond));
    // The server dies while the stream flows, so that its connection breaks mid-stream (a
    // publisher stopped first would leave the connection open and silent until the server's
    // end, which a busy machine may put past the read time-out).
    nginx.kill();
    publisher->stop();
    // A read time-out, a reconnection's open time-out and slack for a loaded machine.
    ASSERT_TRUE(p.waitEnd(60000));
    EXPECT_NE(0, p.endCode());
    EXPECT_NE(AVERROR_EOF, p.endCode());
    if (std::string(reconnects) == "0") { EXPECT_EQ(FFmpegPlayer::kResultStreamBrokenOff, p.endCode()); }
    EXPECT_EQ(1, p.ends());
    EXPECT_EQ(std::atoi(reconnects), core(p)->replayCount());
    EXPECT_TRUE(waitFor([&] { return core(p)->state() == CJvk2Player::kInit; }));
  }
}

// A raw H.264 stream of 320x240 pictures, seconds long, whose parameter sets claim 16000x16000.
std::string hugePictureStream(const testutil::TempDir& dir, int seconds) {
  const std::string raw = dir.file("live.h264");
  vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds),
                         "-c:v", "libx264", "-profile:v", "baseline", "-g", "25", "-f", "h264", raw});
  return vinsortest::withPictureSize(testutil::readFile(raw), 16000, 16000);
}

// A live stream whose parameter set claims 16000x16000 meets a file's limit of 3840x2160
// pixels before the player allocates for the picture: the play ends with the refusal's code,
// having taken no more memory than a file's refusal.
TEST(NetworkPlayTest, LivePicturesBeyondTheLimitAreRefusedBeforeAllocating) {
  testutil::TempDir dir("vinsor-live-big");
  const std::string big = hugePictureStream(dir, 4);
  rtmptest::Nginx nginx(dir.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const int udpPort = rtmptest::freePort();
  struct Case {
    const char* what;
    std::string address, format, sendTo;
  } cases[] = {
      {"rtmp", "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/big", "flv", ""},
      {"udp", "udp://127.0.0.1:" + std::to_string(udpPort), "mpegts", "?pkt_size=1316"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long rss_before = vinsortest::peakRssKb();
    // The stream flows before the player asks for it (the server has the stream; datagrams go
    // to the port), so that the player's open meets the picture, not a sender starting late.
    vinsortest::LiveH264Sender sender(big, 16000, 16000, c.format, c.address + c.sendTo);
    ASSERT_TRUE(waitFor([&] { return sender.sent() > 0 || sender.error() != 0; }, kSenderStarts))
        << "the sender never sent";
    ASSERT_EQ(0, sender.error()) << avErrorString(sender.error());
    PlainCollector p(std::string("live-big-") + c.what);
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play(c.address));
    ASSERT_TRUE(p.waitEnd(60000));
    EXPECT_EQ(FFmpegPlayer::kResultPictureRefused, core(p)->resultCode());
    EXPECT_EQ(FFmpegPlayer::kResultPictureRefused, p.endCode());
    EXPECT_TRUE(p.video().empty());
    if (testutil::kThreadSanitizer) {
      std::printf("[  SKIPPED ] the peak memory: ThreadSanitizer's shadow grows with every byte touched\n");
      continue;
    }
    EXPECT_LT(vinsortest::peakRssKb() - rss_before, 300 * 1024) << "kB of peak memory";
  }
}

// The test's sender of a live picture beyond the limit never decodes it, so its start does not
// grow with the picture it claims (an ffmpeg sender's probe of 16000x16000 took 30 s of processor
// time and 2.3 GB, minutes on a busy machine, where the test's wait for it ran out). It sends a
// claim of 16000x16000 with less memory than one such picture takes (384 MB), and a peer that
// stalls its connection (accepts, never answers the RTMP handshake) neither holds its end nor
// gets a picture.
TEST(NetworkPlayTest, TheLiveSenderOfAHugePictureStartsWithoutDecodingIt) {
  testutil::TempDir dir("vinsor-live-sender");
  const std::string big = hugePictureStream(dir, 2);
  const long rss_before = vinsortest::peakRssKb();
  {
    const int port = rtmptest::freePort();
    vinsortest::LiveH264Sender sender(big, 16000, 16000, "mpegts", "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316");
    ASSERT_TRUE(waitForDatagram(port)) << "the sender never sent";
    EXPECT_EQ(0, sender.error());
  }
  if (!testutil::kThreadSanitizer) {
    EXPECT_LT(vinsortest::peakRssKb() - rss_before, 16000 * 16000 * 3 / 2 / 1024) << "kB of peak memory";
  }

  // A peer that takes the connection and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, ::listen(listener, 4));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length));
  auto sender = std::make_unique<vinsortest::LiveH264Sender>(
      big, 16000, 16000, "flv", "rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/x");
  // A wait for the machine: the sender connects at once.
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(1, ::poll(&incoming, 1, 60000)) << "the sender never connected";
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(0, sender->sent()) << "nothing is sent before the handshake";
  EXPECT_EQ(0, sender->error()) << "the sender still waits for the handshake";
  // Its end, with the peer still silent, ends that wait; the limit is a wait for the machine.
  auto ended = std::async(std::launch::async, [&sender] { sender.reset(); });
  if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: the sender's end waited for its silent peer\n");
    std::_Exit(1);
  }
  ::close(peer);
  ::close(listener);
}

TEST(NetworkPlayTest, UdpMpegTsPlaysAndEndsWhenTheSenderStops) {
  const int port = rtmptest::freePort();
  const std::string address = "udp://127.0.0.1:" + std::to_string(port);
  auto sender = liveSender("mpegts", address + "?pkt_size=1316");
  ASSERT_TRUE(waitForDatagram(port)) << "the sender never sent";
  PlainCollector p("udp");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(address));
  ASSERT_TRUE(waitFor([&] { return p.video().size() >= 25; }, kOpensAndPlaysASecond));
  sender->stop();
  // Nothing arrives any more: the read gives up after its time-out (1016).
  EXPECT_TRUE(p.waitEnd(30000));
  EXPECT_EQ(1016, core(p)->resultCode());
}

// A download over https plays through the player's own TLS reader, whole and to its end, also
// after a redirect whose answer has a body of its own; what was asked for encrypted is never
// fetched in the clear: neither a redirect to an http address
// nor a server that speaks plain http gets the play anything.
TEST(NetworkPlayTest, HttpsDownloadsPlayAndNeverFallBackToHttp) {
  testutil::TempDir dir("vinsor-https");
  vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf",
                         "0", "-g", "25", "-movflags", "+faststart", dir.file("clip.mp4")});
  const std::string make_certificate = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                                       dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' 2>/dev/null";
  ASSERT_EQ(0, std::system(make_certificate.c_str()));
  const int plain_port = rtmptest::freePort();
  const std::string plain = "http://127.0.0.1:" + std::to_string(plain_port) + "/clip.mp4";
  BackgroundProcess plain_server({"/usr/bin/python3", "-m", "http.server", std::to_string(plain_port), "--bind",
                                  "127.0.0.1", "--directory", dir.path()});
  const int port = rtmptest::freePort();
  BackgroundProcess server({"/usr/bin/python3", sourceFile("https_server.py"), std::to_string(port), dir.path(),
                            dir.file("cert.pem"), dir.file("key.pem"), plain});
  ASSERT_TRUE(waitForPort(port));
  ASSERT_TRUE(waitForPort(plain_port));
  for (const char* path : {"/clip.mp4", "/to-self"}) {
    SCOPED_TRACE(path);
    PlainCollector p("https");
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play("https://127.0.0.1:" + std::to_string(port) + path));
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(0, p.endCode());
    EXPECT_EQ(50u, p.video().size());
  }
  {
    PlainCollector p("plain");
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    ASSERT_TRUE(p.play(plain)) << "the same file in the clear, asked for in the clear";
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(0, p.endCode());
  }
  const struct {
    const char* name;
    std::string address;
  } refused[] = {
      {"redirected to http", "https://127.0.0.1:" + std::to_string(port) + "/to-http"},
      {"a server of plain http", "https://127.0.0.1:" + std::to_string(plain_port) + "/clip.mp4"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    PlainCollector p(std::string("https-refused"));
    setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
    EXPECT_FALSE(p.play(c.address));
    EXPECT_NE(0, core(p)->resultCode());
    EXPECT_TRUE(p.video().empty());
  }
}

class HlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf",
                           "0", "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                           "-hls_segment_filename", dir_.file("seg%d.ts"), dir_.file("live.m3u8")});
    port_ = rtmptest::freePort();
    server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory",
        dir_.path()});
    ASSERT_TRUE(waitForPort(port_));
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

  testutil::TempDir dir_{"vinsor-hls"};
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(HlsTest, PlaylistOverHttpPlaysToItsEnd) {
  PlainCollector p("hls");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(url("live.m3u8")));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_EQ(0, p.endCode());
  // A playlist over HTTP is a live source: it opens for low delay, without keeping what the
  // open probed, so the pictures start at the first key frame after that (at the latest the
  // second segment's) and then none is missing up to the end.
  const auto frames = p.video();
  ASSERT_GE(frames.size(), 25u);
  EXPECT_LE(frames.front().ts, 1000u);
  EXPECT_EQ(1960u, frames.back().ts);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(40u, frames[i].ts - frames[i - 1].ts);
}

TEST_F(HlsTest, PlaylistCannotReachLocalFiles) {
  // Segments named by file:// address: a remote playlist must not read the machine's files.
  ASSERT_TRUE(testutil::writeFile(dir_.file("evil.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nfile://" +
                                                              dir_.file("seg0.ts") + "\n#EXT-X-ENDLIST\n"));
  PlainCollector p("hls-evil");
  setVideoOutPutCodec(p.handle(), vexo::ovk::kI420);
  ASSERT_TRUE(p.play(url("evil.m3u8")));
  ASSERT_TRUE(p.waitEnd());
  EXPECT_NE(0, p.endCode());
  EXPECT_TRUE(p.video().empty());
}

}  // namespace
