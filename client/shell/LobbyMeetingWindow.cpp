// The lobby's side of the meeting window: which room, with which switches, and the window's
// recording folder when it closes.
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "LogLine.h"
#include "brelclient.h"
#include "loginframe.h"

void brelclient::openMeetingWindow(bool asHost, int kind)
{
    const QString roomId = kind == 2 ? m_respond.room_id : m_selected.room_id;
    JoinOptions options;
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    bool* linkLaunch = m_owner ? &m_owner->linkLaunchFlag() : nullptr;
    if (linkLaunch && *linkLaunch && params->force_use_site_params) {
        options.camera = params->is_host_video_on;
        options.microphone = params->is_host_audio_on;
    } else {
        options.camera = CSetPageSimple::Instance()->isOpenCameraOnJoin();
        options.microphone = CSetPageSimple::Instance()->isOpenMicOnJoin();
    }
    options.confirmLeave = CSetPageSimple::Instance()->isConfirmOnLeave();
    if (linkLaunch)
        *linkLaunch = false;
    m_lastJoinOptions = options;
    startMeetingWindow(roomId, options, asHost);
}

void brelclient::startMeetingWindow(const QString& roomId, const JoinOptions&, bool asHost)
{
    // The meeting window is not part of this build: the opening ends here, reported as a
    // failed join so that the lobby is usable again.
    LOG_LINE << "no meeting window to open room" << roomId << "as host" << asHost;
    slot_join_meeting_result(-1);
}

QString brelclient::mixedRecordingsFolder() const
{
    return QString();
}
