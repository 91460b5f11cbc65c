#include "CVideoPage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "LogLine.h"
#include "CUsersPage.h"
#include "MediaCaptureFromRtsp.h"
#include "CVideoSetMenu.h"
#include "RoomWindow.h"

#include <QScopeGuard>
#include "CAudioPage.h"
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"

#include <QMenu>
#include <algorithm>
#include <cmath>

using namespace vexo::ovk;

namespace {
const char kRtspCameraId[] = "rtsp123456789";
const char kRtspCameraName[] = "rtsp Camera";
const char kMixerName[] = "ovk_media_mixer";

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.c_str(), int(s.size()));
}
}  // namespace

CVideoPage::CVideoPage(QWidget* parent, IMVideo* module) : CDetailMod(parent, module)
{
    if (module)
        _camera_device = module->getCameraDevice();
    if (_camera_device)
        _camera_device->setListener(static_cast<ICameraDevice::IListener*>(this));
    setObjectName("videoPage");
    _center_layout = new CVideoOneCenterLayout(this);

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

    _cur_layout = _center_layout;
    _is_center = true;
    _center_layout->createLayout();
    setLayout(_center_layout->getLayout());

    _view_states[6].clear();
    _view_states[5].clear();
    _view_states[4].clear();
    setMouseTracking(true);

    CRoomProfile* profile = CRoomProfile::Instance();
    _quality_gallery = profile->getGalleryVideoQuality();
    _quality_thumbnail = profile->getThumbnailVideoQuality();
    _quality_center = profile->getCenterVideoQuality();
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
    // The strips forget the tiles before they go.
    _center_layout->RemoveAllVideos(false, nullptr);
    if (_onebyone_layout)
        _onebyone_layout->RemoveAllVideos(false, nullptr);
    delete _float_videos;
    _float_videos = nullptr;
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
    delete _center_layout;
    _center_layout = nullptr;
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
        return w->getUsersPage()->getUserName(uid);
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

void CVideoPage::onCameraDataNotify(int level, const vexo::String&, const DeviceId& fromId)
{
    LOG_LINE << "level:" << level << ",fromId:" << fromStd(fromId);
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

// ---- tile registry ------------------------------------------------------------------------------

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
        }
    }
    const bool self = module && !uid.isEmpty() && module->isSelf(uid.toStdString());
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
        if (displayName(uid) == kMixerName) {
            SubScribeVideo(fromStd(camera.id));
            _view_states[2].userId = owner;
            _view_states[2].deviceId = camera.id;
            _view_states[2].userName = kMixerName;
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
        if (_is_float && _float_videos)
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
                _view_states[3].userId = owner.toStdString();
                _view_states[3].state = 0;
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
    if (RoomWindow* w = room())
        w->updateCameraList(camera.id, false);
    markVideoSubscribed(uid, false, fromStd(camera.id));
    if (!module->isSelf(owner)) {
        removeVideoRender(camera.id);
        module->unsubscribe(camera.id);
    }
    LOG_LINE << "unpublished camera id:" << fromStd(camera.id) << ",last published camera" << fromStd(_pub_camera.id);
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
    if (_is_float && _float_videos) {
        // While the wall is in the float window its strip holds the tiles, not the layout.
        taken = owner.isEmpty() ? _float_videos->RemoveVideoDirectlyById(id) : _float_videos->RemoveVideoSelective(id, owner);
        for (CVideoView* single : {_float_videos->getFirstView(), _float_videos->getSecondView()}) {
            if (single->getDeviceId() != id)
                continue;
            module->detachRender(single->getRender());
            single->setRendering(false);
        }
    } else {
        taken = owner.isEmpty() ? _cur_layout->RemoveVideoById(id) : _cur_layout->RemoveVideoSelective(id, owner);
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

// ---- participants on the wall -------------------------------------------------------------------

void CVideoPage::addUserView(const std::string& userId)
{
    const QString uid = fromStd(userId);
    if (uid.isEmpty())
        return;
    CVideoView* view = getFreeVideoWnd(uid);
    view->setRendering(false);
    view->setUserName(displayName(uid));
    view->setUserId(uid);
    _view_states[3].userId = userId;
    _view_states[3].state = 0;
    _center_layout->getVideosBar()->setSelfUid(selfUserId());
    if (_float_videos)
        _float_videos->getVideosBar()->setSelfUid(selfUserId());
    const int n = getVideoCount();
    const bool inFloat = _is_float && _float_videos;
    if (inFloat) {
        // The wall is in the float window (a share, the full screen): the newcomer joins it there.
        _float_videos->AddVideo(view);
        if (n > 1) {
            _float_videos->show();
            _float_videos->activateWindow();
        }
    } else {
        _cur_layout->AddVideo(view);
    }
    if (isLocalScreenPublished())
        return;
    if (!inFloat && _is_center && n == 1)
        _center_layout->getVideosBar()->selectView(view, 0);
    QString pinned;
    if ((inFloat || _is_center) && isPlainView(pinned)) {
        (inFloat ? _float_videos->getVideosBar() : _center_layout->getVideosBar())->selectOtherOfTwo();
        if (!_view_states[4].isEmpty())
            setLecture(_view_states[4].deviceId, _view_states[4].userId, _view_states[4].userName);
    }
    updateCenterMenuButton();
}

void CVideoPage::HideUserByLeave(const std::string& userId)
{
    const QString uid = fromStd(userId);
    LOG_LINE << "showUserWithNoRender :" << showUserWithNoRender << ",uid:" << uid;
    clearStatesOfUser(userId);
    dropViewStatesOfUser(uid);
    QList<CVideoView*> removed;
    const bool inFloat = _is_float && _float_videos;
    // The float window's strip holds the tiles while the wall is there: a tile left in it after
    // its deletion would be unconfigured, dangling, when the wall goes back.
    if (inFloat)
        _float_videos->RemoveVideoDirectlyByDuplicateId(uid, &removed);
    else
        _cur_layout->RemoveUserVideos(uid, &removed);
    QString pinned;
    const bool plain = isPlainView(pinned);
    if (inFloat) {
        if (plain)
            _float_videos->getVideosBar()->selectOtherOfTwo();
        else
            showSpeaker(pinned);
    } else if (plain && _is_center) {
        CVideosBar* bar = _center_layout->getVideosBar();
        bar->selectOtherOfTwo();
        if (bar->CurPageCount() < bar->pageSize())
            bar->LeftPage();
    }
    LOG_LINE << "list size :" << removed.size();
    for (CVideoView* v : removed) {
        if (module && v->isRendering())
            module->detachRender(v->getRender());
        v->setRendering(false);
        v->setDeviceId(QString());
        v->setUserId(QString());
        v->setUserName(QString());
    }
    // The leaving user's tile may not be on the wall (a camera seen before the join): it
    // leaves the registry all the same.
    if (CVideoView* stray = findVideoWnd(uid)) {
        if (module && stray->isRendering())
            module->detachRender(stray->getRender());
        stray->setRendering(false);
        removed << stray;
    }
    removeVideoViews(removed);
    int n = 0;
    QString did, firstUid, name;
    {
        QMutexLocker lock(&_views_mutex);
        n = _views.size();
        if (n > 0) {
            did = _views.first()->getDeviceId();
            firstUid = _views.first()->getUid();
            name = _views.first()->getUserName();
        }
    }
    if (inFloat && n <= 1)
        _float_videos->hide();
    // The one who stays gets the wall rebuilt for him (and the recording follows it).
    if (n < 2 && !_is_center)
        if (RoomWindow* window = room())
            window->applyVideoLayout();
    if (n == 1 && _is_center)
        onSelectedWnd(_center_layout->getCenterView(), did, firstUid, name);
    updateCenterMenuButton();
    LOG_LINE << "end .";
}

void CVideoPage::showRenderInFloat(CVideoView* view, const DeviceId& deviceId, const QString& owner)
{
    _float_videos->AddVideo(view);
    const QString id = fromStd(deviceId);
    CVideoView* second = _float_videos->getSecondView();
    for (CVideoView* single : {_float_videos->getFirstView(), second}) {
        if (single->getUid() != owner)
            continue;
        if (!single->getDeviceId().isEmpty() && (single->isRendering() || single->getDeviceId() != id))
            continue;
        module->attachRender(deviceId, single->getRender());
        single->setDeviceId(id);
        single->setRendering(true);
        if (single == second && !id.contains(kRtspCameraId))
            module->setSubscribeQuality(deviceId, _quality_thumbnail);
    }
}

void CVideoPage::showSpeaker(const QString& userId)
{
    if (!_float_videos)
        return;
    CVideoView* tile = findVideoWnd(userId.isEmpty() ? fromStd(_view_states[3].userId) : userId);
    if (!tile)
        return;
    const QString deviceId = tile->getDeviceId();
    const QString uid = tile->getUid();
    const QString name = tile->getUserName();
    for (CVideoView* single : {_float_videos->getFirstView(), _float_videos->getSecondView()})
        onSelectedWnd(single, deviceId, uid, name);
    _float_videos->setSpeaker(name);
}

void CVideoPage::showFloatVideos(bool show)
{
    if (avcMode() || !_float_videos)
        return;
    if (show)
        _float_videos->show();
    else
        _float_videos->hide();
}

void CVideoPage::removeVideoViews(const QList<CVideoView*>& views)
{
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : views)
        if (_views.removeOne(v))
            delete v;
}

void CVideoPage::clearStatesOfUser(const std::string& userId)
{
    // The room-wide focus and lecture are the room window's to cancel; the page drops its own
    // records of the user afterwards (dropViewStatesOfUser).
    LOG_LINE << "uid:" << fromStd(userId);
    RoomWindow* window = room();
    if (!window || userId.empty())
        return;
    if (_view_states[E_VIDEO_FOCUS].userId == userId || window->focusUserId() == fromStd(userId))
        window->cancelFocusVideo();
    if (_view_states[E_VIDEO_LECTURE].userId == userId || _lecture_info.userId == fromStd(userId))
        window->cancelLecturer();
}

void CVideoPage::clearSelfStates()
{
    _leaving = true;
    clearStatesOfUser(selfUserId().toStdString());
}

void CVideoPage::dropViewStatesOfUser(const QString& userId)
{
    const std::string uid = userId.toStdString();
    for (int slot = 4; slot <= 7; ++slot)
        if (_view_states[slot].userId == uid)
            _view_states[slot].clear();
    // The AVC records name a participant too; a departed one must not stay the other side.
    for (int slot = 1; slot <= 2; ++slot)
        if (!uid.empty() && _view_states[slot].userId == uid)
            _view_states[slot].clear();
    if (_view_states[7].isEmpty() && _view_states[6].isEmpty() && _view_states[5].isEmpty())
        BackToLecutr();
}

bool CVideoPage::isPlainView(QString& userId)
{
    userId.clear();
    if (_view_states[6].isEmpty() && _view_states[5].isEmpty())
        return _view_states[7].isEmpty();
    userId = fromStd(!_view_states[6].isEmpty() ? _view_states[6].userId : _view_states[5].userId);
    return false;
}

void CVideoPage::updateCenterMenuButton()
{
    const int n = getVideoCount();
    CVideoView* centre = _center_layout->getCenterView();
    QPushButton* button = centre->centreButton();
    if (n <= 2) {
        if (!button->isHidden() && centre->getStatus() != E_VIDEO_FOCUS)
            button->hide();
    } else if (!button->text().isEmpty()) {
        button->show();
    }
}

int CVideoPage::openRemoteCamera(const std::string& userId, bool open)
{
    if (!module || !_camera_device)
        return 1015;
    if (module->isSelf(userId)) {
        openLocaCamera(open);
        return 0;
    }
    // Another participant's camera is the host's to open or close.
    if (!room() || !room()->isHost())
        return kErrNotPermitted;
    std::vector<Camera> cameras;
    _camera_device->getUserCameras(userId, cameras);
    if (!open) {
        for (const Camera& c : cameras)
            module->requestCloseCamera(c);
    } else {
        bool any = false;
        for (const Camera& c : cameras)
            if (c.preferred == 1) {
                module->requestOpenCamera(c);
                any = true;
            }
        if (!any && !cameras.empty())
            module->requestOpenCamera(cameras.front());
    }
    return 1004;
}

// ---- the centre ----------------------------------------------------------------------------------

CVideoView* CVideoPage::setLecture(std::string deviceId, std::string userId, std::string userName)
{
    if (userId.empty())
        return nullptr;
    _view_states[4] = {deviceId, userId, userName, E_VIDEO_LECTURE};
    CVideoView* inFloat = selectInFloat(userId, E_VIDEO_LECTURE);
    if (_is_center) {
        CVideoView* inCentre = _center_layout->getVideosBar()->SelcetVideo(fromStd(userId), E_VIDEO_LECTURE);
        return inCentre ? inCentre : inFloat;
    }
    CVideoView* tile = findVideoWnd(fromStd(userId));
    if (tile) {
        tile->setStatus(E_VIDEO_LECTURE);
        getOneByOneLayout()->onVideoSelected(tile);
    }
    return tile ? tile : inFloat;
}

CVideoView* CVideoPage::setCurWnd(std::string deviceId, std::string userId, std::string userName)
{
    if (userId.empty())
        return nullptr;
    _view_states[3] = {deviceId, userId, userName, 0};
    return selectInStrips(userId, E_VIDEO_NORMAL);
}

QString CVideoPage::GetOtherSideViewId(int& count)
{
    const QString self = selfUserId();
    QString candidate;
    QString firstRendering;
    {
        QMutexLocker lock(&_views_mutex);
        count = _views.size();
        if (count < 2) {
            if (count == 1)
                candidate = _views.first()->getUid();
        } else {
            for (CVideoView* v : _views)
                if (v->getUid() != self) {
                    candidate = v->getUid();
                    if (v->isRendering() && firstRendering.isEmpty())
                        firstRendering = v->getUid();
                }
        }
    }
    if (avcMode())
        return fromStd(_view_states[2].userId);
    return firstRendering.isEmpty() ? candidate : firstRendering;
}

void CVideoPage::BackToLecutr()
{
    int count = 0;
    const QString other = GetOtherSideViewId(count);
    if (!_view_states[4].isEmpty()) {
        if (count > 2 && !avcMode())
            setLecture(std::string(), _view_states[4].userId, std::string());
        else
            setCurWnd(std::string(), other.toStdString(), std::string());
    } else if (!other.isEmpty()) {
        setCurWnd(std::string(), other.toStdString(), std::string());
    }
}

void CVideoPage::UpdateCenterVideoQuality(const QString& deviceId)
{
    LOG_LINE << "videoid:" << deviceId;
    if (!module || (!_is_float && !_is_center)) {
        LOG_LINE << "end";
        return;
    }
    // The chosen video is sent at the centre's quality, every other one at the strip's: the
    // tile that showed in the centre before goes back to the strip's quality.
    QMutexLocker lock(&_views_mutex);
    for (int i = 0; i < _views.size(); ++i) {
        CVideoView* v = _views[i];
        if (!v) {
            LOG_LINE << "view is null i:" << i;
            continue;
        }
        const QString did = v->getDeviceId();
        const bool chosen = !did.isEmpty() && did == deviceId;
        module->setSubscribeQuality(did.toStdString(), chosen ? _quality_center : _quality_thumbnail);
    }
    LOG_LINE << "end";
}

void CVideoPage::videoShowinCenter(CVideoView*, CVideoView* selected, int st)
{
    if (!selected)
        return;
    const QString vid = selected->getDeviceId();
    const QString uid = selected->getUid();
    const QString name = selected->getUserName();
    // Every selection reaches the mixed recording, also when the centre keeps its video.
    const auto toRecording = qScopeGuard([this, vid] {
        if (RoomWindow* w = room())
            w->attachToMixRecord(vid.toStdString());
    });
    if (_is_float)
        showInFloatViews(vid, uid, name, st == E_VIDEO_LECTURE);
    if (_is_center) {
        CVideoView* centre = _center_layout->getCenterView();
        const int current = centre->getStatus();
        const bool hostMenu = (room() && room()->isHost()) || uid == selfUserId();
        if (avcMode() && !_avc_center_recorded) {
            _avc_center_recorded = true;
            _view_states[1] = {vid.toStdString(), uid.toStdString(), name.toStdString(), _view_states[1].state};
        }
        if (avcMode() && name == kMixerName) {
            _view_states[2] = {vid.toStdString(), uid.toStdString(), name.toStdString(), _view_states[2].state};
            if (hostMenu)
                centre->setMenuMode(E_VIDEO_FOCUS);
            else
                centre->setGuestMenuMode(E_VIDEO_FOCUS);
            onSelectedWnd(centre, vid, uid, name);
            UpdateCenterVideoQuality(vid);
            return;
        }
        if (st != 0 && current > st)
            return;
        centre->setStatus(st);
        switch (st) {
        case E_VIDEO_LECTURE:
            centre->setMenuMode(E_VIDEO_LECTURE);
            if (getVideoCount() == 2) {
                CVideoView* tile = findVideoWnd(centre->getUid());
                if (tile && !tile->getDeviceId().isEmpty()) {
                    UpdateCenterVideoQuality(tile->getDeviceId());
                    centre->setRendering(true);
                    if (!avcMode())
                        onSelectedWnd(centre, tile->getDeviceId(), tile->getUid(), tile->getUserName());
                }
            } else {
                onSelectedWnd(centre, vid, uid, name);
                UpdateCenterVideoQuality(vid);
            }
            break;
        case E_VIDEO_LOCKED:
            _view_states[5] = {vid.toStdString(), uid.toStdString(), name.toStdString(), E_VIDEO_LOCKED};
            centre->setMenuMode(E_VIDEO_LOCKED);
            updateCenterMenuButton();
            onSelectedWnd(centre, vid, uid, name);
            UpdateCenterVideoQuality(vid);
            break;
        case E_VIDEO_FOCUS:
            if (hostMenu)
                centre->setMenuMode(E_VIDEO_FOCUS);
            else
                centre->setGuestMenuMode(E_VIDEO_FOCUS);
            onSelectedWnd(centre, vid, uid, name);
            UpdateCenterVideoQuality(vid);
            break;
        case E_VIDEO_SHARED:
            centre->setMenuMode(E_VIDEO_SHARED);
            if (!_view_states[7].isEmpty()) {
                onSelectedWnd(_center_layout->getShareView(), fromStd(_view_states[7].deviceId),
                              fromStd(_view_states[7].userId), name);
                _center_layout->showShare(true);
            }
            break;
        default:
            centre->setMenuMode(st);
            onSelectedWnd(centre, vid, uid, name);
            UpdateCenterVideoQuality(vid);
            break;
        }
    }
}

void CVideoPage::onSelectedWnd(CVideoView* view, const QString& deviceId, const QString& userId,
                               const QString& userName)
{
    if (_leaving) {
        LOG_LINE << "onSelcetedWnd is stoped";
        return;
    }
    if (!module) {
        LOG_LINE << "onSelcetedWnd no working.";
        return;
    }
    if (!view)
        return;
    LOG_LINE << "deviceId:" << deviceId << ",uid:" << userId << ",name:" << userName;
    if (!deviceId.isEmpty() && view->getDeviceId() == deviceId && view->isRendering()) {
        UpdateCenterVideoQuality(deviceId);
        return;
    }
    if (!view->getDeviceId().isEmpty()) {
        module->detachRender(view->getRender());
        view->setRendering(false);
    }
    if (deviceId.isEmpty()) {
        view->setRendering(false);
    } else {
        // Without a page tile there is no subscription to show.
        CVideoView* tile = findVideoWnd(userId);
        if (tile && tile->isSubscribed()) {
            // A render the engine refused is not drawing; the tile must not claim it is.
            view->setRendering(module->attachRender(deviceId.toStdString(), view->getRender()) == 0);
        }
    }
    view->setDeviceId(deviceId);
    view->setUserId(userId);
    view->setUserName(displayName(userId));
    view->repaint();
}

void CVideoPage::videoCenterVClick(CVideoView*)
{
    emit videoPageActived();
}

void CVideoPage::videoCenterDoubleClick(CVideoView*)
{
    emit videoPageDoubleClick();
}

void CVideoPage::videoRightClick(CVideoView* view)
{
    emit sigvideoRightClickded(view);
}

void CVideoPage::mouseDoubleClickEvent(QMouseEvent*)
{
    if (!_is_center)
        emit videoPageDoubleClick();
}

// ---- services ------------------------------------------------------------------------------------

bool CVideoPage::isLocalScreenPublished()
{
    RoomWindow* w = room();
    return w && w->isLocalScreenShared();
}

int CVideoPage::getCameraCount()
{
    std::vector<Camera> cameras;
    if (_camera_device)
        _camera_device->getCameras(cameras);
    return int(cameras.size());
}

int CVideoPage::getUserCameraCount(const std::string& userId)
{
    std::vector<Camera> cameras;
    if (_camera_device)
        _camera_device->getUserCameras(userId, cameras);
    return int(cameras.size());
}

// ---- own camera and RTSP camera ----------------------------------------------------------------

namespace {
// Set when a camera switch closed the open camera: the next successful unpublish result opens
// the camera again, on the new default camera. One flag for the whole process.
bool reopenCameraAfterSwitch = false;

// Publish bitrates of a device camera when the profile gives no usable range, in bit/s.
const int kDefaultMinBitrate = 500000;
const int kDefaultMaxBitrate = 800000;
const int kTipMs = 3000;
const int kRtspRefusedTipMs = 1000;

// How an RTSP stream of a given size is published: the capture size, frame rate and the
// bitrate range in kbit/s. Sizes not listed are published as 1280 x 720 at 25.
struct RtspPublishRow
{
    int width, height;
    int capWidth, capHeight, fps;
    int minKbps, maxKbps;
};
const RtspPublishRow kRtspPublishRows[] = {
    {1920, 1080, 1920, 1080, 30, 5000, 6000},
    {3840, 2160, 3840, 2160, 30, 4000, 8000},
    {1280, 720, 1280, 720, 25, 2000, 3000},
};
const RtspPublishRow kRtspOtherSize = {0, 0, 1280, 720, 25, 2000, 3000};

bool isRtspId(const std::string& id)
{
    return id.find(kRtspCameraId) != std::string::npos;
}

bool sameRequest(const CameraCapability& a, const CameraCapability& b)
{
    return a.width == b.width && a.height == b.height && a.maxFPS == b.maxFPS;
}

uint32_t pixels(const CameraCapability& c)
{
    return uint32_t(c.width) * uint32_t(c.height);
}

// Texts of the RTSP camera that the program shows as they are.
QString startingText() { return QStringLiteral("正在开启,请稍等..."); }
QString noStreamText() { return QStringLiteral("没有接收到rtp流"); }
QString forbiddenText() { return QStringLiteral("主持人开启了禁用视频"); }
}  // namespace

QString CVideoPage::getAvcUserId() const
{
    return fromStd(_view_states[2].userId);
}

QString CVideoPage::getAvcMappedUserId() const
{
    return fromStd(_view_states[1].userId);
}

void CVideoPage::onCameraPlugin(const Camera& camera)
{
    LOG_LINE << "id:" << fromStd(camera.id);
    slot_onCameraPlugin(camera);
}

void CVideoPage::onCameraPlugout(const Camera& camera)
{
    LOG_LINE << "id:" << fromStd(camera.id);
    slot_onCameraPlugout(camera);
}

void CVideoPage::OnStartResult(int rv, std::string msg, int width, int height)
{
    LOG_LINE << "OnStartResult rv=" << rv << ",width = " << width << ",height=" << height;
    slot_onStartRtspResult(rv, msg, width, height);
}

void CVideoPage::OnStopResult(int rv, std::string msg)
{
    LOG_LINE << "OnStopResult rv=" << rv;
    slot_onStopRtspResult(rv, msg);
}

bool CVideoPage::openLocaCamera(bool isOn)
{
    LOG_LINE << "isOn:" << isOn;
    RoomWindow* window = room();
    if (!window)
        return false;
    // Without the host's permission a participant may not open his camera; closing his own
    // camera is always his to do.
    if (isOn && window->isControlMode() && !window->isHost()) {
        window->showTipsMsg(getStringVar("ovk3.meeting.tip.control_mode_lack_right"), kTipMs);
        window->updateLocacameraState(!isOn);
        return false;
    }
    if (window->isCamerasForbidden() && !window->isHost()) {
        LOG_LINE << "is mute ";
        if (module) {
            module->unpublishLocalCamera();
            module->unpublishCamera(kRtspCameraId);
        }
        window->updateLocacameraState(false);
        if (isOn)
            window->showTipsMsg(forbiddenText(), kTipMs);
        return false;
    }
    if (!module)
        return false;
    const std::string id = getUsingCameraId();
    if (isOn) {
        SetCapOption(id, CRoomProfile::Instance()->getVideoCapability());
    } else if (_camera_device) {
        const Camera current = _camera_device->getCamera(_pub_camera.id);
        LOG_LINE << "current user camera id = " << fromStd(current.id);
        if (!current.id.empty() && (current.status == cs_opened || current.status == cs_paused) && current.id != id) {
            LOG_LINE << "published camera:" << fromStd(current.id) << ",default camera:" << fromStd(id)
                     << ",close wrong camera";
            module->switchCamera(id, _pub_camera);
            refreshCameraMenu(_pub_camera.id);
            LOG_LINE << "changed default camera" << fromStd(_camera_device->getDefaultCamera().id);
        }
    }
    Result ret = 0;
    if (isRtspId(id)) {
        LOG_LINE << "openLocaCamera = " << fromStd(id) << ",on = " << isOn;
        const QString owner = fromStd(module->getOwnerId(id));
        CVideoView* tile = findVideoWnd(owner);
        if (!isOn) {
            CVideoView* centre = _center_layout->getCenterView();
            if (centre->getDeviceId().contains(kRtspCameraId))
                module->detachRender(centre->getRender());
            if (tile && tile->getDeviceId().contains(kRtspCameraId))
                module->detachRender(tile->getRender());
        }
        ret = openRtspCamera(isOn);
        // A start the client refused leaves the camera off.
        window->updateLocacameraState(isOn && ret == 0);
    } else {
        ret = isOn ? module->publishLocalCamera() : module->unpublishLocalCamera();
        LOG_LINE << " openlocalcamera default id = " << (_camera_device ? fromStd(_camera_device->getDefaultCamera().id) : QString());
        window->showDeviceError(ret, 1);
    }
    return ret == 0;
}

std::string CVideoPage::getUsingCameraId()
{
    std::string sel = _menu_video ? _menu_video->getSlectedid() : std::string();
    if (!CRoomProfile::Instance()->getRtspDevAddr().isEmpty() && sel.empty())
        return kRtspCameraId;
    sel = _menu_video ? _menu_video->getSlectedid() : std::string();
    LOG_LINE << "_menu_video->getSlectedid()" << fromStd(sel);
    if (isRtspId(sel))
        return sel;
    if (!_camera_device)
        return std::string();
    // The camera published last (also in an earlier meeting) is the default one at first.
    if (_cap_calls < 2) {
        const std::string last = CRoomProfile::Instance()->getLastPubCamera().toStdString();
        std::vector<Camera> cameras;
        _camera_device->getCameras(cameras);
        for (const Camera& c : cameras)
            if (!last.empty() && c.id == last) {
                LOG_LINE << "find last pub id = " << fromStd(last);
                _camera_device->setDefaultCamera(last);
                break;
            }
    }
    const std::string id = _camera_device->getDefaultCamera().id;
    LOG_LINE << "get Using Camera ID by default, Default id = " << fromStd(id);
    return id;
}

void CVideoPage::SetDefaultCapOption(CameraCapability capability)
{
    SetCapOption(_camera_device ? _camera_device->getDefaultCamera().id : std::string(), capability);
}

void CVideoPage::applyCapability(const std::string& deviceId, const CameraCapability& requested,
                                 const CameraCapability& applied, const char* tag)
{
    CRoomProfile::Instance()->setCaptureCapability(applied);
    LOG_LINE << tag << applied.width << "," << applied.height << "," << applied.maxFPS;
    _cap_cache[deviceId] = CapChoice{requested, applied};
}

void CVideoPage::SetCapOption(std::string deviceId, CameraCapability cap)
{
    std::string d = deviceId;
    if (_cap_calls < 2 && _camera_device) {
        const std::string last = CRoomProfile::Instance()->getLastPubCamera().toStdString();
        std::vector<Camera> cameras;
        _camera_device->getCameras(cameras);
        for (const Camera& c : cameras)
            if (!last.empty() && c.id == last)
                d = last;
        ++_cap_calls;
    }
    LOG_LINE << "SetCapOption DeviceId = " << fromStd(d) << ",CameraCapability= " << cap.width << "," << cap.height
             << "," << cap.maxFPS;
    if (cap.width == 0 || cap.height == 0 || !_camera_device || d.empty() || d == kRtspCameraId)
        return;
    // The choice for a device holds while the same capability is asked for it.
    auto cached = _cap_cache.find(d);
    if (cached != _cap_cache.end() && sameRequest(cached->second.requested, cap)) {
        const CameraCapability& c = cached->second.applied;
        CRoomProfile::Instance()->setCaptureCapability(c);
        LOG_LINE << "set option1 =" << c.width << "," << c.height << "," << c.maxFPS;
        return;
    }
    std::vector<CameraCapability> caps;
    _camera_device->getCameraCapabilities(d, caps);
    if (caps.empty()) {
        LOG_LINE << "caps size ==0";
        return;
    }
    std::stable_sort(caps.begin(), caps.end(),
                     [](const CameraCapability& a, const CameraCapability& b) { return pixels(a) > pixels(b); });
    const int widest = caps.front().width;
    caps.erase(std::remove_if(caps.begin(), caps.end(), [widest](const CameraCapability& c) { return c.width < widest; }),
               caps.end());
    std::vector<CameraCapability> smaller;
    for (const CameraCapability& c : caps)
        if (pixels(c) < pixels(cap))
            smaller.push_back(c);
    if (smaller.empty()) {
        applyCapability(d, cap, cap, "set option4 =");
    } else {
        const double ratio = double(uint32_t(cap.width)) / double(uint32_t(cap.height));
        std::map<double, CameraCapability> byRatio;
        for (const CameraCapability& c : smaller)
            byRatio.emplace(std::abs(ratio - double(c.width) / double(c.height)), c);   // the first of equals stays
        CameraCapability chosen = byRatio.begin()->second;
        chosen.maxFPS = cap.maxFPS;
        applyCapability(d, cap, chosen, "set option2 =");
    }
    LOG_LINE << "SetCapOption e";
}

void CVideoPage::slot_onCameraStatusNotify(CameraStatus status, DeviceId fromId)
{
    if (status != cs_opened || isRtspId(fromId) || !module || !_camera_device)
        return;
    std::vector<Camera> cameras;
    _camera_device->getCameras(cameras);
    for (const Camera& c : cameras) {
        if (c.id != fromId)
            continue;
        const int maxKbps = CRoomProfile::Instance()->getMaxVideoBitrate();
        const int minKbps = CRoomProfile::Instance()->getMinVideoBitrate();
        if (maxKbps > 0 && minKbps > 0 && maxKbps > minKbps)
            module->setVideoBitrate(fromId, minKbps * 1000, maxKbps * 1000);
        else
            module->setVideoBitrate(fromId, kDefaultMinBitrate, kDefaultMaxBitrate);
        break;
    }
}

void CVideoPage::slot_onPublishLocalResult(Result result, DeviceId fromId)
{
    RoomWindow* window = room();
    if (!module)
        return;
    if (result == 0) {
        if (window)
            window->updateLocacameraState(true);
        if (isRtspId(fromId))
            module->setVideoBitrate(fromId, _rtsp_min_kbps * 1000, _rtsp_max_kbps * 1000);
        if (!avcMode())
            addVideoRender(fromId);
        markVideoSubscribed(getDeviceOwner(fromId), true, fromStd(fromId));
    }
    if (window)
        window->showDeviceError(result, 1);
    // A camera that could not be published is neither remembered nor made the default one.
    if (result != 0 || !_camera_device)
        return;
    _pub_camera = _camera_device->getCamera(fromId);
    CRoomProfile::Instance()->SetLastPubCamera(fromStd(_pub_camera.id));
    const Camera def = _camera_device->getDefaultCamera();
    if (def.id != _pub_camera.id) {
        LOG_LINE << "defaultCamera.id" << fromStd(def.id) << ",published camera id:" << fromStd(_pub_camera.id);
        if (!isRtspId(fromId) || _rtsp_camera_on) {
            module->switchCamera(fromId, _pub_camera);
            refreshCameraMenu(_pub_camera.id);
        }
    }
}

void CVideoPage::slot_onUnpublishLocalResult(Result result, DeviceId fromId)
{
    if (result != 0)
        return;
    stopFakeClientByVideo(true);
    removeVideoRender(fromId);
    if (RoomWindow* window = room())
        window->updateLocacameraState(false);
    const std::string want = getUsingCameraId();
    if (module && _camera_device && want != fromId) {
        Camera next;
        next.id = want;
        module->switchCamera(fromId, next);
        _pub_camera = _camera_device->getCamera(want);
    }
    const bool reopen = reopenCameraAfterSwitch;
    reopenCameraAfterSwitch = false;
    if (reopen)
        openLocaCamera(true);
}

void CVideoPage::switchCamera(vexo::DeviceId& id)
{
    RoomWindow* window = room();
    if (!module || !_camera_device || !window)
        return;
    Camera current = _camera_device->getDefaultCamera();
    current.id = getUsingCameraId();
    auto occupied = [this](const std::string& device) { return module->isCameraInUse(device) || module->isCameraBusy(device); };
    // Choosing the camera that is already sending changes nothing.
    if (id == current.id && module->isCameraInUse(id))
        return;
    if (occupied(id)) {
        window->showDeviceError(kErrDeviceBusy, 1);
        return;
    }
    if (id == current.id)
        return;
    if (occupied(current.id)) {
        openLocaCamera(false);
        reopenCameraAfterSwitch = true;
    }
    _camera_device->setDefaultCamera(id);
}

void CVideoPage::slot_onCameraPlugin(const Camera& item)
{
    LOG_LINE << "onCameraPlugin = " << fromStd(item.id);
    // The device's modes may differ now: its capability is chosen again.
    _cap_cache.erase(item.id);
    if (_camera_device && !_pub_camera.id.empty())
        _camera_device->setDefaultCamera(_pub_camera.id);
    refreshCameraMenu(item.id);
}

void CVideoPage::slot_onCameraPlugout(const Camera& item)
{
    LOG_LINE << "onCameraPlugout = " << fromStd(item.id);
    _cap_cache.erase(item.id);
    refreshCameraMenu(item.id);
}

void CVideoPage::refreshCameraMenu(std::string deviceId)
{
    checkCameraDevices();
    if (_menu_video && _camera_device) {
        std::vector<Camera> cameras;
        _camera_device->getCameras(cameras);
        _menu_video->setCameras(cameras, deviceId, _pub_camera.id);
    }
}

bool CVideoPage::checkCameraDevices()
{
    if (!_camera_device)
        return true;
    std::vector<Camera> cameras;
    if (_camera_device->getCameras(cameras) == 0)
        if (RoomWindow* window = room())
            window->updateLocalVideoStatus(!cameras.empty());
    return true;
}

Camera CVideoPage::getPublishedCamera(std::string deviceId)
{
    std::vector<Camera> cameras;
    if (module)
        module->getPublishedCameras(cameras);
    for (const Camera& c : cameras)
        if (c.id == deviceId)
            return c;
    return Camera();
}

QString CVideoPage::getDeviceIdOfUser(QString userId)
{
    QString id;
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views)
        if (v->getUid() == userId)
            id = v->getDeviceId();
    return id;
}

bool CVideoPage::isCameraInUse(const std::string& deviceId)
{
    return module && module->isCameraInUse(deviceId);
}

bool CVideoPage::isRtspCameraPublished()
{
    return isRtspId(getUsingCameraId()) && isCameraInUse(kRtspCameraId);
}

void CVideoPage::showVideoSetMenu(CVideoSetMenu* menu, QWidget* anchor)
{
    _menu_video = menu;
    if (!menu || !_camera_device)
        return;
    std::vector<Camera> cameras;
    _camera_device->getCameras(cameras);
    const bool listed = std::any_of(cameras.begin(), cameras.end(), [](const Camera& c) { return c.id == kRtspCameraId; });
    if (!CRoomProfile::Instance()->getRtspDevAddr().isEmpty() && !listed)
        cameras.push_back(_rtsp_camera);
    menu->setCameras(cameras, getUsingCameraId(), _pub_camera.id);
    const QMetaObject::Connection link = connect(menu, &CVideoSetMenu::switchCamera, this, &CVideoPage::switchCamera);
    // The menu's bottom 10 pixels above the anchor; its minimum hint alone is too small
    // for the rows it holds.
    const int height = std::max(menu->minimumSizeHint().height(), menu->sizeHint().height());
    if (anchor)
        menu->exec(anchor->mapToGlobal(QPoint(0, -height - 10)));
    disconnect(link);
}

// ---- the RTSP camera ----

void CVideoPage::destroyRtspClient()
{
    if (!_rtsp_client)
        return;
    openRtspCamera(false);
    if (_rtsp_capture)
        _rtsp_capture->enableAudio(false);
    _rtsp_client->stop();
    RtspClient::destroy(_rtsp_client);
    _rtsp_client = nullptr;
    delete _rtsp_capture;
    _rtsp_capture = nullptr;
}

Result CVideoPage::openRtspCamera(bool isOn)
{
    RoomWindow* window = room();
    if (!_rtsp_client)
        return kErrInvalidStatus;
    if (isOn && _rtsp_client->isStarted()) {
        _rtsp_camera_on = true;
        const Result r = publishRtspVideo(_rtsp_width, _rtsp_height);
        LOG_LINE << "openRtspCamera publish";
        return r;
    }
    if (isOn) {
        const Result ret = startFakeClientByVideo(true);
        if (ret != 0) {
            if (window)
                window->showTipsMsg(QString::fromStdString(_rtsp_client->getErrorText(ret)), kRtspRefusedTipMs);
            return ret;
        }
        // The camera is asked for: its start result publishes it, also while the client
        // serves the microphone.
        _rtsp_camera_on = true;
        if (window)
            window->showStickyTipsMsg(startingText(), true);
        LOG_LINE << "openRtspCamera publish";
        return 0;
    }
    _rtsp_camera_on = false;
    return module ? module->unpublishCamera(kRtspCameraId) : kErrInvalidStatus;
}

Result CVideoPage::startRtspClient(bool forVideo)
{
    if (!_rtsp_client || !_rtsp_capture)
        return kErrInvalidStatus;
    // Camera and microphone share the client: each start hands over the address again.
    _rtsp_client->setListener(this);
    const Result ret = _rtsp_client->start(CRoomProfile::Instance()->getRtspDevAddr().toUtf8().toStdString());
    if (ret == 0) {
        if (forVideo)
            _rtsp_client->setVideoCapturer(_rtsp_capture->videoCapturer());
        else
            _rtsp_client->setAudioCapturer(_rtsp_capture->audioCapturer());
    }
    return ret;
}

Result CVideoPage::startFakeClientByVideo(bool isOpenVideo)
{
    return isOpenVideo ? startRtspClient(true) : 0;
}

Result CVideoPage::startFakeClientByAudio(bool isOpenAudio)
{
    return isOpenAudio ? startRtspClient(false) : 0;
}

Result CVideoPage::startFakebyAudio()
{
    const Result ret = startFakeClientByAudio(true);
    if (ret == 0) {
        _rtsp_capture->enableAudio(true);
        _rtsp_audio_on = true;
    }
    return ret;
}

Result CVideoPage::stopFackebyAduio()
{
    if (_rtsp_capture)
        _rtsp_capture->enableAudio(false);
    _rtsp_audio_on = false;
    return 0;
}

bool CVideoPage::isAudioPageRtspMicOpen()
{
    RoomWindow* window = room();
    return window && window->getAudioPage() && window->getAudioPage()->rtspMicOpened();
}

Result CVideoPage::stopFakeClientByVideo(bool isCloseVideo)
{
    // The client keeps serving the RTSP microphone.
    if (!isCloseVideo || !_rtsp_client || isAudioPageRtspMicOpen())
        return 0;
    _rtsp_client->setVideoCapturer(nullptr);
    return _rtsp_client->stop();
}

Result CVideoPage::stopFakeClientByAudio(bool isCloseAudio)
{
    // The client keeps serving the RTSP camera.
    if (!isCloseAudio || !_rtsp_client || isRtspCameraPublished())
        return 0;
    _rtsp_client->setAudioCapturer(nullptr);
    return _rtsp_client->stop();
}

void CVideoPage::slot_onStartRtspResult(int rv, vexo::String msg, int width, int height)
{
    LOG_LINE << "slot_onStartRtspResult = " << rv << ",widht = " << width << ",height=" << height;
    if (_rtsp_audio_on && !_rtsp_camera_on) {
        LOG_LINE << "slot_onStartRtspResult = " << rv << ",widht = " << width << ",height=" << height
                 << " not pub rtsp video ,because is only audio open";
        return;
    }
    if (rv == 1) {
        _rtsp_width = width;
        _rtsp_height = height;
        publishRtspVideo(width, height);
        return;
    }
    _rtsp_camera_on = false;
    RoomWindow* window = room();
    if (window) {
        window->showStickyTipsMsg(QStringLiteral("打开失败..."), false);
        window->updateLocacameraState(false);
    }
    if (module)
        module->unpublishCamera(kRtspCameraId);
    if (window)
        window->showTipsMsg(QString::fromUtf8(msg.c_str(), int(msg.size())), kTipMs);
}

void CVideoPage::slot_onStopRtspResult(int, vexo::String) {}

void CVideoPage::slot_onRtspStatusNotify(int)
{
    if (RoomWindow* window = room())
        window->showTipsMsg(noStreamText(), kTipMs);
}

Result CVideoPage::publishRtspVideo(int width, int height)
{
    LOG_LINE << "publishRtspVideo=w:h" << width << "," << height;
    RoomWindow* window = room();
    if (window) {
        window->showStickyTipsMsg(QStringLiteral("正在开启..."), false);
        window->updateLocacameraState(true);
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    CameraCapability cap;
    IOVKEngine::Instance()->getOption(eo_camera_capability, &cap);
    profile->setCaptureCapability(profile->getVideoCapability());
    _rtsp_min_kbps = _rtsp_max_kbps = 0;
    if (width == 0 && height == 0) {
        const CameraCapability own = profile->getVideoCapability();
        cap.width = own.width;
        cap.height = own.height;
        cap.maxFPS = own.maxFPS;
        _rtsp_min_kbps = profile->getMinVideoBitrate();
        _rtsp_max_kbps = profile->getMaxVideoBitrate();
        // A profile without a usable range gets the device cameras' default range.
        if (_rtsp_min_kbps <= 0 || _rtsp_max_kbps <= _rtsp_min_kbps) {
            _rtsp_min_kbps = kDefaultMinBitrate / 1000;
            _rtsp_max_kbps = kDefaultMaxBitrate / 1000;
        }
    } else {
        RtspPublishRow row = kRtspOtherSize;
        for (const RtspPublishRow& r : kRtspPublishRows)
            if (r.width == width && r.height == height)
                row = r;
        cap.width = row.capWidth;
        cap.height = row.capHeight;
        cap.maxFPS = row.fps;
        _rtsp_min_kbps = row.minKbps;
        _rtsp_max_kbps = row.maxKbps;
    }
    _rtsp_camera.options.setStreamOptions(st_main, cap, h264);
    if (module && _rtsp_capture)
        module->publishLocalCamera(_rtsp_camera, _rtsp_capture->videoCapturer());
    return 0;
}

// ---- wall order, subscription quality and statistics --------------------------------------------

void CVideoPage::moveVideo(int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return;
    CVideoView* moved = nullptr;
    {
        QMutexLocker lock(&_views_mutex);
        if (from >= _views.size() || to >= _views.size())
            return;
        moved = _views.takeAt(from);
        _views.insert(to, moved);
    }
    if (_cur_layout)
        _cur_layout->changeViewWnd(moved, to);
    // Only the strip that holds the tile re-places it; the other leaves it alone.
    if (_float_videos)
        _float_videos->InsertVideo(moved, to);
}

void CVideoPage::changeSubscribedVideoQuality(vexo::DeviceId deviceId, int quality)
{
    LOG_LINE << ".deviceId:" << fromStd(deviceId);
    if (module)
        module->setSubscribeQuality(deviceId, quality);
}

void CVideoPage::UpdateOneByOneQuality()
{
    LOG_LINE << "begin.";
    if (module) {
        QMutexLocker lock(&_views_mutex);
        for (CVideoView* v : _views)
            if (v && !v->getDeviceId().isEmpty())
                module->setSubscribeQuality(v->getDeviceId().toStdString(), _quality_gallery);
    }
    LOG_LINE << "end";
}

bool CVideoPage::statsTexts(const MediaStats& stats, QString& rate, QString& size)
{
    // One buffer for every pass (GUI thread only); only the two label texts are new.
    static char text[128];
    constexpr uint32 kBitsPerKbit = 1024;
    std::memset(text, 0, sizeof(text));
    if (stats.recvBitrate == 0 && stats.sendBitrate == 0)
        return false;
    const long kbps = long(std::max(stats.recvBitrate, stats.sendBitrate) / kBitsPerKbit);
    std::snprintf(text, sizeof(text), "%ldkbps %ldfps", kbps, long(stats.frameRate));
    rate = QString::fromLatin1(text);
    std::memset(text, 0, sizeof(text));
    std::snprintf(text, sizeof(text), "%ldx%ld", long(stats.width), long(stats.height));
    size = QString::fromLatin1(text);
    return true;
}

void CVideoPage::updateVideoStats()
{
    RoomWindow* w = room();
    IRoom* r = w ? w->getRoom() : nullptr;
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views) {
        if (!v)
            continue;
        QString rate;
        QString size;
        if (v->isRendering() && r && statsTexts(r->getMediaStats(v->getDeviceId().toStdString()), rate, size))
            v->setStatsText(rate, size);
        else
            v->showStats(false);
    }
}

void CVideoPage::hideAllStats()
{
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views)
        if (v)
            v->showStats(false);
}

void CVideoPage::updateAudioTip(QString userId, bool flag)
{
    if (CVideoView* tile = findVideoWnd(userId))
        tile->setAudioTipVisible(!flag);
    if (_float_videos && _float_videos->getFirstView()->getUid() == userId) {
        _float_videos->getFirstView()->setAudioTipVisible(!flag);
        _float_videos->getSecondView()->setAudioTipVisible(!flag);
    }
}

// ---- pinned views and shared screens -------------------------------------------------------------

CVideoOneByOneLayout* CVideoPage::getOneByOneLayout()
{
    if (!_onebyone_layout) {
        _onebyone_layout = new CVideoOneByOneLayout(this);
        connect(_onebyone_layout, &CVideoOneByOneLayout::videoRightClick, this, &CVideoPage::videoRightClick,
                Qt::UniqueConnection);
    }
    return _onebyone_layout;
}

CVideoView* CVideoPage::selectInFloat(const std::string& userId, int state)
{
    if (!_is_float)
        return nullptr;
    return getFloatVideos()->getVideosBar()->SelcetVideo(fromStd(userId), state);
}

CVideoView* CVideoPage::selectInStrips(const std::string& userId, int state)
{
    CVideoView* inFloat = selectInFloat(userId, state);
    if (_is_center) {
        CVideoView* inCentre = _center_layout->getVideosBar()->SelcetVideo(fromStd(userId), state);
        return inCentre ? inCentre : inFloat;
    }
    return inFloat;
}

CVideoView* CVideoPage::setShared(std::string deviceId, std::string userId, std::string userName)
{
    _view_states[E_VIDEO_SHARED] = {deviceId, userId, userName, E_VIDEO_SHARED};
    return selectInStrips(userId, E_VIDEO_SHARED);
}

CVideoView* CVideoPage::setFocus(std::string deviceId, std::string userId, std::string userName)
{
    _view_states[E_VIDEO_FOCUS] = {deviceId, userId, userName, E_VIDEO_FOCUS};
    // A shared screen keeps the centre; the focus waits for it to end.
    if (!_view_states[E_VIDEO_SHARED].isEmpty())
        return nullptr;
    return selectInStrips(userId, E_VIDEO_FOCUS);
}

CVideoView* CVideoPage::setLocked(std::string deviceId, std::string userId, std::string userName)
{
    _view_states[E_VIDEO_LOCKED] = {deviceId, userId, userName, E_VIDEO_LOCKED};
    if (_is_center)
        return selectInStrips(userId, E_VIDEO_LOCKED);
    CVideoView* inFloat = selectInFloat(userId, E_VIDEO_LOCKED);
    CVideoView* inGallery = getOneByOneLayout()->selectById(fromStd(userId), E_VIDEO_LOCKED);
    return inGallery ? inGallery : inFloat;
}

void CVideoPage::resetCentreState()
{
    if (!_is_center)
        return;
    CVideoView* centre = _center_layout->getCenterView();
    centre->setStatus(E_VIDEO_NORMAL);
    centre->setMenuMode(E_VIDEO_NORMAL);
}

void CVideoPage::clearShared()
{
    _view_states[E_VIDEO_SHARED].clear();
    resetCentreState();
    if (!_view_states[E_VIDEO_FOCUS].isEmpty())
        setFocus(std::string(), _view_states[E_VIDEO_FOCUS].userId, std::string());
    else
        BackToLecutr();
}

void CVideoPage::clearFocus()
{
    _view_states[E_VIDEO_FOCUS].clear();
    resetCentreState();
    BackToLecutr();
}

void CVideoPage::clearLocked()
{
    clearLockedInfo();
    resetCentreState();
    BackToLecutr();
}

void CVideoPage::clearLockedInfo()
{
    _view_states[E_VIDEO_LOCKED].clear();
}

void CVideoPage::resetLectureView()
{
    if (CVideoView* tile = findVideoWnd(fromStd(_view_states[E_VIDEO_LECTURE].userId))) {
        tile->setStatus(E_VIDEO_NORMAL);
        tile->setSelected(false);
    }
    _view_states[E_VIDEO_LECTURE].clear();
}

void CVideoPage::ChangeSelected(QString& userId, int& state)
{
    for (int slot : {E_VIDEO_SHARED, E_VIDEO_FOCUS, E_VIDEO_LOCKED, E_VIDEO_LECTURE})
        if (!_view_states[slot].isEmpty()) {
            userId = fromStd(_view_states[slot].userId);
            state = slot;
            return;
        }
    int count = 0;
    userId = GetOtherSideViewId(count);
    _view_states[3].userId = userId.toStdString();
    state = E_VIDEO_NORMAL;
}

void CVideoPage::addShareScreenRender(IMScreen* screen, const DeviceId& deviceId)
{
    LOG_LINE << "add render deviceId = " << fromStd(deviceId);
    if (!screen)
        return;
    const QString owner = fromStd(screen->getOwnerId(deviceId));
    offerRemoteControl(screen, deviceId, owner);
    const QString name = displayName(owner);
    QString tip = name + getStringVar("ovk3.meeting.tip.is_sharing_screen");
    // A shared screen is shown in the centre layout only; the gallery gives way to it.
    if (!_is_center) {
        const QWidget* frame = window();
        changeVideosLayout(frame && frame->isFullScreen(), true);
        tip += getStringVar("ovk3.meeting.tip.auto_switch_mode");
    }
    CVideoView* share = _center_layout->getShareView();
    // Phone and tablet screens keep their proportions; desktops fill the tile.
    const bool fit = screen->isPcScreen(deviceId);
    const bool attached = screen->attachRender(deviceId, share->getShareRender(fit)) == 0;
    share->setRenderMode(2);
    share->setDeviceId(fromStd(deviceId));
    share->setRendering(attached);
    share->setUserId(owner);
    share->setUserName(name);
    setShared(deviceId, owner.toStdString(), std::string());
    share->show();
    share->setNameText(name + QStringLiteral("的屏幕"));
    if (RoomWindow* window = room())
 {
        window->showTipsMsg(tip, 3000);
        window->attachToMixRecord(deviceId);
    }
    LOG_LINE << "add render deviceId end = " << fromStd(deviceId) << ",attached:" << attached;
}

void CVideoPage::removeShareScreenRender(IMScreen* screen, const DeviceId& deviceId)
{
    LOG_LINE << "deviceId = " << fromStd(deviceId);
    withdrawRemoteControl(screen ? fromStd(screen->getOwnerId(deviceId)) : QString());
    CVideoView* share = _center_layout->getShareView();
    // The share tile lets go of the screen whichever layout is shown, so that the engine
    // never draws into a tile that no longer shows that screen.
    if (screen && share->isRendering())
        screen->detachRender(share->getRender());
    share->setRendering(false);
    if (_is_center) {
        share->hide();
        _center_layout->showShare(false);
        if (module)
            module->setSubscribeQuality(_center_layout->getCenterView()->getDeviceId().toStdString(), _quality_center);
    }
    clearShared();
    if (RoomWindow* window = room())
        window->detachFromMixRecord(deviceId);
}

void CVideoPage::showInFloatViews(const QString& deviceId, const QString& userId, const QString& name,
                                  bool lecturer)
{
    CFloatVideos* floatWnd = getFloatVideos();
    CVideoView* first = floatWnd->getFirstView();
    CVideoView* second = floatWnd->getSecondView();
    for (CVideoView* v : {first, second}) {
        onSelectedWnd(v, deviceId, userId, name);
        if (lecturer)
            v->setNameText(name);
    }
    floatWnd->setSpeaker(name);
    if (lecturer) {
        // The stack does not repaint a page whose tiles only changed their render; leaving the
        // page and coming back does.
        QStackedWidget* stack = floatWnd->getStack();
        const int shown = stack->currentIndex();
        stack->setCurrentIndex((shown + 1) % stack->count());
        stack->setCurrentIndex(shown);
    }
    // The lecturer is the one speaking: his tiles never show the muted-microphone tip.
    second->setAudioTipVisible(!lecturer);
    first->setAudioTipVisible(!lecturer);
}

void CVideoPage::updateLecturWnd()
{
    const QString lecturer = fromStd(_view_states[E_VIDEO_LECTURE].userId);
    if (lecturer.isEmpty())
        return;
    CVideoView* tile = findVideoWnd(lecturer);
    if (!tile)
        return;
    const QString deviceId = tile->getDeviceId();
    const QString name = tile->getUserName();
    if (_is_float) {
        CFloatVideos* floatWnd = getFloatVideos();
        onSelectedWnd(floatWnd->getFirstView(), deviceId, lecturer, name);
        onSelectedWnd(floatWnd->getSecondView(), deviceId, lecturer, name);
        floatWnd->setSpeaker(name);
        const QString centreDevice = _center_layout->getCenterView()->getDeviceId();
        if (getVideoCount() == 2 && !centreDevice.isEmpty())
            UpdateCenterVideoQuality(centreDevice);
    }
    LOG_LINE << "username:" << name << ",uid=" << lecturer;
}

void CVideoPage::offerRemoteControl(IMScreen* screen, const DeviceId& deviceId, const QString& owner)
{
    RoomWindow* window = room();
    CRemoteTitleLab* label = window ? window->getRemoteLabe() : nullptr;
    if (!label)
        return;
    label->setRemoteUser(owner, owner);
    if (!screen->isRemoteControllable(deviceId))
        return;
    label->setLabelEnabled(true);
    label->setRemoteName(fromStd(screen->getDeviceName(deviceId)));
    label->setCtrlStateText(false);
    window->setRemoteLabelShow(true);
    window->showRemoteBtn(true);
}

void CVideoPage::withdrawRemoteControl(const QString& owner)
{
    RoomWindow* window = room();
    if (!window)
        return;
    if (CRemoteTitleLab* label = window->getRemoteLabe()) {
        label->setRemoteUser(QString(), QString());
        label->setLabelEnabled(false);
        label->setApplyState(false);
        label->setCtrlState(false);
    }
    window->setRemoteLabelShow(false);
    // Controlling a screen that is no longer shared would steer a desktop nobody sees.
    CRemoteMod* remote = window->getRemoteMod();
    if (remote && !owner.isEmpty() && remote->getCtrlStatus() == CRemoteMod::kControlRunning &&
        fromStd(remote->getPeerUserId()) == owner)
        remote->stopCtrl();
}

void CVideoPage::slot_status_selected_videopage(CVideoView* view)
{
    if (RoomWindow* window = room())
        window->slot_staus_selected(view);
}

// ---- layout switching and the float window -------------------------------------------------------

CFloatVideos* CVideoPage::getFloatVideos()
{
    if (!_float_videos) {
        _float_videos = new CFloatVideos(this);
        connect(_float_videos, &CFloatVideos::sig_esc_key_press, this, &CVideoPage::sigVideoEcsKeyPrss,
                Qt::UniqueConnection);
        connect(_float_videos, &CFloatVideos::sig_floatWnd_closed, this, &CVideoPage::slot_floatWndClose,
                Qt::UniqueConnection);
        for (CVideoView* v : {_float_videos->getFirstView(), _float_videos->getSecondView()})
            connect(v, &CVideoView::rightClick, this, &CVideoPage::videoRightClick, Qt::UniqueConnection);
    }
    return _float_videos;
}

void CVideoPage::connectFloatStrip(bool on)
{
    CVideosBar* bar = getFloatVideos()->getVideosBar();
    if (on) {
        connect(bar, &CVideosBar::videoSelected, this, &CVideoPage::videoShowinCenter, Qt::UniqueConnection);
        connect(bar, &CVideosBar::rightClicked, this, &CVideoPage::videoRightClick, Qt::UniqueConnection);
    } else {
        disconnect(bar, &CVideosBar::videoSelected, this, &CVideoPage::videoShowinCenter);
        disconnect(bar, &CVideosBar::rightClicked, this, &CVideoPage::videoRightClick);
    }
}

void CVideoPage::markLecturer()
{
    if (_view_states[E_VIDEO_LECTURE].isEmpty())
        return;
    if (CVideoView* tile = findVideoWnd(fromStd(_view_states[E_VIDEO_LECTURE].userId))) {
        tile->setStatus(E_VIDEO_LECTURE);
        tile->setSelected(true);
    }
}

void CVideoPage::changeVideosLayout(bool isFull, bool bChanged)
{
    QString selectedUid;
    int selectedState = 0;
    ChangeSelected(selectedUid, selectedState);
    CVideoView* view = findVideoWnd(selectedUid);
    LOG_LINE << "isFull=" << isFull << ",bChanged=" << bChanged << ",viewWnd=" << static_cast<void*>(view);
    // The registry stays as it is: every tile keeps its one entry whichever strip held it.
    _cur_layout->RemoveAllVideos(true, view);
    delete layout();
    if (bChanged)
        setCenterMode(!_is_center);
    RoomWindow* window = room();
    if (_is_center) {
        _cur_layout = _center_layout;
        _center_layout->createLayout();
        setLayout(_center_layout->getLayout());
        if (window) {
            window->setPageButtonsVisible(false, false);
            window->updatePageButtons();
        }
        if (isFull) {
            showfloateOnly(true, 0);
            if (!isLocalScreenPublished())
                _center_layout->getCenterView()->show();
        } else {
            if (_is_float)
                showfloateOnly(false, 0);
            _center_layout->AddVideos(getViews());
        }
    } else {
        _center_layout->getCenterView()->hide();
        _center_layout->getShareView()->hide();
        if (_is_float)
            showfloateOnly(false, 0);
        CVideoOneByOneLayout* gallery = getOneByOneLayout();
        _cur_layout = gallery;
        gallery->createLayout();
        setLayout(gallery->getLayout());
        gallery->AddVideos(getViews());
    }
    if (view) {
        if (_is_center)
            _center_layout->getVideosBar()->SelcetVideo(view->getUid(), selectedState);
        else
            _cur_layout->selectVideo(view, selectedState);
    }
    if (selectedState != E_VIDEO_LECTURE)
        markLecturer();
    updateGeometry();
    if (RoomWindow* w = room())
        w->resetRecordLayout();
    LOG_LINE << ",end.";
}

void CVideoPage::showfloatpage(bool show, int screenNum)
{
    LOG_LINE << "begin.show:" << show << ",screenNum:" << screenNum;
    _is_float = show;
    CFloatVideos* floatWnd = getFloatVideos();
    if (avcMode()) {
        floatWnd->hide();
        LOG_LINE << "end0.";
        return;
    }
    QString selectedUid;
    int selectedState = 0;
    if (show) {
        QList<CVideoView*> views = _is_center ? _center_layout->getVideosBar()->getVideoList()->snapshot()
                                              : QList<CVideoView*>();
        if (views.isEmpty())
            views = getViews();
        LOG_LINE << "views:" << views.size();
        ChangeSelected(selectedUid, selectedState);
        _cur_layout->RemoveAllVideos(false, findVideoWnd(selectedUid));
        floatWnd->setScreenIndex(screenNum);
        floatWnd->AddVideos(views);
        connectFloatStrip(true);
        UpdateOneByOneQuality();
        updateLecturWnd();
        floatWnd->getVideosBar()->SelcetVideo(selectedUid, selectedState);
        if (getVideoCount() > 1) {
            floatWnd->show();
            activateWindow();
        }
    } else {
        const QList<CVideoView*> views = floatWnd->getVideosBar()->getVideoList()->snapshot();
        LOG_LINE << "view size:" << views.size();
        floatWnd->hide();
        floatWnd->RemoveAllVideos(false);
        connectFloatStrip(false);
        _cur_layout->AddVideos(views);
        if (_is_center) {
            ChangeSelected(selectedUid, selectedState);
            _center_layout->getVideosBar()->SelcetVideo(selectedUid, selectedState);
            LOG_LINE << "end1";
        }
    }
    markLecturer();
    LOG_LINE << "end.";
}

void CVideoPage::showfloateOnly(bool show, int screenNum)
{
    _is_float = show;
    LOG_LINE << "begin.";
    CFloatVideos* floatWnd = getFloatVideos();
    if (show) {
        floatWnd->setScreenIndex(screenNum);
        floatWnd->AddVideos(getViews());
        connectFloatStrip(true);
        QString selectedUid;
        int selectedState = 0;
        ChangeSelected(selectedUid, selectedState);
        floatWnd->getVideosBar()->SelcetVideo(selectedUid, selectedState);
        updateLecturWnd();
        if (getVideoCount() > 1) {
            floatWnd->show();
            activateWindow();
        }
    } else {
        floatWnd->hide();
        floatWnd->RemoveAllVideos(false);
        connectFloatStrip(false);
    }
    LOG_LINE << "end.";
}

void CVideoPage::showFloatWnd(int, bool show)
{
    if (avcMode())
        return;
    RoomWindow* window = room();
    showfloatpage(show, window ? window->getCurrentScreenNum() : 0);
    _center_layout->getCenterView()->refreshRender();
}

void CVideoPage::updateUserName(const QString& userId, const QString&)
{
    const QString display = displayName(userId);
    if (CVideoView* tile = findVideoWnd(userId)) {
        tile->setUserName(display);
        tile->repaint();
    }
    if (!_is_center)
        return;
    QList<CVideoView*> large{_center_layout->getCenterView()};
    if (_is_float && _float_videos)
        large << _float_videos->getFirstView() << _float_videos->getSecondView();
    for (CVideoView* v : large)
        if (v->getUid() == userId) {
            v->setUserName(display);
            v->repaint();
        }
}

void CVideoPage::slot_pre_page()
{
    if (_cur_layout)
        _cur_layout->per_page();
}

void CVideoPage::slot_next_page()
{
    if (_cur_layout)
        _cur_layout->next_page();
}

void CVideoPage::slot_floatWndClose()
{
    LOG_LINE << "begin.";
    // Closing the float window ends the meeting for this user the way leaving does: the
    // recording is finished and the room left, rather than the program ending under them.
    RoomWindow* window = room();
    if (!window) {
        QCoreApplication::quit();
        return;
    }
    window->slot_stopRecord();
    window->LeavRoom();
}
