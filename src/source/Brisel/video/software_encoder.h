#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec_worker.h"
#include "encoded_frame_copy.h"
#include "frame_buffers.h"
#include "listener_imp.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/thread.h"
#include "stat_window.h"
#include "rtc/video/config.h"
#include "rtc/video/video_codec_interface.h"
#include "video_encoder.h"

// The software encoder: one kit encoder (VP8, H.264 over openh264 or libx264, VP9, H.265),
// re-created when the size or a setting changes, fed on the caller's thread or through a queue
// by its own worker thread "svencoder<n>".
class SoftwareEncoder : public ListenerImp<SWEncoder, EncodedFrameTransport>,
                        public webrtc::EncodedImageCallback,
                        public rtc::Runnable,
                        public CodecWorker<webrtc::VideoEncoder, DecodedFrames> {
 public:
  SoftwareEncoder(bool threaded, bool useX264);
  ~SoftwareEncoder() override;

  int setBitrate(int bps) override;
  int setFramerate(int fps) override;
  int setKeyFrameInterval(uint32_t ms) override;
  int setMaxQp(int qp) override;
  int setCodecThreadNum(int threads) override;
  int setCodec(vexo::ovk::VideoCodec codec) override;
  vexo::ovk::VideoCodec getCodec() override { return codec_.load(); }
  int inputFrame(const webrtc::VideoFrame& frame, bool copy) override;
  int inputRaw(const uint8_t* data, uint32_t size, int width, int height, int rotation,
               int stride, uint64_t timestamp, bool valid) override;
  int setRealTime(bool realtime) override;
  uint32_t waitingSize() override;
  int setVideoEncMode(int mode) override;
  int setMostCompatibility(bool on) override;
  int setVideoCombinedData(bool on) override;
  std::string stats() override;

  int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                  const webrtc::RTPFragmentationHeader* fragmentation) override;
  void Run(rtc::Thread* thread) override;

  // The kit encoder for a codec; null for a codec without one.
  static webrtc::VideoEncoder* CreateVideoEncoder(vexo::ovk::VideoCodec codec, bool useX264);
  // The bitrate (kbit/s) used when no caller has set one.
  static uint32_t defaultKbit(uint32_t width, uint32_t height);
  // The span of one idle look of the worker thread at its queue; the statistics of an idle
  // worker are brought up to date every kIdlePassesPerUpdate of them.
  static int idleWaitMs(uint8_t frameRate);
  static constexpr uint32_t kIdlePassesPerUpdate = 17;

  // For tests and diagnostics.
  const webrtc::VideoCodec& settings() const { return settings_; }
  uint32_t keyFrameInterval() const { return key_interval_; }
  uint8_t frameRate() const { return frame_rate_.load(); }
  bool useX264() const { return use_x264_; }
  static int instances();

 private:
  int resetVideoCodec();
  void start();
  void stop();
  // Encodes one frame and then hands what it made to the listener.
  int encodeInternal(const webrtc::VideoFrame& frame);
  int encodeLocked(const webrtc::VideoFrame& frame);
  // What Encoded keeps of an image for the listener: 0, 1015 for a fragment outside the image,
  // or kOutputsKept within an encode (whose end delivers them).
  int32_t keepOutputs(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                      const webrtc::RTPFragmentationHeader* fragmentation);
  static constexpr int32_t kOutputsKept = -1;
  void keepOutput(const webrtc::EncodedImage& image, const uint8_t* data, uint32_t size, uint8_t temporal,
                  int rotation, bool key);
  // Hands the kept outputs to the listener; the last answer.
  int32_t deliverOutputs();

  const bool threaded_;
  bool use_x264_;
  std::atomic<bool> started_{false};
  bool realtime_ = true;
  // Serialises the deliveries and keeps their order. The only lock held while the listener
  // runs, taken before codec_lock_: the listener may ask its owner something whose lock the
  // owner holds while it sets this encoder up.
  std::recursive_mutex output_lock_;
  // guarded by codec_lock_ (the codec's callback fills them during an encode):
  std::vector<EncodedFrameCopy> outputs_;  // encoded pictures (or units) for the listener
  bool encoding_ = false;
  // Written under codec_lock_, read without it by getCodec.
  std::atomic<vexo::ovk::VideoCodec> codec_{vexo::ovk::kH264};
  // What the codec object encodes. guarded by codec_lock_
  vexo::ovk::VideoCodec object_codec_ = vexo::ovk::kH264;
  webrtc::VideoCodec settings_;
  // guarded by codec_lock_:
  uint32_t bitrate_kbit_ = 0;
  bool bitrate_set_ = false;

  std::atomic<uint8_t> frame_rate_{30};
  // guarded by codec_lock_:
  uint8_t max_qp_ = 30;
  uint8_t codec_threads_ = 1;

  std::atomic<bool> reset_pending_{false};
  int enc_mode_ = 0;  // guarded by codec_lock_
  uint32_t key_interval_ = 5000;
  // The low 32 bits of the latest input's time stamp: written by the caller's thread, read where
  // the frames are encoded.
  std::atomic<uint32_t> last_input_ts_{0};
  // guarded by codec_lock_:
  uint32_t last_key_ts_ = 0;
  bool key_pending_ = true;
  bool most_compatibility_ = false;

  std::atomic<bool> combined_data_{true};
  std::unique_ptr<webrtc::Config> options_;  // guarded by codec_lock_
  // Copies of the callers' pictures; touched only on the caller's thread.
  webrtc::I420BufferPool input_pool_{VideoEncoder::waitingMaxSize(false) + 2};
  bool first_output_logged_ = false;
};
