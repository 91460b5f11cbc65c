#pragma once
// The media file that publishes a live stream: 16-bit PCM (16 kHz mono) is encoded to AAC,
// H.264 arrives in Annex-B form and is split into units; video times follow the audio clock.
// A failed send reconnects, the first time at once, then after a back-off that doubles; after
// kMaxRetries attempts in a row of which the server's side acknowledged nothing the stream is
// given up (a server that takes nothing would otherwise hold every caller for ever; a send
// that went into the connection is not enough, as a server that closes it after the publish
// answer lets the first sends through). A stream that lost its server and did not get it back
// is no success: Stop says so (kStreamLost), as a file whose writing failed does; so is one
// whose end the server did not confirm (RtmpPush::finish): a server that stopped reading
// while the sends still went into the connection's buffers. Pause and Resume disconnect and
// reconnect.
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "MediaFileBase.h"
#include "RtmpPush.h"
#include "audio/transcoder/audio_transcoder.h"

class RtmpPusherProxy : public MediaFileBase {
public:
    RtmpPusherProxy(const std::string& url, MediaType type);
    ~RtmpPusherProxy() override;

    int Start() override;
    // 0, or kStreamLost when a send failed since Start and the server was not back at the
    // end (or the stream was given up), or when the server did not confirm within 5 s that it
    // read the whole stream (RtmpPush::finish): what followed the loss was published nowhere.
    int Stop() override;
    int Pause() override;
    int Resume() override;
    // From any thread: every wait for the server (a connection attempt, a send, the wait of
    // Stop for the server to confirm the end) ends at once, now and later, and the stream
    // counts as lost.
    void Interrupt() override;
    int SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) override;
    // Frames the server took (sends that succeeded): a stream that reached no server has none.
    int GetFramesWritten(uint64_t* frames) override;
    int inAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels, uint64_t ts) override;
    int inVideoData(const uint8_t* data, uint32_t len, int width, int height, bool keyFrame, uint64_t ts) override;

    // The encoder's listener.
    void OutputAAC(const uint8_t* packet, uint16_t len, uint32_t ts);

    // What the tests look at.
    const RtmpPush& session() const { return *push_; }
    bool isConnected() const { return connected_; }
    bool reconnectPending() const { return reconnectPending_; }
    bool parametersSent() const { return paramsSent_; }
    int frameMs() const { return frameMs_; }
    int videoStep() const { return videoStep_; }
    const vexo::ovk::AudioCodecInst& aacCodec() const { return aac_; }
    uint32_t audioFrames() const { return timeline_.audioFrames; }
    uint32_t videoFrames() const { return timeline_.videoFrames; }
    uint64_t audioClock() const { return timeline_.audioClock; }
    uint64_t videoClock() const { return timeline_.videoClock; }
    int reconnects() const { return reconnects_; }
    bool givenUp() const { return backoff_.givenUp; }

    static constexpr int kMaxRetries = 4;
    static constexpr int64_t kFirstRetryMs = 500;
    static constexpr int kStreamLost = -EPIPE;

private:
    void createEncoder();
    int reconnect();
    // A send succeeded: counted; reconnections start afresh once the server's side has
    // acknowledged something of the stream.
    void tookFrame();
    // A send failed: logs the line of the method, remembers the loss and reconnects (its result).
    int sendFailed(const char* method, const char* line);
    // The next unit of the buffer from pos: its start and size (start code included) and the
    // start code's length; false when there is none.
    bool read_h264_frame(const uint8_t* data, uint32_t len, uint32_t pos, uint32_t* size, int* startCode);
    void stampVideo(uint64_t ts);
    void logVideoBack(int nut, uint32_t size, const char* kind);

    std::unique_ptr<RtmpPush> push_;
    uint8_t sps_[100];
    int spsLen_ = 0;
    uint8_t pps_[100];
    int ppsLen_ = 0;
    bool connected_ = false;
    bool reconnectPending_ = false;
    bool videoSeen_ = false;
    bool paramsSent_ = false;
    std::shared_ptr<vexo::AudioTranscoder> encoder_;
    // The times and counts of one push, from its first input to Stop, which starts the next
    // push from a fresh one.
    struct Timeline {
        uint64_t audioClock = 0;
        uint64_t lastAudioSent = 0;
        uint32_t audioFrames = 0;
        int64_t audioBase = 0;  // input time of the first block minus its length
        bool audioBaseSet = false;
        uint64_t videoClock = 0;
        uint64_t lastVideoSent = 0;
        uint32_t videoFrames = 0;
        bool audioStarted = false;
        // What 1024000 / rate leaves over, gathered so that the audio clock does not drift.
        int frameRemainder = 0;
    };
    Timeline timeline_;
    int paused_ = 0;
    vexo::ovk::AudioCodecInst aac_;
    int frameMs_ = 0;
    int videoStep_ = 0;
    // The reconnection back-off: attempts since the server last took something of the stream,
    // when the next may be made, and whether the stream was given up. Start begins it afresh.
    struct Backoff {
        int retries = 0;
        int64_t nextRetryMs = 0;
        bool givenUp = false;
        // A send failed since the server last took something of the stream.
        bool sendFailed = false;
    };
    Backoff backoff_;
    // Over the object's whole life: reconnections made and frames the server took.
    int reconnects_ = 0;
    std::atomic<uint64_t> framesSent_{0};
};
