// The video page's core: construction and tear-down, the engine's video callbacks (handed to the
// GUI thread), the registry of tiles (_views), the road of a remote camera from its publication
// to the picture in its tile, and the subscriptions that follow the tiles' visibility. The other
// concerns of the page live beside it: CVideoPageParticipants.cpp (tiles of joining and leaving
// participants), CVideoPageStates.cpp (the centre, the view-state slots, pinned views and shared
// screens), CVideoPageCamera.cpp (the own and the RTSP camera), CVideoPageLayouts.cpp (layout
// switching, the float window, wall order, quality and statistics).

#include "CVideoPage.h"

#include <QTimer>

#include "CRoomProfile.h"
#include "CUsersPage.h"
#include "CVideoPageShared.h"
#include "LogLine.h"
#include "MediaCaptureFromRtsp.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

CVideoPage::CVideoPage(QWidget* parent, IMVideo* module) : CDetailMod(parent, module)
{
    if (module)
        _camera_device = module->getCameraDevice();
    if (_camera_device)
        _camera_device->setListener(static_cast<ICameraDevice::IListener*>(this));
    setObjectName("videoPage");
    _center_layout = new CVideoOneCenterLayout(this);
    _onebyone_layout = new CVideoOneByOneLayout(this);
    _float_videos = new CFloatVideos(this);

    CVideosBar* bar = _center_layout->getVideosBar();
    connect(bar, &CVideosBar::videoSelected, this, &CVideoPage::videoShowinCenter);
    connect(bar, &CVideosBar::rightClicked, this, &CVideoPage::videoRightClick);
    CVideoView* centre = _center_layout->getCenterView();
    connect(centre, &CVideoView::click, this, &CVideoPage::videoCenterVClick);
    connect(centre, &CVideoView::doubleClick, this, &CVideoPage::videoCenterDoubleClick);
    CVideoView* share = _center_layout->getShareView();
    connect(share, &CVideoView::doubleClick, this, &CVideoPage::videoCenterDoubleClick);
    connect(share, &CVideoView::click, this, &CVideoPage::videoCenterVClick);
    connect(centre, &CVideoView::rightClick, this, &CVideoPage::videoRightClick);
    connectStatusButton(centre);
    connectStatusButton(share);

    _cur_layout = _center_layout;
    _is_center = true;
    _center_layout->createLayout();
    setLayout(_center_layout->getLayout());

    connect(_float_videos, &CFloatVideos::sig_esc_key_press, this, &CVideoPage::sigVideoEcsKeyPrss);
    connectFloatStrip(true);
    for (CVideoView* v : {_float_videos->getFirstView(), _float_videos->getSecondView()}) {
        connect(v, &CVideoView::rightClick, this, &CVideoPage::videoRightClick);
        connectStatusButton(v);
    }

    _view_states[kSlotFocus].clear();
    _view_states[kSlotLocked].clear();
    _view_states[kSlotLecture].clear();
    setMouseTracking(true);

    CRoomProfile* profile = CRoomProfile::Instance();
    _quality_gallery = profile->getGalleryVideoQuality();
    _quality_thumbnail = profile->getThumbnailVideoQuality();
    _quality_center = profile->getCenterVideoQuality();
    connect(_float_videos, &CFloatVideos::sig_floatWnd_closed, this, &CVideoPage::slot_floatWndClose);
    _rtsp_capture = new MediaCaptureFromRtsp(true);
    _rtsp_client = RtspClient::create();
    _rtsp_camera.id = kRtspCameraId;
    _rtsp_camera.name = kRtspCameraName;
    _rtsp_client->setVideoCapturer(nullptr);
    _rtsp_client->setAudioCapturer(nullptr);
    _sub_map_busy = false;
    _single_shot = [this](int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); };
}

CVideoPage::~CVideoPage()
{
    LOG_LINE << " begin..";
    // A page destroyed without leaving the room first must not leave the client's worker
    // feeding a capturer that goes with the page.
    destroyRtspClient();
    // Nothing the layout does while it is taken apart may reach the page any more.
    _center_layout->getVideosBar()->disconnect(this);
    _center_layout->getCenterView()->disconnect(this);
    _center_layout->getShareView()->disconnect(this);
    _float_videos->disconnect(this);
    _float_videos->getVideosBar()->disconnect(this);
    _float_videos->getFirstView()->disconnect(this);
    _float_videos->getSecondView()->disconnect(this);
    // The strips forget the tiles before they go.
    _center_layout->RemoveAllVideos(false, nullptr);
    _onebyone_layout->RemoveAllVideos(false, nullptr);
    _float_videos->RemoveAllVideos(false);
    {
        QMutexLocker lock(&_views_mutex);
        for (CVideoView* v : _views) {
            // A sink the engine still feeds must not outlive its tile.
            if (module && v->isRendering())
                module->detachRender(v->getRender());
            v->setRendering(false);
            v->setDeviceId(QString());
            delete v;
        }
        _views.clear();
    }
    _camera_device = nullptr;
    _float_videos->close();
    delete _float_videos;
    _float_videos = nullptr;
    delete _center_layout;
    _center_layout = nullptr;
    delete _onebyone_layout;
    _onebyone_layout = nullptr;
    _cur_layout = nullptr;
    LOG_LINE << " end..";
}

RoomWindow* CVideoPage::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

bool CVideoPage::avcMode() const
{
    return CRoomProfile::Instance()->isAutoAvcMode();
}

QString CVideoPage::displayName(const QString& uid)
{
    RoomWindow* w = room();
    if (w && w->getUsersPage())
        return w->getUsersPage()->getDisplayName(uid);
    return QString();
}

QString CVideoPage::selfUserId()
{
    RoomWindow* w = room();
    if (w && w->getUsersPage())
        return w->getUsersPage()->getSelfUserId();
    return QString();
}

void CVideoPage::setSingleShot(SingleShot singleShot)
{
    _single_shot = std::move(singleShot);
}

void CVideoPage::onRoomJoined() {}

void CVideoPage::onRoomLeft()
{
    // The room is released right after this: no render may stay attached to a tile, and the
    // module is not to be called any more.
    if (!module)
        return;
    QList<CVideoView*> views = getViews();
    views << _center_layout->getCenterView() << _center_layout->getShareView();
    for (CVideoView* v : views)
        if (v->isRendering()) {
            module->detachRender(v->getRender());
            v->setRendering(false);
        }
    module = nullptr;
}

// ---- engine callbacks ---------------------------------------------------------------------------

void CVideoPage::onCameraStatusNotify(CameraStatus status, const DeviceId& fromId)
{
    LOG_LINE << "status:" << int(status) << ",fromId:" << fromStd(fromId);
    slot_onCameraStatusNotify(status, fromId);
}

void CVideoPage::onCameraDataNotify(int level, const vexo::String& description, const DeviceId& fromId)
{
    LOG_LINE << "level:" << level << ",fromId:" << fromStd(fromId);
    slot_onCameraDataNotify(level, description, fromId);
}

void CVideoPage::onPublishCameraNotify(const Camera& camera)
{
    LOG_LINE << "id:" << fromStd(camera.id);
    slot_onPublishCameraNotify(camera);
}

void CVideoPage::onUnpublishCameraNotify(const Camera& camera)
{
    LOG_LINE << "id:" << fromStd(camera.id);
    slot_onUnpublishCameraNotify(camera);
}

void CVideoPage::onSubscribeResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",id:" << fromStd(fromId);
    slot_onSubscribeResult(result, fromId);
}

void CVideoPage::onUnsubscribeResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",id:" << fromStd(fromId);
    slot_onUnsubscribeResult(result, fromId);
}

void CVideoPage::onPublishLocalResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",id:" << fromStd(fromId);
    slot_onPublishLocalResult(result, fromId);
}

void CVideoPage::onUnpublishLocalResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",id:" << fromStd(fromId);
    slot_onUnpublishLocalResult(result, fromId);
}

void CVideoPage::onCameraCapabilityNotify(const DeviceId& fromId, int width, int height, int frameRate)
{
    LOG_LINE << "fromid:" << fromStd(fromId) << ",w:h:f=" << width << "," << height << "," << frameRate;
}

void CVideoPage::slot_onCameraDataNotify(int, vexo::String, vexo::DeviceId) {}

// ---- tile registry ------------------------------------------------------------------------------

void CVideoPage::connectStatusButton(CVideoView* view)
{
    connect(view, &CVideoView::sig_status_selected, this, &CVideoPage::slot_status_selected_videopage,
            Qt::UniqueConnection);
}

CVideoView* CVideoPage::tileOfUserLocked(const QString& uid) const
{
    for (CVideoView* v : _views)
        if (v->getUid() == uid)
            return v;
    return nullptr;
}

CVideoView* CVideoPage::tileOfDeviceLocked(const QString& deviceId) const
{
    for (CVideoView* v : _views)
        if (v->getDeviceId() == deviceId)
            return v;
    return nullptr;
}

CVideoView* CVideoPage::getFreeVideoWnd(const QString& uid, const QString&)
{
    CVideoView* view = nullptr;
    {
        QMutexLocker lock(&_views_mutex);
        view = tileOfUserLocked(uid);
        if (!view) {
            view = new CVideoView(this, 0);
            // The tile is its participant's from the start: a later lookup of the same user
            // finds it instead of making a second one.
            view->setUserId(uid);
            view->hide();
            _views.append(view);
            connect(view, &CVideoView::click, this, &CVideoPage::videoCenterVClick);
            connectStatusButton(view);
        }
    }
    // The participants page knows the local user; a page outside a room asks the engine.
    RoomWindow* w = room();
    CUsersPage* users = w ? w->getUsersPage() : nullptr;
    bool self = false;
    if (!uid.isEmpty())
        self = users ? users->isSelf(uid) : (module && module->isSelf(uid.toStdString()));
    view->setIsSelf(self);
    LOG_LINE << "userid:" << uid << ",isself:" << self;
    return view;
}

CVideoView* CVideoPage::findVideoWnd(const QString& uid)
{
    LOG_LINE << "being, uid:" << uid;
    CVideoView* found = nullptr;
    {
        QMutexLocker lock(&_views_mutex);
        found = tileOfUserLocked(uid);
    }
    LOG_LINE << "end view:" << found;
    return found;
}

int CVideoPage::getVideoCount()
{
    QMutexLocker lock(&_views_mutex);
    return _views.size();
}

QList<CVideoView*> CVideoPage::getViews()
{
    QMutexLocker lock(&_views_mutex);
    return _views;
}

QStringList CVideoPage::tileNames()
{
    QStringList names;
    for (CVideoView* v : getViews())
        names << v->getUserName();
    return names;
}

QString CVideoPage::getDeviceOwner(const DeviceId& deviceId)
{
    return module ? fromStd(module->getOwnerId(deviceId)) : QString();
}

// The engine forgets a camera's owner once it is unpublished; the wall still knows whose tile
// carries the device.
QString CVideoPage::ownerOnWall(const DeviceId& deviceId)
{
    QString owner = getDeviceOwner(deviceId);
    if (!owner.isEmpty())
        return owner;
    QMutexLocker lock(&_views_mutex);
    CVideoView* tile = tileOfDeviceLocked(fromStd(deviceId));
    return tile ? tile->getUid() : QString();
}

// ---- the road of a remote camera ----------------------------------------------------------------

void CVideoPage::slot_onPublishCameraNotify(Camera camera)
{
    if (!module)
        return;
    const UserId owner = module->getOwnerId(camera.id);
    if (module->isSelf(owner))
        return;
    const QString uid = fromStd(owner);
    if (avcMode()) {
        LOG_LINE << "avc mode , enter camera id = " << fromStd(camera.id);
        RoomWindow* w = room();
        const User terminal = w && w->getUsersPage() ? w->getUsersPage()->getAvcUserId() : User();
        if (!owner.empty() && owner == terminal.userId) {
            SubScribeVideo(fromStd(camera.id));
            _view_states[kSlotAvcTerminal].userId = owner;
            _view_states[kSlotAvcTerminal].deviceId = camera.id;
            _view_states[kSlotAvcTerminal].userName = terminal.userName;
            LOG_LINE << "sub video ";
        } else {
            LOG_LINE << "do not sub video ";
        }
        if (RoomWindow* w = room())
            w->updateCameraList(camera.id, true);
        return;
    }
    LOG_LINE << "no avc mode , enter camera id = " << fromStd(camera.id);
    if (!findVideoWnd(uid)) {
        // The camera came before the participant was put on the wall: put him there now, or
        // his tile would never be shown and so never subscribed.
        addUserView(owner);
    }
    CVideoView* view = getFreeVideoWnd(uid, fromStd(camera.id));
    view->setDeviceId(fromStd(camera.id));
    CVideoView* centre = _center_layout->getCenterView();
    LOG_LINE << "center uid:" << centre->getUid() << ",item uid:" << view->getUid();
    if (view->isVisible() || (_is_center && centre->getUid() == view->getUid()))
        SubScribeVideo(fromStd(camera.id));
    if (RoomWindow* w = room())
        w->updateCameraList(camera.id, true);
}

Result CVideoPage::SubScribeVideo(const QString& videoId)
{
    LOG_LINE << "begin videoId=" << videoId;
    if (!module)
        return kErrInvalidStatus;
    return module->subscribe(videoId.toStdString(), videoId.contains(kRtspCameraId) ? 4 : 1);
}

void CVideoPage::markVideoSubscribed(const QString& uid, bool subscribed, const QString& deviceId)
{
    if (CVideoView* view = findVideoWnd(uid)) {
        view->setSubscribed(subscribed);
        view->setDeviceId(deviceId);
    }
}

void CVideoPage::slot_onSubscribeResult(Result result, DeviceId fromId)
{
    const QString owner = getDeviceOwner(fromId);
    LOG_LINE << "addRender id = " << fromStd(fromId) << ",uid=" << owner << ",result=" << result;
    if (result == 0) {
        markVideoSubscribed(owner, true, fromStd(fromId));
        addVideoRender(fromId);
        // Every subscription starts at the strip's quality, also the one a strip tile asks again
        // after it was paged away and back while its video stayed in the centre: the centre's
        // video goes back to the centre's quality.
        if (showsInCentre(owner))
            UpdateCenterVideoQuality(fromStd(fromId));
    } else {
        markVideoSubscribed(owner, false, fromStd(fromId));
    }
}

bool CVideoPage::showsInCentre(const QString& uid)
{
    if (!_is_center || uid.isEmpty() || isLocalScreenPublished())
        return false;
    return _center_layout->getCenterView()->getUid() == uid;
}

bool CVideoPage::isUserRendering(const QString& uid)
{
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views)
        if (v->getUid() == uid && v->isRendering())
            return true;
    return false;
}

void CVideoPage::addVideoRender(const DeviceId& deviceId)
{
    if (!module)
        return;
    const QString owner = getDeviceOwner(deviceId);
    if (isUserRendering(owner))
        return;
    const QString name = displayName(owner);
    CVideoView* view = getFreeVideoWnd(owner);
    const Result r = module->attachRender(deviceId, view->getRender());
    LOG_LINE << " deviceId=" << fromStd(deviceId) << ",ret=" << r;
    if (r == 0) {
        view->setDeviceId(fromStd(deviceId));
        view->setUserId(owner);
        view->setUserName(name);
        view->setRendering(true);
        if (_is_float)
            showRenderInFloat(view, deviceId, owner);
        else
            module->setSubscribeQuality(deviceId, _cur_layout == _center_layout ? _quality_thumbnail : _quality_gallery);
        if (_is_center) {
            if (isLocalScreenPublished())
                return;
            CVideoView* centre = _center_layout->getCenterView();
            if (avcMode())
                centre->setUserId(owner);
            // A centre already pointed at this device before its subscription came (a lecturer
            // or focus chosen early) is still without picture: it takes the render now too.
            const bool waiting = centre->getDeviceId() == fromStd(deviceId) && !centre->isRendering();
            if ((centre->getDeviceId().isEmpty() || waiting) && centre->getUid() == owner) {
                module->attachRender(deviceId, centre->getRender());
                if (!fromStd(deviceId).contains(kRtspCameraId))
                    module->setSubscribeQuality(deviceId, _quality_center);
                centre->setDeviceId(fromStd(deviceId));
                centre->setUserName(name);
                centre->setRendering(true);
                _view_states[kSlotCurrent].userId = owner.toStdString();
                _view_states[kSlotCurrent].state = 0;
            }
        }
    }
    // A failed attach still belongs in the mixed recording: the engine mixes by device.
    if (RoomWindow* w = room())
        w->attachToMixRecord(deviceId);
}

void CVideoPage::slot_onUnpublishCameraNotify(Camera camera)
{
    if (!module)
        return;
    UserId owner = module->getOwnerId(camera.id);
    if (owner.empty())
        owner = camera.ownerId;
    const QString uid = fromStd(owner);
    RoomWindow* w = room();
    if (w)
        w->updateCameraList(camera.id, false);
    markVideoSubscribed(uid, false, fromStd(camera.id));
    if (!module->isSelf(owner)) {
        removeVideoRender(camera.id);
        module->unsubscribe(camera.id);
        if (w)
            w->updateCameraList(camera.id, false);
    }
    LOG_LINE << "defaultCamera.id" << (_camera_device ? fromStd(_camera_device->getDefaultCamera().id) : QString())
             << ",unpublished camera id:" << fromStd(camera.id) << ",last published camera" << fromStd(_pub_camera.id);
    if (camera.id == _pub_camera.id)
        _pub_camera.id.clear();
}

void CVideoPage::slot_onUnsubscribeResult(Result result, DeviceId fromId)
{
    if (result != 0)
        return;
    const QString owner = ownerOnWall(fromId);
    LOG_LINE << "remove render id = " << fromStd(fromId) << ",uid=" << owner;
    markVideoSubscribed(owner, false, fromStd(fromId));
    removeVideoRender(fromId);
}

void CVideoPage::removeVideoRender(const DeviceId& deviceId)
{
    if (!module)
        return;
    const QString id = fromStd(deviceId);
    const QString owner = ownerOnWall(deviceId);
    LOG_LINE << "deviceId=" << id;
    // A participant's only tile stays on the wall with his name card; the layout gives a tile
    // up only when it is a second one of the same participant.
    CVideoView* taken = nullptr;
    if (_is_float) {
        // While the wall is in the float window its strip holds the tiles, not the layout.
        taken = owner.isEmpty() ? _float_videos->RemoveVideoDirectlyById(id) : _float_videos->RemoveVideoSelective(id, owner);
    } else {
        taken = owner.isEmpty() ? _cur_layout->RemoveVideoById(id) : _cur_layout->RemoveVideoSelective(id, owner);
    }
    // The float window's single tiles keep what they showed after the wall left the window.
    for (CVideoView* single : {_float_videos->getFirstView(), _float_videos->getSecondView()}) {
        if (single->getDeviceId() != id)
            continue;
        module->detachRender(single->getRender());
        single->setRendering(false);
    }
    CVideoView* centre = _center_layout->getCenterView();
    if (_is_center && centre->getDeviceId() == id) {
        module->detachRender(centre->getRender());
        centre->setDeviceId(QString());
        centre->setRendering(false);
    }
    CVideoView* tile = taken;
    if (!tile) {
        QMutexLocker lock(&_views_mutex);
        tile = tileOfDeviceLocked(id);
    }
    if (tile) {
        module->detachRender(tile->getRender());
        tile->setRendering(false);
    }
    module->detachAllRenders(deviceId);
}

// ---- subscriptions that follow the tiles' visibility -------------------------------------------

void CVideoPage::UnSubVideo(const DeviceId& deviceId)
{
    if (!module)
        return;
    const QString id = fromStd(deviceId);
    if (_is_center && _center_layout->getCenterView()->getDeviceId() == id) {
        LOG_LINE << "isCenter";
        return;
    }
    const UserId owner = module->getOwnerId(deviceId);
    if (!module->isSelf(owner) && !avcMode()) {
        LOG_LINE << "Unsub deviceId = " << id << ",uid=" << fromStd(owner);
        HandleSubMap(id, false);
    }
}

void CVideoPage::ReSubVideo(const DeviceId& deviceId)
{
    if (!module)
        return;
    const UserId owner = module->getOwnerId(deviceId);
    if (module->isSelf(owner))
        return;
    const QString id = fromStd(deviceId);
    _sub_map[id] = true;
    LOG_LINE << "Resub deviceId = " << id << ",uid=" << fromStd(owner);
    HandleSubMap(id, true);
}

void CVideoPage::HandleSubMap(const QString& deviceId, bool subscribe)
{
    auto it = _sub_map.find(deviceId);
    if (it == _sub_map.end())
        _sub_map.insert(deviceId, subscribe);
    else if (it.value() != subscribe)
        _sub_map.erase(it);
    if (!_sub_map.isEmpty() && !_sub_map_busy && _single_shot) {
        QPointer<CVideoPage> self(this);
        _single_shot(1000, [self] {
            if (self)
                self->flushSubMap();
        });
    }
}

void CVideoPage::flushSubMap()
{
    if (_sub_map.isEmpty() || !module)
        return;
    _sub_map_busy = true;
    const QMap<QString, bool> pending = _sub_map;
    _sub_map.clear();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it.value()) {
            LOG_LINE << "sub id:" << it.key();
            SubScribeVideo(it.key());
        } else {
            LOG_LINE << "unsub id:" << it.key();
            module->unsubscribe(it.key().toStdString());
        }
    }
    _sub_map_busy = false;
}

void CVideoPage::SubAllRemoteVideos(bool bSub)
{
    LOG_LINE << "begin.";
    if (!module)
        return;
    const QString self = room() ? room()->getSelfUserId() : QString();
    QStringList toSubscribe;
    {
        QMutexLocker lock(&_views_mutex);
        for (CVideoView* v : _views) {
            if (_leaving)
                break;
            if (v->getDeviceId().isEmpty() || v->isSelf() || v->getUid() == self)
                continue;
            if (bSub) {
                // Switched back on: the tiles that are shown (or in the centre) get their video
                // again, as showing them would have done.
                if (!v->isSubscribed() && v->isVisible())
                    toSubscribe << v->getDeviceId();
            } else if (v->isRendering() && v->isSubscribed()) {
                module->unsubscribe(v->getDeviceId().toStdString());
            }
        }
    }
    CVideoView* centre = _center_layout->getCenterView();
    if (bSub && !_leaving && _is_center && !centre->getUid().isEmpty()) {
        CVideoView* tile = findVideoWnd(centre->getUid());
        if (tile && !tile->isSubscribed() && !tile->isSelf() && !tile->getDeviceId().isEmpty() &&
            !toSubscribe.contains(tile->getDeviceId()))
            toSubscribe << tile->getDeviceId();
    }
    for (const QString& id : toSubscribe)
        ReSubVideo(id);
    LOG_LINE << ".";
}
