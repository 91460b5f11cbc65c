#include "CVideoPage.h"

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
#include "RoomWindow.h"

using namespace vexo::ovk;

namespace {
const char kRtspCameraId[] = "rtsp123456789";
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
    _sub_map_busy = false;
    _single_shot = [this](int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); };
}

CVideoPage::~CVideoPage()
{
    LOG_LINE << " begin..";
    // Nothing the layout does while it is taken apart may reach the page any more.
    _center_layout->getVideosBar()->disconnect(this);
    _center_layout->getCenterView()->disconnect(this);
    _center_layout->getShareView()->disconnect(this);
    // The strip forgets the tiles before they go.
    _center_layout->RemoveAllVideos(false, nullptr);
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
    if (RoomWindow* window = room())
        window->updateLocacameraState(result == 0);
}

void CVideoPage::onUnpublishLocalResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",id:" << fromStd(fromId);
    if (result == 0)
        if (RoomWindow* window = room())
            window->updateLocacameraState(false);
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
        module->setSubscribeQuality(deviceId, _cur_layout == _center_layout ? _quality_thumbnail : _quality_gallery);
        if (_is_center) {
            if (isLocalScreenPublished())
                return;
            CVideoView* centre = _center_layout->getCenterView();
            if (avcMode())
                centre->setUserId(owner);
            if (centre->getDeviceId().isEmpty() && centre->getUid() == owner) {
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
}

void CVideoPage::slot_onUnpublishCameraNotify(Camera camera)
{
    if (!module)
        return;
    UserId owner = module->getOwnerId(camera.id);
    if (owner.empty())
        owner = camera.ownerId;
    const QString uid = fromStd(owner);
    markVideoSubscribed(uid, false, fromStd(camera.id));
    if (!module->isSelf(owner)) {
        removeVideoRender(camera.id);
        module->unsubscribe(camera.id);
    }
    LOG_LINE << "unpublished camera id:" << fromStd(camera.id);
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
    CVideoView* taken = owner.isEmpty() ? _cur_layout->RemoveVideoById(id) : _cur_layout->RemoveVideoSelective(id, owner);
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
    const int n = getVideoCount();
    _cur_layout->AddVideo(view);
    if (isLocalScreenPublished())
        return;
    if (_is_center && n == 1)
        _center_layout->getVideosBar()->selectView(view, 0);
    QString pinned;
    if (_is_center && isPlainView(pinned)) {
        _center_layout->getVideosBar()->selectOtherOfTwo();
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
    _cur_layout->RemoveUserVideos(uid, &removed);
    QString pinned;
    if (isPlainView(pinned) && _is_center) {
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
    if (n == 1 && _is_center)
        onSelectedWnd(_center_layout->getCenterView(), did, firstUid, name);
    updateCenterMenuButton();
    LOG_LINE << "end .";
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
    // The room-wide focus, lecture and shared-screen states are the room window's to cancel;
    // the page drops its own records of the user (dropViewStatesOfUser).
    LOG_LINE << "uid:" << fromStd(userId);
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

bool CVideoPage::openLocaCamera(bool isOn)
{
    RoomWindow* window = room();
    if (!module || !window)
        return false;
    if (window->isControlMode() && !window->isHost()) {
        window->showTipsMsg(getStringVar("ovk3.meeting.tip.control_mode_lack_right"), 3000);
        window->updateLocacameraState(!isOn);
        return false;
    }
    const Result r = isOn ? module->publishLocalCamera() : module->unpublishLocalCamera();
    if (r != 0) {
        window->showDeviceError(r, 1);
        return false;
    }
    return true;
}

// ---- the centre ----------------------------------------------------------------------------------

CVideoView* CVideoPage::setLecture(std::string deviceId, std::string userId, std::string userName)
{
    if (userId.empty())
        return nullptr;
    _view_states[4] = {deviceId, userId, userName, E_VIDEO_LECTURE};
    if (_is_center)
        return _center_layout->getVideosBar()->SelcetVideo(fromStd(userId), E_VIDEO_LECTURE);
    return nullptr;
}

CVideoView* CVideoPage::setCurWnd(std::string deviceId, std::string userId, std::string userName)
{
    if (userId.empty())
        return nullptr;
    _view_states[3] = {deviceId, userId, userName, 0};
    if (_is_center)
        return _center_layout->getVideosBar()->SelcetVideo(fromStd(userId), 0);
    return nullptr;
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
            view->setRendering(true);
            module->attachRender(deviceId.toStdString(), view->getRender());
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

void CVideoPage::destroyRtspClient()
{
    // No camera is fed from an RTSP source on this page, so there is nothing to stop.
}

void CVideoPage::SetDefaultCapOption(CameraCapability capability)
{
    IOVKEngine::Instance()->setOption(eo_camera_capability, &capability);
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
}

void CVideoPage::updateUserName(QString userId, QString)
{
    RoomWindow* w = room();
    const QString display = w && w->getUsersPage() ? w->getUsersPage()->getDisplayName(userId) : QString();
    if (CVideoView* tile = findVideoWnd(userId)) {
        tile->setUserName(display);
        tile->update();
    }
    if (_is_center && _center_layout) {
        CVideoView* centre = _center_layout->getCenterView();
        if (centre && centre->getUid() == userId) {
            centre->setUserName(display);
            centre->update();
        }
    }
}
