// The pages a browser opens from the client's links. The invitation link (the site +
// "/j?id=<room>", with the password's digest for a room that has one) names the room and says how
// to join it with the client. The meeting settings button (the site + "/my_admin?sso=<session>",
// or "/cluster_admin?sso=" for a cluster account) shows the signed-in account and its rooms. No
// page ever shows a meeting password, only whether there is one, nor the session that opened it.
// Everything taken from the request or the data set is escaped.
#include "MeetingService.h"

#include <QJsonArray>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

constexpr int kNotFound = 404;
// Not 401: the browser is not asked to authenticate, the client signs in again.
constexpr int kForbidden = 403;

QByteArray page(const QString& title, const QString& heading, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%2</h1>%3</body></html>")
        .arg(title, heading, body)
        .toUtf8();
}

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toVariant().toString().toHtmlEscaped();
}

}  // namespace

QByteArray MeetingService::invitationPage(const ReceivedRequest& request, int* status) const
{
    const QString heading = QStringLiteral("会议邀请");
    const QString roomId = value(request.query, QStringLiteral("id"));
    const QString shownId = roomId.toHtmlEscaped();
    const QJsonObject room = roomId.isEmpty() ? QJsonObject() : findRoom(roomId);
    if (room.isEmpty()) {
        *status = kNotFound;
        const QString why = roomId.isEmpty() ? QStringLiteral("<p>这个邀请链接没有会议号。</p>")
                                             : QStringLiteral("<p>没有会议号为 %1 的会议室。</p>").arg(shownId);
        return page(heading, heading, why);
    }
    const QString name = text(room, "name");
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
    return page(QStringLiteral("会议邀请 - %1").arg(name), heading, body);
}

QByteArray MeetingService::adminPage(const ReceivedRequest& request, int* status)
{
    const QString title = QStringLiteral("会议管理");
    // Opening the page is a use of the session, as any request made with it.
    const QString account = sessionAccount(value(request.query, QStringLiteral("sso")));
    const QJsonObject user = account.isEmpty() ? QJsonObject() : findUserBy(QStringLiteral("email"), account);
    if (user.isEmpty()) {
        *status = kForbidden;
        return page(title, title, QStringLiteral("<p>登录已失效，请重新登录</p>"));
    }
    const QString userId = user.value(QStringLiteral("user_id")).toVariant().toString();
    QString rows;
    for (const QJsonValue& r : m_data.value(QStringLiteral("rooms")).toArray()) {
        const QJsonObject room = r.toObject();
        if (room.value(QStringLiteral("owner_id")).toVariant().toString() != userId)
            continue;
        const bool password = !room.value(QStringLiteral("password")).toString().isEmpty();
        const bool locked = m_lockedRooms.contains(room.value(QStringLiteral("room_id")).toString());
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                    .arg(text(room, "room_id"), text(room, "name"),
                         password ? QStringLiteral("已设置") : QStringLiteral("未设置"),
                         locked ? QStringLiteral("已锁定") : QStringLiteral("未锁定"));
    }
    QString body = QStringLiteral("<p>账号：<strong>%1</strong>（%2）</p><h2>我的会议室</h2>").arg(text(user, "name"), text(user, "email"));
    if (rows.isEmpty())
        body += QStringLiteral("<p>这个账号没有会议室。</p>");
    else
        body += QStringLiteral("<table border=\"1\"><tr><th>会议号</th><th>名称</th><th>会议密码</th><th>锁定</th></tr>%1</table>").arg(rows);
    return page(title, title, body);
}

}  // namespace meetingservice
