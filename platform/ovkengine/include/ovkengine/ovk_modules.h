#pragma once
// The modules of a room. Each comes from a static getter taking the room (null for a null
// room) and lives as long as the room. Each takes one listener through setListener; the
// listener must stay alive while registered, and no callback arrives after the room's
// release.

#include <functional>

#include "ovkengine/ovk_capture.h"
#include "ovkengine/ovk_render.h"
#include "ovkengine/ovk_room.h"
#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

// Participants. The count and the list include the local user once joined, in join order.
class OVKENGINE_API IMUserManager {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onUserJoinNotify(const User& user) {}
    // A leave is reported twice: first with the reason (LeaveReason), then without.
    virtual void onUserLeaveNotify(int reason, const User& user) {}
    virtual void onUserLeaveNotify(const User& user) {}
    virtual void onUserUpdateNotify(const User& user) {}
    virtual void onUserStatusNotify(UserStatus status, const UserId& fromId) {}
    // Another participant's user data changed.
    virtual void onUserDataNotify(const String& userData, const UserId& fromId) {}
    virtual ~IListener() {}
  };

  static IMUserManager* getUserManager(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  // Renames the local user, or (host only, 1030 otherwise) another participant; 1..256 bytes.
  virtual Result updateUserName(const UserId& userId, const String& name) = 0;
  // The participant's record; an empty record (empty userId) when unknown.
  virtual User getUser(const UserId& userId) = 0;
  virtual User getSelfUser() = 0;
  virtual UserId getSelfUserId() = 0;
  // The local user's user data, 4 KiB at most; the others get onUserDataNotify.
  virtual Result updateSelfUserData(const String& userData) = 0;
  virtual uint32 getParticipantsCount() = 0;
  // Fills list with up to count participants from index begin; count becomes the number
  // filled.
  virtual Result getParticipants(uint32 begin, uint32& count, std::vector<User>& list) = 0;

 protected:
  virtual ~IMUserManager() {}
};

// Microphones and speakers of this computer.
class OVKENGINE_API IAudioDevice {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onMicrophonePlugin(const Microphone& microphone) {}
    virtual void onMicrophonePlugout(const Microphone& microphone) {}
    virtual void onSpeakerPlugin(const Speaker& speaker) {}
    virtual void onSpeakerPlugout(const Speaker& speaker) {}
    virtual void onMicrophoneVolumeChanged(uint32 volume) {}
    virtual void onSpeakerVolumeChanged(uint32 volume) {}
    virtual ~IListener() {}
  };

  virtual void setListener(IListener* listener) = 0;
  virtual Result getMicrophones(std::vector<Microphone>& out) = 0;
  // The record of a microphone; the current one for an empty id; empty when unknown.
  virtual Microphone getMicrophone(const DeviceId& id) = 0;
  virtual Microphone getCurrentMicrophone() = 0;
  virtual Result selectMicrophone(const DeviceId& id) = 0;
  virtual DeviceId getFakeMicrophoneId() = 0;
  virtual Result getSpeakers(std::vector<Speaker>& out) = 0;
  virtual Speaker getCurrentSpeaker() = 0;
  virtual Result selectSpeaker(const DeviceId& id) = 0;
  // Volumes 0..255.
  virtual Result setMicrophoneVolume(uint32 volume) = 0;
  virtual Result setSpeakerVolume(uint32 volume) = 0;
  // The microphone volume.
  virtual int getVolume() = 0;
  virtual int getSpeakerVolume() = 0;

 protected:
  virtual ~IAudioDevice() {}
};

// Audio of the room.
class OVKENGINE_API IMAudio {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onMicrophoneStatusNotify(MicrophoneStatus status, const UserId& fromId) {}
    virtual void onAudioLevelMonitorNotify(const AudioInfo& info) {}
    virtual void onOpenMicrophoneResult(Result result) {}
    virtual void onCloseMicrophoneResult(Result result) {}
    // The participant who speaks loudest changed (level 0..100).
    virtual void onActiveSpeakerNotify(const UserId& userId, int level) {}
    // A participant's microphone volume changed (0..255).
    virtual void onMicrophoneVolumeNotify(uint32 volume, const UserId& fromId) {}
    virtual void onMediaPlayNotify(RoomId rid, String pyid, UserId uid, MediaPlayEvents playevent) {}
    virtual void onMediaPlayProgressNotify(uint32 progress) {}
    virtual ~IListener() {}
  };

  static IMAudio* getAudio(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  virtual bool isSelf(const UserId& userId) = 0;
  // Local microphone: 0 accepted (status and result follow as notices); 1004 before the
  // join, 1011 without a microphone, 1002 when the status does not allow the step.
  virtual Result openMicrophone() = 0;
  virtual Result closeMicrophone() = 0;
  virtual MicrophoneStatus getMicrophoneStatus() = 0;
  virtual Result muteMicrophone() = 0;
  virtual Result unmuteMicrophone() = 0;
  virtual MicrophoneStatus getMicrophoneStatus(const UserId& userId) = 0;
  // Host actions on another participant's microphone (1030 for a non-host, 1031 for an
  // unknown user, 1008 for the local user).
  virtual Result openRemoteMicrophone(const UserId& userId) = 0;
  virtual Result muteRemoteMicrophone(const UserId& userId) = 0;
  virtual Result unmuteRemoteMicrophone(const UserId& userId) = 0;
  virtual IAudioDevice* getAudioDevice() = 0;
  // Level reports every 500 ms while monitoring runs and the room is joined.
  virtual Result startAudioLevelMonitor() = 0;
  virtual Result stopAudioLevelMonitor() = 0;
  virtual bool isAudioLevelMonitoring() = 0;

 protected:
  virtual ~IMAudio() {}
};

// Cameras of this computer and of the participants.
class OVKENGINE_API ICameraDevice {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onCameraPlugin(const Camera& camera) {}
    virtual void onCameraPlugout(const Camera& camera) {}
    virtual ~IListener() {}
  };

  virtual void setListener(IListener* listener) = 0;
  // The record of a local camera; an empty record when unknown.
  virtual const Camera& getCamera(const DeviceId& id) = 0;
  virtual Result getCameraCapabilities(const DeviceId& id, std::vector<CameraCapability>& out) = 0;
  virtual Camera getDefaultCamera() = 0;
  virtual Result setDefaultCamera(const DeviceId& id) = 0;
  // The local cameras; 0 when the list was filled (also when it is empty).
  virtual int getCameras(std::vector<Camera>& out) = 0;
  // A participant's published cameras.
  virtual Result getUserCameras(const UserId& userId, std::vector<Camera>& out) = 0;

 protected:
  virtual ~ICameraDevice() {}
};

// Video of the room.
class OVKENGINE_API IMVideo {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onCameraStatusNotify(CameraStatus status, const DeviceId& fromId) {}
    virtual void onCameraDataNotify(int level, const String& description, const DeviceId& fromId) {}
    // Another participant published or withdrew a camera.
    virtual void onPublishCameraNotify(const Camera& camera) {}
    virtual void onUnpublishCameraNotify(const Camera& camera) {}
    virtual void onSubscribeResult(Result result, const DeviceId& fromId) {}
    virtual void onUnsubscribeResult(Result result, const DeviceId& fromId) {}
    virtual void onPublishLocalResult(Result result, const DeviceId& fromId) {}
    virtual void onUnpublishLocalResult(Result result, const DeviceId& fromId) {}
    virtual void onCameraCapabilityNotify(const DeviceId& fromId, int width, int height, int frameRate) {}
    virtual ~IListener() {}
  };

  static IMVideo* getVideo(IRoom* room);

  virtual bool isSelf(const UserId& userId) = 0;
  // The owner of a camera or screen device; "" when unknown.
  virtual UserId getOwnerId(const DeviceId& deviceId) = 0;
  virtual void setListener(IListener* listener) = 0;
  // Bit rate range of a local published camera, bit/s (min <= max, both > 0).
  virtual Result setVideoBitrate(const DeviceId& deviceId, int minBitrate, int maxBitrate) = 0;
  // The camera is held by another program (simulated by the test control).
  virtual bool isCameraBusy(const DeviceId& deviceId) = 0;
  // Publishes the default camera: 0 accepted (outcome in onPublishLocalResult), 1004 before
  // the join, 1011 without a camera, 1020 when it is busy, 1021 when already published.
  virtual Result publishLocalCamera() = 0;
  // Publishes a camera fed by a fake capturer, with the record's publish options.
  virtual Result publishLocalCamera(const Camera& camera, FakeVideoCapturer* capturer) = 0;
  // Withdraws one local published camera (1015 when not published).
  virtual Result unpublishCamera(const DeviceId& deviceId) = 0;
  // Withdraws the published default camera (1015 when not published).
  virtual Result unpublishLocalCamera() = 0;
  // Lets the published stream deviceId carry the camera of the record from now on.
  virtual Result switchCamera(const DeviceId& deviceId, const Camera& camera) = 0;
  // The cameras published in the room (the local ones included).
  virtual Result getPublishedCameras(std::vector<Camera>& out) = 0;
  // Receiving a participant's camera; quality 1 low, 2 mid, 4 high (3 is taken as 2).
  virtual Result subscribe(const DeviceId& deviceId, int quality) = 0;
  virtual Result setSubscribeQuality(const DeviceId& deviceId, int quality) = 0;
  virtual Result unsubscribe(const DeviceId& deviceId) = 0;
  // The camera is published or previewed by this client.
  virtual bool isCameraInUse(const DeviceId& deviceId) = 0;
  // Host asks the camera's owner to open or close it (1030 for a non-host).
  virtual Result requestOpenCamera(const Camera& camera) = 0;
  virtual Result requestCloseCamera(const Camera& camera) = 0;
  // Local preview without publishing.
  virtual Result startPreview(const DeviceId& deviceId, IVideoRenderSink* sink) = 0;
  virtual Result stopPreview(const DeviceId& deviceId) = 0;
  // Frames of the device reach the sink while the device runs (a local camera published or
  // previewed, a remote camera published and subscribed). A sink shows one device: attaching
  // it again moves it.
  virtual Result attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) = 0;
  virtual Result detachRender(IVideoRenderSink* sink) = 0;
  virtual Result detachAllRenders(const DeviceId& deviceId) = 0;
  virtual ICameraDevice* getCameraDevice() = 0;

 protected:
  virtual ~IMVideo() {}
};

// Screen sharing.
class IRemoteCtrl;

class OVKENGINE_API IMScreen {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onScreenStatusNotify(ScreenStatus status, const DeviceId& fromId) {}
    virtual void onScreenDataNotify(int level, const String& description, const DeviceId& fromId) {}
    virtual void onPublishScreenNotify(const ScreenWindow& screen) {}
    virtual void onUnpublishScreenNotify(const ScreenWindow& screen) {}
    virtual void onSubscribeScreenResult(Result result, const DeviceId& fromId) {}
    virtual void onUnsubscribeScreenResult(Result result, const DeviceId& fromId) {}
    virtual void onPublishScreenResult(Result result, const DeviceId& fromId) {}
    virtual void onUnpublishScreenResult(Result result, const DeviceId& fromId) {}
    virtual ~IListener() {}
  };

  static IMScreen* getScreen(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  virtual bool isSelf(const UserId& userId) = 0;
  // The device is the local user's published share.
  virtual bool isLocalScreen(const DeviceId& deviceId) = 0;
  virtual UserId getOwnerId(const DeviceId& deviceId) = 0;
  virtual std::string getDeviceName(const DeviceId& deviceId) = 0;
  // Publishes a screen or window (one share at a time, 1021 while one runs). The published
  // share's device id is "screen:" + the local user id.
  virtual Result publishLocalScreen(const ScreenWindow& source) = 0;
  virtual Result setExcludedWindows(const std::vector<NativeWindow>& windows) = 0;
  virtual Result unpublishLocalScreen() = 0;
  virtual Result subscribe(const ScreenWindow& screen) = 0;
  virtual Result unsubscribe(const ScreenWindow& screen) = 0;
  // The screens (type 1) and the windows of this application a user can share (type 2): shown
  // application windows and dialogs with a title of their own, named by it; never a tray icon's
  // window, a pop-up, a tool window or a window without a title.
  virtual Result getScreenWindows(std::vector<ScreenWindow>& out) = 0;
  virtual Result startLocalAnnotation(const DeviceId& deviceId) = 0;
  virtual Result stopAnnotation(const DeviceId& deviceId) = 0;
  virtual Result startRemoteAnnotation(const DeviceId& deviceId, IVideoRenderSink* sink) = 0;
  virtual Result setAnnotationToolbarPos(int x, int y) = 0;
  // The share comes from a desktop computer (not "android" or "ios").
  virtual bool isPcScreen(DeviceId deviceId) = 0;
  virtual Result attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) = 0;
  virtual Result detachRender(IVideoRenderSink* sink) = 0;
  // A published desktop share of a participant other than the local user.
  virtual bool isRemoteControllable(const DeviceId& deviceId) = 0;
  // The room's remote-control module, which drives the local share while it is controlled;
  // null unlinks it.
  virtual void setRemoteCtrl(IRemoteCtrl* remoteCtrl) = 0;

 protected:
  virtual ~IMScreen() {}
};

// Chat.
class OVKENGINE_API IMChat {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onPublicMessage(const Message& message) {}
    virtual void onPrivateMessage(const Message& message) {}
    virtual ~IListener() {}
  };

  static IMChat* getChat(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  // 1..4096 bytes of UTF-8; not echoed to the sender.
  virtual Result sendPublicMessage(const std::string& text) = 0;
  virtual Result sendPrivateMessage(const std::string& text, const UserId& to) = 0;

 protected:
  virtual ~IMChat() {}
};

// Annotations of whiteboards and shared screens.
class OVKENGINE_API IMAnnotationInternal {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onAnnotationAddNotify(BoardId boardId, void* annotation) {}
    virtual void onAnnotationDelNotify(BoardId boardId, const AnnotationId& annotationId) {}
    virtual void onAnnotationUpdateNotify(BoardId boardId, const AnnotationId& annotationId, void* annotation) {}
    virtual void onAnnotationAddNotifyStr(BoardId boardId, const std::string& annotation) {}
    virtual void onAnnotationUpdateNotifyStr(BoardId boardId, const AnnotationId& annotationId,
                                             const std::string& annotation) {}
    virtual void onAnnotationClearNotify(BoardId boardId, std::string userId) {}
    virtual ~IListener() {}
  };

  virtual void setListener(IListener* listener) = 0;
  virtual Result getAnnotations(const BoardId& boardId, std::vector<std::string>& out) = 0;
  // The board's annotations arrive again as onAnnotationAddNotifyStr, one notice each.
  virtual Result requestAnnotationList(const BoardId& boardId) = 0;

 protected:
  virtual ~IMAnnotationInternal() {}
};

// Whiteboards.
class OVKENGINE_API IMWhiteboard {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onCreateBoardNotify(const Whiteboard& board) {}
    virtual void onRemoveBoardNotify(const BoardId& boardId) {}
    virtual void onUpdateBoardNotify(const Whiteboard& board) {}
    virtual void onShareBoardNotify(const Whiteboard& board) {}
    virtual void onCloseBoardNotify(const BoardId& boardId) {}
    virtual void onSaveBmpNotify(Result result, const std::string& msg) {}
    virtual ~IListener() {}
  };

  static IMWhiteboard* getWhiteboard(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  // Every board notice reaches every member, the local user included.
  virtual Result createBoard(const Whiteboard& board) = 0;   // 1008 without id, 1021 for a known id
  virtual Result shareBoard(const BoardId& boardId) = 0;
  virtual Result removeBoard(const BoardId& boardId) = 0;
  virtual Result closeBoard(const BoardId& boardId) = 0;
  virtual Result getBoards(std::vector<Whiteboard>& out) = 0;
  virtual Result queryBoards(std::vector<Whiteboard>& out) = 0;
  virtual Result setBoardWindow(const Whiteboard& board, NativeWindow hwnd) = 0;
  virtual IMAnnotationInternal* getAnnotation() = 0;
  // Writes the board as a BMP picture to path (UTF-8): the board as its page shows it here, its
  // ground and title when it has no page; the outcome arrives in onSaveBmpNotify, whose text is
  // the file's name in the system's 8-bit code page.
  virtual Result saveBoardBmp(const BoardId& boardId, const std::string& path) = 0;

 protected:
  virtual ~IMWhiteboard() {}
};

// The controlling side of remote control (the participant who watches a shared screen).
// Apply states: 0 idle, 2003 applying. Control state: 1000 while controlling, else 0.
class OVKENGINE_API IRemoteCtrllor {
 public:
  class OVKENGINE_API IListener {
   public:
    // rv: 1 granted, 2 refused, 4001 timed out.
    virtual void onApplyCtrlResult(std::string fromUserId, std::string toUserId, int rv) {}
    virtual void onCancelCtrlResult(std::string fromUserId, std::string toUserId, int rv) {}
    virtual void onStopCtrlbyControlEnd(std::string controlUserId, std::string controlledEndId) {}
    // The sharer invites the local user to control (rv 1).
    virtual void onInvitNotify(std::string controlUserId, std::string controlledEndId, int rv) {}
    virtual ~IListener() {}
  };

  virtual void setListener(IListener* listener) = 0;
  // 0 sent; 3 while an apply is under way; 2004 when the user does not share a desktop.
  virtual int applyCtrl(std::string userId) = 0;
  virtual int cancelApplyCtrl(std::string userId) = 0;
  virtual int getApplyState() = 0;
  virtual int getCtrlState() = 0;
  virtual int stopCtrl() = 0;
  virtual CtrlInfo getCtrlInfo() = 0;

 protected:
  virtual ~IRemoteCtrllor() {}
};

// The controlled side of remote control (the participant who shares the screen).
class OVKENGINE_API IRemoteEnd {
 public:
  class OVKENGINE_API IListener {
   public:
    // An apply arrived (status 1002: it can be accepted).
    virtual void onApplyCtrlNotify(std::string fromUserId, std::string toUserId, int status) {}
    virtual void onCancelCtrlNotify(std::string fromUserId, std::string toUserId, int status) {}
    // Answer to inviteCtrl: 1 accepted, 4000 timed out.
    virtual void onInvitResult(std::string controlUserId, std::string controlledEndId, int status) {}
    virtual ~IListener() {}
  };

  virtual void setListener(IListener* listener) = 0;
  // value 1 accepts, 2 refuses; 1002 without a pending apply of that user.
  virtual int acceptApply(std::string userId, int value) = 0;
  virtual int rejectApply(std::string userId, int value) = 0;
  virtual int stopCtrl() = 0;
  virtual int setCtrlRect(int x, int y, int width, int height) = 0;
  virtual int getApplyState() = 0;
  virtual int getCtrlState() = 0;
  virtual int notifyUserLeave(std::string userId) = 0;
  // 0 sent; 1002 while the local screen is not shared; 2003 while a control runs; 2004 for
  // a user who is not in the room.
  virtual int inviteCtrl(std::string userId) = 0;
  virtual int closeCtrl() = 0;
  virtual CtrlInfo getCtrlInfo() = 0;

 protected:
  virtual ~IRemoteEnd() {}
};

// Remote control of the room. getState: 10 the local user watches a controllable share (the
// controller side), 12 the local user controls, 11 the local user shares the screen (the
// controlled end), 0 none of these.
class OVKENGINE_API IRemoteCtrl {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual ~IListener() {}
  };

  static IRemoteCtrl* getRemoteCtrlModule(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  virtual int getState() = 0;
  virtual IRemoteCtrllor* getController() = 0;
  virtual IRemoteEnd* getControlledEnd() = 0;

 protected:
  virtual ~IRemoteCtrl() {}
};

// Local recording of the room's audio and video. The simulated engine encodes nothing:
// startRecord answers 1001 so that no recording is claimed that was never written.
class OVKENGINE_API IMLocalRecord {
 public:
  class OVKENGINE_API IListener {
   public:
    virtual void onLocalRecordResult(Result result, const std::string& path) {}
    virtual ~IListener() {}
  };

  static IMLocalRecord* getRecord(IRoom* room);

  virtual void setListener(IListener* listener) = 0;
  virtual Result startRecord(const std::string& path) = 0;
  virtual Result stopRecord() = 0;
  virtual bool isRecording() = 0;

 protected:
  virtual ~IMLocalRecord() {}
};

// Layout object of one export.
class OVKENGINE_API IMixLayout {
 public:
  virtual Result removeView(const DeviceId& deviceId) = 0;
  virtual std::vector<MixLayoutView> getViews() = 0;

 protected:
  virtual ~IMixLayout() {}
};

// Mixed recordings and stream exports, made as the media server would make them: the attached
// participants' cameras (their moving pictures with their names) and sound (a tone each while
// the microphone is open) are encoded in real time. exportToFile writes a .kpx recording at
// the path through brisel's writer (1001 when the file cannot be created there), with the
// merged picture of the requested size (rounded down to even sides) laid out as the layout
// says, or as a grid of all videos while there is no layout; exportToRtmp pushes the merged
// picture and mixed sound to the address. Nothing is taken before attachUser; enableExport
// (false) leaves a gap; stopExport finishes the file or the stream before it returns.
class OVKENGINE_API IMStreamExporter {
 public:
  typedef std::function<void(int, const ExporterInfo&)> ResultFunction;

  static IMStreamExporter* getExporter(IRoom* room);

  virtual Result exportToFile(std::string& exporterId, const std::string& path, const ExportVideoParams& params) = 0;
  // The function is called later, on the thread that initialised the engine: 0 once the
  // server took the connection, 1001 when it cannot be reached (the export is then gone).
  // 1008 at once for an address that is not rtmp://host... or rtmps://host...
  virtual Result exportToRtmp(std::string& exporterId, const std::string& url, const ExportVideoParams& params,
                              ResultFunction onResult) = 0;
  virtual Result attachUser(const std::string& exporterId, const UserId& userId) = 0;
  virtual Result setLayout(const std::string& exporterId, const std::vector<MixLayoutView>& views) = 0;
  virtual IMixLayout* getLayout(const std::string& exporterId) = 0;
  virtual Result enableExport(const std::string& exporterId, bool enable) = 0;
  virtual Result stopExport(const std::string& exporterId) = 0;
  // The export's state (ExporterInfo::state), or -1 for an unknown id.
  virtual int queryExport(std::string exporterId) = 0;

 protected:
  virtual ~IMStreamExporter() {}
};

}  // namespace ovk
}  // namespace vexo
