// The audio modules: the microphones and speakers the simulated machine offers with their
// volumes, and the microphone states of the self user and of others in the room, each step
// checked against the state it starts from before the room is told.

#include "module_support.h"

namespace vexo {
namespace ovk {
namespace sim {

// ---- audio devices ----------------------------------------------------------------------------

Result AudioDeviceImpl::getMicrophones(std::vector<Microphone>& out) {
  LOCK_AND_LOG("IAudioDevice::getMicrophones", "");
  // Replaces what out held. An empty list is still kOk here; only opening the microphone treats it
  // as an error.
  out = c.listMicrophones();
  return kOk;
}

Microphone AudioDeviceImpl::getMicrophone(const DeviceId& id) {
  LOCK_AND_LOG_VOID("IAudioDevice::getMicrophone", Args().s("id", id).str());
  // An empty id asks for the microphone in use.
  const DeviceId want = id.empty() ? c.currentMicrophone : id;
  for (const Microphone& m : c.listMicrophones())
    if (m.id == want) return m;
  // An id that matches nothing gives a default-constructed Microphone and no error, so the caller
  // has to look at the result.
  return Microphone();
}

Microphone AudioDeviceImpl::getCurrentMicrophone() {
  LOCK_AND_LOG_VOID("IAudioDevice::getCurrentMicrophone", "");
  return currentDevice(c.listMicrophones(), c.currentMicrophone);
}

Result AudioDeviceImpl::selectMicrophone(const DeviceId& id) {
  LOCK_AND_LOG("IAudioDevice::selectMicrophone", Args().s("id", id).str());
  return selectDevice(c.listMicrophones(), c.currentMicrophone, id);
}

DeviceId AudioDeviceImpl::getFakeMicrophoneId() {
  LOCK_AND_LOG_VOID("IAudioDevice::getFakeMicrophoneId", "");
  return Core::fakeMicrophoneId();
}

Result AudioDeviceImpl::getSpeakers(std::vector<Speaker>& out) {
  LOCK_AND_LOG("IAudioDevice::getSpeakers", "");
  out = c.speakers;
  return kOk;
}

Speaker AudioDeviceImpl::getCurrentSpeaker() {
  LOCK_AND_LOG_VOID("IAudioDevice::getCurrentSpeaker", "");
  return currentDevice(c.speakers, c.currentSpeaker);
}

Result AudioDeviceImpl::selectSpeaker(const DeviceId& id) {
  LOCK_AND_LOG("IAudioDevice::selectSpeaker", Args().s("id", id).str());
  return selectDevice(c.speakers, c.currentSpeaker, id);
}

Result AudioDeviceImpl::setMicrophoneVolume(uint32 volume) {
  LOCK_AND_LOG("IAudioDevice::setMicrophoneVolume", Args()("volume", volume).str());
  // The type is unsigned, so only the upper end needs a check. A refused volume changes nothing
  // and sends no notice.
  if (volume > kMaxVolume) return kErrInvalidParam;
  // The volume lives in Core and not in the room: the device objects of all rooms share it, while
  // the notice goes out through this room only.
  c.micVolume = volume;
  // Sent even when the volume is the same as before. The value is captured by copy, so each notice
  // carries the volume of its own call.
  room->notifyAudioDevice([volume](IListener* l) { l->onMicrophoneVolumeChanged(volume); });
  return kOk;
}

Result AudioDeviceImpl::setSpeakerVolume(uint32 volume) {
  LOCK_AND_LOG("IAudioDevice::setSpeakerVolume", Args()("volume", volume).str());
  if (volume > kMaxVolume) return kErrInvalidParam;
  c.speakerVolume = volume;
  room->notifyAudioDevice([volume](IListener* l) { l->onSpeakerVolumeChanged(volume); });
  return kOk;
}

int AudioDeviceImpl::getVolume() {
  LOCK_AND_LOG_VOID("IAudioDevice::getVolume", "");
  // This is the microphone's volume; the speaker's has its own getter below.
  return int(c.micVolume);
}

int AudioDeviceImpl::getSpeakerVolume() {
  LOCK_AND_LOG_VOID("IAudioDevice::getSpeakerVolume", "");
  return int(c.speakerVolume);
}

// ---- audio ------------------------------------------------------------------------------------

bool AudioImpl::isSelf(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMAudio::isSelf", Args().s("userId", userId).str());
  // The test for an empty id keeps it from matching a self user whose id is still empty.
  return !userId.empty() && userId == room->self.userId;
}

// One step of the local microphone. from1/from2: the statuses the step starts from
// (ms_unknown: any); openResult/closeResult: which result notice follows.
Result AudioImpl::setLocalMic(const char* call, MicrophoneStatus from1, MicrophoneStatus from2, MicrophoneStatus to,
                              bool openResult, bool closeResult) {
  LOCK_AND_LOG(call, "");
  // selfUser gives null when the self user is not in the room, so every local step needs a joined
  // room.
  SimUser* me = room->selfUser();
  if (!me) return kErrNotJoined;
  // Applies to openMicrophone only: unmuting also ends in ms_opened but passes openResult as false
  // and skips the device check.
  if (to == ms_opened && openResult && c.listMicrophones().empty()) return kErrNoDevice;
  // Muting passes ms_opened for both statuses, so it fails with kErrInvalidStatus on a microphone
  // that is closed or already muted. Opening and closing pass ms_unknown and start from any
  // status.
  if (from1 != ms_unknown && me->mic != from1 && me->mic != from2) return kErrInvalidStatus;
  Result outcome = kOk;
  // A forced failure leaves the status as it was. The method still returns kOk, and the failure
  // travels in the result notice.
  if (openResult) outcome = c.takeForced("onOpenMicrophoneResult").value_or(kOk);
  if (closeResult) outcome = c.takeForced("onCloseMicrophoneResult").value_or(kOk);
  // Must be worked out before the status is overwritten. Opening a microphone that is already open
  // gives false here, so the listener gets the result notice without a status notice.
  const bool changed = outcome == kOk && me->mic != to;
  if (outcome == kOk) me->mic = to;
  const UserId self = room->selfId();
  // Captures copies, so the notice does not depend on the user entry any more. The status change
  // is told before the result.
  room->notifyAudio([=](IListener* l) {
    if (changed) l->onMicrophoneStatusNotify(to, self);
    if (openResult) l->onOpenMicrophoneResult(outcome);
    if (closeResult) l->onCloseMicrophoneResult(outcome);
  });
  return kOk;
}

// Also takes a muted microphone straight to ms_opened, as no starting status is required.
Result AudioImpl::openMicrophone() { return setLocalMic("IMAudio::openMicrophone", ms_unknown, ms_unknown, ms_opened, true, false); }
Result AudioImpl::closeMicrophone() { return setLocalMic("IMAudio::closeMicrophone", ms_unknown, ms_unknown, ms_closed, false, true); }
// Sends no result notice: success shows as a status notice, and a wrong starting status as the
// return value.
Result AudioImpl::muteMicrophone() { return setLocalMic("IMAudio::muteMicrophone", ms_opened, ms_opened, ms_muted, false, false); }
Result AudioImpl::unmuteMicrophone() { return setLocalMic("IMAudio::unmuteMicrophone", ms_muted, ms_muted, ms_opened, false, false); }

MicrophoneStatus AudioImpl::getMicrophoneStatus() {
  LOCK_AND_LOG_VOID("IMAudio::getMicrophoneStatus", "");
  const SimUser* me = room->selfUser();
  // Outside a room the own microphone counts as closed, while the overload for a given user
  // answers ms_unknown.
  return me ? me->mic : ms_closed;
}

MicrophoneStatus AudioImpl::getMicrophoneStatus(const UserId& userId) {
  LOCK_AND_LOG_VOID("IMAudio::getMicrophoneStatus", Args().s("userId", userId).str());
  // The server room is consulted only while joined. Not being joined and an unknown user give the
  // same ms_unknown.
  const SimUser* u = room->joined() ? room->server().find(userId) : nullptr;
  return u ? u->mic : ms_unknown;
}

Result AudioImpl::remoteMic(const char* call, const UserId& userId, MicrophoneStatus required, MicrophoneStatus to) {
  LOCK_AND_LOG(call, Args().s("userId", userId).str());
  if (!room->joined()) return kErrNotJoined;
  ServerRoom& s = room->server();
  // The own microphone is refused even for the host; it goes through setLocalMic.
  if (userId == room->selfId()) return kErrInvalidParam;
  // The host check precedes the lookup, so a participant who is not the host gets kErrNotPermitted
  // even for a user who is not there.
  if (s.hostId != room->selfId()) return kErrNotPermitted;
  SimUser* u = s.find(userId);
  if (!u) return kErrUserNotFound;
  // The step must start from exactly the required status, so a repeated call fails instead of
  // sending a second notice.
  if (u->mic != required) return kErrInvalidStatus;
  // What the host sets under a rule is his: the rule's release does not undo it.
  u->micClosedByRule = false;
  u->mic = to;
  // The status notice is the only one sent; the host learns the outcome of the request from the
  // return value.
  room->notifyAudio([to, userId](IListener* l) { l->onMicrophoneStatusNotify(to, userId); });
  return kOk;
}

Result AudioImpl::openRemoteMicrophone(const UserId& userId) {
  // Opens a closed microphone only. A muted one gives kErrInvalidStatus and needs
  // unmuteRemoteMicrophone.
  return remoteMic("IMAudio::openRemoteMicrophone", userId, ms_closed, ms_opened);
}
Result AudioImpl::muteRemoteMicrophone(const UserId& userId) {
  return remoteMic("IMAudio::muteRemoteMicrophone", userId, ms_opened, ms_muted);
}
Result AudioImpl::unmuteRemoteMicrophone(const UserId& userId) {
  return remoteMic("IMAudio::unmuteRemoteMicrophone", userId, ms_muted, ms_opened);
}

Result AudioImpl::startAudioLevelMonitor() {
  LOCK_AND_LOG("IMAudio::startAudioLevelMonitor", "");
  // Starting needs a joined room, but stopping does not, so the monitor can still be switched off
  // after leaving.
  if (!room->joined()) return kErrNotJoined;
  monitoring = true;
  return kOk;
}

Result AudioImpl::stopAudioLevelMonitor() {
  LOCK_AND_LOG("IMAudio::stopAudioLevelMonitor", "");
  // Stopping a monitor that is not running is no error.
  monitoring = false;
  return kOk;
}

bool AudioImpl::isAudioLevelMonitoring() {
  LOCK_AND_LOG_VOID("IMAudio::isAudioLevelMonitoring", "");
  return monitoring;
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
