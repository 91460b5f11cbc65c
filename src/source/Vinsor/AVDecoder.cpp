/*
 * Opens an FFmpeg decoder from stream parameters and hands out its decoded frames one at a time.
 * The decoder keeps its own copy of the parameters, so reset can free the context and open a new
 * one without the caller's. When no context could be made, receive simply reports no frame.
 */
#include "AVDecoder.h"

#include <exception>

#include "comm/comm_log.h"
#include "ffmpeg_util.h"

AVCodecContext* open_codec_context(const AVCodecParameters* par) {
  static const char* kMethod = "open_codec_context";
  if (!par) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "Unsupported video codec";
    return nullptr;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) {
    KZM_LOG_FUNC(LS_ERROR, kMethod) << "Couldn't allocate video codec context";
    return nullptr;
  }
  try {
    int r = avcodec_parameters_to_context(ctx, par);
    if (r < 0) ffmpegLogErrorCode(r);
    // A stream that changes to a picture the player refuses at its open is refused here too.
    ctx->max_pixels = kMaxDecodedPixels;
    // The thread count has to be set before avcodec_open2, which starts the decoder's threads.
    ctx->thread_count = kDecoderThreads;
    r = avcodec_open2(ctx, codec, nullptr);
    if (r < 0) ffmpegLogErrorCode(r);
  } catch (const std::exception& e) {
    ffmpegLogError(e.what());
  }
  return ctx;
}

AVDecoder::AVDecoder(const AVCodecParameters* par, AVRational time_base) : time_base_(time_base) {
  if (par) {
    params_ = avcodec_parameters_alloc();
    // A failed copy frees params_ and sets it to null, so open then leaves ctx_ null instead of
    // using half-filled parameters.
    if (params_ && avcodec_parameters_copy(params_, par) < 0) avcodec_parameters_free(&params_);
  }
  if (params_ && params_->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Pictures of unknown size or format get usable defaults rather than a failed open.
    checkWidth(params_->width);
    checkHeight(params_->height);
    checkPixelFormat(params_->format);
  }
  open();
}

AVDecoder::~AVDecoder() {
  avcodec_free_context(&ctx_);
  avcodec_parameters_free(&params_);
}

void AVDecoder::open() {
  ctx_ = open_codec_context(params_);
  if (ctx_ && time_base_.num > 0 && time_base_.den > 0) ctx_->pkt_timebase = time_base_;
}

// The new context starts empty: frames buffered in the old one and its reference pictures are
// lost.
void AVDecoder::reset() {
  avcodec_free_context(&ctx_);
  open();
}

const char* AVDecoder::codecName() const {
  return ctx_ && ctx_->codec ? ctx_->codec->name : "";
}

bool AVDecoder::receive(AVFrame* frame) {
  if (!ctx_) return false;
  const int r = avcodec_receive_frame(ctx_, frame);
  if (r == 0) return true;
  // Neither case counts as an error: EAGAIN means the decoder needs more packets first, and EOF
  // that it is fully drained.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return false;
  ffmpegLogErrorCode(r);
  // The reset comes with the error after kMaxErrors, and the count starts again from zero.
  if (++errors_ > kMaxErrors) {
    errors_ = 0;
    ffmpegLogError("AVDecoder::receive err reach max, reset Decoder!");
    reset();
  }
  return false;
}
