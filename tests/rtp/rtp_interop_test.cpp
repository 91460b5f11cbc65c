// Interop with a real sender: ffmpeg sends RTP of an encoded clip to a UDP port on 127.0.0.1;
// the source reassembles the frames, and ffmpeg must decode them to the same pictures it
// decodes from the clip itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "test_util.h"
#include "video_source_jitter.h"
#include "video_test_util.h"

namespace {

// Encodes one short clip per codec, captures in memory the datagrams sent for it, and only then
// replays them into a fresh jitter source, so arrival timing never reaches the source. The same
// packet list first goes through a separate parser that checks how the sender split its units. The
// reassembled frames are written to a file, and both files are decoded and compared picture by
// picture. The cases share no state, but a failed ASSERT in the loop ends the test for the later
// codecs too.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 24;

struct InteropCase {
  const char* name;
  vexo::ovk::VideoCodec codec;
  const char* file;
  std::vector<std::string> encode;  // encoder arguments
  int payloadType;
  // Matched against the h264 part of the parsed header for H.265 as well; an empty set skips the
  // check.
  std::set<int> packetisations;  // packetisations the sender must have used (H.264/H.265)
};

// Every datagram that arrives at a fresh port on 127.0.0.1 while ffmpeg sends the clip.
std::vector<std::vector<uint8_t>> receiveFromFfmpeg(const std::string& clip, int payloadType,
                                                    std::string* err) {
  // Returned empty, with *err untouched, when the socket cannot be set up; the caller's packet
  // count check then fails.
  std::vector<std::vector<uint8_t>> packets;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return packets;
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // Port 0 lets the system pick a free port, which getsockname writes back into addr for the URL.
  // Binding before the sender starts lets early datagrams queue.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return packets;
  }
  const std::string url =
      "rtp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1200";
  std::atomic<bool> done{false};
  testutil::ProcessResult result;
  std::thread sender([&] {
    // Paced like a live sender, so that the socket never overflows.
    result = testutil::runProcess({"ffmpeg", "-v", "error", "-re", "-i", clip, "-c", "copy",
                                   "-f", "rtp", "-payload_type", std::to_string(payloadType),
                                   url});
    done = true;
  });
  std::vector<uint8_t> buf(65536);
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Read before poll on purpose: if the sender had already ended and poll then finds nothing,
    // the queue is drained. Read after poll, the flag could turn true just behind a last datagram
    // that poll had missed.
    const bool finished = done;
    // After the sender has ended, whatever is still queued is read without waiting.
    const int r = poll(&p, 1, finished ? 0 : 50);
    if (r > 0) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n > 0) packets.emplace_back(buf.begin(), buf.begin() + n);
      continue;
    }
    if (finished) break;
  }
  // result is a plain struct written by the thread, so it may be read only after the join.
  sender.join();
  close(fd);
  if (result.exitCode != 0) *err = result.err;
  return packets;
}

TEST(RtpInterop, FfmpegSenderToDecodedPictures) {
  ASSERT_FALSE(testutil::findTool("ffmpeg").empty());
  // B-frames are off, so pictures are sent in display order and their times rise evenly. The
  // payload types matter: the source picks its codec by them, 119 for H.265, 100 for VP8 and 96
  // for H.264.
  const InteropCase cases[] = {
      {"h264", vexo::ovk::kH264, "clip.h264",
       {"-c:v", "libx264", "-bf", "0", "-g", "12", "-profile:v", "baseline"}, 96, {0, 1, 2}},
      {"h265", vexo::ovk::kH265, "clip.hevc",
       {"-c:v", "libx265", "-x265-params", "bframes=0:keyint=12:log-level=error"}, 119, {1, 2}},
      {"vp8", vexo::ovk::kVp8, "clip.ivf", {"-c:v", "libvpx", "-g", "12", "-b:v", "800k"}, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("rtp_interop");
    const std::string clip = dir.file(c.file);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25", "-frames:v",
                                     std::to_string(kFrames), "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(clip);
    std::string err;
    ASSERT_TRUE(vtest::runFfmpeg(args, &err)) << err;

    const auto packets = receiveFromFfmpeg(clip, c.payloadType, &err);
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));

    // The sender really used the packetisations we mean to read.
    if (!c.packetisations.empty()) {
      VideoSourceJitter parser(true, "interop_parse");
      ASSERT_EQ(0, parser.setCodec(c.codec, true));
      std::set<int> seen;
      for (const auto& p : packets) {
        webrtc::WebRtcRTPHeader h;
        const uint8_t* payload = nullptr;
        uint32_t n = 0;
        if (parser.parseHeaderPayload(p.data(), p.size(), false, &h, &payload, &n) == 0)
          seen.insert(h.type.h264.packetization_type);
      }
      for (int want : c.packetisations) EXPECT_TRUE(seen.count(want)) << "packetisation " << want;
    }

    // Declared before the source, so it is destroyed after the source that delivers into it.
    vtest::EncodedCollector collector;
    std::unique_ptr<VideoSource> source(VideoSource::create(VideoSource::kRtpJitter, c.name));
    ASSERT_EQ(0, source->setCodec(c.codec, true));
    source->setTransport(&collector);
    for (const auto& p : packets) {
      ASSERT_GE(source->inputRtp(p.data(), static_cast<uint32_t>(p.size()), 0, 0), 0);
    }
    const auto frames = collector.frames();
    // No flush is called, so the last frame too must have left during input.
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
    EXPECT_TRUE(frames[0].key);
    EXPECT_EQ(kWidth, frames[0].width);
    EXPECT_EQ(kHeight, frames[0].height);
    // At 25 frames a second the RTP clock steps 90000 / 25 = 3600 ticks, which is 40 ms.
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(40u, frames[i].timestamp - frames[i - 1].timestamp);

    const std::string ours = dir.file(std::string("ours_") + c.file);
    ASSERT_TRUE(vtest::writeStream(ours, c.codec, kWidth, kHeight, frames));
    int exitRef = -1, exitOurs = -1;
    std::string errRef, errOurs;
    const auto want = vtest::ffmpegDecode(clip, kWidth, kHeight, &errRef, &exitRef);
    const auto got = vtest::ffmpegDecode(ours, kWidth, kHeight, &errOurs, &exitOurs);
    ASSERT_EQ(0, exitRef) << errRef;
    ASSERT_EQ(0, exitOurs) << errOurs;
    // Checked against the constant first, so that two equally short decodes cannot pass as a
    // match.
    ASSERT_EQ(static_cast<size_t>(kFrames), want.size());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(vtest::samePicture(*want[i], *got[i])) << "picture " << i;
    }
  }
}

}  // namespace
