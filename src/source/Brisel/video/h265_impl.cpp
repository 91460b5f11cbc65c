/*
 * Codes pictures into H.265 with x265 and decodes H.265 through the OpenHEVC interface. Two base
 * classes check parameters, keep the settings and hold inited_; the i_ methods of the derived
 * classes do the library work and rely on those checks. Encoded units pass through nals_ to
 * deliverNals, decoded pictures through deliverDecoded. All x265 encoders of the process share one
 * open count, which decides when the library's global cleanup runs.
 */
#include "h265_impl.h"

#include <x265.h>

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <mutex>

#include "codec_common.h"
#include "nal_delivery.h"
#include "comm/comm_log.h"

namespace webrtc {

namespace {
// x265 keeps process-wide state that its cleanup call frees; it may run only once no encoder
// of the process is open any more.
std::mutex g_x265_lock;
int g_x265_open = 0;  // guarded by g_x265_lock

// Called after encoder_open has succeeded, so a failed open is not counted and needs no
// x265Closed.
void x265Opened() {
  std::lock_guard<std::mutex> lock(g_x265_lock);
  ++g_x265_open;
}

// To be called after encoder_close, once for each x265Opened. With two encoders open the first
// close takes the count to 1 and frees nothing; the second takes it to 0 and runs the cleanup.
void x265Closed(const x265_api* api) {
  std::lock_guard<std::mutex> lock(g_x265_lock);
  if (--g_x265_open == 0 && api) api->cleanup();
}
}  // namespace

// ---- encoder base

H265EncoderBase::~H265EncoderBase() = default;

// Does nothing unless inited_ is set, so repeated calls reach i_Release once. Derived destructors
// must call it themselves: in the base destructor the i_Release override is already gone.
int32_t H265EncoderBase::Release() {
  if (inited_) {
    inited_ = false;
    nals_.reset(0);
    i_Release();
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265EncoderBase::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                    size_t max_payload_size) {
  if (!settings || settings->maxFramerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (settings->maxBitrate > 0 && settings->maxBitrate < settings->startBitrate)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (settings->width == 0 || settings->height == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (number_of_cores < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Equal settings keep the open encoder with its references and current rate; reopening would
  // force a new key frame.
  if (inited_ && *settings == codec_) return WEBRTC_VIDEO_CODEC_OK;

  Release();
  target_kbit_ = settings->startBitrate;
  const int32_t ret = i_InitEncode(*settings);
  // Set before the result is looked at on purpose: Release acts only while inited_ is true, and
  // after a failure it has to free whatever i_InitEncode had already allocated.
  inited_ = true;
  if (ret != WEBRTC_VIDEO_CODEC_OK) {
    Release();
    return ret;
  }
  codec_ = *settings;
  codec_.extra_options = nullptr;
  nals_.reset(static_cast<size_t>(settings->width) * settings->height * 3 / 2);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265EncoderBase::Encode(const VideoFrame& frame, const CodecSpecificInfo*,
                                const std::vector<FrameType>* frame_types) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize() || frame.native_handle()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const int32_t resized =
      updateEncoderSize(this, codec_, frame, this, "webrtc::H265EncoderBase::Encode");
  // Comes before i_Encode because the size update can re-initialise, and coding must not go on
  // with an encoder that failed to reopen.
  if (resized < 0) return resized;
  const bool key = frame_types && !frame_types->empty() && (*frame_types)[0] == kVideoFrameKey;
  return i_Encode(frame, key);
}

// Works on the capped rate: with a maxBitrate of 800, a request for 1000 becomes 800, and
// repeating it finds target_kbit_ already there and leaves x265 alone.
int32_t H265EncoderBase::SetRates(uint32_t bitrate_kbit, uint32_t framerate) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (framerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_.maxBitrate > 0) bitrate_kbit = std::min(bitrate_kbit, codec_.maxBitrate);
  if (bitrate_kbit == target_kbit_) return WEBRTC_VIDEO_CODEC_OK;
  target_kbit_ = bitrate_kbit;
  return i_SetRates(bitrate_kbit, framerate);
}

// ---- x265 encoder

H265EncoderImpl::H265EncoderImpl() = default;

// The i_Release override can still be reached here. After a normal Release its second run finds
// null pointers and changes nothing.
H265EncoderImpl::~H265EncoderImpl() {
  Release();
  i_Release();  // also what a failed initialisation left behind
}

int H265EncoderImpl::maxQp() const { return param_ ? param_->rc.qpMax : 0; }
int H265EncoderImpl::minQp() const { return param_ ? param_->rc.qpMin : 0; }

// Allocates in the order parameters, picture, encoder. An error return frees nothing itself;
// InitEncode calls Release, which undoes the steps that were reached.
int32_t H265EncoderImpl::i_InitEncode(const VideoCodec& settings) {
  static const char* kMethod = "webrtc::H265EncoderImpl::i_InitEncode";
  if (!api_) {
    // Zero asks for the API of the linked library's own bit depth.
    api_ = x265_api_get(0);
    if (!api_) {
      KZM_LOG_THIS(LS_ERROR, kMethod) << "fails to create encoder,has no library .";
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  }
  param_ = api_->param_alloc();
  if (!param_) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "x265 encoder param alloc failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Must precede the assignments below, since it overwrites the whole parameter set. The
  // zerolatency tune turns off B-frames and lookahead, so a picture comes out of the call that put
  // it in; i_Encode relies on this when it describes the output with the current frame.
  if (api_->param_default_preset(param_, "fast", "zerolatency") < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "x265 encoder preset or tune unrecognized.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Parameter sets go out again with each key frame, so a decoder can join there without having
  // seen the start.
  param_->bRepeatHeaders = 1;
  param_->internalCsp = X265_CSP_I420;
  param_->sourceWidth = settings.width;
  param_->sourceHeight = settings.height;
  param_->fpsNum = settings.maxFramerate;
  param_->fpsDenom = 1;
  // A qpMax of 40 gives 20 to 40; one outside 2 to 79 gives 10 to 50, the same rule as for H.264.
  if (settings.qpMax >= 2 && settings.qpMax <= 79) {
    param_->rc.qpMax = static_cast<int>(settings.qpMax);
    param_->rc.qpMin = static_cast<int>(settings.qpMax / 2);
  } else {
    param_->rc.qpMax = 50;
    param_->rc.qpMin = 10;
  }
  param_->rc.rateControlMode = X265_RC_ABR;
  // x265 takes kbit per second, so unlike the H.264 encoder no factor is applied.
  param_->rc.bitrate = static_cast<int>(settings.startBitrate);
  param_->logLevel = X265_LOG_ERROR;
  // The preset's 64-pixel coding tree units do not fit small pictures (thumbnails, tiles):
  // x265 then refuses to open. Smaller units fit any picture of 16 pixels and more.
  const unsigned shorter = std::min(settings.width, settings.height);
  // By the shorter side: 320x180 keeps the preset's 64, 80x48 gets 32 and 40x24 gets 16.
  if (shorter < 64) param_->maxCUSize = shorter >= 32 ? 32 : 16;

  picture_ = api_->picture_alloc();
  if (!picture_) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "x265 encoder picture alloc failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Takes its defaults from param_, so the parameters must be complete by now.
  api_->picture_init(param_, picture_);
  encoder_ = api_->encoder_open(param_);
  if (!encoder_) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "x265 encoder create failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  x265Opened();
  ++opens_;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265EncoderImpl::i_Encode(const VideoFrame& frame, bool key) {
  static const char* kMethod = "webrtc::H265EncoderImpl::i_Encode";
  const VideoFrameBuffer& buffer = *frame.video_frame_buffer();
  // AUTO leaves the choice to x265, which may still code an IDR by itself; the loop over the units
  // finds that out.
  picture_->sliceType = key ? X265_TYPE_IDR : X265_TYPE_AUTO;
  picture_->bitDepth = 8;
  picture_->colorSpace = X265_CSP_I420;
  picture_->planes[0] = const_cast<uint8_t*>(buffer.DataY());
  picture_->planes[1] = const_cast<uint8_t*>(buffer.DataU());
  picture_->planes[2] = const_cast<uint8_t*>(buffer.DataV());
  picture_->stride[0] = buffer.StrideY();
  picture_->stride[1] = buffer.StrideU();
  picture_->stride[2] = buffer.StrideV();
  picture_->pts = frame.timestamp();
  picture_->framesize = static_cast<int64_t>(buffer.StrideY()) * frame.height() * 3 / 2;
  picture_->height = frame.height();

  x265_nal* nal = nullptr;
  uint32_t count = 0;
  // The unit array belongs to x265 and is not freed here. It holds until the next call on the
  // encoder, so it is used up before returning.
  if (api_->encoder_encode(encoder_, &nal, &count, picture_, nullptr) < 0) {
    KZM_LOG_THIS(LS_ERROR, kMethod) << "x265 encoded failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // No units means no picture this time, which is not an error; the callback is not called.
  if (count == 0) return WEBRTC_VIDEO_CODEC_OK;

  // Removes the previous frame's units before the new ones are appended.
  nals_.reset(0);
  bool idr = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!nals_.appendNal(nal[i].payload, nal[i].sizeBytes)) {
      KZM_LOG_THIS(LS_WARNING, kMethod)
          << "onEncoded: no start code. of:" << nals_.length() << " nallen:" << nal[i].sizeBytes;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // One IDR slice among the units marks the whole image, as parameter sets may come before it.
    idr = idr || nal[i].type == NAL_UNIT_CODED_SLICE_IDR_W_RADL ||
          nal[i].type == NAL_UNIT_CODED_SLICE_IDR_N_LP;
  }
  EncodedImage image(nals_.data(), nals_.length(), nals_.capacity());
  describeImage(frame, &image);
  // Reads as (key || idr) ? key frame : delta frame, so an IDR that x265 chose itself is announced
  // as a key frame too.
  image._frameType = key || idr ? kVideoFrameKey : kVideoFrameDelta;
  return deliverNals(callback_, image, nals_, &fragmentation_, kVideoCodecH265, "H265");
}

int32_t H265EncoderImpl::i_SetRates(uint32_t bitrate_kbit, uint32_t framerate) {
  if (!encoder_ || !param_) return WEBRTC_VIDEO_CODEC_OK;
  param_->rc.bitrate = static_cast<int>(bitrate_kbit);
  param_->fpsNum = framerate;
  param_->fpsDenom = 1;
  // param_ is the set the encoder was opened with, changed in rate alone, so the other settings
  // stay as they were.
  api_->encoder_reconfig(encoder_, param_);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Closes the encoder first, then frees what it was opened with; api_ is cleared last because each
// of these calls goes through it. The null checks let it run after a half-finished initialisation
// and more than once. x265Closed sits inside the encoder check to match x265Opened.
void H265EncoderImpl::i_Release() {
  if (encoder_) {
    api_->encoder_close(encoder_);
    encoder_ = nullptr;
    x265Closed(api_);
  }
  if (picture_) {
    api_->picture_free(picture_);
    picture_ = nullptr;
  }
  if (param_) {
    api_->param_free(param_);
    param_ = nullptr;
  }
  api_ = nullptr;  // fetched again by the next initialisation
}

// ---- decoder base

H265DecoderBase::~H265DecoderBase() = default;

int32_t H265DecoderBase::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265DecoderBase::Release() {
  if (inited_) {
    i_Release();
    inited_ = false;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265DecoderBase::Reset() {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // InitDecode assigns codec_ from its argument, so it is given a copy instead of a pointer to
  // codec_ itself.
  VideoCodec settings = codec_;
  return InitDecode(&settings, 1);
}

// The settings are stored and inited_ set only after i_InitDecode succeeded; until then Decode is
// refused and Copy gives null.
int32_t H265DecoderBase::InitDecode(const VideoCodec* settings, int32_t) {
  if (!settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const int32_t released = Release();
  if (released < 0) return released;
  const int32_t ret = i_InitDecode();
  if (ret < 0) return ret;
  codec_ = *settings;
  codec_.extra_options = nullptr;
  inited_ = true;
  logDecoderSettings(*settings, this, "webrtc::H265DecoderBase::InitDecode");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265DecoderBase::Decode(const EncodedImage& input, bool, const RTPFragmentationHeader*,
                                const CodecSpecificInfo* info, int64_t) {
  const int32_t checked = checkDecodeInput(
      inited_, callback_ != nullptr, input, info, kVideoCodecH265, "h265",
      {WEBRTC_VIDEO_CODEC_UNINITIALIZED, WEBRTC_VIDEO_CODEC_ERROR, WEBRTC_VIDEO_CODEC_ERROR},
      this, "webrtc::H265DecoderBase::Decode");
  if (checked != 0) return checked;
  return i_Decode(input);
}

// ---- decoder over the OpenHEVC-style interface

H265DecoderImpl::H265DecoderImpl() = default;

// Release closes the handle only when inited_ is set; the check after it catches a handle whose
// decoder failed to start.
H265DecoderImpl::~H265DecoderImpl() {
  Release();
  if (handle_) {
    libOpenHevcClose(handle_);
    handle_ = nullptr;
  }
}

// Reuses a handle left by a failed start, so trying again does not open a second one.
int32_t H265DecoderImpl::i_InitDecode() {
  if (!handle_) {
    handle_ = libOpenHevcInit(1, 1);
    if (!handle_) {
      KZM_LOG_THIS(LS_ERROR, "webrtc::H265DecoderImpl::i_InitDecode") << "WelsCreateDecoder failed. ret_val:";
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    libOpenHevcSetCheckMD5(handle_, 1);
  }
  libOpenHevcSetDebugMode(handle_, 0);
  if (libOpenHevcStartDecoder(handle_) < 0) {
    KZM_LOG_THIS(LS_ERROR, "webrtc::H265DecoderImpl::i_InitDecode") << "start decoder failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Temporal ids in H.265 run from 0 to 6, so a limit of 7 holds none back.
  libOpenHevcSetTemporalLayer_id(handle_, 7);
  libOpenHevcSetActiveDecoders(handle_, 0);
  libOpenHevcSetViewLayers(handle_, 0);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265DecoderImpl::i_Decode(const EncodedImage& input) {
  const int got = libOpenHevcDecode(handle_, input._buffer, static_cast<int>(input._length),
                                    input._timeStamp);
  // Not an error for the caller: a unit may yield no picture yet, for instance while pictures are
  // being reordered.
  if (got < 1) {
    KZM_LOG_THIS(LS_ERROR, "webrtc::H265DecoderImpl::i_Decode") << "has no decoded frame:" << got;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // Delivers pictures until the library has no more to give, so one input can lead to several
  // callbacks. output_ is refilled at each turn.
  while (libOpenHevcGetOutput(handle_, 1, &output_) == 1) {
    const OpenHevc_FrameInfo& fi = output_.frameInfo;
    // A picture held back for reordering carries its own unit's time stamp. The next output
    // is written over this one: lent, it is only read during the call.
    const DecodedPlanes picture{fi.nWidth, fi.nHeight, output_.pvY, output_.pvU,
                                output_.pvV, fi.nYPitch, fi.nUPitch, fi.nVPitch};
    const int32_t delivered =
        deliverDecoded(callback_, lend_, pool_, picture, static_cast<uint32_t>(fi.nTimeStamp),
                       input.capture_time_ms_, input.ntp_time_ms_, input.rotation_);
    // The first failed delivery ends the loop and its code goes back to the caller.
    if (delivered != WEBRTC_VIDEO_CODEC_OK) return delivered;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Closes the handle instead of stopping it, so the next i_InitDecode opens a new one without old
// reference pictures.
void H265DecoderImpl::i_Release() {
  if (handle_) {
    libOpenHevcClose(handle_);
    handle_ = nullptr;
  }
}

// The new decoder is made from the stored settings; callback_ and lend_ are not handed over.
VideoDecoder* H265DecoderImpl::Copy() {
  return inited_ ? copyDecoder<H265DecoderImpl>(codec_) : nullptr;
}

}  // namespace webrtc
