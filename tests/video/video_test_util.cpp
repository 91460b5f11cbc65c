/*
 * Supplies the video tests with repeatable input, listeners that record output, and checks made
 * through FFmpeg. Synthetic pictures go through a SoftwareEncoder into a collector, and the
 * resulting records can be fed to a pipeline or written to a stream file for FFmpeg to read back.
 * The collectors copy what they receive and append it under a mutex, then notify, so a test thread
 * can wait for a count while other threads deliver. Picture comparison and log capture cover what
 * the records alone cannot show.
 */
#include "video_test_util.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "comm/comm_log.h"
#include "software_encoder.h"
#include "test_util.h"
#include "rtc/video/webrtc_libyuv.h"

namespace vtest {

// The picture depends only on size and index, so tests can rebuild the same one for comparison. A
// bright box moves 3 pixels right and 2 down per index over a noisy gradient: at 96x64 the box is
// 16 wide, and index 1 puts it at (3, 2).
rtc::scoped_refptr<webrtc::I420Buffer> makePicture(int width, int height, int index) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  const int box = std::max(8, width / 6);
  // The max keeps the divisor above zero when the picture is no larger than the box, as with a
  // width of 8.
  const int bx = (index * 3) % std::max(1, width - box);
  const int by = (index * 2) % std::max(1, height - box);
  uint32_t seed = 12345u + static_cast<uint32_t>(index) * 7919u;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer->MutableDataY() + y * buffer->StrideY();
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      int v = (x * 255 / width + y * 64 / height + index) & 0xff;
      // Halving and shifting keep the background within 40 to 174, noise included, so the box at
      // 205 to 220 always stands out.
      v = v / 2 + 40 + static_cast<int>((seed >> 16) & 7);
      if (x >= bx && x < bx + box && y >= by && y < by + box) v = 220 - ((x + y) & 15);
      row[x] = static_cast<uint8_t>(v);
    }
  }
  // Rounded up so that an odd last column or row still gets chroma: 95x63 has 48x32 chroma
  // samples.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  for (int y = 0; y < ch; ++y) {
    uint8_t* u = buffer->MutableDataU() + y * buffer->StrideU();
    uint8_t* v = buffer->MutableDataV() + y * buffer->StrideV();
    for (int x = 0; x < cw; ++x) {
      u[x] = static_cast<uint8_t>(96 + (x * 64 / cw + index) % 64);
      v[x] = static_cast<uint8_t>(160 - (y * 64 / ch) % 64);
    }
  }
  return buffer;
}

int EncodedCollector::onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data,
                                     uint32_t length, int width, int height, int rotation,
                                     uint64_t timestamp, bool key, uint8_t temporal) {
  std::lock_guard<std::mutex> lock(lock_);
  // The bytes are copied, so the record does not depend on the caller's buffer after the return.
  // The frame is stored whatever value result holds.
  frames_.push_back(EncodedRecord{codec, std::vector<uint8_t>(data, data + length), width, height,
                                  rotation, timestamp, key, temporal});
  cv_.notify_all();
  return result;
}

// Returns at once if n frames are already there, and false if the timeout passes first. More than
// n also counts, so exact totals need a separate check.
bool EncodedCollector::waitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

// Returns a copy, so callers can index it while deliveries continue.
std::vector<EncodedRecord> EncodedCollector::frames() {
  std::lock_guard<std::mutex> lock(lock_);
  return frames_;
}

namespace {
// Long enough for any scheduling delay; a lock that is never let go fails at this bound.
constexpr auto kLockWait = std::chrono::seconds(5);
}  // namespace

// Detects whether another thread keeps owner locked for as long as this callback runs. If the lock
// comes free in time, taken is counted; after five seconds missed is counted instead. Both paths
// return 0, so the counters are the only result.
int LockingListener::onEncodedFrame(vexo::ovk::VideoCodec, const uint8_t*, uint32_t, int, int, int, uint64_t,
                                    bool, uint8_t) {
  // Set before the first attempt, so waitInside can report the callback as entered while it is
  // still waiting for the lock.
  inside = true;
  // Polled with try_lock: ThreadSanitizer does not follow timed locks.
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  while (!owner.try_lock()) {
    if (std::chrono::steady_clock::now() > until) {
      ++missed;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  owner.unlock();
  ++taken;
  return 0;
}

bool LockingListener::waitInside() {
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  while (!inside && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reads the flag once more, so a callback that enters right at the deadline still counts.
  return inside;
}

int RawCollector::onFrame(const webrtc::VideoFrame& frame, bool) {
  // The pixels are copied before the lock is taken, which keeps the locked part down to the
  // append.
  rtc::scoped_refptr<webrtc::I420Buffer> copy = webrtc::I420Buffer::Copy(*frame.video_frame_buffer());
  std::lock_guard<std::mutex> lock(lock_);
  frames_.push_back(RawRecord{copy, static_cast<uint64_t>(frame.render_time_ms()), frame.rotation()});
  cv_.notify_all();
  return 0;
}

int RawCollector::onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation,
                          int stride, uint64_t timestamp, bool valid) {
  rtc::scoped_refptr<webrtc::I420Buffer> copy =
      webrtc::I420Buffer::CopyFromPlanes(data, size, width, height, stride);
  // A null copy or a frame marked invalid is refused with 1015; nothing is recorded and no waiter
  // is woken.
  if (!copy || !valid) return 1015;
  std::lock_guard<std::mutex> lock(lock_);
  frames_.push_back(RawRecord{copy, timestamp, rotation});
  cv_.notify_all();
  return 0;
}

bool RawCollector::waitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

std::vector<RawRecord> RawCollector::frames() {
  std::lock_guard<std::mutex> lock(lock_);
  return frames_;
}

// Reads the collector straight after the last input, so it relies on this encoder delivering
// before inputFrame returns. Results of the calls are not checked; callers compare the returned
// count with the one they asked for.
std::vector<EncodedRecord> encodeFrames(vexo::ovk::VideoCodec codec, int width, int height,
                                        int count) {
  SoftwareEncoder encoder(false, false);
  encoder.setCodec(codec);
  EncodedCollector out;
  encoder.setTransport(&out);
  for (int i = 0; i < count; ++i)
    encoder.inputFrame(webrtc::VideoFrame(makePicture(width, height, i), 40u * i, 40 * i,
                                          webrtc::kVideoRotation_0),
                       false);
  return out.frames();
}

namespace {
// Low byte first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12.
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}
}  // namespace

// VP8 and VP9 go into an IVF file; other codecs are written as bare frames end to end, without
// width or height.
bool writeStream(const std::string& path, vexo::ovk::VideoCodec codec, int width, int height,
                 const std::vector<EncodedRecord>& frames) {
  std::string out;
  if (codec == vexo::ovk::kVp8 || codec == vexo::ovk::kVp9) {
    out += "DKIF";
    put16(out, 0);
    // The length of the IVF file header, which the fields up to the frame loop must add up to
    // exactly.
    put16(out, 32);
    out += codec == vexo::ovk::kVp8 ? "VP80" : "VP90";
    put16(out, static_cast<uint16_t>(width));
    put16(out, static_cast<uint16_t>(height));
    put32(out, 30);
    put32(out, 1);
    put32(out, static_cast<uint32_t>(frames.size()));
    put32(out, 0);
    uint32_t index = 0;
    for (const EncodedRecord& f : frames) {
      put32(out, static_cast<uint32_t>(f.data.size()));
      // The 64-bit IVF time stamp, low half first. It counts frames in units of 1/30 second and
      // ignores the record's own time stamp, so the third frame gets 2, not 80.
      put32(out, index++);
      put32(out, 0);
      out.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    }
  } else {
    for (const EncodedRecord& f : frames)
      out.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  }
  return testutil::writeFile(path, out);
}

// An empty result can mean a file that would not open, unreadable stream information or no
// packets. A read error ends the loop just as the end of the file does, keeping the packets read
// so far.
std::vector<Packet> readPackets(const std::string& path) {
  std::vector<Packet> packets;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      // Copied out because the unref below releases the packet's data.
      packets.push_back(Packet{std::vector<uint8_t>(packet->data, packet->data + packet->size),
                               packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return packets;
}

bool runFfmpeg(const std::vector<std::string>& args, std::string* err) {
  // With -nostdin and -y the process cannot stop to ask before overwriting a file, and -v error
  // limits the log to errors.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::ProcessResult r = testutil::runProcess(argv);
  if (err) *err = r.err;
  return r.exitCode == 0;
}

// The raw output has no header, so width and height must match the stream or the pictures are cut
// at the wrong places. Pictures are returned even after a failed run, so check exit as well.
std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> ffmpegDecode(const std::string& path,
                                                                  int width, int height,
                                                                  std::string* err, int* exit) {
  testutil::ProcessResult r = testutil::runProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  if (err) *err = r.err;
  if (exit) *exit = r.exitCode;
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> pictures;
  const size_t frame_size = webrtc::CalcBufferSize(webrtc::VideoType::kI420, width, height);
  // A trailing partial picture is dropped: at 96x64 a picture takes 9216 bytes, so 20000 bytes
  // give two. The test for zero prevents an endless loop.
  for (size_t offset = 0; frame_size > 0 && offset + frame_size <= r.out.size(); offset += frame_size) {
    pictures.push_back(webrtc::I420Buffer::CopyFromPlanes(
        reinterpret_cast<const uint8_t*>(r.out.data()) + offset, frame_size, width, height, width));
  }
  return pictures;
}

LogCapture::LogCapture(const char* level) {
  vexo::setLogParamsSink(level, [this](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  });
}

// The sink holds this object's address, so it has to be replaced before lock_ and lines_ are
// destroyed.
LogCapture::~LogCapture() { vexo::setLogParamsSink("error", nullptr); }

std::vector<std::string> LogCapture::matching(const std::string& pattern) const {
  const std::regex re(pattern);
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (std::regex_search(l, re)) out.push_back(l);
  return out;
}

double psnr(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b) {
  return webrtc::I420PSNR(&a, &b);
}

bool samePicture(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.DataY() + y * a.StrideY(), b.DataY() + y * b.StrideY(), a.width())) return false;
  const int cw = (a.width() + 1) / 2;
  for (int y = 0; y < (a.height() + 1) / 2; ++y) {
    if (std::memcmp(a.DataU() + y * a.StrideU(), b.DataU() + y * b.StrideU(), cw)) return false;
    if (std::memcmp(a.DataV() + y * a.StrideV(), b.DataV() + y * b.StrideV(), cw)) return false;
  }
  return true;
}

}  // namespace vtest
