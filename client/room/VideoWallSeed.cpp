/*
 * Switches the local camera, subscribes to the cameras of others and keeps the list of
 * participants with a tile. Camera requests go to the engine module, and its publish and unpublish
 * results come back later to set the window's camera button.
 */
#include "VideoWallSeed.h"

#include "AppUtils.h"
#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

CVideoPage::CVideoPage(QWidget* parent, IMVideo* module)
    : CDetailMod(parent, module)
{
}

RoomWindow* CVideoPage::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

void CVideoPage::onRoomJoined() {}

void CVideoPage::onRoomLeft() {}

bool CVideoPage::openLocaCamera(bool isOn)
{
    RoomWindow* window = room();
    if (!module || !window)
        return false;
    // A participant who is not the host is refused in control mode, and the button returns to its
    // state before the click.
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

void CVideoPage::onPublishLocalResult(Result result, const DeviceId&)
{
    // A failed publish turns the button off again.
    if (RoomWindow* window = room())
        window->updateLocacameraState(result == 0);
}

void CVideoPage::onUnpublishLocalResult(Result result, const DeviceId&)
{
    // After a failed unpublish the button keeps its state.
    if (result == 0)
        if (RoomWindow* window = room())
            window->updateLocacameraState(false);
}

void CVideoPage::SubAllRemoteVideos(bool subscribe)
{
    if (!module)
        return;
    std::vector<Camera> cameras;
    if (module->getPublishedCameras(cameras) != 0)
        return;
    for (const Camera& camera : cameras) {
        // The published list can hold the local user's own camera, which is not subscribed to.
        if (module->isSelf(module->getOwnerId(camera.id)))
            continue;
        if (subscribe)
            module->subscribe(camera.id, 1);
        else
            module->unsubscribe(camera.id);
    }
}

void CVideoPage::clearSelfStates()
{
    m_leaving = true;
}

void CVideoPage::destroyRtspClient()
{
    // No camera input is fed from an RTSP source yet, so there is nothing to stop.
}

void CVideoPage::SetDefaultCapOption(CameraCapability capability)
{
    IOVKEngine::Instance()->setOption(eo_camera_capability, &capability);
}

void CVideoPage::addUserView(const User& user)
{
    const QString id = QString::fromStdString(user.userId);
    // Ids and names are appended together, so one index means one participant in both lists.
    // Adding an id a second time changes nothing, even with a new name.
    if (id.isEmpty() || m_tileUserIds.contains(id))
        return;
    m_tileUserIds << id;
    m_tileNames << QString::fromStdString(user.userName);
}
