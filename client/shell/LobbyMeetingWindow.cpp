// The lobby's side of the meeting window: which room, with which switches, the window's join
// and its recording folder when it closes.
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "CWndManger.h"
#include "LogLine.h"
#include "RoomWindow.h"
#include "brelclient.h"
#include "loginframe.h"

// Null when no window is held or the held widget is not a CWndManger; callers check for it.
CWndManger* brelclient::getMeetingWindow() const
{
    return qobject_cast<CWndManger*>(m_meetingWindow.data());
}

void brelclient::openMeetingWindow(bool asHost, int kind)
{
    // Kind 2 opens the room in m_respond; the other kinds open the meeting chosen in the list.
    const QString roomId = kind == 2 ? m_respond.room_id : m_selected.room_id;
    JoinOptions options;
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    bool* linkLaunch = m_owner ? &m_owner->linkLaunchFlag() : nullptr;
    // A link launch alone is not enough: without force_use_site_params the user's own settings
    // still decide.
    if (linkLaunch && *linkLaunch && params->force_use_site_params) {
        options.camera = params->is_host_video_on;
        options.microphone = params->is_host_audio_on;
    } else {
        options.camera = CSetPageSimple::Instance()->isOpenCameraOnJoin();
        options.microphone = CSetPageSimple::Instance()->isOpenMicOnJoin();
    }
    // Leaving is confirmed by the user's setting even when the link decided camera and microphone.
    options.confirmLeave = CSetPageSimple::Instance()->isConfirmOnLeave();
    if (linkLaunch)
        *linkLaunch = false;
    // The link flag has been cleared by now, whether it was used or not, so it affects one opening
    // only.
    m_lastJoinOptions = options;
    startMeetingWindow(roomId, options, asHost);
}

void brelclient::startMeetingWindow(const QString& roomId, const JoinOptions& options, bool asHost)
{
    CWndManger* window = getMeetingWindow();
    if (!window) {
        window = new CWndManger(roomId, nullptr);
        m_meetingWindow = window;
    }
    // Closing deletes the window; its destroyed signal then reaches slot_destroyed_meeting, which
    // clears m_meetingWindow, and the next start builds a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setVideoOpen(options.camera);
    window->setAutoOpenAV(options.microphone);
    window->setIsNotifyDlg(options.confirmLeave);
    // A reused window is already connected; connecting again would double every answer.
    connect(window, &QObject::destroyed, this, &brelclient::slot_destroyed_meeting, Qt::UniqueConnection);
    connect(window, &CWndManger::sig_close_hide, this, &brelclient::slot_close_meetingroom, Qt::UniqueConnection);
    if (RoomWindow* room = window->getRoomWindow())
        connect(room, &RoomWindow::sig_joinresult_notifypage, this, &brelclient::slot_join_meeting_result,
                Qt::UniqueConnection);
    // Join comes last, so the switches are set and the result signal is connected before an answer
    // can arrive.
    window->Join(m_displayName, m_respond.user_id, m_respond.check_str, asHost);
}

// Without a window the folder is empty, which convertRecordings takes as nothing to do.
QString brelclient::mixedRecordingsFolder() const
{
    CWndManger* window = getMeetingWindow();
    return window ? window->getMixQuarnetsFolder() : QString();
}
