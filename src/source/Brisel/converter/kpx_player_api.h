#pragma once
// Plain functions for programs that run a mixed conversion through a handle. Every function
// reads the handle through the address it is given and never writes the caller's variable.
#include <cstdint>

#include "brisel_export.h"
#include "comm/ovk_types.h"

class IKpx2Player;

extern "C" {
// Percentages from 0; 100 only once the whole recording was converted. A conversion that gave
// its outputs no media at all reports the negated error code instead (-1009).
typedef void (*TransferProgressCb)(void* userData, int percent);

BRISEL_API IKpx2Player* kpx_player_create(const char* path, bool isMemory);
BRISEL_API void kpx_player_cancel(IKpx2Player** h);
BRISEL_API void kpx_player_destroy(IKpx2Player** h);
BRISEL_API bool kpx_player_isTransferring(IKpx2Player** h);
BRISEL_API void kpx_player_setUserData(IKpx2Player** h, void* userData);
// An output of each type (file, live stream, raw files) and media (audio, video, both) has one
// place. A second setOutputFile, setOutputRtmp, setOutputRawf or addOutput for a taken place
// answers false ("has the output before") until removeOutput with its type and media frees
// it. An output that was made but could not be started (a file that could not be opened, a
// network address that gave no answer in time) frees its place at once, so it can be set
// again; one that could not be made at all (a container the library does not write) keeps its
// place, and the next start of the conversion tries it again. setOutputFile takes type 0
// (recorder) and media 2 (both), or 0 (audio) when audioOnly; setOutputRtmp type 1 (live) and
// media 2.
BRISEL_API bool kpx_player_setOutputFile(IKpx2Player** h, const char* path, bool audioOnly);
BRISEL_API bool kpx_player_setOutputRtmp(IKpx2Player** h, const char* url);
BRISEL_API bool kpx_player_setOutputRawf(IKpx2Player** h, const char* path, bool audio);
BRISEL_API bool kpx_player_setVideoCrop(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setTimestamp(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setMixSoleVideo(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setScaleScreenv(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setScreenAsMain(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setViewsBgImage(IKpx2Player** h, const char* imagePath);
BRISEL_API bool kpx_player_setVideoBgImage(IKpx2Player** h, const char* imagePath);
BRISEL_API bool kpx_player_setVideoBitrate(IKpx2Player** h, int bitrate);
BRISEL_API bool kpx_player_setCodecThreadNum(IKpx2Player** h, int count);
BRISEL_API bool kpx_player_setVideoKeyframeSpan(IKpx2Player** h, int ms);
BRISEL_API bool kpx_player_setViewsBgColor(IKpx2Player** h, unsigned rgba);
BRISEL_API bool kpx_player_setOutputVCodec(IKpx2Player** h, int codec);
BRISEL_API bool kpx_player_setOutputACodec(IKpx2Player** h, const vexo::ovk::AudioCodecInst* codec);
BRISEL_API bool kpx_player_setMostCompatibility(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setVideoCombinedData(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_setAudioAloneOutput(IKpx2Player** h, bool on);
BRISEL_API bool kpx_player_addOutput(IKpx2Player** h, const char* name, int outputType, int outputMedia);
BRISEL_API bool kpx_player_removeOutput(IKpx2Player** h, int outputType, int outputMedia);
BRISEL_API bool kpx_player_transfer(IKpx2Player** h, TransferProgressCb progress, int cpuLevel);
}
