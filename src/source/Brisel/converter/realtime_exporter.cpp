/*
 * Writes arriving media packets into a container recording and can convert that recording while it
 * still grows. Once init has opened the writer, the stream and packet calls pass their data to it
 * under one lock, and start sets a converter reading the same recording. Teardown keeps a fixed
 * order: the writer is released, a running converter is told that the input has ended and is given
 * time to finish, and only then is it destroyed. The mixing variant records in memory and takes
 * the recording's name as its output.
 */
#include "realtime_exporter.h"

#include <chrono>
#include <thread>

#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/result_codes.h"
#include "kpx2player.h"
#include "log_safe_name.h"

namespace {

// The failed-check line of the exporters: the method, where, and what failed.
#define EXPORTER_FAILED(method) KZM_LOG_FAILED(method, "(RT_FAILED(rv))")

constexpr int kViewMin = 8;
constexpr int kViewMax = 4096;
constexpr int kFullCpuLevel = 100;

}  // namespace

// ---- StreamExporter

StreamExporter::StreamExporter() { KZM_LOG(LS_INFO) << this << ": StreamExporter::StreamExporter"; }

StreamExporter::~StreamExporter() { KZM_LOG(LS_INFO) << this << ": StreamExporter::~StreamExporter"; }

// The writer stays in a local variable until its metadata, formats and layout are written, and is
// then published under writerLock_. A pushing thread thus finds either no recording or a described
// one.
int StreamExporter::init(const std::string& name, const std::string& roomId, int viewWidth, int viewHeight,
                         const std::string& layout) {
  const char* method = "StreamExporter::init";
  // A side of 0 or less is no error and just means no view record: 1280x0 passes without one,
  // while 4x720 is refused because 4 is below kViewMin.
  const bool withView = viewWidth > 0 && viewHeight > 0;
  if (withView) {
    int rv = vexo::InputValueRange(viewWidth, kViewMin, kViewMax);
    if (rv == 0) rv = vexo::InputValueRange(viewHeight, kViewMin, kViewMax);
    if (rv != 0) {
      EXPORTER_FAILED(method);
      return rv;
    }
  }
  KZM_LOG(LS_INFO) << this << ": " << method << ": room_id=" << roomId << " view wh:" << viewWidth << "x"
                   << viewHeight << " layout:" << layout << " filenme:" << logSafeName(name);
  IKpxWriter* writer = IKpxWriter::create(name, isMemory_);
  if (!writer) {
    KZM_LOG(LS_ERROR) << this << ": " << method << ": IKpxWriter::create failed. filename=" << logSafeName(name);
    uninit();
    return vexo::kResultOpenFailed;
  }
  if (!roomId.empty()) writer->addMetaData("roomid", roomId);
  writer->addMetaData("starttime", std::to_string(vexo::utcsec4now()));
  if (!layout.empty()) writer->addMetaData("autolayout", layout);
  writer->setMediaFormat(kKpxMediaAudio, 1);
  writer->setMediaFormat(kKpxMediaVideo, 1);
  // A memory recording is left out because MixerRealtimeExporter::init makes this call itself and
  // checks the result.
  if (!isMemory_) writer->setAudioMixed(true, false);
  if (withView)
    writer->addUiLayout("mergeview",
                        IKpxFile::mergeview2string(static_cast<uint16_t>(viewWidth), static_cast<uint16_t>(viewHeight)));
  {
    std::lock_guard<std::mutex> g(writerLock_);
    writer_ = writer;
  }
  name_ = name;
  return 0;
}

// The two unnamed sizes are ignored. init is called virtually, so a derived override runs here
// too.
int StreamExporter::initWithPath(const std::string& path, const std::string& roomId, int, int,
                                 const std::string& layout) {
  const char* method = "StreamExporter::initWithPath";
  int rv = vexo::InputStringArgValid(path);
  if (rv == 0) rv = init(path, roomId, kDefaultViewWidth, kDefaultViewHeight, layout);
  if (rv != 0) EXPORTER_FAILED(method);
  return rv;
}

int StreamExporter::addVideo(uint32_t ssrc, uint16_t index, float x, float y, float w, float h, uint16_t videoType,
                             std::string mid, std::string description) {
  std::lock_guard<std::mutex> g(writerLock_);
  if (int rv = checkStream("StreamExporter::addVideo", mid)) return rv;
  writer_->addMid2Ssrc(mid, ssrc, std::string());
  // This record alone decides the return value; a videoType of 0 means that no "video-type" record
  // follows.
  const int rv = writer_->addUiLayout("video-add", IKpxFile::videoadd2string(mid, index, x, y, w, h, description));
  if (videoType != 0) writer_->addUiLayout("video-type", IKpxFile::videotype2string(mid, videoType));
  return rv;
}

int StreamExporter::addAudio(uint32_t ssrc, std::string mid, std::string info) {
  std::lock_guard<std::mutex> g(writerLock_);
  if (int rv = checkStream("StreamExporter::addAudio", mid)) return rv;
  writer_->addMid2Ssrc(mid, ssrc, info);
  return writer_->addUiLayout("audio-add", IKpxFile::audioadd2string(mid, info));
}

// Must not lock by itself: both callers already hold writerLock_, and std::mutex is not recursive.
int StreamExporter::checkStream(const char* method, const std::string& mid) {
  int rv = vexo::InputStringArgValid(mid);
  if (rv == 0) rv = vexo::InputPointArgValid(writer_);
  if (rv != 0) EXPORTER_FAILED(method);
  return rv;
}

int StreamExporter::push_data(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length) {
  return push(ssrc, kind, data, length, -1);
}

int StreamExporter::push_data(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, uint32_t time) {
  return push(ssrc, kind, data, length, time);
}

// The time is 64 bits wide so that -1 can mean "none given" without losing a real value:
// 4294967295 stays positive here. The lock is held through the write, which keeps uninit from
// destroying the writer under a packet.
int StreamExporter::push(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, int64_t time) {
  std::lock_guard<std::mutex> g(writerLock_);
  const int rv = vexo::InputPointArgValid(writer_);
  if (rv != 0) {
    EXPORTER_FAILED("StreamExporter::push_data");
    return rv;
  }
  if (time < 0) return writer_->addMediaData(ssrc, kind, data, length, std::string());
  return writer_->addMediaDataAt(ssrc, kind, data, length, std::string(), static_cast<uint32_t>(time));
}

int StreamExporter::setMixClock(std::function<uint32_t()> mediaTime) {
  std::lock_guard<std::mutex> g(writerLock_);
  if (!writer_) return vexo::kResultInvalidParam;
  return writer_->setMixClock(std::move(mediaTime));
}

bool StreamExporter::waitForMix(uint32_t time, int stillMs) {
  std::lock_guard<std::mutex> g(writerLock_);
  return writer_ && writer_->waitForMix(time, stillMs);
}

int StreamExporter::addMetaData(const std::string& tag, const std::string& value) {
  std::lock_guard<std::mutex> g(writerLock_);
  if (!writer_) return vexo::kResultInvalidParam;
  return writer_->addMetaData(tag, value);
}

// The pointer is taken out under the lock and destroyed outside it: a push in progress has
// finished by then, and later ones get their error without waiting for destroy. A second call
// finds null and only logs.
void StreamExporter::uninit() {
  IKpxWriter* writer;
  {
    std::lock_guard<std::mutex> g(writerLock_);
    writer = writer_;
    writer_ = nullptr;
  }
  KZM_LOG(LS_INFO) << this << ": StreamExporter::uninit: kpx_writer_=" << static_cast<const void*>(writer);
  if (writer) IKpxWriter::destroy(writer);
}

// ---- RealtimeExporter

RealtimeExporter::RealtimeExporter() = default;

RealtimeExporter::~RealtimeExporter() = default;

int RealtimeExporter::start() {
  if (!converter_) return vexo::kResultBadStream;
  if (!delayTransfer_) converter_->transfer(IKpxTransfer::ProgressCb(), kFullCpuLevel);
  return 0;
}

void RealtimeExporter::setDelayTransfer() {
  if (delayTransfer_) return;
  delayTransfer_ = true;
  KZM_LOG(LS_INFO) << this << ": RealtimeExporter::setDelayTransfer: delay transfer=1";
}

// Has to run while the recording is open, because addMetaData refuses tags without a writer, and
// after converter_ is set, because its settings are skipped when it is null.
int RealtimeExporter::applyConverterSettings() {
  if (!backupValue.empty()) addMetaData("kpxbackup", backupValue);
  // The container takes this tag as the instruction not to merge the recording's cache
  // folder into the file at close; it is not stored.
  addMetaData("kpxmgfile", "false");
  if (converter_ && jsonDescfile) converter_->setJsonDescfile(true);
  if (converter_ && fileCreatedCb) converter_->setFileCreatedCallback(fileCreatedCb);
  return 0;
}

void RealtimeExporter::closeRecording() {
  // The qualified name matters: a plain uninit() would dispatch to RealtimeExporter::uninit, which
  // calls this method, and the two would recurse without end.
  StreamExporter::uninit();
  auto* base = dynamic_cast<CKpxTransferBase*>(converter_);
  if (base && converter_->isTransferring()) base->endLiveInput();
}

// Call closeRecording first: a converter not told of the end may go on waiting for input, and this
// would then last the full kMaxFinishMs.
void RealtimeExporter::waitForConverter() {
  if (!converter_) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxFinishMs);
  while (converter_->isTransferring() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(kFinishPollMs));
  if (converter_->isTransferring())
    KZM_LOG(LS_WARNING) << this << ": RealtimeExporter::waitForConverter: the converter did not finish within "
                        << kMaxFinishMs << " ms.";
}

void RealtimeExporter::uninit() {
  KZM_LOG(LS_INFO) << this << ": RealtimeExporter::uninit: kpx_reader_=" << static_cast<const void*>(converter_);
  // What the recording still holds is converted to its end before the converter goes, so the
  // output keeps the tail that the converter had not yet read.
  closeRecording();
  if (!converter_) return;
  waitForConverter();
  // Also reached when the wait ran out, so the time limit wins over a complete output. With the
  // pointer cleared, a second uninit stops at the null test above.
  IKpxTransfer::destroy(converter_);
  converter_ = nullptr;
}

// ---- MixerRealtimeExporter

MixerRealtimeExporter::MixerRealtimeExporter() {
  isMemory_ = true;
  audioCodec = CKpx2Player::aacAloneCodec();
  KZM_LOG(LS_INFO) << this << ": MixerRealtimeExporter::MixerRealtimeExporter";
}

MixerRealtimeExporter::~MixerRealtimeExporter() {
  KZM_LOG(LS_INFO) << this << ": MixerRealtimeExporter::~MixerRealtimeExporter";
}

int MixerRealtimeExporter::init(const std::string& name, const std::string& roomId, int viewWidth, int viewHeight,
                                const std::string& layout) {
  int rv = StreamExporter::init(name, roomId, viewWidth, viewHeight, layout);
  if (rv == 0) {
    // The base init has released the lock, so it can be taken again. If setAudioMixed fails, the
    // recording is still open and the owner has to call uninit.
    std::lock_guard<std::mutex> g(writerLock_);
    rv = writer_->setAudioMixed(true, false);
  }
  if (rv != 0) EXPORTER_FAILED("MixerRealtimeExporter::init");
  return rv;
}

int MixerRealtimeExporter::start() {
  const char* method = "MixerRealtimeExporter::start";
  IKpx2Player* player = IKpx2Player::create(name_, true);
  if (!player) {
    KZM_LOG(LS_ERROR) << this << ": " << method << ": IKpx2Player::create failed. filename=" << logSafeName(name_);
    uninit();
    return vexo::kResultOpenFailed;
  }
  // Stored before applyConverterSettings, which works on converter_.
  converter_ = player;
  player->setScreenAsMain(false);
  player->setOutputACodec(audioCodec);
  player->setMixSoleVideo(mixSoleVideo);
  if (keyframeSpan != 0) player->setVideoKeyframeSpan(keyframeSpan);
  applyConverterSettings();
  if (audioCallback || videoCallback) {
    if (videoCallback) outputKind = 3;
    player->addOutputCb(callbackAppData, audioCallback, videoCallback);
  }
  // rfind from position 0 can only match at the start, so this is a case-sensitive prefix test; a
  // name with the scheme in capitals is taken as a file path.
  if (name_.rfind("rtmp://", 0) == 0) {
    outputKind = 1;
    player->setOutputRtmp(name_);
  } else {
    outputKind = 0;
    player->setOutputFile(name_, audioOnly);
    // Overrides the call above: with mixSoleForFile at its default of true, a file gets true even
    // when mixSoleVideo is false.
    if (mixSoleForFile) player->setMixSoleVideo(true);
  }
  if (audioAlone && outputKind == 0) player->setAudioAloneOutput(true, audioAloneFormat, audioCodec);
  if (placeholderVideo) player->setPlaceholderVideo(true);
  if (!delayTransfer_) player->transfer(IKpxTransfer::ProgressCb(), kFullCpuLevel);
  return 0;
}
