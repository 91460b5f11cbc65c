#pragma once
// Pictures, frame collectors and file helpers shared by the video tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "encoded_frame_transport.h"
#include "rtc/video/video_frame_buffer.h"
#include "yuv_frame_transport.h"

namespace vtest {

// A picture with a gradient, a moving box and some fine texture, different for every index,
// so that codecs have real work and every frame differs.
rtc::scoped_refptr<webrtc::I420Buffer> makePicture(int width, int height, int index);

struct EncodedRecord {
  vexo::ovk::VideoCodec codec;
  std::vector<uint8_t> data;
  int width;
  int height;
  int rotation;
  uint64_t timestamp;
  bool key;
  uint8_t temporal;
};

class EncodedCollector : public EncodedFrameTransport {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width,
                     int height, int rotation, uint64_t timestamp, bool key,
                     uint8_t temporal) override;
  // Waits (up to the time-out) until at least n frames arrived; false on time-out.
  bool waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<EncodedRecord> frames();
  int result = 0;  // what onEncodedFrame answers

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<EncodedRecord> frames_;  // guarded by lock_
};

// A listener that takes its owner's lock in every delivery, as a converter's frame path takes
// the converter's. The wait is bounded: a producer that calls it under a lock the owner waits
// for makes a miss instead of a hang.
class LockingListener : public EncodedFrameTransport {
 public:
  int onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data, uint32_t length, int width,
                     int height, int rotation, uint64_t timestamp, bool key,
                     uint8_t temporal) override;
  // Waits (up to 5 s) until a delivery is inside the listener.
  bool waitInside();
  std::mutex owner;
  std::atomic<bool> inside{false};
  std::atomic<int> taken{0}, missed{0};
};

struct RawRecord {
  rtc::scoped_refptr<webrtc::I420Buffer> picture;
  uint64_t timestamp;
  int rotation;
};

class RawCollector : public YUVFrameTransport {
 public:
  ~RawCollector() override {}
  int onFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int onFrame(const uint8_t* data, uint32_t size, int width, int height, int rotation,
              int stride, uint64_t timestamp, bool valid) override;
  bool waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<RawRecord> frames();

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<RawRecord> frames_;  // guarded by lock_
};

// count frames of makePicture encoded by a synchronous software encoder, 40 ms apart.
std::vector<EncodedRecord> encodeFrames(vexo::ovk::VideoCodec codec, int width, int height,
                                        int count);

// Raw codec streams the real tools read: Annex B byte streams for H.264 and H.265, IVF for
// VP8 and VP9.
bool writeStream(const std::string& path, vexo::ovk::VideoCodec codec, int width, int height,
                 const std::vector<EncodedRecord>& frames);

struct Packet {
  std::vector<uint8_t> data;
  int64_t pts;
  bool key;
};
// The packets (access units) of a media file, as libavformat reads them.
std::vector<Packet> readPackets(const std::string& path);

// Decodes a file with the ffmpeg program into I420 pictures of the given size. err receives
// what ffmpeg wrote to its error output; exit receives its exit code.
std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> ffmpegDecode(const std::string& path,
                                                                  int width, int height,
                                                                  std::string* err, int* exit);

// Runs ffmpeg with the arguments (after "-v error -y"); true when it succeeded.
bool runFfmpeg(const std::vector<std::string>& args, std::string* err = nullptr);

// The library's log lines written while it lives (from `level` up); silent again afterwards.
class LogCapture {
 public:
  explicit LogCapture(const char* level = "verbose");
  ~LogCapture();
  // The lines that hold a match of the pattern.
  std::vector<std::string> matching(const std::string& pattern) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

double psnr(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b);
bool samePicture(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b);

}  // namespace vtest
