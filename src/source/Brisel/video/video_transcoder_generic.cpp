/*
 * Chains a decoder and an encoder, with this object as the decoder's listener in between. The
 * first encoded frame creates the decoder; its pictures come back through onFrame, are scaled if a
 * target size is set and differs, and go to the encoder. The encoder is given the outer listener
 * directly, so encoded output does not pass through here again. Until setOutputCodec has made an
 * encoder, decoded pictures are dropped.
 */
#include "video_transcoder_generic.h"

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"

namespace {
constexpr const char* kListenerName =
    "ListenerImp<class vexo::VideoTranscoder,class EncodedFrameTransport>::setTransport";
}

vexo::VideoTranscoder* vexo::VideoTranscoder::create(bool threaded) {
  return new SWCodecCreater<VideoTranscoderGeneric>(threaded);
}

VideoTranscoderGeneric::VideoTranscoderGeneric(bool threaded)
    : ListenerImp(kListenerName), threaded_(threaded) {
  KZM_LOG_THIS(LS_INFO, "VideoTranscoderGeneric::VideoTranscoderGeneric") << "";
}

VideoTranscoderGeneric::~VideoTranscoderGeneric() {
  KZM_LOG_THIS(LS_INFO, "VideoTranscoderGeneric::~VideoTranscoderGeneric") << "";
  // The decoder's thread calls into this object: it goes first.
  decoder_.reset();
  encoder_.reset();
}

// Called when either side is created, since the two can appear in any order; it does nothing until
// both exist.
void VideoTranscoderGeneric::agreeFormat() {
  if (!encoder_ || !decoder_) return;
  VideoEncoder* encoder = encoder_->encoder().get();
  VideoDecoder* decoder = decoder_->decoder().get();
  if (encoder->isHardware())
    encoder->setYuvFormat(decoder->getYuvFormat());
  else
    decoder->setYuvFormat(encoder->getYuvFormat());  // the software codecs refuse; both are I420
}

int VideoTranscoderGeneric::onEncodedFrame(vexo::ovk::VideoCodec codec, const uint8_t* data,
                                           uint32_t length, int width, int height, int rotation,
                                           uint64_t timestamp, bool key, uint8_t temporalLayer) {
  // If no decoder can be made, the member stays empty and the next frame tries again.
  if (!decoder_) {
    VideoDecoderAdapter* adapter = createDecoder(codec, threaded_);
    if (!adapter) return 1001;
    decoder_.reset(adapter);
    decoder_->decoder()->setTransport(static_cast<YUVFrameTransport*>(this));
    agreeFormat();
  }
  return decoder_->onEncodedFrame(codec, data, length, width, height, rotation, timestamp, key,
                                  temporalLayer);
}

// An encoder already running the same codec is kept, along with its threading. Another codec means
// a new encoder, and the bitrate and thread count, which are stored only in the encoder, must be
// set again.
int VideoTranscoderGeneric::setOutputCodec(vexo::ovk::VideoCodec codec, bool threadedEncoder) {
  KZM_LOG_THIS(LS_INFO, "vexo::VideoTranscoder::setOutputCodec")
      << "[sw trans] codec:" << vexo::videoCodecName(codec);
  if (encoder_ && encoder_->encoder()->getCodec() != codec) encoder_.reset();
  if (!encoder_) {
    // A worker thread for the encoder needs both flags: with create(false), threadedEncoder has no
    // effect.
    VideoEncoderAdapter* adapter = createEncoder(codec, threaded_ && threadedEncoder, false);
    if (!adapter) {
      KZM_LOG_THIS(LS_ERROR, "vexo::VideoTranscoder::setOutputCodec")
          << "[sw trans] CreateEncoder failed. codec:" << vexo::videoCodecName(codec);
      return 1001;
    }
    encoder_.reset(adapter);
  }
  agreeFormat();
  encoder_->encoder()->setMostCompatibility(true);
  encoder_->encoder()->setTransport(weak_listener_);
  return 0;
}

int VideoTranscoderGeneric::setTransport(EncodedFrameTransport* raw) {
  ListenerImp::setTransport(raw);
  // Otherwise the next setOutputCodec would hand the old listener to the encoder again.
  if (!raw) weak_listener_.reset();
  if (encoder_) encoder_->encoder()->setTransport(raw);
  return 0;
}

int VideoTranscoderGeneric::setTransport(std::weak_ptr<EncodedFrameTransport> listener) {
  ListenerImp::setTransport(listener);
  // Kept here as well because the encoder may not exist yet; setOutputCodec passes it on.
  weak_listener_ = listener;
  if (encoder_) encoder_->encoder()->setTransport(listener);
  return 0;
}

int VideoTranscoderGeneric::setTargetResolution(int width, int height) {
  static const char* kMethod = "VideoTranscoderGeneric::setTargetResolution";
  if (RT_FAILED(vexo::InputValueRange(width, 16, 3840)) ||
      RT_FAILED(vexo::InputValueRange(height, 16, 2160))) {
    KZM_LOG_FAILED(kMethod, "(RT_FAILED(rv))");
    return 1008;
  }
  // Rounds to the nearest multiple, ties going down: width 1916 gives 1912 and 1917 gives 1920;
  // height 1078 gives 1076 and 1079 gives 1080. Both limits are multiples already, so the result
  // stays in range and is never 0, which onFrame reads as no scaling.
  const int w = (width + 3) & ~7;
  const int h = (height + 1) & ~3;
  if (w != target_width_ || h != target_height_) {
    target_width_ = w;
    target_height_ = h;
    KZM_LOG_THIS(LS_INFO, kMethod) << "[sw trans] resolution:" << w << "x" << h << " src:" << width
                                   << "x" << height;
  }
  return 0;
}

int VideoTranscoderGeneric::setCodecThreadNum(int threads) {
  if (!encoder_) return 1001;
  return encoder_->encoder()->setCodecThreadNum(threads);
}

int VideoTranscoderGeneric::setBitrate(int bps) {
  if (!encoder_) return 1001;
  return encoder_->encoder()->setBitrate(bps);
}

// The caller owns the returned frame. Its time stamps are 0 until scaleAndEncode fills them in,
// and the rotation is only a tag: the pixels are not turned.
webrtc::VideoFrame* VideoTranscoderGeneric::createFrame(bool hardwareEncoder, int width,
                                                        int height, int rotation) {
  if (hardwareEncoder) return nullptr;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = pool_.CreateBuffer(width, height);
  if (!buffer) return nullptr;
  buffer->SetToBlack();
  return new webrtc::VideoFrame(buffer, 0, 0,
                                webrtc::ToVideoRotation(vexo::validRotation(rotation)));
}

int VideoTranscoderGeneric::scaleAndEncode(const webrtc::VideoFrameBuffer& source, int rotation,
                                           uint64_t timestamp) {
  std::unique_ptr<webrtc::VideoFrame> scaled(
      createFrame(encoder_->encoder()->isHardware(), target_width_, target_height_, rotation));
  if (!scaled) return 1015;
  // The cast holds because createFrame puts an I420Buffer in the frame, and the frame's reference
  // keeps the pointer valid.
  webrtc::I420Buffer* target =
      static_cast<webrtc::I420Buffer*>(scaled->video_frame_buffer().get());
  if (!target->ScaleFrom(source)) return 1015;
  // Only the low 32 bits fit here, so 4294967301 becomes 5; the render time keeps the full value.
  scaled->set_timestamp(static_cast<uint32_t>(timestamp));
  scaled->set_render_time_ms(static_cast<int64_t>(timestamp));
  // No copy is needed: nothing here writes to the picture again, and the pool reuses a buffer only
  // once its other references are gone.
  return encoder_->onFrame(*scaled, false);
}

int VideoTranscoderGeneric::onFrame(const webrtc::VideoFrame& frame, bool copy) {
  if (!encoder_ || frame.IsZeroSize()) return 0;
  // Sizes are compared as stored, without regard to rotation: a 1280x720 picture tagged 90 degrees
  // still counts as 1280x720.
  if (target_width_ == 0 ||
      (frame.width() == target_width_ && frame.height() == target_height_))
    return encoder_->onFrame(frame, copy);
  // A native frame has no planes in memory to scale from, so it can only pass through at its own
  // size.
  if (frame.native_handle()) return 1015;
  return scaleAndEncode(*frame.video_frame_buffer(), frame.rotation(),
                        static_cast<uint64_t>(frame.render_time_ms()));
}

int VideoTranscoderGeneric::onFrame(const uint8_t* data, uint32_t size, int width, int height,
                                    int rotation, int stride, uint64_t timestamp, bool valid) {
  if (!encoder_ || !data || size == 0) return 0;
  // Only a picture that needs scaling is first copied into a buffer, as ScaleFrom cannot read the
  // caller's plain memory.
  if (target_width_ == 0 || (width == target_width_ && height == target_height_))
    return encoder_->onFrame(data, size, width, height, rotation, stride, timestamp, valid);
  // The same plane layout as everywhere else: chroma stride (stride + 1) / 2.
  rtc::scoped_refptr<webrtc::I420Buffer> source =
      webrtc::I420Buffer::CopyFromPlanes(data, size, width, height, stride);
  if (!source) return 1008;
  return scaleAndEncode(*source, rotation, timestamp);
}
