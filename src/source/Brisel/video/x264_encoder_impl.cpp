#include "x264_encoder_impl.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <string>

#include "codec_common.h"
#include "nal_delivery.h"
#include "comm/comm_log.h"

namespace webrtc {

namespace {
std::string ffmpegError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof(text));
  return std::string("FFmpeg: ") + text + " err:" + std::to_string(err);
}
}  // namespace

X264EncoderImpl::X264EncoderImpl(bool constantQuality) : constant_quality_(constantQuality) {
  KZM_LOG_THIS(LS_INFO, "webrtc::X264EncoderImpl::X264EncoderImpl") << "";
}

X264EncoderImpl::~X264EncoderImpl() {
  KZM_LOG_THIS(LS_INFO, "webrtc::X264EncoderImpl::~X264EncoderImpl") << "";
  Release();
}

int32_t X264EncoderImpl::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&av_frame_);
  nals_.reset(0);
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t X264EncoderImpl::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                    size_t) {
  init_called_ = true;
  if (!settings || settings->codecType != kVideoCodecH264 || settings->maxFramerate == 0 ||
      settings->width == 0 || settings->height == 0) {
    init_failed_ = true;
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (settings->numberOfSimulcastStreams > 1) {
    init_failed_ = true;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  Release();
  codec_ = *settings;
  codec_.extra_options = nullptr;
  const int32_t ret = openCodecContext(number_of_cores < 1 ? 1 : number_of_cores);
  if (ret != WEBRTC_VIDEO_CODEC_OK) {
    init_failed_ = true;
    return ret;
  }
  av_frame_ = av_frame_alloc();
  if (!av_frame_) {
    Release();
    init_failed_ = true;
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  nals_.reset(static_cast<size_t>(codec_.width) * codec_.height * 3 / 2);
  init_failed_ = false;
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t X264EncoderImpl::openCodecContext(int threads) {
  static const char* kMethod = "webrtc::open_codec_context";
  KZM_LOG(LS_INFO) << "Using X264 ";
  // libx264 takes only even sizes in 4:2:0, and an open it refuses loses the parameter strings it
  // copied, inside the library, where no close of ours reaches them: an odd size is refused here,
  // as libx264 would refuse it, without asking the library.
  if (codec_.width % 2 != 0 || codec_.height % 2 != 0) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "libx264 takes no odd size in 4:2:0: " << codec_.width << "x"
                                    << codec_.height;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "avcodec_find_encoder failed. " << AV_CODEC_ID_H264;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "avcodec_alloc_context3 failed. " << AV_CODEC_ID_H264;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  av_opt_set(context_->priv_data, "preset", "faster", 0);
  av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context_->priv_data, "profile", "baseline", 0);
  // A requested key frame must be an IDR picture, so that a receiver can start with it.
  av_opt_set(context_->priv_data, "forced-idr", "1", 0);
  if (constant_quality_) av_opt_set(context_->priv_data, "crf", "28", 0);
  // x264's own statistics would go to the process's error output: errors only.
  av_opt_set(context_->priv_data, "x264-params", "log=0", 0);
  context_->thread_count = threads;
  context_->qmin = static_cast<int>(codec_.qpMax / 2);
  context_->qmax = 51;
  context_->max_qdiff = 4;
  context_->rc_max_rate = static_cast<int64_t>(codec_.targetBitrate) * 1000;
  // Without a buffer size libx264 ignores the maximum rate, and constant quality alone would
  // spend whatever the picture asks for: one second of the maximum rate caps it.
  context_->rc_buffer_size = static_cast<int>(std::min<int64_t>(context_->rc_max_rate, INT32_MAX));
  context_->rc_min_rate = static_cast<int64_t>(codec_.minBitrate) * 1000;
  context_->bit_rate = static_cast<int64_t>(codec_.targetBitrate) * 1000;
  context_->time_base = AVRational{1, 25};
  context_->gop_size = 300;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  context_->max_b_frames = 0;
  context_->width = codec_.width;
  context_->height = codec_.height;
  context_->profile = FF_PROFILE_H264_BASELINE;
  const int ret = avcodec_open2(context_, codec, nullptr);
  if (ret < 0) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "avcodec_open2 failed. " << ffmpegError(ret);
    avcodec_free_context(&context_);
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t X264EncoderImpl::Encode(const VideoFrame& frame, const CodecSpecificInfo*,
                                const std::vector<FrameType>* frame_types) {
  if (!inited_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize() || frame.native_handle()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const int32_t resized =
      updateEncoderSize(this, codec_, frame, this, "webrtc::X264EncoderImpl::Encode");
  if (resized < 0) return resized;
  const bool key = frame_types && !frame_types->empty() && (*frame_types)[0] == kVideoFrameKey;

  const VideoFrameBuffer& buffer = *frame.video_frame_buffer();
  av_frame_unref(av_frame_);
  av_frame_->format = AV_PIX_FMT_YUV420P;
  av_frame_->width = frame.width();
  av_frame_->height = frame.height();
  av_frame_->data[0] = const_cast<uint8_t*>(buffer.DataY());
  av_frame_->data[1] = const_cast<uint8_t*>(buffer.DataU());
  av_frame_->data[2] = const_cast<uint8_t*>(buffer.DataV());
  av_frame_->linesize[0] = buffer.StrideY();
  av_frame_->linesize[1] = buffer.StrideU();
  av_frame_->linesize[2] = buffer.StrideV();
  // The frame holds a reference to the picture: a frame without one is copied whole by
  // libavcodec before every encode. The reference is let go when the frame is reset below.
  buffer.AddRef();
  av_frame_->buf[0] = av_buffer_create(
      const_cast<uint8_t*>(buffer.DataY()), static_cast<size_t>(buffer.StrideY()) * static_cast<size_t>(frame.height()),
      [](void* picture, uint8_t*) { static_cast<const VideoFrameBuffer*>(picture)->Release(); },
      const_cast<VideoFrameBuffer*>(&buffer), AV_BUFFER_FLAG_READONLY);
  if (!av_frame_->buf[0]) buffer.Release();
  av_frame_->pts = frame.timestamp();
  av_frame_->key_frame = key ? 1 : 0;
  av_frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  AVPacket* packet = av_packet_alloc();
  if (!packet) return WEBRTC_VIDEO_CODEC_MEMORY;
  int32_t result = WEBRTC_VIDEO_CODEC_OK;
  bool sent = false;
  for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
    int ret = avcodec_send_frame(context_, av_frame_);
    if (ret == 0) {
      sent = true;
    } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
      KZM_LOG_FUNC(LS_ERROR, "webrtc::X264EncoderImpl::Encode")
          << "avcodec_send_packet failed." << ffmpegError(ret);
      result = WEBRTC_VIDEO_CODEC_ERROR;
      break;
    }
    for (; attempt < 5; ++attempt) {
      ret = avcodec_receive_packet(context_, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        KZM_LOG_FUNC(LS_ERROR, "webrtc::X264EncoderImpl::Encode")
            << "avcodec_receive_frame failed." << ffmpegError(ret);
        result = WEBRTC_VIDEO_CODEC_ERROR;
        break;
      }
      const int32_t delivered = deliver(packet, frame);
      av_packet_unref(packet);
      if (delivered != WEBRTC_VIDEO_CODEC_OK) result = delivered;
    }
    if (result != WEBRTC_VIDEO_CODEC_OK) break;
  }
  av_packet_free(&packet);
  // The planes belong to the caller's frame: forget them (and our reference) before it goes.
  av_frame_unref(av_frame_);
  return result;
}

int32_t X264EncoderImpl::deliver(const AVPacket* packet, const VideoFrame& frame) {
  nals_.reset(0);
  if (!nals_.appendAnnexB(packet->data, static_cast<size_t>(packet->size))) {
    KZM_LOG_FUNC(LS_WARNING, "webrtc::X264EncoderImpl::Encode")
        << "onEncoded: no start code. nalslen:" << packet->size;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  EncodedImage image(nals_.data(), nals_.length(), nals_.capacity());
  image._frameType = (packet->flags & AV_PKT_FLAG_KEY) ? kVideoFrameKey : kVideoFrameDelta;
  describeImage(frame, &image);
  // This encoder's images carry the frame's NTP time as their capture time.
  image.capture_time_ms_ = frame.ntp_time_ms();
  return deliverNals(callback_, image, nals_, &fragmentation_, kVideoCodecH264, "H264");
}

int32_t X264EncoderImpl::SetRates(uint32_t, uint32_t framerate) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (framerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The open encoder keeps the rates it was opened with.
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
