// Accounts of the meeting service: sign-in with its encrypted fields, the wait after wrong
// passwords and its limits, sessions and room tokens with their lifetimes, and the certificate
// exchange that issues access keys.
#include "MeetingService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include "RsaCrypt.h"

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

QJsonObject MeetingService::findUserBy(const QString& key, const QString& val) const
{
    for (const QJsonValue& u : m_data.value(QStringLiteral("users")).toArray())
        if (u.toObject().value(key).toVariant().toString() == val)
            return u.toObject();
    return QJsonObject();
}


QJsonObject MeetingService::loginAnswer(const QJsonObject& user, const QString& sessionId)
{
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("name"), user.value(QStringLiteral("name")));
    answer.insert(QStringLiteral("room_id"), user.value(QStringLiteral("room_id")));
    answer.insert(QStringLiteral("room_token"), issueToken(sessionId));
    answer.insert(QStringLiteral("session_id"), sessionId);
    answer.insert(QStringLiteral("check_str"), randomHex(8));
    answer.insert(QStringLiteral("user_id"), user.value(QStringLiteral("user_id")));
    answer.insert(QStringLiteral("site_id"), user.value(QStringLiteral("site_id")));
    answer.insert(QStringLiteral("is_cluster"), user.value(QStringLiteral("is_cluster")).toBool());
    answer.insert(QStringLiteral("room_servers"), m_data.value(QStringLiteral("room_servers")));
    return answer;
}

int MeetingService::signInDelay(const QString& email, const QString& peer)
{
    const qint64 t = now();
    const auto* account = m_accountFailures.find(email, t);
    const auto* from = m_peerFailures.find(peer, t);
    const int failures = qMax(account ? account->value : 0, from ? from->value : 0);
    if (failures <= 0)
        return 0;
    const qint64 delay = qint64(qMax(0, m_limits.signInDelayMs)) << qMin(failures - 1, 30);
    return int(qMin<qint64>(delay, m_limits.maxSignInDelayMs));
}

void MeetingService::countFailedSignIn(const QString& email, const QString& peer)
{
    const qint64 t = now();
    const qint64 forgetAt = t + m_limits.signInFailureMemoryMs;
    const auto count = [&](ExpiringMap<int>& map, const QString& key) {
        const auto* entry = map.find(key, t);
        map.insert(key, entry ? entry->value + 1 : 1, forgetAt, t);
    };
    // Only accounts of the data set are remembered: made-up addresses would fill the records.
    if (!email.isEmpty() && !findUserBy(QStringLiteral("email"), email).isEmpty())
        count(m_accountFailures, email);
    count(m_peerFailures, peer);
}

void MeetingService::endWait(const QStringList& keys)
{
    if (keys.isEmpty())
        return;
    --m_delayedSignIns;
    for (const QString& key : keys)
        m_waitingSignIns.remove(key);
}

QJsonObject MeetingService::login(const QString& encryptedEmail, const QString& encryptedDigest, const QString& peer, int& delayMs)
{
    const QString email = decryptField(encryptedEmail);
    // The wait is decided before the password is looked at, and a correct one waits as long, so
    // that the answer's time tells a guesser nothing early.
    delayMs = signInDelay(email, peer);
    if (delayMs > 0) {
        const QStringList keys{QStringLiteral("account:") + email, QStringLiteral("peer:") + peer};
        if (m_delayedSignIns >= m_limits.maxDelayedSignIns || m_waitingSignIns.contains(keys[0]) || m_waitingSignIns.contains(keys[1])) {
            delayMs = -1;
            return QJsonObject();
        }
        ++m_delayedSignIns;
        for (const QString& key : keys)
            m_waitingSignIns.insert(key);
        m_newWaits = keys;
    }
    const QString digest = decryptField(encryptedDigest);
    const QJsonObject user = findUserBy(QStringLiteral("email"), email);
    const QByteArray expected = QCryptographicHash::hash(user.value(QStringLiteral("password")).toString().toUtf8(), QCryptographicHash::Md5).toHex();
    if (email.isEmpty() || user.isEmpty() || digest.toLatin1() != expected) {
        countFailedSignIn(email, peer);
        return fail(kBadCredentials, QStringLiteral("用户名或密码错误"));
    }
    m_accountFailures.remove(email);
    m_peerFailures.remove(peer);

    // The account makes room among its own sessions; with every place taken by other accounts
    // the sign-in is refused as busy rather than sign another account out.
    const qint64 t = now();
    const auto own = [&email](const QString&, const ExpiringMap<Session>::Entry& e) { return e.value.email == email; };
    while (m_sessions.countIf(t, own) >= qMax(1, m_limits.maxSessionsPerAccount))
        m_sessions.removeFirstToLapse(own);
    if (m_sessions.size() >= qMax(1, m_limits.maxSessions) && !m_sessions.removeFirstToLapse(own)) {
        delayMs = -1;
        return QJsonObject();
    }
    const QString session = randomHex(16);
    m_sessions.insert(session, Session{email}, t + m_limits.sessionLifetimeMs, t);
    return loginAnswer(user, session);
}

QString MeetingService::decryptField(const QString& base64)
{
    // Each block costs a private-key operation; a field is refused by its size before any.
    const QByteArray cipher = QByteArray::fromBase64(base64.toLatin1());
    if (m_serviceBlockSize <= 0 || cipher.size() > m_limits.maxFieldBlocks * m_serviceBlockSize)
        return QString();
    m_decryptedBlocks += (cipher.size() + m_serviceBlockSize - 1) / m_serviceBlockSize;
    return RsaCrypt().priDecrypt(base64, m_servicePrivateKey, m_limits.maxFieldBlocks);
}

bool MeetingService::useSession(const QString& sessionId)
{
    if (sessionId.isEmpty())
        return false;
    auto* entry = m_sessions.find(sessionId, now());
    if (!entry)
        return false;
    entry->expiresAt = now() + m_limits.sessionLifetimeMs;
    return true;
}

bool MeetingService::tokenValid(const QString& token)
{
    if (token.isEmpty())
        return false;
    const auto* entry = m_tokens.find(token, now());
    if (!entry)
        return false;
    return entry->value.sessionId.isEmpty() || useSession(entry->value.sessionId);
}

QString MeetingService::issueToken(const QString& sessionId)
{
    const QString token = randomHex(16);
    // A session's token needs no time of its own: it ends with the session.
    const qint64 expiresAt = sessionId.isEmpty() ? now() + m_limits.guestTokenLifetimeMs : std::numeric_limits<qint64>::max();
    m_tokens.insert(token, Token{sessionId}, expiresAt, now());
    return token;
}

void MeetingService::dropLapsed()
{
    const qint64 t = now();
    m_sessions.dropLapsed(t);
    m_tokens.removeIf(t, [this, t](const QString&, const ExpiringMap<Token>::Entry& e) {
        return !e.value.sessionId.isEmpty() && !m_sessions.find(e.value.sessionId, t);
    });
    m_issuedKeys.dropLapsed(t);
    m_calls.dropLapsed(t);
    // A live ends with the token it was made with.
    QSet<QString> ended;
    for (int i = m_createdLives.size() - 1; i >= 0; --i) {
        if (!m_tokens.find(m_createdLives[i].token, t)) {
            ended.insert(m_createdLives[i].id);
            m_createdLives.removeAt(i);
        }
    }
    if (ended.isEmpty())
        return;
    QJsonArray lives = m_data.value(QStringLiteral("lives")).toArray();
    for (int i = lives.size() - 1; i >= 0; --i)
        if (ended.contains(lives[i].toObject().value(QStringLiteral("id")).toString()))
            lives.removeAt(i);
    m_data.insert(QStringLiteral("lives"), lives);
}

QJsonObject MeetingService::certificate(const QString& encrypted)
{
    const QString plain = decryptField(encrypted);
    const QJsonObject request = QJsonDocument::fromJson(plain.toUtf8()).object();
    const QString access = request.value(QStringLiteral("access_key")).toString();
    const QString secret = request.value(QStringLiteral("secret_key")).toString();
    const qint64 stamp = request.value(QStringLiteral("timestamp")).toVariant().toLongLong();
    bool known = false;
    for (const QJsonValue& k : m_data.value(QStringLiteral("app_keys")).toArray()) {
        const QJsonObject pair = k.toObject();
        if (pair.value(QStringLiteral("access_key")).toString() == access && pair.value(QStringLiteral("secret_key")).toString() == secret)
            known = true;
    }
    if (!known)
        return fail(kBadKey, QStringLiteral("invalid access key"));
    // The stamp counts seconds; a stamp in milliseconds or far off is refused.
    const qint64 wallSecs = QDateTime::currentSecsSinceEpoch();
    if (stamp < wallSecs - 300 || stamp > wallSecs + 300)
        return fail(kBadKey, QStringLiteral("invalid timestamp"));

    const QString issuedAccess = randomHex(12);
    const QString issuedSecret = randomHex(20);
    m_issuedKeys.insert(issuedAccess, issuedSecret, now() + m_limits.issuedKeyLifetimeMs, now());
    const QByteArray sealed = QJsonDocument(QJsonObject{{QStringLiteral("access_key"), issuedAccess},
                                                        {QStringLiteral("secret_key"), issuedSecret}})
                                  .toJson(QJsonDocument::Compact);
    // Sealed in pieces of one block each, joined by the marker the client splits at.
    QStringList pieces;
    for (int pos = 0; pos < sealed.size(); pos += 40)
        pieces.append(QString::fromLatin1(RsaCrypt::publicEncryptBytes(sealed.mid(pos, 40), m_clientPublicKey).toBase64()));
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("data"), pieces.join(QStringLiteral("$$OVK$$")));
    return answer;
}

}  // namespace meetingservice
