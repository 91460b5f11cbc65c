/*
 * Binds the media library's functions into one constant table that callers share by reference.
 */
#include "KpxPlayerFunctions.h"

#include "converter/kpx_player_api.h"

namespace kpx {

const PlayerFunctions& libraryFunctions()
{
    // Filled by position: the four setters in the middle share one signature, so a swapped pair
    // would still compile.
    static const PlayerFunctions functions = {
        kpx_player_create,      kpx_player_setOutputFile,   kpx_player_setUserData,
        kpx_player_setVideoCrop, kpx_player_setTimestamp,   kpx_player_setMixSoleVideo,
        kpx_player_setScaleScreenv, kpx_player_transfer,    kpx_player_isTransferring,
        kpx_player_cancel,      kpx_player_destroy,
    };
    return functions;
}

}  // namespace kpx
