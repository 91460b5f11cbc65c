#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "video_types.h"
#include "yuv_frame_transport.h"

// Turns encoded frames of one stream into raw I420 frames for its listener.
class BRISEL_API VideoDecoder {
 public:
  VideoDecoder() {}
  VideoDecoder(const VideoDecoder&) {}
  VideoDecoder& operator=(const VideoDecoder&) { return *this; }

  virtual int setTransport(YUVFrameTransport* raw) = 0;
  virtual int setTransport(std::weak_ptr<YUVFrameTransport> listener) = 0;
  virtual int setCodec(vexo::ovk::VideoCodec codec) = 0;
  virtual int inputEncoded(const uint8_t* data, uint32_t length, bool key, uint64_t timestamp,
                           int rotation) = 0;
  virtual int setRealTime(bool realtime) = 0;
  // Frames waiting in the input queue.
  virtual uint32_t waitingSize() = 0;
  virtual std::string stats() = 0;
  virtual int setYuvFormat(vexo::ovk::FourCC format) = 0;
  virtual vexo::ovk::FourCC getYuvFormat() = 0;
  virtual ~VideoDecoder() {}

  // The queue length from which a caller should hold back: 16 in real time, 48 otherwise.
  static uint32_t waitingMaxSize(bool realtime);
};

class BRISEL_API SWDecoder : public VideoDecoder {
 public:
  // A software decoder; threaded: it decodes on its own worker thread fed by a queue.
  static SWDecoder* create(vexo::ovk::VideoCodec codec, bool threaded);
  static bool isSupported(vexo::ovk::VideoCodec codec);
};
