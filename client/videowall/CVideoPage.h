#pragma once
// The video page of a room: listener of the room's video module, owner of every participant's
// tile and of the layouts that place them. A remote camera goes published -> subscribed ->
// rendered in its participant's tile (and in the centre when he is shown there) -> unpublished.
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <functional>
#include <string>

#include <ovkengine/ovkengine.h>

#include "CDetailMod.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoView.h"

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

class CVideoPage : public CDetailMod<vexo::ovk::IMVideo, vexo::ovk::IMVideo::IListener>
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
    // The tile of the user shows the participants page's display name of the user.
    void updateUserName(QString userId, QString name);
    int getCenterQuality() const { return _quality_center; }
    int getThumbnailQuality() const { return _quality_thumbnail; }
    QList<CVideoView*> getViewList() { return getViews(); }

signals:
    void videoPageActived();
    void videoPageDoubleClick();
    void sigvideoRightClickded(CVideoView* view);
    void sigVideoEcsKeyPrss();

public slots:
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

protected:
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    RoomWindow* room() const;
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

    CVideoLayout* _cur_layout = nullptr;
    CVideoOneCenterLayout* _center_layout = nullptr;
    bool _is_center = true;
    bool _is_float = false;
    bool showUserWithNoRender = true;
    vexo::ovk::ICameraDevice* _camera_device = nullptr;
    QList<CVideoView*> _views;
    QMutex _views_mutex;
    ViewStateRecord _view_states[8];
    bool _leaving = false;
    int _quality_gallery = 1;
    int _quality_thumbnail = 1;
    int _quality_center = 1;
    QMap<QString, bool> _sub_map;
    bool _sub_map_busy = false;
    bool _avc_center_recorded = false;
    SingleShot _single_shot;
};
