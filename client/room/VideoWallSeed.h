#pragma once
// The video page as far as the room window drives it today: the local camera, the remote
// subscriptions, and the list of participants that have a tile. The video wall's own part
// grows it into the tiled wall.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QStringList>

class CVideoView;
class RoomWindow;

class CVideoPage : public CDetailMod<vexo::ovk::IMVideo, vexo::ovk::IMVideo::IListener>
{
    Q_OBJECT
public:
    CVideoPage(QWidget* parent, vexo::ovk::IMVideo* module);

    void onRoomJoined() override;
    void onRoomLeft() override;

    void clearSelfStates();
    void destroyRtspClient();
    void SetDefaultCapOption(vexo::ovk::CameraCapability capability);
    void addUserView(const vexo::ovk::User& user);
    // Display names of the participants that have a tile, in the order they got it.
    QStringList tileNames() const { return m_tileNames; }
    bool isLeaving() const { return m_leaving; }

    void onPublishLocalResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onUnpublishLocalResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;

signals:
    void videoPageActived();
    void videoPageDoubleClick();
    void sigvideoRightClickded(CVideoView* view);
    void sigVideoEcsKeyPrss();

public slots:
    bool openLocaCamera(bool isOn);
    void SubAllRemoteVideos(bool subscribe);

private:
    RoomWindow* room() const;

    QStringList m_tileNames;
    QStringList m_tileUserIds;
    bool m_leaving = false;
};
