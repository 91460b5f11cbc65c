/*
 * Turns engine callbacks into lines of text, so that tests compare strings and their order instead
 * of objects. The recorder is handed to the engine and to the modules of a room; its handlers
 * format their arguments and append to one shared list. A test acts on the engine, calls deliver()
 * to run what was posted, then searches the list with with() or has(). Calling clear() between
 * steps keeps earlier events out of the next comparison.
 */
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
  // Kept in order of arrival across all listeners, which lets a test check that the join result
  // precedes the user and camera notices.
  std::vector<std::string> events;
  // Parallel to events: threads[i] is the thread on which events[i] arrived.
  std::vector<QThread*> threads;
  // The recorder only reads this flag; the code that makes the engine call has to set it before
  // and reset it after.
  bool inside = false;
  // Counts the events added while inside was true. clear() does not reset it, so it adds up over
  // the whole test.
  int callbacksInside = 0;
  IRoom* room = nullptr;   // for the writer of room data

  // Handlers end here, directly or through record(). A new handler must do the same, or its event
  // misses the thread entry and the inside check.
  void add(const std::string& e);
  // Records name with its parts as one line, "name:part:part" (numbers in decimal).
  template <class... Parts>
  void record(const char* name, const Parts&... parts) {
    // The fold appends the parts from left to right. Parts are not escaped, so a colon within one
    // looks like a separator: camera id "camera:p1" with owner "p1" gives
    // "onPublishCameraNotify:camera:p1:p1".
    std::string line = name;
    ((line += ":" + text(parts)), ...);
    add(line);
  }
  // The events that start with prefix.
  std::vector<std::string> with(const std::string& prefix) const;
  // Compares the whole line: "onJoinResult:10" does not match "onJoinResult:1040", whereas with()
  // would accept it as a prefix.
  bool has(const std::string& e) const;
  // Empties both lists together so that their indexes keep matching; callbacksInside, lastLevels
  // and room keep their values.
  void clear() {
    events.clear();
    threads.clear();
  }

  // engine
  void onInitResult(Result r) override { record("onInitResult", r); }
  void onUninitResult(Result r) override { record("onUninitResult", r); }
  void onGetRoomResult(uint32, Result r, const RoomInfo& i) override {
    // The leading number of the callback is left out, here and in the other request results, so
    // expected lines need not know it.
    record("onGetRoomResult", r, i.roomId, i.usersCount);
  }
  void onFindRoomsResult(uint32, Result r, const RoomInfosType& l) override {
    // Records how many rooms were found, not which ones.
    record("onFindRoomsResult", r, l.size());
  }
  void onScheduleRoomResult(uint32, Result r, const RoomId& id) override { record("onScheduleRoomResult", r, id); }
  void onCancelRoomResult(uint32, Result r, const RoomId& id) override { record("onCancelRoomResult", r, id); }
  void onGetUsersCountResult(uint32, Result r, uint32 n, const RoomId& id) override {
    record("onGetUsersCountResult", r, n, id);
  }
  // The prefix "onConnectionStatus" matches this engine event as well as the room's own; add the
  // colon to select the room's alone.
  void onConnectionStatusNotify(ConnectionStatus s) override { record("onConnectionStatusNotify", s); }
  void onTokenExpiredNotify(Result r) override { record("onTokenExpiredNotify", r); }
  void onServerMessageNotify(const String& m) override { record("onServerMessageNotify", m); }

  // room
  void onJoinResult(Result r) override { record("onJoinResult", r); }
  void onLeaveIndication(Result r, const UserId& from) override { record("onLeaveIndication", r, from); }
  // Reads d[len], one byte past the payload, to record whether a terminating zero follows, so the
  // buffer must hold len + 1 readable bytes. "hello" from p1 becomes "onPublicData:hello:p1:nul".
  void onPublicData(const char* d, uint32 len, const UserId& from) override {
    add("onPublicData:" + std::string(d, len) + ":" + from + ":" + (d[len] == '\0' ? "nul" : "no-nul"));
  }
  // The length bounds the copy, so the data needs no terminating zero here.
  void onPrivateData(const char* d, uint32 len, const UserId& from) override {
    record("onPrivateData", std::string(d, len), from);
  }
  // The callback does not carry the writer, so the room is asked for it when the callback runs.
  // Without a room the writer is written as "?". A host claim by the local user reads
  // "onAppDataNotify:meeting_host=me:me".
  void onAppDataNotify(const String& k, const String& v) override {
    add("onAppDataNotify:" + k + "=" + v + ":" + (room ? room->getAppDataWriter(k) : std::string("?")));
  }
  void onRoomStatusNotify(RoomStatus s) override { record("onRoomStatusNotify", s); }
  void onConnectionStatus(ConnectionStatus s) override { record("onConnectionStatus", s); }
  void onOutgoingInviteStatusNotify(OutgoingInviteType t, std::string roomId, std::string addr, OutgoingStatus st,
                                    std::string msg) override {
    record("onOutgoingInviteStatusNotify", t, roomId, addr, st, msg);
  }
  void onStreamKeepAliveTimeoutNotify(std::string uid, std::string name, int type, std::string did, int) override {
    record("onStreamKeepAliveTimeoutNotify", uid, name, type, did);
  }

  // users
  void onUserJoinNotify(const User& u) override { record("onUserJoinNotify", u.userId, u.userName); }
  // Recorded under a name of its own to tell the two overloads apart. Kicking out p1 gives
  // "onUserLeaveNotifyReason:808:p1", then "onUserLeaveNotify:p1"; the prefix "onUserLeave" finds
  // both.
  void onUserLeaveNotify(int reason, const User& u) override { record("onUserLeaveNotifyReason", reason, u.userId); }
  void onUserLeaveNotify(const User& u) override { record("onUserLeaveNotify", u.userId); }
  void onUserUpdateNotify(const User& u) override { record("onUserUpdateNotify", u.userId, u.userName); }
  void onUserDataNotify(const String& d, const UserId& from) override { record("onUserDataNotify", d, from); }

  // audio
  void onMicrophoneStatusNotify(MicrophoneStatus s, const UserId& from) override {
    // The user id comes last, which lets a test pick out one user's events by the end of the line,
    // such as ":p".
    record("onMicrophoneStatusNotify", s, from);
  }
  void onAudioLevelMonitorNotify(const AudioInfo& info) override {
    // The levels are kept as an object and the line carries no values; a later notice overwrites
    // them, so only the latest can be examined.
    lastLevels = info;
    add("onAudioLevelMonitorNotify");
  }
  void onOpenMicrophoneResult(Result r) override { record("onOpenMicrophoneResult", r); }
  void onCloseMicrophoneResult(Result r) override { record("onCloseMicrophoneResult", r); }
  void onMicrophonePlugin(const Microphone& m) override { record("onMicrophonePlugin", m.id); }
  void onMicrophonePlugout(const Microphone& m) override { record("onMicrophonePlugout", m.id); }
  void onMicrophoneVolumeChanged(uint32 v) override { record("onMicrophoneVolumeChanged", v); }
  AudioInfo lastLevels;

  // video
  void onCameraStatusNotify(CameraStatus s, const DeviceId& id) override { record("onCameraStatusNotify", s, id); }
  void onPublishCameraNotify(const Camera& c) override { record("onPublishCameraNotify", c.id, c.ownerId); }
  void onUnpublishCameraNotify(const Camera& c) override { record("onUnpublishCameraNotify", c.id); }
  void onSubscribeResult(Result r, const DeviceId& id) override { record("onSubscribeResult", r, id); }
  void onUnsubscribeResult(Result r, const DeviceId& id) override { record("onUnsubscribeResult", r, id); }
  void onPublishLocalResult(Result r, const DeviceId& id) override { record("onPublishLocalResult", r, id); }
  void onUnpublishLocalResult(Result r, const DeviceId& id) override { record("onUnpublishLocalResult", r, id); }
  void onCameraPlugin(const Camera& c) override { record("onCameraPlugin", c.id); }
  void onCameraPlugout(const Camera& c) override { record("onCameraPlugout", c.id); }

  // screen
  void onPublishScreenNotify(const ScreenWindow& s) override { record("onPublishScreenNotify", s.id, s.ownerId); }
  void onUnpublishScreenNotify(const ScreenWindow& s) override { record("onUnpublishScreenNotify", s.id); }
  void onSubscribeScreenResult(Result r, const DeviceId& id) override { record("onSubscribeScreenResult", r, id); }
  void onPublishScreenResult(Result r, const DeviceId& id) override { record("onPublishScreenResult", r, id); }
  void onUnpublishScreenResult(Result r, const DeviceId& id) override { record("onUnpublishScreenResult", r, id); }

  // chat
  void onPublicMessage(const Message& m) override { record("onPublicMessage", m.fromId, m.fromName, m.text); }
  // Unlike the public message, this line has no sender name: just the id and the text.
  void onPrivateMessage(const Message& m) override { record("onPrivateMessage", m.fromId, m.text); }

  // whiteboard
  void onCreateBoardNotify(const Whiteboard& b) override { record("onCreateBoardNotify", b.id, b.ownerId); }
  void onRemoveBoardNotify(const BoardId& id) override { record("onRemoveBoardNotify", id); }
  void onShareBoardNotify(const Whiteboard& b) override { record("onShareBoardNotify", b.id); }
  void onCloseBoardNotify(const BoardId& id) override { record("onCloseBoardNotify", id); }
  // Only the result is recorded; the string argument is dropped.
  void onSaveBmpNotify(Result r, const std::string&) override { record("onSaveBmpNotify", r); }
  void onAnnotationAddNotifyStr(BoardId id, const std::string& a) override { record("onAnnotationAddNotifyStr", id, a); }

  // remote control
  void onApplyCtrlResult(std::string from, std::string to, int rv) override {
    record("onApplyCtrlResult", from, to, rv);
  }
  void onCancelCtrlResult(std::string from, std::string to, int rv) override {
    record("onCancelCtrlResult", from, to, rv);
  }
  void onStopCtrlbyControlEnd(std::string a, std::string b) override { record("onStopCtrlbyControlEnd", a, b); }
  void onInvitNotify(std::string a, std::string b, int rv) override { record("onInvitNotify", a, b, rv); }
  void onApplyCtrlNotify(std::string from, std::string to, int st) override {
    record("onApplyCtrlNotify", from, to, st);
  }
  void onCancelCtrlNotify(std::string from, std::string to, int st) override {
    record("onCancelCtrlNotify", from, to, st);
  }
  void onInvitResult(std::string a, std::string b, int st) override { record("onInvitResult", a, b, st); }

 private:
  // Chosen over the template for std::string parts. A plain C string would pick the template and
  // fail to compile, so handlers wrap it in std::string first.
  static std::string text(const std::string& s) { return s; }
  template <class T>
  static std::string text(const T& value) {
    // Unscoped enums promote to int, so statuses and results appear as numbers: kErrConnection is
    // recorded as "1040". A scoped enum would not compile here.
    return std::to_string(value);
  }
};

// Engine initialised on the manual clock, with every listener of one obtained room set.
class EngineTest : public ::testing::Test {
 protected:
  // Under the manual clock, timed callbacks need test::advance() before deliver(). With a gap of
  // 3000, advancing by 2999 brings nothing new and 1 more brings the second status.
  void SetUp() override;
  void TearDown() override;
  // Runs the posted callbacks.
  void deliver() { test::deliverPending(); }
  // Obtains the room, registers the recorder everywhere and joins as "me"/"Me".
  IRoom* joinRoom(const std::string& roomId, const std::string& password = "");
  // googletest builds a new fixture for each test, so no events carry over from one test to the
  // next.
  Recorder rec;
  // The room obtained last. joinRoom overwrites the pointer without releasing the old room, so
  // tests that join several rooms release each one first.
  IRoom* room = nullptr;
};

}  // namespace ovktest
