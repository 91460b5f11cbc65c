#pragma once
// The video page of a room: listener of the room's video module, owner of every participant's
// tile and of the layouts that place them. A remote camera goes published -> subscribed ->
// rendered in its participant's tile (and in the centre when he is shown there) -> unpublished.
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include <ovkengine/ovkengine.h>

#include "CDetailMod.h"
#include "CFloatVideos.h"
#include "CVideoOneByOneLayout.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoView.h"

class CVideoSetMenu;
class MediaCaptureFromRtsp;
class QWidget;
class RoomWindow;

// One of the page's view states; empty while it holds no user.
struct ViewStateRecord
{
    std::string deviceId;
    std::string userId;
    std::string userName;
    int state = 0;
    bool isEmpty() const { return userId.empty(); }
    void clear()
    {
        deviceId.clear();
        userId.clear();
        userName.clear();
        state = 0;
    }
};

// The slots of the page's view states (_view_states): who the wall shows in which role. Slots 4
// to 7 carry the tile state of the same number (E_VIDEO_STATUS); slot 0 is not used.
enum ViewStateSlot {
    kSlotAvcMapped = 1,  // AVC mode: the first video that reached the centre
    kSlotAvcTerminal = 2,  // AVC mode: the server mixer participant, his camera and name
    kSlotCurrent = 3,  // the participant last shown as current (state 0)
    kSlotLecture = E_VIDEO_LECTURE,
    kSlotLocked = E_VIDEO_LOCKED,
    kSlotFocus = E_VIDEO_FOCUS,
    kSlotShared = E_VIDEO_SHARED,
    kViewStateSlots = 8,
};

class CVideoPage : public CDetailMod<vexo::ovk::IMVideo, vexo::ovk::IMVideo::IListener>,
                   public vexo::ovk::ICameraDevice::IListener,
                   public vexo::ovk::RtspClient::IListenerStatus
{
    Q_OBJECT
public:
    // Runs fn once after ms on the GUI thread. Tests put their own in to drive the batching of
    // subscriptions without waiting.
    using SingleShot = std::function<void(int ms, std::function<void()> fn)>;

    CVideoPage(QWidget* parent, vexo::ovk::IMVideo* module);
    ~CVideoPage() override;

    void onRoomJoined() override;
    void onRoomLeft() override;

    // engine video callbacks
    void onCameraStatusNotify(vexo::ovk::CameraStatus status, const vexo::ovk::DeviceId& fromId) override;
    void onCameraDataNotify(int level, const vexo::String& description, const vexo::ovk::DeviceId& fromId) override;
    void onPublishCameraNotify(const vexo::ovk::Camera& camera) override;
    void onUnpublishCameraNotify(const vexo::ovk::Camera& camera) override;
    void onSubscribeResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onUnsubscribeResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onPublishLocalResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onUnpublishLocalResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onCameraCapabilityNotify(const vexo::ovk::DeviceId& fromId, int width, int height, int frameRate) override;

    // tile registry
    CVideoView* getFreeVideoWnd(const QString& uid, const QString& deviceId = QString());
    CVideoView* findVideoWnd(const QString& uid);
    int getVideoCount();
    QList<CVideoView*> getViews();

    vexo::ovk::Result SubScribeVideo(const QString& videoId);
    void addVideoRender(const vexo::ovk::DeviceId& deviceId);
    void removeVideoRender(const vexo::ovk::DeviceId& deviceId);
    void ReSubVideo(const vexo::ovk::DeviceId& deviceId);
    void UnSubVideo(const vexo::ovk::DeviceId& deviceId);
    // The tiles reach these by name when they are shown and hidden.
    Q_INVOKABLE void ReSubVideo(const QString& deviceId) { ReSubVideo(deviceId.toStdString()); }
    Q_INVOKABLE void UnSubVideo(const QString& deviceId) { UnSubVideo(deviceId.toStdString()); }
    void setSingleShot(SingleShot singleShot);
    QMap<QString, bool> pendingSubscriptions() const { return _sub_map; }
    QString getDeviceOwner(const vexo::ovk::DeviceId& deviceId);
    QString ownerOnWall(const vexo::ovk::DeviceId& deviceId);

    // participants on the wall
    void addUserView(const std::string& userId);
    void addUserView(const vexo::ovk::User& user) { addUserView(user.userId); }
    void HideUserByLeave(const std::string& userId);
    void clearStatesOfUser(const std::string& userId);
    void clearSelfStates();
    int openRemoteCamera(const std::string& userId, bool open);
    bool isPlainView(QString& userId);
    void updateCenterMenuButton();
    void dropViewStatesOfUser(const QString& userId);

    // views in the centre
    CVideoView* setLecture(std::string deviceId, std::string userId, std::string userName);
    CVideoView* setCurWnd(std::string deviceId, std::string userId, std::string userName);
    QString GetOtherSideViewId(int& count);
    void BackToLecutr();
    void onSelectedWnd(CVideoView* view, const QString& deviceId, const QString& userId, const QString& userName);
    void UpdateCenterVideoQuality(const QString& deviceId);
    const ViewStateRecord& viewState(int slot) const { return _view_states[slot]; }

    // what the room window asks
    CVideoOneCenterLayout* getCenterLayout() const { return _center_layout; }
    bool isCenterLayout() const { return _is_center; }
    int galleryQuality() const { return _quality_gallery; }
    int thumbnailQuality() const { return _quality_thumbnail; }
    int centerQuality() const { return _quality_center; }
    bool isLocalScreenPublished();
    int getCameraCount();
    int getUserCameraCount(const std::string& userId);
    void destroyRtspClient();
    void SetDefaultCapOption(vexo::ovk::CameraCapability capability);
    bool isLeaving() const { return _leaving; }
    // Display names of the participants that have a tile, in wall order.
    QStringList tileNames();

    // ---- wall order, subscription quality and statistics ----
    // Moves the tile at from to to in the wall order (indexes into the registry); an index out
    // of range, a negative one or from == to moves nothing.
    void moveVideo(int from, int to);
    void changeSubscribedVideoQuality(vexo::DeviceId deviceId, int quality);
    // Every tile with a device at the gallery quality.
    void UpdateOneByOneQuality();
    // Shows each rendering tile's rate, frame rate and size (once a second, room window timer).
    void updateVideoStats();
    // The rate and size texts of a stream's statistics; false (no labels) while both of its
    // rate counters are 0.
    static bool statsTexts(const vexo::ovk::MediaStats& stats, QString& rate, QString& size);
    void hideAllStats();
    // The participant's muted-microphone tip: shown while flag is false.
    void updateAudioTip(QString userId, bool flag);
    int getCenterQuality() const { return _quality_center; }
    int getThumbnailQuality() const { return _quality_thumbnail; }
    QList<CVideoView*> getViewList() { return getViews(); }

    // ---- own camera and RTSP camera -------------------------------------------------------
    // The lecturer record, the AVC terminal's and the first centred AVC user's ids.
    struct LectureInfo
    {
        QString userId;
        int level = 0;   // the audio level at which he took the word
    };
    LectureInfo getLecture() const { return _lecture_info; }
    void setLectureRecord(const LectureInfo& lecture) { _lecture_info = lecture; }
    void clearLectureRecord() { _lecture_info = LectureInfo(); }
    QString getAvcUserId() const;
    QString getAvcMappedUserId() const;
    // Camera plug events of the camera device; they reach the slots below.
    void onCameraPlugin(const vexo::ovk::Camera& camera) override;
    void onCameraPlugout(const vexo::ovk::Camera& camera) override;
    // Start and stop results of the RTSP client; they reach the slots below.
    void OnStartResult(int rv, std::string msg, int width, int height) override;
    void OnStopResult(int rv, std::string msg) override;
    // The device id that opening the camera uses: the RTSP camera when an RTSP address is set
    // and the menu chose nothing (or chose it), else the engine's default camera.
    std::string getUsingCameraId();
    // Chooses and applies the capture capability for a camera: the requested one, or the
    // camera's closest smaller mode of its widest class. Applies nothing for a zero size, an
    // empty id or the RTSP camera. Once a device has a choice, that choice is applied again
    // whatever is requested.
    void SetCapOption(std::string deviceId, vexo::ovk::CameraCapability cap);
    void refreshCameraMenu(std::string deviceId);
    // Tells the room window whether the computer has a camera; always true.
    bool checkCameraDevices();
    // The published camera with that id, or an empty record.
    vexo::ovk::Camera getPublishedCamera(std::string deviceId);
    // The device id of the last tile of that user, or empty.
    QString getDeviceIdOfUser(QString userId);
    bool isCameraInUse(const std::string& deviceId);
    // The camera in use is the RTSP camera and the engine reports it in use.
    bool isRtspCameraPublished();
    // Lists the cameras (with the RTSP camera when an address is set) in the menu and runs it
    // just above the anchor; the menu's choice reaches switchCamera.
    void showVideoSetMenu(CVideoSetMenu* menu, QWidget* anchor);
    const vexo::ovk::Camera& publishedCamera() const { return _pub_camera; }
    MediaCaptureFromRtsp* rtspCapture() const { return _rtsp_capture; }
    bool isRtspCameraOn() const { return _rtsp_source.cameraOn; }
    bool isRtspAudioOn() const { return _rtsp_source.audioOn; }
    QSize rtspSize() const { return _rtsp_source.size; }
    // The publish bitrate range in kbit/s chosen for the RTSP stream.
    std::pair<int, int> rtspBitrateKbps() const { return {_rtsp_source.minKbps, _rtsp_source.maxKbps}; }

    // ---- the video a live stream shows, for the live page ----
    // The user whose video is in focus (what the room data names); empty when none is.
    std::string getFocusVideoId() const { return _view_states[kSlotFocus].userId; }

signals:
    void videoPageActived();
    void videoPageDoubleClick();
    void sigvideoRightClickded(CVideoView* view);
    void sigVideoEcsKeyPrss();

public slots:
    // The engine's camera data notices carry nothing the wall shows.
    void slot_onCameraDataNotify(int level, vexo::String description, vexo::DeviceId fromId);
    void slot_onPublishCameraNotify(vexo::ovk::Camera camera);
    void slot_onUnpublishCameraNotify(vexo::ovk::Camera camera);
    void slot_onSubscribeResult(vexo::ovk::Result result, vexo::ovk::DeviceId fromId);
    void slot_onUnsubscribeResult(vexo::ovk::Result result, vexo::ovk::DeviceId fromId);
    bool openLocaCamera(bool isOn);
    void videoShowinCenter(CVideoView* previous, CVideoView* selected, int st);
    void videoCenterVClick(CVideoView* view);
    void videoCenterDoubleClick(CVideoView* view);
    void videoRightClick(CVideoView* view);
    void SubAllRemoteVideos(bool bSub);

    // ---- own camera and RTSP camera -------------------------------------------------------
    void slot_onCameraStatusNotify(vexo::ovk::CameraStatus status, vexo::ovk::DeviceId fromId);
    void slot_onPublishLocalResult(vexo::ovk::Result result, vexo::ovk::DeviceId fromId);
    void slot_onUnpublishLocalResult(vexo::ovk::Result result, vexo::ovk::DeviceId fromId);
    void slot_onCameraPlugin(const vexo::ovk::Camera& item);
    void slot_onCameraPlugout(const vexo::ovk::Camera& item);
    void slot_onRtspStatusNotify(int status);
    void slot_onStartRtspResult(int rv, vexo::String msg, int width, int height);
    void slot_onStopRtspResult(int rv, vexo::String msg);
    vexo::ovk::Result openRtspCamera(bool isOn);
    vexo::ovk::Result startFakebyAudio();
    vexo::ovk::Result stopFackebyAduio();
    vexo::ovk::Result startFakeClientByVideo(bool isOpenVideo = true);
    vexo::ovk::Result startFakeClientByAudio(bool isOpenAudio = true);
    vexo::ovk::RtspClient* getRtspClinet() const { return _rtsp_client; }
    vexo::ovk::Result stopFakeClientByVideo(bool isCloseVideo = true);
    vexo::ovk::Result stopFakeClientByAudio(bool isCloseAudio = true);
    vexo::ovk::Result publishRtspVideo(int width, int height);
    void setRecordItem(void*) {}
    void switchCamera(vexo::DeviceId& id);

protected:
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    RoomWindow* room() const;
    // The name a tile shows, with its host and self tags.
    QString displayName(const QString& uid);
    QString selfUserId();
    bool avcMode() const;
    void markVideoSubscribed(const QString& uid, bool subscribed, const QString& deviceId);
    bool isUserRendering(const QString& uid);
    // Whether the centre layout's centre shows the participant's video now (not the local share).
    bool showsInCentre(const QString& uid);
    // Lookups in the registry; the caller holds _views_mutex.
    CVideoView* tileOfUserLocked(const QString& uid) const;
    CVideoView* tileOfDeviceLocked(const QString& deviceId) const;
    void HandleSubMap(const QString& deviceId, bool subscribe);
    void flushSubMap();
    void removeVideoViews(const QList<CVideoView*>& views);
    // Every tile's status button (取消焦点视频, 切换到演讲者视图) reaches the room window.
    void connectStatusButton(CVideoView* view);
    // A tile taken off the wall for its departed user: no render stays attached and the gallery
    // no longer keeps it as its selection.
    void releaseRemovedTile(CVideoView* view);

    CVideoLayout* _cur_layout = nullptr;
    CVideoOneCenterLayout* _center_layout = nullptr;
    bool _is_center = true;
    bool _is_float = false;
    bool showUserWithNoRender = true;
    vexo::ovk::ICameraDevice* _camera_device = nullptr;
    QList<CVideoView*> _views;  // guarded by _views_mutex
    QMutex _views_mutex;
    ViewStateRecord _view_states[kViewStateSlots];  // indexed by ViewStateSlot
    bool _leaving = false;
    int _quality_gallery = 1;
    int _quality_thumbnail = 1;
    int _quality_center = 1;
    QMap<QString, bool> _sub_map;
    bool _sub_map_busy = false;
    bool _avc_center_recorded = false;
    SingleShot _single_shot;

    // ---- own camera and RTSP camera -------------------------------------------------------
    // Applies the capability chosen for a device and keeps it as that device's choice.
    void applyCapability(const std::string& deviceId, const vexo::ovk::CameraCapability& applied, const char* tag);
    bool isAudioPageRtspMicOpen();
    // Starts the RTSP client with the profile's address and, once it accepts, feeds the
    // camera's (forVideo) or the microphone's capturer.
    vexo::ovk::Result startRtspClient(bool forVideo);

    QPointer<CVideoSetMenu> _menu_video;
    vexo::ovk::Camera _pub_camera;
    std::map<std::string, vexo::ovk::CameraCapability> _cap_cache;  // the capability applied per device
    int _cap_calls = 0;
    vexo::ovk::RtspClient* _rtsp_client = nullptr;
    MediaCaptureFromRtsp* _rtsp_capture = nullptr;
    vexo::ovk::Camera _rtsp_camera;
    // What the RTSP device serves: whether its camera and microphone are asked for, the picture
    // size it reported, and the bitrate range its camera was published with.
    struct RtspSource {
        bool cameraOn = false;
        bool audioOn = false;
        QSize size{640, 480};
        int minKbps = 0;
        int maxKbps = 0;
    };
    RtspSource _rtsp_source;
    LectureInfo _lecture_info;

public:
    // The room window this page belongs to; null for a page outside a room.
    RoomWindow* roomWindow() const { return room(); }

    // Pinned views: a shared screen (7) takes the centre before the focus video (6), the
    // locked view (5), the lecturer (4) and the current view (0). Each setter records its
    // view and lets the strips select the user; it returns the tile selected last, or null.
    CVideoView* setShared(std::string deviceId, std::string userId, std::string userName);
    CVideoView* setFocus(std::string deviceId, std::string userId, std::string userName);
    CVideoView* setLocked(std::string deviceId, std::string userId, std::string userName);
    // Clearing a pinned view hands the centre down to the next one still recorded.
    void clearShared();
    void clearFocus();
    void clearLocked();
    void clearLockedInfo();
    void resetLectureView();
    // The view that should be selected now: the highest pinned one, else the other side.
    void ChangeSelected(QString& userId, int& state);
    // A subscribed shared screen of another participant is shown in the centre's share tile;
    // its end takes it away (also while the gallery is shown).
    void addShareScreenRender(vexo::ovk::IMScreen* screen, const vexo::ovk::DeviceId& deviceId);
    void removeShareScreenRender(vexo::ovk::IMScreen* screen, const vexo::ovk::DeviceId& deviceId);
    // The gallery arrangement of the tiles, made with the page and owned by it.
    CVideoOneByOneLayout* getOneByOneLayout();

public slots:
    void slot_status_selected_videopage(CVideoView* view);

private:
    // The centre tile forgets its pinned state so that the next selection takes it.
    void resetCentreState();
    // Makes the float window's shown page draw its tiles again.
    void repaintFloatStack();
    CVideoView* selectInStrips(const std::string& userId, int state);
    // The float window's strip selects the user while the wall is in the float window.
    CVideoView* selectInFloat(const std::string& userId, int state);

    CVideoOneByOneLayout* _onebyone_layout = nullptr;

public:
    // Re-lays the wall out; bChanged first toggles between the centre and the gallery. isFull
    // (the room window's full screen) puts the centre layout's tiles into the float window.
    void changeVideosLayout(bool isFull, bool bChanged);
    // Moves the wall into the float window on the screen (show) or back into the layout in use.
    void showfloatpage(bool show, int screenNum);
    // Fills the float window with every tile or empties it, leaving the layout alone.
    void showfloateOnly(bool show, int screenNum);
    void showFloatWnd(int count, bool show);
    // Both single tiles of the float window show the user (slot 3's user when empty) and the
    // window names him as speaker; nothing without his tile.
    void showSpeaker(const QString& userId);
    // Shows or hides the float window as it stands; nothing in AVC mode.
    void showFloatVideos(bool show);
    // The float window, made with the page; the page deletes it.
    CFloatVideos* getFloatVideos();
    CVideosBar* getFloatVideosBar() { return _float_videos ? _float_videos->getVideosBar() : nullptr; }
    void setCenterMode(bool center) { _is_center = center; }
    bool isFloat() const { return _is_float; }
    CVideoLayout* currentLayout() const { return _cur_layout; }
    void updateUserName(const QString& userId, const QString& name);

public slots:
    void slot_pre_page();
    void slot_next_page();
    void slot_floatWndClose();

private:
    void connectFloatStrip(bool on);
    // A tile that got its render while the wall is in the float window joins the window's strip;
    // the window's single tiles showing the owner without a picture take the device too.
    void showRenderInFloat(CVideoView* view, const vexo::DeviceId& deviceId, const QString& owner);
    // The lecturer's page tile keeps its state and green frame wherever the tiles go.
    void markLecturer();

    CFloatVideos* _float_videos = nullptr;

public:
    // Shows the recorded lecturer in the float window's two tiles.
    void updateLecturWnd();

private:
    // The float window's two tiles follow a selection; a lecturer's carries his name and no
    // muted-microphone tip.
    void showInFloatViews(const QString& deviceId, const QString& userId, const QString& name, bool lecturer);
    // The remote-control label over another participant's shared screen: offered while a
    // controllable screen is shown, taken back (and a control of its owner ended) with it.
    void offerRemoteControl(vexo::ovk::IMScreen* screen, const vexo::ovk::DeviceId& deviceId, const QString& owner);
    void withdrawRemoteControl(const QString& owner);
};
