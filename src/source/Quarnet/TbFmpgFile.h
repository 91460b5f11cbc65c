#pragma once
#include <string>

#include "IOutput.h"
#include "MediaFileBase.h"

// A container file (MP4, MP3-named MP4 for audio only, MPEG-TS, WebM) written through the
// output muxer from encoded audio and video.
class TbFmpgFile : public MediaFileBase {
public:
    TbFmpgFile(const char* name, vexo::ovk::VideoCodec codec, MediaType type);
    ~TbFmpgFile() override;

    int Start() override;
    int Stop() override;
    int Pause() override { return 0; }
    int Resume() override { return 0; }
    int GetDuration(int* audioMs, int* videoMs) override;
    int GetFramesWritten(uint64_t* frames) override;
    void Interrupt() override;
    void SetHoldFinished(bool on) override;
    int Commit() override;
    void Discard() override;
    int CheckCommit() override;
    const std::string& fileName() override;
    int inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t ts) override;
    int inVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame,
                    uint64_t ts) override;

    virtual void onGenAudioFrame();
    virtual void writePlaceholderVideo();

    int32_t audioCodecId() const;
    int32_t videoCodecId() const;
    uint32_t fillerTotal() const { return filler_.total; }
    uint32_t videoShift() const { return videoShift_; }

protected:
    // The audio description the container announces.
    virtual const vexo::ovk::AudioCodecInst& announcedAudio() const { return audioCodec_; }
    // Samples the AAC frames carry before the sound's first one. Sound coded elsewhere: the
    // first frame the file takes, whose sound cannot be decoded whole without the frame before
    // it (the stream's first one codes only the encoder's priming); each frame's time is then
    // where its sound ends, and the file's sound starts at the first frame's.
    virtual uint32_t audioPrimingSamples() const;
    // An AAC frame's time on the video's time line: after a placeholder picture the sound's
    // times count from the sound's first frame, where the placeholder stands.
    uint64_t audioTimeOnVideoLine(uint64_t ts) const;
    int i_inAudioData(const uint8_t* data, uint32_t len, uint64_t ts);
    // Placeholder key frame for audio that comes before any video (once per file).
    void placeholderStep(uint64_t ts);
    void fillerStep();

    IOutput* output_;
    std::string nameCopy_;
    // Audio written so far: its frames and the time of the last one.
    uint32_t audioFrames_ = 0;
    uint32_t lastAudioTime_ = 0;
    // Audio before any video: a placeholder key frame opens the video line, and the first real
    // picture is moved on by the audio written since that placeholder.
    uint32_t placeholderCount_ = 0;
    uint32_t audioTimeAtPlaceholder_ = 0;
    bool videoStarted_ = false;
    uint32_t videoShift_ = 0;
    // Silent frames added where the output wanted more audio.
    struct Filler {
        uint32_t round = 0;  // in this round, at most kMaxFillerPerRound
        uint32_t total = 0;
    };
    Filler filler_;
};
