#pragma once
#include "MediaFileBase.h"
#include "wav_writer.h"
#include "comm/work_file.h"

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
    int CheckCommit() override;

private:
    WavWriter* writer_ = nullptr;
    bool holdFinished_ = false;
    int commitWork();
    // The working file, claimed at Start and written from the first sound on.
    vexo::WorkFile work_;
    // A Stop left it whole for Commit or Discard.
    bool held_ = false;
    int bytesPerSample_ = 2;
};
