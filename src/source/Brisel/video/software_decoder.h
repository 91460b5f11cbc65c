#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "codec_worker.h"
#include "frame_buffers.h"
#include "listener_imp.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"
#include "stat_window.h"
#include "rtc/video/video_codec_interface.h"
#include "video_decoder.h"

// The software decoder: one kit decoder (VP8, H.264, VP9 or H.265), fed on the caller's thread
// or through a queue by its own worker thread "svdecoder<n>".
class SoftwareDecoder : public ListenerImp<SWDecoder, YUVFrameTransport>,
                        public webrtc::DecodedImageCallback,
                        public rtc::Runnable,
                        public CodecWorker<webrtc::VideoDecoder, EncodedFrames> {
 public:
  explicit SoftwareDecoder(bool threaded);
  ~SoftwareDecoder() override;

  int setCodec(vexo::ovk::VideoCodec codec) override;
  int inputEncoded(const uint8_t* data, uint32_t length, bool key, uint64_t timestamp,
                   int rotation) override;
  int setRealTime(bool realtime) override;
  uint32_t waitingSize() override;
  // Every frame given so far went through the decoder (its picture, if any, handed on).
  bool idle();
  std::string stats() override;
  int setYuvFormat(vexo::ovk::FourCC) override { return 1001; }
  vexo::ovk::FourCC getYuvFormat() override { return vexo::ovk::kFourCCI420; }

  int32_t Decoded(webrtc::VideoFrame& frame) override;
  void Run(rtc::Thread* thread) override;

  // The kit decoder for a codec; null for a codec without one.
  static webrtc::VideoDecoder* CreateVideoDecoder(vexo::ovk::VideoCodec codec);

  // The listener keeps nothing of a picture given with the copy flag beyond the call (it scales
  // or copies it then, as the mixer's inputs do): the H.264 and H.265 decoders then lend it
  // their own picture instead of a copy of it.
  void setHandOver(bool on);

  // An idle worker sleeps this long between looks at its queue, and brings its statistics
  // windows up to date every this many looks, so that the rates fall to 0 when frames stop.
  static constexpr int kIdleSleepMs = 10;
  static constexpr uint32_t kIdlePassesPerUpdate = 11;

  // For tests and diagnostics.
  static int instances();
  // The pictures go to the listener in the decoder's own memory, with the copy flag.
  bool lendsPictures();

 private:
  int resetVideoCodec();
  void start();
  void stop();
  int decode(const webrtc::EncodedImage& image);
  // Tells the codec object whether to lend its pictures. Expects codec_lock_ held.
  void applyHandOver();

  const bool threaded_;
  // The worker holds a frame it took from the queue (set before it looks, so that a frame is
  // always counted in one of the two).
  std::atomic<bool> working_{false};
  std::atomic<bool> started_{false};
  bool realtime_ = true;
  vexo::ovk::VideoCodec codec_ = vexo::ovk::kH264;
  int last_width_ = 0;
  int last_height_ = 0;
  bool first_output_logged_ = false;
  // guarded by codec_lock_ (Decoded runs inside the codec object's Decode, under it):
  bool hand_over_ = false;
  bool lent_ = false;  // the codec object lends its pictures
};
