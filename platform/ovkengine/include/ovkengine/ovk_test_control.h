#pragma once
// Control of the simulated engine, for tests and the demo: its clock, the participants it
// simulates and what they do, forced results, injected connection troubles, and the log of
// every engine call. Not part of the engine's interface for the client's meeting code.
//
// Clock: the simulation runs on its own clock. By default the clock follows real time (a
// 20 ms Qt timer on the thread that called init advances it). A test switches to the manual
// clock and drives it with advance(); nothing then happens by itself, and no test sleeps.
// Callbacks are posted to the Qt event loop of the init thread; deliverPending() runs them.
//
// Demo: the environment variable OVK_DEMO_PARTICIPANTS=<n> (1..12), or setDemoParticipants,
// puts n simulated participants into every room the local user joins: they join one after
// the other, publish a camera, open the microphone, speak with changing levels and greet the
// room in the chat.

#include <functional>
#include <string>
#include <vector>

#include "ovkengine/ovkengine.h"

namespace vexo {
namespace ovk {
namespace test {

// ---- clock -------------------------------------------------------------------------------
OVKENGINE_API void setManualClock(bool manual);
OVKENGINE_API bool isManualClock();
// Moves the clock forward by ms, running every simulated event that falls due, in time order
// (participant steps, frame pacing, audio levels, statistics, keep-alive checks).
OVKENGINE_API void advance(int64 ms);
// Simulated time in ms since the engine library was loaded.
OVKENGINE_API int64 now();
// Runs the posted callbacks (also those posted while running) and returns how many ran.
OVKENGINE_API int deliverPending();
OVKENGINE_API int pendingCallbacks();
// Runs action on the simulated clock after delayMs (on the init thread).
OVKENGINE_API void schedule(int64 delayMs, std::function<void()> action);

// ---- whole engine ------------------------------------------------------------------------
// Back to the state of a fresh process: engine released, rooms, devices, forced results, call
// log and settings reset (the clock mode stays).
OVKENGINE_API void reset();

// ---- forced results ----------------------------------------------------------------------
// The next `times` calls named `call` answer `code` (times < 0: every call until cleared).
// Names are "Interface::method" for calls ("IRoom::join", "IMVideo::subscribe") and the
// listener method for asynchronous outcomes ("onJoinResult", "onInitResult",
// "onPublishLocalResult", "onSubscribeResult", "OnStartResult", "onApplyCtrlResult", ...).
OVKENGINE_API void forceResult(const std::string& call, int code, int times = 1);
OVKENGINE_API void clearForcedResults();

// ---- call log ----------------------------------------------------------------------------
// Every call the client makes into the engine, in order, except the media inputs that run
// per frame or per audio block (FakeVideoCapturer::InputFrame, FakeAudioCapturer::InputAudio,
// IVideoRenderSink::renderFrame) and the capturers' state queries. At most the last 20000.
struct CallRecord {
  int64 time = 0;      // simulated clock
  std::string name;    // "Interface::method"
  std::string args;    // "name=value" pairs joined by ", "; passwords and tokens as "***"
};
OVKENGINE_API std::vector<CallRecord> callLog();
OVKENGINE_API std::vector<CallRecord> callsNamed(const std::string& name);
OVKENGINE_API void clearCallLog();

// ---- demo --------------------------------------------------------------------------------
// n simulated participants in every joined room; -1 reads OVK_DEMO_PARTICIPANTS again.
OVKENGINE_API void setDemoParticipants(int count);
OVKENGINE_API int demoParticipants();

// ---- rooms -------------------------------------------------------------------------------
// Room settings take effect for joins from then on; the room need not be obtained yet.
OVKENGINE_API int setRoomPassword(const RoomId& roomId, const std::string& password);
OVKENGINE_API int setRoomLocked(const RoomId& roomId, bool locked);
// Makes a participant (or the local user) the host, as the server would.
OVKENGINE_API int setHost(const RoomId& roomId, const UserId& userId);
// Sends statuses to the room listener one after the other, intervalMs apart (the first at
// once on the simulated clock).
OVKENGINE_API int injectConnectionStatus(const RoomId& roomId, const std::vector<int>& statuses, int64 intervalMs);
// The same for the engine listener's session connection.
OVKENGINE_API int injectEngineConnectionStatus(const std::vector<int>& statuses, int64 intervalMs);
OVKENGINE_API int injectTokenExpired(int reason);
// A notice about a call to a room device, carrying the room's real id.
OVKENGINE_API int injectOutgoingInviteStatus(const RoomId& roomId, OutgoingInviteType type, const RoomId& realRoomId,
                                             const std::string& addr, OutgoingStatus status, const std::string& msg);
// A keep-alive time-out notice as the server sends it.
OVKENGINE_API int injectKeepAliveTimeout(const RoomId& roomId, const UserId& userId, int mediaType,
                                         const DeviceId& deviceId, int ssrc);
// A stalled stream sends no frames; once the keep-alive time passes without a frame while it
// is subscribed, the room listener gets onStreamKeepAliveTimeoutNotify (once per stall).
OVKENGINE_API int setStreamStalled(const RoomId& roomId, const DeviceId& deviceId, bool stalled);
OVKENGINE_API void setKeepAliveTimeout(int64 ms);   // default 10000
// The loss figures (percent) the room's statistics report from their next refresh on; -1 for
// either goes back to the simulated figures. 1008 for a room never obtained.
OVKENGINE_API int setNetworkLoss(const RoomId& roomId, int downLoss, int upLoss);

// ---- local devices -----------------------------------------------------------------------
// The simulated computer has one camera ("local-camera-0", "Simulated Camera"), one
// microphone and one speaker. Plugging posts the device listeners' notices.
OVKENGINE_API int plugCamera(const Camera& camera);
OVKENGINE_API int unplugCamera(const DeviceId& id);
OVKENGINE_API int setCameraBusy(const DeviceId& id, bool busy);
OVKENGINE_API int plugMicrophone(const Microphone& microphone);
OVKENGINE_API int unplugMicrophone(const DeviceId& id);
OVKENGINE_API int plugSpeaker(const Speaker& speaker);
OVKENGINE_API int unplugSpeaker(const DeviceId& id);

// ---- participants ------------------------------------------------------------------------
struct ParticipantOptions {
  std::string platform = "win";
  bool camera = true;       // publishes a camera on joining
  bool microphone = true;   // opens the microphone on joining
};

// What a simulated participant does. arg and arg2 as noted.
enum class Action {
  Join,             // arg: name, arg2: platform ("win" when empty; a participant added with
                    // addParticipant has joined already)
  Leave,            // arg: reason (decimal, default 0)
  PublishCamera,
  UnpublishCamera,
  OpenMicrophone,
  MuteMicrophone,
  UnmuteMicrophone,
  CloseMicrophone,
  SetAudioLevel,    // arg: level 0..100 (the participant's base level)
  Chat,             // arg: text
  PrivateChat,      // arg: text, arg2: recipient (default: the local user)
  RaiseHand,        // user data {"handup":true}
  LowerHand,        // user data {}
  SetUserData,      // arg: user data
  Rename,           // arg: new name
  ShareScreen,      // arg: screen name (default "Desktop 1")
  StopScreen,
  CreateBoard,      // arg: board name; the board is created and shared
  RemoveBoard,      // arg: board id (default: the participant's first board)
  Annotate,         // arg: board id, arg2: annotation text
  ApplyControl,     // asks the local user (who shares) for control
  CancelApply,
  StopControl,      // the controlled participant ends the local user's control
  InviteControl,    // the participant (sharing a desktop) invites the local user to control
  WriteAppData,     // arg: key, arg2: value (host rules apply)
  SendPublicData,   // arg: data
  SendPrivateData,  // arg: data (to the local user)
  CloseRoom,        // the participant (host) ends the meeting
  KickLocalUser,    // the participant (host) removes the local user; arg: reason (808)
};

// Adds a participant who joins the room at once (the room need not be joined by the local
// user yet). 1008 for an empty or duplicate id.
OVKENGINE_API int addParticipant(const RoomId& roomId, const UserId& userId, const std::string& name,
                                 const ParticipantOptions& options = ParticipantOptions());
OVKENGINE_API int removeParticipant(const RoomId& roomId, const UserId& userId, int reason = 0);
// Lets the participant act now; the result is what the room answered (0, or a result code
// such as 1030 for a host-only room-data key).
OVKENGINE_API int participantDo(const RoomId& roomId, const UserId& userId, Action action,
                                const std::string& arg = std::string(), const std::string& arg2 = std::string());

// A script: each step runs at atMs on the simulated clock, counted from runScript.
struct ScriptStep {
  int64 atMs = 0;
  UserId userId;
  std::string action;   // an Action name in lower case with underscores: "join", "chat",
                        // "private_chat", "raise_hand", "publish_camera", "write_app_data", ...
  std::string arg;
  std::string arg2;
};
// 1008 (and nothing scheduled) when a step names an unknown action.
OVKENGINE_API int runScript(const RoomId& roomId, const std::vector<ScriptStep>& steps);
// The name's Action; false for an unknown name.
OVKENGINE_API bool actionFromName(const std::string& name, Action& out);

// How a participant answers remote-control requests of the local user (apply and invite):
// rv 1 grants, 2 refuses, 4001/4000 let it time out; after delayMs.
OVKENGINE_API int setRemoteControlAnswer(const RoomId& roomId, const UserId& userId, int rv, int64 delayMs);

struct ParticipantState {
  User user;
  MicrophoneStatus microphone = ms_unknown;
  int level = 0;
  bool cameraPublished = false;
  DeviceId cameraId;
  bool screenPublished = false;
  DeviceId screenId;
  // What reached the participant, one entry each: "public_data:<from>:<data>",
  // "private_data:<from>:<data>", "chat:<from>:<text>", "private_chat:<from>:<text>",
  // "kicked:<reason>", "request_open_camera", "request_close_camera", "control_granted",
  // "control_refused", "control_invited", "control_stopped:<by>".
  std::vector<std::string> inbox;
};
OVKENGINE_API bool participantState(const RoomId& roomId, const UserId& userId, ParticipantState& out);

// ---- live streams ------------------------------------------------------------------------
// The meeting server's side of a live: the room's focus video (the picture of the participant
// the room data "meeting_focusVideo" names) is pushed as FLV over RTMP to publishUrl, in real
// time on a thread of its own, until stopLivePush. 1008 for an address that is not rtmp://,
// 1021 while the room already pushes.
OVKENGINE_API int startLivePush(const RoomId& roomId, const std::string& publishUrl);
// Ends the stream without waiting for its thread (a connect or write the network holds up is
// interrupted); 1015 when the room pushes nothing.
OVKENGINE_API int stopLivePush(const RoomId& roomId);
// Stopped pushes whose threads have not ended yet.
OVKENGINE_API int livePushesEnding();
// Frames the room's push has sent; -1 when none runs or it could not reach the server.
OVKENGINE_API int64 livePushFrames(const RoomId& roomId);

// ---- render views ------------------------------------------------------------------------
// Frames a render view's stream has drawn, and its last picture as 0xAARRGGBB pixels.
OVKENGINE_API uint64 renderedFrames(IVideoRenderView* view, int streamId);
OVKENGINE_API bool lastRenderedPicture(IVideoRenderView* view, int streamId, std::vector<uint32>& argb, int& width,
                                       int& height);

// ---- local screen share ----------------------------------------------------------------------
// What the room's other participants receive of the local user's screen share: the number of
// pictures sent since it was published, and the last one as 0xAARRGGBB pixels. 0 and false
// while the room shares nothing.
OVKENGINE_API uint64 sentScreenFrames(const RoomId& roomId);
OVKENGINE_API bool lastSentScreenPicture(const RoomId& roomId, std::vector<uint32>& argb, int& width, int& height);
// The screens the share sources list and the annotation overlay is placed on, as rectangles of
// the virtual desktop (the first is the primary screen), in place of the display's own: a test
// display has one screen. Photographs still come from the display. Empty (and reset) gives the
// display's screens back.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};
OVKENGINE_API void setScreens(const std::vector<ScreenArea>& screens);

// ---- stream exports ------------------------------------------------------------------------
// Makes every picture an export encodes take ms longer (real time), as on a machine too busy to
// encode an export's pictures at their pace. ms <= 0 restores full speed.
OVKENGINE_API void setExportPictureDelay(int64 ms);

// ---- RTSP client ---------------------------------------------------------------------------
// How long the RTSP client waits for the server's answer and for each packet (real time; the
// simulated clock does not drive the network). ms <= 0 restores the default of 5000.
OVKENGINE_API void setRtspTimeout(int64 ms);
// Whether the client takes an address (start answers kErrInvalidParam to one it does not).
OVKENGINE_API bool rtspAddressValid(const std::string& address);
// The client's handling of a camera's stream, on a stream held in memory instead of the network:
// its picture and sound streams chosen and decoded, pictures turned into I420 and sound into
// 16-bit PCM as they go to the capturers. The number of pictures and sound blocks made; -1 when
// the bytes are no stream.
OVKENGINE_API int decodeRtspStream(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovk
}  // namespace vexo
