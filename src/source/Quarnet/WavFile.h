#pragma once
#include "MediaFileBase.h"
#include "wav_writer.h"

// 16-bit PCM into a RIFF/WAVE file; the first audio input fixes rate and channels.
class WavFile : public MediaFileBase {
public:
    WavFile(const char* name, MediaType type);
    ~WavFile() override;

    int Start() override;
    int Stop() override;
    int inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t ts) override;
    int inVideoData(const uint8_t*, uint32_t, int, int, bool, uint64_t) override { return 1015; }
    void SetHoldFinished(bool on) override { holdFinished_ = on; }
    int Commit() override;
    void Discard() override;

private:
    WavWriter* writer_ = nullptr;
    bool holdFinished_ = false;
    // The working file a Stop left whole for Commit or Discard.
    std::string held_;
    int bytesPerSample_ = 2;
};
