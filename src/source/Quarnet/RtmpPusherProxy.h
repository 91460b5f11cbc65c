#pragma once
// The media file that publishes a live stream: 16-bit PCM (16 kHz mono) is encoded to AAC,
// H.264 arrives in Annex-B form and is split into units. Sound and pictures keep the time line
// they are given, the one the file outputs write: PCM without times is one continuous sound
// from the line's start (0), PCM with times starts at its first block's time (a gap in them is
// filled by repeating a block), and each AAC frame lies where the samples before it put it;
// pictures keep their own times. The coder's first frame (its priming) comes before the
// sound's first sample and a stream has no times below 0, so the whole stream lies one AAC
// frame later than the line, as a file's stream does once its muxer made its times start at 0.
// The coder gives each frame some blocks late: a picture waits (at most kMaxVideoHoldMs) until
// the sound has reached its time, so that the stream goes out in time order.
// A failed send reconnects, the first time at once, then after a back-off that doubles; after
// kMaxRetries attempts in a row of which the server's side acknowledged nothing the stream is
// given up (a server that takes nothing would otherwise hold every caller for ever; a send
// that went into the connection is not enough, as a server that closes it after the publish
// answer lets the first sends through). A stream that lost its server and did not get it back
// is no success: Stop says so (kStreamLost), as a file whose writing failed does; so is one
// whose end the server did not confirm (RtmpPush::finish): a server that stopped reading
// while the sends still went into the connection's buffers. Stop first sends what the coder
// and the waiting pictures still hold. Pause and Resume disconnect and reconnect.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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
    // What the coder and the waiting pictures hold is sent first.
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
    // How much later than the line the stream lies: one AAC frame, in whole ms.
    int64_t primingMs() const;
    const vexo::ovk::AudioCodecInst& aacCodec() const { return aac_; }
    uint32_t audioFrames() const { return timeline_.audioFrames; }
    // The sound given to the coder, its pauses' silence counted, in samples of 16 kHz.
    uint64_t soundSamples() const { return timeline_.pcmSamples; }
    uint32_t videoFrames() const { return timeline_.videoFrames; }
    // The times of the last AAC frame and picture sent, and the pictures waiting for the sound.
    uint64_t lastAudioSent() const { return timeline_.lastAudioSent; }
    uint64_t lastVideoSent() const { return timeline_.lastVideoSent; }
    size_t heldPictures() const { return heldVideo_.size(); }
    int reconnects() const { return reconnects_; }
    bool givenUp() const { return backoff_.givenUp; }

    static constexpr int kMaxRetries = 4;
    static constexpr int64_t kFirstRetryMs = 500;
    static constexpr int kStreamLost = -EPIPE;
    // The longest span of pictures, and the most pictures, that wait for the sound; beyond
    // either the oldest go (a stream whose sound stopped or never came).
    static constexpr int64_t kMaxVideoHoldMs = 1000;
    static constexpr size_t kMaxHeldPictures = 64;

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
    // Sends the waiting pictures the sound has reached (or all, with all), and the oldest
    // beyond kMaxVideoHoldMs or kMaxHeldPictures.
    void sendHeldVideo(bool all);
    // Where AAC frame n of the push lies in the stream (ms).
    uint64_t soundPacketTime(uint64_t n) const;
    // Where the sound given so far ends on the line (ms).
    int64_t soundEndMs() const;
    // Pushes the last samples out of the coder: the frames up to the one that holds the last
    // sample are sent, the padding after it is not.
    void finishSound();

    static constexpr int kInputRate = 16000;
    // A skip in timed PCM longer than this is a pause, filled with silence of its length.
    static constexpr int64_t kPauseMs = 40;
    void fillPause(int64_t blockTime);

    // A picture as its units go out, with its time in the stream.
    struct HeldPicture {
        struct Unit {
            bool params = false;       // SPS (data) and PPS together
            std::vector<uint8_t> data;  // start code included
            std::vector<uint8_t> pps;
            bool key = false;
        };
        std::vector<Unit> units;
        uint64_t stamp = 0;
    };
    // Splits a picture into its units (and keeps its parameter sets) as it comes.
    void readPicture(const uint8_t* data, uint32_t len, bool keyFrame, HeldPicture* picture);
    // Sends one picture's units, all with the picture's time.
    void sendPicture(const HeldPicture& picture);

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
        uint32_t audioFrames = 0;  // blocks given to the coder
        uint32_t videoFrames = 0;
        bool audioStarted = false;
        // Timed PCM: the time its blocks count from, for the gap check.
        int64_t audioBase = 0;
        bool audioBaseSet = false;
        // The line's time of the sound's first sample, set by the push's first block.
        int64_t soundStart = 0;
        uint64_t pcmSamples = 0;      // fed to the coder
        uint64_t skippedSamples = 0;  // PCM without times dropped since the sound started
        uint64_t aacPackets = 0;      // frames the coder gave
        // Set by Stop: frames from packetsKept on only code the padding that emptied the coder.
        bool finishing = false;
        uint64_t packetsKept = 0;
        uint64_t lastAudioSent = 0;
        bool audioSent = false;
        uint64_t lastVideoSent = 0;
        bool videoStamped = false;
    };
    Timeline timeline_;
    int paused_ = 0;
    vexo::ovk::AudioCodecInst aac_;
    int frameMs_ = 0;
    // Pictures waiting for the sound to reach their time, oldest first.
    std::deque<HeldPicture> heldVideo_;
    // The samples of PCM without times given since the object was made, sent or dropped: the
    // sound's place on the line, where the next push's sound starts.
    uint64_t lineSamples_ = 0;
    // Stop sends what is held: a failed send then reconnects no more.
    bool stopping_ = false;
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
