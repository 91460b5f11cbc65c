#pragma once
// The host's room-wide rules as the simulated participants keep them.
#include "sim_core.h"

namespace vexo {
namespace ovk {
namespace sim {

// A write of room data: the simulated participants follow "meeting_muteAudioAll" (microphones
// close) and "meeting_forbiddenCameraAll" (cameras stop); the release gives back what the rule
// took. The host keeps his own. Runs under the core's lock.
void obeyRoomData(ServerRoom& s, const String& key, const String& value);
// A participant who joins while a rule holds comes in under it.
void applyRoomRules(const ServerRoom& s, SimUser& u);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
