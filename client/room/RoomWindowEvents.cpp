// The room window's answers to the room's events: data other participants send to all or to the
// user alone, outgoing invitations, streams that stopped arriving, and the voice-activated
// lecturer who takes the centre while he speaks. Part of RoomWindow, kept apart from the window's
// set-up so that what the engine reports can be read in one place.
#include "RoomWindow.h"

#include "AppUtils.h"
#include "CAudioPage.h"
#include "CAudioSetMenu.h"
#include "CSetWhiteboard.h"
#include "CVideoSetMenu.h"
#include "CinvitePage.h"
#include "CNumToolButton.h"
#include "CHttpHandle.h"
#include "HttpSender.h"
#include "CRoomProfile.h"
#include "CTipsMsg.h"
#include "CWndManger.h"
#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CWhiteBoard.h"
#include "CLivePage.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "CChatsPage.h"
#include "CUsersPage.h"
#include "CTipsDlg.h"
#include "HandMessages.h"
#include "CRecordManager.h"
#include "RoomToolbars.h"
#include "CScreenPage.h"
#include "CSharedPage.h"
#include "CSetPage.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"

#include "CTipsDlg.h"
#include "CnetStateDlg.h"
#include "CVideosBar.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QTime>
#include <QTimerEvent>
#include <QToolButton>
#include <QUuid>

#include <algorithm>

#include "RoomWindowParts.h"

using namespace vexo::ovk;

// ---- room events ----------------------------------------------------------------------------

void RoomWindow::onPublicData(const char* data, uint32 len, const UserId& fromId)
{
    LOG_LINE << "public data";
    // The engine ends the data with a NUL; the text ends at the first one.
    slot_onPublicData(QString::fromUtf8(data), len, fromId);
}

void RoomWindow::onPrivateData(const char* data, uint32 len, const UserId& fromId)
{
    LOG_LINE << "private data";
    slot_onPrivateData(QString::fromUtf8(data), len, fromId);
}

void RoomWindow::onAppDataNotify(const vexo::String& key, const vexo::String& value)
{
    slot_onAppDataNotify(key, value);
    LOG_LINE << "app data";
}

void RoomWindow::onOutgoingInviteStatusNotify(OutgoingInviteType type, std::string roomId, std::string addr,
                                              OutgoingStatus status, std::string msg)
{
    LOG_LINE << "onOutgoingInviteStatusNotify,roomid=" << roomId.c_str();
    slot_onOutgoingInviteStatusNotify(type, roomId, addr, status, msg);
}

void RoomWindow::onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                                std::string deviceId, int ssrc)
{
    LOG_LINE << "onStreamKeepAliveTimeoutNotify " << userId.c_str() << ",type:" << mediaType;
    slot_onStreamKeepAliveTimeoutNotify(userId, userName, mediaType, deviceId, ssrc);
}

void RoomWindow::slot_onPublicData(QString data, uint32 len, vexo::UserId fromId)
{
    LOG_LINE << "onPublicData, len:" << len << ",fromId:" << fromId.c_str();
    handleClientData(data, len, fromId, false);
}

void RoomWindow::slot_onPrivateData(QString data, uint32 len, vexo::UserId fromId)
{
    LOG_LINE << "onPrivateData, len:" << len << ",fromId:" << fromId.c_str();
    handleClientData(data, len, fromId, true);
}

// Common end of the public and the private path; isPrivate is the only thing that tells them apart
// from here on. Parsing is left to readClientCommand, which gets everything it needs as arguments,
// and only the accepted command touches the user page.
void RoomWindow::handleClientData(const QString& data, uint32, const vexo::UserId& fromId, bool isPrivate)
{
    // The engine's word on who is host, not a flag of this client.
    const QString hostId = m_room ? QString::fromStdString(m_room->getHostId()) : QString();
    const ClientCommand command = readClientCommand(data.toLatin1(), isPrivate, QString::fromStdString(fromId), hostId);
    if (command == ClientCommand::PutDownHand && m_usersPage)
        m_usersPage->getUserPageUi()->slot_putdown();
}

// Reads a message in steps, Base64, then JSON, then a numeric "cmd", and gives None at the first
// step that fails. Input from other participants can be anything, so malformed text is an ordinary
// case here and causes no message.
RoomWindow::ClientCommand RoomWindow::readClientCommand(const QByteArray& data, bool isPrivate, const QString& fromId,
                                                        const QString& hostId)
{
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return ClientCommand::None;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return ClientCommand::None;
    const QJsonValue cmd = doc.object().value("cmd");
    // A "cmd" that is missing or written as a string such as "5" is no number to QJsonValue and is
    // refused. JSON knows only doubles, hence the comparison in double below.
    if (!cmd.isDouble())
        return ClientCommand::None;
    // Only the host lowers hands: any participant can send these messages.
    if (fromId.isEmpty() || fromId != hostId)
        return ClientCommand::None;
    const double value = cmd.toDouble();
    // The number has to fit the way the message came. The command for all counts only when sent
    // publicly, the one for a single user only when sent privately; the same number on the other
    // path gives None.
    if ((value == kCmdPutDownAll && !isPrivate) || (value == kCmdPutDownOne && isPrivate))
        return ClientCommand::PutDownHand;
    return ClientCommand::None;
}

// Takes over the room id that an invitation report carries and spreads it to the profile, the
// invite page, the frame, this window and the info bar. Only the id is used; type, address, status
// and message have no effect here.
void RoomWindow::slot_onOutgoingInviteStatusNotify(OutgoingInviteType, std::string roomId, std::string,
                                                   OutgoingStatus, std::string)
{
    LOG_LINE << ",roomId = " << roomId.c_str();
    // A report without an id names no room: the id the room has stays.
    if (roomId.empty()) {
        LOG_LINE << "no room id in this report";
        return;
    }
    const QString newId = QString::fromStdString(roomId);
    CWndManger* frame = GetSelfMgr();
    CRoomProfile::Instance()->SetRoomID(newId);
    if (m_invitePage)
        m_invitePage->updateRoomId(newId);
    if (!frame) {
        LOG_LINE << "mgr is null 1";
        return;
    }
    // Frame and window change their id one right after the other. Other methods look up the frame
    // by m_roomId, so the two must not drift apart.
    frame->updateRealyRoomId(newId);
    m_roomId = newId;
    if (m_roomInfoBar)
        m_roomInfoBar->setRoomId(newId);
    // The frame is fetched anew after the change instead of reusing the earlier pointer, so the
    // title is set only if it can also be found under the new id.
    if (CWndManger* renamed = GetSelfMgr())
        renamed->updateWndTitle(QString());
    else
        LOG_LINE << "mgr is null 2";
}

namespace {

// One text for the whole process: repeats of the same time-out are logged once.
QString& keepAliveText()
{
    static QString text;
    return text;
}

}  // namespace

QString RoomWindow::lastKeepAliveText()
{
    return keepAliveText();
}

void RoomWindow::slot_onStreamKeepAliveTimeoutNotify(std::string userId, std::string userName, int mediaType,
                                                     std::string, int)
{
    // The device id and the ssrc are not part of the text, so two cameras of one user timing out
    // in a row count as one report. Only the last text is remembered: the sequence A, A, B, A logs
    // three lines, the second A being the one left out.
    const QString text = "[userId:" + QString::fromStdString(userId) + ",userName:" + QString::fromStdString(userName) +
                         ",mediatype:" + QString::number(mediaType);
    if (text == keepAliveText())
        return;
    keepAliveText() = text;
    LOG_LINE << "timeoutNotify: " << text;
}



// ---- the voice-activated lecturer ---------------------------------------------------------------

QString RoomWindow::lecturerId() const
{
    return m_videoPage ? m_videoPage->getLecture().userId : QString();
}

// Puts a user into the lecturer's place only if he has a video device. Without one it returns
// early and the present lecturer's picture stays.
void RoomWindow::showLecturer(const QString& userId)
{
    if (userId.isEmpty() || !m_videoPage)
        return;
    const QString deviceId = m_videoPage->getDeviceIdOfUser(userId);
    if (deviceId.isEmpty())
        return;
    const QString name = m_usersPage ? m_usersPage->getUserName(userId) : QString();
    m_videoPage->setLecture(deviceId.toStdString(), userId.toStdString(), name.toStdString());
}

// In automatic mode the value received is ignored and the lecturer comes from the video page's own
// record. Otherwise an empty value takes the lecturer away, and a user id is accepted only while
// that user's microphone is open, so a late message cannot bring back someone who has gone quiet.
void RoomWindow::onLecturerData(const QString& value)
{
    if (!m_videoPage)
        return;
    if (CRoomProfile::Instance()->isAutoAvcMode()) {
        showLecturer(m_videoPage->getAvcUserId());
        return;
    }
    if (value.isEmpty()) {
        m_videoPage->resetLectureView();
        return;
    }
    if (m_audioPage && m_audioPage->isMicrophoneOpen(value.toStdString()))
        showLecturer(value);
}

// May be called for whichever user drops out: it acts only on the host's side and only if that
// user is the lecturer, so others leaving do not disturb him.
void RoomWindow::removeLecturer(QString userId)
{
    if (!m_host || !m_videoPage || userId.isEmpty() || userId != m_videoPage->getLecture().userId)
        return;
    cancelLecturer();
}

void RoomWindow::cancelLecturer()
{
    if (!m_host || !m_videoPage)
        return;
    // The empty value tells the other participants, and it is the same value onLecturerData takes
    // as no lecturer. The local view and the record are cleared here as well, without waiting for
    // the notification to come back.
    if (m_room)
        m_room->updateAppData(kLecturerKey, std::string());
    m_videoPage->resetLectureView();
    m_videoPage->clearLectureRecord();
}

// Runs the choice of lecturer on the host's side only, so that one client decides and the others
// follow the shared key. Each report is judged on its own: find the loudest user, check that his
// microphone is open, then weigh him against the present lecturer.
void RoomWindow::updateAudioLevelEx(AudioLevels levels)
{
    if (levels.empty() || !m_host || !m_room || !m_videoPage)
        return;
    // The loudest user; among equal levels the one reported first.
    auto top = levels.begin();
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (it->second > top->second)
            top = it;
    const QString topUser = QString::fromStdString(top->first);
    const int topLevel = top->second;
    // This is a local copy. Its level is refreshed from the present report, and if the lecturer is
    // not in it, the level recorded earlier goes on counting.
    CVideoPage::LectureInfo lecture = m_videoPage->getLecture();
    if (!lecture.userId.isEmpty()) {
        const std::string lecturer = lecture.userId.toStdString();
        for (const auto& entry : levels)
            if (entry.first == lecturer)
                lecture.level = entry.second;
    }
    if (topUser.isEmpty())
        return;
    // The user's own microphone is judged by the toolbar button, that of others by the audio page.
    // A level reported for someone whose microphone is closed must not move the lecturer.
    const bool speaking = topUser == localUserId()
                              ? (m_frameToolbar && m_frameToolbar->microphone->isChecked())
                              : (m_audioPage && m_audioPage->isMicrophoneOpen(top->first));
    if (!speaking || topUser == lecture.userId)
        return;
    // A lecturer who still speaks keeps the word; a quiet one gives it to a clearly louder one,
    // and one right at the silence level to the loudest, whatever his lead.
    const bool keep = lecture.level > kSilentLevel ||
                      (lecture.level < kSilentLevel && topLevel - lecture.level < kTakeOverMargin);
    if (!lecture.userId.isEmpty() && keep) {
        LOG_LINE << " uid = " << topUser << ",audiovalue=" << topLevel << ",last uid=" << lecture.userId
                 << ",last value=" << lecture.level;
        return;
    }
    // The copy now describes the new lecturer and is stored as the record at the end, after the
    // key has been published and the view switched, so the next report is compared with this user
    // and level.
    lecture.userId = topUser;
    lecture.level = topLevel;
    m_room->updateAppData(kLecturerKey, top->first);
    const QString name = m_usersPage ? m_usersPage->getUserName(topUser) : QString();
    m_videoPage->setLecture(m_videoPage->getDeviceIdOfUser(topUser).toStdString(), top->first, name.toStdString());
    m_videoPage->setLectureRecord(lecture);
}
