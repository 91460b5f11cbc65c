/*
 * Shared steps around a codec call, in the order a wrapper needs them. On the encoding side,
 * updateEncoderSize fits the encoder to the frame and describeImage labels the result. On the
 * decoding side, checkDecodeInput screens the input and deliverDecoded passes the picture to the
 * callback, either lent or copied. The functions keep no state of their own; self and method serve
 * only the log lines.
 */
#include "codec_common.h"

#include <libyuv/planar_functions.h>

#include "comm/comm_log.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// settings is not changed here. After a 0 the caller must store the frame's size itself, or the
// next frame of that size re-initialises the encoder again.
int32_t updateEncoderSize(VideoEncoder* encoder, const VideoCodec& settings,
                          const VideoFrame& frame, const void* self, const char* method) {
  if (frame.width() == settings.width && frame.height() == settings.height) return 0;
  // Starting from a copy carries over bit rates, frame rate and the other settings; only the size
  // differs.
  VideoCodec resized = settings;
  resized.width = static_cast<unsigned short>(frame.width());
  resized.height = static_cast<unsigned short>(frame.height());
  const int32_t ret = encoder->InitEncode(&resized, 1, 1200);
  if (ret < 0) {
    KZM_LOG(LS_WARNING) << self << ": " << method << ": "
                        << "wh changed, update codec failed. wh src:" << settings.width << "x"
                        << settings.height << " --> " << frame.width() << "x" << frame.height();
    return ret;
  }
  return 0;
}

// The first failing check decides the result, so an uninitialised decoder is reported even if the
// buffer is null too. The order also matters for info, which is read only after its null check.
int32_t checkDecodeInput(bool initialised, bool hasCallback, const EncodedImage& image,
                         const CodecSpecificInfo* info, VideoCodecType type,
                         const char* codecWord, const DecodeCheckResults& results,
                         const void* self, const char* method) {
  const char* problem = nullptr;
  int32_t result = 0;
  if (!initialised) {
    problem = "decoder is not initialized.";
    result = WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  } else if (!hasCallback) {
    problem = "decode complete call back is not set.";
    result = results.no_callback;
  } else if (!image._buffer || image._length == 0) {
    problem = "null buffer.";
    result = WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  } else if (!info) {
    problem = "no codec info.";
    result = results.no_codec_info;
  } else if (info->codecType != type) {
    KZM_LOG(LS_ERROR) << self << ": " << method << ": non " << codecWord
                      << " codec:" << info->codecType;
    // Returns at once because this case has already logged its own line with the foreign codec
    // type.
    return results.other_codec;
  }
  if (problem) KZM_LOG(LS_ERROR) << self << ": " << method << ": " << problem;
  return result;
}

// Leaves the data buffer, its length and the frame type alone; the encoder has to set those. The
// frame's render time becomes the image's capture time.
void describeImage(const VideoFrame& frame, EncodedImage* image) {
  image->_encodedWidth = frame.width();
  image->_encodedHeight = frame.height();
  image->_timeStamp = frame.timestamp();
  image->capture_time_ms_ = frame.render_time_ms();
  image->ntp_time_ms_ = frame.ntp_time_ms();
  image->rotation_ = frame.rotation();
  image->_completeFrame = true;
}

void logDecoderSettings(const VideoCodec& settings, const void* self, const char* method) {
  KZM_LOG(LS_INFO) << self << ": " << method << ": "
                   << "width:" << settings.width << ",height:" << settings.height
                   << ",maxFramerate:" << static_cast<int>(settings.maxFramerate)
                   << ",startBitrate:" << settings.startBitrate
                   << ",maxBitrate:" << settings.maxBitrate;
}

// callback is used without a null test, so the caller must have checked it first, as
// checkDecodeInput does through hasCallback.
int32_t deliverDecoded(DecodedImageCallback* callback, bool lend, I420BufferPool& pool,
                       const DecodedPlanes& planes, uint32_t timestamp, int64_t renderTimeMs,
                       int64_t ntpTimeMs, VideoRotation rotation) {
  rtc::scoped_refptr<VideoFrameBuffer> buffer;
  if (lend) {
    // The reference count keeps only this wrapper alive, not the planes it points to.
    buffer = new rtc::RefCountedObject<LentPicture>(planes.width, planes.height, planes.y, planes.strideY, planes.u,
                                                    planes.strideU, planes.v, planes.strideV);
  } else {
    rtc::scoped_refptr<I420Buffer> own = pool.CreateBuffer(planes.width, planes.height);
    // Without a picture the frame is not delivered, and the callback is not called.
    if (!own) return WEBRTC_VIDEO_CODEC_MEMORY;
    // Copies row by row with separate strides, because the decoder's rows may be padded
    // differently from the pool's.
    libyuv::I420Copy(planes.y, planes.strideY, planes.u, planes.strideU, planes.v, planes.strideV,
                     own->MutableDataY(), own->StrideY(), own->MutableDataU(), own->StrideU(),
                     own->MutableDataV(), own->StrideV(), planes.width, planes.height);
    buffer = own;
  }
  VideoFrame frame(buffer, timestamp, renderTimeMs, rotation);
  frame.set_ntp_time_ms(ntpTimeMs);
  // The callback's own result is not looked at; a delivered frame counts as success.
  callback->Decoded(frame);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
