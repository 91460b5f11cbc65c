#include "RtmpPusherProxy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/codec/audio_codec_inst.h"
#include "comm/arg_check.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "rtc_base/time_utils.h"
#include "srs_rtmp.h"

namespace {

constexpr uint32_t kMinAudioBytes = 4;
constexpr uint32_t kMaxAudioBytes = 2048;
constexpr uint32_t kMinVideoBytes = 4;
constexpr uint32_t kMaxVideoBytes = 819200;
constexpr int kMaxParameterSetBytes = 100;

vexo::ovk::AudioCodecInst codecInst(int pltype, const char* name, int plfreq, int pacsize, int channels, int rate) {
    vexo::ovk::AudioCodecInst c{};
    c.pltype = pltype;
    std::strncpy(c.plname, name, sizeof(c.plname) - 1);
    c.plfreq = plfreq;
    c.pacsize = pacsize;
    c.channels = channels;
    c.rate = rate;
    return c;
}

// The argument checks of an input: 0, or their code after the failed-check line.
int checkInput(const char* method, const uint8_t* data, uint32_t len, uint32_t min, uint32_t max) {
    int rv = vexo::InputPointArgValid(data);
    if (rv == 0)
        rv = vexo::InputValueRange(static_cast<int>(std::min<uint32_t>(len, INT32_MAX)), static_cast<int>(min),
                                   static_cast<int>(max));
    if (RT_FAILED(rv)) KZM_LOG_FAILED(method, "(RT_FAILED(rv))");
    return rv;
}

// x / d rounded to the nearest whole, halves away from 0; d > 0.
int64_t roundedDiv(int64_t x, int64_t d) { return x >= 0 ? (x + d / 2) / d : -((-x + d / 2) / d); }

}  // namespace

RtmpPusherProxy::RtmpPusherProxy(const std::string& url, MediaType type)
    : MediaFileBase(url, type, vexo::ovk::kH264),
      push_(new RtmpPush()),
      aac_(codecInst(124, "AAC", 44100, 1024, 1, 32000)) {
    std::memset(sps_, 0, sizeof(sps_));
    std::memset(pps_, 0, sizeof(pps_));
    createEncoder();
}

RtmpPusherProxy::~RtmpPusherProxy() {
    encoder_.reset();
    push_->closed();
    push_.reset();
    spsLen_ = 0;
    ppsLen_ = 0;
}

void RtmpPusherProxy::createEncoder() {
    const vexo::ovk::AudioCodecInst in = codecInst(108, "L16", 16000, 160, 1, 256000);
    encoder_.reset(vexo::AudioTranscoder::Create(in, aac_));
    const char rate = aac_.plfreq == 44100 ? 3 : aac_.plfreq == 22050 ? 2 : aac_.plfreq == 11025 ? 1 : 0;
    push_->setSoundFields(10, rate, 1, aac_.channels >= 2 ? 1 : 0);
    if (encoder_) {
        encoder_->SetListener([this](const uint8_t* packet, uint16_t len, uint32_t ts) { OutputAAC(packet, len, ts); });
    } else {
        KZM_LOG_THIS(LS_ERROR, "RtmpPusherProxy::createEncoder") << "no encoder for " << vexo::codecInstToString(aac_);
    }
}

int RtmpPusherProxy::SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) {
    if (codec == aac_) return 0;
    if (timeline_.audioStarted) {
        KZM_LOG_THIS(LS_WARNING, "RtmpPusherProxy::SetAudioCodec")
            << "RtmpPusher: must set audio codec before input audio data. " << vexo::codecInstToString(codec);
        return 1015;
    }
    aac_ = makeAudioCodecInst(codec.plfreq, "AAC", codec.channels);
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::SetAudioCodec") << "RtmpPusher: set audio codec:" << vexo::codecInstToString(aac_);
    createEncoder();
    return 0;
}

int RtmpPusherProxy::Start() {
    notifyFileCreated();
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::Start") << vexo::logSafeName(name_);
    paramsSent_ = false;
    backoff_ = Backoff();
    if (!connected_) {
        const int rc = push_->connect(name_);
        if (rc != 0) return rc;
    }
    connected_ = true;
    return 0;
}

int RtmpPusherProxy::Stop() {
    // The stream's end: the last sound the coder holds and the pictures waiting for it. A send
    // that fails now tries the server no more; the end's check below tells the loss.
    stopping_ = true;
    if (connected_ && push_->connected()) finishSound();
    sendHeldVideo(true);
    stopping_ = false;
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::Stop")
        << vexo::logSafeName(name_) << " frame count audio:" << timeline_.audioFrames
        << " video:" << timeline_.videoFrames;
    // A reconnection that brought the server back may not have sent anything yet: the stream
    // goes on there, nothing was lost for good.
    const bool lost = backoff_.givenUp || (backoff_.sendFailed && !push_->hasSession());
    if (lost)
        KZM_LOG_THIS(LS_ERROR, "RtmpPusherProxy::Stop")
            << vexo::logSafeName(name_) << " the stream lost its server"
            << (backoff_.givenUp ? " and was given up" : " and did not get it back")
            << "; what followed was published nowhere. frames the server took:" << framesSent_.load();
    // Sends succeed while the socket has room, so a server that stopped reading mid-stream
    // shows only here: what was sent must reach it before the stream counts as published.
    const bool tailLost = !lost && push_->finish() != 0;
    if (tailLost)
        KZM_LOG_THIS(LS_ERROR, "RtmpPusherProxy::Stop")
            << vexo::logSafeName(name_) << " the server stopped taking the stream; its end was published nowhere.";
    connected_ = false;
    reconnectPending_ = false;
    videoSeen_ = false;
    paramsSent_ = false;
    push_->closed();
    timeline_ = Timeline();
    // The coder may hold samples of this push still: the next starts from an empty one.
    createEncoder();
    return lost || tailLost ? kStreamLost : 0;
}

void RtmpPusherProxy::Interrupt() { push_->interrupt(); }

int RtmpPusherProxy::Pause() {
    if (paused_) return 0;
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::Pause") << "pushUrl()=" << vexo::logSafeName(name_);
    paused_ = 1;
    Stop();
    return 0;
}

int RtmpPusherProxy::Resume() {
    if (!paused_) return 0;
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::Resume") << "pushUrl()=" << vexo::logSafeName(name_);
    paused_ = 0;
    Start();
    return 0;
}

int RtmpPusherProxy::reconnect() {
    // Between attempts (and once given up) the stream stays as it is: its sends fail and
    // what comes meanwhile is dropped, as a live stream does not wait.
    if (backoff_.givenUp) return -1;
    const int64_t now = rtc::TimeMillis();
    if (now < backoff_.nextRetryMs) return -1;
    if (backoff_.retries >= kMaxRetries) {
        KZM_LOG_THIS(LS_WARNING, "RtmpPusherProxy::reconnect")
            << vexo::logSafeName(name_) << " the server took nothing after " << backoff_.retries
            << " reconnections; given up.";
        backoff_.givenUp = true;
        reconnectPending_ = false;
        push_->closed();
        return -1;
    }
    backoff_.nextRetryMs = now + (kFirstRetryMs << backoff_.retries);
    ++backoff_.retries;
    ++reconnects_;
    connected_ = false;
    reconnectPending_ = true;
    paramsSent_ = false;
    push_->closed();
    const int rc = push_->connect(name_);
    if (rc == 0) {
        connected_ = true;
        reconnectPending_ = false;
    }
    return rc;
}

int64_t RtmpPusherProxy::primingMs() const {
    const int64_t rate = aac_.plfreq > 0 ? aac_.plfreq : 44100;
    const int64_t frame = aac_.pacsize > 0 ? aac_.pacsize : 1024;
    return roundedDiv(frame * 1000, rate);
}

uint64_t RtmpPusherProxy::soundPacketTime(uint64_t n) const {
    const int64_t rate = aac_.plfreq > 0 ? aac_.plfreq : 44100;
    const int64_t frame = aac_.pacsize > 0 ? aac_.pacsize : 1024;
    // Frame n codes the samples from frame n - 1 on: frame 0 is the coder's priming.
    const int64_t ms = timeline_.soundStart + primingMs() + roundedDiv((static_cast<int64_t>(n) - 1) * frame * 1000, rate) +
                       static_cast<int64_t>(timeline_.skippedSamples * 1000 / kInputRate);
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

int64_t RtmpPusherProxy::soundEndMs() const {
    if (!timeline_.audioStarted) return static_cast<int64_t>(lineSamples_ * 1000 / kInputRate);
    return timeline_.soundStart +
           static_cast<int64_t>((timeline_.pcmSamples + timeline_.skippedSamples) * 1000 / kInputRate);
}

int RtmpPusherProxy::inAudioData(const uint8_t* pcm, uint32_t len, int, int, uint64_t ts) {
    const int rv = checkInput("RtmpPusherProxy::inAudioData", pcm, len, kMinAudioBytes, kMaxAudioBytes);
    if (RT_FAILED(rv)) return rv;
    const uint64_t samples = len / 2;
    // PCM without times is one continuous sound: what is dropped (paused, no server) still
    // takes its time, so that the sound after it stays with its pictures.
    const bool timed = ts != 0;
    if (!paused_ && connected_ && push_->connected()) {
        if (!encoder_) return 1009;
        ++timeline_.audioFrames;
        if (!timeline_.audioStarted) {
            timeline_.audioStarted = true;
            frameMs_ = 1024000 / aac_.plfreq;
            timeline_.soundStart = timed ? static_cast<int64_t>(ts) : static_cast<int64_t>(lineSamples_ * 1000 / kInputRate);
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inAudioData")
                << "first audio in. plfreq:" << aac_.plfreq << " channels:" << aac_.channels << " tsdelta:" << frameMs_;
        }
        if (timed) fillPause(static_cast<int64_t>(ts));
        timeline_.pcmSamples += samples;
        lineSamples_ = timed ? ts * (kInputRate / 1000) + samples : lineSamples_ + samples;
        encoder_->Transcodec(0, pcm, static_cast<uint16_t>(len));
        return 0;
    }
    if (timed) {
        lineSamples_ = ts * (kInputRate / 1000) + samples;
    } else {
        lineSamples_ += samples;
        if (timeline_.audioStarted) timeline_.skippedSamples += samples;
    }
    if (reconnectPending_ && !videoSeen_) reconnect();
    return 0;
}

void RtmpPusherProxy::fillPause(int64_t t) {
    const int64_t fedMs = static_cast<int64_t>(timeline_.pcmSamples * 1000 / kInputRate);
    if (!timeline_.audioBaseSet || t < timeline_.audioBase) {
        // The first block with a time, or times that went back behind the start (the producer
        // restarted its times): counting starts from here rather than take the whole
        // difference for a pause to fill.
        timeline_.audioBaseSet = true;
        timeline_.audioBase = t - fedMs;
        return;
    }
    // The input skipped time: silence of exactly that length goes before the block, at once,
    // so that the block sounds at its time. A shorter skip is the producer's jitter.
    const int64_t pauseMs = t - timeline_.audioBase - fedMs;
    if (pauseMs <= kPauseMs) return;
    uint64_t left = static_cast<uint64_t>(pauseMs) * kInputRate / 1000;
    const std::vector<uint8_t> silence(kInputRate / 10 * 2, 0);  // 100 ms a call
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, silence.size() / 2);
        encoder_->Transcodec(0, silence.data(), static_cast<uint16_t>(n * 2));
        timeline_.pcmSamples += n;
        left -= n;
    }
}

void RtmpPusherProxy::OutputAAC(const uint8_t* packet, uint16_t len, uint32_t) {
    if (RT_FAILED(vexo::InputPointArgValid(packet))) {
        KZM_LOG_FAILED("RtmpPusherProxy::OutputAAC", "(RT_FAILED(vexo::InputPointArgValid(data)))");
        return;
    }
    if (len < kMinAudioBytes || len > kMaxAudioBytes) {
        KZM_LOG_FAILED("RtmpPusherProxy::OutputAAC", "(RT_FAILED(vexo::InputValueRange(len, 4, 2048)))");
        return;
    }
    const uint64_t n = timeline_.aacPackets++;
    if (timeline_.finishing && n >= timeline_.packetsKept) return;  // only the padding that emptied the coder
    const uint64_t t = soundPacketTime(n);
    // The pictures up to this frame's time go before it.
    timeline_.lastAudioSent = t;
    timeline_.audioSent = true;
    sendHeldVideo(false);
    if (push_->sendAacFrame(packet, len, t) != 0) {
        sendFailed("RtmpPusherProxy::OutputAAC", "sendAacFrame faild ");
    } else {
        tookFrame();
    }
}

void RtmpPusherProxy::finishSound() {
    if (!encoder_ || !timeline_.audioStarted || timeline_.finishing) return;
    const uint64_t rate = aac_.plfreq > 0 ? static_cast<uint64_t>(aac_.plfreq) : 44100;
    const uint64_t frame = aac_.pacsize > 0 ? static_cast<uint64_t>(aac_.pacsize) : 1024;
    // The frames up to the one that holds the last sample, the priming counted first.
    const uint64_t coded = timeline_.pcmSamples * rate / kInputRate;
    timeline_.packetsKept = (coded + frame + frame - 1) / frame;
    timeline_.finishing = true;
    // Silence pushes the last samples through, 10 ms at a time; a bound in case the coder
    // gives nothing.
    const std::vector<uint8_t> silence(kInputRate / 100 * 2, 0);
    const uint64_t maxBlocks = 4 * frame * 100 / rate + 10;
    for (uint64_t i = 0; i < maxBlocks && timeline_.aacPackets < timeline_.packetsKept; ++i)
        encoder_->Transcodec(0, silence.data(), static_cast<uint16_t>(silence.size()));
}

int RtmpPusherProxy::sendFailed(const char* method, const char* line) {
    KZM_LOG_THIS(LS_INFO, method) << line;
    backoff_.sendFailed = true;
    if (stopping_) return -1;
    return reconnect();
}

void RtmpPusherProxy::tookFrame() {
    ++framesSent_;
    // A send only hands the frame to the connection: a server that closes it after the publish
    // answer lets the first sends of every new connection through. A reconnection works once
    // the server's side has acknowledged something of the stream.
    if (backoff_.retries == 0 && !backoff_.sendFailed) return;
    if (!push_->serverTookMedia()) return;
    backoff_.retries = 0;
    backoff_.nextRetryMs = 0;
    backoff_.sendFailed = false;
}

int RtmpPusherProxy::GetFramesWritten(uint64_t* frames) {
    if (!frames) return 1008;
    *frames = framesSent_.load();
    return 0;
}

bool RtmpPusherProxy::read_h264_frame(const uint8_t* data, uint32_t len, uint32_t pos, uint32_t* size,
                                      int* startCode) {
    char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    int nb = 0;
    if (!srs_h264_startswith_annexb(p + pos, static_cast<int>(len - pos), &nb)) {
        KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::read_h264_frame") << "h264 raw data invalid. srs_h264_startswith_annexb";
        return false;
    }
    uint32_t end = pos + static_cast<uint32_t>(nb);
    while (end < len && !srs_h264_startswith_annexb(p + end, static_cast<int>(len - end), nullptr)) ++end;
    if (end <= pos + static_cast<uint32_t>(nb)) {
        KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::read_h264_frame") << "h264 raw data invalid. frame_size <= 0";
        return false;
    }
    *size = end - pos;
    *startCode = nb;
    return true;
}

int RtmpPusherProxy::inVideoData(const uint8_t* data, uint32_t len, int, int, bool keyFrame, uint64_t ts) {
    const int rv = checkInput("RtmpPusherProxy::inVideoData", data, len, kMinVideoBytes, kMaxVideoBytes);
    if (RT_FAILED(rv)) return rv;
    if (!(!paused_ && connected_ && push_->connected())) {
        if (reconnectPending_) reconnect();
        return 0;
    }
    ++timeline_.videoFrames;
    videoSeen_ = true;
    // On the line, as the sound; a picture without a time goes where the sound stands. Never
    // before the last one: a stream's times only grow.
    uint64_t stamp = static_cast<uint64_t>(std::max<int64_t>(0, ts != 0 ? static_cast<int64_t>(ts) : soundEndMs()) +
                                           primingMs());
    if (timeline_.videoStamped && stamp < timeline_.lastVideoSent) stamp = timeline_.lastVideoSent;
    timeline_.videoStamped = true;
    timeline_.lastVideoSent = stamp;
    HeldPicture picture;
    picture.stamp = stamp;
    readPicture(data, len, keyFrame, &picture);
    heldVideo_.push_back(std::move(picture));
    // A stream without sound has nothing to wait for.
    sendHeldVideo(mediaType_ == video);
    return 0;
}

void RtmpPusherProxy::sendHeldVideo(bool all) {
    while (!heldVideo_.empty()) {
        const HeldPicture& p = heldVideo_.front();
        const bool reached = timeline_.audioSent && p.stamp <= timeline_.lastAudioSent;
        const bool tooLong = heldVideo_.back().stamp - p.stamp > static_cast<uint64_t>(kMaxVideoHoldMs) ||
                             heldVideo_.size() > kMaxHeldPictures;
        if (!all && !reached && !tooLong) break;
        const HeldPicture picture = std::move(heldVideo_.front());
        heldVideo_.pop_front();
        sendPicture(picture);
    }
}

void RtmpPusherProxy::readPicture(const uint8_t* data, uint32_t len, bool keyFrame, HeldPicture* picture) {
    uint32_t pos = 0;
    while (pos < len) {
        uint32_t size = 0;
        int nb = 0;
        if (!read_h264_frame(data, len, pos, &size, &nb)) break;
        if (nb < 1 || nb > 4) {
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inVideoData")
                << "wrong start code  nb_start_code = " << nb << " len = " << len << " size = " << size;
            break;
        }
        const int nut = data[pos + static_cast<uint32_t>(nb)] & 0x1F;
        if ((nut == 7 || nut == 8) && size > static_cast<uint32_t>(kMaxParameterSetBytes)) {
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inVideoData") << "wrong sps or pps nut = " << nut << "size = " << size;
            break;
        }
        if (nut == 7) {
            std::memcpy(sps_, data + pos, size);
            spsLen_ = static_cast<int>(size);
        } else if (nut == 8) {
            std::memcpy(pps_, data + pos, size);
            ppsLen_ = static_cast<int>(size);
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inVideoData")
                << "ts = " << picture->stamp << " nut = " << 8 << " m_spsLen " << spsLen_ << " m_ppsLen " << ppsLen_;
            if (spsLen_ > 0 && ppsLen_ > 0) {
                HeldPicture::Unit u;
                u.params = true;
                u.data.assign(sps_, sps_ + spsLen_);
                u.pps.assign(pps_, pps_ + ppsLen_);
                picture->units.push_back(std::move(u));
            }
        } else {
            HeldPicture::Unit u;
            u.data.assign(data + pos, data + pos + size);
            u.key = nut == 5 || keyFrame;
            picture->units.push_back(std::move(u));
        }
        pos += size;
    }
}

void RtmpPusherProxy::sendPicture(const HeldPicture& picture) {
    // One buffer is one picture: all its units share its time. Different times for the
    // slices of one picture would make players take them for pictures.
    const uint64_t stamp = picture.stamp;
    for (const HeldPicture::Unit& u : picture.units) {
        if (u.params) {
            const int spsLen = static_cast<int>(u.data.size()), ppsLen = static_cast<int>(u.pps.size());
            if (push_->sendSpsAndPps(u.data.data(), spsLen, u.pps.data(), ppsLen, stamp, !paramsSent_) == 0) {
                paramsSent_ = true;
            } else if (sendFailed("RtmpPusherProxy::inVideoData", "sendSpsAndPps faild ") == 0 &&
                       push_->sendSpsAndPps(u.data.data(), spsLen, u.pps.data(), ppsLen, stamp, true) == 0) {
                paramsSent_ = true;
            }
        } else if (paramsSent_) {
            // Units before the first parameter sets reached the server cannot be decoded.
            if (push_->sendH264Frame(u.data.data(), static_cast<int>(u.data.size()), u.key, stamp) != 0) {
                sendFailed("RtmpPusherProxy::inVideoData", "sendH264Frame faild ");
            } else {
                tookFrame();
            }
        }
    }
}
