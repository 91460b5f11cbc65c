#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/comm_log.h"

namespace {
std::string completeName(const char* name, MediaType type) {
    std::string n = name ? name : "";
    if (n.empty() || n == "-") return n;  // no name (Start refuses it), or standard output
    const size_t dot = n.find_last_of('.');
    const size_t ext = dot == std::string::npos ? 0 : n.size() - dot;
    if (dot == std::string::npos || ext < 3 || ext > 5) n += type == audio ? ".wav" : ".264";
    return n;
}
}  // namespace

WavFile::WavFile(const char* name, MediaType type)
    : MediaFileBase(completeName(name, type), type, vexo::ovk::kVp8) {}

WavFile::~WavFile() {
    Stop();
    Discard();
}

int WavFile::Start() {
    if (writer_) return 0;
    // The next file is written under the same working name: one held from before goes.
    Discard();
    if (!name_.empty()) {
        notifyFileCreated();
        return 0;
    }
    KZM_LOG(LS_ERROR) << this << ": "
                      << "WavFile::Start"
                      << ": "
                      << "filename is empty.";
    return 1015;
}

int WavFile::Stop() {
    int result = 0;
    if (writer_) {
        writer_->holdFinished = holdFinished_ && !writer_->toStdout;
        const std::string work = writer_->holdFinished ? writer_->workPath : std::string();
        result = wav_close(writer_);
        writer_ = nullptr;
        if (result == 0 && !work.empty()) held_ = work;
    }
    return result;
}

int WavFile::Commit() {
    if (held_.empty()) return 0;
    const std::string work = std::move(held_);
    held_.clear();
    if (std::rename(work.c_str(), name_.c_str()) == 0) return 0;
    const int failed = -errno;
    KZM_LOG(LS_ERROR) << this << ": "
                      << "WavFile::Commit"
                      << ": "
                      << "the file could not take its name, errno " << -failed;
    std::remove(work.c_str());
    return failed;
}

void WavFile::Discard() {
    if (held_.empty()) return;
    std::remove(held_.c_str());
    held_.clear();
}

int WavFile::inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t) {
    if (!data || len < 2) return -1;
    if (!writer_) {
        if (sampleRate == 0) {
            sampleRate = audioCodec_.plfreq;
            channels = audioCodec_.channels;
        }
        if (sampleRate <= 0 || channels <= 0) return 1008;
        writer_ = wav_open(name_.c_str(), static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels));
        if (!writer_) {
            KZM_LOG(LS_INFO) << this << ": "
                             << "WavFile::inAudioData"
                             << ": "
                             << "wav file creat failed, filePath = " << name_;
            return 1001;
        }
    }
    // The bytes are little-endian 16-bit PCM; copy them so that odd addresses read safely.
    std::vector<int16_t> samples(len / static_cast<uint32_t>(bytesPerSample_));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    wav_write(writer_, samples.data(), samples.size());
    return 0;
}
