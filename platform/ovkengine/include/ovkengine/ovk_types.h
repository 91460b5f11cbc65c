#pragma once
// Basic types, records, enumerations, option keys and result codes of the meeting engine.
//
// The engine here is an in-process simulation: it behaves like a meeting server with a few
// participants, so that every client step builds and runs on this machine. Every choice the
// client does not depend on (enumeration values, field names of records, result codes and
// their texts) is written down beside the declaration it concerns.

#include <cstdint>
#include <string>
#include <vector>

#include "ovkengine/ovk_export.h"

namespace vexo {

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int32_t int32;
typedef int64_t int64;

// Ids and texts cross the engine boundary as UTF-8 byte strings.
typedef std::string String;
typedef std::string RoomId;
typedef std::string UserId;
typedef std::string DeviceId;
typedef std::string BoardId;
typedef std::string AnnotationId;

// The user id that stands for every participant of a room (stream exporter: attachUser).
constexpr const char OVK_userId_allUser[] = "ovk_all_users";

namespace ovk {

using vexo::uint8;
using vexo::uint16;
using vexo::uint32;
using vexo::uint64;
using vexo::int32;
using vexo::int64;
using vexo::String;
using vexo::RoomId;
using vexo::UserId;
using vexo::DeviceId;
using vexo::BoardId;
using vexo::AnnotationId;

// Result of every engine call: 0 success, otherwise one of the codes below.
typedef int Result;

// A native window handle (the value of QWidget::winId()).
typedef uintptr_t NativeWindow;

// Result codes. 1001..1015 follow the media libraries' numbering; the rest are the engine's.
enum ResultCode {
  kOk = 0,
  kErrWrongPassword = 438,     // the meeting password does not match (a join result)
  kErrFailed = 1001,           // set-up failed or not supported
  kErrInvalidStatus = 1002,    // the call does not fit the current state
  kErrNotInitialized = 1003,   // the engine is not initialised
  kErrNotJoined = 1004,        // the room has not been joined
  kErrNoCapacity = 1007,       // a limit was reached
  kErrInvalidParam = 1008,     // an argument is missing, empty, too long or out of range
  kErrNoDevice = 1011,         // no camera or microphone
  kErrRoomLocked = 1013,       // the meeting is locked against new participants
  kErrNotPublished = 1015,     // the stream is not (or no longer) published
  kErrDeviceBusy = 1020,       // the camera is used by another program
  kErrAlreadyPublished = 1021, // the stream is already published
  kErrNotPermitted = 1030,     // only the host may do this
  kErrUserNotFound = 1031,     // no such participant in the room
  kErrDeviceNotFound = 1032,   // no such device or stream
  kErrConnection = 1040,       // the server cannot be reached
  kErrTokenInvalid = 1041,     // the token was refused
  kErrRemoteBusy = 2003,       // remote control: the other side is already in a control
  kErrRemoteNoUser = 2004,     // remote control: the user is not in the room or not sharing
};

// Leave reasons passed in onLeaveIndication and IMUserManager::IListener::onUserLeaveNotify.
enum LeaveReason {
  lr_normal = 0,        // the participant left
  lr_kicked_out = 808,  // the host removed the participant
  lr_room_closed = 809, // the host ended the meeting for everybody
  lr_silent = 457,      // the client left without a notice of its own
};

// Microphone status of a participant.
enum MicrophoneStatus { ms_unknown = 0, ms_closed = 1, ms_opened = 2, ms_muted = 3 };

// Camera status of a camera device or published camera; 2 and 3 count as open.
enum CameraStatus { cs_unknown = 0, cs_closed = 1, cs_opened = 2, cs_paused = 3 };

// Screen-share status of a shared screen.
enum ScreenStatus { ss_unknown = 0, ss_closed = 1, ss_opened = 2, ss_paused = 3 };

// A participant's presence in the room.
enum UserStatus { us_unknown = 0, us_joined = 1, us_left = 2, us_dropped = 3 };

// The room's connection to the meeting server. The client acts on 1 (re-establishing),
// 2 (re-established) and 3 (lost for good).
enum ConnectionStatus {
  cns_connected = 0,
  cns_connecting = 1,
  cns_reconnected = 2,
  cns_failed = 3,
  cns_disconnected = 4,
  cns_closed = 5,
  cns_timeout = 6,
};

// The room's own life, reported through onRoomStatusNotify.
enum RoomStatus { rs_idle = 0, rs_joining = 1, rs_joined = 2, rs_leaving = 3, rs_left = 4 };

// Calls to room devices (phones, conference systems) made from the room.
enum OutgoingInviteType { oit_none = 0, oit_sip = 1, oit_h323 = 2, oit_phone = 3, oit_rtsp = 4 };
enum OutgoingStatus { ogs_idle = 0, ogs_calling = 1, ogs_connected = 2, ogs_failed = 3, ogs_hungup = 4 };

// Media-play events of a room media player (only logged by the client).
enum MediaPlayEvents { mpe_started = 0, mpe_paused = 1, mpe_resumed = 2, mpe_stopped = 3, mpe_finished = 4 };

// Streams of one published camera: the main stream and the small simulcast stream.
enum StreamType { st_main = 0, st_small = 1 };

// Media kind of a stream (keep-alive notices).
enum MediaKind { mk_audio = 1, mk_video = 2, mk_screen = 3 };

// Video codec enumeration shared with the media libraries.
enum VideoCodec { vp8 = 0, h264 = 1, vp9 = 2, h265 = 3, i420 = 4 };

// Audio codec enumeration shared with the media libraries.
enum AudioCodec { pcm = 0, aac = 1, vorbis = 2, opus = 3, isac = 4, pcma = 5, pcmu = 6 };

// A raw-frame format as a four-character code, lowest byte first ("I420", "H264", "H265").
typedef uint32 FourCC;
constexpr FourCC makeFourCC(char a, char b, char c, char d) {
  return uint32(uint8(a)) | (uint32(uint8(b)) << 8) | (uint32(uint8(c)) << 16) | (uint32(uint8(d)) << 24);
}
constexpr FourCC kFourCC_I420 = makeFourCC('I', '4', '2', '0');
constexpr FourCC kFourCC_H264 = makeFourCC('H', '2', '6', '4');
constexpr FourCC kFourCC_H265 = makeFourCC('H', '2', '6', '5');

// Audio codec description passed between the libraries.
struct AudioCodecInst {
  int pltype = 0;
  char plname[32] = {0};
  int plfreq = 0;
  int pacsize = 0;
  uint32 channels = 0;
  int rate = 0;
};

// Global engine options (IOVKEngine::setOption / getOption). The value is passed by address
// and read or written during the call; its type is the one given here.
enum EngineOption {
  eo_camera_capability = 1,      // CameraCapability
  eo_published_quality = 2,      // int
  eo_video_ratio = 3,            // int
  eo_subscribe_quality = 4,      // int
  eo_publish_option = 5,         // bool
  eo_video_codec = 6,            // int, VideoCodec 0..3
  eo_audio_aec = 8,              // bool
  eo_playout_gain = 15,          // float, multiplier
  eo_recording_gain = 16,        // float, multiplier
  eo_audio_ae_echo = 18,         // bool
  eo_audio_ae_echo_delay = 22,   // bool
  eo_render_use_capture = 28,    // bool
  eo_simulcast = 33,             // bool
  eo_use_magnification = 102,    // bool
};

// Room options (IRoom::setOption / getOption). getOption answers every value as text.
enum RoomOption {
  ro_media_use_tls = 2,          // bool (pointer form)
  ro_audio_codec = 6,            // text: the audio codec name (text form)
  ro_room_rejoin_timeout = 10,   // int, seconds (pointer form)
  ro_screen_frame_rate = 12,     // int, frames per second (pointer form)
  ro_screen_flag = 13,           // bool (pointer form)
};

// Capture capability of a camera: eight 32-bit ints, width, height and frame rate first.
struct CameraCapability {
  int32 width = 0;
  int32 height = 0;
  int32 maxFPS = 0;
  int32 videoType = 0;        // raw format of the device (0 I420)
  int32 interlaced = 0;
  int32 expectedDelay = 0;    // milliseconds
  int32 rotation = 0;         // degrees
  int32 reserved = 0;
};

// One stream of a camera's publication.
struct StreamOption {
  StreamType type = st_main;
  CameraCapability capability;
  VideoCodec codec = h264;
};

// How a camera is published: the streams it sends. An empty list means the engine's
// defaults (the capture capability of option 1, VP8/H.264 per option 6).
struct OVKENGINE_API PublishVideoOptions {
  std::vector<StreamOption> streams;
  // Sets (or replaces) the options of one stream; 1008 for a capability without a size or
  // frame rate or a codec outside VideoCodec.
  int setStreamOptions(StreamType type, const CameraCapability& capability, VideoCodec codec);
};

// A device record converts to its device id, so it can be passed wherever the engine expects
// the id of that device.
struct Camera {
  DeviceId id;                    // device id
  UserId ownerId;                 // participant that owns the camera
  String name;                    // display name
  CameraStatus status = cs_unknown;
  PublishVideoOptions options;    // publish options of the camera
  int preferred = 0;              // 1: the camera an open request prefers
  operator const DeviceId&() const { return id; }
};

struct Microphone {
  DeviceId id;
  UserId ownerId;
  String name;
  int status = 0;   // MicrophoneStatus of the device's user
  int volume = 0;   // 0..255
  operator const DeviceId&() const { return id; }
};

struct Speaker {
  DeviceId id;
  UserId ownerId;
  String name;
  int status = 0;
  int volume = 0;   // 0..255
  operator const DeviceId&() const { return id; }
};

inline bool operator==(const Microphone& a, const DeviceId& b) { return a.id == b; }
inline bool operator==(const DeviceId& a, const Microphone& b) { return a == b.id; }
inline bool operator!=(const Microphone& a, const DeviceId& b) { return a.id != b; }
inline bool operator!=(const DeviceId& a, const Microphone& b) { return a != b.id; }
inline bool operator==(const Speaker& a, const DeviceId& b) { return a.id == b; }
inline bool operator==(const DeviceId& a, const Speaker& b) { return a == b.id; }
inline bool operator!=(const Speaker& a, const DeviceId& b) { return a.id != b; }
inline bool operator!=(const DeviceId& a, const Speaker& b) { return a != b.id; }
inline bool operator==(const Camera& a, const DeviceId& b) { return a.id == b; }
inline bool operator==(const DeviceId& a, const Camera& b) { return a == b.id; }
inline bool operator!=(const Camera& a, const DeviceId& b) { return a.id != b; }
inline bool operator!=(const DeviceId& a, const Camera& b) { return a != b.id; }

// A participant. The engine's platform texts are "win", "mac", "linux", "android", "ios".
struct User {
  UserId userId;
  UserStatus status = us_unknown;
  String userName;
  String userData;     // set by the participant (hand raising)
  String platform;
  int nodeId = 0;      // the media node the participant is served by
};

// A chat message. time: seconds since 1970-01-01 UTC.
struct Message {
  uint32 time = 0;
  UserId fromId;
  String fromName;
  String text;
};

struct UserAudioLevel {
  UserId userId;
  int level = 0;    // 0..9, as the meters of the participants list read it
};

// Audio levels, each on the 0..9 scale of a level meter: the local user's level (-1 while the
// local microphone is not open), the level
// of the mixed room audio, and one entry per remote participant whose microphone is open, in
// join order.
struct AudioInfo {
  int selfLevel = -1;
  int mixedLevel = 0;
  std::vector<UserAudioLevel> levels;
};

// Share region and screen size of a screen source.
struct ScreenWindowExt {
  int screenWidth = 0;
  int screenHeight = 0;
  float x = 0.f;        // share region in percent of the screen
  float y = 0.f;
  float width = 100.f;
  float height = 100.f;
};

// A screen or window that can be shared, or a published screen share.
// type: 1 a whole screen, 2 an application window.
struct ScreenWindow {
  String id;            // device id; for a local source the decimal native handle
  String handle;        // decimal native handle (monitor index for a screen)
  String name;          // names of whole screens contain "Desktop"
  UserId ownerId;       // publisher of a published share
  ScreenWindowExt ext;
  int type = 0;
};

struct Color {
  uint8 r = 0;
  uint8 g = 0;
  uint8 b = 0;
  uint8 a = 0;
};

// A whiteboard.
struct Whiteboard {
  BoardId id;
  UserId ownerId;
  String name;
  String description;
  String extData;
  int width = 0;
  int height = 0;
  int pageCount = 0;
  int currentPage = 0;
  Color bgColor;
  NativeWindow hwnd = 0;        // window that shows the board on this side
  NativeWindow parentHwnd = 0;  // window the board is shown over
  bool autoShow = true;
  bool embedded = false;
};

// Room description given by the engine listener's room queries.
struct RoomInfo {
  RoomId roomId;
  String name;
  UserId hostId;
  uint32 usersCount = 0;
  bool locked = false;
  bool hasPassword = false;
  uint64 startTime = 0;   // seconds since 1970
};
typedef std::vector<RoomInfo> RoomInfosType;

// Network figures of a room; rates in bit/s, losses in percent.
struct NetworkStats {
  uint32 rtt = 0;              // round trip time in ms
  uint32 recvBitrate = 0;      // down rate
  uint32 sendBitrate = 0;      // up rate
  int32 streamCount = 0;       // number of streams received; shown only when > 0
  uint32 recvLossRate = 0;     // downlink loss
  uint32 sendLossRate = 0;     // uplink loss
};

struct RoomStats : NetworkStats {
  uint64 totalRecvBytes = 0;
  uint64 totalSentBytes = 0;
  uint32 participants = 0;
  uint64 durationMs = 0;       // time since the join
};

// Statistics of one stream; rates in bit/s.
struct MediaStats {
  uint32 recvBitrate = 0;
  uint32 sendBitrate = 0;
  int32 width = 0;
  int32 height = 0;
  int32 frameRate = 0;
  uint32 lossRate = 0;
  uint64 frames = 0;
  uint64 bytes = 0;
};

// Picture of a mixed recording or stream export. codec: VideoCodec; bitrate in kbit/s.
struct ExportVideoParams {
  int32 width = 0;
  int32 height = 0;
  int32 codec = 0;
  int32 bitrate = 0;
  int32 frameRate = 0;
};

// One view of a mixed picture, in fractions of the picture (origin top left).
struct MixLayoutView {
  DeviceId deviceId;
  float left = 0.f;
  float top = 0.f;
  float width = 0.f;
  float height = 0.f;
  uint16 zOrder = 0;
  uint16 reserved = 0;
  int32 renderMode = 2;
};

// Outcome of an export, given to the result function of exportToRtmp.
struct ExporterInfo {
  std::string exporterId;
  std::string target;   // file path or stream address
  int state = 0;        // 0 starting, 1 running, 2 paused, 3 stopped, 4 failed
};

// The record of a running remote control. peerUserId is the other side of the control.
struct CtrlInfo {
  std::string sessionId;
  std::string peerUserId;
  std::string deviceId;   // the shared screen being controlled
  int state = 0;          // 1000 while controlling
};

}  // namespace ovk
}  // namespace vexo
