/*
 * Merges several encoded streams into one. Frames go from the input that addVideo returns through
 * that stream's decoder into a mixer layer, and the composed picture goes from the mixer to one
 * encoder and on to the merger's listener. lock_ guards the decoder map, the encoder and the
 * real-time flag; it is reentrant, so a method holding it may call another that takes it. The
 * encoder is made by setTransport, so bitrate, key frame interval, encoding mode and thread count
 * can be set only afterwards; before that their setters return 1015.
 */
#include "video_merger_generic.h"

#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "software_decoder.h"
#include "yuv_mixer_generic.h"

VideoMerger* VideoMerger::create(int viewWidth, int viewHeight) {
  SWVideoMerger* merger = new SWVideoMerger(viewWidth, viewHeight);
  // The constructor cannot report a failed mixer, so it is checked here; the shutdown that delete
  // runs copes with a null mixer.
  if (!merger->getMixer()) {
    delete merger;
    return nullptr;
  }
  return merger;
}

VideoMergerGeneric::VideoMergerGeneric() {
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::VideoMergerGeneric") << "VideoMergerGeneric::VideoMergerGeneric";
}

void VideoMergerGeneric::setupMixer() {
  rtc::CritScope lock(&lock_);
  mixer_.reset(createMixer());
}

VideoMergerGeneric::~VideoMergerGeneric() {
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::~VideoMergerGeneric") << "VideoMergerGeneric::~VideoMergerGeneric";
  shutdown();
}

// Runs twice for an SWVideoMerger, from its own destructor and from the base one; the second run
// finds the members empty and does nothing. Swapping them into locals means that a listener
// calling back meanwhile sees a merger without mixer or encoder.
void VideoMergerGeneric::shutdown() {
  std::shared_ptr<YUVMixer> mixer;
  std::shared_ptr<VideoEncoderAdapter> encoder;
  {
    rtc::CritScope lock(&lock_);
    decoders_.clear();
    mixer.swap(mixer_);
    encoder.swap(encoder_);
  }
  // The mixer's thread is joined outside the lock: the output listener it may be calling can
  // ask the merger something (isOverused, stats) and would wait for the lock forever.
  if (mixer) {
    mixer->clearAll();
    mixer->setTransport(static_cast<YUVFrameTransport*>(nullptr));
    mixer.reset();
  }
  if (encoder) encoder->encoder()->setTransport(static_cast<EncodedFrameTransport*>(nullptr));
}

int VideoMergerGeneric::initEncoder(bool useX264, vexo::ovk::VideoCodec codec) {
  rtc::CritScope lock(&lock_);
  // Another codec needs a new encoder, while the same codec keeps the present one and only its
  // mode and listener change. The mixer is detached first, so that it does not deliver to the
  // encoder being dropped.
  if (encoder_ && encoder_->encoder()->getCodec() != codec) {
    if (mixer_) mixer_->setTransport(static_cast<YUVFrameTransport*>(nullptr));
    encoder_.reset();
  }
  if (!encoder_) {
    encoder_.reset(createEncoder(codec, false, useX264));
    if (encoder_) encoder_->encoder()->setRealTime(realtime_);
  }
  if (!encoder_) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::initEncoder") << "Create Encoder failed.";
    return 1001;
  }
  encoder_->encoder()->setVideoEncMode(useX264 ? 2 : 0);
  // The mixer gets only a weak reference; encoder_ is what keeps the encoder alive.
  if (mixer_) mixer_->setTransport(std::weak_ptr<YUVFrameTransport>(encoder_));
  return 0;
}

int VideoMergerGeneric::setTransport(bool useX264, vexo::ovk::VideoCodec codec, EncodedFrameTransport* raw) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setTransport") << "codec:" << vexo::videoCodecName(codec)
                                                            << " raw listener: " << static_cast<const void*>(raw);
  initEncoder(useX264, codec);
  // initEncoder's result can be ignored, as it fails exactly when encoder_ is left null.
  if (!encoder_) return 1001;
  return encoder_->encoder()->setTransport(raw);
}

int VideoMergerGeneric::setTransport(bool useX264, vexo::ovk::VideoCodec codec,
                                     std::weak_ptr<EncodedFrameTransport> listener) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setTransport") << "codec:" << vexo::videoCodecName(codec)
                                                            << " listener: "
                                                            << static_cast<const void*>(listener.lock().get());
  initEncoder(useX264, codec);
  if (!encoder_) return 1001;
  return encoder_->encoder()->setTransport(std::move(listener));
}

std::shared_ptr<EncodedFrameTransport> VideoMergerGeneric::addVideo(vexo::ovk::VideoCodec codec,
                                                                    const std::string& id, int layer, float x,
                                                                    float y, float width, float height) {
  rtc::CritScope lock(&lock_);
  auto it = decoders_.find(id);
  // A known id gets its existing input back and the other arguments are ignored; updateVideo and
  // setVideoDecType are the way to change a stream.
  if (it != decoders_.end()) return it->second;
  if (!mixer_) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::addVideo") << "mixer_ is null.";
    return nullptr;
  }
  // The first three streams decode on the thread that feeds them; further ones get their own.
  const bool threaded = decoders_.size() >= 3;
  // The count is of the streams present now: 0, 1 or 2 give an unthreaded decoder, 3 a threaded
  // one. Removing a stream later does not change the others.
  std::shared_ptr<VideoDecoderAdapter> adapter(createDecoder(codec, threaded));
  if (!adapter) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::addVideo") << "Create Decoder failed.";
    return nullptr;
  }
  adapter->decoder()->setRealTime(realtime_);
  std::shared_ptr<YUVFrameTransport> input = mixer_->addOverlayVideo(id, layer, x, y, width, height);
  // Nothing is in decoders_ yet, so a refused layer just drops the new adapter.
  if (!input) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::addVideo") << "mixer refused the layer. mid:" << id;
    return nullptr;
  }
  adapter->decoder()->setTransport(std::weak_ptr<YUVFrameTransport>(input));
  // A mix clocked by its recording waits for a tile until its decoder went through the frames
  // read up to that tile's moment.
  if (auto* mixed = dynamic_cast<YUVInput*>(input.get())) {
    // Weak, so that the callback does not keep a removed decoder alive. A decoder that is gone, or
    // is not a SoftwareDecoder, counts as idle, so the mix does not wait for it.
    std::weak_ptr<VideoDecoderAdapter> weak(adapter);
    mixed->setProducerIdle([weak] {
      std::shared_ptr<VideoDecoderAdapter> a = weak.lock();
      auto* software = a ? dynamic_cast<SoftwareDecoder*>(a->decoder().get()) : nullptr;
      return !software || software->idle();
    });
  }
  // The input scales a lent picture as it comes: the decoder's copy of it would be work for
  // nothing.
  if (auto* software = dynamic_cast<SoftwareDecoder*>(adapter->decoder().get())) software->setHandOver(true);
  decoders_[id] = adapter;
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::addVideo") << "video decoder: add id=" << id << " -- "
                                                        << static_cast<const void*>(adapter.get());
  // The caller shares ownership: an input still held after removeVideo keeps its decoder alive,
  // though it is no longer listed here.
  return adapter;
}

int VideoMergerGeneric::updateVideo(const std::string& id, int layer, float x, float y, float width, float height) {
  rtc::CritScope lock(&lock_);
  if (!decoders_.count(id)) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::updateVideo") << "Not found a exist decoder. mid:" << id;
    return 1001;
  }
  if (!mixer_) return 1015;
  return mixer_->updateOverlayVideo(id, layer, x, y, width, height);
}

int VideoMergerGeneric::removeVideo(const std::string& id) {
  rtc::CritScope lock(&lock_);
  // An unknown id is no error: erase does nothing and the result is still 0.
  decoders_.erase(id);
  if (mixer_) mixer_->removeVideo(id);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::removeVideo") << "video decoder: remove id=" << id;
  return 0;
}

int VideoMergerGeneric::clearVideo() {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::clearVideo") << "videos:" << decoders_.size();
  decoders_.clear();
  if (mixer_) mixer_->clearAll();
  return 0;
}

bool VideoMergerGeneric::isOverused() {
  rtc::CritScope lock(&lock_);
  // One queue at its limit is enough to report overuse. Outside real time the limits are three
  // times as high: an encoder waiting size of 2 is too much in real time, but otherwise sizes up
  // to 5 pass.
  const uint32_t encLimit = realtime_ ? 2 : 6;
  const uint32_t decLimit = realtime_ ? 4 : 12;
  if (encoder_) {
    const uint32_t size = encoder_->encoder()->waitingSize();
    if (size >= encLimit) {
      KZM_LOG_LOGIC() << this << ": VideoMerger::isOverused: overused... encoder waiting size:" << size
                      << " max:" << encLimit;
      return true;
    }
  }
  for (auto& entry : decoders_) {
    if (!entry.second || !entry.second->decoder()) continue;
    const uint32_t size = entry.second->decoder()->waitingSize();
    if (size >= decLimit) {
      KZM_LOG_LOGIC() << this << ": VideoMerger::isOverused: overused... decoder " << entry.first
                      << " waiting size:" << size << " max:" << decLimit;
      return true;
    }
  }
  return false;
}

// Asks the stages in turn, encoder queue, decoder queues, then the mixer, and stops at the first
// one with work left. Entries without a decoder are dropped on the way.
bool VideoMergerGeneric::isProcessing() {
  rtc::CritScope lock(&lock_);
  if (encoder_ && encoder_->encoder()->waitingSize() != 0) return true;
  for (auto it = decoders_.begin(); it != decoders_.end();) {
    if (!it->second || !it->second->decoder()) {
      KZM_LOG_THIS(LS_WARNING, "VideoMergerGeneric::isProcessing") << "invalid decoder. " << it->first;
      it = decoders_.erase(it);
      continue;
    }
    if (it->second->decoder()->waitingSize() != 0) return true;
    ++it;
  }
  return mixer_ ? mixer_->composing() : false;
}

bool VideoMergerGeneric::hasFullInput() {
  rtc::CritScope lock(&lock_);
  return mixer_ ? mixer_->hasFullInput() : false;
}

int VideoMergerGeneric::setVideoEncMode(bool isscreen) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setVideoEncMode") << "isscreen:" << isscreen;
  if (!encoder_) return 1015;
  // Replaces the mode that initEncoder sets on every setTransport, including its 2 for useX264, so
  // the later of the two calls wins.
  return encoder_->encoder()->setVideoEncMode(isscreen ? 1 : 0);
}

int VideoMergerGeneric::setBitrate(int bps) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setBitrate") << "bitRate:" << bps;
  if (!encoder_) return 1015;
  return encoder_->encoder()->setBitrate(bps);
}

int VideoMergerGeneric::setKeyspan(int ms) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setKeyspan") << "keySpan:" << ms;
  if (!encoder_) return 1015;
  return encoder_->encoder()->setKeyFrameInterval(static_cast<uint32_t>(ms));
}

int VideoMergerGeneric::setCodecThreadNum(int threads) {
  rtc::CritScope lock(&lock_);
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setCodecThreadNum") << "threadNum:" << threads;
  if (!encoder_) return 1015;
  return encoder_->encoder()->setCodecThreadNum(threads);
}

int VideoMergerGeneric::setVideoDecType(const std::string& id, vexo::ovk::VideoCodec codec) {
  rtc::CritScope lock(&lock_);
  auto it = decoders_.find(id);
  if (it == decoders_.end() || !it->second->decoder()) {
    KZM_LOG_THIS(LS_ERROR, "VideoMergerGeneric::setVideoDecType") << "Not found a exist decoder. mid:" << id;
    return 1001;
  }
  KZM_LOG_THIS(LS_INFO, "VideoMergerGeneric::setVideoDecType") << "mid:" << id << " codec:"
                                                               << vexo::videoCodecName(codec);
  // The adapter stays the same, so the caller goes on feeding the input it got from addVideo.
  return it->second->decoder()->setCodec(codec);
}

int VideoMergerGeneric::setRealTime(bool realtime) {
  rtc::CritScope lock(&lock_);
  if (realtime == realtime_) return 0;
  // Stored as well as passed on, because addVideo and initEncoder hand it to the codecs they make
  // later.
  realtime_ = realtime;
  for (auto& entry : decoders_)
    if (entry.second && entry.second->decoder()) entry.second->decoder()->setRealTime(realtime);
  if (encoder_) encoder_->encoder()->setRealTime(realtime);
  if (mixer_) mixer_->setRealTime(realtime);
  return 0;
}

// The pointer carries no ownership: it dangles once a setTransport with another codec, or
// shutdown, lets the encoder go.
VideoEncoder* VideoMergerGeneric::getEncoder() {
  rtc::CritScope lock(&lock_);
  return encoder_ ? encoder_->encoder().get() : nullptr;
}

std::string VideoMergerGeneric::stats(bool withDecoders) {
  rtc::CritScope lock(&lock_);
  // With an encoder reporting E and two decoders reporting A and B, the result is "vmix:[E
  // decA,B]".
  std::string out = "vmix:[";
  if (encoder_) out += encoder_->encoder()->stats();
  if (withDecoders && !decoders_.empty()) {
    out += " dec";
    bool first = true;
    for (auto& entry : decoders_) {
      if (!entry.second || !entry.second->decoder()) continue;
      if (!first) out += ",";
      out += entry.second->decoder()->stats();
      first = false;
    }
  }
  return out + "]";
}

size_t VideoMergerGeneric::streamCount() {
  rtc::CritScope lock(&lock_);
  return decoders_.size();
}

// The mixer is made here and not in the base constructor, where the virtual createMixer would not
// reach this class's override and the view size would not be set yet.
SWVideoMerger::SWVideoMerger(int viewWidth, int viewHeight) : viewWidth_(viewWidth), viewHeight_(viewHeight) {
  setupMixer();
}

YUVMixer* SWVideoMerger::createMixer() { return SoftwareYUVMixer::Create(viewWidth_, viewHeight_); }
