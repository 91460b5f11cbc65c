// Rooms of the meeting service and the route table: which path gets which answer, the room
// parameters and room tokens, and the answer a test takes without a socket.
#include "MeetingService.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

QJsonObject MeetingService::findRoom(const QString& roomId) const
{
    for (const QJsonValue& r : m_data.value(QStringLiteral("rooms")).toArray())
        if (r.toObject().value(QStringLiteral("room_id")).toString() == roomId)
            return r.toObject();
    return QJsonObject();
}

QJsonObject MeetingService::answerFor(const ReceivedRequest& request)
{
    bool found = false;
    int delayMs = 0;
    const QJsonObject answer = route(request, found, delayMs);
    // Given at once: a slowed sign-in's wait only holds its answer back, it does not change it.
    QStringList waits;
    waits.swap(m_newWaits);
    endWait(waits);
    return found && delayMs >= 0 ? answer : QJsonObject();
}

QJsonObject MeetingService::roomParams(const QString& roomId)
{
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return fail(kRoomMissing, QStringLiteral("会议室不存在"));
    QJsonObject params = room.value(QStringLiteral("params")).toObject();
    params.insert(QStringLiteral("is_lock"), m_lockedRooms.contains(roomId));
    params.insert(QStringLiteral("is_have_password"), !room.value(QStringLiteral("password")).toString().isEmpty());
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), params);
    return answer;
}

QJsonObject MeetingService::roomToken(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return fail(kRoomMissing, QStringLiteral("会议室不存在"));
    // The token opens no room by itself: a locked room or one with a password is refused by the
    // room parameters, the password check and the engine's join, which a client meets right
    // after the token. A password given with the request must be the right one (its digest, as
    // the password check takes it); a session given must still be valid.
    const QString password = room.value(QStringLiteral("password")).toString();
    const QString given = value(q, QStringLiteral("password"));
    if (!password.isEmpty() && !given.isEmpty()) {
        const QByteArray expected = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
        if (given.toLatin1() != expected)
            return fail(kBadPassword, QStringLiteral("会议密码错误"));
    }
    const QString session = value(q, QStringLiteral("session_id"));
    if (!session.isEmpty() && given.isEmpty() && !useSession(session))
        return fail(kSessionInvalid, QStringLiteral("登录已失效"));
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("name"), value(q, QStringLiteral("name")));
    answer.insert(QStringLiteral("room_id"), roomId);
    answer.insert(QStringLiteral("room_token"), issueToken(QString()));
    answer.insert(QStringLiteral("site_id"), QStringLiteral("1"));
    answer.insert(QStringLiteral("user_id"), QStringLiteral("guest-") + randomHex(4));
    answer.insert(QStringLiteral("room_servers"), m_data.value(QStringLiteral("room_servers")));
    return answer;
}


QJsonObject MeetingService::route(const ReceivedRequest& request, bool& found, int& delayMs)
{
    dropLapsed();
    found = true;
    const QString& path = request.path;
    const Params& q = request.query;

    if (path == QLatin1String("/ovk2api/v1/auth/login")) {
        const Params& source = request.method == QLatin1String("POST") ? request.form : q;
        return login(value(source, QStringLiteral("email")), value(source, QStringLiteral("password")), request.peer, delayMs);
    }
    if (path == QLatin1String("/ovk2api/v1/auth/single_login")) {
        const QString session = value(q, QStringLiteral("session_id"));
        if (!useSession(session))
            return fail(kSessionInvalid, QStringLiteral("登录已失效"));
        return loginAnswer(findUserBy(QStringLiteral("email"), m_sessions.find(session, now())->value.email), session);
    }
    if (path == QLatin1String("/ovk2api/v1/auth/refresh"))
        return useSession(value(q, QStringLiteral("session_id"))) ? ok() : fail(kSessionInvalid, QStringLiteral("登录已失效"));
    if (path == QLatin1String("/ovk2api/v1/room/get_room_params")) {
        const QString session = value(q, QStringLiteral("session_id"));
        if (!session.isEmpty() && !useSession(session))
            return fail(kSessionInvalid, QStringLiteral("登录已失效"));
        return roomParams(value(q, QStringLiteral("room_id")));
    }
    if (path == QLatin1String("/ovk2api/v1/certificate/get"))
        return certificate(value(request.form, QStringLiteral("data")));
    if (path == QLatin1String("/sdkapi/v2/app/get_token")) {
        const auto* issued = m_issuedKeys.find(value(q, QStringLiteral("access_key")), now());
        if (!issued || issued->value != value(q, QStringLiteral("secret_key")))
            return fail(kBadKey, QStringLiteral("invalid access key"));
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("token"), issueToken(QString()));
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/auth/get_room_token"))
        return roomToken(request);
    if (path == QLatin1String("/ovk2api/v1/system/get_version")) {
        QJsonObject answer = ok();
        const QJsonObject version = m_data.value(QStringLiteral("version")).toObject();
        for (auto it = version.begin(); it != version.end(); ++it)
            answer.insert(it.key(), it.value());
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/system/get_rtc_user_defined_info")) {
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), m_data.value(QStringLiteral("user_defined")));
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/device/search_outgoing_devices")) {
        const int bits = value(q, QStringLiteral("proto_type")).toInt();
        QJsonArray devices;
        for (const QJsonValue& d : m_data.value(QStringLiteral("devices")).toArray())
            if (bits == 0 || (d.toObject().value(QStringLiteral("protocol_type")).toInt() & bits))
                devices.append(d);
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), devices);
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/device/get_enum_bit_data")) {
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("enum_bit_data"), QJsonObject{{QStringLiteral("proto_type"), m_data.value(QStringLiteral("proto_type"))}});
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/device/invite_outgoing_device"))
        return inviteOutgoingDevice(request);
    if (path == QLatin1String("/ovk2api/v1/room/room_pass_validate")) {
        const QJsonObject room = findRoom(value(q, QStringLiteral("room_id")));
        if (room.isEmpty())
            return fail(kRoomMissing, QStringLiteral("会议室不存在"));
        const QByteArray expected = QCryptographicHash::hash(room.value(QStringLiteral("password")).toString().toUtf8(), QCryptographicHash::Md5).toHex();
        return value(q, QStringLiteral("password")).toLatin1() == expected ? ok() : fail(kBadPassword, QStringLiteral("会议密码错误"));
    }
    if (path == QLatin1String("/ovk2api/v1/room/room_lock")) {
        const QString roomId = value(q, QStringLiteral("room_id"));
        if (!useSession(value(q, QStringLiteral("session_id"))))
            return fail(kSessionInvalid, QStringLiteral("登录已失效"));
        if (findRoom(roomId).isEmpty())
            return fail(kRoomMissing, QStringLiteral("会议室不存在"));
        if (value(q, QStringLiteral("is_lock")) == QLatin1String("true"))
            m_lockedRooms.insert(roomId);
        else
            m_lockedRooms.remove(roomId);
        return ok();
    }
    if (path == QLatin1String("/ovk2api/v1/live/createUserLive"))
        return createLive(request);
    if (path == QLatin1String("/ovk2api/v1/live/destroyLive"))
        return destroyLive(request);
    if (path == QLatin1String("/ovk2api/v1/live/getLiveByRoomId")) {
        QJsonArray lives;
        for (const QJsonValue& l : m_data.value(QStringLiteral("lives")).toArray())
            if (l.toObject().value(QStringLiteral("room_id")).toString() == value(q, QStringLiteral("room_id")))
                lives.append(l);
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), lives);
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/room/get_invited_list")) {
        if (!useSession(value(q, QStringLiteral("session_id"))))
            return fail(kSessionInvalid, QStringLiteral("登录已失效"));
        const QString userId = value(q, QStringLiteral("user_id"));
        QJsonArray list;
        for (const QJsonValue& m : m_data.value(QStringLiteral("meetings")).toArray()) {
            QJsonObject meeting = m.toObject();
            const QJsonArray invited = meeting.value(QStringLiteral("invited")).toArray();
            if (!invited.contains(QJsonValue(userId)) && meeting.value(QStringLiteral("owner_id")).toString() != userId)
                continue;
            meeting.remove(QStringLiteral("invited"));
            list.append(meeting);
        }
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("room_list"), list}});
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/room/invite_device"))
        return inviteDevice(request);
    if (path == QLatin1String("/ovk2api/v1/room/get_invite_status"))
        return inviteStatus(request);
    if (path == QLatin1String("/ovk2api/v1/room/get_invite_types")) {
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), m_data.value(QStringLiteral("invite_types")));
        return answer;
    }
    if (path == QLatin1String("/ovk2api/v1/liver/get_default_publish_url")) {
        if (!useSession(value(q, QStringLiteral("session_id"))))
            return fail(kSessionInvalid, QStringLiteral("登录已失效"));
        const StreamAddresses addresses = streamAddresses(value(q, QStringLiteral("room_id")));
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("rtmpurl"), addresses.play},
                                                          {QStringLiteral("hlsurl"), addresses.hls},
                                                          {QStringLiteral("publishurl"), addresses.publish}});
        return answer;
    }
    found = false;
    return QJsonObject();
}

}  // namespace meetingservice
