/*
 * Turns decoded audio frames into packed 16-bit PCM at a fixed output rate and layout. The stored
 * input format, rate and layout describe what swr_ was built for; convert compares each frame with
 * them and calls reset when they differ. When input and output agree, swr_ stays null and the
 * frame is passed on by reference. Conversions run through error_count_, which is given reset as
 * its way to rebuild the resampler.
 */
#include "AFormatConverter.h"

#include <exception>
#include <string>

#include "comm/comm_log.h"
#include "ffmpeg_util.h"

namespace {

// The default layout of a channel count; front centre for a count that has none.
void defaultLayout(AVChannelLayout* layout, int channels) {
  av_channel_layout_uninit(layout);
  if (channels > 0) av_channel_layout_default(layout, channels);
  // The uninit above zeroes the layout, so a count of 0 or less still has no channels here and
  // becomes mono.
  if (layout->nb_channels == 0) *layout = AV_CHANNEL_LAYOUT_MONO;
}

std::string layoutText(const AVChannelLayout& layout) {
  char text[64] = {0};
  av_channel_layout_describe(&layout, text, sizeof(text));
  return text;
}

}  // namespace

AFormatConverter::AFormatConverter(int32_t out_rate, int32_t out_channels, int32_t in_fmt,
                                   int32_t in_rate, const AVChannelLayout& in_layout)
    : out_rate_(out_rate), out_channels_(out_channels), in_fmt_(in_fmt), in_rate_(in_rate) {
  defaultLayout(&out_layout_, out_channels_);
  // The count is read back from the layout because the byte sizes in convert depend on it: a
  // requested 0 is 1 from here on.
  out_channels_ = out_layout_.nb_channels;
  if (in_layout.nb_channels > 0)
    av_channel_layout_copy(&in_layout_, &in_layout);
  else
    av_channel_layout_copy(&in_layout_, &out_layout_);
  // This must come last, since reset compares and uses both layouts.
  reset();
}

AFormatConverter::~AFormatConverter() {
  swr_free(&swr_);
  av_channel_layout_uninit(&out_layout_);
  av_channel_layout_uninit(&in_layout_);
}

void AFormatConverter::reset() {
  static const char* kMethod = "AFormatConverter::reset";
  // Freeing also sets swr_ to null, which is what convert takes as pass-through when the return
  // below is reached.
  swr_free(&swr_);
  if (in_fmt_ == out_fmt_ && in_rate_ == out_rate_ && av_channel_layout_compare(&in_layout_, &out_layout_) == 0)
    return;
  const std::string summary = "AFormatConverter::reset fmt out:" + std::to_string(out_fmt_) + " in:" +
                              std::to_string(in_fmt_) + " samplerate out:" + std::to_string(out_rate_) +
                              " in:" + std::to_string(in_rate_) + " channel out:" + layoutText(out_layout_) +
                              " in:" + layoutText(in_layout_);
  try {
    const int r = swr_alloc_set_opts2(&swr_, &out_layout_, out_fmt_, out_rate_, &in_layout_,
                                      static_cast<AVSampleFormat>(in_fmt_), in_rate_, 0, nullptr);
    if (r < 0 || !swr_) {
      KZM_LOG_THIS(LS_ERROR, kMethod) << "AFormatConverter::reset swr_alloc failed";
      return;
    }
    const int init = swr_init(swr_);
    if (init < 0) {
      // The context stays: every later conversion fails in swr_convert and drops its frame.
      KZM_LOG_THIS(LS_ERROR, kMethod) << "AFormatConverter::reset swr_init failed:" << ffmpegErrorText(init);
      return;
    }
    ffmpegLogInfo(summary + " success.");
  } catch (const std::exception& e) {
    swr_free(&swr_);
    ffmpegLogError(e.what());
    ffmpegLogError(summary + " swr_alloc/swr_init failed!");
  }
}

int32_t AFormatConverter::operator()(AVFrame* in, AVFrame* out) {
  return error_count_.guard([&] { return convert(in, out); }, [this] { reset(); });
}

int32_t AFormatConverter::convert(AVFrame* in, AVFrame* out) {
  static const char* kMethod = "AFormatConverter::operator ()";
  if (!in) return 0;
  // Channel fix-up: a count without a layout gets the default layout of the count.
  if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && in->ch_layout.nb_channels > 0) {
    // The count is saved first because the uninit clears it. The frame's own layout is changed, so
    // the caller sees the completed one.
    const int n = in->ch_layout.nb_channels;
    av_channel_layout_uninit(&in->ch_layout);
    av_channel_layout_default(&in->ch_layout, n);
  }
  // A frame that names no channels is taken to have the layout of the input before it.
  if (in->ch_layout.nb_channels == 0) av_channel_layout_copy(&in->ch_layout, &in_layout_);
  // A stream may change format midway. The new values must be stored before reset, which builds
  // the resampler from them; samples still buffered in the old one are dropped with it.
  if (av_channel_layout_compare(&in->ch_layout, &in_layout_) != 0 || in->format != in_fmt_ ||
      in->sample_rate != in_rate_) {
    av_channel_layout_uninit(&in_layout_);
    av_channel_layout_copy(&in_layout_, &in->ch_layout);
    in_fmt_ = in->format;
    in_rate_ = in->sample_rate;
    reset();
  }
  const int bytes_per_sample = av_get_bytes_per_sample(out_fmt_);
  if (!swr_) {
    if (!out) return 0;
    // out shares in's buffers here, so writing to its samples would need a writable copy first.
    const int r = av_frame_ref(out, in);
    if (r < 0) return r;
    return bytes_per_sample * out_channels_ * out->nb_samples;
  }
  if (!out) return 0;
  out->pts = in->pts;
  out->pkt_dts = in->pkt_dts;
  out->sample_rate = out_rate_;
  av_channel_layout_uninit(&out->ch_layout);
  av_channel_layout_copy(&out->ch_layout, &out_layout_);
  out->format = out_fmt_;
  // This is an upper bound: samples still held in the resampler plus the new ones, rescaled and
  // rounded up. With no delay, 1024 samples at 44100 Hz need room for 1115 at 48000 Hz, as the
  // exact figure is 1114.56.
  out->nb_samples = static_cast<int>(av_rescale_rnd(swr_get_delay(swr_, in->sample_rate) + in->nb_samples,
                                                    out_rate_, in->sample_rate, AV_ROUND_UP));
  // The allocation is sized from the format, layout and sample count, so these must be set above.
  int r = av_frame_get_buffer(out, 0);
  if (r < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "AFormatConverter::() av_frame_get_buffer failed. err:" << ffmpegErrorText(r);
    return r;
  }
  // extended_data reaches every plane of planar audio, while data holds only the first eight
  // pointers.
  r = swr_convert(swr_, out->data, out->nb_samples, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
  if (r < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "AFormatConverter::() swr_convert failed. err:" << ffmpegErrorText(r);
    return r;
  }
  // The room reserved may exceed what was produced, so the real count replaces it. For 1114 stereo
  // samples the result is 2 * 2 * 1114 = 4456 bytes.
  out->nb_samples = r;
  return bytes_per_sample * out_channels_ * r;
}
