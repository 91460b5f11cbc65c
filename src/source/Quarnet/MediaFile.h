#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "comm/ovk_types.h"
#include "quarnet_export.h"

// Container of an output. This library writes mp4 (PCM audio encoded inside), wav, mp4_aac
// (encoded audio), ts and pcm_ts; MediaFile::Create refuses the others, and any other int.
enum MediaFormat : int {
    avi = 0,
    webm = 1,
    mp4 = 2,
    wav = 3,
    rtmp = 4,
    mp4_aac = 5,
    h323 = 7,
    raw = 8,
    ts = 9,
    pcm_ts = 10,
};

enum MediaType : int { audio = 0, audio_video = 1, video = 2 };

QUARNET_API std::string mediaFormatName(MediaFormat format);
QUARNET_API std::string mediaTypeName(MediaType type);

// One output written from encoded (or PCM) audio and encoded video. Timestamps are ms,
// lengths bytes. Made by Create, freed by Destroy; results are 0 or a code (1001 could not
// create, 1004 not supported, 1008 invalid parameter, 1009 no data yet, 1015 invalid state,
// -1 invalid data, -2 no worker).
class QUARNET_API MediaFile {
public:
    class QUARNET_API Listener {
    public:
        virtual void onFileCreated(const char* fileName) = 0;
        virtual ~Listener() {}
    };

    virtual int Start() = 0;
    // 0, or the negative result of the file's writing that failed since Start (a write or
    // the container's trailer): the file is then incomplete and may not play.
    virtual int Stop() = 0;
    virtual int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts, int sampleRate,
                                  int channels) = 0;
    virtual int IncomingAudioData(const uint8_t* data, uint32_t len, int sampleRate, int channels) = 0;
    virtual int IncomingAudioData(const uint8_t* data, uint32_t len, uint64_t ts) = 0;
    virtual int IncomingAudioData(const uint8_t* data, uint32_t len) = 0;
    virtual int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                                  int spare1, bool keyFrame, int spare2) = 0;
    virtual int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts, int width, int height,
                                  bool keyFrame) = 0;
    virtual int IncomingVideoData(const uint8_t* data, uint32_t len, int width, int height,
                                  bool keyFrame) = 0;
    virtual int IncomingVideoData(const uint8_t* data, uint32_t len, uint64_t ts) = 0;
    virtual int IncomingVideoData(const uint8_t* data, uint32_t len) = 0;
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual int GetFileName(char* buf, unsigned size) = 0;
    virtual int SetListener(Listener* listener) = 0;
    virtual int GetDuration(int* audioMs, int* videoMs) = 0;
    // The file that does the work behind a proxy; null for a plain file.
    virtual MediaFile* GetMediaFile() = 0;
    virtual int SetAudioCodec(const vexo::ovk::AudioCodecInst& codec) = 0;
    virtual int SetVideoSize(int width, int height) = 0;
    virtual void SetPlaceholderVideo(bool on) = 0;
    virtual void SetFrameLog(bool on) = 0;
    virtual ~MediaFile();

    // Operations beyond the exported table above, kept after it so that the table's places
    // stay where a program built against it looks for them.

    // Frames written into the container since Start, still known after Stop (what the file
    // holds back is written by Stop): 0, or 1004 when this kind of output cannot tell.
    virtual int GetFramesWritten(uint64_t* frames);
    // May be called from any thread, also while another is inside Start or a write: an open
    // or write to a network address under way, and every later one, gives up at once. For
    // the owner's stop; files and outputs without such waits ignore it.
    virtual void Interrupt();
    // Files only, set before Start: Stop leaves a file written whole under its working name
    // (the name with ".part") instead of giving it its name, so that the owner gives it its
    // name only once it knows that all of its work succeeded. Commit renames it over any file
    // of that name: 0 (also when nothing is held), or a negative code when the rename failed
    // (the file is then removed). Discard removes it. A held file neither committed nor
    // discarded is removed when the output goes. Outputs that write no file ignore all three.
    virtual void SetHoldFinished(bool on);
    virtual int Commit();
    virtual void Discard();
    // What Commit would answer now, naming nothing: 0, or 1022 when the file under the name or
    // the working name is another writer's. An owner of several files asks each before it
    // gives any its name.
    virtual int CheckCommit();

    // With proxy, the file runs on a worker thread of its own and inputs are copied.
    static MediaFile* Create(const char* name, MediaFormat format, vexo::ovk::VideoCodec codec,
                             MediaType type, bool proxy);
    static MediaFile* Create(const char* name, MediaFormat format, vexo::ovk::VideoCodec codec,
                             MediaType type);
    static void Destroy(MediaFile* file);

    // Also set the log of the output muxer underneath.
    static int setLogParams(const std::string& params, const std::string& fileName);
    static int setLogParams(const std::string& params, std::function<void(const std::string&)> sink);
    static void enableLogicLog(bool on);

protected:
    MediaFile();
    MediaFile(const MediaFile&);
    MediaFile& operator=(const MediaFile&);
};
