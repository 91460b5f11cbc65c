#pragma once
// A room's live broadcast as the meeting server plays it: once the web service has made a live,
// the room's focus video (the picture of the participant the room data "meeting_focusVideo"
// names) is pushed as FLV over RTMP to the live's push address, in real time, until it is
// stopped. Only rtmp:// addresses; the address's stream key never reaches the log.
#include <functional>
#include <string>

#include "ovkengine/ovk_export.h"
#include "ovkengine/ovk_room.h"
#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

// Starts the push of a joined room. The outcome arrives once through done, posted to the
// thread that called IOVKEngine::init: 0 once the server took the stream, kErrConnection when
// it could not be reached or did not take it within timeoutMs. The call itself answers
// kErrInvalidParam for an address that is not rtmp://, kErrNotJoined for a room not joined and
// kErrAlreadyPublished while the room pushes already.
OVKENGINE_API Result startRoomLive(IRoom* room, const std::string& publishUrl, std::function<void(Result)> done,
                                   int timeoutMs = 10000);
// Ends the push of the room with that id (a pending outcome is not reported) without waiting for
// the network: a connect or write in progress is interrupted; kErrNotPublished when it pushes
// nothing. By id: the room may have been released already.
OVKENGINE_API Result stopRoomLive(const RoomId& roomId);
// Whether the room pushes and the server has taken the stream.
OVKENGINE_API bool isRoomLive(IRoom* room);

}  // namespace ovk
}  // namespace vexo
