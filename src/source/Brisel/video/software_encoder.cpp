/*
 * Encodes raw pictures with VP8, VP9, H.264 or H.265 and hands the results to one listener.
 * inputRaw and inputFrame open the codec on first use, then queue the picture for the worker in
 * Run or encode it on the caller's thread through encodeInternal. The codec calls back into
 * Encoded, which only stores copies while an encode is running; deliverOutputs passes them on
 * after codec_lock_ is released. output_lock_ is taken before codec_lock_ and keeps the outputs in
 * encoding order. Setters either change the running codec or mark it for reopening through
 * reset_pending_.
 */
#include "software_encoder.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "codec_options.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "h264_impl.h"
#include "h265_impl.h"
#include "kit_codec_type.h"
#include "nal_assembler.h"
#include "rtc_base/time_utils.h"
#include "rtc/video/vp8.h"
#include "rtc/video/vp9.h"
#include "x264_encoder_impl.h"

namespace {
std::atomic<int> g_encoder_instances{0};
std::atomic<int> g_encoder_threads{0};
constexpr const char* kListenerName =
    "ListenerImp<class SWEncoder,class EncodedFrameTransport>::setTransport";
constexpr size_t kMaxPayload = 1440;
// The lowest rate of the default-bitrate table: tiny pictures get at least this.
constexpr uint32_t kMinDefaultKbit = 30;

struct BitrateRow {
  uint16_t side;
  uint32_t lower;
  uint32_t upper;
};
// Rates in kbit/s by the longer side of the picture. The rows must stay in falling order, because
// the first one whose side is reached wins, and the last must keep side 0 so that every picture
// finds a row.
constexpr BitrateRow kBitrateTable[] = {
    {4096, 3000, 20000}, {1920, 1500, 5000}, {1280, 700, 2100}, {960, 450, 1200},
    {640, 250, 700},     {480, 150, 450},    {320, 30, 200},    {0, 30, 200},
};
}  // namespace

// The bound given to the queue, in frames: at 25 frames per second 8 frames are 320 ms of video
// and 24 are 960 ms.
uint32_t VideoEncoder::waitingMaxSize(bool realtime) { return realtime ? 8 : 24; }

// Returns the lower and upper rate in bits per second. Only the longer side counts, so 1280x720
// and 720x1280 both pass over the 4096 and 1920 rows and get 700000 to 2100000.
std::pair<uint32_t, uint32_t> VideoEncoder::getDefaultBitrate(int width, int height) {
  const uint16_t side = static_cast<uint16_t>(width >= height ? width : height);
  for (const BitrateRow& row : kBitrateTable)
    if (side >= row.side) return {row.lower * 1000, row.upper * 1000};
  return {kBitrateTable[7].lower * 1000, kBitrateTable[7].upper * 1000};
}

// setCodec only notes the codec and its settings; the codec object itself is opened by the first
// input.
SWEncoder* SWEncoder::create(vexo::ovk::VideoCodec codec, bool threaded, bool useX264) {
  SoftwareEncoder* encoder = new SoftwareEncoder(threaded, useX264);
  encoder->setCodec(codec);
  return encoder;
}

SoftwareEncoder::SoftwareEncoder(bool threaded, bool useX264)
    : ListenerImp(kListenerName),
      CodecWorker(VideoEncoder::waitingMaxSize(true)),
      threaded_(threaded),
      use_x264_(useX264) {
  const int count = ++g_encoder_instances;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::SoftwareEncoder")
      << "enc insts:" << count << "def realtime, buffs_max:" << queue_.bound()
      << " frame:" << static_cast<const void*>(&queue_);
}

SoftwareEncoder::~SoftwareEncoder() {
  const int count = --g_encoder_instances;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::~SoftwareEncoder") << "enc insts:" << count;
  stop();
}

int SoftwareEncoder::instances() { return g_encoder_instances.load(); }

// The start rate used when setBitrate has set none. For 1280x720, x is 921600: 3.738 + 960 *
// 0.2318 - 2.196 gives 224.07, cut to 224 units of 8, which is 1792 kbit/s. 16x16 gives one unit,
// 8 kbit/s, and is lifted to 30.
uint32_t SoftwareEncoder::defaultKbit(uint32_t width, uint32_t height) {
  const uint32_t x = width * height;
  // Single precision first, as the formula was fitted; the rest in double precision.
  const double p = static_cast<double>(static_cast<float>(x) * 4.056e-6f);
  const double units = std::trunc(p + std::sqrt(static_cast<double>(x)) * 0.23179581761360168 -
                                   2.196492910385132);
  const double kbit = 8.0 * units;
  // The fit goes to zero and below for pictures of under about 90 pixels.
  return kbit < kMinDefaultKbit ? kMinDefaultKbit : static_cast<uint32_t>(kbit);
}

// A quarter of the time between two frames, at most 50 ms: 25 frames per second give 1000 / 100 =
// 10 ms, and 4 give 62, cut to 50. From 251 on the integer division yields 0, which is replaced by
// 5 so that the wait is never zero.
int SoftwareEncoder::idleWaitMs(uint8_t frameRate) {
  if (frameRate == 0) return 50;  // not reachable through setFramerate; the longest wait
  const int quotient = 1000 / (4 * static_cast<int>(frameRate));
  if (quotient == 0) return 5;
  return std::min(50, quotient);
}

// useX264 matters for H.264 alone; the other codecs have one encoder each. Returns null for a
// codec without an encoder, which resetVideoCodec reports as 1001. The caller owns the result.
webrtc::VideoEncoder* SoftwareEncoder::CreateVideoEncoder(vexo::ovk::VideoCodec codec,
                                                          bool useX264) {
  webrtc::VideoEncoder* encoder = nullptr;
  switch (codec) {
    case vexo::ovk::kVp8: encoder = webrtc::VP8Encoder::Create(); break;
    case vexo::ovk::kH264:
      if (useX264) encoder = new webrtc::X264EncoderImpl(true);
      if (!encoder) encoder = new webrtc::H264EncoderImpl();
      break;
    case vexo::ovk::kVp9: encoder = webrtc::VP9Encoder::Create(); break;
    case vexo::ovk::kH265: encoder = new webrtc::H265EncoderImpl(); break;
    default:
      KZM_LOG(LS_VERBOSE) << "SoftwareEncoder::CreateVideoEncoder: , videoEncorder = "
                          << static_cast<const void*>(encoder) << ", format = " << codec;
      break;
  }
  return encoder;
}

// Takes bits per second but keeps whole units of 1024, so 1000000 becomes 976. An open codec takes
// the new rate at once, without being reopened.
int SoftwareEncoder::setBitrate(int bps) {
  rtc::CritScope lock(&codec_lock_);
  // Below 1 kbit/s is no rate a codec can work with (and a negative one would wrap).
  if (bps < 1024) return 1008;
  const uint32_t kbit = static_cast<uint32_t>(bps / 1024);
  if (kbit == bitrate_kbit_) return 0;
  bitrate_kbit_ = kbit;
  // From here on resetVideoCodec keeps this rate instead of working out a new default whenever the
  // picture size changes.
  bitrate_set_ = true;
  if (codec_object_) codec_object_->SetRates(bitrate_kbit_, frame_rate_);
  return 0;
}

int SoftwareEncoder::setFramerate(int fps) {
  // Only 1..255 frames per second can be stored; 0 would stall the rate control and the idle
  // wait, so it is refused, and higher rates count as 255.
  if (fps < 1) return 1008;
  const uint8_t rate = static_cast<uint8_t>(std::min(fps, 255));
  rtc::CritScope lock(&codec_lock_);
  if (rate == frame_rate_) return 0;
  frame_rate_ = rate;
  // SetRates takes both values together, so the unchanged bitrate is passed along with the new
  // frame rate.
  if (codec_object_) codec_object_->SetRates(bitrate_kbit_, frame_rate_);
  return 0;
}

// Accepts 1000 to 25000 ms and answers 1008 otherwise, leaving the old interval in force. No
// reopening is needed: encodeLocked compares the interval with the input times for every frame and
// asks the codec for a key frame itself.
int SoftwareEncoder::setKeyFrameInterval(uint32_t ms) {
  rtc::CritScope lock(&codec_lock_);
  if (ms == key_interval_) return 0;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::setKeyFrameInterval") << "keyframe interval:" << ms;
  if (ms < 1000 || ms > 25000) {
    KZM_LOG_THIS(LS_WARNING, "SoftwareEncoder::setKeyFrameInterval")
        << "setKeyFrameInterval invalid value. interval:" << ms;
    return 1008;
  }
  key_interval_ = ms;
  return 0;
}

int SoftwareEncoder::setMaxQp(int qp) {
  rtc::CritScope lock(&codec_lock_);
  const uint8_t value = static_cast<uint8_t>(qp);
  if (value == max_qp_) return 0;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::setMaxQp")
      << static_cast<int>(max_qp_) << "-->" << static_cast<int>(value);
  max_qp_ = value;
  // The limit reaches the codec through InitEncode, so the codec has to be opened again. Run does
  // so before it encodes the next queued frame.
  reset_pending_ = true;
  return 0;
}

int SoftwareEncoder::setCodecThreadNum(int threads) {
  // No codec opens with fewer than one thread: such a value would leave the encoder without a
  // codec. Only one byte is kept, so more than 255 count as 255.
  if (threads < 1) return 1008;
  rtc::CritScope lock(&codec_lock_);
  const uint8_t value = static_cast<uint8_t>(std::min(threads, 255));
  if (value == codec_threads_) return 0;
  codec_threads_ = value;
  reset_pending_ = true;
  return 0;
}

// Only prepares the change; the object is replaced later by Run, start or encodeLocked. The
// settings start again from the defaults of the codec, and resetVideoCodec then fills in the
// rates, the frame rate and the QP limit kept in the members.
int SoftwareEncoder::setCodec(vexo::ovk::VideoCodec codec) {
  rtc::CritScope lock(&codec_lock_);
  codec_ = codec;
  webrtc::VideoCodingModule::Codec(kitCodecType(codec), &settings_);
  settings_.width = 1920;
  settings_.height = 1080;
  // Overwrites what setCodecThreadNum set before, so for codecs other than H.264 the thread number
  // has to be given after the codec.
  if (codec != vexo::ovk::kH264) codec_threads_ = 2;
  reset_pending_ = true;
  return 0;
}

int SoftwareEncoder::setRealTime(bool realtime) {
  if (realtime == realtime_) return 0;
  realtime_ = realtime;
  queue_.setBound(VideoEncoder::waitingMaxSize(realtime));
  return 0;
}

uint32_t SoftwareEncoder::waitingSize() { return queue_.count(); }

int SoftwareEncoder::setVideoEncMode(int mode) {
  rtc::CritScope lock(&codec_lock_);
  if (mode == enc_mode_) return 0;
  // Mode 2 chooses the x264 encoder and is not stored as a mode, so enc_mode_ keeps its value and
  // the mode set before stays in force.
  if (mode == 2) {
    if (!use_x264_) {
      use_x264_ = true;
      reset_pending_ = true;
    }
    return 0;
  }
  enc_mode_ = mode;
  reset_pending_ = true;
  return 0;
}

int SoftwareEncoder::setMostCompatibility(bool on) {
  rtc::CritScope lock(&codec_lock_);
  if (on == most_compatibility_) return 0;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::setMostCompatibility")
      << (on ? "most compatibility" : "normal");
  most_compatibility_ = on;
  reset_pending_ = true;
  return 0;
}

// Needs no reopening of the codec: keepOutputs reads the flag for each encoded picture and then
// stores it whole or one NAL unit at a time.
int SoftwareEncoder::setVideoCombinedData(bool on) {
  if (on == combined_data_) return 0;
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::setVideoCombinedData")
      << (on ? "combined frame" : "single frame");
  combined_data_ = on;
  return 0;
}

// Replaces the codec object with a new one made from the present settings. Returns 1001 when the
// codec has no encoder and 1006 when the first one refused to open. codec_lock_ can be taken again
// by the thread that holds it, which encodeLocked and the second attempt below rely on.
int SoftwareEncoder::resetVideoCodec() {
  rtc::CritScope lock(&codec_lock_);
  if (codec_object_) {
    codec_object_->Release();
    codec_object_.reset();
  }
  codec_object_.reset(CreateVideoEncoder(codec_, use_x264_));
  if (!codec_object_) {
    KZM_LOG_THIS(LS_ERROR, "SoftwareEncoder::resetVideoCodec")
        << "create encoder failed, codec:" << vexo::videoCodecName(codec_);
    return 1001;
  }
  // Worked out anew at each opening while no rate was set, so the default follows the picture
  // size.
  if (!bitrate_set_) bitrate_kbit_ = defaultKbit(settings_.width, settings_.height);

  settings_.maxFramerate = frame_rate_;
  settings_.startBitrate = bitrate_kbit_;
  settings_.targetBitrate = bitrate_kbit_;
  // The limits hang on the target: 1792 kbit/s gives a maximum of 3584 and a minimum of 448.
  settings_.maxBitrate = 2 * bitrate_kbit_;
  settings_.minBitrate = bitrate_kbit_ / 4;
  settings_.qpMax = max_qp_;
  settings_.numberOfSimulcastStreams = 1;
  // The single stream repeats the size, rates and QP limit of the whole, so the two sets of values
  // have to be changed together.
  webrtc::SimulcastStream& stream = settings_.simulcastStream[0];
  stream.width = settings_.width;
  stream.height = settings_.height;
  stream.numberOfTemporalLayers = 1;
  stream.maxBitrate = settings_.maxBitrate;
  stream.targetBitrate = settings_.targetBitrate;
  stream.minBitrate = settings_.minBitrate;
  stream.qpMax = settings_.qpMax;
  if (most_compatibility_) {
    if (!options_) options_.reset(new webrtc::Config());
    options_->Set<webrtc::Config_MostCompatibility>(
        new webrtc::Config_MostCompatibility(most_compatibility_));
    // settings_ only borrows this pointer and options_ owns the object, so options_ must stay
    // alive as long as the settings point to it.
    settings_.extra_options = options_.get();
  } else {
    settings_.extra_options = nullptr;
  }

  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::resetVideoCodec")
      << "[sw enc] codec:" << vexo::videoCodecName(codec_) << " wh:" << settings_.width << "x"
      << settings_.height << " fps:" << static_cast<int>(frame_rate_)
      << " bps:" << settings_.minBitrate << "-" << settings_.maxBitrate << "-"
      << settings_.startBitrate << "-" << settings_.targetBitrate << "," << settings_.qpMax
      << (most_compatibility_ ? " compatibility" : "");

  if (codec_object_->InitEncode(&settings_, codec_threads_, kMaxPayload) !=
      WEBRTC_VIDEO_CODEC_OK) {
    codec_object_->Release();
    codec_object_.reset();
    KZM_LOG_THIS(LS_ERROR, "SoftwareEncoder::resetVideoCodec") << "Create video encoder failed.";
    if (use_x264_) {
      // Cleared before the second attempt, so that another refusal ends there instead of repeating
      // without end. It stays cleared, so later openings go straight to the other encoder.
      use_x264_ = false;
      resetVideoCodec();  // once more without libx264 (with openh264 for H.264)
    }
    // The refusal is told even when the second codec opened: whether one did shows in whether
    // a codec object exists.
    return 1006;
  }
  // Reached only with an open codec. After a refusal a pending reset stays pending, and the worker
  // tries again with the next frame.
  reset_pending_ = false;
  // codec_ may change at any time through setCodec; this remembers what the object was made for,
  // so that encodeLocked notices the difference.
  object_codec_ = codec_;
  codec_object_->RegisterEncodeCompleteCallback(this);
  codec_object_->SetRates(bitrate_kbit_, frame_rate_);
  // A new codec object knows none of the earlier pictures, so its stream has to begin with a key
  // frame.
  key_pending_ = true;
  return 0;
}

// Runs on the first input. A nonzero result does not have to mean that there is no codec, since
// the second attempt may have opened one; the input methods therefore ask hasCodecObject. started_
// has to be set before the thread starts, or Run would end at once.
void SoftwareEncoder::start() {
  const int ret = resetVideoCodec();
  if (ret != 0) KZM_LOG_THIS(LS_ERROR, "SoftwareEncoder::start") << "encoder start failed. ret:" << ret;
  started_ = true;
  if (threaded_ && !thread_) {
    thread_.reset(new rtc::Thread());
    thread_->SetName("svencoder" + std::to_string(g_encoder_threads++), nullptr);
    thread_->Start(this);
  }
  first_output_logged_ = false;
}

void SoftwareEncoder::stop() {
  started_ = false;
  if (thread_) {
    queue_.wake();
    // Waits for the worker to end, and so comes before codec_lock_ is taken: the worker needs that
    // lock to finish its frame, and waiting while holding it would block both.
    thread_->Stop();
    thread_.reset();
  }
  queue_.clear();
  rtc::CritScope lock(&codec_lock_);
  if (codec_object_) {
    codec_object_->Release();
    codec_object_.reset();
  }
  reset_pending_ = false;
  settings_.extra_options = nullptr;
}

// Takes the three planes of an I420 picture lying one after another, the chroma planes with half
// the stride rounded up. Returns 1015 when the input is marked invalid or no codec is open, 1008
// for missing data or a size that does not fit, and 1007 when memory ran out. With a thread, 0
// only means that the picture was queued.
int SoftwareEncoder::inputRaw(const uint8_t* data, uint32_t size, int width, int height,
                              int rotation, int stride, uint64_t timestamp, bool valid) {
  if (!valid) return 1015;
  if (!started_) start();
  // Noted when the picture arrives, not when it is encoded, because encodeLocked times key frames
  // by the latest input.
  last_input_ts_ = static_cast<uint32_t>(timestamp);
  if (!started_ || !hasCodecObject()) return 1015;
  if (!data) return 1008;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = input_pool_.CreateBuffer(width, height);
  if (buffer && !buffer->CopyFromPlaneBuffer(data, size, stride)) buffer = nullptr;
  if (!buffer) {
    // A size or stride that does not fit the buffer is the caller's error; the rest is memory.
    const bool fits = width > 0 && height > 0 && stride >= width &&
                      size >= static_cast<uint64_t>(stride) * height +
                                  2ull * ((stride + 1) / 2) * ((height + 1) / 2);
    // For stride 640 and height 480 the planes need 307200 + 2 * 320 * 240 = 460800 bytes; one
    // byte less is answered with 1008.
    return fits ? 1007 : 1008;
  }
  // The rotation travels with the frame; the encoder itself does not turn pictures.
  webrtc::VideoFrame frame(buffer, static_cast<uint32_t>(timestamp),
                           static_cast<int64_t>(timestamp),
                           webrtc::ToVideoRotation(vexo::validRotation(rotation)));
  if (thread_) {
    // Copies the frame object but not the pixels: both frames refer to the same buffer, which
    // lives until the last of them is gone. Run frees the queued frame.
    queue_.push(new webrtc::VideoFrame(frame));
    return 0;
  }
  return encodeInternal(frame);
}

// The render time of the frame becomes its timestamp; the timestamp it came with is not used.
// Without copy the encoder refers to the sender's buffer, which must then stay unchanged until the
// frame is encoded, possibly after this call has returned.
int SoftwareEncoder::inputFrame(const webrtc::VideoFrame& frame, bool copy) {
  if (frame.IsZeroSize()) return 1015;
  if (copy) {
    // The sender reuses its memory: take a copy of the planes (plane by plane, so that any
    // buffer layout is read correctly) and go on as with a frame of our own.
    if (frame.native_handle()) return 1015;
    // An encoder without a thread of its own is done with the planes before this returns:
    // only a frame that waits in the queue needs a copy.
    if (started_ && !thread_) {
      // Calls itself with copy off, which leads straight to encodeInternal. An encoder that has
      // not started yet takes the copying way below, because start may give it a thread, and the
      // frame would then wait in the queue after the sender has reused its memory.
      webrtc::VideoFrame borrowed(frame.video_frame_buffer(), static_cast<uint32_t>(frame.render_time_ms()),
                                  frame.render_time_ms(),
                                  webrtc::ToVideoRotation(vexo::validRotation(frame.rotation())));
      return inputFrame(borrowed, false);
    }
    rtc::scoped_refptr<webrtc::I420Buffer> buffer =
        webrtc::I420Buffer::Copy(*frame.video_frame_buffer());
    if (!buffer) return 1007;
    webrtc::VideoFrame own(buffer, static_cast<uint32_t>(frame.render_time_ms()),
                           frame.render_time_ms(),
                           webrtc::ToVideoRotation(vexo::validRotation(frame.rotation())));
    return inputFrame(own, false);
  }
  const uint64_t timestamp = static_cast<uint64_t>(frame.render_time_ms());
  if (!started_) start();
  last_input_ts_ = static_cast<uint32_t>(timestamp);
  if (!started_ || !hasCodecObject()) return 1015;
  webrtc::VideoFrame own(frame.video_frame_buffer(), static_cast<uint32_t>(timestamp),
                         frame.render_time_ms(), frame.rotation());
  own.set_ntp_time_ms(frame.ntp_time_ms());
  if (thread_) {
    queue_.push(new webrtc::VideoFrame(own));
    return 0;
  }
  return encodeInternal(own);
}

// Holds output_lock_ over both the encode and the delivery, so that a second thread cannot slip
// its outputs in between. codec_lock_ is held only inside encodeLocked and is free while the
// listener runs. Returns the result of the encode, not the listener's answer.
int SoftwareEncoder::encodeInternal(const webrtc::VideoFrame& frame) {
  if (frame.IsZeroSize()) return 0;
  std::lock_guard<std::recursive_mutex> order(output_lock_);
  const int result = encodeLocked(frame);
  deliverOutputs();
  return result;
}

int SoftwareEncoder::encodeLocked(const webrtc::VideoFrame& frame) {
  rtc::CritScope lock(&codec_lock_);
  // A new codec needs a new object even when the size stays (the pending flag alone waits for
  // a worker thread that a synchronous encoder does not have).
  if (frame.width() != settings_.width || frame.height() != settings_.height || !codec_object_ ||
      object_codec_ != codec_) {
    // Kept in the settings before the codec opens, since resetVideoCodec takes both the size and
    // the default bitrate from them.
    settings_.width = static_cast<unsigned short>(frame.width());
    settings_.height = static_cast<unsigned short>(frame.height());
    resetVideoCodec();
    // Asks for the object and not for the return value, because resetVideoCodec also reports 1006
    // when its second attempt gave a working codec.
    if (!codec_object_) return 1015;
  }
  // Key frames are timed by the latest input: with a queue, a frame taken now may be older.
  const uint32_t last_input = last_input_ts_.load();
  bool key = false;
  // With an interval of 4000 ms and the last key frame at 10000, the first frame encoded once the
  // latest input has reached 14000 becomes the next key frame. key_pending_ forces one earlier,
  // after the codec was opened.
  if (key_pending_ || last_key_ts_ + key_interval_ <= last_input) {
    key = true;
    last_key_ts_ = last_input;
    key_pending_ = false;
    KZM_LOG_LOGIC() << static_cast<const void*>(this) << ": SoftwareEncoder::encodeInternal: "
                    << "enc reqkey: ts=" << frame.timestamp() << " " << frame.width() << "x"
                    << frame.height();
  }
  rates_.frameIn(rtc::Time32());
  const std::vector<webrtc::FrameType> types{key ? webrtc::kVideoFrameKey
                                                 : webrtc::kVideoFrameDelta};
  webrtc::VideoFrame kit_frame(frame.video_frame_buffer(), frame.timestamp(),
                               frame.render_time_ms(), frame.rotation());
  kit_frame.set_ntp_time_ms(frame.ntp_time_ms());
  // Tells keepOutputs that the callback comes from within Encode, where codec_lock_ is held and
  // the listener must not be called yet.
  encoding_ = true;
  const int result = codec_object_->Encode(kit_frame, nullptr, &types);
  encoding_ = false;
  return result;
}

// Called by the codec object. Outputs that arrive outside an encode have no encodeInternal waiting
// to deliver them, so they are handed over here; an error from keepOutputs then goes before the
// listener's answer.
int32_t SoftwareEncoder::Encoded(const webrtc::EncodedImage& image,
                                 const webrtc::CodecSpecificInfo* info,
                                 const webrtc::RTPFragmentationHeader* fragmentation) {
  const int32_t result = keepOutputs(image, info, fragmentation);
  // Within an encode, encodeInternal hands the outputs over once codec_lock_ is let go.
  if (result == kOutputsKept) return 0;
  const int32_t answer = deliverOutputs();
  return result != 0 ? result : answer;
}

int32_t SoftwareEncoder::keepOutputs(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                                     const webrtc::RTPFragmentationHeader* fragmentation) {
  rtc::CritScope lock(&codec_lock_);
  uint8_t temporal = 0;
  if (codec_ == vexo::ovk::kH264 && info && info->codecType == webrtc::kVideoCodecH264 &&
      info->codecSpecific.H264.temporal_layers)
    temporal = info->codecSpecific.H264.temporal_idx;
  const bool key = image._frameType == webrtc::kVideoFrameKey;
  if (!first_output_logged_) {
    first_output_logged_ = true;
    KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::Encoded")
        << "enc video: first frame ts=" << image._timeStamp << " len=" << image._length
        << " buffs:" << queue_.count();
  } else if (key) {
    KZM_LOG_LOGIC() << static_cast<const void*>(this) << ": SoftwareEncoder::Encoded: "
                    << "enc video: ts=" << image._timeStamp << " len=" << image._length << " I";
  }
  rates_.frameOut(rtc::Time32());
  const int rotation = vexo::validRotation(image.rotation_);

  const int32_t kept = encoding_ ? kOutputsKept : 0;
  // A picture with fewer than two fragments needs no splitting and is stored whole, just like
  // every picture in combined mode.
  if (!fragmentation || fragmentation->fragmentationVectorSize < 2 || combined_data_) {
    keepOutput(image, image._buffer, static_cast<uint32_t>(image._length), temporal, rotation, key);
    return kept;
  }

  // One call per NAL unit, each with its own start code (three or four bytes).
  for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const size_t offset = fragmentation->fragmentationOffset[i];
    const size_t length = fragmentation->fragmentationLength[i];
    // The length is compared with the room left after the offset, because offset + length could
    // overflow. With an image of 100 bytes, an offset of 90 and a length of 20, 20 exceeds the 10
    // left and the splitting stops; units stored before that remain.
    if (offset > image._length || length > image._length - offset) return encoding_ ? kOutputsKept : 1015;
    // The fragment begins after its start code, so the bytes before it are examined and the code
    // is included. A unit at offset 4 with length 20 behind a four-byte code is stored from offset
    // 0 with 24 bytes.
    size_t start = 0;
    if (offset >= 4 && webrtc::startCodeLength(image._buffer + offset - 4, 4) == 4) start = 4;
    else if (offset >= 3 && webrtc::startCodeLength(image._buffer + offset - 3, 3) == 3) start = 3;
    keepOutput(image, image._buffer + offset - start, static_cast<uint32_t>(length + start), temporal, rotation, key);
  }
  return kept;
}

void SoftwareEncoder::keepOutput(const webrtc::EncodedImage& image, const uint8_t* data, uint32_t size,
                                 uint8_t temporal, int rotation, bool key) {
  // Copied: the codec reuses its buffer, and the listener is called once codec_lock_ is let go.
  outputs_.push_back(EncodedFrameCopy{codec_.load(), std::vector<uint8_t>(data, data + size),
                                      static_cast<int>(image._encodedWidth), static_cast<int>(image._encodedHeight),
                                      rotation, image._timeStamp, key, temporal});
}

// Takes the stored outputs out under codec_lock_ and calls the listener without it, so that a slow
// listener does not block the setters. output_lock_ is held throughout to keep the order. Returns
// the answer to the last output, or 0 when there was none.
int32_t SoftwareEncoder::deliverOutputs() {
  std::lock_guard<std::recursive_mutex> order(output_lock_);
  std::vector<EncodedFrameCopy> outputs;
  {
    rtc::CritScope lock(&codec_lock_);
    outputs.swap(outputs_);
  }
  int32_t answer = 0;
  for (const EncodedFrameCopy& o : outputs) answer = deliver([&o](EncodedFrameTransport* l) { return o.deliverTo(l); });
  return answer;
}

void SoftwareEncoder::Run(rtc::Thread* thread) {
  const std::string name = thread ? thread->name() : std::string();
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::Run") << "Thread: " << name << " begin...";
  uint32_t idle_passes = 0;
  while (started_ && !(thread && thread->IsQuitting())) {
    webrtc::VideoFrame* frame = queue_.pop();
    if (frame) {
      try {
        // Done here, between two frames, so that several changed settings cost one reopening.
        if (reset_pending_) resetVideoCodec();
        encodeInternal(*frame);
      } catch (const std::exception& e) {
        KZM_LOG_THIS(LS_ERROR, "SoftwareEncoder::Run") << "encodeInternal catch exception: " << e.what();
        // The state of the codec is unknown after an exception, so it is replaced before the next
        // frame; the present frame is still freed below.
        reset_pending_ = true;
      }
      queue_.freeFrame(frame);
      continue;
    }
    // The wait is worked out on every idle pass, so a new frame rate takes effect without
    // restarting the worker.
    queue_.idlePass(idle_passes, kIdlePassesPerUpdate, idleWaitMs(frame_rate_.load()),
                    [this] { rates_.update(rtc::Time32()); });
  }
  KZM_LOG_THIS(LS_INFO, "SoftwareEncoder::Run") << "Thread: " << name << " end";
}

std::string SoftwareEncoder::stats() {
  const vexo::FrameRates::Reading rates = rates_.read();
  unsigned width, height;
  {
    // Both values are read under one lock, so that they belong to the same picture size.
    rtc::CritScope lock(&codec_lock_);
    width = settings_.width;
    height = settings_.height;
  }
  char text[64];
  vexo::formatToBuffer(text, sizeof(text), "enc{q:%u fps i:%u o:%u %s %ux%u}", queue_.count(),
                       rates.in, rates.out, vexo::durationToString(rtc::Time32() - rates.lastOut).c_str(),
                       width, height);
  return text;
}
