#pragma once
#include <memory>
#include <vector>

#include "TbFmpgFile.h"
#include "audio/transcoder/audio_transcoder.h"

// A TbFmpgFile fed with 16-bit PCM, which it encodes itself: AAC beside H.264 and H.265,
// Opus 48 kHz stereo beside VP8 and VP9.
class TbFmpgFilePcm : public TbFmpgFile {
public:
    TbFmpgFilePcm(const char* name, vexo::ovk::VideoCodec codec, MediaType type);
    ~TbFmpgFilePcm() override;

    int Start() override;
    int Stop() override;
    int inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t ts) override;
    void onGenAudioFrame() override;

    const vexo::ovk::AudioCodecInst& codedAudio() const { return coded_; }
    size_t fillerBytes() const { return filler_.size(); }

protected:
    const vexo::ovk::AudioCodecInst& announcedAudio() const override {
        return encoder_ ? coded_ : audioCodec_;
    }
    uint32_t audioPrimingSamples() const override;

private:
    bool create_audio_encoder();
    void encode(const uint8_t* pcm, size_t len);
    void encodeSilence(uint64_t samples);
    void placeOnLine(uint64_t ts);
    void onPacket(const uint8_t* packet, uint16_t len, uint32_t ts);
    void pushHeld();
    void finishTimedSound();
    uint64_t samplesToMs(uint64_t samples) const;
    // The coded samples made of input samples (the encoder resamples to its own rate).
    uint64_t codedSamples(uint64_t inputSamples) const;
    uint64_t inputRate() const;
    uint64_t codedRate() const;
    uint32_t inputFrameBytes() const;

    std::shared_ptr<vexo::AudioTranscoder> encoder_;
    vexo::ovk::AudioCodecInst coded_;
    int samplesPerMs_ = 1;
    // One coded frame's time of silence in the input's own format, per file.
    std::vector<uint8_t> filler_;
    // AAC frames are placed by the samples before them, on the file's time line from the
    // sound's first time (PCM without times: from the file's start); a pause in timed PCM
    // is filled with silence of its length, and the encoder is emptied at the end. Per run.
    bool timed_ = false;
    bool lineStarted_ = false;
    bool timesGiven_ = false;   // the first block came with a time
    uint64_t firstTs_ = 0;      // ms of the first block
    bool finishing_ = false;
    uint64_t pcmSamples_ = 0;   // per channel, at the input's rate, fed to the encoder
    uint64_t packets_ = 0;      // coded frames the encoder gave back
    uint64_t packetsKept_ = 0;  // frames that carry the sound (the rest code only padding)
    uint64_t packetsTaken_ = 0; // frames the output took
    // The newest frame waits for the next one: only at the end is its length known.
    std::vector<uint8_t> held_;
    uint64_t heldMs_ = 0;
};
