// The video page's participants: a tile for each participant who joins and its removal when he
// leaves (from whichever holds it, the layout or the float window, so that nothing keeps a
// deleted tile), the speaker of the float window, the room states that go with a participant,
// and the host's opening and closing of a participant's camera.

#include "CVideoPage.h"

#include "CVideoPageShared.h"
#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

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
    _view_states[kSlotCurrent].userId = userId;
    _view_states[kSlotCurrent].state = 0;
    _center_layout->getVideosBar()->setSelfUid(selfUserId());
    _float_videos->getVideosBar()->setSelfUid(selfUserId());
    const int n = getVideoCount();
    const bool inFloat = _is_float;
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
        if (!_view_states[kSlotLecture].isEmpty())
            setLecture(_view_states[kSlotLecture].deviceId, _view_states[kSlotLecture].userId, _view_states[kSlotLecture].userName);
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
    const bool inFloat = _is_float;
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
        releaseRemovedTile(v);
        v->setDeviceId(QString());
        v->setUserId(QString());
        v->setUserName(QString());
    }
    // The leaving user's tile may not be on the wall (a camera seen before the join): it
    // leaves the registry all the same.
    if (CVideoView* stray = findVideoWnd(uid)) {
        releaseRemovedTile(stray);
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

void CVideoPage::releaseRemovedTile(CVideoView* view)
{
    if (module && view->isRendering())
        module->detachRender(view->getRender());
    view->setRendering(false);
    // The gallery marks and unmarks its selected tile when another is selected: it must not
    // keep one that is about to be deleted.
    if (_onebyone_layout && _onebyone_layout->getCurrentView() == view)
        _onebyone_layout->clearSelectedView();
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
    CVideoView* tile = findVideoWnd(userId.isEmpty() ? fromStd(_view_states[kSlotCurrent].userId) : userId);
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
    if (avcMode())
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
    // A shared screen ends with its sharer: the room no longer shows one.
    if (_view_states[kSlotShared].userId == userId)
        window->clearLocalScreenShared();
    if (_view_states[kSlotFocus].userId == userId || window->focusUserId() == fromStd(userId))
        window->cancelFocusVideo();
    if (_view_states[kSlotLecture].userId == userId || _lecture_info.userId == fromStd(userId))
        window->cancelLecturer();
}

void CVideoPage::clearSelfStates()
{
    _leaving = true;
    RoomWindow* window = room();
    if (!window || !window->getUsersPage())
        return;
    // The wall never records the local user's own share as a shared screen: the one leaving
    // ends whatever share the room window still counts as his.
    if (window->isLocalScreenShared())
        window->clearLocalScreenShared();
    clearStatesOfUser(selfUserId().toStdString());
}

void CVideoPage::dropViewStatesOfUser(const QString& userId)
{
    const std::string uid = userId.toStdString();
    for (int slot : {kSlotLecture, kSlotLocked, kSlotFocus, kSlotShared})
        if (_view_states[slot].userId == uid)
            _view_states[slot].clear();
    if (_view_states[kSlotShared].isEmpty() && _view_states[kSlotFocus].isEmpty() && _view_states[kSlotLocked].isEmpty())
        BackToLecutr();
}

bool CVideoPage::isPlainView(QString& userId)
{
    userId.clear();
    if (_view_states[kSlotFocus].isEmpty() && _view_states[kSlotLocked].isEmpty())
        return _view_states[kSlotShared].isEmpty();
    userId = fromStd(!_view_states[kSlotFocus].isEmpty() ? _view_states[kSlotFocus].userId : _view_states[kSlotLocked].userId);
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
