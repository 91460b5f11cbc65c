// Who asks the meeting service and what they may do. A request shows its asker by the session or
// the room token it carries, never by the address it comes from (one address is many clients
// behind a NAT, or every client on this machine). A room's owner and the hosts of its meetings may
// do everything in it; anyone else acts as a member, and only once admitted: a room with a meeting
// password admits a token only when its holder has shown the password (with the token request,
// or with the password check that carries the token), or when the token acts for the owner or a
// host. A request that carries a session and a token both ties the token to the session: its
// holder showed both. What a right opens is its own room's: a token admitted to one password room
// is a stranger in another, and a guest's call or live is not another guest's. A token asked for
// a room (or, on the app road, shown with one first) stays that room's: no later request admits
// it to another.
// Tokens and sessions, their lifetimes and the lives that end with them are kept here too. A
// token is its account's or its address's; one floods only its own out.
#include "MeetingService.h"

#include <QJsonArray>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

// Whose a guest's token is: "address:<peer>".
const QString kAddressOwner = QStringLiteral("address:");

}  // namespace

bool MeetingService::useSession(const QString& sessionId)
{
    return !sessionAccount(sessionId).isEmpty();
}

QString MeetingService::sessionAccount(const QString& sessionId)
{
    if (sessionId.isEmpty())
        return QString();
    auto* entry = m_sessions.find(sessionId, now());
    if (!entry)
        return QString();
    entry->expiresAt = now() + m_limits.sessionLifetimeMs;
    return entry->value.email;
}

MeetingService::Token* MeetingService::validToken(const QString& token)
{
    if (token.isEmpty())
        return nullptr;
    auto* entry = m_tokens.find(token, now());
    if (!entry)
        return nullptr;
    // A token of a session is good while its session is.
    if (!entry->value.sessionId.isEmpty() && !useSession(entry->value.sessionId))
        return nullptr;
    // Carried by a request: in use again.
    entry->value.usedAt = now();
    entry->value.carried = true;
    return &entry->value;
}

QString MeetingService::tokenOwner(const Token& token)
{
    if (!token.sessionId.isEmpty())
        if (const auto* session = m_sessions.find(token.sessionId, now()))
            return QStringLiteral("account:") + session->value.email;
    return kAddressOwner + token.peer;
}

void MeetingService::bindToRoom(Token* token, const QString& roomId)
{
    if (token && token->sessionId.isEmpty() && token->roomId.isEmpty() && !findRoom(roomId).isEmpty())
        token->roomId = roomId;
}

QString MeetingService::tokenAccount(const Token& token)
{
    return sessionAccount(token.sessionId);
}

void MeetingService::tieToken(const QString& tokenId, const QString& sessionId)
{
    Token* token = validToken(tokenId);
    if (!token || !token->sessionId.isEmpty() || !useSession(sessionId))
        return;
    token->sessionId = sessionId;
    // From now on the account's: it counts among the account's tokens, no longer the address's,
    // and the account's own make room for it as for one it asked (else an account could carry
    // guests' tokens over into its own part without end). The token tied stays.
    const QString owner = tokenOwner(*token);
    m_tokens.find(tokenId, now())->owner = owner;
    const qint64 t = now();
    m_tokens.makeRoomAmong(
        [&](const QString& key, const ExpiringMap<Token>::Entry& e) { return e.owner == owner && key != tokenId; },
        m_limits.maxTokensPerAccount, t,
        [](const QString&, const ExpiringMap<Token>::Entry& e) { return e.value.carried ? 1 : 0; });
}

MeetingService::Asker MeetingService::askerOf(const QString& tokenId, const QString& sessionId)
{
    if (!sessionId.isEmpty())
        tieToken(tokenId, sessionId);
    Asker asker;
    asker.account = sessionAccount(sessionId);
    asker.token = validToken(tokenId);
    asker.tokenId = asker.token ? tokenId : QString();
    if (asker.account.isEmpty() && asker.token)
        asker.account = tokenAccount(*asker.token);
    return asker;
}

bool MeetingService::isRoomHost(const QString& account, const QJsonObject& room) const
{
    if (account.isEmpty() || room.isEmpty())
        return false;
    const QString userId = findUserBy(QStringLiteral("email"), account).value(QStringLiteral("user_id")).toVariant().toString();
    if (userId.isEmpty())
        return false;
    if (room.value(QStringLiteral("owner_id")).toVariant().toString() == userId)
        return true;
    const QString roomId = room.value(QStringLiteral("room_id")).toString();
    for (const QJsonValue& m : m_data.value(QStringLiteral("meetings")).toArray()) {
        const QJsonObject meeting = m.toObject();
        if (meeting.value(QStringLiteral("room_id")).toString() == roomId
            && meeting.value(QStringLiteral("host_id")).toVariant().toString() == userId)
            return true;
    }
    return false;
}

bool MeetingService::isAdmitted(const Asker& asker, const QJsonObject& room) const
{
    if (isRoomHost(asker.account, room))
        return true;
    // A token of another room is a stranger here, open as this room may be.
    const QString roomId = room.value(QStringLiteral("room_id")).toString();
    if (asker.token && !asker.token->roomId.isEmpty() && asker.token->roomId != roomId)
        return false;
    return room.value(QStringLiteral("password")).toString().isEmpty() || (asker.token && asker.token->admitted.contains(roomId));
}

bool MeetingService::mayAct(RoomRight right, const Asker& asker, const QJsonObject& room) const
{
    if (room.isEmpty())
        return false;
    if (isRoomHost(asker.account, room))
        return true;
    // What the room's parameters let its users do, they may do once admitted.
    const QJsonObject params = room.value(QStringLiteral("params")).toObject();
    switch (right) {
    case RoomRight::SeeLives:
        return isAdmitted(asker, room);
    case RoomRight::Lock:
        return false;
    case RoomRight::Live:
        return params.value(QStringLiteral("is_user_have_liver")).toBool() && isAdmitted(asker, room);
    case RoomRight::InviteDevices:
        return params.value(QStringLiteral("is_user_invite_device_on")).toBool() && isAdmitted(asker, room);
    }
    return false;
}

QJsonObject MeetingService::checkRoomRight(const QString& tokenId, const QString& roomId, RoomRight right, Asker& asker, QJsonObject& room)
{
    asker = askerOf(tokenId);
    if (!asker.token)
        return sessionInvalid();
    room = findRoom(roomId);
    if (room.isEmpty())
        return roomMissing();
    bindToRoom(asker.token, roomId);
    if (!mayAct(right, asker, room))
        return noRight();
    asker.token->acted = true;
    return QJsonObject();
}

QString MeetingService::issueToken(const QString& sessionId)
{
    // A session's token needs no time of its own: it ends with the session.
    Token entry;
    entry.sessionId = sessionId;
    entry.issuedAt = entry.usedAt = now();
    return storeToken(entry, std::numeric_limits<qint64>::max());
}

QString MeetingService::storeToken(const Token& entry, qint64 expiresAt)
{
    const qint64 t = now();
    // The owner's own make room where it holds its share; where every place is taken, what
    // showed nothing goes first, then what is not in use, then the owner's own (those no request
    // carried since their issue first); another's token in use never.
    QSet<QString> living;
    m_createdLives.forEach(t, [&living](const QString&, const ExpiringMap<CreatedLive>::Entry& e) { living.insert(e.value.token); });
    const QString owner = tokenOwner(entry);
    const int share = entry.sessionId.isEmpty() ? m_limits.maxTokensPerAddress : m_limits.maxTokensPerAccount;
    const qint64 idle = m_limits.tokenIdleMs;
    const auto rank = [&](const QString& key, const ExpiringMap<Token>::Entry& e) {
        if (!isProven(e.value))
            return 0;
        if (t - e.value.usedAt >= idle && !living.contains(key))
            return 1;
        if (e.owner != owner)
            return -1;
        return e.value.carried ? 3 : 2;
    };
    // Guests' tokens make room among themselves past their part of the places, so that what
    // guests hold, from however many addresses, never takes an account's place.
    if (entry.sessionId.isEmpty() && !m_tokens.makeRoomAmong(isGuestToken, m_limits.maxGuestTokens, t, rank))
        return QString();
    if (!m_tokens.makeRoom(owner, share, t, rank))
        return QString();
    // Tokens that have shown nothing make room among themselves.
    const auto unproven = [](const QString&, const ExpiringMap<Token>::Entry& e) { return !isProven(e.value); };
    if (!isProven(entry))
        while (m_tokens.countIf(t, unproven) >= qMax(1, m_limits.maxUnprovenTokens))
            m_tokens.removeFirstToLapse(unproven);
    const QString token = randomHex(16);
    return m_tokens.insert(token, entry, owner, share, expiresAt, t, rank) ? token : QString();
}

bool MeetingService::isGuestToken(const QString&, const ExpiringMap<Token>::Entry& entry)
{
    return entry.owner.startsWith(kAddressOwner);
}

bool MeetingService::isProven(const Token& token)
{
    return !token.sessionId.isEmpty() || !token.admitted.isEmpty() || token.acted;
}

QString MeetingService::issueJoinToken(const QString& sessionId, const QString& roomId, const QString& peer, bool passwordShown)
{
    const qint64 t = now();
    if (sessionId.isEmpty()) {
        // An address is given a burst of guest tokens, then one each interval: asked by the
        // thousand they would otherwise crowd out the tokens in use.
        const qint64 interval = qMax(1, m_limits.tokenIntervalMs);
        const auto* due = m_tokenTurns.find(peer, t);
        const qint64 free = qMax(due ? due->value : 0, t - (qMax(1, m_limits.tokensPerAddress) - 1) * interval);
        if (free > t)
            return QString();
        m_tokenTurns.insert(peer, free + interval, free + interval + qMax(1, m_limits.tokensPerAddress) * interval, t);
    }
    Token entry;
    entry.sessionId = sessionId;
    entry.roomId = roomId;
    entry.peer = peer;
    entry.issuedAt = entry.usedAt = t;
    if (passwordShown)
        entry.admitted.append(roomId);
    return storeToken(entry, sessionId.isEmpty() ? t + m_limits.guestTokenLifetimeMs : std::numeric_limits<qint64>::max());
}

void MeetingService::dropLapsed()
{
    const qint64 t = now();
    m_sessions.dropLapsed(t);
    m_tokens.removeIf(t, [this, t](const QString&, const ExpiringMap<Token>::Entry& e) {
        return !e.value.sessionId.isEmpty() && !m_sessions.find(e.value.sessionId, t);
    });
    m_tokenTurns.dropLapsed(t);
    m_issuedKeys.dropLapsed(t);
    m_calls.dropLapsed(t);
    // A live ends with the token it was made with, and a pushed live once its push has been gone
    // past the grace: its pusher went away without ending it, and its page would show a live that
    // nobody streams.
    QSet<QString> ended;
    m_createdLives.removeIf(t, [&](const QString& id, const ExpiringMap<CreatedLive>::Entry& e) {
        const bool pushGone = e.value.pushSeenAt >= 0 && t - e.value.pushSeenAt > m_limits.livePushGraceMs;
        const bool over = pushGone || !m_tokens.find(e.value.token, t);
        if (over)
            ended.insert(id);
        return over;
    });
    if (ended.isEmpty())
        return;
    QJsonArray lives = m_data.value(QStringLiteral("lives")).toArray();
    for (int i = lives.size() - 1; i >= 0; --i)
        if (ended.contains(lives[i].toObject().value(QStringLiteral("id")).toString()))
            lives.removeAt(i);
    m_data.insert(QStringLiteral("lives"), lives);
}

}  // namespace meetingservice
