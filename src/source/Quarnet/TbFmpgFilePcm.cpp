#include "TbFmpgFilePcm.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "comm/result_codes.h"

namespace {
// The AAC encoder codes one frame of priming before the first input sample.
constexpr uint64_t kAacPrimingSamples = 1024;
// A pause in timed PCM longer than this is kept as silence; a shorter one is the sender's
// jitter (as on the output muxer's own line).
constexpr uint64_t kPauseMs = 40;
// Times that jump further ahead than this have started afresh (as on the muxer's line).
constexpr uint64_t kMaxPauseMs = 3600 * 1000;
}  // namespace

TbFmpgFilePcm::TbFmpgFilePcm(const char* name, vexo::ovk::VideoCodec codec, MediaType type)
    : TbFmpgFile(name, codec, type), coded_(audioCodec_) {
    KZM_LOG(LS_INFO) << this << ": "
                     << "TbFmpgFilePcm::TbFmpgFilePcm"
                     << ": ";
}

TbFmpgFilePcm::~TbFmpgFilePcm() {
    KZM_LOG(LS_INFO) << this << ": "
                     << "TbFmpgFilePcm::~TbFmpgFilePcm"
                     << ": ";
    encoder_.reset();
}

int TbFmpgFilePcm::Start() {
    if (!output_) return 1015;
    if (!output_->isRunning()) {
        // Every start begins a new file: a fresh encoder, whose priming comes again before the
        // sound's first sample, and nothing of the sound before.
        encoder_.reset();
        timed_ = lineStarted_ = timesGiven_ = finishing_ = false;
        firstTs_ = pcmSamples_ = packets_ = packetsKept_ = packetsTaken_ = heldMs_ = 0;
        held_.clear();
        // The encoder decides what the container announces (rate, channels, frame size), so
        // it is made before the output opens its streams.
        create_audio_encoder();
        const int rate = audioCodec_.plfreq;
        if (encoder_ && rate != coded_.plfreq && rate % 100 != 0) {
            // The encoder resamples in blocks of 10 ms: at this rate a block holds no whole
            // number of samples, and not a single one would come out.
            KZM_LOG(LS_ERROR) << this << ": "
                              << "TbFmpgFilePcm::Start"
                              << ": "
                              << "sound of " << rate << " Hz cannot be resampled to " << coded_.plfreq
                              << " Hz (no whole sample in 10 ms); the file is not started.";
            encoder_.reset();
            return vexo::kResultInvalidParam;
        }
        timed_ = encoder_ && audioCodecId() == AV_CODEC_ID_AAC;
    }
    return TbFmpgFile::Start();
}

uint32_t TbFmpgFilePcm::audioPrimingSamples() const { return timed_ ? kAacPrimingSamples : 0; }

bool TbFmpgFilePcm::create_audio_encoder() {
    vexo::ovk::AudioCodecInst in, out;
    if (videoCodec_ == vexo::ovk::kVp8 || videoCodec_ == vexo::ovk::kVp9) {
        out = makeAudioCodecInst(48000, "opus", 2);
        out.pltype = 111;
        out.pacsize = 960;
        out.rate = 64000;
        in = makeAudioCodecInst(audioCodec_.plfreq, "L16", audioCodec_.channels);
    } else if (videoCodec_ == vexo::ovk::kH264 || videoCodec_ == vexo::ovk::kH265) {
        out = makeAudioCodecInst(audioCodec_.plfreq, "AAC", audioCodec_.channels);
        in = makeAudioCodecInst(audioCodec_.plfreq, "L16", audioCodec_.channels);
    } else {
        KZM_LOG(LS_WARNING) << this << ": "
                            << "TbFmpgFilePcm::create_audio_encoder"
                            << ": "
                            << "invalid video codec, no audio codec supported. vcodec:"
                            << vexo::videoCodecName(videoCodec_);
        return false;
    }
    std::shared_ptr<vexo::AudioTranscoder> enc(vexo::AudioTranscoder::Create(in, out));
    if (!enc) {
        KZM_LOG(LS_ERROR) << this << ": "
                          << "TbFmpgFilePcm::create_audio_encoder"
                          << ": "
                          << "no encoder for " << vexo::codecInstToString(out);
        return false;
    }
    coded_ = out;
    encoder_ = enc;
    output_->setAudioParams(audioCodecId(), static_cast<uint16_t>(out.plfreq),
                            static_cast<uint16_t>(out.channels), static_cast<uint16_t>(out.pacsize));
    samplesPerMs_ = out.plfreq / 1000 > 0 ? out.plfreq / 1000 : 1;
    encoder_->SetListener(
        [this](const uint8_t* packet, uint16_t len, uint32_t ts) { onPacket(packet, len, ts); });
    return true;
}

void TbFmpgFilePcm::encode(const uint8_t* pcm, size_t len) {
    // The encoder takes at most 65535 bytes a call; longer inputs go in whole-sample chunks.
    const size_t frameBytes = inputFrameBytes();
    const size_t chunk = 65535 / frameBytes * frameBytes;
    for (size_t off = 0; off < len; off += chunk) {
        const size_t n = len - off < chunk ? len - off : chunk;
        encoder_->Transcodec(0, pcm + off, static_cast<uint16_t>(n));
    }
}

int TbFmpgFilePcm::inAudioData(const uint8_t* data, uint32_t len, int, int, uint64_t ts) {
    if (!output_) return 1015;
    if (!encoder_) create_audio_encoder();
    placeholderStep(ts);
    lastAudioTime_ = static_cast<uint32_t>(ts);
    if (encoder_ && data && len > 0) {
        if (timed_) placeOnLine(ts);
        pcmSamples_ += len / inputFrameBytes();
        encode(data, len);
    }
    ++audioFrames_;
    return 0;
}

uint64_t TbFmpgFilePcm::inputRate() const {
    return audioCodec_.plfreq > 0 ? static_cast<uint64_t>(audioCodec_.plfreq) : 16000;
}

uint64_t TbFmpgFilePcm::codedRate() const {
    return coded_.plfreq > 0 ? static_cast<uint64_t>(coded_.plfreq) : 16000;
}

uint32_t TbFmpgFilePcm::inputFrameBytes() const {
    return 2u * static_cast<uint32_t>(audioCodec_.channels > 0 ? audioCodec_.channels : 1);
}

void TbFmpgFilePcm::placeOnLine(uint64_t ts) {
    if (!lineStarted_) {
        lineStarted_ = true;
        timesGiven_ = ts != 0;
        firstTs_ = ts;
        return;
    }
    if (!timesGiven_ || ts <= firstTs_) return;
    // A block that comes later than the end of the sound before it by more than its sender's
    // jitter follows a pause: silence of exactly the pause's length goes first, so that the
    // frames after it keep their times. A block that comes sooner (or goes back) follows that
    // sound at once.
    const uint64_t rate = inputRate();
    const uint64_t due = (ts - firstTs_) * rate / 1000;
    if (due <= pcmSamples_ + kPauseMs * rate / 1000) return;
    if (due - pcmSamples_ > kMaxPauseMs * rate / 1000) {
        // No pause is that long: the times started afresh, and the sound goes on from here.
        KZM_LOG(LS_WARNING) << this << ": "
                            << "TbFmpgFilePcm::inAudioData"
                            << ": "
                            << "sound times jump by " << (due - pcmSamples_) * 1000 / rate << " ms; the sound goes on.";
        firstTs_ = ts - pcmSamples_ * 1000 / rate;
        return;
    }
    encodeSilence(due - pcmSamples_);
}

void TbFmpgFilePcm::encodeSilence(uint64_t samples) {
    const uint64_t frameBytes = inputFrameBytes();
    // At most a second at a time.
    const std::vector<uint8_t> silence(static_cast<size_t>(std::min<uint64_t>(samples, inputRate()) * frameBytes), 0);
    for (uint64_t left = samples; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, silence.size() / frameBytes);
        encode(silence.data(), static_cast<size_t>(n * frameBytes));
        pcmSamples_ += n;
        left -= n;
    }
}

uint64_t TbFmpgFilePcm::samplesToMs(uint64_t samples) const {
    const uint64_t rate = codedRate();
    return (samples * 1000 + rate / 2) / rate;
}

uint64_t TbFmpgFilePcm::codedSamples(uint64_t inputSamples) const {
    return inputSamples * codedRate() / inputRate();
}

void TbFmpgFilePcm::onPacket(const uint8_t* packet, uint16_t len, uint32_t ts) {
    if (!timed_) {
        if (i_inAudioData(packet, len, ts / static_cast<uint32_t>(samplesPerMs_)) >= 0) ++packetsTaken_;
        return;
    }
    // Frame n codes the samples from n frames on, the priming counted first.
    const uint64_t n = packets_++;
    if (finishing_ && n >= packetsKept_) return;  // only the padding that emptied the encoder
    pushHeld();
    held_.assign(packet, packet + len);
    heldMs_ = audioTimeOnVideoLine(firstTs_) +
              samplesToMs(n * static_cast<uint64_t>(coded_.pacsize > 0 ? coded_.pacsize : 1024));
}

void TbFmpgFilePcm::pushHeld() {
    if (held_.empty()) return;
    if (i_inAudioData(held_.data(), static_cast<uint32_t>(held_.size()), heldMs_) >= 0) ++packetsTaken_;
    held_.clear();
}

void TbFmpgFilePcm::finishTimedSound() {
    const uint64_t frame = coded_.pacsize > 0 ? static_cast<uint64_t>(coded_.pacsize) : 1024;
    const uint64_t coded = codedSamples(pcmSamples_);
    // Frames up to the one holding the last sample; the encoder gives each one frame late.
    packetsKept_ = (coded + kAacPrimingSamples + frame - 1) / frame;
    finishing_ = true;
    // Silence pushes the last samples through, 10 ms at a time; a bound in case the encoder
    // gives nothing.
    const std::vector<uint8_t> silence(static_cast<size_t>(inputRate() / 100 * inputFrameBytes()), 0);
    const uint64_t maxBlocks = 4 * frame * 100 / codedRate() + 10;
    for (uint64_t i = 0; i < maxBlocks && packets_ < packetsKept_ && !silence.empty(); ++i)
        encode(silence.data(), silence.size());
    output_->endAudioAt(audioTimeOnVideoLine(firstTs_) + samplesToMs(coded + kAacPrimingSamples));
    pushHeld();
}

int TbFmpgFilePcm::Stop() {
    const bool running = output_ && output_->isRunning();
    if (timed_ && encoder_ && running && lineStarted_ && !finishing_) finishTimedSound();
    int result = TbFmpgFile::Stop();
    if (result == 0 && running && pcmSamples_ > 0 && packetsTaken_ == 0) {
        // Sound came and none of it is in the file: the file is not what its owner fed.
        KZM_LOG(LS_ERROR) << this << ": "
                          << "TbFmpgFilePcm::Stop"
                          << ": "
                          << "stop, " << pcmSamples_ << " samples of sound came, and none reached the file.";
        result = vexo::kResultNoData;
    }
    return result;
}

void TbFmpgFilePcm::onGenAudioFrame() {
    if (!encoder_ && !create_audio_encoder()) return;
    if (filler_.empty()) {
        // One coded frame's time, in samples of the input's rate and channel count.
        const int channels = audioCodec_.channels > 0 ? audioCodec_.channels : 1;
        const int64_t samples = static_cast<int64_t>(coded_.pacsize) * audioCodec_.plfreq / coded_.plfreq;
        filler_.assign(static_cast<size_t>(samples * channels * 2), 0);
        // The filler file holds 16 kHz mono; it only fits an input of that format.
        if (audioCodec_.plfreq == 16000 && channels == 1) {
            FILE* f = std::fopen("./conf/mute_16k1c.pcm", "rb");
            if (!f) f = std::fopen("./mute_16k1c.pcm", "rb");
            if (f) {
                const size_t got = std::fread(filler_.data(), 1, filler_.size(), f);
                std::fclose(f);
                if (got < filler_.size())
                    std::fill(filler_.begin() + static_cast<long>(got), filler_.end(), 0);
            } else {
                KZM_LOG(LS_WARNING) << this << ": "
                                    << "TbFmpgFilePcm::onGenAudioFrame"
                                    << ": "
                                    << "cann't find mute_16k1c.pcm, use zero mute pcm data.";
            }
        }
    }
    encode(filler_.data(), filler_.size());
}
