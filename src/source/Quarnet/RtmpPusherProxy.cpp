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

int RtmpPusherProxy::inAudioData(const uint8_t* pcm, uint32_t len, int, int, uint64_t ts) {
    const int rv = checkInput("RtmpPusherProxy::inAudioData", pcm, len, kMinAudioBytes, kMaxAudioBytes);
    if (RT_FAILED(rv)) return rv;
    if (!paused_ && connected_ && push_->connected()) {
        if (!encoder_) return 1009;
        ++timeline_.audioFrames;
        if (!timeline_.audioStarted) {
            timeline_.audioStarted = true;
            frameMs_ = 1024000 / aac_.plfreq;
            videoStep_ = (2 * frameMs_) / 3 - 1;
            timeline_.frameRemainder = 0;
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inAudioData")
                << "first audio in. plfreq:" << aac_.plfreq << " channels:" << aac_.channels << " tsdelta:" << frameMs_;
        }
        encoder_->Transcodec(0, pcm, static_cast<uint16_t>(len));
        const int64_t t = ts != 0 ? static_cast<int64_t>(ts) : rtc::TimeMillis();
        const int64_t d = static_cast<uint16_t>(len * 500 / 16000);
        if (!timeline_.audioBaseSet) {
            // A flag rather than base 0 as "unset": times that start one block in make a
            // base of 0 too.
            timeline_.audioBaseSet = true;
            timeline_.audioBase = t - d;
        } else if (t < timeline_.audioBase) {
            // The times went back behind the start (a first block without time took the
            // clock, or the producer restarted its times): start counting from here rather
            // than take the whole difference for a gap to fill.
            timeline_.audioBase = t - d * static_cast<int64_t>(timeline_.audioFrames);
        } else if (t - timeline_.audioBase >= d * static_cast<int64_t>(timeline_.audioFrames + 1)) {
            // The input skipped time: the same block once more fills the gap step by step.
            ++timeline_.audioFrames;
            if (encoder_) encoder_->Transcodec(0, pcm, static_cast<uint16_t>(len));
        }
        return 0;
    }
    if (reconnectPending_ && !videoSeen_) reconnect();
    return 0;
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
    // One AAC frame lasts 1024000 / rate ms; the part the whole ms leave over is carried.
    const int rate = aac_.plfreq > 0 ? aac_.plfreq : 44100;
    timeline_.frameRemainder += 1024000 % rate;
    uint64_t step = static_cast<uint64_t>(frameMs_);
    if (timeline_.frameRemainder >= rate) {
        timeline_.frameRemainder -= rate;
        ++step;
    }
    if (timeline_.lastAudioSent < timeline_.lastVideoSent &&
        timeline_.lastVideoSent > timeline_.audioClock + static_cast<uint64_t>(frameMs_)) {
        KZM_LOG_THIS(LS_VERBOSE, "RtmpPusherProxy::OutputAAC")
            << "audio ats skipped. vts:" << timeline_.lastVideoSent << " ats:" << timeline_.audioClock
            << " span:" << (timeline_.lastVideoSent - timeline_.audioClock) << " len:" << len;
        timeline_.audioClock = timeline_.lastVideoSent;
    } else {
        timeline_.audioClock += step;
    }
    if (timeline_.audioClock < timeline_.lastAudioSent)
        KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::OutputAAC")
            << "ts check: audio vts:" << timeline_.lastVideoSent << " ats:" << timeline_.audioClock
            << " span:" << (timeline_.lastAudioSent - timeline_.audioClock) << " len:" << len;
    timeline_.lastAudioSent = timeline_.audioClock;
    if (push_->sendAacFrame(packet, len, timeline_.audioClock) != 0) {
        sendFailed("RtmpPusherProxy::OutputAAC", "sendAacFrame faild ");
    } else {
        tookFrame();
    }
}

int RtmpPusherProxy::sendFailed(const char* method, const char* line) {
    KZM_LOG_THIS(LS_INFO, method) << line;
    backoff_.sendFailed = true;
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

void RtmpPusherProxy::stampVideo(uint64_t ts) {
    if (timeline_.lastAudioSent == 0) {
        timeline_.videoClock = ts;
    } else if (timeline_.videoClock == 0) {
        timeline_.videoClock = timeline_.lastAudioSent;
    } else if (timeline_.lastAudioSent < timeline_.lastVideoSent) {
        timeline_.videoClock += static_cast<uint64_t>(frameMs_ - videoStep_);
        KZM_LOG_THIS(LS_VERBOSE, "RtmpPusherProxy::inVideoData")
            << "invalid video timestamp. cur vts:" << timeline_.videoClock
            << " ats:" << timeline_.lastAudioSent << " vlastts:" << timeline_.lastVideoSent
            << " apadstart:" << timeline_.audioBase;
    } else if (timeline_.lastAudioSent > timeline_.videoClock + static_cast<uint64_t>(videoStep_) ||
               timeline_.lastAudioSent < timeline_.videoClock) {
        timeline_.videoClock = timeline_.lastAudioSent;
    } else {
        timeline_.videoClock = timeline_.lastAudioSent + static_cast<uint64_t>(videoStep_);
    }
}

void RtmpPusherProxy::logVideoBack(int nut, uint32_t size, const char* kind) {
    if (timeline_.videoClock >= timeline_.lastVideoSent) return;
    KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inVideoData")
        << "ts check: video vts:" << timeline_.videoClock << " nal:" << nut
        << " span:" << (timeline_.lastVideoSent - timeline_.videoClock) << " ats:" << timeline_.lastAudioSent
        << kind << " len:" << size;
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
    uint32_t pos = 0;
    bool stamped = false;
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
        // One buffer is one picture: all its units share one time. Stamping each unit would
        // give the slices of one picture different times, which players take for pictures.
        if (nut != 8 && nut != 6 && !stamped) {
            stampVideo(ts);
            stamped = true;
        }
        if (nut == 7) {
            std::memcpy(sps_, data + pos, size);
            spsLen_ = static_cast<int>(size);
        } else if (nut == 8) {
            std::memcpy(pps_, data + pos, size);
            ppsLen_ = static_cast<int>(size);
            KZM_LOG_THIS(LS_INFO, "RtmpPusherProxy::inVideoData")
                << "ts = " << timeline_.videoClock << " nut = " << 8 << " m_spsLen " << spsLen_
                << " m_ppsLen " << ppsLen_;
            if (spsLen_ > 0 && ppsLen_ > 0) {
                logVideoBack(nut, size, "");
                timeline_.lastVideoSent = timeline_.videoClock;
                const uint64_t vts = timeline_.videoClock;
                if (push_->sendSpsAndPps(sps_, spsLen_, pps_, ppsLen_, vts, !paramsSent_) == 0) {
                    paramsSent_ = true;
                } else {
                    if (sendFailed("RtmpPusherProxy::inVideoData", "sendSpsAndPps faild ") == 0 &&
                        push_->sendSpsAndPps(sps_, spsLen_, pps_, ppsLen_, timeline_.videoClock, true) == 0)
                        paramsSent_ = true;
                }
            }
        } else {
            const bool key = nut == 5 || keyFrame;
            if (paramsSent_) {
                logVideoBack(nut, size, key ? " I" : " P");
                timeline_.lastVideoSent = timeline_.videoClock;
                const uint64_t vts = timeline_.videoClock;
                if (push_->sendH264Frame(data + pos, static_cast<int>(size), key, vts) != 0) {
                    sendFailed("RtmpPusherProxy::inVideoData", "sendH264Frame faild ");
                } else {
                    tookFrame();
                }
            }
        }
        pos += size;
    }
    return 0;
}
