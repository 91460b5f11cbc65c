// The page an invitation link opens (the client's join link: the site + "/j?id=<room>", with the
// password's digest for a room that has one). It names the room and says how to join it with
// the client; it never shows the password, only that one is asked for. Everything taken from the
// request or the data set is escaped.
#include "MeetingService.h"

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

constexpr int kNotFound = 404;

QByteArray page(const QString& title, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>会议邀请</h1>%2</body></html>")
        .arg(title, body)
        .toUtf8();
}

}  // namespace

QByteArray MeetingService::invitationPage(const ReceivedRequest& request, int* status) const
{
    const QString roomId = value(request.query, QStringLiteral("id"));
    const QString shownId = roomId.toHtmlEscaped();
    const QJsonObject room = roomId.isEmpty() ? QJsonObject() : findRoom(roomId);
    if (room.isEmpty()) {
        *status = kNotFound;
        const QString why = roomId.isEmpty() ? QStringLiteral("<p>这个邀请链接没有会议号。</p>")
                                             : QStringLiteral("<p>没有会议号为 %1 的会议室。</p>").arg(shownId);
        return page(QStringLiteral("会议邀请"), why);
    }
    const QString name = room.value(QStringLiteral("name")).toString().toHtmlEscaped();
    const bool password = !room.value(QStringLiteral("password")).toString().isEmpty();
    QString body = QStringLiteral("<p>会议室：<strong>%1</strong></p><p>会议号：<strong>%2</strong></p>"
                                  "<h2>如何加入</h2><ol>"
                                  "<li>打开 Talvane 客户端。</li>"
                                  "<li>在首页点击“加入会议”（已登录时在大厅点击“加入会议”）。</li>"
                                  "<li>输入会议号 %2 和你的名字，点击“加入会议”。</li>")
                       .arg(name, shownId);
    if (password)
        body += QStringLiteral("<li>此会议设有会议密码：在提示中输入主持人告诉你的密码。</li>");
    body += QStringLiteral("</ol>");
    if (m_lockedRooms.contains(roomId))
        body += QStringLiteral("<p>会议室现已锁定：主持人解锁后才能加入。</p>");
    return page(QStringLiteral("会议邀请 - %1").arg(name), body);
}

}  // namespace meetingservice
