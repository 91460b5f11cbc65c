#include "TbFmpgFile.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "PlaceholderVideo.h"
#include "comm/comm_log.h"

namespace {
constexpr uint32_t kMaxFillerPerRound = 29;
constexpr uint64_t kPlaceholderTimestamp = 1;
constexpr uint32_t kAacFrameSamples = 1024;
}  // namespace

TbFmpgFile::TbFmpgFile(const char* name, vexo::ovk::VideoCodec codec, MediaType type)
    : MediaFileBase(name ? name : "", type, codec),
      output_(IOutput::create(name)),
      nameCopy_(name ? name : "") {
    KZM_LOG(LS_INFO) << this << ": "
                     << "TbFmpgFile::TbFmpgFile"
                     << ": " << (output_ ? "" : "none") << " support IOutput.";
}

TbFmpgFile::~TbFmpgFile() {
    KZM_LOG(LS_INFO) << this << ": "
                     << "TbFmpgFile::~TbFmpgFile"
                     << ": "
                     << "audio stats: r:" << audioFrames_ << " g:" << filler_.total << " :" << filler_.round;
    if (output_) IOutput::destroy(output_);
}

int32_t TbFmpgFile::audioCodecId() const {
    return (videoCodec_ == vexo::ovk::kVp8 || videoCodec_ == vexo::ovk::kVp9) ? AV_CODEC_ID_OPUS
                                                                              : AV_CODEC_ID_AAC;
}

int32_t TbFmpgFile::videoCodecId() const {
    switch (videoCodec_) {
        case vexo::ovk::kVp8:
            return AV_CODEC_ID_VP8;
        case vexo::ovk::kVp9:
            return AV_CODEC_ID_VP9;
        case vexo::ovk::kH265:
            return AV_CODEC_ID_HEVC;
        default:
            return AV_CODEC_ID_H264;
    }
}

uint32_t TbFmpgFile::audioPrimingSamples() const {
    return audioCodecId() == AV_CODEC_ID_AAC ? kAacFrameSamples : 0;
}

int TbFmpgFile::Start() {
    if (!output_) return 1015;
    if (!output_->isRunning()) {
        // Every start begins a new file: nothing of the one before carries over.
        audioFrames_ = lastAudioTime_ = 0;
        placeholderCount_ = audioTimeAtPlaceholder_ = 0;
        videoStarted_ = false;
        videoShift_ = 0;
        filler_.round = 0;
    }
    const vexo::ovk::AudioCodecInst& a = announcedAudio();
    output_->setAudioParams(audioCodecId(), static_cast<uint16_t>(a.plfreq),
                            static_cast<uint16_t>(a.channels), static_cast<uint16_t>(a.pacsize));
    if (mediaType_ != audio)
        output_->setVideoParams(videoCodecId(), static_cast<uint16_t>(width_),
                                static_cast<uint16_t>(height_));
    // AAC is placed by its times on the pictures' time line (or, without times, by its
    // frames from the file's start): a pause in the sound stays a pause, and the sound keeps
    // its place whichever medium reaches the file first.
    if (audioCodecId() == AV_CODEC_ID_AAC) output_->setAudioMediaTimes(audioPrimingSamples());
    return output_->start();
}

int TbFmpgFile::Stop() {
    return output_ ? output_->stop() : 0;
}

int TbFmpgFile::GetDuration(int* audioMs, int* videoMs) {
    if (!output_) return 1015;
    const int d = static_cast<int>(output_->duration());
    if (audioMs) *audioMs = d;
    if (videoMs) *videoMs = d;
    return 0;
}

int TbFmpgFile::GetFramesWritten(uint64_t* frames) {
    if (!frames) return 1008;
    if (!output_) return 1015;
    *frames = output_->framesWritten();
    return 0;
}

void TbFmpgFile::Interrupt() {
    if (output_) output_->interrupt();
}

void TbFmpgFile::SetHoldFinished(bool on) {
    if (output_) output_->holdFinishedFile(on);
}

int TbFmpgFile::Commit() { return output_ ? output_->commit() : 0; }

int TbFmpgFile::CheckCommit() { return output_ ? output_->checkCommit() : 0; }

void TbFmpgFile::Discard() {
    if (output_) output_->discard();
}

const std::string& TbFmpgFile::fileName() {
    if (output_) {
        const char* n = output_->name();
        if (n && nameCopy_ != n) nameCopy_ = n;
    }
    return nameCopy_;
}

void TbFmpgFile::placeholderStep(uint64_t ts) {
    if (placeholder_ && mediaType_ != audio && !videoStarted_ && placeholderCount_ == 0) {
        audioTimeAtPlaceholder_ = static_cast<uint32_t>(ts);
        writePlaceholderVideo();
    }
}

int TbFmpgFile::inAudioData(const uint8_t* data, uint32_t len, int, int, uint64_t ts) {
    if (!output_) return 1015;
    placeholderStep(ts);
    ++audioFrames_;
    lastAudioTime_ = static_cast<uint32_t>(ts);
    return output_->pushAudio(data, static_cast<int32_t>(len), audioTimeOnVideoLine(ts), frameLog_);
}

uint64_t TbFmpgFile::audioTimeOnVideoLine(uint64_t ts) const {
    // The placeholder moves the first picture on by the sound written since it: sound placed
    // by its times then has its first frame where the pictures' time 0 lies.
    if (placeholderCount_ == 0 || audioCodecId() != AV_CODEC_ID_AAC || ts < audioTimeAtPlaceholder_) return ts;
    return ts - audioTimeAtPlaceholder_;
}

void TbFmpgFile::writePlaceholderVideo() {
    if (videoCodec_ == vexo::ovk::kH264 && output_) {
        const PlaceholderPicture& p = placeholderPicture(width_, height_);
        // At the very start of the video time line. Not 0: the muxer reads 0 as "no time"
        // and would put the whole video line on the wall clock.
        output_->pushVideo(p.data, static_cast<int32_t>(p.size), kPlaceholderTimestamp, frameLog_);
    }
    ++placeholderCount_;
}

void TbFmpgFile::fillerStep() {
    if (!output_ || audioFrames_ == 0) return;
    filler_.round = 0;
    while (filler_.round < kMaxFillerPerRound && output_->needAudio()) {
        ++filler_.total;
        ++filler_.round;
        onGenAudioFrame();
    }
}

// Encoded audio cannot be made up here; one filler request ends the round.
void TbFmpgFile::onGenAudioFrame() { filler_.round = kMaxFillerPerRound; }

int TbFmpgFile::inVideoData(const uint8_t* data, uint32_t len, int, int, bool, uint64_t ts) {
    if (!output_) return 1015;
    if (!videoStarted_) {
        videoStarted_ = true;
        if (placeholderCount_ > 0) videoShift_ = lastAudioTime_ - audioTimeAtPlaceholder_;
    }
    fillerStep();
    return output_->pushVideo(data, static_cast<int32_t>(len), ts + videoShift_, frameLog_);
}

int TbFmpgFile::i_inAudioData(const uint8_t* data, uint32_t len, uint64_t ts) {
    if (!data || len == 0) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "TbFmpgFile::i_inAudioData"
                          << ": "
                          << " i_inAudioData, invalid input ata, len:" << len;
        return -1;
    }
    if (!output_) return 1015;
    return output_->pushAudio(data, static_cast<int32_t>(len), ts, frameLog_);
}
