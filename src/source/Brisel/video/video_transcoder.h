#pragma once
#include <cstdint>
#include <memory>

#include "brisel_export.h"
#include "comm/ovk_types.h"
#include "encoded_frame_transport.h"
#include "yuv_frame_transport.h"

namespace vexo {

// Re-encodes one encoded video stream, optionally at another size: encoded input, a decoder
// made for the first frame's codec, scaling, an encoder for the output codec, encoded output
// to the listener.
class BRISEL_API VideoTranscoder : public EncodedFrameTransport, public YUVFrameTransport {
 public:
  // threaded: the decoder (and an encoder asked for with threadedEncoder) run on worker threads.
  static VideoTranscoder* create(bool threaded);

  virtual int setOutputCodec(ovk::VideoCodec codec, bool threadedEncoder) = 0;
  virtual int setTransport(EncodedFrameTransport* raw) = 0;
  virtual int setTransport(std::weak_ptr<EncodedFrameTransport> listener) = 0;
  // 16..3840 x 16..2160, rounded to a multiple of 8 x 4; 1008 otherwise.
  virtual int setTargetResolution(int width, int height) = 0;
  virtual int setCodecThreadNum(int threads) = 0;
  virtual int setBitrate(int bps) = 0;

  ~VideoTranscoder() override {}
};

// Kept for programs built against the interface; nothing in the library implements it.
class BRISEL_API VideoTranscoderMgr {
 public:
  virtual VideoTranscoder* createTranscoder(bool threaded) = 0;
  virtual void destroyTranscoder(VideoTranscoder* transcoder) = 0;
  virtual ~VideoTranscoderMgr() {}
};

}  // namespace vexo
