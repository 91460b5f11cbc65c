#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "MediaFile.h"
#include "MediaFileWorker.h"

// Gives a media file a worker thread of its own: inputs are copied and queued so that the
// producer never waits for the muxer; Start, Pause and Resume run on the worker, in order
// with the queued media. Stop discards what is still queued.
class SigleThreadMediaFileProxy : public MediaFile {
public:
    SigleThreadMediaFileProxy(MediaFile* file, MediaFormat format, vexo::ovk::VideoCodec codec,
                              MediaType type);
    ~SigleThreadMediaFileProxy() override;

    int Start() override { return runOnWorker(&MediaFile::Start); }
    int Stop() override;
    int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate,
                          int channels) override;
    int IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) override;
    int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) override;
    int IncomingAudioData(const uint8_t* data, uint32_t len) override;
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, int spare1,
                          bool keyFrame, int spare2) override;
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                          bool keyFrame) override;
    int IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) override;
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) override;
    int IncomingVideoData(const uint8_t* data, uint32_t len) override;
    int Pause() override { return runOnWorker(&MediaFile::Pause); }
    int Resume() override { return runOnWorker(&MediaFile::Resume); }
    int GetFileName(char* buf, unsigned size) override;
    int SetListener(Listener* listener) override;
    int GetDuration(int* audioMs, int* videoMs) override;
    int GetFramesWritten(uint64_t* frames) override;
    // Straight to the file: the worker may be the one that waits.
    void Interrupt() override;
    // Straight to the file, whose Stop has ended the worker.
    void SetHoldFinished(bool on) override;
    int Commit() override;
    void Discard() override;
    int CheckCommit() override;
    MediaFile* GetMediaFile() override { return file_; }
    int SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) override;
    int SetVideoSize(int width, int height) override;
    void SetPlaceholderVideo(bool on) override;
    void SetFrameLog(bool on) override;

    int pendingAudio() const { return audioPending_.load(); }
    int pendingVideo() const { return videoPending_.load(); }
    std::string workerName() const;

    // The result a caller of Start, Pause or Resume sees when a concurrent Stop ended the
    // worker before the call ran.
    static constexpr int kStoppedBeforeRun = 1015;

private:
    struct MediaData {
        std::vector<uint8_t> bytes;
        int sampleRate = 0, channels = 0;
        int width = 0, height = 0;
        bool keyFrame = false;
        uint64_t ts = 0;
    };
    enum MessageId { kAudio = 1, kVideo = 2, kAudioFull = 3, kVideoFull = 4 };

    int runOnWorker(int (MediaFile::*op)());
    int post(MessageId id, const uint8_t* data, uint32_t len, uint64_t ts, int a, int b, bool keyFrame);
    void handle(MessageId id, const MediaData& item);
    void stopWorker();

    // Taken against a concurrent Stop, which takes the worker away.
    std::mutex workerLock_;
    // Copied under workerLock_ by the calls that post to it; workerName() copies it without.
    std::shared_ptr<MediaFileWorker> worker_;
    std::shared_ptr<MediaFileWorker> retired_;  // guarded by workerLock_
    MediaFile* file_;
    MediaType mediaType_;
    std::atomic<int> audioPending_{0};
    std::atomic<int> videoPending_{0};
};
