// Rooms of the meeting service and the route table: which path gets which handler, the room
// parameters, room tokens and the meeting-password check, the lock, the lists of meetings, and
// the answer a test takes without a socket.
#include "MeetingService.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

const QString kRoomPasswordTurn = QStringLiteral("room-password");

}  // namespace

MeetingService::Handler MeetingService::handlerFor(const QString& path)
{
    // Who may ask what is each handler's first concern; MeetingServiceRights.cpp has the rules.
    static const struct {
        const char* path;
        Handler handler;
    } routes[] = {
        {"/ovk2api/v1/auth/login", &MeetingService::signIn},
        {"/ovk2api/v1/auth/single_login", &MeetingService::signInBySession},
        {"/ovk2api/v1/auth/refresh", &MeetingService::refreshSession},
        {"/ovk2api/v1/certificate/get", &MeetingService::certificateRequest},
        {"/sdkapi/v2/app/get_token", &MeetingService::appToken},
        {"/ovk2api/v1/auth/get_room_token", &MeetingService::roomToken},
        {"/ovk2api/v1/room/get_room_params", &MeetingService::roomParamsRequest},
        {"/ovk2api/v1/room/room_pass_validate", &MeetingService::roomPasswordCheck},
        {"/ovk2api/v1/room/room_lock", &MeetingService::roomLock},
        {"/ovk2api/v1/room/get_invited_list", &MeetingService::invitedList},
        {"/ovk2api/v1/system/get_version", &MeetingService::version},
        {"/ovk2api/v1/system/get_rtc_user_defined_info", &MeetingService::userDefined},
        {"/ovk2api/v1/live/createUserLive", &MeetingService::createLive},
        {"/ovk2api/v1/live/destroyLive", &MeetingService::destroyLive},
        {"/ovk2api/v1/live/getLiveByRoomId", &MeetingService::roomLives},
        {"/ovk2api/v1/liver/get_default_publish_url", &MeetingService::defaultPublishUrl},
        {"/ovk2api/v1/device/search_outgoing_devices", &MeetingService::searchDevices},
        {"/ovk2api/v1/device/get_enum_bit_data", &MeetingService::enumBitData},
        {"/ovk2api/v1/device/invite_outgoing_device", &MeetingService::inviteOutgoingDevice},
        {"/ovk2api/v1/room/invite_device", &MeetingService::inviteDevice},
        {"/ovk2api/v1/room/get_invite_status", &MeetingService::inviteStatus},
        {"/ovk2api/v1/room/get_invite_types", &MeetingService::inviteTypes},
    };
    for (const auto& route : routes)
        if (path == QLatin1String(route.path))
            return route.handler;
    return nullptr;
}

QJsonObject MeetingService::route(const ReceivedRequest& request, bool& found)
{
    dropLapsed();
    m_hold = Hold();
    const Handler handler = handlerFor(request.path);
    found = handler != nullptr;
    return found ? (this->*handler)(request) : QJsonObject();
}

QJsonObject MeetingService::answerFor(const ReceivedRequest& request)
{
    bool found = false;
    const QJsonObject answer = route(request, found);
    // Given at once: a slowed guess's wait only holds its answer back, it does not change it.
    endWait(m_hold.waitKey);
    return found && !m_hold.busy ? answer : QJsonObject();
}

QJsonObject MeetingService::findRoom(const QString& roomId) const
{
    for (const QJsonValue& r : m_data.value(QStringLiteral("rooms")).toArray())
        if (r.toObject().value(QStringLiteral("room_id")).toString() == roomId)
            return r.toObject();
    return QJsonObject();
}

bool MeetingService::isRoomPassword(const QJsonObject& room, const QString& digest)
{
    const QByteArray expected = QCryptographicHash::hash(room.value(QStringLiteral("password")).toString().toUtf8(), QCryptographicHash::Md5).toHex();
    return digest.toLatin1() == expected;
}

QJsonObject MeetingService::roomParams(const QString& roomId)
{
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    QJsonObject params = room.value(QStringLiteral("params")).toObject();
    params.insert(QStringLiteral("is_lock"), m_lockedRooms.contains(roomId));
    params.insert(QStringLiteral("is_have_password"), !room.value(QStringLiteral("password")).toString().isEmpty());
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), params);
    return answer;
}

QJsonObject MeetingService::roomParamsRequest(const ReceivedRequest& request)
{
    // Open to anyone: the join page needs them before any password (they say whether there is
    // one). A signed-in client asks them with its session and the room token it just got, which
    // ties that token to the session; a session given must still be valid. A guest's token of
    // the app road, which names no room, takes the room it is first shown with.
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QString session = value(q, QStringLiteral("session_id"));
    const QString token = value(q, QStringLiteral("token"));
    if (!session.isEmpty()) {
        if (sessionAccount(session).isEmpty())
            return sessionInvalid();
        tieToken(token, session);
    }
    bindToRoom(validToken(token), roomId);
    // A guest's client asks them with the token it was just given: that is the use a token of a
    // room it is admitted to is put to, and it proves the token (which no longer makes room
    // among those that showed nothing).
    const QJsonObject room = findRoom(roomId);
    const Asker asker = askerOf(token);
    if (asker.token && !room.isEmpty() && asker.token->roomId == roomId && isAdmitted(asker, room))
        asker.token->acted = true;
    return roomParams(roomId);
}

QJsonObject MeetingService::roomToken(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    // The client asks the token before the room's parameters tell it of a password, so a token
    // is given without one; in a password room it opens nothing until its holder has shown the
    // password (the check of the same client, or a password digest given here) or acts for the
    // owner or a host. A password given must be right, and is a guess like the check's; a
    // session given must still be valid, and the token acts for it.
    const bool hasPassword = !room.value(QStringLiteral("password")).toString().isEmpty();
    const QString given = value(q, QStringLiteral("password"));
    if (hasPassword && !given.isEmpty()) {
        if (!takeGuessTurn(m_roomGuesses, kRoomPasswordTurn, request.peer, roomId))
            return tooManyTries();
        if (!isRoomPassword(room, given)) {
            m_roomGuesses.countWrong(request.peer, roomId, now());
            return badPassword();
        }
        m_roomGuesses.clear(request.peer, roomId, now());
    }
    QString session = value(q, QStringLiteral("session_id"));
    if (!session.isEmpty() && sessionAccount(session).isEmpty()) {
        if (given.isEmpty())
            return sessionInvalid();
        session.clear();
    }
    const QString token = issueJoinToken(session, roomId, request.peer, hasPassword && !given.isEmpty());
    if (token.isEmpty())
        return tooManyTries();
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("name"), value(q, QStringLiteral("name")));
    answer.insert(QStringLiteral("room_id"), roomId);
    answer.insert(QStringLiteral("room_token"), token);
    answer.insert(QStringLiteral("site_id"), QStringLiteral("1"));
    answer.insert(QStringLiteral("user_id"), QStringLiteral("guest-") + randomHex(4));
    answer.insert(QStringLiteral("room_servers"), m_data.value(QStringLiteral("room_servers")));
    return answer;
}

QJsonObject MeetingService::roomPasswordCheck(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    // Slowed like a sign-in, decided before the password is looked at.
    if (!takeGuessTurn(m_roomGuesses, kRoomPasswordTurn, request.peer, roomId))
        return tooManyTries();
    if (!isRoomPassword(room, value(q, QStringLiteral("password")))) {
        m_roomGuesses.countWrong(request.peer, roomId, now());
        return badPassword();
    }
    m_roomGuesses.clear(request.peer, roomId, now());
    // The client sends its room token with the check: that token, and no other, is admitted,
    // where the token is this room's (a token of no room yet takes this one). The answer is a
    // success only when it admitted the token: a check without a valid one (none, lapsed, or
    // pushed out since it was issued) is told so, as its next request would be, and one with
    // another room's token may not enter here.
    Token* token = validToken(value(q, QStringLiteral("token")));
    if (!token)
        return sessionInvalid();
    bindToRoom(token, roomId);
    if (!token->roomId.isEmpty() && token->roomId != roomId)
        return noRight();
    if (!token->admitted.contains(roomId))
        token->admitted.append(roomId);
    return ok();
}

QJsonObject MeetingService::roomLock(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    // The lock is asked with the session; a token alone does not lock.
    const QString session = value(q, QStringLiteral("session_id"));
    if (!useSession(session))
        return sessionInvalid();
    const Asker asker = askerOf(value(q, QStringLiteral("token")), session);
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    if (!mayAct(RoomRight::Lock, asker, room))
        return noRight();
    if (value(q, QStringLiteral("is_lock")) == QLatin1String("true"))
        m_lockedRooms.insert(roomId);
    else
        m_lockedRooms.remove(roomId);
    return ok();
}

QJsonObject MeetingService::invitedList(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString account = sessionAccount(value(q, QStringLiteral("session_id")));
    if (account.isEmpty())
        return sessionInvalid();
    // Only the asker's own meetings: the user named must be the session's.
    const QString userId = value(q, QStringLiteral("user_id"));
    if (findUserBy(QStringLiteral("email"), account).value(QStringLiteral("user_id")).toVariant().toString() != userId)
        return noRight();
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

QJsonObject MeetingService::version(const ReceivedRequest&)
{
    QJsonObject answer = ok();
    const QJsonObject version = m_data.value(QStringLiteral("version")).toObject();
    for (auto it = version.begin(); it != version.end(); ++it)
        answer.insert(it.key(), it.value());
    return answer;
}

QJsonObject MeetingService::userDefined(const ReceivedRequest&)
{
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), m_data.value(QStringLiteral("user_defined")));
    return answer;
}

}  // namespace meetingservice
