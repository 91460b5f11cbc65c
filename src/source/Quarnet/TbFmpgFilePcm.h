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

private:
    bool create_audio_encoder();
    void encode(const uint8_t* pcm, size_t len);
    void onPacket(const uint8_t* packet, uint16_t len, uint32_t ts);
    void pushHeld();
    void finishTimedSound();
    uint64_t samplesToMs(uint64_t samples) const;

    std::shared_ptr<vexo::AudioTranscoder> encoder_;
    vexo::ovk::AudioCodecInst coded_;
    int samplesPerMs_ = 1;
    // One coded frame's time of silence in the input's own format, per file.
    std::vector<uint8_t> filler_;
    // PCM that comes without times is one continuous sound from the file's start: its AAC
    // frames are placed by the samples before them, and the encoder is emptied at the end.
    bool timed_ = false;
    bool finishing_ = false;
    uint64_t pcmSamples_ = 0;   // per channel, fed to the encoder
    uint64_t packets_ = 0;      // coded frames the encoder gave back
    uint64_t packetsKept_ = 0;  // frames that carry the sound (the rest code only padding)
    // The newest frame waits for the next one: only at the end is its length known.
    std::vector<uint8_t> held_;
    uint64_t heldMs_ = 0;
};
