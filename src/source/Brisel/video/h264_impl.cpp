/*
 * Codes pictures into H.264 with openh264 and decodes H.264 back into I420 pictures. InitEncode
 * sets up the library encoder; Encode then follows a changed frame size, hands the planes over,
 * gathers the returned NAL units in nals_ and passes the image and its fragmentation to callback_.
 * SetRates adjusts the running encoder between frames. On the decoding side InitDecode opens the
 * library decoder, and Decode checks the input and delivers a finished picture through
 * deliverDecoded. In both classes inited_ gates the work, Release closes the library object, and a
 * callback must be registered before frames are accepted.
 */
#include "h264_impl.h"

#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "codec_common.h"
#include "codec_options.h"
#include "comm/comm_log.h"
#include "rtc/video/config.h"

namespace webrtc {

namespace {
// Missing options and a missing Config_MostCompatibility entry both count as off, so a plain
// VideoCodec gets temporal layers.
bool MostCompatibility(const VideoCodec& settings) {
  if (!settings.extra_options) return false;
  const Config_MostCompatibility* option = settings.extra_options->Get<Config_MostCompatibility>();
  return option && option->enabled;
}

// An accepted qpMax is the upper limit and half of it, rounded down, the lower one: 40 gives 20 to
// 40, 45 gives 22 to 45. A value outside 2 to 79, such as an unset 0, gives 10 to 50.
void QpRange(unsigned int qpMax, int* max_qp, int* min_qp) {
  if (qpMax >= 2 && qpMax <= 79) {
    *max_qp = static_cast<int>(qpMax);
    *min_qp = static_cast<int>(qpMax / 2);
  } else {
    *max_qp = 50;
    *min_qp = 10;
  }
}
}  // namespace

H264EncoderImpl::H264EncoderImpl() = default;

H264EncoderImpl::~H264EncoderImpl() { Release(); }

// The library wants Uninitialize before the destroy call. encoder_ is nulled, so a second call
// leaves the library alone. codec_, callback_ and temporal_layers_ keep their values for the next
// InitEncode.
int32_t H264EncoderImpl::Release() {
  if (encoder_) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
  nals_.reset(0);
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Checks the settings, closes the encoder in use, then builds a new one. inited_ turns true only
// at the very end, so after a failure past Release both Encode and SetRates answer
// WEBRTC_VIDEO_CODEC_UNINITIALIZED.
int32_t H264EncoderImpl::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                    size_t max_payload_size) {
  if (!settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Must come before the log line and the parameters below, which both read temporal_layers_.
  if (MostCompatibility(*settings)) temporal_layers_ = false;
  KZM_LOG_THIS(LS_INFO, "webrtc::H264EncoderImpl::InitEncode")
      << settings->width << "x" << settings->height << " bps:" << settings->startBitrate
      << " fps:" << static_cast<int>(settings->maxFramerate)
      << (temporal_layers_ ? " use svc temporal" : " use avc")
      << (!temporal_layers_ ? ", most compatibility" : "") << ". qp[" << 10 << ","
      << 50 << "]";
  if (settings->maxFramerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // A maxBitrate of 0 means no limit was given, so the start rate is compared only with a real
  // one.
  if (settings->maxBitrate > 0 && settings->startBitrate > settings->maxBitrate)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (settings->width < 1 || settings->height < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (number_of_cores < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  // Comes after the parameter checks: settings refused above leave the running encoder as it was.
  const int32_t released = Release();
  if (released < 0) return released;

  const int created = WelsCreateSVCEncoder(&encoder_);
  if (created != 0 || !encoder_) {
    KZM_LOG_THIS(LS_ERROR, "webrtc::H264EncoderImpl::InitEncode")
        << "fails to create encoder ret_val:" << created;
    encoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // The first rate is a little under the start rate so that the first SetRates with the start
  // rate is a change the library applies.
  target_kbit_ = settings->startBitrate > 0 ? settings->startBitrate - 1 : 0;

  SEncParamExt param;
  // Fills the whole struct, so it has to precede the assignments; fields not named below keep the
  // library's defaults.
  encoder_->GetDefaultParams(&param);
  param.iUsageType =
      settings->mode == kScreensharing ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = settings->width;
  param.iPicHeight = settings->height;
  param.fMaxFrameRate = static_cast<float>(settings->maxFramerate);
  // The settings are in kbit and the library takes bits per second; the factor is 1024 here and in
  // SetRates. A startBitrate of 500 becomes 499 * 1024 = 510976.
  param.iTargetBitrate = static_cast<int>(target_kbit_ * 1024);
  // A maxBitrate of 0 arrives as 0, which is openh264's own value for an unspecified rate.
  param.iMaxBitrate = static_cast<int>(settings->maxBitrate * 1024);
  param.iRCMode = RC_BITRATE_MODE;
  QpRange(settings->qpMax, &max_qp_, &min_qp_);
  param.iMaxQp = max_qp_;
  param.iMinQp = min_qp_;
  // Four temporal layers halve the frame rate at each step down: at 30 fps the lowest layer alone
  // plays at 3.75 fps, and adding the others gives 7.5, 15 and 30. With one layer each frame
  // belongs to the base.
  param.iTemporalLayerNum = temporal_layers_ ? 4 : 1;
  param.iSpatialLayerNum = 1;
  param.iComplexityMode = HIGH_COMPLEXITY;
  // Counted in frames, so it is ten seconds at the full rate: 300 frames for 30 fps. The same
  // value goes to ENCODER_OPTION_IDR_INTERVAL below.
  param.uiIntraPeriod = settings->maxFramerate * 10u;
  // The parameter sets keep the same ids from one IDR to the next.
  param.eSpsPpsIdStrategy = CONSTANT_ID;
  param.bPrefixNalAddingCtrl = false;
  // Lets the rate control leave out a frame to hold the bitrate; Encode then sees
  // videoFrameTypeSkip and delivers nothing for it.
  param.bEnableFrameSkip = true;
  param.uiMaxNalSize = 1200;
  param.bEnableLongTermReference = false;
  param.iLtrMarkPeriod = 30;
  if (number_of_cores > 1) {
    param.iMultipleThreadIdc = 2;
    param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    param.sSpatialLayers[0].sSliceArgument.uiSliceNum = 0;  // the library chooses
  }
  param.bEnableDenoise = true;
  param.bEnableBackgroundDetection = true;
  param.bEnableAdaptiveQuant = false;
  param.bEnableSceneChangeDetect = true;
  // With a single spatial layer, that layer carries the whole picture and the whole bitrate, so
  // its size and rates repeat the overall ones and must be changed together with them.
  SSpatialLayerConfig& layer = param.sSpatialLayers[0];
  layer.iVideoWidth = param.iPicWidth;
  layer.iVideoHeight = param.iPicHeight;
  layer.fFrameRate = param.fMaxFrameRate;
  layer.iSpatialBitrate = param.iTargetBitrate;
  layer.iMaxSpatialBitrate = param.iMaxBitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  level_ = 0;
  // Most compatibility, once asked for, holds for every later initialisation (the options are
  // not kept past this call, and a size change re-initialises from the stored settings).
  if (!temporal_layers_) {
    // 1280x720 is exactly 921600 pixels and still gets level 3.1; 1920x1080 is 2073600 and gets
    // 4.1. The product counts, not the sides, so 720x1280 is treated like 1280x720. level_ stays 0
    // when the library chooses.
    const bool upTo720p = static_cast<uint32_t>(settings->width) * settings->height <= 921600u;
    layer.uiLevelIdc = upTo720p ? LEVEL_3_1 : LEVEL_4_1;
    level_ = upTo720p ? 31 : 41;
  }

  const int init = encoder_->InitializeExt(&param);
  if (init != 0) {
    KZM_LOG_THIS(LS_ERROR, "webrtc::H264EncoderImpl::InitEncode")
        << "fails to initialize encoder ret_val:" << init;
    // The encoder was created but not initialised: it is destroyed here and encoder_ nulled, so
    // that a later Release does not touch it again.
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  int idr_interval = static_cast<int>(param.uiIntraPeriod);
  encoder_->SetOption(ENCODER_OPTION_IDR_INTERVAL, &idr_interval);

  codec_ = *settings;
  codec_.extra_options = nullptr;  // the caller's options need not outlive this call
  // One raw I420 picture, a full luma plane and two quarter-size chroma planes: 640x360 gives
  // 345600 bytes.
  nals_.reset(static_cast<size_t>(settings->width) * settings->height * 3 / 2);
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Codes one frame and calls callback_ before returning, at most once per call.
// WEBRTC_VIDEO_CODEC_OK does not promise a callback: a skipped frame or an empty result also ends
// with it.
int32_t H264EncoderImpl::Encode(const VideoFrame& frame, const CodecSpecificInfo*,
                                const std::vector<FrameType>* frame_types) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize() || frame.native_handle()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;

  // Only the first entry counts, as there is one stream; a null or empty list asks for a delta
  // frame.
  const FrameType requested =
      frame_types && !frame_types->empty() ? (*frame_types)[0] : kVideoFrameDelta;
  const int32_t resized =
      updateEncoderSize(this, codec_, frame, this, "webrtc::H264EncoderImpl::Encode");
  if (resized < 0) return resized;
  // Has to follow the size update: a re-initialisation there replaces encoder_, and a request made
  // earlier would go to the old one.
  if (requested == kVideoFrameKey) encoder_->ForceIntraFrame(true);

  const VideoFrameBuffer& buffer = *frame.video_frame_buffer();
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iPicWidth = frame.width();
  picture.iPicHeight = frame.height();
  picture.iColorFormat = videoFormatI420;
  picture.uiTimeStamp = frame.timestamp();
  picture.iStride[0] = buffer.StrideY();
  picture.iStride[1] = buffer.StrideU();
  picture.iStride[2] = buffer.StrideV();
  // The library's picture struct takes non-const pointers, hence the casts. The planes stay the
  // property of the frame, which outlives the EncodeFrame call.
  picture.pData[0] = const_cast<uint8_t*>(buffer.DataY());
  picture.pData[1] = const_cast<uint8_t*>(buffer.DataU());
  picture.pData[2] = const_cast<uint8_t*>(buffer.DataV());

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  const int result = encoder_->EncodeFrame(&picture, &info);
  if (result == cmInitExpected) return WEBRTC_VIDEO_CODEC_OK;
  if (result != cmResultSuccess) {
    // A failed call leaves the output record undefined: report the failure, deliver nothing.
    KZM_LOG_THIS(LS_WARNING, "webrtc::H264EncoderImpl::Encode") << "encode failed. ret:" << result;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (info.eFrameType == videoFrameTypeSkip) return WEBRTC_VIDEO_CODEC_OK;

  // Drops the units of the previous frame, which would otherwise be sent again in front of the new
  // ones.
  nals_.reset(0);
  uint8_t temporal_id = 0;
  uint8_t spatial_id = 0;
  bool first = true;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    const uint8_t* nal = layer.pBsBuf;
    // The units of a layer lie back to back in pBsBuf and only their lengths are given, so nal
    // advances by each length: with lengths 20, 8 and 1000 the third unit starts at offset 28.
    for (int n = 0; n < layer.iNalCount; ++n) {
      const size_t length = static_cast<size_t>(layer.pNalLengthInByte[n]);
      // The whole image is described by one pair of ids, taken from the layer that holds its first
      // unit.
      if (first) {
        temporal_id = layer.uiTemporalId;
        spatial_id = layer.uiSpatialId;
        first = false;
      }
      // A unit without a start code cannot be placed in the fragmentation, so the whole frame is
      // given up rather than sent in part.
      if (!nals_.appendNal(nal, length)) {
        KZM_LOG_THIS(LS_WARNING, "webrtc::H264EncoderImpl::Encode")
            << "no start code. of:" << nals_.length() << " nallen:" << length;
        return WEBRTC_VIDEO_CODEC_ERROR;
      }
      nal += length;
    }
  }
  if (nals_.fragments() == 0) return WEBRTC_VIDEO_CODEC_OK;

  EncodedImage image(nals_.data(), nals_.length(), nals_.capacity());
  describeImage(frame, &image);
  // The library may code an IDR of its own (scene change, intra period): the image says what
  // it is, whatever was asked for.
  image._frameType = (requested == kVideoFrameKey || info.eFrameType == videoFrameTypeIDR)
                         ? kVideoFrameKey
                         : kVideoFrameDelta;
  // Describes the units gathered in nals_, so it must run after the last appendNal and before the
  // callback.
  nals_.fillFragmentation(&fragmentation_);

  CodecSpecificInfo specific;
  specific.codecType = kVideoCodecH264;
  specific.codec_name = "H264";
  specific.codecSpecific.H264.temporal_layers = temporal_layers_;
  specific.codecSpecific.H264.temporal_idx = temporal_id;
  specific.codecSpecific.H264.spatial_idx = spatial_id;
  callback_->Encoded(image, &specific, &fragmentation_);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Caps the rate at the configured maximum, then sets the library's maximum, target and frame rate.
// The target is 95 percent of the maximum: 1000 kbit gives 1024000 and 972800 bits per second.
int32_t H264EncoderImpl::SetRates(uint32_t bitrate_kbit, uint32_t framerate) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (framerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_.maxBitrate > 0) bitrate_kbit = std::min(bitrate_kbit, codec_.maxBitrate);
  const uint32_t previous = target_kbit_;
  target_kbit_ = bitrate_kbit;
  if (!encoder_) return WEBRTC_VIDEO_CODEC_OK;

  const int new_max = static_cast<int>(bitrate_kbit * 1024);
  const int new_target = static_cast<int>(new_max * 0.95);
  SBitrateInfo max_info{SPATIAL_LAYER_ALL, 0};
  SBitrateInfo target_info{SPATIAL_LAYER_ALL, 0};
  if (encoder_->GetOption(ENCODER_OPTION_MAX_BITRATE, &max_info) != 0 ||
      encoder_->GetOption(ENCODER_OPTION_BITRATE, &target_info) != 0) {
    KZM_LOG_THIS(LS_WARNING, "webrtc::H264EncoderImpl::SetRates") << "get max and cur bitrate failed.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  SBitrateInfo set_max{SPATIAL_LAYER_ALL, new_max};
  SBitrateInfo set_target{SPATIAL_LAYER_ALL, new_target};
  // The library refuses a target above the maximum in force, so the order matters.
  const bool max_first = new_target > max_info.iBitrate;
  const char* failed = nullptr;
  // With 1024000 in force, a rise to 2000 kbit has the target 1945600, so the maximum goes up
  // first. A fall to 500 kbit has the target 486400, which fits already; it goes first, so the
  // maximum of 512000 does not drop below the old target.
  if (max_first) {
    if (encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &set_max) != 0) failed = "max";
    else if (encoder_->SetOption(ENCODER_OPTION_BITRATE, &set_target) != 0) failed = "target";
  } else {
    if (encoder_->SetOption(ENCODER_OPTION_BITRATE, &set_target) != 0) failed = "target";
    else if (encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &set_max) != 0) failed = "max";
  }
  if (failed) {
    KZM_LOG_THIS(LS_WARNING, "webrtc::H264EncoderImpl::SetRates")
        << failed << " bitrate failed. maxBitrate=" << new_max << ",targetBitrate=" << new_target;
    target_kbit_ = previous;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Rates under 15 are passed on as 15, so 10 fps becomes 15.0; the option takes a float.
  float rate = static_cast<float>(std::max<uint32_t>(framerate, 15));
  KZM_LOG_THIS(LS_VERBOSE, "webrtc::H264EncoderImpl::SetRates")
      << "maxBitrate=" << new_max << ",targetBitrate=" << new_target << ",fps:" << framerate;
  if (encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate) != 0) {
    KZM_LOG_THIS(LS_WARNING, "webrtc::H264EncoderImpl::SetRates") << "failed. new_framerate:" << framerate;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

H264DecoderImpl::H264DecoderImpl() = default;

H264DecoderImpl::~H264DecoderImpl() { Release(); }

// The pointer is borrowed and outlasts Release and InitDecode, so one registration serves across
// re-initialisations. Null unregisters: Decode passes its absence to checkDecodeInput.
int32_t H264DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Release() {
  if (decoder_) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Closes the decoder in use and opens a fresh one, even for equal settings, so reference pictures
// of the old stream are lost and decoding has to start again at a key frame.
int32_t H264DecoderImpl::InitDecode(const VideoCodec* settings, int32_t) {
  if (!settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const int32_t released = Release();
  if (released < 0) return released;
  const long created = WelsCreateDecoder(&decoder_);
  if (created != 0 || !decoder_) {
    KZM_LOG_THIS(LS_ERROR, "webrtc::H264DecoderImpl::InitDecode")
        << "WelsCreateDecoder failed. ret_val:" << created;
    decoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  SDecodingParam param;
  std::memset(&param, 0, sizeof(param));
  // The highest value asks for all the layers the stream has.
  param.uiTargetDqLayer = UCHAR_MAX;
  // Lost slices are filled by copying from the previous picture, so a damaged frame can still give
  // output; Decode counts on this.
  param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  param.bParseOnly = false;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  const long init = decoder_->Initialize(&param);
  if (init != 0) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
    KZM_LOG_THIS(LS_ERROR, "webrtc::H264DecoderImpl::InitDecode") << "Initialize failed. ret_val:" << init;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  codec_ = *settings;
  codec_.extra_options = nullptr;
  int concealment = ERROR_CON_SLICE_COPY;
  decoder_->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment);
  inited_ = true;
  logDecoderSettings(*settings, this, "webrtc::H264DecoderImpl::InitDecode");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Decode(const EncodedImage& input, bool, const RTPFragmentationHeader*,
                                const CodecSpecificInfo* info, int64_t) {
  const int32_t checked = checkDecodeInput(
      inited_, callback_ != nullptr, input, info, kVideoCodecH264, "h264",
      {WEBRTC_VIDEO_CODEC_NO_OUTPUT, WEBRTC_VIDEO_CODEC_ERR_PARAMETER,
       WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      this, "webrtc::H264DecoderImpl::Decode");
  // decoder_ is null until InitDecode succeeds, so a refused input must not get past this point.
  if (checked != 0) return checked;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo out;
  std::memset(&out, 0, sizeof(out));
  const DECODING_STATE state = decoder_->DecodeFrameNoDelay(
      input._buffer, static_cast<int>(input._length), planes, &out);
  // Logged but not returned: with concealment on, the library may report an error and still hand
  // out a picture. The buffer status below decides.
  if (state != dsErrorFree) {
    KZM_LOG_THIS(LS_VERBOSE, "webrtc::H264DecoderImpl::Decode")
        << "openH264 decoding fails with error:" << state << ",in_img.len:" << input._length
        << " ts:" << input._timeStamp << " " << (input._frameType == kVideoFrameKey ? "I" : "P");
  }
  // Status 1 means a picture is ready. Units that carry no picture, such as parameter sets alone,
  // end here.
  if (out.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2])
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;

  // openh264 writes its next picture over these planes: lent, they are only read during the call.
  const DecodedPlanes picture{out.UsrData.sSystemBuffer.iWidth,
                              out.UsrData.sSystemBuffer.iHeight,
                              planes[0],
                              planes[1],
                              planes[2],
                              out.UsrData.sSystemBuffer.iStride[0],
                              out.UsrData.sSystemBuffer.iStride[1],
                              out.UsrData.sSystemBuffer.iStride[1]};
  // The times and the rotation are those of the input, as DecodeFrameNoDelay gives the picture in
  // the same call. The library reports one stride for both chroma planes, so iStride[1] serves U
  // and V.
  return deliverDecoded(callback_, lend_, pool_, picture, input._timeStamp, input.capture_time_ms_,
                        input.ntp_time_ms_, input.rotation_);
}

// Passes on the stored settings alone, not callback_ or lend_. Null before InitDecode and after
// Release.
VideoDecoder* H264DecoderImpl::Copy() {
  return inited_ ? copyDecoder<H264DecoderImpl>(codec_) : nullptr;
}

}  // namespace webrtc
