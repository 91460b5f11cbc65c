#pragma once
// A meeting room.

#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

class OVKENGINE_API IRoom {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onJoinResult(Result result) {}
    // The local user was removed from the room: reason is a LeaveReason (808 kicked out,
    // 809 meeting ended), fromId the participant who did it.
    virtual void onLeaveIndication(Result reason, const UserId& fromId) {}
    // Client messages of other participants; data is NUL-terminated after len bytes.
    virtual void onPublicData(const char* data, uint32 len, const UserId& fromId) {}
    virtual void onPrivateData(const char* data, uint32 len, const UserId& fromId) {}
    // Room data: every accepted write reaches every member, the writer included. The writer's
    // id can be read with getAppDataWriter(key) while the notice is handled. After a join
    // the data written before it arrives the same way, one notice per key.
    virtual void onAppDataNotify(const String& key, const String& value) {}
    virtual void onRoomStatusNotify(RoomStatus status) {}
    virtual void onConnectionStatus(ConnectionStatus status) {}
    // A call to a room device changed; roomId is the room's real id.
    virtual void onOutgoingInviteStatusNotify(OutgoingInviteType type, std::string roomId, std::string addr,
                                              OutgoingStatus status, std::string msg) {}
    // A stream the local user receives has sent nothing for the keep-alive time.
    virtual void onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                                std::string deviceId, int ssrc) {}
    virtual ~IListener() {}
  };

  // The room object of a room id: the same object for the same id until it is released; null
  // for an empty id, an id longer than 128 bytes or before init.
  static IRoom* obtain(const RoomId& roomId);

  // Leaves the room when joined and frees the room and its modules; the pointer and the
  // module pointers are invalid afterwards and no further callback arrives.
  virtual void release() = 0;
  virtual void setListener(IListener* listener) = 0;
  // Joins as self (user id required, 128 bytes at most; user name 256 bytes at most) with
  // the meeting password; flags must be 0. 0: accepted, outcome in onJoinResult: 0 joined,
  // 438 wrong password, 1013 locked, 1040 connection failed.
  virtual Result join(const User& self, const std::string& password, int flags) = 0;
  // Leaves the room; other participants see the reason. No callback to the local listener.
  virtual Result leave(int reason) = 0;
  // Ends the meeting for everybody (host only, 1030 otherwise).
  virtual Result close() = 0;
  // Removes a participant (host only, 1030 otherwise; 1031 for an unknown user, 1008 for
  // the local user).
  virtual Result kickoutUser(int reason, const UserId& userId) = 0;
  virtual const RoomId& getRoomId() const = 0;
  // Client messages to all other participants or one of them; 64 KiB at most (1008).
  virtual Result sendPublicData(const char* data, uint32 len) = 0;
  virtual Result sendPrivateData(const char* data, uint32 len, const UserId& to) = 0;
  // Room data. The keys meeting_host, meeting_lecturer, meeting_muteAudioAll,
  // meeting_forbiddenCameraAll, meeting_lock and meeting_serverRecord are accepted only from
  // the current host (1030 otherwise); while the room has no host, a participant may write
  // meeting_host with its own id to become host. Keys up to 256 bytes, values up to 4 KiB.
  virtual Result updateAppData(const String& key, const String& value) = 0;
  // Whether a stop of a stream that is already gone (1015) may be taken as done.
  virtual bool isStopErrorIgnorable() = 0;
  virtual void setStopErrorIgnorable(bool ignorable) = 0;
  // Statistics; refreshed once a second while joined.
  virtual const RoomStats& getRoomStats() = 0;
  virtual const MediaStats& getMediaStats(const DeviceId& deviceId) = 0;
  // Room options (RoomOption): the text form for text options, the pointer form for the
  // others. 1008 for an unknown key, a wrong form, a null pointer or a value out of range.
  virtual Result setOption(int key, const std::string& value) = 0;
  virtual Result setOption(int key, const void* value) = 0;
  // The option's value as text ("" when never set).
  virtual std::string getOption(int key) = 0;

  // Room data as last written, and who wrote it ("" when the key was never written).
  virtual String getAppData(const String& key) = 0;
  virtual UserId getAppDataWriter(const String& key) = 0;
  // The room's host at the moment the value was written, before a write of meeting_host took
  // effect ("" when the room had none); while a notice is handled, that notice's.
  virtual UserId getAppDataHost(const String& key) = 0;
  // The current host ("" while there is none).
  virtual UserId getHostId() = 0;
  virtual RoomStatus getRoomStatus() = 0;

 protected:
  virtual ~IRoom() {}
};

}  // namespace ovk
}  // namespace vexo
