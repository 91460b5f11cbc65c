// How the lobby opens a meeting and takes the user back when it is over: the token's age, the
// room parameters (asked by the sign-in frame), the meeting window and its join, its close.
#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "RecordFolders.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "ServiceCodes.h"
#include "ShellStates.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

void brelclient::slot_open_videometting()
{
    m_openKind = 2;
    requestOpenMeeting(m_respond.room_id);
}

void brelclient::slot_start_arranged_meeting(InviteMeetingInfo info)
{
    m_openKind = 4;
    m_selected = info;
    requestOpenMeeting(info.room_id);
}

void brelclient::slot_join_arranged_meeting(InviteMeetingInfo info)
{
    m_openKind = 5;
    m_selected = info;
    requestOpenMeeting(info.room_id);
}

void brelclient::requestOpenMeeting(const QString& roomId)
{
    if (m_inMeeting) {
        if (m_meetingWindow)
            m_meetingWindow->activateWindow();
        return;
    }
    if (!m_owner)
        return;
    if (m_owner->CheckTokenIsTimeOut(480)) {
        m_owner->requestRelogin();
        return;
    }
    m_owner->requestRoomParams(roomId, false);
    setBusy(true);
}

void brelclient::continueOpenMeeting()
{
    switch (m_openKind) {
    case 2:
        openMeetingWindow(true, 2);
        break;
    case 4:
        openMeetingWindow(true, 4);
        break;
    case 5:
        if (CRoomProfile::Instance()->isRoomLocked()) {
            showInfoTip(QStringLiteral("房间已经锁定，禁止加入会议！"), this);
            setBusy(false);
        } else if (CRoomProfile::Instance()->getParamInfo()->is_have_password && m_owner && m_owner->joinPage()) {
            // Another's room with a password: the join page asks for it, has it checked and
            // carries it into the join.
            setBusy(false);
            hide();
            m_owner->joinPage()->joinHandedOver(m_displayName, m_selected.room_id, m_respond.user_id);
        } else {
            openMeetingWindow(false, 5);
        }
        break;
    default:
        break;
    }
}

void brelclient::slot_join_meeting_result(Result r)
{
    m_openKind = 0;
    if (r == 0) {
        if (QWidget* window = m_meetingWindow) {
            window->showNormal();
            window->activateWindow();
            // On the lobby's screen, inside the part of it that panels leave free.
            window->move(centredOnScreen(window->frameGeometry().size(), screen()));
        }
        hide();
        m_inMeeting = true;
        emit sig_update_status(shellstate::kInMeeting, shellstate::kSignedIn);
        ui->toolButton_main->setChecked(true);
    } else {
        // The own room id stays saved: a failed join says nothing about which room is the
        // user's, and the next sign-in and the recording list rely on it.
        LOG_LINE << "slot_join_meeting_result failed, result" << r;
        showCentred();
    }
    setBusy(false);
}

void brelclient::slot_close_meetingroom(int reson)
{
    LOG_LINE << " close meeting reson=" << reson;
    setBusy(false);
    if (m_owner)
        m_owner->setMeetingIdle(true);
    m_inMeeting = false;
    showCentred();
    if (m_meetingWindow)
        convertRecordings(mixedRecordingsFolder());
    // The lobby state first: an expired sign-in then takes the user to the sign-in page, and
    // that state must be the one that stays.
    emit sig_update_status(shellstate::kInLobby, shellstate::kSignedIn);
    if (reson == servicecode::kSessionInvalid)
        emit sig_session_expired();
    if (m_owner)
        m_owner->dispatchLaunchMap();
    LOG_LINE << " end.";
}

void brelclient::slot_destroyed_meeting()
{
    LOG_LINE << "destroyed";
    m_meetingWindow = nullptr;
}
