#include "CVideoPage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "LogLine.h"
#include "ParticipantsSeed.h"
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
    CVideoView* tile = findVideoWnd(fromStd(userId));
    if (tile) {
        tile->setStatus(E_VIDEO_LECTURE);
        getOneByOneLayout()->onVideoSelected(tile);
    }
    return tile;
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
    if (module && !deviceId.isEmpty() && !deviceId.contains(kRtspCameraId))
        module->setSubscribeQuality(deviceId.toStdString(), _quality_center);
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

void CVideoPage::destroyRtspClient()
{
    // No camera is fed from an RTSP source on this page, so there is nothing to stop.
}

void CVideoPage::SetDefaultCapOption(CameraCapability capability)
{
    IOVKEngine::Instance()->setOption(eo_camera_capability, &capability);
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

CVideoView* CVideoPage::selectInStrips(const std::string& userId, int state)
{
    if (_is_center)
        return _center_layout->getVideosBar()->SelcetVideo(fromStd(userId), state);
    return nullptr;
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
    return getOneByOneLayout()->selectById(fromStd(userId), E_VIDEO_LOCKED);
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
        window->showTipsMsg(tip, 3000);
    LOG_LINE << "add render deviceId end = " << fromStd(deviceId) << ",attached:" << attached;
}

void CVideoPage::removeShareScreenRender(IMScreen* screen, const DeviceId& deviceId)
{
    LOG_LINE << "deviceId = " << fromStd(deviceId);
    if (RoomWindow* window = room())
        window->setRemoteLabelShow(false);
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
