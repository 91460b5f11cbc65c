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

    std::shared_ptr<vexo::AudioTranscoder> encoder_;
    vexo::ovk::AudioCodecInst coded_;
    int samplesPerMs_ = 1;
    // One coded frame's time of silence in the input's own format, per file.
    std::vector<uint8_t> filler_;
};
