/*
 * Turns the timestamps of incoming frames into steps on two millisecond clocks, one for audio and
 * one for video. Each step function advances its medium's clock and returns the frame's duration;
 * the caller then reads the clock as the presentation time, so the step must come first. A medium
 * that starts late begins no earlier than the other's clock. The filler check compares both
 * clocks, and the free functions at the end convert finished times into a packet's time base.
 */
#include "Synchrotimer.h"

#include <chrono>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "comm/comm_log.h"

namespace ostrel {

namespace {
uint64_t steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::string clockText(const Synchrotimer::MediumClock& c) {
    std::ostringstream os;
    os << " " << c.lastTimestamp << " " << c.clock;
    return os.str();
}
}  // namespace

Synchrotimer::Synchrotimer(NowMs now) : now_(now ? std::move(now) : NowMs(steadyMs)) {}

void Synchrotimer::setAudioParams(uint32_t sampleRate, uint32_t samplesPerFrame) {
    if (sampleRate == 0 || samplesPerFrame == 0) return;  // keeps frameMs finite
    sampleRate_ = sampleRate;
    samplesPerFrame_ = samplesPerFrame;
    // For example, 1024 samples at 16000 Hz last 64 ms.
    frameMs_ = samplesPerFrame * 1000.0 / sampleRate;
}

// Forgets the time lines only: the audio format and both mode switches stay in force for the next
// run.
void Synchrotimer::reset() {
    audio_ = MediumClock();
    video_ = MediumClock();
    fillerClock_ = 0;
}

uint64_t Synchrotimer::syntheticAudioStep() {
    const auto d = static_cast<uint64_t>(frameMs_);
    if (audio_.startTimestamp == 0) {
        // The first synthetic frame lands one frame after the video: with video at 5000 and 64 ms
        // frames, audio starts at 5064.
        const auto t = static_cast<uint64_t>(static_cast<double>(video_.lastTimestamp) + frameMs_);
        audio_.lastTimestamp = audio_.startTimestamp = t;
        audio_.clock = video_.clock + frameMs_;
    } else {
        // The clock keeps the fraction that the returned duration drops. At 44.1 kHz a 1024-sample
        // frame returns 23 ms while the clock gains about 23.22, so rounding does not build up as
        // drift.
        audio_.clock += frameMs_;
        audio_.lastTimestamp = static_cast<uint64_t>(static_cast<double>(audio_.lastTimestamp) + frameMs_);
    }
    ++audio_.frameCount;
    return d;
}

uint64_t Synchrotimer::videoStep(uint64_t timestampMs) {
    // A repeated or backward time becomes 10 ms after the last one: 990 after 1000 turns into
    // 1010. Zero means no timestamp and passes through, so that the step below uses the clock.
    if (timestampMs != 0 && timestampMs <= video_.lastTimestamp) timestampMs = video_.lastTimestamp + 10;
    return repairStep(timestampMs, video_, audio_, " video", !videoKeepsItsJumps_);
}

uint64_t Synchrotimer::repairStep(uint64_t timestampMs, MediumClock& own, const MediumClock& other,
                                  const char* medium, bool mayReset) {
    uint64_t now = timestampMs != 0 ? timestampMs : now_();
    uint64_t delta = 0;
    if (own.startTimestamp == 0) {
        own.startTimestamp = own.lastTimestamp = now;
        own.offset = static_cast<uint64_t>(other.clock);
        // A first frame with a time starts at that time or at the other medium's clock, whichever
        // is later; one without starts at the other's clock. The nominal 30 ms step is then added:
        // a first time of 1000 against a clock of 400 gives 1030.
        own.clock = timestampMs != 0 ? static_cast<double>(now > own.offset ? now : own.offset)
                                     : static_cast<double>(own.offset);
        KZM_LOG(LS_INFO) << this << ": "
                         << "mp4 av: " << medium << " begin: start:" << own.startTimestamp << " ts:" << now
                         << " offset:" << own.offset << " other:" << clockText(other);
        delta = 30;
    } else {
        if (own.lastTimestamp > now) {
            KZM_LOG(LS_WARNING) << this << ": "
                                << "mp4 av: " << medium << " clast >now, ts:" << now << " " << clockText(own);
            // Time that runs backwards is held at the last value, giving a step of 0; the unsigned
            // subtraction below would otherwise wrap.
            now = own.lastTimestamp;
            if (own.startTimestamp > now) {
                KZM_LOG(LS_WARNING) << this << ": "
                                    << "mp4 av: " << medium << " start >now, ts:" << now << " "
                                    << clockText(own);
                own.lastTimestamp = own.startTimestamp;
                now = own.startTimestamp;
            }
        }
        delta = now - own.lastTimestamp;
    }
    const double d = static_cast<double>(delta);
    // The limit grows with the clock. At clock 10000, a jump of 300000 exceeds 250000 and is
    // replaced by the distance to the other clock, or by 5 ms if that one is not ahead. Later
    // steps count from the new timestamp.
    if (mayReset && d > own.clock + 240000) {
        own.startTimestamp = own.lastTimestamp = now;
        own.offset = static_cast<uint64_t>(other.clock);
        KZM_LOG(LS_INFO) << this << ": "
                         << "mp4 av: " << medium << " reset timestamp, ts:" << now << " duration:" << delta
                         << " start:" << own.startTimestamp << " offset:" << own.offset << clockText(own);
        delta = other.clock > own.clock ? static_cast<uint64_t>(other.clock - own.clock) : 5;
    } else if (d > own.clock + 15000) {
        // A jump of this size is only logged; the clock still takes it in full.
        KZM_LOG(LS_WARNING) << this << ": "
                            << "mp4 av: " << medium << " bigger duration, ts:" << now << " duration:" << delta
                            << " " << clockText(own);
    }
    own.lastTimestamp = now;
    own.clock += static_cast<double>(delta);
    ++own.frameCount;
    return delta;
}

bool Synchrotimer::generate_audio() {
    const auto v = static_cast<uint64_t>(video_.clock);
    const auto a = static_cast<uint64_t>(audio_.clock);
    // Audio ahead of video needs no filler, and the unsigned difference below relies on this
    // check.
    if (a > v) return false;
    if (static_cast<double>(v - a) < 640.0 - frameMs_) return false;
    // Spaces fillers at least 640 ms of video apart. With 64 ms frames a lag of 576 passes the
    // test above, yet the first filler waits until video reaches 640. Returning true uses up the
    // turn, so the caller should then push the frame.
    if (v - fillerClock_ < 640) return false;
    fillerClock_ = static_cast<uint32_t>(v);
    KZM_LOG(LS_INFO) << this << ": "
                     << "Synchrotimer::generate_audio";
    return true;
}

std::string Synchrotimer::toString() const { return "a:" + clockText(audio_) + " v:" + clockText(video_); }

void setPacketTimesIn(AVPacket* pkt, AVStream* st, int64_t presentation, int64_t duration, int64_t unitsPerSecond) {
    // Exact integer arithmetic: a real scale of 44.1 ticks per ms, multiplied in floating
    // point, could land a tick below the true value.
    if (unitsPerSecond < 1) unitsPerSecond = 1000;
    const int64_t den = st->time_base.den;
    // Equal pts and dts mean frames must arrive in presentation order. Rounding goes towards minus
    // infinity, also for times before zero: -1024 samples at 44100 Hz become -24 in a 1/1000 base.
    pkt->pts = pkt->dts = av_rescale_rnd(presentation, den, unitsPerSecond, AV_ROUND_DOWN);
    pkt->duration = av_rescale_rnd(duration, den, unitsPerSecond, AV_ROUND_DOWN);
    if (st->start_time == AV_NOPTS_VALUE) st->start_time = pkt->pts;
    st->duration = pkt->duration;
    // The stream's frame count is libavformat's: it counts every frame it writes, so counting
    // here as well would double it.
}

void setPacketTimes(AVPacket* pkt, AVStream* st, int64_t presentationMs, uint64_t durationMs) {
    setPacketTimesIn(pkt, st, presentationMs, static_cast<int64_t>(durationMs), 1000);
}

}  // namespace ostrel
