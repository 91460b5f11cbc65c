/*
 * Reduces the input calls of a media output to two pure virtual hooks, inAudioData and
 * inVideoData, which a concrete output fills in. Each overload puts its arguments into the hook's
 * order, with the time last, and passes 0 or false for what its caller did not give. The hook's
 * return value goes straight back to the caller. Start, Stop, Pause and Resume answer 1004 until a
 * subclass overrides them, and settings stay in protected fields for it to read.
 */
#pragma once
#include <mutex>
#include <string>

#include "MediaFile.h"

// What every output shares; the many input overloads end in one audio and one video hook.
class MediaFileBase : public MediaFile {
public:
    MediaFileBase(const std::string& name, MediaType type, vexo::ovk::VideoCodec codec);

    int Start() override { return 1004; }
    int Stop() override { return 1004; }
    int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate,
                          int channels) override {
        return inAudioData(data, len, sampleRate, channels, ts);
    }
    // A time of 0 stands for no time. RtmpPusherProxy then counts samples instead, so a block of
    // 320 bytes moves its line on by 160 samples.
    int IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) override {
        return inAudioData(data, len, sampleRate, channels, 0);
    }
    int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) override {
        return inAudioData(data, len, 0, 0, ts);
    }
    int IncomingAudioData(const uint8_t* data, uint32_t len) override {
        return inAudioData(data, len, 0, 0, 0);
    }
    // The two unnamed ints are dropped here and reach no hook.
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height, int,
                          bool keyFrame, int) override {
        return inVideoData(data, len, width, height, keyFrame, ts);
    }
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                          bool keyFrame) override {
        return inVideoData(data, len, width, height, keyFrame, ts);
    }
    int IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame) override {
        return inVideoData(data, len, width, height, keyFrame, 0);
    }
    // False only means that the caller did not say. An output that needs the flag must look into
    // the data, as RtmpPusherProxy does when it takes unit type 5 for a key frame.
    int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) override {
        return inVideoData(data, len, 0, 0, false, ts);
    }
    int IncomingVideoData(const uint8_t* data, uint32_t len) override {
        return inVideoData(data, len, 0, 0, false, 0);
    }
    int Pause() override { return 1004; }
    int Resume() override { return 1004; }
    int GetFileName(char* buf, unsigned size) override;
    int SetListener(Listener* listener) override;
    int GetDuration(int* audioMs, int* videoMs) override;
    MediaFile* GetMediaFile() override { return nullptr; }
    int SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) override;
    int SetVideoSize(int width, int height) override;
    void SetPlaceholderVideo(bool on) override { placeholder_ = on; }
    void SetFrameLog(bool on) override { frameLog_ = on; }

    virtual const std::string& fileName() { return name_; }
    virtual void notifyFileCreated();
    virtual int inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t ts) = 0;
    virtual int inVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame,
                            uint64_t ts) = 0;

protected:
    Listener* listener_ = nullptr;
    std::mutex lock_;  // guards listener_
    std::string name_;
    // RtmpPusherProxy reads this to decide whether pictures wait for sound: with video they go out
    // at once.
    MediaType mediaType_;
    vexo::ovk::VideoCodec videoCodec_;
    vexo::ovk::AudioCodecInst audioCodec_;
    int width_ = 1280;
    int height_ = 720;
    bool frameLog_ = false;
    bool placeholder_ = false;
};
