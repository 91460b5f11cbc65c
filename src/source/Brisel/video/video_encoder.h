#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "encoded_frame_transport.h"
#include "rtc/video/video_frame.h"
#include "video_types.h"

// Encodes raw I420 frames of one stream for its listener.
class BRISEL_API VideoEncoder {
 public:
  VideoEncoder() {}
  VideoEncoder(const VideoEncoder&) {}
  VideoEncoder& operator=(const VideoEncoder&) { return *this; }

  virtual bool isHardware() = 0;
  virtual int setBitrate(int bps) = 0;
  virtual int setFramerate(int fps) = 0;
  virtual int setKeyFrameInterval(uint32_t ms) = 0;
  virtual int setMaxQp(int qp) = 0;
  virtual int setCodecThreadNum(int threads) = 0;
  virtual int setCodec(vexo::ovk::VideoCodec codec) = 0;
  virtual int setTransport(EncodedFrameTransport* raw) = 0;
  virtual int setTransport(std::weak_ptr<EncodedFrameTransport> listener) = 0;
  virtual vexo::ovk::VideoCodec getCodec() = 0;
  virtual int inputFrame(const webrtc::VideoFrame& frame, bool copy) = 0;
  virtual int inputRaw(const uint8_t* data, uint32_t size, int width, int height, int rotation,
                       int stride, uint64_t timestamp, bool valid) = 0;
  virtual int setRealTime(bool realtime) = 0;
  virtual uint32_t waitingSize() = 0;
  virtual int setVideoEncMode(int mode) = 0;
  virtual int setMostCompatibility(bool on) = 0;
  virtual int setVideoCombinedData(bool on) = 0;
  virtual std::string stats() = 0;
  virtual int setYuvFormat(vexo::ovk::FourCC format) = 0;
  virtual vexo::ovk::FourCC getYuvFormat() = 0;
  virtual ~VideoEncoder() {}

  // The queue length from which a caller should hold back: 8 in real time, 24 otherwise.
  static uint32_t waitingMaxSize(bool realtime);
  // A sensible (lower, upper) bitrate range in bit/s for a picture size.
  static std::pair<uint32_t, uint32_t> getDefaultBitrate(int width, int height);
};

class BRISEL_API SWEncoder : public VideoEncoder {
 public:
  // A software encoder; threaded: it encodes on its own worker thread fed by a queue that
  // drops its oldest frame when full. useX264: H.264 through libx264 instead of openh264.
  static SWEncoder* create(vexo::ovk::VideoCodec codec, bool threaded, bool useX264);

  bool isHardware() override { return false; }
  int setYuvFormat(vexo::ovk::FourCC) override { return 1001; }
  vexo::ovk::FourCC getYuvFormat() override { return vexo::ovk::kFourCCI420; }
};
