#pragma once
// The converter functions the program drives, gathered in one table so that the window and its
// worker can be exercised against a converter of the test's making; the program itself uses
// kpx::libraryFunctions(), the media library's own functions.
class IKpx2Player;

namespace kpx {

using ProgressFn = void (*)(void* userData, int percent);

struct PlayerFunctions {
    IKpx2Player* (*create)(const char* path, bool isMemory);
    bool (*setOutputFile)(IKpx2Player** h, const char* path, bool audioOnly);
    void (*setUserData)(IKpx2Player** h, void* userData);
    bool (*setVideoCrop)(IKpx2Player** h, bool on);
    bool (*setTimestamp)(IKpx2Player** h, bool on);
    bool (*setMixSoleVideo)(IKpx2Player** h, bool on);
    bool (*setScaleScreenv)(IKpx2Player** h, bool on);
    bool (*transfer)(IKpx2Player** h, ProgressFn progress, int cpuLevel);
    bool (*isTransferring)(IKpx2Player** h);
    void (*cancel)(IKpx2Player** h);
    void (*destroy)(IKpx2Player** h);
};

// The media library's kpx_player_* functions.
const PlayerFunctions& libraryFunctions();

}  // namespace kpx
