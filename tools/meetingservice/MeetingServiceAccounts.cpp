// Accounts of the meeting service: sign-in with its encrypted fields, the wait that wrong guesses
// earn (of sign-in and meeting passwords alike), sessions, the tokens of the sign-in and app
// roads, and the certificate exchange that issues access keys.
#include "MeetingService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "RsaCrypt.h"
#include "StrictJson.h"

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

// The turn a held guess takes: one per kind of secret, peer and secret, so that a guess held
// for one account (or room) never refuses a guess at another from the same address.
QString turnOf(const QString& kind, const QString& peer, const QString& target)
{
    return kind + QLatin1Char(':') + peer + QLatin1Char('\n') + target;
}

const QString kSignInTurn = QStringLiteral("sign-in");

// An account's own id as its sign-in answer tells it: a whole number, also where the data set
// wrote it as a text (which it checked to be one, in the number's own form).
QJsonValue wholeId(const QJsonValue& id)
{
    return id.isString() ? QJsonValue(id.toString().toLongLong()) : id;
}

}  // namespace

QJsonObject MeetingService::findUserBy(const QString& key, const QString& val) const
{
    for (const QJsonValue& u : m_data.value(QStringLiteral("users")).toArray())
        if (u.toObject().value(key).toVariant().toString() == val)
            return u.toObject();
    return QJsonObject();
}

QJsonObject MeetingService::loginAnswer(const QJsonObject& user, const QString& sessionId)
{
    // Every place of a token taken by others' in use: refused as busy, nobody's pushed out.
    const QString token = issueToken(sessionId);
    if (token.isEmpty()) {
        m_hold.busy = true;
        return QJsonObject();
    }
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("name"), user.value(QStringLiteral("name")));
    answer.insert(QStringLiteral("room_id"), user.value(QStringLiteral("room_id")));
    answer.insert(QStringLiteral("room_token"), token);
    answer.insert(QStringLiteral("session_id"), sessionId);
    answer.insert(QStringLiteral("check_str"), randomHex(8));
    answer.insert(QStringLiteral("user_id"), wholeId(user.value(QStringLiteral("user_id"))));
    answer.insert(QStringLiteral("site_id"), wholeId(user.value(QStringLiteral("site_id"))));
    answer.insert(QStringLiteral("is_cluster"), user.value(QStringLiteral("is_cluster")).toBool());
    answer.insert(QStringLiteral("room_servers"), m_data.value(QStringLiteral("room_servers")));
    return answer;
}

int MeetingService::signInDelay(const QString& peer)
{
    return m_signInGuesses.delayMs(peer, now());
}

int MeetingService::roomPasswordDelay(const QString& peer)
{
    return m_roomGuesses.delayMs(peer, now());
}

bool MeetingService::takeGuessTurn(GuessThrottle& throttle, const QString& kind, const QString& peer, const QString& target, bool madeUp)
{
    const qint64 t = now();
    const QString turn = turnOf(kind, peer, target);
    // One held guess per peer and secret; past the bound of held answers only a peer that gave
    // this secret right before is still held (its lane is its own).
    // A guess refused unjudged counts against its address as a wrong one would: else a crowd
    // of guessers refused on every try would stay fresh and take the turns kept for those that
    // come fresh, the owner from a new address among them.
    const bool trusted = throttle.isTrusted(peer, target, t);
    const auto refused = [&] {
        if (!trusted)
            throttle.countWrong(peer, target, t);
        return false;
    };
    if (m_waitingGuessers.contains(turn))
        return refused();
    const int delay = throttle.takeTurn(peer, target, t, madeUp);
    if (delay < 0)
        return refused();
    if (delay == 0)
        return true;
    if (!trusted && m_waitingGuessers.size() >= qMax(0, m_limits.maxHeldGuesses))
        return refused();
    m_waitingGuessers.insert(turn);
    m_hold.holdMs = delay;
    m_hold.waitKey = turn;
    return true;
}

void MeetingService::endWait(const QString& waitKey)
{
    if (!waitKey.isEmpty())
        m_waitingGuessers.remove(waitKey);
}

QJsonObject MeetingService::signIn(const ReceivedRequest& request)
{
    const Params& source = request.method == QLatin1String("POST") ? request.form : request.query;
    return login(value(source, QStringLiteral("email")), value(source, QStringLiteral("password")), request.peer);
}

QJsonObject MeetingService::login(const QString& encryptedEmail, const QString& encryptedDigest, const QString& peer)
{
    const QString email = decryptField(encryptedEmail);
    const QJsonObject user = findUserBy(QStringLiteral("email"), email);
    // The wait is decided before the password is looked at, and a correct one waits as long, so
    // that the answer's time tells a guesser nothing early. An address that is no account has
    // turns of its own as an account has, so that a flood answers both alike; they are kept
    // apart, so that made up by the thousand they push out no real account's.
    if (!takeGuessTurn(m_signInGuesses, kSignInTurn, peer, email, user.isEmpty()))
        return tooManyTries();
    const QString digest = decryptField(encryptedDigest);
    const QByteArray expected = QCryptographicHash::hash(user.value(QStringLiteral("password")).toString().toUtf8(), QCryptographicHash::Md5).toHex();
    if (email.isEmpty() || user.isEmpty() || digest.toLatin1() != expected) {
        m_signInGuesses.countWrong(peer, email, now());
        return fail(kBadCredentials, QStringLiteral("用户名或密码错误"));
    }
    m_signInGuesses.clear(peer, email, now());

    // The account makes room among its own sessions; with every place taken by other accounts
    // the sign-in is refused as busy rather than sign another account out.
    const qint64 t = now();
    const auto own = [&email](const QString&, const ExpiringMap<Session>::Entry& e) { return e.owner == email ? 0 : -1; };
    const QString session = randomHex(16);
    if (!m_sessions.insert(session, Session{email}, email, m_limits.maxSessionsPerAccount, t + m_limits.sessionLifetimeMs, t, own)) {
        m_hold.busy = true;
        return QJsonObject();
    }
    const QJsonObject answer = loginAnswer(user, session);
    if (answer.isEmpty())
        m_sessions.remove(session);
    return answer;
}

QJsonObject MeetingService::signInBySession(const ReceivedRequest& request)
{
    const QString session = value(request.query, QStringLiteral("session_id"));
    const QString account = sessionAccount(session);
    if (account.isEmpty())
        return sessionInvalid();
    return loginAnswer(findUserBy(QStringLiteral("email"), account), session);
}

QJsonObject MeetingService::refreshSession(const ReceivedRequest& request)
{
    const QString session = value(request.query, QStringLiteral("session_id"));
    if (sessionAccount(session).isEmpty())
        return sessionInvalid();
    // The hourly refresh carries the client's room token beside its session: a guest token of a
    // join from the lobby is tied to the session that holds it.
    tieToken(value(request.query, QStringLiteral("room_token")), session);
    return ok();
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

QJsonObject MeetingService::certificateRequest(const ReceivedRequest& request)
{
    return certificate(value(request.form, QStringLiteral("data")), request.peer);
}

QJsonObject MeetingService::appToken(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const auto* issued = m_issuedKeys.find(value(q, QStringLiteral("access_key")), now());
    if (!issued || issued->value != value(q, QStringLiteral("secret_key")))
        return fail(kBadKey, QStringLiteral("invalid access key"));
    // The app road names no room: the token enters the rooms its holder is admitted to.
    const QString token = issueJoinToken(QString(), QString(), request.peer);
    if (token.isEmpty())
        return tooManyTries();
    QJsonObject answer = ok();
    answer.insert(QStringLiteral("token"), token);
    return answer;
}

QJsonObject MeetingService::certificate(const QString& encrypted, const QString& peer)
{
    QJsonObject request;
    // What the peer sealed is outside input: a repeated key is refused before Qt reads it.
    parseJsonObject(decryptField(encrypted).toUtf8(), request);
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

    // A key is its address's: the address's own oldest makes room. With every place taken, the
    // address holding the most gives its oldest, but never one that holds fewer than the asker
    // will: a client takes its token with its key at once, and a flood from ever new addresses
    // pushes out the flooders' keys before the one a client holds, and never keeps a newcomer out.
    const qint64 t = now();
    const QString issuedAccess = randomHex(12);
    const QString issuedSecret = randomHex(20);
    QHash<QString, int> held;
    m_issuedKeys.forEach(t, [&held](const QString&, const ExpiringMap<QString>::Entry& e) { ++held[e.owner]; });
    const int share = qMax(1, m_limits.maxIssuedKeysPerAddress);
    // Past its share the asker's own oldest has made room already: no other key goes then.
    const int askerWillHold = held.value(peer) + 1;
    const auto rank = [&](const QString&, const ExpiringMap<QString>::Entry& e) {
        const int n = held.value(e.owner);
        return e.owner == peer || n >= askerWillHold ? share - qMin(n, share) : -1;
    };
    if (!m_issuedKeys.insert(issuedAccess, issuedSecret, peer, share, t + m_limits.issuedKeyLifetimeMs, t, rank))
        return tooManyTries();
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
