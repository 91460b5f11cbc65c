/*
 * Decodes VP8, H.264, VP9 and H.265 frames into I420 pictures for one listener. inputEncoded opens
 * the codec object and, if asked for, the worker thread on the first frame; it then decodes on the
 * caller's thread or queues a copy that Run takes out. Both ways meet in decode, which holds
 * codec_lock_ while the codec object works and calls back into Decoded, where the picture is
 * turned upright and delivered. The codec object is made, replaced and released under that same
 * lock, so it cannot vanish in the middle of a frame.
 */
#include "software_decoder.h"

#include <cstring>
#include <utility>

#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "h264_impl.h"
#include "h265_impl.h"
#include "kit_codec_type.h"
#include "rtc_base/time_utils.h"
#include "rtc/video/vp8.h"
#include "rtc/video/vp9.h"

namespace {
std::atomic<int> g_decoder_instances{0};
// Only counts up, unlike the instance count, so that no two worker threads of a run share a name.
std::atomic<int> g_decoder_threads{0};
constexpr const char* kListenerName = "ListenerImp<class SWDecoder,class YUVFrameTransport>::setTransport";
}  // namespace

// The bound given to the queue, in frames: at 25 frames per second 16 frames are 640 ms of video
// and 48 are 1920 ms.
uint32_t VideoDecoder::waitingMaxSize(bool realtime) { return realtime ? 16 : 48; }

// With H.264, the default of codec_, setCodec finds nothing to change and the codec object is
// opened by the first input; with another codec it is opened here already. The caller gets the
// object even when that opening failed.
SWDecoder* SWDecoder::create(vexo::ovk::VideoCodec codec, bool threaded) {
  SoftwareDecoder* decoder = new SoftwareDecoder(threaded);
  decoder->setCodec(codec);
  return decoder;
}

bool SWDecoder::isSupported(vexo::ovk::VideoCodec) { return true; }

SoftwareDecoder::SoftwareDecoder(bool threaded)
    : ListenerImp(kListenerName), CodecWorker(VideoDecoder::waitingMaxSize(true)), threaded_(threaded) {
  const int count = ++g_decoder_instances;
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::SoftwareDecoder")
      << "dec insts:" << count << " def realtime, buffs_max:" << queue_.bound()
      << " frame:" << static_cast<const void*>(&queue_);
}

SoftwareDecoder::~SoftwareDecoder() {
  const int count = --g_decoder_instances;
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::~SoftwareDecoder") << "dec insts:" << count;
  stop();
}

int SoftwareDecoder::instances() { return g_decoder_instances.load(); }

webrtc::VideoDecoder* SoftwareDecoder::CreateVideoDecoder(vexo::ovk::VideoCodec codec) {
  webrtc::VideoDecoder* decoder = nullptr;
  switch (codec) {
    case vexo::ovk::kVp8: decoder = webrtc::VP8Decoder::Create(); break;
    case vexo::ovk::kH264: decoder = new webrtc::H264DecoderImpl(); break;
    case vexo::ovk::kVp9: decoder = webrtc::VP9Decoder::Create(); break;
    case vexo::ovk::kH265: decoder = new webrtc::H265DecoderImpl(); break;
    default:
      KZM_LOG(LS_VERBOSE) << "SoftwareDecoder::CreateVideoDecoder: videoDecoder = "
                          << static_cast<const void*>(decoder) << ", format = " << codec;
      break;
  }
  return decoder;
}

// Opens the new codec at once, without waiting for a frame, and returns resetVideoCodec's answer:
// 0, 1001 or 1006. Frames already queued stay there and go to the new object.
int SoftwareDecoder::setCodec(vexo::ovk::VideoCodec codec) {
  if (codec == codec_) return 0;
  codec_ = codec;
  {
    // The old object decodes only its own codec: a new codec gets a new object.
    rtc::CritScope lock(&codec_lock_);
    if (codec_object_) {
      codec_object_->Release();
      codec_object_.reset();
    }
  }
  return resetVideoCodec();
}

// Opens codec_ afresh: an object still there is initialised again, otherwise one is created.
// Returns 1001 when the codec has no decoder and 1006 when its settings or its initialisation
// fail. setCodec drops the old object first, since this method would otherwise reuse it for the
// wrong codec.
int SoftwareDecoder::resetVideoCodec() {
  rtc::CritScope lock(&codec_lock_);
  if (!codec_object_) {
    codec_object_.reset(CreateVideoDecoder(codec_));
    if (!codec_object_) {
      KZM_LOG_THIS(LS_ERROR, "SoftwareDecoder::resetVideoCodec")
          << "create decoder failed, codec:" << vexo::videoCodecName(codec_);
      return 1001;
    }
  }
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::resetVideoCodec")
      << "[sw dec] codec:" << vexo::videoCodecName(codec_);
  webrtc::VideoCodec settings;
  const bool have_settings = webrtc::VideoCodingModule::Codec(kitCodecType(codec_), &settings);
  if (!have_settings || codec_object_->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) {
    // An object that did not initialise must not stay: hasCodecObject and decode take its presence
    // as the sign that frames can be decoded, and answer 1015 without it.
    codec_object_->Release();
    codec_object_.reset();
    KZM_LOG_THIS(LS_ERROR, "SoftwareDecoder::resetVideoCodec") << "Create video decoder failed.";
    return 1006;
  }
  first_output_logged_ = false;
  codec_object_->RegisterDecodeCompleteCallback(this);
  // A newly created object does not know the wish given to setHandOver earlier, so it is told each
  // time the codec opens.
  applyHandOver();
  return 0;
}

void SoftwareDecoder::setHandOver(bool on) {
  rtc::CritScope lock(&codec_lock_);
  hand_over_ = on;
  applyHandOver();
}

bool SoftwareDecoder::lendsPictures() {
  rtc::CritScope lock(&codec_lock_);
  return lent_;
}

// Sets lent_ to what the present object really does, not to what was asked for: with VP8, VP9 or
// no object at all it stays false even when hand_over_ is true.
void SoftwareDecoder::applyHandOver() {
  // Only the wrappers of this library know how to lend; the kit's decoders always give a copy.
  lent_ = false;
  if (auto* h264 = dynamic_cast<webrtc::H264DecoderImpl*>(codec_object_.get())) {
    h264->lendPictures(hand_over_);
    lent_ = hand_over_;
  } else if (auto* h265 = dynamic_cast<webrtc::H265DecoderImpl*>(codec_object_.get())) {
    h265->lendPictures(hand_over_);
    lent_ = hand_over_;
  }
}

// Runs on the first input. started_ is set even when the codec did not open, so later frames are
// answered with 1015 and do not each try again; setCodec with another codec still opens one. The
// flag must be set before the thread starts, because Run ends as soon as it reads false.
void SoftwareDecoder::start() {
  const int ret = resetVideoCodec();
  if (ret != 0) KZM_LOG_THIS(LS_ERROR, "SoftwareDecoder::start") << "decoder start failed. ret:" << ret;
  started_ = true;
  last_width_ = 0;
  last_height_ = 0;
  if (threaded_ && !thread_) {
    thread_.reset(new rtc::Thread());
    thread_->SetName("svdecoder" + std::to_string(g_decoder_threads++), nullptr);
    thread_->Start(this);
  }
}

void SoftwareDecoder::stop() {
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::stop") << (thread_ ? thread_->name() : "no thread");
  started_ = false;
  // The worker has to be gone before the object is released and the queue cleared. started_ is
  // already false, so once woken it leaves its loop. codec_lock_ must not be held here: the worker
  // may need it to finish its last frame, and Stop waits for the worker.
  if (thread_) {
    queue_.wake();
    thread_->Stop();
    thread_.reset();
  }
  {
    rtc::CritScope lock(&codec_lock_);
    if (codec_object_) {
      codec_object_->Release();
      codec_object_.reset();
    }
  }
  queue_.clear();
}

// Returns 1015 without a codec object and 1008 for empty input. A 0 says that the frame was taken,
// not that it decoded: the result of decode is not passed on in either mode. Only the low 32 bits
// of the timestamp travel with the frame, so 4294967301 comes out as 5.
int SoftwareDecoder::inputEncoded(const uint8_t* data, uint32_t length, bool key,
                                  uint64_t timestamp, int rotation) {
  if (!started_) start();
  if (!hasCodecObject()) return 1015;
  if (!data || length == 0) return 1008;
  const webrtc::VideoRotation normalized =
      webrtc::ToVideoRotation(vexo::normalizeRotation(rotation));
  if (thread_) {
    // The worker decodes after this call has returned, when the caller may have reused its memory,
    // so the queued frame needs its own copy of the data.
    QueuedEncodedFrame* frame = new QueuedEncodedFrame();
    uint8_t* copy = new uint8_t[length];
    std::memcpy(copy, data, length);
    frame->image = webrtc::EncodedImage(copy, length, length);
    frame->image._timeStamp = static_cast<uint32_t>(timestamp);
    frame->image._frameType = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    frame->image._completeFrame = true;
    frame->image.rotation_ = normalized;
    queue_.pushEncoded(frame);
    return 0;
  }
  // Decoding ends before this call returns, so the caller's memory is used directly; the const is
  // cast away only because EncodedImage takes a plain pointer.
  webrtc::EncodedImage image(const_cast<uint8_t*>(data), length, length);
  image._timeStamp = static_cast<uint32_t>(timestamp);
  image._frameType = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
  image._completeFrame = true;
  image.rotation_ = normalized;
  decode(image);
  return 0;
}

int SoftwareDecoder::decode(const webrtc::EncodedImage& image) {
  rtc::CritScope lock(&codec_lock_);
  // Looked at again under the lock, since setCodec on another thread may have dropped the object
  // after inputEncoded checked for it.
  if (!codec_object_) return 1015;
  rates_.frameIn(rtc::Time32());
  webrtc::CodecSpecificInfo info;
  info.codecType = kitCodecType(codec_);
  return codec_object_->Decode(image, false, nullptr, &info, -1);
}

// Called by the codec object from within decode, so codec_lock_ is held here and stays held while
// the listener runs.
int32_t SoftwareDecoder::Decoded(webrtc::VideoFrame& picture) {
  if (picture.width() != last_width_ || picture.height() != last_height_) {
    last_width_ = picture.width();
    last_height_ = picture.height();
    KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::Decoded")
        << "dec video wh changed: ts=" << picture.timestamp() << " " << picture.width() << "x"
        << picture.height() << " " << picture.rotation();
  }
  if (!first_output_logged_) {
    first_output_logged_ = true;
    KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::Decoded")
        << "dec video: first frame ts=" << picture.timestamp() << " " << picture.width() << "x"
        << picture.height() << " " << picture.rotation() << " buffs:" << queue_.count();
  }
  rates_.frameOut(rtc::Time32());
  // The timestamp serves as the render time too, and the rotation starts at 0 because the picture
  // is normally turned below.
  webrtc::VideoFrame frame(picture.video_frame_buffer(), picture.timestamp(), picture.timestamp(),
                           webrtc::kVideoRotation_0);
  frame.set_ntp_time_ms(picture.ntp_time_ms());
  // A lent picture is the codec's memory, written over by its next picture.
  bool lent = lent_;
  if (picture.rotation() != webrtc::kVideoRotation_0) {
    rtc::scoped_refptr<webrtc::I420Buffer> rotated =
        webrtc::I420Buffer::Rotate(*picture.video_frame_buffer(), picture.rotation());
    if (rotated) {
      frame.set_video_frame_buffer(rotated);
      // The turned picture lies in a buffer of its own, which the codec does not write to, so the
      // listener may keep it.
      lent = false;
    } else {
      frame.set_rotation(picture.rotation());  // leave the turn to the receiver
    }
  }
  deliver([&frame, lent](YUVFrameTransport* listener) { return listener->onFrame(frame, lent); });
  return 0;
}

void SoftwareDecoder::Run(rtc::Thread* thread) {
  const std::string name = thread ? thread->name() : std::string();
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::Run") << "Thread: " << name << " begin...";
  uint32_t idle_passes = 0;
  while (started_ && !(thread && thread->IsQuitting())) {
    // Set before the queue is looked at: if it were set after pop, idle could see an empty queue
    // and a resting worker while a frame was in hand.
    working_ = true;
    QueuedEncodedFrame* frame = queue_.pop();
    if (frame) {
      decode(frame->image);
      queue_.freeFrame(frame);
      working_ = false;
      continue;
    }
    working_ = false;
    // With a sleep of 10 ms and an update every 11 looks, the rates are refreshed about every 110
    // ms while no frames come.
    queue_.idlePass(idle_passes, kIdlePassesPerUpdate, kIdleSleepMs, [this] { rates_.update(rtc::Time32()); });
  }
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::Run") << "Thread: " << name << " end.";
}

int SoftwareDecoder::setRealTime(bool realtime) {
  if (realtime == realtime_) return 0;
  realtime_ = realtime;
  queue_.setBound(VideoDecoder::waitingMaxSize(realtime));
  KZM_LOG_THIS(LS_INFO, "SoftwareDecoder::setRealTime")
      << (realtime ? "realtime" : "delay") << " buffs_max:" << queue_.bound();
  return 0;
}

uint32_t SoftwareDecoder::waitingSize() { return queue_.count(); }

bool SoftwareDecoder::idle() {
  // The queue first: a frame leaves it only after working_ is set.
  if (queue_.count() != 0) return false;
  return !working_.load();
}

std::string SoftwareDecoder::stats() {
  const vexo::FrameRates::Reading rates = rates_.read();
  char text[64];
  vexo::formatToBuffer(text, sizeof(text), "{q:%u fps i:%u o:%u %s}", queue_.count(), rates.in,
                       rates.out, vexo::durationToString(rtc::Time32() - rates.lastOut).c_str());
  return text;
}
