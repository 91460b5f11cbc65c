// The video page's cameras of this computer: opening and closing the own camera with the
// capability the profile asks for, switching and plugging cameras, the camera menu, and the RTSP
// camera (a network stream captured by the client and published as a camera).

#include "CVideoPage.h"

#include "AppUtils.h"
#include "CAudioPage.h"
#include "CRoomProfile.h"
#include "CVideoPageShared.h"
#include "CVideoSetMenu.h"
#include "LogLine.h"
#include "MediaCaptureFromRtsp.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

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
    // Matched exactly against the stream's reported size: 1920 x 1088 fits no row and is published
    // through kRtspOtherSize.
    int width, height;
    int capWidth, capHeight, fps;
    // slot_onPublishLocalResult multiplies these by 1000 for the engine, so 5000 becomes 5000000
    // bit/s.
    int minKbps, maxKbps;
};
const RtspPublishRow kRtspPublishRows[] = {
    {1920, 1080, 1920, 1080, 30, 5000, 6000},
    {3840, 2160, 3840, 2160, 30, 4000, 8000},
    {1280, 720, 1280, 720, 25, 2000, 3000},
};
const RtspPublishRow kRtspOtherSize = {0, 0, 1280, 720, 25, 2000, 3000};

// A substring test: an id that merely contains kRtspCameraId counts as the RTSP camera too.
bool isRtspId(const std::string& id)
{
    return id.find(kRtspCameraId) != std::string::npos;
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
    return fromStd(_view_states[kSlotAvcTerminal].userId);
}

QString CVideoPage::getAvcMappedUserId() const
{
    return fromStd(_view_states[kSlotAvcMapped].userId);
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

// Forwarded by a plain call, so the slot has run to its end before this callback returns to its
// caller.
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

// Checks the room's rules, settles which camera is meant, then asks for publishing or
// unpublishing. A false answer covers success as well as the early exits (no window, no right,
// cameras forbidden, no module), so it doesn't prove that the camera opened.
bool CVideoPage::openLocaCamera(bool isOn)
{
    LOG_LINE << "isOn:" << isOn;
    RoomWindow* window = room();
    if (!window)
        return false;
    // In control mode the host alone opens and closes cameras.
    if (window->isControlMode() && !window->isHost()) {
        window->showTipsMsg(getStringVar("ovk3.meeting.tip.control_mode_lack_right"), kTipMs);
        // The request is undone in the window: a refused opening is shown as off, a refused
        // closing as on.
        window->updateLocacameraState(!isOn);
        return false;
    }
    if (window->isCamerasForbidden() && !window->isHost()) {
        LOG_LINE << "is mute ";
        if (module) {
            // Both kinds of camera are unpublished, whichever is selected now, because either may
            // be the one sending. This also runs for isOn == false, which is how
            // slot_onPublishLocalResult closes a camera that came up against the rule.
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
    // Not a plain lookup: early in the page's life this call can also change the device's default
    // camera, so it has to come before the default is used below.
    const std::string id = getUsingCameraId();
    if (isOn) {
        SetCapOption(id, CRoomProfile::Instance()->getVideoCapability());
    } else if (_camera_device) {
        const Camera current = _camera_device->getCamera(_pub_camera.id);
        LOG_LINE << "current user camera id = " << fromStd(current.id);
        // Closing must hit the camera that is really open. If the last published one is still
        // opened or paused but differs from the selected one, the module is switched to it before
        // the unpublish below.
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
            // The centre view and the owner's tile may both draw the stream, so each is detached
            // before the camera is unpublished. The device id is checked first because either may
            // be showing another camera by now.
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
        // The window's camera state isn't touched in this branch: slot_onPublishLocalResult and
        // slot_onUnpublishLocalResult set it once the request has succeeded.
        ret = isOn ? module->publishLocalCamera() : module->unpublishLocalCamera();
        LOG_LINE << " openlocalcamera default id = " << (_camera_device ? fromStd(_camera_device->getDefaultCamera().id) : QString());
        window->showDeviceError(ret, 1);
    }
    // Callers read a true answer as "the engine refused"; none of them acts on it today.
    return ret != 0;
}

// Picks the camera in this order: the RTSP camera if an address is configured and the menu has no
// selection, then an RTSP entry selected in the menu, then the device's default camera. A selected
// ordinary camera isn't returned by its menu id; it counts only through the default that
// switchCamera sets. The result is empty without a camera device.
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
        // Applies until SetCapOption has counted two calls; after that the user's own choice of
        // default is left alone. A remembered camera that is no longer plugged in matches nothing
        // and changes nothing.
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

// Without a camera device the id is empty and SetCapOption returns before storing anything.
void CVideoPage::SetDefaultCapOption(CameraCapability capability)
{
    SetCapOption(_camera_device ? _camera_device->getDefaultCamera().id : std::string(), capability);
}

// The profile and the cache are written together, so that later SetCapOption calls for this device
// find the same capability that was put in force here.
void CVideoPage::applyCapability(const std::string& deviceId, const CameraCapability& applied, const char* tag)
{
    CRoomProfile::Instance()->setCaptureCapability(applied);
    LOG_LINE << tag << applied.width << "," << applied.height << "," << applied.maxFPS;
    _cap_cache[deviceId] = applied;
}

void CVideoPage::SetCapOption(std::string deviceId, CameraCapability cap)
{
    std::string d = deviceId;
    // The first two calls are redirected to the last published camera if it is present, matching
    // the choice in getUsingCameraId. The counter goes up even when no camera matched, and only
    // while there is a camera device.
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
    // A zero height must not get past this point, since the aspect ratio below divides by it. The
    // RTSP camera has no device modes to choose from; publishRtspVideo sets its size.
    if (cap.width == 0 || cap.height == 0 || !_camera_device || d.empty() || d == kRtspCameraId)
        return;
    // The first choice for a device holds for the rest of the page's life.
    auto cached = _cap_cache.find(d);
    if (cached != _cap_cache.end()) {
        const CameraCapability& c = cached->second;
        // Written on each hit, not just the first time, because publishRtspVideo may have put
        // another capture capability into the profile meanwhile. The cap passed in is ignored
        // here.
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
    // The list is sorted by pixel count, so this is the width of the largest mode. Narrower modes
    // are dropped even if their shape would fit the request better.
    const int widest = caps.front().width;
    caps.erase(std::remove_if(caps.begin(), caps.end(), [widest](const CameraCapability& c) { return c.width < widest; }),
               caps.end());
    std::vector<CameraCapability> smaller;
    for (const CameraCapability& c : caps)
        if (pixels(c) < pixels(cap))
            smaller.push_back(c);
    if (smaller.empty()) {
        applyCapability(d, cap, "set option4 =");
    } else {
        const double ratio = double(uint32_t(cap.width)) / double(uint32_t(cap.height));
        // Keyed by the distance from the wanted ratio, so begin() is the closest shape. As the
        // modes come in falling pixel order, the one kept among equals is the larger picture.
        std::map<double, CameraCapability> byRatio;
        for (const CameraCapability& c : smaller)
            byRatio.emplace(std::abs(ratio - double(c.width) / double(c.height)), c);   // the first of equals stays
        CameraCapability chosen = byRatio.begin()->second;
        // The frame rate comes from the request; the device mode contributes only its size.
        chosen.maxFPS = cap.maxFPS;
        applyCapability(d, chosen, "set option2 =");
    }
    LOG_LINE << "SetCapOption e";
}

// Sets the bitrate once a device camera has opened; the RTSP camera gets its own in
// slot_onPublishLocalResult. The profile's range counts only if both ends are positive and the
// maximum is larger: 300 and 900 give 300000 to 900000 bit/s, while 800 and 800 fall back to the
// defaults. An id missing from the device list sets nothing.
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

// Finishes a publish request. Success updates the window, the bitrate and the tile; then success
// and failure share the tail that records the camera and brings the module and the menu in line
// with it.
void CVideoPage::slot_onPublishLocalResult(Result result, DeviceId fromId)
{
    RoomWindow* window = room();
    if (!module)
        return;
    if (result == 0) {
        // The camera asked for on joining comes up after the room's rules have arrived: a rule
        // that forbids cameras closes it again rather than letting it be seen.
        if (window && window->isCamerasForbidden() && !window->isHost()) {
            openLocaCamera(false);
            // Leaving here skips the tail, so a camera closed by the rule is not recorded as the
            // last published one.
            return;
        }
        if (window)
            window->updateLocacameraState(true);
        // The range was stored by publishRtspVideo before it asked for publishing, so it belongs
        // to the stream that has just come up.
        if (isRtspId(fromId))
            module->setVideoBitrate(fromId, _rtsp_source.minKbps * 1000, _rtsp_source.maxKbps * 1000);
        // In this mode no tile is rendered, yet the device is still marked as subscribed below.
        if (!avcMode())
            addVideoRender(fromId);
        markVideoSubscribed(getDeviceOwner(fromId), true, fromStd(fromId));
    }
    if (window)
        window->showDeviceError(result, 1);
    // The camera asked for is remembered even when it did not come up: it stays the user's
    // choice for the camera menu, the next attempt and the next meeting.
    if (!_camera_device)
        return;
    _pub_camera = _camera_device->getCamera(fromId);
    CRoomProfile::Instance()->SetLastPubCamera(fromStd(_pub_camera.id));
    const Camera def = _camera_device->getDefaultCamera();
    if (def.id != _pub_camera.id) {
        LOG_LINE << "defaultCamera.id" << fromStd(def.id) << ",published camera id:" << fromStd(_pub_camera.id);
        // A late RTSP result, arriving after openRtspCamera(false) cleared cameraOn, must not pull
        // the menu back to the RTSP camera.
        if (!isRtspId(fromId) || _rtsp_source.cameraOn) {
            module->switchCamera(fromId, _pub_camera);
            refreshCameraMenu(_pub_camera.id);
        }
    }
}

// Cleans up after a successful unpublish and completes a camera switch. A failed unpublish changes
// nothing, and a pending reopen stays pending.
void CVideoPage::slot_onUnpublishLocalResult(Result result, DeviceId fromId)
{
    if (result != 0)
        return;
    stopFakeClientByVideo(true);
    removeVideoRender(fromId);
    if (RoomWindow* window = room())
        window->updateLocacameraState(false);
    // Asked again here because the selection may have changed since the close was requested: after
    // a switch from A to B, fromId is A and this is B, so the module is moved on to B before any
    // reopening.
    const std::string want = getUsingCameraId();
    if (module && _camera_device && want != fromId) {
        Camera next;
        next.id = want;
        module->switchCamera(fromId, next);
        _pub_camera = _camera_device->getCamera(want);
    }
    const bool reopen = reopenCameraAfterSwitch;
    // Cleared before reopening, so that one switch opens the camera only once.
    reopenCameraAfterSwitch = false;
    if (reopen)
        openLocaCamera(true);
}

// Handles a choice from the camera menu. If the current camera is occupied it is closed here and
// opened again on the new default by slot_onUnpublishLocalResult; if it is idle, only the default
// moves.
void CVideoPage::switchCamera(vexo::DeviceId& id)
{
    RoomWindow* window = room();
    if (!module || !_camera_device || !window)
        return;
    Camera current = _camera_device->getDefaultCamera();
    // The default camera is never enough here: with an RTSP stream selected, the camera in use
    // differs from the device's default.
    current.id = getUsingCameraId();
    auto occupied = [this](const std::string& device) { return module->isCameraInUse(device) || module->isCameraBusy(device); };
    // Choosing the camera that is already sending changes nothing.
    if (id == current.id && module->isCameraInUse(id))
        return;
    // The case of the current camera already sending has returned above, so an occupied target is
    // reported as busy.
    if (occupied(id)) {
        window->showDeviceError(kErrDeviceBusy, 1);
        return;
    }
    if (id == current.id)
        return;
    if (occupied(current.id)) {
        openLocaCamera(false);
        // The flag and the new default are set after the close request, so the switch relies on
        // the unpublish result arriving later than this method's return.
        reopenCameraAfterSwitch = true;
    }
    _camera_device->setDefaultCamera(id);
}

void CVideoPage::slot_onCameraPlugin(const Camera& item)
{
    LOG_LINE << "onCameraPlugin = " << fromStd(item.id);
    // Plugging in a camera keeps the last published one as the default. Before anything was
    // published there is no id to restore and the default stays as it is.
    if (_camera_device && !_pub_camera.id.empty())
        _camera_device->setDefaultCamera(_pub_camera.id);
    refreshCameraMenu(item.id);
}

void CVideoPage::slot_onCameraPlugout(const Camera& item)
{
    LOG_LINE << "onCameraPlugout = " << fromStd(item.id);
    refreshCameraMenu(item.id);
}

// The window's device status is refreshed even if no menu has been shown yet; only the list itself
// needs the menu.
void CVideoPage::refreshCameraMenu(std::string deviceId)
{
    checkCameraDevices();
    if (_menu_video && _camera_device) {
        std::vector<Camera> cameras;
        _camera_device->getCameras(cameras);
        _menu_video->setCameras(cameras, deviceId, _pub_camera.id);
    }
}

// The answer is true in every case; what was found goes to the window instead. If the device list
// can't be read, the window keeps its previous status.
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

// Gives a default-constructed Camera when the device isn't among the published ones or there is no
// module.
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

// The search runs through all tiles, so the last one of the user decides; with no tile the result
// is empty.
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

// Needs both: the RTSP camera is the selected one and the module reports it in use.
// stopFakeClientByAudio keeps the client running on this answer.
bool CVideoPage::isRtspCameraPublished()
{
    return isRtspId(getUsingCameraId()) && isCameraInUse(kRtspCameraId);
}

void CVideoPage::showVideoSetMenu(CVideoSetMenu* menu, QWidget* anchor)
{
    // Stored before getUsingCameraId is called below, which reads the selection from this menu.
    _menu_video = menu;
    if (!menu || !_camera_device)
        return;
    std::vector<Camera> cameras;
    _camera_device->getCameras(cameras);
    const bool listed = std::any_of(cameras.begin(), cameras.end(), [](const Camera& c) { return c.id == kRtspCameraId; });
    // The stream isn't a camera of the computer, so the device list may lack it; it is added only
    // when an address is configured.
    if (!CRoomProfile::Instance()->getRtspDevAddr().isEmpty() && !listed)
        cameras.push_back(_rtsp_camera);
    menu->setCameras(cameras, getUsingCameraId(), _pub_camera.id);
    // Connected for this one showing and cut afterwards; otherwise each further opening of the
    // same menu would add another switchCamera call per choice.
    const QMetaObject::Connection link = connect(menu, &CVideoSetMenu::switchCamera, this, &CVideoPage::switchCamera);
    // The menu's bottom 10 pixels above the anchor; its minimum hint alone is too small
    // for the rows it holds.
    const int height = std::max(menu->minimumSizeHint().height(), menu->sizeHint().height());
    // With a minimum hint of 60 and a size hint of 200, the menu's top is placed 210 pixels above
    // the anchor's top edge.
    if (anchor)
        menu->exec(anchor->mapToGlobal(QPoint(0, -height - 10)));
    disconnect(link);
}

// ---- the RTSP camera ----

void CVideoPage::destroyRtspClient()
{
    if (!_rtsp_client)
        return;
    // The order matters: the camera is unpublished and audio switched off while client and capture
    // still exist, and the client is destroyed before the capture because it was handed the
    // capture's capturers. The null pointers make a second call harmless.
    openRtspCamera(false);
    if (_rtsp_capture)
        _rtsp_capture->enableAudio(false);
    _rtsp_client->stop();
    RtspClient::destroy(_rtsp_client);
    _rtsp_client = nullptr;
    delete _rtsp_capture;
    _rtsp_capture = nullptr;
}

// Opening has two paths: a running client is published at once with the size remembered from its
// last start result, an idle one is started first. Closing only unpublishes; the client is stopped
// later, from slot_onUnpublishLocalResult.
Result CVideoPage::openRtspCamera(bool isOn)
{
    RoomWindow* window = room();
    if (!_rtsp_client)
        return kErrInvalidStatus;
    if (isOn && _rtsp_client->isStarted()) {
        _rtsp_source.cameraOn = true;
        const Result r = publishRtspVideo(_rtsp_source.size.width(), _rtsp_source.size.height());
        LOG_LINE << "openRtspCamera publish";
        return r;
    }
    if (isOn) {
        // Zero means only that the start was accepted. Publishing waits for
        // slot_onStartRtspResult, and the sticky tip stays up until that result arrives.
        const Result ret = startFakeClientByVideo(true);
        if (ret != 0) {
            if (window)
                window->showTipsMsg(QString::fromStdString(_rtsp_client->getErrorText(ret)), kRtspRefusedTipMs);
            return ret;
        }
        // The camera is asked for: its start result publishes it, also while the client
        // serves the microphone.
        _rtsp_source.cameraOn = true;
        if (window)
            window->showStickyTipsMsg(startingText(), true);
        LOG_LINE << "openRtspCamera publish";
        return 0;
    }
    _rtsp_source.cameraOn = false;
    return module ? module->unpublishCamera(kRtspCameraId) : kErrInvalidStatus;
}

// Only the capturer asked for is attached, and only after an accepted start, so starting the
// microphone leaves the video capturer as it was.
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
        // No null check is needed: startRtspClient returns 0 only if the capture exists.
        _rtsp_capture->enableAudio(true);
        _rtsp_source.audioOn = true;
    }
    return ret;
}

// Silences the microphone but leaves the client running; stopping it is up to
// stopFakeClientByAudio.
Result CVideoPage::stopFackebyAduio()
{
    if (_rtsp_capture)
        _rtsp_capture->enableAudio(false);
    _rtsp_source.audioOn = false;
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
    // The capturer is taken away before the stop. An answer of 0 from this method may also mean
    // that the client was deliberately left running.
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

// Here rv == 1 is success, unlike Result, where 0 is. When only the microphone was asked for, the
// result is ignored, good or bad. Any other value turns the camera off again and shows the
// client's message.
void CVideoPage::slot_onStartRtspResult(int rv, vexo::String msg, int width, int height)
{
    LOG_LINE << "slot_onStartRtspResult = " << rv << ",widht = " << width << ",height=" << height;
    if (_rtsp_source.audioOn && !_rtsp_source.cameraOn) {
        LOG_LINE << "slot_onStartRtspResult = " << rv << ",widht = " << width << ",height=" << height
                 << " not pub rtsp video ,because is only audio open";
        return;
    }
    if (rv == 1) {
        // Kept so that openRtspCamera can publish again without a new start while the client is
        // running.
        _rtsp_source.size = QSize(width, height);
        publishRtspVideo(width, height);
        return;
    }
    _rtsp_source.cameraOn = false;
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

// Nothing is left to do on a stop: slot_onUnpublishLocalResult has the window state and the tile
// in hand.
void CVideoPage::slot_onStopRtspResult(int, vexo::String) {}

void CVideoPage::slot_onRtspStatusNotify(int)
{
    if (RoomWindow* window = room())
        window->showTipsMsg(noStreamText(), kTipMs);
}

// Publishes the stream with a size and bitrate range derived from its reported size. The answer is
// always 0; the real outcome arrives in slot_onPublishLocalResult.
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
    // Starts from the engine's current capability, so fields other than size and frame rate keep
    // the engine's values.
    IOVKEngine::Instance()->getOption(eo_camera_capability, &cap);
    profile->setCaptureCapability(profile->getVideoCapability());
    _rtsp_source.minKbps = _rtsp_source.maxKbps = 0;
    // The stream's size is unknown, so the profile's own capability and bitrate range are used
    // instead of the table.
    if (width == 0 && height == 0) {
        const CameraCapability own = profile->getVideoCapability();
        cap.width = own.width;
        cap.height = own.height;
        cap.maxFPS = own.maxFPS;
        _rtsp_source.minKbps = profile->getMinVideoBitrate();
        _rtsp_source.maxKbps = profile->getMaxVideoBitrate();
    } else {
        // The fallback holds unless a row matches: 1920 x 1080 keeps its size at 30 frames with
        // 5000 to 6000 kbit/s, while 704 x 576 goes out as 1280 x 720 at 25 with 2000 to 3000.
        RtspPublishRow row = kRtspOtherSize;
        for (const RtspPublishRow& r : kRtspPublishRows)
            if (r.width == width && r.height == height)
                row = r;
        cap.width = row.capWidth;
        cap.height = row.capHeight;
        cap.maxFPS = row.fps;
        _rtsp_source.minKbps = row.minKbps;
        _rtsp_source.maxKbps = row.maxKbps;
    }
    // Set before publishing, because the camera is handed over together with these options.
    _rtsp_camera.options.setStreamOptions(st_main, cap, h264);
    if (module && _rtsp_capture)
        module->publishLocalCamera(_rtsp_camera, _rtsp_capture->videoCapturer());
    return 0;
}
