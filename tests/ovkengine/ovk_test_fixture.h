#pragma once
// Shared fixture of the engine tests: a Qt application, a listener that records every callback
// with the thread it arrived on, and a joined room.

#include <gtest/gtest.h>

#include <QThread>

#include <string>
#include <vector>

#include "ovkengine/ovk_test_control.h"
#include "ovkengine/ovkengine.h"

namespace ovktest {

using namespace vexo::ovk;

// Records every callback as one line of text; `inside` marks a call in progress, so that a
// callback arriving from inside an engine call is seen.
class Recorder : public IOVKEngine::IListener,
                 public IRoom::IListener,
                 public IMUserManager::IListener,
                 public IMAudio::IListener,
                 public IAudioDevice::IListener,
                 public IMVideo::IListener,
                 public ICameraDevice::IListener,
                 public IMScreen::IListener,
                 public IMChat::IListener,
                 public IMWhiteboard::IListener,
                 public IMAnnotationInternal::IListener,
                 public IRemoteCtrllor::IListener,
                 public IRemoteEnd::IListener {
 public:
  std::vector<std::string> events;
  std::vector<QThread*> threads;
  bool inside = false;
  int callbacksInside = 0;
  IRoom* room = nullptr;   // for the writer of room data

  void add(const std::string& e);
  // The events that start with prefix.
  std::vector<std::string> with(const std::string& prefix) const;
  bool has(const std::string& e) const;
  void clear() {
    events.clear();
    threads.clear();
  }

  // engine
  void onInitResult(Result r) override { add("onInitResult:" + std::to_string(r)); }
  void onUninitResult(Result r) override { add("onUninitResult:" + std::to_string(r)); }
  void onGetRoomResult(uint32, Result r, const RoomInfo& i) override {
    add("onGetRoomResult:" + std::to_string(r) + ":" + i.roomId + ":" + std::to_string(i.usersCount));
  }
  void onFindRoomsResult(uint32, Result r, const RoomInfosType& l) override {
    add("onFindRoomsResult:" + std::to_string(r) + ":" + std::to_string(l.size()));
  }
  void onScheduleRoomResult(uint32, Result r, const RoomId& id) override {
    add("onScheduleRoomResult:" + std::to_string(r) + ":" + id);
  }
  void onCancelRoomResult(uint32, Result r, const RoomId& id) override {
    add("onCancelRoomResult:" + std::to_string(r) + ":" + id);
  }
  void onGetUsersCountResult(uint32, Result r, uint32 n, const RoomId& id) override {
    add("onGetUsersCountResult:" + std::to_string(r) + ":" + std::to_string(n) + ":" + id);
  }
  void onConnectionStatusNotify(ConnectionStatus s) override { add("onConnectionStatusNotify:" + std::to_string(s)); }
  void onTokenExpiredNotify(Result r) override { add("onTokenExpiredNotify:" + std::to_string(r)); }
  void onServerMessageNotify(const String& m) override { add("onServerMessageNotify:" + m); }

  // room
  void onJoinResult(Result r) override { add("onJoinResult:" + std::to_string(r)); }
  void onLeaveIndication(Result r, const UserId& from) override {
    add("onLeaveIndication:" + std::to_string(r) + ":" + from);
  }
  void onPublicData(const char* d, uint32 len, const UserId& from) override {
    add("onPublicData:" + std::string(d, len) + ":" + from + ":" + (d[len] == '\0' ? "nul" : "no-nul"));
  }
  void onPrivateData(const char* d, uint32 len, const UserId& from) override {
    add("onPrivateData:" + std::string(d, len) + ":" + from);
  }
  void onAppDataNotify(const String& k, const String& v) override {
    add("onAppDataNotify:" + k + "=" + v + ":" + (room ? room->getAppDataWriter(k) : std::string("?")));
  }
  void onRoomStatusNotify(RoomStatus s) override { add("onRoomStatusNotify:" + std::to_string(s)); }
  void onConnectionStatus(ConnectionStatus s) override { add("onConnectionStatus:" + std::to_string(s)); }
  void onOutgoingInviteStatusNotify(OutgoingInviteType t, std::string roomId, std::string addr, OutgoingStatus st,
                                    std::string msg) override {
    add("onOutgoingInviteStatusNotify:" + std::to_string(t) + ":" + roomId + ":" + addr + ":" + std::to_string(st) +
        ":" + msg);
  }
  void onStreamKeepAliveTimeoutNotify(std::string uid, std::string name, int type, std::string did, int) override {
    add("onStreamKeepAliveTimeoutNotify:" + uid + ":" + name + ":" + std::to_string(type) + ":" + did);
  }

  // users
  void onUserJoinNotify(const User& u) override { add("onUserJoinNotify:" + u.userId + ":" + u.userName); }
  void onUserLeaveNotify(int reason, const User& u) override {
    add("onUserLeaveNotifyReason:" + std::to_string(reason) + ":" + u.userId);
  }
  void onUserLeaveNotify(const User& u) override { add("onUserLeaveNotify:" + u.userId); }
  void onUserUpdateNotify(const User& u) override { add("onUserUpdateNotify:" + u.userId + ":" + u.userName); }
  void onUserDataNotify(const String& d, const UserId& from) override { add("onUserDataNotify:" + d + ":" + from); }

  // audio
  void onMicrophoneStatusNotify(MicrophoneStatus s, const UserId& from) override {
    add("onMicrophoneStatusNotify:" + std::to_string(s) + ":" + from);
  }
  void onAudioLevelMonitorNotify(const AudioInfo& info) override {
    lastLevels = info;
    add("onAudioLevelMonitorNotify");
  }
  void onOpenMicrophoneResult(Result r) override { add("onOpenMicrophoneResult:" + std::to_string(r)); }
  void onCloseMicrophoneResult(Result r) override { add("onCloseMicrophoneResult:" + std::to_string(r)); }
  void onMicrophonePlugin(const Microphone& m) override { add("onMicrophonePlugin:" + m.id); }
  void onMicrophonePlugout(const Microphone& m) override { add("onMicrophonePlugout:" + m.id); }
  void onMicrophoneVolumeChanged(uint32 v) override { add("onMicrophoneVolumeChanged:" + std::to_string(v)); }
  AudioInfo lastLevels;

  // video
  void onCameraStatusNotify(CameraStatus s, const DeviceId& id) override {
    add("onCameraStatusNotify:" + std::to_string(s) + ":" + id);
  }
  void onPublishCameraNotify(const Camera& c) override { add("onPublishCameraNotify:" + c.id + ":" + c.ownerId); }
  void onUnpublishCameraNotify(const Camera& c) override { add("onUnpublishCameraNotify:" + c.id); }
  void onSubscribeResult(Result r, const DeviceId& id) override {
    add("onSubscribeResult:" + std::to_string(r) + ":" + id);
  }
  void onUnsubscribeResult(Result r, const DeviceId& id) override {
    add("onUnsubscribeResult:" + std::to_string(r) + ":" + id);
  }
  void onPublishLocalResult(Result r, const DeviceId& id) override {
    add("onPublishLocalResult:" + std::to_string(r) + ":" + id);
  }
  void onUnpublishLocalResult(Result r, const DeviceId& id) override {
    add("onUnpublishLocalResult:" + std::to_string(r) + ":" + id);
  }
  void onCameraPlugin(const Camera& c) override { add("onCameraPlugin:" + c.id); }
  void onCameraPlugout(const Camera& c) override { add("onCameraPlugout:" + c.id); }

  // screen
  void onPublishScreenNotify(const ScreenWindow& s) override { add("onPublishScreenNotify:" + s.id + ":" + s.ownerId); }
  void onUnpublishScreenNotify(const ScreenWindow& s) override { add("onUnpublishScreenNotify:" + s.id); }
  void onSubscribeScreenResult(Result r, const DeviceId& id) override {
    add("onSubscribeScreenResult:" + std::to_string(r) + ":" + id);
  }
  void onPublishScreenResult(Result r, const DeviceId& id) override {
    add("onPublishScreenResult:" + std::to_string(r) + ":" + id);
  }
  void onUnpublishScreenResult(Result r, const DeviceId& id) override {
    add("onUnpublishScreenResult:" + std::to_string(r) + ":" + id);
  }

  // chat
  void onPublicMessage(const Message& m) override { add("onPublicMessage:" + m.fromId + ":" + m.fromName + ":" + m.text); }
  void onPrivateMessage(const Message& m) override { add("onPrivateMessage:" + m.fromId + ":" + m.text); }

  // whiteboard
  void onCreateBoardNotify(const Whiteboard& b) override { add("onCreateBoardNotify:" + b.id + ":" + b.ownerId); }
  void onRemoveBoardNotify(const BoardId& id) override { add("onRemoveBoardNotify:" + id); }
  void onShareBoardNotify(const Whiteboard& b) override { add("onShareBoardNotify:" + b.id); }
  void onCloseBoardNotify(const BoardId& id) override { add("onCloseBoardNotify:" + id); }
  void onSaveBmpNotify(Result r, const std::string&) override { add("onSaveBmpNotify:" + std::to_string(r)); }
  void onAnnotationAddNotifyStr(BoardId id, const std::string& a) override { add("onAnnotationAddNotifyStr:" + id + ":" + a); }

  // remote control
  void onApplyCtrlResult(std::string from, std::string to, int rv) override {
    add("onApplyCtrlResult:" + from + ":" + to + ":" + std::to_string(rv));
  }
  void onCancelCtrlResult(std::string from, std::string to, int rv) override {
    add("onCancelCtrlResult:" + from + ":" + to + ":" + std::to_string(rv));
  }
  void onStopCtrlbyControlEnd(std::string a, std::string b) override { add("onStopCtrlbyControlEnd:" + a + ":" + b); }
  void onInvitNotify(std::string a, std::string b, int rv) override {
    add("onInvitNotify:" + a + ":" + b + ":" + std::to_string(rv));
  }
  void onApplyCtrlNotify(std::string from, std::string to, int st) override {
    add("onApplyCtrlNotify:" + from + ":" + to + ":" + std::to_string(st));
  }
  void onCancelCtrlNotify(std::string from, std::string to, int st) override {
    add("onCancelCtrlNotify:" + from + ":" + to + ":" + std::to_string(st));
  }
  void onInvitResult(std::string a, std::string b, int st) override {
    add("onInvitResult:" + a + ":" + b + ":" + std::to_string(st));
  }
};

// Engine initialised on the manual clock, with every listener of one obtained room set.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the posted callbacks.
  void deliver() { test::deliverPending(); }
  // Obtains the room, registers the recorder everywhere and joins as "me"/"Me".
  IRoom* joinRoom(const std::string& roomId, const std::string& password = "");
  Recorder rec;
  IRoom* room = nullptr;
};

}  // namespace ovktest
