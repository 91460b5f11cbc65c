#pragma once
// The client's room object and its modules. Every member of the modules is guarded by
// Core::mu, which each module method takes first (LOCK_AND_LOG in sim_core.h); the scheduled
// answers and the simulation's steps take it as Core::advance runs.

#include "sim_core.h"
#include "stream_export.h"

namespace vexo {
namespace ovk {
namespace sim {

class RoomImpl;

// What every module of a room holds: its room, and the listener set with setListener (a call
// logged as "<interface>::setListener").
template <class Interface>
class RoomModule : public Interface {
 public:
  explicit RoomModule(const char* interfaceName, RoomImpl* r = nullptr) : room(r), interfaceName_(interfaceName) {}
  void setListener(typename Interface::IListener* l) override {
    LOCK_AND_LOG_VOID(std::string(interfaceName_) + "::setListener", Args()("listener", l ? "set" : "null").str());
    listener = l;
  }
  RoomImpl* room;
  typename Interface::IListener* listener = nullptr;

 private:
  const char* const interfaceName_;
};

class UserManagerImpl : public RoomModule<IMUserManager> {
 public:
  explicit UserManagerImpl(RoomImpl* r) : RoomModule("IMUserManager", r) {}
  Result updateUserName(const UserId& userId, const String& name) override;
  User getUser(const UserId& userId) override;
  User getSelfUser() override;
  UserId getSelfUserId() override;
  Result updateSelfUserData(const String& userData) override;
  uint32 getParticipantsCount() override;
  Result getParticipants(uint32 begin, uint32& count, std::vector<User>& list) override;
};

class AudioDeviceImpl : public RoomModule<IAudioDevice> {
 public:
  AudioDeviceImpl() : RoomModule("IAudioDevice") {}
  Result getMicrophones(std::vector<Microphone>& out) override;
  Microphone getMicrophone(const DeviceId& id) override;
  Microphone getCurrentMicrophone() override;
  Result selectMicrophone(const DeviceId& id) override;
  DeviceId getFakeMicrophoneId() override;
  Result getSpeakers(std::vector<Speaker>& out) override;
  Speaker getCurrentSpeaker() override;
  Result selectSpeaker(const DeviceId& id) override;
  Result setMicrophoneVolume(uint32 volume) override;
  Result setSpeakerVolume(uint32 volume) override;
  int getVolume() override;
  int getSpeakerVolume() override;
};

class AudioImpl : public RoomModule<IMAudio> {
 public:
  explicit AudioImpl(RoomImpl* r) : RoomModule("IMAudio", r) { device.room = r; }
  bool isSelf(const UserId& userId) override;
  Result openMicrophone() override;
  Result closeMicrophone() override;
  MicrophoneStatus getMicrophoneStatus() override;
  Result muteMicrophone() override;
  Result unmuteMicrophone() override;
  MicrophoneStatus getMicrophoneStatus(const UserId& userId) override;
  Result openRemoteMicrophone(const UserId& userId) override;
  Result muteRemoteMicrophone(const UserId& userId) override;
  Result unmuteRemoteMicrophone(const UserId& userId) override;
  IAudioDevice* getAudioDevice() override { return &device; }
  Result startAudioLevelMonitor() override;
  Result stopAudioLevelMonitor() override;
  bool isAudioLevelMonitoring() override;
  Result setLocalMic(const char* call, MicrophoneStatus from1, MicrophoneStatus from2, MicrophoneStatus to,
                     bool openResult, bool closeResult);
  Result remoteMic(const char* call, const UserId& userId, MicrophoneStatus required, MicrophoneStatus to);
  AudioDeviceImpl device;
  bool monitoring = false;
  UserId lastSpeaker;
};

class CameraDeviceImpl : public RoomModule<ICameraDevice> {
 public:
  CameraDeviceImpl() : RoomModule("ICameraDevice") {}
  const Camera& getCamera(const DeviceId& id) override;
  Result getCameraCapabilities(const DeviceId& id, std::vector<CameraCapability>& out) override;
  Camera getDefaultCamera() override;
  Result setDefaultCamera(const DeviceId& id) override;
  int getCameras(std::vector<Camera>& out) override;
  Result getUserCameras(const UserId& userId, std::vector<Camera>& out) override;
  Camera copy;   // the record getCamera hands out
};

// A local camera that this client publishes.
struct LocalPublication {
  Camera camera;
  DeviceId source;                          // the camera whose picture the stream carries
  FakeVideoCapturer* capturer = nullptr;    // for a camera fed by the client
  int minBitrate = 300000;
  int maxBitrate = 800000;
};

class VideoImpl : public RoomModule<IMVideo> {
 public:
  explicit VideoImpl(RoomImpl* r) : RoomModule("IMVideo", r) { device.room = r; }
  bool isSelf(const UserId& userId) override;
  UserId getOwnerId(const DeviceId& deviceId) override;
  Result setVideoBitrate(const DeviceId& deviceId, int minBitrate, int maxBitrate) override;
  bool isCameraBusy(const DeviceId& deviceId) override;
  Result publishLocalCamera() override;
  Result publishLocalCamera(const Camera& camera, FakeVideoCapturer* capturer) override;
  Result unpublishCamera(const DeviceId& deviceId) override;
  Result unpublishLocalCamera() override;
  Result switchCamera(const DeviceId& deviceId, const Camera& camera) override;
  Result getPublishedCameras(std::vector<Camera>& out) override;
  Result subscribe(const DeviceId& deviceId, int quality) override;
  Result setSubscribeQuality(const DeviceId& deviceId, int quality) override;
  Result unsubscribe(const DeviceId& deviceId) override;
  bool isCameraInUse(const DeviceId& deviceId) override;
  Result requestOpenCamera(const Camera& camera) override;
  Result requestCloseCamera(const Camera& camera) override;
  Result startPreview(const DeviceId& deviceId, IVideoRenderSink* sink) override;
  Result stopPreview(const DeviceId& deviceId) override;
  Result attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) override;
  Result detachRender(IVideoRenderSink* sink) override;
  Result detachAllRenders(const DeviceId& deviceId) override;
  ICameraDevice* getCameraDevice() override { return &device; }
  Result publish(const char* call, const Camera& camera, FakeVideoCapturer* capturer);
  Result unpublish(const char* call, const DeviceId& id);
  Result requestCamera(const char* call, const Camera& camera, const char* what);
  bool inUse(const DeviceId& deviceId) const;
  CameraDeviceImpl device;
  std::map<DeviceId, LocalPublication> published;   // local cameras
  std::set<DeviceId> previews;
  std::map<DeviceId, int> subscriptions;            // remote camera -> quality
};

class ScreenImpl : public RoomModule<IMScreen> {
 public:
  explicit ScreenImpl(RoomImpl* r) : RoomModule("IMScreen", r) {}
  bool isSelf(const UserId& userId) override;
  bool isLocalScreen(const DeviceId& deviceId) override;
  UserId getOwnerId(const DeviceId& deviceId) override;
  std::string getDeviceName(const DeviceId& deviceId) override;
  Result publishLocalScreen(const ScreenWindow& source) override;
  Result setExcludedWindows(const std::vector<NativeWindow>& windows) override;
  Result unpublishLocalScreen() override;
  Result subscribe(const ScreenWindow& screen) override;
  Result unsubscribe(const ScreenWindow& screen) override;
  Result getScreenWindows(std::vector<ScreenWindow>& out) override;
  Result startLocalAnnotation(const DeviceId& deviceId) override;
  Result stopAnnotation(const DeviceId& deviceId) override;
  Result startRemoteAnnotation(const DeviceId& deviceId, IVideoRenderSink* sink) override;
  Result setAnnotationToolbarPos(int x, int y) override;
  bool isPcScreen(DeviceId deviceId) override;
  Result attachRender(const DeviceId& deviceId, IVideoRenderSink* sink) override;
  Result detachRender(IVideoRenderSink* sink) override;
  bool isRemoteControllable(const DeviceId& deviceId) override;
  void setRemoteCtrl(IRemoteCtrl* remoteCtrl) override;
  IRemoteCtrl* remoteCtrl = nullptr;
  std::set<DeviceId> subscriptions;
  std::vector<NativeWindow> excluded;
  DeviceId annotating;
  // The annotation is the local user's own (its toolbar and overlay are shown), not a remote one.
  bool annotatingLocally = false;
  int toolbarX = 0, toolbarY = 0;
};

class ChatImpl : public RoomModule<IMChat> {
 public:
  explicit ChatImpl(RoomImpl* r) : RoomModule("IMChat", r) {}
  Result sendPublicMessage(const std::string& text) override;
  Result sendPrivateMessage(const std::string& text, const UserId& to) override;
};

class AnnotationImpl : public RoomModule<IMAnnotationInternal> {
 public:
  AnnotationImpl() : RoomModule("IMAnnotationInternal") {}
  Result getAnnotations(const BoardId& boardId, std::vector<std::string>& out) override;
  Result requestAnnotationList(const BoardId& boardId) override;
};

class WhiteboardImpl : public RoomModule<IMWhiteboard> {
 public:
  explicit WhiteboardImpl(RoomImpl* r) : RoomModule("IMWhiteboard", r) { annotation.room = r; }
  Result createBoard(const Whiteboard& board) override;
  Result shareBoard(const BoardId& boardId) override;
  Result removeBoard(const BoardId& boardId) override;
  Result closeBoard(const BoardId& boardId) override;
  Result getBoards(std::vector<Whiteboard>& out) override;
  Result queryBoards(std::vector<Whiteboard>& out) override;
  Result setBoardWindow(const Whiteboard& board, NativeWindow hwnd) override;
  IMAnnotationInternal* getAnnotation() override { return &annotation; }
  Result saveBoardBmp(const BoardId& boardId, const std::string& path) override;
  AnnotationImpl annotation;
};

class RemoteCtrlImpl;

// The codes remote control reports, as IRemoteCtrllor, IRemoteEnd and IRemoteCtrl state them.
inline constexpr int kCtrlIdle = 0;                  // apply and control states: nothing under way
inline constexpr int kCtrlControlling = 1000;        // control state while a control runs
inline constexpr int kCtrlApplyPending = 1002;       // the remote end's apply state with an apply waiting
inline constexpr int kCtrlApplying = 2003;           // the controller's apply state while it waits
inline constexpr int kCtrlApplyUnderWay = 3;         // applyCtrl's answer while an apply waits
inline constexpr int kCtrlAnswerGranted = 1;         // an apply or invitation accepted
inline constexpr int kCtrlAnswerRefused = 2;         // an apply refused
inline constexpr int kCtrlApplyTimedOut = 4001;      // an apply nobody answered
inline constexpr int kCtrlInviteTimedOut = 4000;     // an invitation nobody answered
inline constexpr int kRemoteStateWatching = 10;      // getState: watching a controllable share
inline constexpr int kRemoteStateControlled = 11;    // getState: sharing this screen
inline constexpr int kRemoteStateControlling = 12;   // getState: controlling another's screen

class CtrllorImpl : public RoomModule<IRemoteCtrllor> {
 public:
  CtrllorImpl() : RoomModule("IRemoteCtrllor") {}
  int applyCtrl(std::string userId) override;
  int cancelApplyCtrl(std::string userId) override;
  int getApplyState() override;
  int getCtrlState() override;
  int stopCtrl() override;
  CtrlInfo getCtrlInfo() override;
  int applyState = 0;
  int ctrlState = 0;
  UserId peer;
  uint64 applySeq = 0;
};

class RemoteEndImpl : public RoomModule<IRemoteEnd> {
 public:
  RemoteEndImpl() : RoomModule("IRemoteEnd") {}
  int acceptApply(std::string userId, int value) override;
  int rejectApply(std::string userId, int value) override;
  int stopCtrl() override;
  int setCtrlRect(int x, int y, int width, int height) override;
  int getApplyState() override;
  int getCtrlState() override;
  int notifyUserLeave(std::string userId) override;
  int inviteCtrl(std::string userId) override;
  int closeCtrl() override;
  CtrlInfo getCtrlInfo() override;
  std::set<UserId> pendingApplies;
  int ctrlState = 0;
  UserId peer;
  int rect[4] = {0, 0, 0, 0};
};

class RemoteCtrlImpl : public RoomModule<IRemoteCtrl> {
 public:
  explicit RemoteCtrlImpl(RoomImpl* r) : RoomModule("IRemoteCtrl", r) {
    ctrllor.room = r;
    end.room = r;
  }
  int getState() override;
  IRemoteCtrllor* getController() override { return &ctrllor; }
  IRemoteEnd* getControlledEnd() override { return &end; }
  CtrllorImpl ctrllor;
  RemoteEndImpl end;
};

class LocalRecordImpl : public RoomModule<IMLocalRecord> {
 public:
  explicit LocalRecordImpl(RoomImpl* r) : RoomModule("IMLocalRecord", r) {}
  Result startRecord(const std::string& path) override;
  Result stopRecord() override;
  bool isRecording() override { return false; }
};

class MixLayoutImpl : public IMixLayout {
 public:
  Result removeView(const DeviceId& deviceId) override;
  std::vector<MixLayoutView> getViews() override;
  std::vector<MixLayoutView> views;
  MediaExport* media = nullptr;   // follows the views; null while the export writes nothing
};

struct ExportState {
  ExporterInfo info;
  ExportVideoParams params;
  std::set<UserId> users;
  MixLayoutImpl layout;
  // Declared last: ended (the output finished, its worker joined) before the rest goes.
  std::unique_ptr<MediaExport> media;
};

class ExporterImpl : public IMStreamExporter {
 public:
  explicit ExporterImpl(RoomImpl* r) : room(r) {}
  Result exportToFile(std::string& exporterId, const std::string& path, const ExportVideoParams& params) override;
  Result exportToRtmp(std::string& exporterId, const std::string& url, const ExportVideoParams& params,
                      ResultFunction onResult) override;
  Result attachUser(const std::string& exporterId, const UserId& userId) override;
  Result setLayout(const std::string& exporterId, const std::vector<MixLayoutView>& views) override;
  IMixLayout* getLayout(const std::string& exporterId) override;
  Result enableExport(const std::string& exporterId, bool enable) override;
  Result stopExport(const std::string& exporterId) override;
  int queryExport(std::string exporterId) override;
  RoomImpl* room;
  // guarded by Core::mu:
  std::map<std::string, std::unique_ptr<ExportState>> exports;
  uint32 nextId = 1;
};

class RoomImpl : public IRoom {
 public:
  explicit RoomImpl(const RoomId& id);
  ~RoomImpl() override;

  void release() override;
  void setListener(IListener* listener) override;
  Result join(const User& self, const std::string& password, int flags) override;
  Result leave(int reason) override;
  Result close() override;
  Result kickoutUser(int reason, const UserId& userId) override;
  const RoomId& getRoomId() const override { return id; }
  Result sendPublicData(const char* data, uint32 len) override;
  Result sendPrivateData(const char* data, uint32 len, const UserId& to) override;
  Result updateAppData(const String& key, const String& value) override;
  bool isStopErrorIgnorable() override;
  void setStopErrorIgnorable(bool ignorable) override;
  const RoomStats& getRoomStats() override;
  const MediaStats& getMediaStats(const DeviceId& deviceId) override;
  Result setOption(int key, const std::string& value) override;
  Result setOption(int key, const void* value) override;
  std::string getOption(int key) override;
  String getAppData(const String& key) override;
  UserId getAppDataWriter(const String& key) override;
  UserId getAppDataHost(const String& key) override;
  UserId getHostId() override;
  RoomStatus getRoomStatus() override;

  // ---- inner operations (the core's mutex held) ----
  ServerRoom& server();
  bool joined() const { return status == rs_joined; }
  const UserId& selfId() const { return self.userId; }
  SimUser* selfUser();
  // Posts fn to run on the engine thread while this room lives.
  void post(std::function<void()> fn);
  // The sink shows this room's deviceId from now on, whatever it showed before.
  void bindSink(IVideoRenderSink* sink, const DeviceId& deviceId);
  // Forgets the sink; kErrDeviceNotFound when it shows nothing of this room.
  Result unbindSink(IVideoRenderSink* sink);
  void notifyRoom(std::function<void(IRoom::IListener*)> fn);
  void notifyUsers(std::function<void(IMUserManager::IListener*)> fn);
  void notifyAudio(std::function<void(IMAudio::IListener*)> fn);
  void notifyAudioDevice(std::function<void(IAudioDevice::IListener*)> fn);
  void notifyVideo(std::function<void(IMVideo::IListener*)> fn);
  void notifyCameraDevice(std::function<void(ICameraDevice::IListener*)> fn);
  void notifyScreen(std::function<void(IMScreen::IListener*)> fn);
  void notifyChat(std::function<void(IMChat::IListener*)> fn);
  void notifyBoard(std::function<void(IMWhiteboard::IListener*)> fn);
  void notifyAnnotation(std::function<void(IMAnnotationInternal::IListener*)> fn);
  void notifyCtrllor(std::function<void(IRemoteCtrllor::IListener*)> fn);
  void notifyRemoteEnd(std::function<void(IRemoteEnd::IListener*)> fn);

  // Server-side events reported to this client.
  void onUserJoined(const SimUser& u);
  void onUserLeft(const SimUser& u, int reason);
  void leaveServer(int reason);
  void deliverAppData(const String& key, const String& value, const UserId& writer, const UserId& hostThen);
  void dropLocalMedia();
  void finishJoin();
  void addDemoParticipants();
  bool deviceRunning(const DeviceId& id);
  std::string deviceLabel(const DeviceId& id, std::string& subLabel, uint32& seed);
  void deviceSize(const DeviceId& id, int& w, int& h);

  // Set when the room is made.
  RoomId id;
  QObject* ctx = nullptr;
  // Release clears it under Core::mu, a posted callback reads it without (on the room
  // context's thread).
  std::atomic<bool> alive{true};
  // guarded by Core::mu:
  IListener* listener = nullptr;
  RoomStatus status = rs_idle;
  User self;
  int64 joinedAt = 0;
  bool stopErrorIgnorable = false;
  std::map<int, std::string> options;
  RoomStats stats;
  std::map<DeviceId, MediaStats> mediaStats;
  std::map<DeviceId, int64> lastFrameAt;
  std::set<DeviceId> stalled;
  std::set<DeviceId> keepAliveReported;
  bool readingNotice = false;
  String readingKey;
  UserId readingWriter;
  UserId readingHost;
  // Loss figures the statistics report while set by the test control (-1: simulated).
  int forcedRecvLoss = -1;
  int forcedSendLoss = -1;

  UserManagerImpl users{this};
  AudioImpl audio{this};
  VideoImpl video{this};
  ScreenImpl screen{this};
  ChatImpl chat{this};
  WhiteboardImpl board{this};
  RemoteCtrlImpl remote{this};
  LocalRecordImpl record{this};
  ExporterImpl exporter{this};
};

RoomImpl* roomFrom(IRoom* room);

struct FrameCopy {
  std::vector<uint8> data;   // packed I420
  int width = 0;
  int height = 0;
  int64 time = 0;
};
// Posts a frame to a sink; it is handed over only if the sink still shows that device of that
// room (or of that RTSP client, owner) when the post runs.
void deliverFrame(RoomImpl* room, void* owner, IVideoRenderSink* sink, const DeviceId& did,
                  std::shared_ptr<FrameCopy> frame);
// Whether a fake video capturer was created and not yet destroyed (under Core::mu).
bool capturerIsLive(FakeVideoCapturer* capturer);
// The RTSP clients stop feeding a capturer that is being destroyed (under Core::mu).
void rtspForgetCapturer(FakeVideoCapturer* capturer);
// The screens and (withWindows) the windows of this application a user can share: shown,
// titled application windows and dialogs, named by their titles.
void listShareSources(std::vector<ScreenWindow>& out, bool withWindows);
// Tells a fake capturer that the engine stopped taking its frames.
void stopCapturer(FakeVideoCapturer* capturer);
bool startCapturer(FakeVideoCapturer* capturer);

// A room-data write by a member (local or simulated), with the host rules; the local member
// hears it when joined.
Result writeRoomData(const RoomId& roomId, const UserId& writer, const String& key, const String& value);

inline bool isHostOnlyKey(const String& key) {
  return key == "meeting_host" || key == "meeting_lecturer" || key == "meeting_muteAudioAll" ||
         key == "meeting_forbiddenCameraAll" || key == "meeting_lock" || key == "meeting_serverRecord";
}

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
