// Lives and invitations of the meeting service: lives made and ended through a room token, where
// their streams go (the stream named after the room, HLS only where a server makes it), devices
// invited into a room and calls placed to an address with their status.
#include "MeetingService.h"

#include <QJsonArray>
#include <QUrl>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

QJsonObject MeetingService::createLive(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString token = value(q, QStringLiteral("accessToken"));
    if (!tokenValid(token))
        return fail(kSessionInvalid, QStringLiteral("登录已失效"));
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QString id = QStringLiteral("live-%1").arg(m_nextLive++);
    const StreamAddresses addresses = streamAddresses(roomId);
    const QJsonObject live{{QStringLiteral("id"), id},
                           {QStringLiteral("room_id"), roomId},
                           {QStringLiteral("rtmp_url"), addresses.play},
                           {QStringLiteral("hls_url"), addresses.hls}};
    QJsonArray lives = m_data.value(QStringLiteral("lives")).toArray();
    // The oldest live made here ends when there are too many.
    if (m_createdLives.size() >= qMax(1, m_limits.maxCreatedLives)) {
        const QString oldest = m_createdLives.takeFirst().id;
        for (int i = 0; i < lives.size(); ++i)
            if (lives[i].toObject().value(QStringLiteral("id")).toString() == oldest) {
                lives.removeAt(i);
                break;
            }
    }
    lives.append(live);
    m_data.insert(QStringLiteral("lives"), lives);
    m_createdLives.append(CreatedLive{id, token});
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
    a.publish = QStringLiteral("%1?key=%2").arg(a.play, randomHex(8));
    // Without a server that makes HLS of the stream, none is offered.
    if (!m_hlsBase.isEmpty())
        a.hls = QStringLiteral("%1/%2.m3u8").arg(m_hlsBase, stream);
    return a;
}

QJsonObject MeetingService::destroyLive(const ReceivedRequest& request)
{
    const Params& q = request.query;
    if (!tokenValid(value(q, QStringLiteral("token"))))
        return fail(kSessionInvalid, QStringLiteral("登录已失效"));
    const QString id = value(q, QStringLiteral("liver_id"));
    QJsonArray lives = m_data.value(QStringLiteral("lives")).toArray();
    for (int i = 0; i < lives.size(); ++i) {
        const QJsonObject live = lives[i].toObject();
        if (live.value(QStringLiteral("id")).toString() == id && live.value(QStringLiteral("room_id")).toString() == value(q, QStringLiteral("room_id"))) {
            lives.removeAt(i);
            m_data.insert(QStringLiteral("lives"), lives);
            for (int k = 0; k < m_createdLives.size(); ++k)
                if (m_createdLives[k].id == id)
                    m_createdLives.removeAt(k--);
            return ok();
        }
    }
    return fail(kNotFound, QStringLiteral("直播不存在"));
}

// Invitations. Every answer names the device or call it is about, also when it refuses, so that
// the client can tell which of its pending invitations has ended.

QJsonObject MeetingService::inviteOutgoingDevice(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString deviceId = value(q, QStringLiteral("device_id"));
    auto answerFor = [&deviceId](QJsonObject answer) {
        answer.insert(QStringLiteral("device_id"), deviceId.toLongLong());
        return answer;
    };
    if (findRoom(value(q, QStringLiteral("room_id"))).isEmpty())
        return answerFor(fail(kRoomMissing, QStringLiteral("会议室不存在")));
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
    // A caller that names no call gets one; otherwise its own id names the call.
    QString callId = value(q, QStringLiteral("call_id"));
    if (callId.isEmpty())
        callId = QStringLiteral("call-%1").arg(m_nextCall++);
    auto answerFor = [&callId](QJsonObject answer) {
        answer.insert(QStringLiteral("call_id"), callId);
        return answer;
    };
    const QString roomId = value(q, QStringLiteral("room_id"));
    if (findRoom(roomId).isEmpty())
        return answerFor(fail(kRoomMissing, QStringLiteral("会议室不存在")));
    const QString address = value(q, QStringLiteral("addr"));
    if (address.isEmpty())
        return answerFor(fail(kBadAddress, QStringLiteral("邀请地址为空")));
    Call call;
    call.roomId = roomId;
    call.userId = value(q, QStringLiteral("user_id"));
    call.address = address;
    call.status = m_data.value(QStringLiteral("invite_outcomes")).toObject().value(address).toInt(0);
    m_calls.insert(callId, call, now() + m_limits.callLifetimeMs, now());
    QJsonObject answer = answerFor(ok());
    answer.insert(QStringLiteral("user_id"), call.userId);
    answer.insert(QStringLiteral("status"), call.status);
    return answer;
}

QJsonObject MeetingService::inviteStatus(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString session = value(q, QStringLiteral("session_id"));
    if (!session.isEmpty() && !useSession(session))
        return fail(kSessionInvalid, QStringLiteral("登录已失效"));
    const QString callId = value(q, QStringLiteral("call_id"));
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("call_id"), callId);
    const auto* call = m_calls.find(callId, now());
    // A call the service does not know (never placed, or long over) has failed.
    answer.insert(QStringLiteral("user_id"), call ? call->value.userId : QString());
    answer.insert(QStringLiteral("status"), call ? call->value.status : kCallFailed);
    return answer;
}

bool MeetingService::setCallStatus(const QString& callId, int status)
{
    auto* call = m_calls.find(callId, now());
    if (!call)
        return false;
    call->value.status = status;
    return true;
}

int MeetingService::callStatus(const QString& callId)
{
    const auto* call = m_calls.find(callId, now());
    return call ? call->value.status : -1;
}

QString MeetingService::callAddress(const QString& callId)
{
    const auto* call = m_calls.find(callId, now());
    return call ? call->value.address : QString();
}

}  // namespace meetingservice
