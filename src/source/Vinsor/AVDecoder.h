#pragma once
// One libavcodec decoder over send/receive, re-opened from its saved parameters when it keeps
// failing, so that a damaged stretch of a source never ends the play.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Threads of each decoder (libavcodec's default, stated so that the cost benchmark compares
// with ffmpeg at the same count).
constexpr int kDecoderThreads = 1;

// Pictures a decoder refuses (3840 x 2160, the player's limit).
constexpr int64_t kMaxDecodedPixels = 3840 * 2160;

// Opens a decoder context for the parameters; null for null parameters or a missing codec. A
// context whose parameters or open failed is logged and returned all the same.
AVCodecContext* open_codec_context(const AVCodecParameters* par);

class AVDecoder {
 public:
  // par may be null (the decoder then has no context and receives nothing). time_base, when
  // known, is handed to the decoder for its own time stamps.
  explicit AVDecoder(const AVCodecParameters* par, AVRational time_base = AVRational{0, 1});
  ~AVDecoder();
  AVDecoder(const AVDecoder&) = delete;
  AVDecoder& operator=(const AVDecoder&) = delete;

  // Frees the context and opens a new one from the saved parameters.
  void reset();
  // True with a frame; false when none is ready (EAGAIN, end) or on an error, which is logged
  // and counted: after more than max_errors the decoder is reset.
  bool receive(AVFrame* frame);

  AVCodecContext* context() const { return ctx_; }
  const AVCodecParameters* params() const { return params_; }
  // The codec's short name, empty without a context.
  const char* codecName() const;
  int32_t errors() const { return errors_; }

  static constexpr int32_t kMaxErrors = 1024;

 private:
  void open();

  AVCodecContext* ctx_ = nullptr;
  AVCodecParameters* params_ = nullptr;  // a deep copy, so the source may close first
  AVRational time_base_;
  int32_t errors_ = 0;
};
