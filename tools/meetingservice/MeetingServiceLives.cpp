// Lives and invitations of the meeting service: lives made and ended through a room token, where
// their streams go (the stream named after the room, HLS only where a server makes it), the
// site's devices, devices invited into a room and calls placed to an address with their status.
// Each asks the room's right of MeetingServiceRights.cpp first.
#include "MeetingService.h"

#include <limits>

#include <QHostAddress>
#include <QJsonArray>
#include <QUrl>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

// Calls are kept by room and id: a caller's id names a call of the caller's own room only.
QString callKey(const QString& roomId, const QString& callId)
{
    return roomId + QLatin1Char('\n') + callId;
}

// Removes the live of this id from the data set's list; false when there is none.
bool removeLive(QJsonObject& data, const QString& id)
{
    QJsonArray lives = data.value(QStringLiteral("lives")).toArray();
    for (int i = 0; i < lives.size(); ++i) {
        if (lives[i].toObject().value(QStringLiteral("id")).toString() == id) {
            lives.removeAt(i);
            data.insert(QStringLiteral("lives"), lives);
            return true;
        }
    }
    return false;
}

}  // namespace

QJsonObject MeetingService::createLive(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    Asker asker;
    QJsonObject room;
    const QJsonObject refusal = checkRoomRight(value(q, QStringLiteral("accessToken")), roomId, RoomRight::Live, asker, room);
    if (!refusal.isEmpty())
        return refusal;
    const QString id = QStringLiteral("live-%1").arg(m_nextLive++);
    // The live is its room's; where the room, or the service, holds its share, the maker's own
    // oldest ends to make room, then (for a host of the room, who may end any of its lives) the
    // room's oldest; never a live another may not end: then the new one is refused.
    const bool host = isRoomHost(asker.account, room);
    const auto isMakers = [&](const ExpiringMap<CreatedLive>::Entry& e) {
        return e.value.token == asker.tokenId || (!asker.account.isEmpty() && e.value.account == asker.account);
    };
    const auto ownLive = [&](const QString&, const ExpiringMap<CreatedLive>::Entry& e) {
        if (isMakers(e))
            return 0;
        return host && e.value.roomId == roomId ? 1 : -1;
    };
    QStringList ended;
    // Within the room's share, one maker holds only its own: a user who may live does not take
    // every place of the room from the others (the room's hosts, who may end any of its lives,
    // are held by the room's share alone).
    const auto makersInRoom = [&](const QString&, const ExpiringMap<CreatedLive>::Entry& e) {
        return e.value.roomId == roomId && isMakers(e);
    };
    if (!host)
        m_createdLives.makeRoomAmong(makersInRoom, m_limits.maxLivesPerMaker, now(), ownLive, &ended);
    const StreamAddresses addresses = streamAddresses(roomId);
    const bool kept = m_createdLives.insert(id, CreatedLive{id, roomId, asker.tokenId, asker.account, addresses.key}, roomId,
                                            m_limits.maxLivesPerRoom, std::numeric_limits<qint64>::max(), now(), ownLive, &ended);
    for (const QString& gone : ended)
        removeLive(m_data, gone);
    if (!kept)
        return tooManyTries();
    const QJsonObject live{{QStringLiteral("id"), id},
                           {QStringLiteral("room_id"), roomId},
                           {QStringLiteral("rtmp_url"), addresses.play},
                           {QStringLiteral("hls_url"), addresses.hls}};
    QJsonArray lives = m_data.value(QStringLiteral("lives")).toArray();
    lives.append(live);
    m_data.insert(QStringLiteral("lives"), lives);
    QJsonObject data = live;
    data.remove(QStringLiteral("room_id"));
    data.insert(QStringLiteral("msg"), QStringLiteral("created"));
    data.insert(QStringLiteral("publish_url"), addresses.publish);
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), data);
    return answer;
}

// ---- live streams ----------------------------------------------------------------------------

void MeetingService::setLiveServer(const QString& rtmpBase, const QString& hlsBase)
{
    m_rtmpBase = rtmpBase;
    m_hlsBase = hlsBase;
}

MeetingService::StreamAddresses MeetingService::streamAddresses(const QString& roomId) const
{
    // A room's live is the stream named after the room: the play address the live settings show
    // before the live is made is the one it plays at. The room id comes from the request.
    const QString stream = QString::fromLatin1(QUrl::toPercentEncoding(roomId));
    StreamAddresses a;
    a.play = QStringLiteral("%1/%2").arg(m_rtmpBase, stream);
    a.key = randomHex(8);
    a.publish = QStringLiteral("%1?key=%2").arg(a.play, a.key);
    // Without a server that makes HLS of the stream, none is offered.
    if (!m_hlsBase.isEmpty())
        a.hls = QStringLiteral("%1/%2.m3u8").arg(m_hlsBase, stream);
    return a;
}

int MeetingService::publishCheck(const ReceivedRequest& request)
{
    // Only the RTMP server beside the service asks; the answer opens a stream to whoever pushes.
    if (!QHostAddress(request.peer).isLoopback() || request.method != QLatin1String("POST"))
        return 403;
    const Params& form = request.form;
    // nginx-rtmp sends the name without the publish address's query and that query's pairs
    // behind its own fields; a name that still carries its query is read the same way.
    QString name = value(form, QStringLiteral("name"));
    QString key = value(form, QStringLiteral("key"));
    const int query = name.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        if (key.isEmpty())
            key = value(decodeFormBody(name.mid(query + 1).toUtf8()), QStringLiteral("key"));
        name.truncate(query);
    }
    const QString app = QUrl(m_rtmpBase).path().section(QLatin1Char('/'), 1);
    if (key.isEmpty() || name.isEmpty() || (!app.isEmpty() && value(form, QStringLiteral("app")) != app))
        return 403;
    dropLapsed();
    auto* live = m_createdLives.findIf(now(), [&](const QString&, const ExpiringMap<CreatedLive>::Entry& e) {
        return e.value.key == key && QString::fromLatin1(QUrl::toPercentEncoding(e.value.roomId)) == name;
    });
    if (!live)
        return 403;
    // Every question about the push, and the report that it ended, says it was there until now:
    // the live's grace runs from the last of them (see dropLapsed()).
    live->value.pushSeenAt = now();
    return 200;
}

int MeetingService::updateCheck(const ReceivedRequest& request)
{
    // The RTMP server asks again while a stream runs: a push goes on only while its live does,
    // so that one whose live has ended no longer holds the room's stream (the next live of the
    // room would be refused as already publishing, and its viewers would see the old push).
    // Players are not the service's concern.
    if (value(request.form, QStringLiteral("call")) == QLatin1String("update_play")
        && QHostAddress(request.peer).isLoopback() && request.method == QLatin1String("POST"))
        return 200;
    return publishCheck(request);
}

QJsonObject MeetingService::destroyLive(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    Asker asker;
    QJsonObject room;
    const QJsonObject refusal = checkRoomRight(value(q, QStringLiteral("token")), roomId, RoomRight::Live, asker, room);
    if (!refusal.isEmpty())
        return refusal;
    const QString id = value(q, QStringLiteral("liver_id"));
    bool inRoom = false;
    for (const QJsonValue& l : m_data.value(QStringLiteral("lives")).toArray())
        inRoom = inRoom || (l.toObject().value(QStringLiteral("id")).toString() == id && l.toObject().value(QStringLiteral("room_id")).toString() == roomId);
    if (!inRoom)
        return fail(kNotFound, QStringLiteral("直播不存在"));
    // A host ends any live of the room; a user who may live ends only the lives of their own
    // account or token.
    const auto* made = m_createdLives.find(id, now());
    const bool own = made
        && (made->value.token == asker.tokenId || (!asker.account.isEmpty() && made->value.account == asker.account));
    if (!own && !isRoomHost(asker.account, room))
        return noRight();
    removeLive(m_data, id);
    m_createdLives.remove(id);
    return ok();
}

QJsonObject MeetingService::roomLives(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString roomId = value(q, QStringLiteral("room_id"));
    Asker asker;
    QJsonObject room;
    const QJsonObject refusal = checkRoomRight(value(q, QStringLiteral("token")), roomId, RoomRight::SeeLives, asker, room);
    if (!refusal.isEmpty())
        return refusal;
    QJsonArray lives;
    for (const QJsonValue& l : m_data.value(QStringLiteral("lives")).toArray())
        if (l.toObject().value(QStringLiteral("room_id")).toString() == roomId)
            lives.append(l);
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), lives);
    return answer;
}

QJsonObject MeetingService::defaultPublishUrl(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString session = value(q, QStringLiteral("session_id"));
    if (!useSession(session))
        return sessionInvalid();
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QJsonObject room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    // The publish key is the room's: only for whoever may live there.
    if (!mayAct(RoomRight::Live, askerOf(value(q, QStringLiteral("token")), session), room))
        return noRight();
    const StreamAddresses addresses = streamAddresses(roomId);
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("rtmpurl"), addresses.play},
                                                      {QStringLiteral("hlsurl"), addresses.hls},
                                                      {QStringLiteral("publishurl"), addresses.publish}});
    return answer;
}

// Invitations. Every answer names the device or call it is about, also when it refuses, so that
// the client can tell which of its pending invitations has ended.

QJsonObject MeetingService::searchDevices(const ReceivedRequest& request)
{
    // The site's devices are its own: for its signed-in users, and for a guest whose token its
    // room has admitted (a password room once its password was shown; a token that names no
    // room once it was admitted to one).
    const Params& q = request.query;
    const Asker asker = askerOf(value(q, QStringLiteral("token")));
    if (!asker.token)
        return sessionInvalid();
    if (asker.account.isEmpty()) {
        const QJsonObject room = findRoom(asker.token->roomId);
        const bool admitted = asker.token->roomId.isEmpty() ? !asker.token->admitted.isEmpty()
                                                            : !room.isEmpty() && isAdmitted(asker, room);
        if (!admitted)
            return noRight();
    }
    const int bits = value(q, QStringLiteral("proto_type")).toInt();
    QJsonArray devices;
    for (const QJsonValue& d : m_data.value(QStringLiteral("devices")).toArray())
        if (bits == 0 || (d.toObject().value(QStringLiteral("protocol_type")).toInt() & bits))
            devices.append(d);
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), devices);
    return answer;
}

QJsonObject MeetingService::enumBitData(const ReceivedRequest&)
{
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("enum_bit_data"), QJsonObject{{QStringLiteral("proto_type"), m_data.value(QStringLiteral("proto_type"))}});
    return answer;
}

QJsonObject MeetingService::inviteTypes(const ReceivedRequest&)
{
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), m_data.value(QStringLiteral("invite_types")));
    return answer;
}

QJsonObject MeetingService::inviteOutgoingDevice(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString deviceId = value(q, QStringLiteral("device_id"));
    auto answerFor = [&deviceId](QJsonObject answer) {
        answer.insert(QStringLiteral("device_id"), deviceId.toLongLong());
        return answer;
    };
    Asker asker;
    QJsonObject room;
    const QJsonObject refusal = checkRoomRight(value(q, QStringLiteral("access_token")), value(q, QStringLiteral("room_id")),
                                               RoomRight::InviteDevices, asker, room);
    if (!refusal.isEmpty())
        return answerFor(refusal);
    for (const QJsonValue& d : m_data.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = d.toObject();
        if (device.value(QStringLiteral("id")).toVariant().toString() != deviceId)
            continue;
        // A device of the data set may refuse every invitation with a code of its own.
        const int refusal = device.value(QStringLiteral("invite_ret")).toInt();
        return answerFor(refusal != 0 ? fail(refusal, QStringLiteral("设备拒绝邀请")) : ok());
    }
    return answerFor(fail(kNotFound, QStringLiteral("设备不存在")));
}

QJsonObject MeetingService::inviteDevice(const ReceivedRequest& request)
{
    const Params& q = request.query;
    // A caller that names no call gets one that cannot be guessed; otherwise its own id names
    // the call, within its room.
    QString callId = value(q, QStringLiteral("call_id"));
    if (callId.isEmpty())
        callId = QStringLiteral("call-") + randomHex(16);
    auto answerFor = [&callId](QJsonObject answer) {
        answer.insert(QStringLiteral("call_id"), callId);
        return answer;
    };
    const QString roomId = value(q, QStringLiteral("room_id"));
    Asker asker;
    QJsonObject room;
    const QJsonObject refusal = checkRoomRight(value(q, QStringLiteral("access_token")), roomId, RoomRight::InviteDevices, asker, room);
    if (!refusal.isEmpty())
        return answerFor(refusal);
    const QString address = value(q, QStringLiteral("addr"));
    if (address.isEmpty())
        return answerFor(fail(kBadAddress, QStringLiteral("邀请地址为空")));
    // An id of the room already placed by another caller stays that caller's call.
    const qint64 t = now();
    const auto* placed = m_calls.find(callKey(roomId, callId), t);
    if (placed && !isCaller(placed->value, asker))
        return answerFor(noRight());
    Call call;
    call.callId = callId;
    call.roomId = roomId;
    call.userId = value(q, QStringLiteral("user_id"));
    call.address = address;
    call.status = m_data.value(QStringLiteral("invite_outcomes")).toObject().value(address).toInt(0);
    call.account = asker.account;
    call.token = asker.tokenId;
    // The call is its room's; where the room, or the service, holds its share, calls that have
    // failed make room first, then the caller's own; one ringing or joined of another caller
    // never does: then the new one is refused. For a host of the room, the room's users' calls
    // (not another host's) make room before his own: users who may invite do not keep him from
    // calling for the hour their calls live.
    const bool host = isRoomHost(asker.account, room);
    const auto mayGo = [this, &asker, &roomId, &room, host](const QString&, const ExpiringMap<Call>::Entry& e) {
        if (e.value.status != kCallRinging && e.value.status != kCallJoined)
            return 0;
        if (isCaller(e.value, asker))
            return host ? 2 : 1;
        return host && e.value.roomId == roomId && !isRoomHost(e.value.account, room) ? 1 : -1;
    };
    // Within the room's share one caller holds only its own: a user who may invite does not take
    // every place of the room (its hosts are held by the room's share alone). A call id placed
    // again replaces its call and needs no room.
    const auto callersInRoom = [this, &asker, &roomId](const QString&, const ExpiringMap<Call>::Entry& e) {
        return e.value.roomId == roomId && isCaller(e.value, asker);
    };
    if (!placed && !host)
        m_calls.makeRoomAmong(callersInRoom, m_limits.maxCallsPerMaker, t, mayGo);
    if (!m_calls.insert(callKey(roomId, callId), call, roomId, m_limits.maxCallsPerRoom, t + m_limits.callLifetimeMs, t, mayGo))
        return answerFor(tooManyTries());
    QJsonObject answer = answerFor(ok());
    answer.insert(QStringLiteral("user_id"), call.userId);
    answer.insert(QStringLiteral("status"), call.status);
    return answer;
}

QJsonObject MeetingService::inviteStatus(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString session = value(q, QStringLiteral("session_id"));
    if (!session.isEmpty() && sessionAccount(session).isEmpty())
        return sessionInvalid();
    const QString callId = value(q, QStringLiteral("call_id"));
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("call_id"), callId);
    // A call is read in its own room, by its caller: the account that placed it, or the token
    // it was placed with (the client sends its room token beside the request's own fields).
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QString token = value(q, QStringLiteral("token"));
    bindToRoom(validToken(token), roomId);
    const auto* call = m_calls.find(callKey(roomId, callId), now());
    if (call && !isCaller(call->value, askerOf(token, session))) {
        QJsonObject refused = noRight();
        refused.insert(QStringLiteral("call_id"), callId);
        return refused;
    }
    // A call the service does not know (never placed, or long over) has failed.
    answer.insert(QStringLiteral("user_id"), call ? call->value.userId : QString());
    answer.insert(QStringLiteral("status"), call ? call->value.status : kCallFailed);
    return answer;
}

bool MeetingService::isCaller(const Call& call, const Asker& asker) const
{
    return (!call.account.isEmpty() && call.account == asker.account) || (!call.token.isEmpty() && call.token == asker.tokenId);
}

MeetingService::Call* MeetingService::keptCall(const QString& callId)
{
    auto* entry = m_calls.findIf(now(), [&callId](const QString&, const ExpiringMap<Call>::Entry& e) { return e.value.callId == callId; });
    return entry ? &entry->value : nullptr;
}

bool MeetingService::setCallStatus(const QString& callId, int status)
{
    Call* call = keptCall(callId);
    if (!call)
        return false;
    call->status = status;
    return true;
}

int MeetingService::callStatus(const QString& callId)
{
    const Call* call = keptCall(callId);
    return call ? call->status : -1;
}

QString MeetingService::callAddress(const QString& callId)
{
    const Call* call = keptCall(callId);
    return call ? call->address : QString();
}

}  // namespace meetingservice
