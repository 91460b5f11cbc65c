#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ostrel_export.h"

// Writes already encoded audio and video into a container file or a network stream. The
// container follows the name: "rtmp://..." is FLV, "udp://..." MPEG-TS, a file its extension
// (".mp4", ".ts", ".webm"; an audio-only ".mp4" is renamed ".mp3" and stays an MP4 container).
// One thread at a time drives an instance; the library owns no thread.
class OSTREL_API IOutput {
public:
    virtual const char* name() = 0;
    // Presentation time written so far in ms (the video's, or the audio's without video).
    virtual uint64_t duration() = 0;
    virtual int32_t setAudioParams(int32_t codecId, uint16_t sampleRate, uint16_t channels,
                                   uint16_t samplesPerFrame) = 0;
    virtual int32_t setVideoParams(int32_t codecId, uint16_t width, uint16_t height) = 0;
    // 0 (also when already running), -1 no codec set, -2 the output could not be opened.
    virtual int32_t start() = 0;
    // Results: -1 bad data, -2 not running, -3 no stream for the medium, -4 frame held back
    // (parameter sets only), -5 header not written yet (video); 0 or the muxer's result.
    virtual int32_t pushAudio(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) = 0;
    virtual int32_t pushVideo(const uint8_t* data, int32_t len, uint64_t timestampMs, bool logFrame) = 0;
    virtual bool isRunning() = 0;
    // 0, or the first failure of the file's writing since start (a frame's write or the
    // trailer): a file whose stop fails is incomplete (an MP4 without its index plays nowhere).
    virtual int32_t stop() = 0;
    // True when the audio lags the video so far that the caller should push a filler frame.
    virtual bool needAudio() = 0;
    virtual ~IOutput();

    // The operations below come after the destructor, so that the slots above keep their
    // places for callers built against the interface without them.
    // Frames written into the container since start (what is held back is written by stop).
    // Kept after stop, so a caller can tell whether the file got any media at all.
    virtual uint64_t framesWritten() = 0;
    // From now on audio frames are placed by their own times: timestampMs is where a frame's
    // coded samples begin on the video's time line, the encoder's priming (primingSamples, at
    // the sound's rate, which the first frame carries) counted before the sound's first sample.
    // The priming is kept out of play (the file starts the sound at its first real sample), no
    // filler is asked for, and audio waits for the first video frame so that both share one
    // origin (without video the first frame's time is the origin). Each frame follows the one
    // before it sample for sample, unless it comes more than 40 ms later than that frame's end:
    // the time between stays a gap. A jump of the video's times is kept as it is.
    virtual void setAudioMediaTimes(uint32_t primingSamples) = 0;
    // The sound ends at this time (same scale as the audio timestamps): the frame that
    // crosses it is shortened so that the file's sound lasts exactly as long as the input.
    // For the current run: a new start forgets it.
    virtual void endAudioAt(uint64_t timestampMs) = 0;
    // An open or write to a network address that has not ended after 5 s gives up, and every
    // later one fails at once until the next start: a peer that stalled one would stall the
    // next as well. interrupt() may be called from any thread: the open or write under way,
    // and every later one for the object's life, gives up at once (a failed start, a failed
    // push or stop). A file is not affected.
    virtual void interrupt() = 0;
    // Files only, set before start: stop leaves a file it wrote whole under its working name
    // (its name with ".part" added) instead of giving it its name, so that its owner decides
    // once it knows whether the work that made the file succeeded: commit gives the file its
    // name (replacing a file of that name), discard removes it. A file held so and neither
    // committed nor discarded is removed when the output starts again or goes.
    virtual void holdFinishedFile(bool on) = 0;
    // 0 (also when no file is held), or the rename's failure, or 1022 when the file under the
    // name is no longer the one that lay there when the output started (another writer's: it
    // stays): the held file is then removed. A start whose file name another output (in any
    // process) is writing fails with 1022 and writes nothing.
    virtual int32_t commit() = 0;
    virtual void discard() = 0;
    // What commit would answer now (0 or 1022), naming nothing: the owner of several files
    // asks each before it names any.
    virtual int32_t checkCommit() = 0;

    static IOutput* create(const char* name);
    static void destroy(IOutput* output);
    static int32_t setLogParams(const std::string params, std::function<void(const std::string&)> sink);
    static int32_t setLogParams(const std::string params, const std::string fileName);
    static void enableLogicLog(bool on);
    static void FfmpegLogInit();

    IOutput();
    IOutput(const IOutput&);
    IOutput& operator=(const IOutput&);
};
