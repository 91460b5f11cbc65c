#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/comm_log.h"
#include "comm/result_codes.h"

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
    // The next file is written under a working name of its own: one held from before goes.
    Discard();
    if (name_.empty()) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "WavFile::Start"
                          << ": "
                          << "filename is empty.";
        return 1015;
    }
    // Claimed now, though written from the first sound on: a name another conversion is
    // writing is refused at the start, not after a whole conversion.
    if (name_ != "-" && !work_.held()) {
        const int claimed = work_.claim(name_);
        if (claimed != 0) return claimed == vexo::kResultOutputBusy ? claimed : 1001;
    }
    notifyFileCreated();
    return 0;
}

int WavFile::Stop() {
    int result = 0;
    if (!writer_) {
        // Started but given no sound: the empty working file goes.
        if (!held_) work_.discard();
        return 0;
    }
    const bool toStdout = writer_->toStdout;
    // The working file takes its name through work_, never by the writer's own rename.
    writer_->holdFinished = !toStdout;
    result = wav_close(writer_);
    writer_ = nullptr;
    if (toStdout) return result;
    if (result != 0) {
        work_.discard();
    } else if (holdFinished_) {
        held_ = true;
    } else {
        result = commitWork();
    }
    return result;
}

int WavFile::commitWork() {
    const int named = work_.commit();
    if (named == 0) return 0;
    KZM_LOG(LS_ERROR) << this << ": "
                      << "WavFile::Commit"
                      << ": "
                      << "the file could not take its name, "
                      << (named == vexo::kResultOutputBusy ? "another conversion wrote it"
                                                           : "errno " + std::to_string(-named));
    return named;
}

int WavFile::Commit() {
    if (!held_) return 0;
    held_ = false;
    return commitWork();
}

int WavFile::CheckCommit() { return held_ ? work_.checkCommit() : 0; }

void WavFile::Discard() {
    if (!held_) return;
    held_ = false;
    work_.discard();
}

int WavFile::inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t) {
    // Bytes from nowhere cannot be written; an odd last byte is no sample and stays out.
    if (!data && len >= 2) return -1;
    if (!writer_) {
        if (sampleRate == 0) {
            sampleRate = audioCodec_.plfreq;
            channels = audioCodec_.channels;
        }
        if (sampleRate <= 0 || channels <= 0) return 1008;
        // A stopped file waits for its owner's word: no later sound goes into it.
        if (held_) return 1002;
        if (name_ != "-" && !work_.held() && work_.claim(name_) != 0) return 1001;
        writer_ = wav_open(name_.c_str(), static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels),
                           name_ == "-" ? nullptr : work_.path().c_str());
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
