#pragma once
#include <cstdint>
#include <functional>
#include <string>

extern "C" {
struct AVPacket;
struct AVStream;
}

namespace ostrel {

// Keeps audio and video on one steadily growing time line, whatever the input timestamps
// do (jump, run backwards, start late, go missing), and says when the audio lags so far
// behind the video that a filler frame is due.
class Synchrotimer {
public:
    struct MediumClock {
        uint64_t lastTimestamp = 0;
        uint64_t startTimestamp = 0;  // 0: this medium's time line has not begun
        uint64_t offset = 0;
        double clock = 0.0;
        uint64_t frameCount = 0;
    };

    // The clock used for frames that come without a timestamp; steady milliseconds.
    using NowMs = std::function<uint64_t()>;
    explicit Synchrotimer(NowMs now = {});

    void setAudioParams(uint32_t sampleRate, uint32_t samplesPerFrame);
    void reset();
    void setSyntheticAudio(bool on) { syntheticAudio_ = on; }
    bool syntheticAudio() const { return syntheticAudio_; }
    // Audio placed by its own times keeps no clock here: a jump of the video is then kept as
    // it is, never re-based against an audio clock that does not move.
    void setVideoKeepsItsJumps(bool on) { videoKeepsItsJumps_ = on; }

    uint64_t syntheticAudioStep();
    uint64_t repairAudio(uint64_t timestampMs) { return repairStep(timestampMs, audio_, video_, " audio"); }
    // The video step corrects a timestamp that does not advance before repairing it.
    uint64_t videoStep(uint64_t timestampMs);
    bool generate_audio();

    // Whole-millisecond presentation times reached so far.
    uint64_t audioMs() const { return static_cast<uint64_t>(audio_.clock); }
    uint64_t videoMs() const { return static_cast<uint64_t>(video_.clock); }
    const MediumClock& audio() const { return audio_; }
    const MediumClock& video() const { return video_; }
    double frameMs() const { return frameMs_; }
    std::string toString() const;

private:
    uint64_t repairStep(uint64_t timestampMs, MediumClock& own, const MediumClock& other, const char* medium,
                        bool mayReset = true);

    MediumClock audio_;
    MediumClock video_;
    uint32_t fillerClock_ = 0;
    bool syntheticAudio_ = true;
    bool videoKeepsItsJumps_ = false;
    uint32_t sampleRate_ = 16000;
    double frameMs_ = 64.0;
    uint32_t samplesPerFrame_ = 1024;
    NowMs now_;
};

// Packet times from milliseconds in the stream's time base of 1/den (den / 1000 ticks per ms,
// rounded down), and the stream's start time (its first pts) and last packet duration.
void setPacketTimes(AVPacket* pkt, AVStream* st, int64_t presentationMs, uint64_t durationMs);
// The same from times counted in units of 1/unitsPerSecond s (the samples of a sound).
void setPacketTimesIn(AVPacket* pkt, AVStream* st, int64_t presentation, int64_t duration, int64_t unitsPerSecond);

}  // namespace ostrel
