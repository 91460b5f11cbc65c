/*
 * Wraps libvpx as real-time VP8 and VP9 encoders and decoders. Two core classes do the work and
 * branch on a codec type; thin templates at the end fit them to the codec interfaces. Raw I420
 * frames go in through Encode, and the coded bytes are gathered in one reused buffer and handed to
 * the callback before Encode returns; Decode runs the other way and gives out pooled I420 copies.
 * Both sides need a successful init and a registered callback first, and inited_ records whether a
 * libvpx context is open.
 */
#include "rtc/video/libvpx_impl.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>

#include "rtc/video/vp8.h"
#include "rtc/video/vp9.h"

namespace webrtc {

namespace {
constexpr int kRtpClock = 90000;

vpx_codec_iface_t* EncoderInterface(VideoCodecType type) {
  return type == kVideoCodecVP9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
}
vpx_codec_iface_t* DecoderInterface(VideoCodecType type) {
  return type == kVideoCodecVP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

// A maxBitrate of 0 means no cap, so startBitrate is then not compared with it.
bool SettingsValid(const VideoCodec* s, VideoCodecType type, int32_t cores) {
  if (!s || s->codecType != type) return false;
  if (s->maxFramerate < 1 || s->width < 1 || s->height < 1 || cores < 1) return false;
  if (s->maxBitrate > 0 && s->startBitrate > s->maxBitrate) return false;
  return true;
}
}  // namespace

LibvpxEncoderCore::LibvpxEncoderCore(VideoCodecType type) : type_(type) {}

LibvpxEncoderCore::~LibvpxEncoderCore() { Release(); }

// The pointer survives Release and InitEncode, so one registration covers later restarts.
int32_t LibvpxEncoderCore::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Can be called repeatedly: inited_ keeps a context from being destroyed twice. InitEncode and the
// destructor both rely on this.
int32_t LibvpxEncoderCore::Release() {
  if (inited_) {
    vpx_codec_destroy(&encoder_);
    inited_ = false;
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxEncoderCore::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                      size_t max_payload_size) {
  if (!SettingsValid(settings, type_, number_of_cores)) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // An open context has to go first, or opening the new one over it would leak it.
  Release();
  codec_ = *settings;
  // The pointer belongs to the caller's settings and may not outlive this call, so the stored copy
  // drops it.
  codec_.extra_options = nullptr;
  cores_ = number_of_cores;
  return OpenEncoder(number_of_cores);
}

// Starts from libvpx's defaults and overrides what live video needs: one pass, constant bitrate
// and no lookahead. It reads only codec_ and the core count, so codec_ must be filled in
// beforehand.
int32_t LibvpxEncoderCore::OpenEncoder(int number_of_cores) {
  if (vpx_codec_enc_config_default(EncoderInterface(type_), &config_, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  config_.g_w = codec_.width;
  config_.g_h = codec_.height;
  config_.g_timebase.num = 1;
  // Time is counted in 1/90000 second ticks; Encode works out pts_ and duration in the same unit.
  config_.g_timebase.den = kRtpClock;
  config_.g_lag_in_frames = 0;  // real time: every input gives its output at once
  config_.g_threads = std::max(1, std::min(number_of_cores, 8));
  config_.g_error_resilient = type_ == kVideoCodecVP8 ? VPX_ERROR_RESILIENT_DEFAULT : 0;
  config_.g_pass = VPX_RC_ONE_PASS;
  config_.rc_end_usage = VPX_CBR;
  config_.rc_target_bitrate = codec_.startBitrate;
  config_.rc_min_quantizer = 2;
  // Keeps qpMax within 4 to 63: 0 becomes 4, 56 stays, 100 becomes 63. The floor of 4 keeps the
  // maximum above the minimum of 2 set before it, and 63 is the top of libvpx's scale.
  config_.rc_max_quantizer = std::min(63u, std::max(4u, codec_.qpMax));
  config_.rc_undershoot_pct = 100;
  config_.rc_overshoot_pct = 15;
  // The three buffer sizes are in milliseconds of data at the target rate, so at 500 kbit/s the
  // full 1000 stands for 500 kbit.
  config_.rc_buf_initial_sz = 500;
  config_.rc_buf_optimal_sz = 600;
  config_.rc_buf_sz = 1000;
  const bool dropping = type_ == kVideoCodecVP9 ? codec_.codecSpecific.VP9.frameDroppingOn
                                                : codec_.codecSpecific.VP8.frameDroppingOn;
  // A percentage of buffer fullness below which the codec may drop frames; 0 turns dropping off. A
  // dropped frame shows up in DeliverOutput as no data.
  config_.rc_dropframe_thresh = dropping ? 30 : 0;
  // Key frames come when the caller asks for them; the codec adds none of its own accord
  // except at the start and after a scene cut it cannot code otherwise.
  config_.kf_mode = VPX_KF_AUTO;
  config_.kf_min_dist = 0;
  // Counted in frames: at 30 fps, 3000 frames are 100 seconds.
  config_.kf_max_dist = 3000;

  if (vpx_codec_enc_init(&encoder_, EncoderInterface(type_), &config_, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  // Set only once init has succeeded, so Release never destroys a context that failed to open. The
  // controls below need an open context and so come after it.
  inited_ = true;
  if (type_ == kVideoCodecVP8) {
    vpx_codec_control(&encoder_, VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&encoder_, VP8E_SET_NOISE_SENSITIVITY,
                      codec_.codecSpecific.VP8.denoisingOn ? 1 : 0);
    vpx_codec_control(&encoder_, VP8E_SET_STATIC_THRESHOLD, 1);
    // Caps a key frame as a percentage of the average frame budget. At 900 kbit/s and 30 fps a
    // frame averages 30 kbit, so a key frame may take about 135.
    vpx_codec_control(&encoder_, VP8E_SET_MAX_INTRA_BITRATE_PCT, 450);
    vpx_codec_control(&encoder_, VP8E_SET_SCREEN_CONTENT_MODE,
                      codec_.mode == kScreensharing ? 1 : 0);
  } else {
    vpx_codec_control(&encoder_, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&encoder_, VP8E_SET_MAX_INTRA_BITRATE_PCT, 450);
    // Mode 3 is cyclic refresh, which renews parts of the picture in turn; 0 turns adaptive
    // quantization off.
    vpx_codec_control(&encoder_, VP9E_SET_AQ_MODE,
                      codec_.codecSpecific.VP9.adaptiveQpMode ? 3 : 0);
    vpx_codec_control(&encoder_, VP9E_SET_ROW_MT, 1);
    vpx_codec_control(&encoder_, VP9E_SET_TUNE_CONTENT,
                      codec_.mode == kScreensharing ? VP9E_CONTENT_SCREEN : VP9E_CONTENT_DEFAULT);
    vpx_codec_control(&encoder_, VP9E_SET_NOISE_SENSITIVITY,
                      codec_.codecSpecific.VP9.denoisingOn ? 1 : 0);
  }
  // One raw frame is more than any real-time frame of the configured size codes into.
  buffer_.resize(static_cast<size_t>(codec_.width) * codec_.height * 3 / 2 + 1024);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Codes one frame and delivers its output in the same call. A frame held only by a native handle
// is refused, since the code below needs its planes in memory.
int32_t LibvpxEncoderCore::Encode(const VideoFrame& frame,
                                  const std::vector<FrameType>* frame_types) {
  if (!inited_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize() || frame.native_handle()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // A new frame size reopens the encoder, which then starts with a key frame. The settings are
  // changed in a copy, so codec_ takes the new size only through InitEncode's checks.
  if (frame.width() != codec_.width || frame.height() != codec_.height) {
    VideoCodec resized = codec_;
    resized.width = static_cast<unsigned short>(frame.width());
    resized.height = static_cast<unsigned short>(frame.height());
    const int32_t ret = InitEncode(&resized, 1, 1200);
    if (ret < 0) return ret;
  }
  // Only the first entry counts; a null or empty list asks for nothing.
  const bool key = frame_types && !frame_types->empty() && (*frame_types)[0] == kVideoFrameKey;

  const VideoFrameBuffer& buffer = *frame.video_frame_buffer();
  vpx_image_t image;
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, frame.width(), frame.height(), 1,
               const_cast<uint8_t*>(buffer.DataY()));
  // vpx_img_wrap copies no pixels and works out planes and strides as if the three planes lay back
  // to back. The frame's real ones must replace them afterwards, or padded rows and separate
  // planes would be misread. The casts are there because vpx_image_t has no const pointers.
  image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(buffer.DataY());
  image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(buffer.DataU());
  image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(buffer.DataV());
  image.stride[VPX_PLANE_Y] = buffer.StrideY();
  image.stride[VPX_PLANE_U] = buffer.StrideU();
  image.stride[VPX_PLANE_V] = buffer.StrideV();

  // At 30 fps this is 3000 ticks. The maximum with 1 guards the division.
  const unsigned long duration = kRtpClock / std::max<unsigned>(1, codec_.maxFramerate);
  const vpx_codec_err_t err = vpx_codec_encode(&encoder_, &image, pts_, duration,
                                               key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
  // Moves on even after a failed encode, so that timestamps keep rising as libvpx requires. They
  // come from the frame rate, not from the frame's own timestamp, which DeliverOutput passes along
  // separately.
  pts_ += duration;
  if (err != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_ERROR;
  return DeliverOutput(frame);
}

int32_t LibvpxEncoderCore::DeliverOutput(const VideoFrame& frame) {
  size_t length = 0;
  bool key = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&encoder_, &iter)) {
    // The encoder can also return packets that hold no picture data, such as statistics.
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const size_t size = pkt->data.frame.sz;
    // Packets are joined end to end from offset 0 on each call, so the last frame's bytes are
    // overwritten. Growing the buffer keeps what this call has already copied.
    if (length + size > buffer_.size()) buffer_.resize(length + size);
    std::memcpy(buffer_.data() + length, pkt->data.frame.buf, size);
    length += size;
    key = key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY);
  }
  if (length == 0) return WEBRTC_VIDEO_CODEC_OK;  // the rate control dropped this frame

  EncodedImage image(buffer_.data(), length, buffer_.size());
  image._encodedWidth = frame.width();
  image._encodedHeight = frame.height();
  image._timeStamp = frame.timestamp();
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.capture_time_ms_ = frame.render_time_ms();
  image.rotation_ = frame.rotation();
  image._frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  image._completeFrame = true;
  int qp = -1;
  // On libvpx's 0 to 63 scale, the same one as rc_max_quantizer. If the query fails, qp_ keeps its
  // default.
  if (vpx_codec_control(&encoder_, VP8E_GET_LAST_QUANTIZER_64, &qp) == VPX_CODEC_OK) image.qp_ = qp;

  CodecSpecificInfo info;
  info.codecType = type_;
  info.codec_name = type_ == kVideoCodecVP9 ? "VP9" : "VP8";
  // The whole frame is described as one fragment, starting at 0 and as long as the output.
  fragmentation_.VerifyAndAllocateFragmentationHeader(1);
  fragmentation_.fragmentationOffset[0] = 0;
  fragmentation_.fragmentationLength[0] = length;
  callback_->Encoded(image, &info, &fragmentation_);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Changes a running encoder without a restart. The new frame rate acts through the tick duration
// in Encode: 15 fps makes it 6000.
int32_t LibvpxEncoderCore::SetRates(uint32_t bitrate_kbit, uint32_t framerate) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (framerate < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_.maxBitrate > 0 && bitrate_kbit > codec_.maxBitrate) bitrate_kbit = codec_.maxBitrate;
  // The field is an unsigned char, so without the limit a rate of 300 would wrap to 44.
  codec_.maxFramerate = static_cast<unsigned char>(std::min<uint32_t>(framerate, 255));
  config_.rc_target_bitrate = bitrate_kbit;
  return vpx_codec_enc_config_set(&encoder_, &config_) == VPX_CODEC_OK
             ? WEBRTC_VIDEO_CODEC_OK
             : WEBRTC_VIDEO_CODEC_ERROR;
}

LibvpxDecoderCore::LibvpxDecoderCore(VideoCodecType type) : type_(type) {}

LibvpxDecoderCore::~LibvpxDecoderCore() { Release(); }

// Opens a fresh context, closing an open one first. The settings are stored only after that
// succeeds, and the wrapper's Reset and Copy reopen from them.
int32_t LibvpxDecoderCore::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (!settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  Release();
  vpx_codec_dec_cfg_t config{};
  config.threads = std::max(1, std::min(number_of_cores, 8));
  if (vpx_codec_dec_init(&decoder_, DecoderInterface(type_), &config, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_MEMORY;
  codec_ = *settings;
  codec_.extra_options = nullptr;
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxDecoderCore::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxDecoderCore::Release() {
  if (inited_) {
    vpx_codec_destroy(&decoder_);
    inited_ = false;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Feeds one coded frame and delivers each picture that comes out. NO_OUTPUT means the data was
// accepted but gave no picture. An error inside the loop can follow pictures that were already
// delivered.
int32_t LibvpxDecoderCore::Decode(const EncodedImage& input,
                                  const CodecSpecificInfo* codec_specific_info) {
  if (!inited_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!input._buffer || input._length == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The info is optional; when given, its codec must match this decoder.
  if (codec_specific_info && codec_specific_info->codecType != type_)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (vpx_codec_decode(&decoder_, input._buffer, static_cast<unsigned int>(input._length),
                       nullptr, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  int32_t result = WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(&decoder_, &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420) return WEBRTC_VIDEO_CODEC_ERROR;  // 4:4:4, high depth
    // libvpx owns img and may reuse its memory at the next decode, so the pixels are copied into a
    // pooled buffer. d_w and d_h are the visible size, without the codec's alignment padding.
    rtc::scoped_refptr<I420Buffer> buffer =
        pool_.CreateBuffer(static_cast<int>(img->d_w), static_cast<int>(img->d_h));
    if (!buffer) return WEBRTC_VIDEO_CODEC_MEMORY;
    libyuv::I420Copy(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y],
                     img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
                     img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], buffer->MutableDataY(),
                     buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                     buffer->MutableDataV(), buffer->StrideV(), buffer->width(),
                     buffer->height());
    // Times and rotation come from the input, as the decoder only returns pixels.
    VideoFrame frame(buffer, input._timeStamp, input.capture_time_ms_, input.rotation_);
    frame.set_ntp_time_ms(input.ntp_time_ms_);
    callback_->Decoded(frame);
    result = WEBRTC_VIDEO_CODEC_OK;
  }
  return result;
}

namespace {

// Fits the core to either encoder interface by forwarding calls. The codec type is fixed at
// compile time, so a VP8 object cannot be set up for VP9: SettingsValid rejects the mismatch.
template <typename Interface, VideoCodecType kType>
class LibvpxEncoderImpl : public Interface {
 public:
  LibvpxEncoderImpl() : core_(kType) {}
  int32_t InitEncode(const VideoCodec* s, int32_t cores, size_t max_payload) override {
    return core_.InitEncode(s, cores, max_payload);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
    return core_.RegisterEncodeCompleteCallback(cb);
  }
  int32_t Release() override { return core_.Release(); }
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo*,
                 const std::vector<FrameType>* types) override {
    return core_.Encode(frame, types);
  }
  // Accepted but ignored: loss and delay figures do not alter the encoder.
  int32_t SetChannelParameters(uint32_t, int64_t) override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t SetRates(uint32_t kbit, uint32_t fps) override { return core_.SetRates(kbit, fps); }
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  LibvpxEncoderCore core_;
};

template <typename Interface, VideoCodecType kType>
class LibvpxDecoderImpl : public Interface {
 public:
  LibvpxDecoderImpl() : core_(kType) {}
  int32_t InitDecode(const VideoCodec* s, int32_t cores) override {
    return core_.InitDecode(s, cores);
  }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo* info, int64_t) override {
    return core_.Decode(image, info);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    return core_.RegisterDecodeCompleteCallback(cb);
  }
  int32_t Release() override { return core_.Release(); }
  // Reopens with the stored settings, which drops all reference frames, so decoding has to resume
  // at a key frame. The callback stays registered. The local copy keeps the argument apart from
  // the member that InitDecode overwrites.
  int32_t Reset() override {
    if (!core_.inited()) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    VideoCodec settings = core_.settings();
    return core_.InitDecode(&settings, 1);
  }
  // Makes a new decoder with the same settings, owned by the caller. Neither reference frames nor
  // the callback carry over, so register a callback on the copy and start it with a key frame.
  // Returns null if this decoder is not open or the new one fails to open.
  VideoDecoder* Copy() override {
    if (!core_.inited()) return nullptr;
    auto* copy = new LibvpxDecoderImpl();
    VideoCodec settings = core_.settings();
    if (copy->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) {
      delete copy;
      return nullptr;
    }
    return copy;
  }
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  LibvpxDecoderCore core_;
};

}  // namespace

// The caller owns the returned object, which opens no libvpx context until its init method is
// called.
VP8Encoder* VP8Encoder::Create() { return new LibvpxEncoderImpl<VP8Encoder, kVideoCodecVP8>(); }
VP8Decoder* VP8Decoder::Create() { return new LibvpxDecoderImpl<VP8Decoder, kVideoCodecVP8>(); }
VP9Encoder* VP9Encoder::Create() { return new LibvpxEncoderImpl<VP9Encoder, kVideoCodecVP9>(); }
VP9Decoder* VP9Decoder::Create() { return new LibvpxDecoderImpl<VP9Decoder, kVideoCodecVP9>(); }

}  // namespace webrtc
