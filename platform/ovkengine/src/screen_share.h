#pragma once
// The pictures of the local screen share. While the local user publishes a screen or one of
// this program's windows, the engine photographs it at the room's screen frame rate and hands
// every picture to the render sinks attached to the share's device id and to the room's other
// participants (what they receive is kept for the test control). Everything here runs under
// Core::mu on the thread that called init, where the simulation's events run.

#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

// Starts photographing source for the room's published share deviceId (replacing a feed the
// room already had).
void startScreenFeed(RoomImpl* room, const ScreenWindow& source, const DeviceId& deviceId);
// Ends the room's feed; nothing when it has none.
void stopScreenFeed(RoomImpl* room);
// The room's feed runs for that device: the simulation's own test pattern must not draw it.
bool screenFeedRunning(RoomImpl* room, const DeviceId& deviceId);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
