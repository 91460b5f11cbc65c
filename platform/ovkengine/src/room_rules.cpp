// Real clients of this system close their microphone when the host mutes the room and their
// camera when he forbids cameras; the simulated participants do the same, so that what the
// host's buttons show matches what the room hears and sees. Unlike a real client, a simulated
// participant has nobody to reopen his devices, so the release gives back what the rule took.
// Only an open microphone is the rule's to take, as only a published camera is: one the host had
// muted is silent already and stays muted through the rule and its release.
#include "room_rules.h"

#include "ovkengine/ovk_test_control.h"

namespace vexo {
namespace ovk {
namespace sim {
namespace {

const char kMuteAllKey[] = "meeting_muteAudioAll";
const char kForbidCamerasKey[] = "meeting_forbiddenCameraAll";

bool ruleOn(const ServerRoom& s, const char* key) {
  auto it = s.appData.find(key);
  return it != s.appData.end() && it->second.first == "true";
}

}  // namespace

void obeyRoomData(ServerRoom& s, const String& key, const String& value) {
  const bool mute = key == kMuteAllKey;
  const bool cameras = key == kForbidCamerasKey;
  if (!mute && !cameras) return;
  const bool on = value == "true";
  std::vector<UserId> ids;
  for (const SimUser& u : s.users)
    if (!u.local && u.user.userId != s.hostId) ids.push_back(u.user.userId);
  for (const UserId& id : ids) {
    SimUser* u = s.find(id);
    if (!u) continue;
    if (mute && on && u->mic == ms_opened) {
      u->micClosedByRule = true;
      test::participantDo(s.id, id, test::Action::CloseMicrophone);
    } else if (mute && !on && u->micClosedByRule) {
      u->micClosedByRule = false;
      test::participantDo(s.id, id, test::Action::OpenMicrophone);
    } else if (cameras && on && u->cameraPublished) {
      u->cameraStoppedByRule = true;
      test::participantDo(s.id, id, test::Action::UnpublishCamera);
    } else if (cameras && !on && u->cameraStoppedByRule) {
      u->cameraStoppedByRule = false;
      test::participantDo(s.id, id, test::Action::PublishCamera);
    }
  }
}

void applyRoomRules(const ServerRoom& s, SimUser& u) {
  if (u.local || u.user.userId == s.hostId) return;
  if (ruleOn(s, kMuteAllKey) && u.mic == ms_opened) {
    u.mic = ms_closed;
    u.micClosedByRule = true;
  }
  if (ruleOn(s, kForbidCamerasKey) && u.cameraPublished) {
    u.cameraPublished = false;
    u.cameraStoppedByRule = true;
  }
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
