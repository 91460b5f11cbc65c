// The video page's view states: who the centre shows and why (lecturer, locked, focus, shared
// screen, the current one; the slots of _view_states), the choice of the centre from the strips,
// the shared screens of other participants and the remote control they offer, and the page's
// small services to the room window.

#include "CVideoPage.h"

#include <QScopeGuard>

#include "AppUtils.h"
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CUsersPage.h"
#include "CVideoPageShared.h"
#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

// ---- the centre ----------------------------------------------------------------------------------

CVideoView* CVideoPage::setLecture(std::string deviceId, std::string userId, std::string userName)
{
    // An empty user is refused before anything is recorded, so the lecturer already in the slot
    // stays.
    if (userId.empty())
        return nullptr;
    // The whole slot is replaced, device id and name included. BackToLecutr passes both empty, so
    // after it the user id is the part of the record to rely on; updateLecturWnd therefore takes
    // device and name from the tile.
    _view_states[kSlotLecture] = {deviceId, userId, userName, E_VIDEO_LECTURE};
    CVideoView* inFloat = selectInFloat(userId, E_VIDEO_LECTURE);
    // The float strip is selected first, but the tile of the centre strip is the one returned when
    // both have the user. In the gallery there is no centre strip to select in: the page's own
    // tile is marked and handed to the gallery instead.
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

// Records the participant shown for no special reason and selects him in whichever strips are in
// use. In the gallery without the float window nothing is selected: the slot is written and the
// result is null.
CVideoView* CVideoPage::setCurWnd(std::string deviceId, std::string userId, std::string userName)
{
    if (userId.empty())
        return nullptr;
    _view_states[kSlotCurrent] = {deviceId, userId, userName, 0};
    return selectInStrips(userId, E_VIDEO_NORMAL);
}

// Picks the participant to show when nobody is pinned, and reports the number of tiles through
// count. With tiles self, A (not rendering), B (rendering) and C (not rendering), candidate ends
// as C but B is returned; if none of them renders, the last one, C, is. A single tile is returned
// even if it is the local user's, and no tiles give an empty id.
QString CVideoPage::GetOtherSideViewId(int& count)
{
    const QString self = selfUserId();
    QString candidate;
    QString firstRendering;
    {
        // The lock covers just the walk over the tiles; the ids are copied out, so nothing after
        // this block touches a tile.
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
    // In AVC mode the recorded terminal replaces the choice made above, but count already holds
    // the real number of tiles, which BackToLecutr relies on.
    if (avcMode())
        return fromStd(_view_states[kSlotAvcTerminal].userId);
    return firstRendering.isEmpty() ? candidate : firstRendering;
}

// Chooses the view again after a pinned one has ended. With a lecturer and three tiles the
// lecturer is selected again; with two tiles, or in AVC mode, the other side is shown as the
// current view while the lecture slot keeps its record.
void CVideoPage::BackToLecutr()
{
    int count = 0;
    const QString other = GetOtherSideViewId(count);
    if (!_view_states[kSlotLecture].isEmpty()) {
        if (count > 2 && !avcMode())
            setLecture(std::string(), _view_states[kSlotLecture].userId, std::string());
        else
            setCurWnd(std::string(), other.toStdString(), std::string());
    } else if (!other.isEmpty()) {
        // Reached without a lecturer. An empty id means there is no tile to show, and the current
        // slot is left as it was.
        setCurWnd(std::string(), other.toStdString(), std::string());
    }
}

void CVideoPage::UpdateCenterVideoQuality(const QString& deviceId)
{
    LOG_LINE << "videoid:" << deviceId;
    // The gallery without the float window has no centre video, so the qualities set earlier stay
    // in force there.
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
        // An empty id never counts as chosen; otherwise a request without a device would match
        // each tile that has no camera. Such a request puts all the tiles at the strip's quality.
        const bool chosen = !did.isEmpty() && did == deviceId;
        module->setSubscribeQuality(did.toStdString(), chosen ? _quality_center : _quality_thumbnail);
    }
    LOG_LINE << "end";
}

// Carries a selection to the views: first to the float window, then to the centre, where st
// decides whether it may replace what is shown and which menu goes with it. The ids are copied
// from the selected tile at the start, so later steps do not depend on that tile's state.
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
    // The float views take the selection before the centre compares states, so they can show a
    // participant whom the centre then turns down.
    if (_is_float)
        showInFloatViews(vid, uid, name, st == E_VIDEO_LECTURE);
    if (_is_center) {
        CVideoView* centre = _center_layout->getCenterView();
        const int current = centre->getStatus();
        const bool hostMenu = (room() && room()->isHost()) || uid == selfUserId();
        // The focus menu: the host's entries for the host and the own video, the guest's else.
        const auto focusMenu = [&] {
            if (hostMenu)
                centre->setMenuMode(E_VIDEO_FOCUS);
            else
                centre->setGuestMenuMode(E_VIDEO_FOCUS);
        };
        // onSelectedWnd adjusts the quality only when the view already draws that device, so a
        // newly attached video gets the centre's quality from the second call.
        const auto showInCentre = [&] {
            onSelectedWnd(centre, vid, uid, name);
            UpdateCenterVideoQuality(vid);
        };
        // The first selection that reaches the centre in AVC mode is kept as the mapped one; the
        // flag stops later selections from overwriting it. The state field of the slot is carried
        // over unchanged.
        if (avcMode() && !_avc_center_recorded) {
            _avc_center_recorded = true;
            _view_states[kSlotAvcMapped] = {vid.toStdString(), uid.toStdString(), name.toStdString(), _view_states[kSlotAvcMapped].state};
        }
        // The mixer's video takes the centre whatever state the centre has, because this branch
        // returns before the comparison below and leaves the status alone. The slot filled here is
        // the one GetOtherSideViewId answers with in AVC mode.
        if (avcMode() && name == kMixerName) {
            _view_states[kSlotAvcTerminal] = {vid.toStdString(), uid.toStdString(), name.toStdString(), _view_states[kSlotAvcTerminal].state};
            focusMenu();
            showInCentre();
            return;
        }
        // A pinned state yields only to an equal or higher one: with the centre at 3, a selection
        // with 2 stops here, while 3 passes. State 0 always passes, so a plain selection can
        // replace a pinned view.
        if (st != 0 && current > st)
            return;
        centre->setStatus(st);
        switch (st) {
        case E_VIDEO_LECTURE:
            centre->setMenuMode(E_VIDEO_LECTURE);
            // With two videos the centre keeps the participant it already has: the tile is looked
            // up by the centre's own user id, not by the selected one. If he has no camera, the
            // centre's video is left untouched.
            if (getVideoCount() == 2) {
                CVideoView* tile = findVideoWnd(centre->getUid());
                if (tile && !tile->getDeviceId().isEmpty()) {
                    UpdateCenterVideoQuality(tile->getDeviceId());
                    centre->setRendering(true);
                    if (!avcMode())
                        onSelectedWnd(centre, tile->getDeviceId(), tile->getUid(), tile->getUserName());
                }
            } else {
                showInCentre();
            }
            break;
        case E_VIDEO_LOCKED:
            _view_states[kSlotLocked] = {vid.toStdString(), uid.toStdString(), name.toStdString(), E_VIDEO_LOCKED};
            // The tile menu offers to unlock the tile the user locked, also by a double click.
            if (RoomWindow* w = room())
                w->setLockedView(selected);
            centre->setMenuMode(E_VIDEO_LOCKED);
            updateCenterMenuButton();
            showInCentre();
            break;
        case E_VIDEO_FOCUS:
            focusMenu();
            showInCentre();
            break;
        // The screen goes to the share view and the centre view keeps its own video. Device and
        // owner come from the slot, not from the selected tile, so setShared has to fill the slot
        // before it selects.
        case E_VIDEO_SHARED:
            centre->setMenuMode(E_VIDEO_SHARED);
            if (!_view_states[kSlotShared].isEmpty()) {
                onSelectedWnd(_center_layout->getShareView(), fromStd(_view_states[kSlotShared].deviceId),
                              fromStd(_view_states[kSlotShared].userId), name);
                _center_layout->showShare(true);
            }
            break;
        default:
            centre->setMenuMode(st);
            showInCentre();
            break;
        }
    }
}

// Binds a view to a participant's device: releases the render of the old device, attaches the new
// one if the page's tile is subscribed, then writes the ids. The centre, the share view and both
// float views go through here, so each can show the same device with its own render.
void CVideoPage::onSelectedWnd(CVideoView* view, const QString& deviceId, const QString& userId,
                               const QString& userName)
{
    // clearSelfStates sets this flag before it cancels focus and lecture, so selections set off by
    // that cancelling attach nothing while the user leaves.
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
    // Attaching again would only interrupt a video that is already drawn, so just the quality is
    // refreshed. The user id and name of the view are not rewritten on this path.
    if (!deviceId.isEmpty() && view->getDeviceId() == deviceId && view->isRendering()) {
        UpdateCenterVideoQuality(deviceId);
        return;
    }
    // The old render has to be released before the device id is overwritten below; afterwards the
    // view no longer tells that it was bound to another device.
    if (!view->getDeviceId().isEmpty()) {
        module->detachRender(view->getRender());
        view->setRendering(false);
    }
    // A participant without a camera still takes the view: rendering is switched off, and his id
    // and name are written below.
    if (deviceId.isEmpty()) {
        view->setRendering(false);
    } else {
        // Without a page tile there is no subscription to show.
        CVideoView* tile = findVideoWnd(userId);
        // A refused attach leaves rendering false while the device id is still recorded, so a
        // later call for the same device gets past the early return above and tries again.
        if (tile && tile->isSubscribed()) {
            // A render the engine refused is not drawing; the tile must not claim it is.
            view->setRendering(module->attachRender(deviceId.toStdString(), view->getRender()) == 0);
        }
    }
    view->setDeviceId(deviceId);
    view->setUserId(userId);
    // The name shown is looked up from the user id; the userName argument serves only the log
    // line.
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
    // Silent in the centre layout, where videoCenterDoubleClick emits the same signal.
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
    // Without a camera device the list stays empty and the count is 0, the same answer as for no
    // cameras.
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

// ---- pinned views and shared screens -------------------------------------------------------------

CVideoOneByOneLayout* CVideoPage::getOneByOneLayout()
{
    return _onebyone_layout;
}

CVideoView* CVideoPage::selectInFloat(const std::string& userId, int state)
{
    if (!_is_float)
        return nullptr;
    return getFloatVideos()->getVideosBar()->SelcetVideo(fromStd(userId), state);
}

// Selects the user in both strips when both are in use and prefers the centre's tile as the
// result. Null can also mean that neither strip is in use; the slot written by the caller stands
// all the same.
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
    _view_states[kSlotShared] = {deviceId, userId, userName, E_VIDEO_SHARED};
    return selectInStrips(userId, E_VIDEO_SHARED);
}

CVideoView* CVideoPage::setFocus(std::string deviceId, std::string userId, std::string userName)
{
    // The slot is written before the check for a shared screen, because clearShared reads the
    // waiting focus from it and calls this method again.
    _view_states[kSlotFocus] = {deviceId, userId, userName, E_VIDEO_FOCUS};
    // A shared screen keeps the centre; the focus waits for it to end.
    if (!_view_states[kSlotShared].isEmpty())
        return nullptr;
    return selectInStrips(userId, E_VIDEO_FOCUS);
}

CVideoView* CVideoPage::setLocked(std::string deviceId, std::string userId, std::string userName)
{
    _view_states[kSlotLocked] = {deviceId, userId, userName, E_VIDEO_LOCKED};
    // In the centre layout selectInStrips covers the float window too. Otherwise the gallery does
    // the selecting, and its tile is preferred over the float window's.
    if (_is_center)
        return selectInStrips(userId, E_VIDEO_LOCKED);
    CVideoView* inFloat = selectInFloat(userId, E_VIDEO_LOCKED);
    CVideoView* inGallery = getOneByOneLayout()->selectById(fromStd(userId), E_VIDEO_LOCKED);
    return inGallery ? inGallery : inFloat;
}

// Takes the pinned state off the centre. videoShowinCenter turns away a pinned selection lower
// than the centre's status, so this has to run before the next view is chosen; otherwise a
// finished share or focus could keep holding the centre.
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
    // The slot must be empty before setFocus is called, since setFocus selects nobody while a
    // shared screen is recorded. With a focus set during the share, this is the moment it reaches
    // the centre.
    _view_states[kSlotShared].clear();
    resetCentreState();
    if (!_view_states[kSlotFocus].isEmpty())
        setFocus(std::string(), _view_states[kSlotFocus].userId, std::string());
    else
        BackToLecutr();
}

void CVideoPage::clearFocus()
{
    _view_states[kSlotFocus].clear();
    resetCentreState();
    BackToLecutr();
}

void CVideoPage::clearLocked()
{
    clearLockedInfo();
    resetCentreState();
    BackToLecutr();
}

// Drops just the record of the lock; the centre keeps its status and video. clearLocked is the one
// that also chooses a new view.
void CVideoPage::clearLockedInfo()
{
    _view_states[kSlotLocked].clear();
}

// Unmarks the lecturer's tile without choosing another view. The slot is cleared last because the
// tile is found through its user id.
void CVideoPage::resetLectureView()
{
    if (CVideoView* tile = findVideoWnd(fromStd(_view_states[kSlotLecture].userId))) {
        tile->setStatus(E_VIDEO_NORMAL);
        tile->setSelected(false);
        if (_is_float)
            repaintFloatStack();
    }
    _view_states[kSlotLecture].clear();
}

void CVideoPage::repaintFloatStack()
{
    // The stack does not repaint a page whose tiles only changed their render or their frame;
    // leaving the page and coming back does.
    QStackedWidget* stack = getFloatVideos()->getStack();
    const int shown = stack->currentIndex();
    // The remainder wraps the last page to the first: with two pages and page 1 shown, the stack
    // goes to 0 and back to 1. With a single page the index does not change. The stack must hold
    // at least one page, as its count is the divisor.
    stack->setCurrentIndex((shown + 1) % stack->count());
    stack->setCurrentIndex(shown);
}

// Answers who should be shown now. The order of the slots is the ranking: a shared screen before
// the focus, then the lock, then the lecturer. For these, state receives the slot's index, not the
// state stored in the slot.
void CVideoPage::ChangeSelected(QString& userId, int& state)
{
    for (int slot : {kSlotShared, kSlotFocus, kSlotLocked, kSlotLecture})
        if (!_view_states[slot].isEmpty()) {
            userId = fromStd(_view_states[slot].userId);
            state = slot;
            return;
        }
    int count = 0;
    userId = GetOtherSideViewId(count);
    // Only the user id of the current slot is replaced; its device id and name stay from the
    // earlier record.
    _view_states[kSlotCurrent].userId = userId.toStdString();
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
    RoomWindow* window = room();
    // The switch comes before the share view is filled and before setShared, which selects in the
    // centre strip only while the centre layout is active.
    if (!_is_center) {
        changeVideosLayout(window && window->IsfullScreenWnd(), true);
        tip += getStringVar("ovk3.meeting.tip.auto_switch_mode");
    }
    CVideoView* share = _center_layout->getShareView();
    // Phone and tablet screens keep their proportions; desktops fill the tile.
    CUsersPage* users = window ? window->getUsersPage() : nullptr;
    // An unknown platform, or no users page, gives an empty string and so counts as a desktop: fit
    // is true for it and false only for "android" and "ios".
    const std::string platform = users ? users->getUser(owner.toStdString()).platform : std::string();
    const bool fit = platform != "android" && platform != "ios";
    // The share view is attached through the screen and given its device id and rendering flag
    // before setShared. If that selection comes back through videoShowinCenter, onSelectedWnd then
    // finds the device already drawn and does not attach it again through the module.
    const bool attached = screen->attachRender(deviceId, share->getShareRender(fit)) == 0;
    share->setRenderMode(CVideoView_qt::kRenderStretch);
    share->setDeviceId(fromStd(deviceId));
    share->setRendering(attached);
    share->setUserId(owner);
    share->setUserName(name);
    setShared(deviceId, owner.toStdString(), std::string());
    share->show();
    share->setNameText(name + QStringLiteral("的屏幕"));
    if (window) {
        window->showTipsMsg(tip, 3000);
        window->attachToMixRecord(deviceId);
    }
    LOG_LINE << "add render deviceId end = " << fromStd(deviceId) << ",attached:" << attached;
}

void CVideoPage::removeShareScreenRender(IMScreen* screen, const DeviceId& deviceId)
{
    LOG_LINE << "deviceId = " << fromStd(deviceId);
    // The owner is asked for before the screen is detached. Without a screen the owner is empty:
    // the remote control label is still reset, but a running control session is not stopped.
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
        // The centre view's own video returns to the centre's quality now that the share view no
        // longer covers for it.
        if (module)
            module->setSubscribeQuality(_center_layout->getCenterView()->getDeviceId().toStdString(), _quality_center);
    }
    // Comes after the share view has been released and hidden, because it selects the next view: a
    // waiting focus, or whatever BackToLecutr picks.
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
        // onSelectedWnd may have written the display name, so the lecturer's given name is set
        // after it.
        if (lecturer)
            v->setNameText(name);
    }
    floatWnd->setSpeaker(name);
    if (lecturer)
        repaintFloatStack();
    // The lecturer is the one speaking: his tiles never show the muted-microphone tip.
    second->setAudioTipVisible(!lecturer);
    first->setAudioTipVisible(!lecturer);
}

// Brings both float views in line with the lecturer's tile, for example after his device has
// changed. Outside the float window it changes nothing.
void CVideoPage::updateLecturWnd()
{
    const QString lecturer = fromStd(_view_states[kSlotLecture].userId);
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
        // Selecting the lecturer above may have lowered the other video to the strip's quality;
        // with two videos the device in the centre view is raised again, and as the last call it
        // decides.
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
    // The sharer is noted on the label even if his screen cannot be controlled; the label and the
    // button are shown only past the check below.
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
    // Only a running session with the sharer himself is ended: if A stops sharing while B's
    // desktop is being controlled, the session with B goes on.
    if (remote && !owner.isEmpty() && remote->getCtrlStatus() == CRemoteMod::kControlRunning &&
        fromStd(remote->getPeerUserId()) == owner)
        remote->stopCtrl();
}

void CVideoPage::slot_status_selected_videopage(CVideoView* view)
{
    if (RoomWindow* window = room())
        window->slot_staus_selected(view);
}
