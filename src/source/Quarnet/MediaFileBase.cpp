/*
 * Keeps the settings and listener common to file outputs and gives simple default answers. The
 * constructor and the setters only store values; the listener is called once both it and a
 * non-empty file name are present.
 */
#include "MediaFileBase.h"

#include <cstring>

#include "comm/comm_log.h"

MediaFileBase::MediaFileBase(const std::string& name, MediaType type, vexo::ovk::VideoCodec codec)
    : name_(name), mediaType_(type), videoCodec_(codec) {
    std::memset(audioCodec_.plname, 0, sizeof(audioCodec_.plname));
    audioCodec_.pltype = 108;
    std::strcpy(audioCodec_.plname, "L16");
    audioCodec_.plfreq = 16000;
    // 160 samples at 16000 Hz are 10 ms; 16000 x 16 bits x 1 channel gives the rate 256000.
    audioCodec_.pacsize = 160;
    audioCodec_.channels = 1;
    audioCodec_.rate = 256000;
}

int MediaFileBase::GetFileName(char* buf, unsigned size) {
    if (size == 0 || buf == nullptr) return 0;
    const std::string& n = fileName();
    // Leaves room for the terminator: size 4 and "a.mp4" give "a.m". A shortened name still
    // returns 0.
    const size_t count = n.size() < size - 1 ? n.size() : size - 1;
    std::memcpy(buf, n.data(), count);
    buf[count] = '\0';
    return 0;
}

int MediaFileBase::SetListener(Listener* listener) {
    KZM_LOG(LS_INFO) << this << ": "
                     << "MediaFileBase::SetListener"
                     << ": "
                     << "listener old:" << static_cast<const void*>(listener_)
                     << " new:" << static_cast<const void*>(listener);
    {
        // Released before notifyFileCreated, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> g(lock_);
        listener_ = listener;
    }
    notifyFileCreated();
    return 0;
}

void MediaFileBase::notifyFileCreated() {
    std::lock_guard<std::mutex> g(lock_);
    // Runs under lock_, so onFileCreated must not call SetListener.
    if (listener_ && !fileName().empty()) listener_->onFileCreated(fileName().c_str());
}

int MediaFileBase::GetDuration(int* audioMs, int* videoMs) {
    if (audioMs) *audioMs = 0;
    if (videoMs) *videoMs = 0;
    return 0;
}

int MediaFileBase::SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
    audioCodec_ = codec;
    return 0;
}

int MediaFileBase::SetVideoSize(int width, int height) {
    width_ = width;
    height_ = height;
    return 0;
}
