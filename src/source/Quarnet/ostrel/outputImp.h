#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "IOutput.h"
#include "Synchrotimer.h"
#include "comm/work_file.h"

extern "C" {
struct AVFormatContext;
struct AVStream;
struct AVBSFContext;
struct AVCodecParameters;
struct AVPacket;
}

namespace ostrel {

// How start() reads a name: stream URL or file, the file's extension and the muxer to use.
struct ContainerChoice {
    bool url = false;
    std::string name;       // possibly completed or renamed
    std::string extension;  // files only
    std::string muxer;      // empty: let the muxing library guess from the name
};
ContainerChoice chooseContainer(const std::string& name, int32_t videoCodec);

// AudioSpecificConfig (AAC) or OpusHead for a stream made from the parameters alone, so that
// every container can write its header before the first audio frame arrives.
std::vector<uint8_t> audioExtradata(int32_t codecId, uint32_t sampleRate, uint32_t channels);

class OutputImp : public IOutput {
public:
    explicit OutputImp(const char* name, Synchrotimer::NowMs now = {});
    ~OutputImp() override;

    const char* name() override { return name_.c_str(); }
    uint64_t duration() override;
    uint64_t framesWritten() override { return framesWritten_.load(); }
    int32_t setAudioParams(int32_t codecId, uint16_t sampleRate, uint16_t channels,
                           uint16_t samplesPerFrame) override;
    int32_t setVideoParams(int32_t codecId, uint16_t width, uint16_t height) override;
    int32_t start() override;
    int32_t pushAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) override;
    int32_t pushVideo(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) override;
    bool isRunning() override { return ctx_ != nullptr; }
    int32_t stop() override;
    // Audio placed by its own times makes up nothing: no filler is ever due.
    bool needAudio() override { return !audioMediaTimes_ && sync_.generate_audio(); }
    void setAudioMediaTimes(uint32_t primingSamples) override;
    void endAudioAt(uint64_t timestampMs) override;
    void interrupt() override;
    void holdFinishedFile(bool on) override { holdFinished_ = on; }
    int32_t commit() override;
    void discard() override;
    int32_t checkCommit() override { return held_ ? work_.checkCommit() : 0; }

    // The longest one open or write to a network address may take.
    static constexpr int64_t kNetworkStepMs = 5000;

    int32_t droppedVideoFrames() const { return droppedVideoFrames_; }
    size_t pendingAudio() const { return pendingAudio_.size(); }

private:
    struct PendingAudio {
        std::vector<uint8_t> data;
        uint64_t ptsMs;
        uint64_t durMs;
    };

    // Arms the time limit of one network step for its scope (nothing for a file).
    class NetworkStep;
    // The muxing library's interrupt check: true once the step ran past its limit or the
    // output was interrupted.
    static int networkGivenUp(void* opaque);

    int32_t openContext(bool withVideo);
    bool writeHeader();
    AVStream* add_stream(AVCodecParameters* par, int id);
    AVBSFContext* init_bsfctx(const char* name, const AVCodecParameters* par);
    int32_t i_pusha_frame(int kind, const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame);
    bool prepareVideoFrame(const uint8_t* data, int32_t len);
    void checkResolution();
    // pts and dur in units of 1/unitsPerSecond s: ms, or the timed sound's samples.
    int32_t writeMedium(int kind, const uint8_t* data, int32_t len, int64_t pts, int64_t dur, int64_t unitsPerSecond,
                        bool logFrame, uint64_t inputTs);
    int32_t pushTimedAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame);
    int32_t writeTimedAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame);
    bool holdAudio(const uint8_t* data, int32_t len, uint64_t ptsMs, uint64_t durMs);
    // One coded frame of silence for the audio stream (AAC), made once by libavcodec's
    // encoder; empty when it cannot be made.
    const std::vector<uint8_t>& silentAudioFrame();
    void noteVideoStart(uint64_t timestampMs);
    int32_t write_frame(AVPacket* pkt);
    void flushPendingAudio();
    // At the end of a live stream: closes the connection's stream and waits one network step
    // for the server to show that it read all of it; an error of the output when it did not.
    void awaitServer();
    void release();
    // Gives a file that was written whole its name (name_), or removes what was written; the
    // container's file must be closed. Returns writeError_, or the rename's failure.
    int32_t finishWorkFile(bool whole);

    std::string name_;
    // A file is written under a working name of its own and renamed to name_ only once whole
    // (at least one frame, its trailer written), so that a failed write (the disk full, a stop
    // before any frame) never leaves an unreadable or empty file under the name a good one
    // would have, nor replaces a file of that name; and so that a second writer of name_ sees
    // this one and refuses. Held by no network output.
    vexo::WorkFile work_;
    // The container writes into work_.
    bool writing_ = false;
    // Set by holdFinishedFile: a file stopped whole stays under its working name (held_) until
    // commit or discard.
    bool holdFinished_ = false;
    bool held_ = false;
    AVFormatContext* ctx_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVBSFContext* audioBsf_ = nullptr;
    Synchrotimer sync_;
    bool headerWritten_ = false;
    bool headerFailed_ = false;
    bool waitForKeyFrame_ = false;
    int32_t droppedVideoFrames_ = 0;
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
    bool prependParams_ = false;
    bool isKeyFrame_ = false;
    bool paramsChanged_ = false;
    bool frameHasSps_ = false;
    int32_t videoCodec_ = 0;
    uint16_t width_ = 0, height_ = 0;
    int32_t audioCodec_ = 0;
    uint16_t sampleRate_ = 0, channels_ = 0, samplesPerFrame_ = 0;
    bool useAdtsFilter_ = false;
    std::string muxer_;
    bool url_ = false;
    uint64_t videoBytes_ = 0, audioBytes_ = 0;
    bool ptsWarned_ = false;
    // Audio that came before the container header could be written (H.264 waits for its
    // first key frame); written once the header is, or on its own at stop.
    std::deque<PendingAudio> pendingAudio_;
    // Read from other threads than the one driving the output.
    std::atomic<uint64_t> framesWritten_{0};
    // The first failure of the output's own writing since start (the disk full, the file too large).
    int32_t writeError_ = 0;
    uint64_t pendingAudioBytes_ = 0;
    uint64_t pendingAudioDropped_ = 0;
    // Audio on its own times (setAudioMediaTimes): kept for the output's life, like the
    // synthetic audio switch.
    bool audioMediaTimes_ = false;
    int64_t audioPrimingSamples_ = 0;
    int64_t audioEndMs_ = -1;     // endAudioAt, -1 while open-ended; per run
    uint64_t timedAudioMs_ = 0;   // where the sound written so far ends (ms of the file)
    // The sound on its own times, counted in its samples on the file's time line: each frame
    // follows the one before it, unless its time says that a gap lies between them. Per run.
    struct TimedLine {
        bool started = false;
        int64_t shiftMs = 0;  // from the sound's times to the file's
        int64_t next = 0;     // where the sound written so far ends
    };
    TimedLine timedLine_;
    std::vector<uint8_t> silentFrame_;
    bool silentFrameTried_ = false;
    // Stop found no picture to share an origin with: the sound starts the file's time line.
    bool soundAlone_ = false;
    // How the video's timestamps map to the file's time line, fixed by its first frame; the
    // audio's own times take the same mapping.
    bool videoStarted_ = false;
    int64_t videoShiftMs_ = 0;
    uint64_t lastVideoStepMs_ = 0;  // the step of the picture before
    // The network I/O: why it was given up, and when the step under way must end (0: none).
    // Read by the interrupt check on the driving thread, written by interrupt() from any.
    enum NetworkEnd : int { kNetworkLive = 0, kNetworkTimedOut = 1, kNetworkInterrupted = 2 };
    std::atomic<int> networkEnd_{kNetworkLive};
    std::atomic<int64_t> stepDeadlineMs_{0};
};

}  // namespace ostrel
