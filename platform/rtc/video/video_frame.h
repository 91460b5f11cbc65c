#pragma once
// One raw picture: a shared buffer with its time stamps and rotation. Copies share the buffer.
#include <cstdint>

#include "rtc_base/scoped_ref_ptr.h"
#include "rtc/video/video_frame_buffer.h"
#include "rtc/video/video_rotation.h"

namespace webrtc {

class VideoFrame {
 public:
  VideoFrame() = default;
  // timestamp is the 32-bit media time stamp the codecs carry; render_time_ms is the frame's
  // full 64-bit time stamp (the frame transports pass it on).
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp,
             int64_t render_time_ms, VideoRotation rotation)
      : buffer_(buffer), timestamp_(timestamp), render_time_ms_(render_time_ms),
        rotation_(rotation) {}

  int width() const { return buffer_ ? buffer_->width() : 0; }
  int height() const { return buffer_ ? buffer_->height() : 0; }
  bool IsZeroSize() const { return !buffer_ || width() == 0 || height() == 0; }

  const rtc::scoped_refptr<VideoFrameBuffer>& video_frame_buffer() const { return buffer_; }
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
    buffer_ = buffer;
  }

  uint32_t timestamp() const { return timestamp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }
  int64_t render_time_ms() const { return render_time_ms_; }
  void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  void* native_handle() const { return buffer_ ? buffer_->native_handle() : nullptr; }

 private:
  rtc::scoped_refptr<VideoFrameBuffer> buffer_;
  uint32_t timestamp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t render_time_ms_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
};

}  // namespace webrtc
