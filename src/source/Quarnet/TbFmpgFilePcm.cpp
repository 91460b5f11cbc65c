#include "TbFmpgFilePcm.h"

#include <cstdio>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "audio/codec/audio_codec_inst.h"
#include "comm/comm_log.h"
#include "comm/media_helpers.h"

namespace {
// The AAC encoder codes one frame of priming before the first input sample.
constexpr uint64_t kAacPrimingSamples = 1024;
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
    // The encoder decides what the container announces (rate, channels, frame size), so it
    // is made before the output opens its streams.
    if (output_ && !encoder_) create_audio_encoder();
    return TbFmpgFile::Start();
}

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
    const size_t frameBytes = 2 * static_cast<size_t>(audioCodec_.channels > 0 ? audioCodec_.channels : 1);
    const size_t chunk = 65535 / frameBytes * frameBytes;
    for (size_t off = 0; off < len; off += chunk) {
        const size_t n = len - off < chunk ? len - off : chunk;
        encoder_->Transcodec(0, pcm + off, static_cast<uint16_t>(n));
    }
}

int TbFmpgFilePcm::inAudioData(const uint8_t* data, uint32_t len, int, int, uint64_t ts) {
    if (!output_) return 1015;
    if (!encoder_) create_audio_encoder();
    if (audioFrames_ == 0 && ts == 0 && encoder_ && audioCodecId() == AV_CODEC_ID_AAC) {
        timed_ = true;
        output_->setAudioMediaTimes(static_cast<uint32_t>(samplesToMs(kAacPrimingSamples)));
    }
    placeholderStep(ts);
    lastAudioTime_ = static_cast<uint32_t>(ts);
    if (encoder_ && data && len > 0) {
        const int channels = audioCodec_.channels > 0 ? audioCodec_.channels : 1;
        pcmSamples_ += len / (2u * static_cast<uint32_t>(channels));
        encode(data, len);
    }
    ++audioFrames_;
    return 0;
}

uint64_t TbFmpgFilePcm::samplesToMs(uint64_t samples) const {
    const uint64_t rate = coded_.plfreq > 0 ? static_cast<uint64_t>(coded_.plfreq) : 16000;
    return (samples * 1000 + rate / 2) / rate;
}

void TbFmpgFilePcm::onPacket(const uint8_t* packet, uint16_t len, uint32_t ts) {
    if (!timed_) {
        i_inAudioData(packet, len, ts / static_cast<uint32_t>(samplesPerMs_));
        return;
    }
    // Frame n codes the samples from n frames on, the priming counted first.
    const uint64_t n = packets_++;
    if (finishing_ && n >= packetsKept_) return;  // only the padding that emptied the encoder
    pushHeld();
    held_.assign(packet, packet + len);
    heldMs_ = samplesToMs(n * static_cast<uint64_t>(coded_.pacsize > 0 ? coded_.pacsize : 1024));
}

void TbFmpgFilePcm::pushHeld() {
    if (held_.empty()) return;
    i_inAudioData(held_.data(), static_cast<uint32_t>(held_.size()), heldMs_);
    held_.clear();
}

void TbFmpgFilePcm::finishTimedSound() {
    const uint64_t frame = coded_.pacsize > 0 ? static_cast<uint64_t>(coded_.pacsize) : 1024;
    // Frames up to the one holding the last sample; the encoder gives each one frame late.
    packetsKept_ = (pcmSamples_ + kAacPrimingSamples + frame - 1) / frame;
    finishing_ = true;
    const int channels = audioCodec_.channels > 0 ? audioCodec_.channels : 1;
    const std::vector<uint8_t> silence(static_cast<size_t>(audioCodec_.plfreq / 100 * channels * 2), 0);
    // Silence pushes the last samples through; a bound in case the encoder gives nothing.
    const uint64_t inRate = audioCodec_.plfreq > 0 ? static_cast<uint64_t>(audioCodec_.plfreq) : 16000;
    const uint64_t maxBlocks = 4 * frame * 100 / inRate + 10;
    for (uint64_t i = 0; i < maxBlocks && packets_ < packetsKept_ && !silence.empty(); ++i)
        encode(silence.data(), silence.size());
    output_->endAudioAt(samplesToMs(pcmSamples_ + kAacPrimingSamples));
    pushHeld();
}

int TbFmpgFilePcm::Stop() {
    if (timed_ && encoder_ && output_ && !finishing_) finishTimedSound();
    return TbFmpgFile::Stop();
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
