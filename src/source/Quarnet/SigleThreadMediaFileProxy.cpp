/*
 * Puts a media file behind a worker thread. Incoming audio and video goes through post, which
 * checks it, copies it and queues it; handle then passes it to the wrapped file on the worker. The
 * remaining calls go straight to the file on the caller's thread, except those sent through
 * runOnWorker, which wait for the worker's result. Callers share the worker pointer under
 * workerLock_ and hold their own reference while using it. Once the worker has been stopped, media
 * is refused.
 */
#include "SigleThreadMediaFileProxy.h"

#include "comm/comm_log.h"
#include "comm/media_helpers.h"

namespace {
// Numbers the worker names across all proxies, so the first is MediaFile1. A worker that fails to
// start still uses up its number.
std::atomic<int> g_workerCount{0};
}

// Takes over file, which the destructor deletes. format and codec are only logged; type decides
// which media post accepts. If the thread does not start, worker_ stays null and post returns -2.
SigleThreadMediaFileProxy::SigleThreadMediaFileProxy(MediaFile* file, MediaFormat format,
                                                     vexo::ovk::VideoCodec codec, MediaType type)
    : file_(file), mediaType_(type) {
    auto worker = std::make_shared<MediaFileWorker>();
    if (worker->start("MediaFile" + std::to_string(++g_workerCount))) worker_ = worker;
    KZM_LOG(LS_INFO) << this << ": "
                     << "SigleThreadMediaFileProxy::SigleThreadMediaFileProxy"
                     << ": "
                     << "MediaFileProxy thread:" << (worker_ ? worker_->threadAddress() : nullptr)
                     << " real:" << static_cast<const void*>(file_) << " fmt:" << mediaFormatName(format)
                     << " m:" << mediaTypeName(type) << " v:" << vexo::videoCodecName(codec);
}

SigleThreadMediaFileProxy::~SigleThreadMediaFileProxy() {
    KZM_LOG(LS_INFO) << this << ": "
                     << "SigleThreadMediaFileProxy::~SigleThreadMediaFileProxy"
                     << ": "
                     << "MediaFileProxy real:" << static_cast<const void*>(file_) << " wait cnt: audio-"
                     << audioPending_.load() << " video-" << videoPending_.load();
    // The order matters: queued tasks hold a bare this and use file_, so the worker has to be
    // stopped and its last reference here dropped before the file is deleted.
    stopWorker();
    retired_.reset();
    delete file_;
}

std::string SigleThreadMediaFileProxy::workerName() const {
    auto w = worker_;
    return w ? w->name() : std::string();
}

// Without a worker, op runs on the caller's thread. It also runs directly when called on the
// worker, which would otherwise wait for itself. kStoppedBeforeRun tells the caller that op was
// not carried out, as opposed to a result from the file.
int SigleThreadMediaFileProxy::runOnWorker(int (MediaFile::*op)()) {
    if (!file_) return 1015;
    std::shared_ptr<MediaFileWorker> w;
    {
        std::lock_guard<std::mutex> g(workerLock_);
        w = worker_;
    }
    if (!w || w->isCurrent()) return (file_->*op)();
    int result = 0;
    if (!w->invoke([this, op] { return (file_->*op)(); }, &result)) return kStoppedBeforeRun;
    return result;
}

void SigleThreadMediaFileProxy::stopWorker() {
    std::shared_ptr<MediaFileWorker> w;
    {
        std::lock_guard<std::mutex> g(workerLock_);
        w.swap(worker_);
        // Kept until the proxy goes: a Stop called on the worker itself cannot join its own
        // thread, so the join happens when the proxy is destroyed.
        if (w) retired_ = w;
    }
    // Stopped outside the lock, since a task still running may need workerLock_ to finish. A
    // second call finds worker_ empty and leaves retired_ as it is.
    if (w) w->stop();
}

// The worker is stopped first, so that the file's own Stop comes after it. Calling this again
// skips the worker but still reaches the file.
int SigleThreadMediaFileProxy::Stop() {
    stopWorker();
    return file_ ? file_->Stop() : 1015;
}

// a and b are sample rate and channels for audio, width and height for video. Returning 0 means
// queued, not written: what the file later returns is not reported. The media kind is checked
// before the data, so null audio sent to a video file gives 1015, not -1.
int SigleThreadMediaFileProxy::post(MessageId id, const uint8_t* data, uint32_t len, uint64_t ts, int a,
                                    int b, bool keyFrame) {
    const bool isAudio = id == kAudio || id == kAudioFull;
    if (isAudio && mediaType_ == video) {
        KZM_LOG(LS_VERBOSE) << this << ": "
                            << "SigleThreadMediaFileProxy::post"
                            << ": "
                            << "invalid. video file recv audio data.";
        return 1015;
    }
    if (!isAudio && mediaType_ == audio) {
        KZM_LOG(LS_VERBOSE) << this << ": "
                            << "SigleThreadMediaFileProxy::post"
                            << ": "
                            << "invalid. audio file recv video data.";
        return 1015;
    }
    if (!data || len == 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "SigleThreadMediaFileProxy::post"
                          << ": "
                          << (isAudio ? "Receive a invalid audio data." : "Receive a invalid video data.");
        return -1;
    }
    std::shared_ptr<MediaFileWorker> w;
    {
        std::lock_guard<std::mutex> g(workerLock_);
        w = worker_;
    }
    if (!w) return -2;
    auto item = std::make_shared<MediaData>();
    // The bytes are copied because the task runs after this call returns, when the caller may have
    // reused its buffer.
    item->bytes.assign(data, data + len);
    item->ts = ts;
    if (isAudio) {
        item->sampleRate = a;
        item->channels = b;
    } else {
        item->width = a;
        item->height = b;
        item->keyFrame = keyFrame;
    }
    std::atomic<int>& pending = isAudio ? audioPending_ : videoPending_;
    // Counted before posting: the worker may finish the item before post returns, and its
    // decrement would otherwise come first and take the count to -1. A refused post takes the
    // count back.
    ++pending;
    if (!w->post([this, id, item] { handle(id, *item); })) {
        --pending;
        return -2;
    }
    return 0;
}

// Runs on the worker. Each count drops only after the file's call returns, so it includes the item
// being written. The short forms leave out the format fields, which post filled with zeros.
void SigleThreadMediaFileProxy::handle(MessageId id, const MediaData& m) {
    const uint8_t* d = m.bytes.data();
    const auto n = static_cast<uint32_t>(m.bytes.size());
    switch (id) {
        case kAudio:
            file_->IncomingAudioData(d, n, m.ts);
            --audioPending_;
            break;
        case kVideo:
            file_->IncomingVideoData(d, n, m.ts);
            --videoPending_;
            break;
        case kAudioFull:
            file_->IncomingAudioData(d, n, m.ts, m.sampleRate, m.channels);
            --audioPending_;
            break;
        case kVideoFull:
            file_->IncomingVideoData(d, n, m.ts, m.width, m.height, m.keyFrame);
            --videoPending_;
            break;
    }
}

int SigleThreadMediaFileProxy::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts,
                                                 int sampleRate, int channels) {
    return post(kAudioFull, data, len, ts, sampleRate, channels, false);
}
// Without a timestamp from the caller, the file is given 0.
int SigleThreadMediaFileProxy::IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate,
                                                 int channels) {
    return post(kAudioFull, data, len, 0, sampleRate, channels, false);
}
int SigleThreadMediaFileProxy::IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) {
    return post(kAudio, data, len, ts, 0, 0, false);
}
int SigleThreadMediaFileProxy::IncomingAudioData(const uint8_t* data, uint32_t len) {
    return post(kAudio, data, len, 0, 0, 0, false);
}
// The two unnamed arguments are ignored; the result is the same as from the overload without them.
int SigleThreadMediaFileProxy::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width,
                                                 int height, int, bool keyFrame, int) {
    return post(kVideoFull, data, len, ts, width, height, keyFrame);
}
int SigleThreadMediaFileProxy::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width,
                                                 int height, bool keyFrame) {
    return post(kVideoFull, data, len, ts, width, height, keyFrame);
}
int SigleThreadMediaFileProxy::IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height,
                                                 bool keyFrame) {
    return post(kVideoFull, data, len, 0, width, height, keyFrame);
}
int SigleThreadMediaFileProxy::IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) {
    return post(kVideo, data, len, ts, 0, 0, false);
}
int SigleThreadMediaFileProxy::IncomingVideoData(const uint8_t* data, uint32_t len) {
    return post(kVideo, data, len, 0, 0, 0, false);
}

// This and the calls below are not queued, so they can reach the file ahead of media posted
// earlier. 1015 means there is no file.
int SigleThreadMediaFileProxy::GetFileName(char* buf, unsigned size) {
    return file_ ? file_->GetFileName(buf, size) : 1015;
}
int SigleThreadMediaFileProxy::SetListener(Listener* listener) {
    return file_ ? file_->SetListener(listener) : 1015;
}
int SigleThreadMediaFileProxy::GetDuration(int* audioMs, int* videoMs) {
    return file_ ? file_->GetDuration(audioMs, videoMs) : 1015;
}
int SigleThreadMediaFileProxy::GetFramesWritten(uint64_t* frames) {
    return file_ ? file_->GetFramesWritten(frames) : 1015;
}

void SigleThreadMediaFileProxy::SetHoldFinished(bool on) {
    if (file_) file_->SetHoldFinished(on);
}

// With no file this gives 0 rather than 1015, as does CheckCommit. It does not wait for media
// still queued on the worker.
int SigleThreadMediaFileProxy::Commit() { return file_ ? file_->Commit() : 0; }

int SigleThreadMediaFileProxy::CheckCommit() { return file_ ? file_->CheckCommit() : 0; }

void SigleThreadMediaFileProxy::Discard() {
    if (file_) file_->Discard();
}

void SigleThreadMediaFileProxy::Interrupt() {
    if (file_) file_->Interrupt();
}
// Not ordered with posted audio: packets queued before this call may reach the file after the
// codec has changed.
int SigleThreadMediaFileProxy::SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
    return file_ ? file_->SetAudioCodec(codec) : 1015;
}
int SigleThreadMediaFileProxy::SetVideoSize(int width, int height) {
    return file_ ? file_->SetVideoSize(width, height) : 1015;
}
void SigleThreadMediaFileProxy::SetPlaceholderVideo(bool on) {
    if (file_) file_->SetPlaceholderVideo(on);
}
void SigleThreadMediaFileProxy::SetFrameLog(bool on) {
    if (file_) file_->SetFrameLog(on);
}
