/*
 * Chooses and builds the output object for a requested container, and sends log settings to both
 * logging layers. Create picks the concrete class by format, lets the helpers refuse what the
 * build, the codec or the address rules out, and then by choice wraps the result in a proxy. A
 * refusal or a failed allocation comes back as null, so callers must test the pointer before
 * Start. The base class also supplies neutral answers for the optional operations.
 */
#include "MediaFile.h"

#include <cstdio>
#include <new>

#include "IOutput.h"
#include "SigleThreadMediaFileProxy.h"
#include "TbFmpgFile.h"
#include "WavFile.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#if QUARNET_HAVE_AUDIO_TRANSCODER
#include "RtmpPusherProxy.h"
#include "TbFmpgFilePcm.h"
#endif
#include "RtmpPush.h"

MediaFile::MediaFile() {}
MediaFile::MediaFile(const MediaFile&) {}
// The base has no data of its own, so copying and assigning transfer nothing.
MediaFile& MediaFile::operator=(const MediaFile&) { return *this; }
MediaFile::~MediaFile() {}

// Leaves the caller's counter untouched; 1004 tells it that the value must not be read.
int MediaFile::GetFramesWritten(uint64_t*) { return 1004; }
void MediaFile::Interrupt() {}
void MediaFile::SetHoldFinished(bool) {}
// Success by default, so an owner can call CheckCommit and Commit on every output it holds without
// asking its kind.
int MediaFile::Commit() { return 0; }
void MediaFile::Discard() {}
int MediaFile::CheckCommit() { return 0; }

std::string mediaFormatName(MediaFormat format) {
    switch (format) {
        case avi:
            return "avi";
        case webm:
            return "webm";
        case mp4:
            return "mp4";
        case wav:
            return "wav";
        case rtmp:
            return "rtmp";
        case mp4_aac:
            return "mp4_aac";
        case h323:
            return "323";
        case raw:
            return "raw";
        default:
            return "unknow";
    }
}

std::string mediaTypeName(MediaType type) {
    switch (type) {
        case audio_video:
            return "audio_video";
        case video:
            return "video";
        // Takes audio and also any int outside the enum.
        default:
            return "audio";
    }
}

namespace {

// Shared by mp4 and pcm_ts. Without the audio transcoder both formats are refused with null, while
// mp4_aac and ts stay available because they don't come through here.
MediaFile* makePcmFile(const char* name, vexo::ovk::VideoCodec codec, MediaType type) {
#if QUARNET_HAVE_AUDIO_TRANSCODER
    return new (std::nothrow) TbFmpgFilePcm(name, codec, type);
#else
    KZM_LOG(LS_ERROR) << "MediaFile::Create"
                      << ": "
                      << "pcm input needs the audio transcoder, not in this build";
    return nullptr;
#endif
}

MediaFile* makeRtmpPusher(const char* name, MediaType type) {
#if QUARNET_HAVE_AUDIO_TRANSCODER
    // A pusher that could never connect would retry for ever; a wrong address is refused here.
    if (!name || !RtmpPush::validUrl(name)) {
        KZM_LOG(LS_ERROR) << "MediaFile::Create"
                          << ": "
                          << "rtmp url refused, not rtmp://host[:port]/app/stream: "
                          << (name ? vexo::logSafeName(name) : std::string("(null)"));
        return nullptr;
    }
    return new (std::nothrow) RtmpPusherProxy(name, type);
#else
    KZM_LOG(LS_ERROR) << "MediaFile::Create"
                      << ": "
                      << "rtmp output not supported by this build";
    return nullptr;
#endif
}

// MPEG-TS outputs carry H.264 or H.265 video only.
bool tsCodecAccepted(vexo::ovk::VideoCodec codec, const char* what) {
    // The codec is checked before anything is allocated, so a refusal leaves nothing to free.
    if (codec == vexo::ovk::kH264 || codec == vexo::ovk::kH265) return true;
    KZM_LOG(LS_ERROR) << "MediaFile::Create"
                      << ": " << what
                      << " file only support 264/265 video codec, curr codec:" << vexo::videoCodecName(codec);
    return false;
}

}  // namespace

// The caller owns the result and frees it with Destroy. Formats without a case, such as avi or
// raw, leave file null and so return null.
MediaFile* MediaFile::Create(const char* name, MediaFormat format, vexo::ovk::VideoCodec codec,
                             MediaType type, bool proxy) {
    MediaFile* file = nullptr;
    switch (format) {
        case mp4:
            file = makePcmFile(name, codec, type);
            break;
        case wav:
            file = new (std::nothrow) WavFile(name, type);
            break;
        case rtmp:
            file = makeRtmpPusher(name, type);
            break;
        case mp4_aac:
            file = new (std::nothrow) TbFmpgFile(name, codec, type);
            break;
        case ts:
            if (!tsCodecAccepted(codec, "ts")) return nullptr;
            file = new (std::nothrow) TbFmpgFile(name, codec, type);
            break;
        case pcm_ts:
            if (!tsCodecAccepted(codec, "pcm ts")) return nullptr;
            file = makePcmFile(name, codec, type);
            break;
        default:
            break;
    }
    // A null file must not reach the proxy, so failure is returned here whether or not a proxy was
    // asked for.
    if (!file || !proxy) return file;
    MediaFile* p = new (std::nothrow) SigleThreadMediaFileProxy(file, format, codec, type);
    // No proxy exists to take the file over, so it is freed here and the caller gets null.
    if (!p) delete file;
    return p;
}

MediaFile* MediaFile::Create(const char* name, MediaFormat format, vexo::ovk::VideoCodec codec,
                             MediaType type) {
    // The short form always asks for the worker-thread proxy.
    return Create(name, format, codec, type, true);
}

// Deletes through the virtual destructor, so it fits a plain file and a proxy alike; null does
// nothing.
void MediaFile::Destroy(MediaFile* file) { delete file; }

int MediaFile::setLogParams(const std::string& params, const std::string& fileName) {
    // Both libraries write into the one file. Each holds its own handle, so both must append:
    // two handles at their own offsets would overwrite each other's lines. A fresh log is
    // emptied once here instead of by each open.
    std::string shared = params;
    // With params "x" and a file name, the log is emptied and both libraries get "x append". If
    // "append" is already there, the old log is kept; with an empty name, nothing is opened and
    // params pass unchanged.
    if (!fileName.empty() && !vexo::hasParamToken(params, "append")) {
        if (FILE* f = std::fopen(fileName.c_str(), "wb")) std::fclose(f);
        shared += " append";
    }
    // Must follow the emptying above, or lines already written by the muxer's log would be lost.
    IOutput::setLogParams(shared, fileName);
    return vexo::setLogParamsFile(shared, fileName);
}

int MediaFile::setLogParams(const std::string& params, std::function<void(const std::string&)> sink) {
    // The muxer gets the sink first, since the next call moves it away.
    IOutput::setLogParams(params, sink);
    return vexo::setLogParamsSink(params, std::move(sink));
}

void MediaFile::enableLogicLog(bool on) {
    IOutput::enableLogicLog(on);
    vexo::enableLogicLog(on);
}
