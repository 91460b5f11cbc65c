// The meeting service's setup: construction, limits and clock, the data set, keys, TLS,
// listening and the failures tests ask for; and the answer builders the other parts share.
#include "MeetingService.h"

#include <cmath>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include "BoundedFile.h"
#include "MeetingServiceInternal.h"
#include "RsaCrypt.h"
#include "RsaKeyCheck.h"
#include "StrictJson.h"

// The resource initialiser lives outside any namespace.
static void initDemoResource()
{
    Q_INIT_RESOURCE(meetingservice);
}

namespace meetingservice {

namespace internal {

QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QJsonObject fail(int code, const QString& msg)
{
    return QJsonObject{{QStringLiteral("ret"), code}, {QStringLiteral("msg"), msg}};
}

QJsonObject ok()
{
    return QJsonObject{{QStringLiteral("ret"), 0}, {QStringLiteral("msg"), QStringLiteral("success")}};
}

QString value(const Params& params, const QString& key)
{
    for (const auto& p : params)
        if (p.first == key)
            return p.second;
    return QString();
}

QJsonObject sessionInvalid()
{
    return fail(kSessionInvalid, QStringLiteral("登录已失效"));
}

QJsonObject roomMissing()
{
    return fail(kRoomMissing, QStringLiteral("会议室不存在"));
}

QJsonObject noRight()
{
    return fail(kNoRight, QStringLiteral("没有权限"));
}

QJsonObject badPassword()
{
    return fail(kBadPassword, QStringLiteral("会议密码错误"));
}

QJsonObject tooManyTries()
{
    return fail(kTooManyTries, servicecode::tooManyTriesText());
}

}  // namespace internal

namespace {

// What a field of the data set must hold where it is given (a field left out reads as empty).
// An Id is a text or a whole number; a WholeId (an account's own ids, which its sign-in answer
// tells as numbers) a whole number, or one written as a text.
enum class Kind { Text, Id, WholeId, Flag, Number, Object, List, TextList };

// The largest whole number the service's answers tell exactly: Qt writes every JSON number as a
// double, whose 53 bits hold every whole number up to 2^53 and not all of those beyond.
constexpr qint64 kMaxExactWhole = qint64(1) << 53;

enum class Whole { Exact, Beyond, Not };

// A number of the data set as the JSON wrote it: Qt keeps a whole number that fits 64 bits as
// that integer, so that one past 2^53 is told from its neighbours and never turned into an
// integer through a double (out of range, that conversion is undefined).
Whole wholeNumber(const QJsonValue& v)
{
    const QVariant n = v.toVariant();
    if (n.userType() == QMetaType::LongLong)
        return n.toLongLong() >= -kMaxExactWhole && n.toLongLong() <= kMaxExactWhole ? Whole::Exact : Whole::Beyond;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return Whole::Not;
    return std::fabs(d) <= double(kMaxExactWhole) ? Whole::Exact : Whole::Beyond;
}

// A whole number written as a text, in the one form its number is written in (no sign but a
// minus, no leading zero), so that "1001" and 1001 are one id however either is read.
Whole wholeText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^(0|-?[1-9][0-9]*)$"));
    if (!digits.match(text).hasMatch())
        return Whole::Not;
    bool fits = false;
    const qint64 n = text.toLongLong(&fits);
    return fits && n >= -kMaxExactWhole && n <= kMaxExactWhole ? Whole::Exact : Whole::Beyond;
}

// How an id reads as a whole number: a number always, a text where the id is an account's own.
Whole idWhole(const QJsonValue& v, Kind kind)
{
    if (v.isDouble())
        return wholeNumber(v);
    if (v.isString() && kind == Kind::WholeId)
        return wholeText(v.toString());
    return Whole::Not;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Text: return "a text";
    case Kind::Id: return "a text or a whole number";
    case Kind::WholeId: return "a whole number (or one written as a text)";
    case Kind::Flag: return "true or false";
    case Kind::Number: return "a number";
    case Kind::Object: return "an object";
    case Kind::List: return "a list";
    case Kind::TextList: return "a list of texts";
    }
    return "";
}

const char* typeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "true or false";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a text";
    case QJsonValue::Array: return "a list";
    case QJsonValue::Object: return "an object";
    default: return "nothing";
    }
}

bool isKind(const QJsonValue& v, Kind kind)
{
    switch (kind) {
    case Kind::Text: return v.isString();
    case Kind::Id: return v.isString() || idWhole(v, kind) == Whole::Exact;
    case Kind::WholeId: return idWhole(v, kind) == Whole::Exact;
    case Kind::Flag: return v.isBool();
    case Kind::Number: return v.isDouble();
    case Kind::Object: return v.isObject();
    case Kind::List: return v.isArray();
    case Kind::TextList: {
        if (!v.isArray())
            return false;
        for (const QJsonValue& item : v.toArray())
            if (!item.isString())
                return false;
        return true;
    }
    }
    return false;
}

struct FieldRule {
    const char* name;
    Kind kind;
};

// The fields of one object: the first one given with another kind is named in error.
bool checkFields(const QJsonObject& object, const QString& where, std::initializer_list<FieldRule> rules, QString& error)
{
    for (const FieldRule& rule : rules) {
        const QString name = QString::fromLatin1(rule.name);
        if (!object.contains(name))
            continue;
        const QJsonValue v = object.value(name);
        if ((rule.kind == Kind::Id || rule.kind == Kind::WholeId) && idWhole(v, rule.kind) == Whole::Beyond) {
            error = QStringLiteral("the field \"%1%2\" is %3, beyond %4, the largest whole number the service's answers tell exactly")
                        .arg(where, name, v.isString() ? QStringLiteral("\"%1\"").arg(v.toString()) : v.toVariant().toString(),
                             QString::number(kMaxExactWhole));
            return false;
        }
        if (!isKind(v, rule.kind)) {
            error = QStringLiteral("the field \"%1%2\" is %3, not %4")
                        .arg(where, name, QString::fromLatin1(typeName(v)), QString::fromLatin1(kindName(rule.kind)));
            return false;
        }
    }
    return true;
}

// Each item of a list field must be an object whose fields keep their rules.
bool checkList(const QJsonObject& data, const char* list, std::initializer_list<FieldRule> rules, QString& error)
{
    const QJsonArray items = data.value(QString::fromLatin1(list)).toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("%1[%2].").arg(QString::fromLatin1(list)).arg(i);
        if (!items[i].isObject()) {
            error = QStringLiteral("the field \"%1[%2]\" is %3, not an object").arg(QString::fromLatin1(list)).arg(i).arg(QString::fromLatin1(typeName(items[i])));
            return false;
        }
        if (!checkFields(items[i].toObject(), where, rules, error))
            return false;
    }
    return true;
}

// The key field of a list names each item once: the service serves the first item of a key,
// and a second one would be silently shadowed (an open copy of a password room before it opens
// the room without its password; a second account of a user id owning the first's rooms). An
// id is read as the service reads it, as text: 1001 and "1001" are one id.
bool checkUnique(const QJsonObject& data, const char* list, const char* key, QString& error)
{
    const QJsonArray items = data.value(QString::fromLatin1(list)).toArray();
    QHash<QString, int> first;
    for (int i = 0; i < items.size(); ++i) {
        const QJsonValue v = items[i].toObject().value(QString::fromLatin1(key));
        if (!v.isString() && !v.isDouble())
            continue;
        const QString id = v.toVariant().toString();
        const auto seen = first.constFind(id);
        if (seen != first.constEnd()) {
            // In one pass: an id that holds "%5" is quoted as it is, not read as a place marker.
            error = QStringLiteral("the field \"%1[%2].%3\" names \"%4\" as \"%1[%5].%3\" does: each is named once")
                        .arg(QString::fromLatin1(list), QString::number(i), QString::fromLatin1(key), id, QString::number(*seen));
            return false;
        }
        first.insert(id, i);
    }
    return true;
}

// The service's key decrypts every sign-in and certificate request, and the client's seals the
// certificate answer: without a key that reads, whose numbers fit together and whose block holds
// what is sealed in one, the service would start and turn down every right password as a wrong
// one (or seal the certificate answer's keys as nothing).
bool checkKeys(const QJsonObject& data, QString& error)
{
    const struct {
        const char* field;
        bool isPrivate;
        const char* kind;
    } keys[] = {{"service_private_key", true, "the service's RSA private key"}, {"client_public_key", false, "the client's RSA public key"}};
    for (const auto& key : keys) {
        const QString name = QString::fromLatin1(key.field);
        const QString kind = QString::fromLatin1(key.kind);
        const QString pem = data.value(name).toString();
        const RsaKeyFacts facts = examineRsaKey(pem, key.isPrivate);
        if (!facts.reads)
            error = QStringLiteral("the field \"%1\" is %2: it must hold %3 in PEM")
                        .arg(name, data.contains(name) ? QStringLiteral("no key") : QStringLiteral("missing"), kind);
        else if (facts.bits < kMinRsaKeyBits)
            error = QStringLiteral("the field \"%1\" holds a %2-bit key: %3 needs at least %4 bits, whose blocks hold the %5 bytes "
                                   "sealed in one")
                        .arg(name, QString::number(facts.bits), kind, QString::number(kMinRsaKeyBits), QString::number(kMinRsaBlockPayload));
        else if (!facts.valid)
            error = QStringLiteral("the field \"%1\" holds no valid key: the numbers of %2 do not fit together").arg(name, kind);
        else
            continue;
        return false;
    }
    return true;
}

// Every account has a password: one without (or with an empty one) would be signed in by
// anybody who gives an empty password.
bool checkPasswords(const QJsonObject& data, QString& error)
{
    const QJsonArray users = data.value(QStringLiteral("users")).toArray();
    for (int i = 0; i < users.size(); ++i)
        if (users[i].toObject().value(QStringLiteral("password")).toString().isEmpty()) {
            error = QStringLiteral("the field \"users[%1].password\" is %2: an account needs a password")
                        .arg(i)
                        .arg(users[i].toObject().contains(QStringLiteral("password")) ? QStringLiteral("empty") : QStringLiteral("missing"));
            return false;
        }
    return true;
}

// Every account has a user id: rooms and meetings name their owners and hosts by it, and an
// account without one would take every room and meeting that names none for its own.
bool checkUserIds(const QJsonObject& data, QString& error)
{
    const QJsonArray users = data.value(QStringLiteral("users")).toArray();
    for (int i = 0; i < users.size(); ++i)
        if (!users[i].toObject().contains(QStringLiteral("user_id"))) {
            error = QStringLiteral("the field \"users[%1].user_id\" is missing: an account needs a user id").arg(i);
            return false;
        }
    return true;
}

// A data set whose field holds another kind than the service reads would turn into something
// else without a word: a password given as a number reads as none, and its room is open.
bool checkDataSet(const QJsonObject& data, QString& error)
{
    if (!checkFields(data, QString(), {{"service_private_key", Kind::Text}, {"client_public_key", Kind::Text},
                                       {"app_keys", Kind::List}, {"room_servers", Kind::TextList}, {"users", Kind::List},
                                       {"rooms", Kind::List}, {"meetings", Kind::List}, {"devices", Kind::List},
                                       {"proto_type", Kind::Object}, {"invite_types", Kind::Object},
                                       {"invite_outcomes", Kind::Object}, {"lives", Kind::List}, {"version", Kind::Object},
                                       {"user_defined", Kind::Object}},
                     error))
        return false;
    if (!checkList(data, "app_keys", {{"access_key", Kind::Text}, {"secret_key", Kind::Text}}, error)
        || !checkList(data, "users", {{"email", Kind::Text}, {"password", Kind::Text}, {"name", Kind::Text},
                                      {"user_id", Kind::WholeId}, {"site_id", Kind::WholeId}, {"room_id", Kind::Text},
                                      {"is_cluster", Kind::Flag}}, error)
        || !checkList(data, "rooms", {{"room_id", Kind::Text}, {"name", Kind::Text}, {"owner_id", Kind::Id},
                                      {"password", Kind::Text}, {"locked", Kind::Flag}, {"params", Kind::Object}}, error)
        || !checkList(data, "meetings", {{"room_id", Kind::Text}, {"owner_id", Kind::Text}, {"host_id", Kind::Id},
                                         {"invited", Kind::TextList}}, error)
        || !checkList(data, "devices", {{"id", Kind::Id}, {"protocol_type", Kind::Number}, {"invite_ret", Kind::Number}}, error)
        || !checkList(data, "lives", {{"id", Kind::Text}, {"room_id", Kind::Text}}, error))
        return false;
    if (!checkPasswords(data, error) || !checkUserIds(data, error) || !checkUnique(data, "users", "email", error)
        || !checkUnique(data, "users", "user_id", error) || !checkUnique(data, "rooms", "room_id", error) || !checkKeys(data, error))
        return false;
    // The rights a room's parameters give its users are read as true or false.
    const QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
    for (int i = 0; i < rooms.size(); ++i)
        if (!checkFields(rooms[i].toObject().value(QStringLiteral("params")).toObject(), QStringLiteral("rooms[%1].params.").arg(i),
                         {{"is_user_have_liver", Kind::Flag}, {"is_user_invite_device_on", Kind::Flag}}, error))
            return false;
    const QJsonObject outcomes = data.value(QStringLiteral("invite_outcomes")).toObject();
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        if (!it.value().isDouble()) {
            error = QStringLiteral("the field \"invite_outcomes.%1\" is %2, not a number").arg(it.key(), QString::fromLatin1(typeName(it.value())));
            return false;
        }
    return true;
}

}  // namespace

MeetingService::MeetingService(QObject* parent)
    : QTcpServer(parent), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    qRegisterMetaType<ReceivedRequest>("meetingservice::ReceivedRequest");
    m_sweepTimer = new QTimer(this);
    connect(m_sweepTimer, &QTimer::timeout, this, &MeetingService::closeLapsedConnections);
    m_heldTimer = new QTimer(this);
    m_heldTimer->setSingleShot(true);
    connect(m_heldTimer, &QTimer::timeout, this, &MeetingService::releaseDueAnswers);
    m_acceptTimer = new QTimer(this);
    m_acceptTimer->setSingleShot(true);
    connect(m_acceptTimer, &QTimer::timeout, this, &QTcpServer::resumeAccepting);
    connect(this, &QTcpServer::acceptError, this, &MeetingService::onAcceptError);
    setLimits(m_limits);
}

MeetingService::~MeetingService()
{
    // The sockets go with the server's children; none of them may reach the handlers here while
    // the members are already gone.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

void MeetingService::setLimits(const Limits& limits)
{
    m_limits = limits;
    // Each store's share of one owner is given where it keeps something (see storeToken, login).
    m_sessions.setCapacity(limits.maxSessions);
    GuessThrottle::Rules guesses;
    guesses.firstDelayMs = limits.guessDelayMs;
    guesses.maxGuesserDelayMs = limits.maxGuessDelayMs;
    guesses.targetGuessesPerSecond = limits.targetGuessesPerSecond;
    guesses.maxTargetDelayMs = limits.maxTargetGuessDelayMs;
    guesses.memoryMs = limits.guessMemoryMs;
    guesses.trustMs = limits.trustedGuesserMs;
    guesses.maxRecords = limits.maxGuessRecords;
    guesses.maxTrustedPerTarget = limits.maxTrustedGuessersPerSecret;
    m_signInGuesses.setRules(guesses);
    m_roomGuesses.setRules(guesses);
    m_tokens.setCapacity(limits.maxTokens);
    m_tokenTurns.setCapacity(limits.maxGuessRecords);
    m_issuedKeys.setCapacity(limits.maxIssuedKeys);
    m_calls.setCapacity(limits.maxCalls);
    m_createdLives.setCapacity(limits.maxCreatedLives);
    while (m_requests.size() > qMax(0, limits.keptRequests))
        m_requests.removeFirst();
    fitToDescriptors();
    // Often enough that a lapsed connection goes within a quarter of its time-out, and a waiting
    // newcomer within half its wait.
    m_sweepTimer->setInterval(qBound(20, qMin(limits.requestTimeoutMs / 4, limits.newcomerWaitMs / 2), 1000));
}

void MeetingService::setClock(std::function<qint64()> msNow)
{
    m_clock = std::move(msNow);
}

bool MeetingService::loadData(const QByteArray& json)
{
    // JSON text is UTF-8 without a byte-order mark; a data set saved otherwise (by an editor
    // that adds the mark, or in another encoding) is told so, not taken for text that is no JSON.
    if (json.startsWith("\xEF\xBB\xBF")) {
        m_loadError = QStringLiteral("the data set begins with a byte-order mark (JSON text is UTF-8 without one)");
        return false;
    }
    // Qt's decoder turns every byte that is no UTF-8 (overlong forms and surrogates included)
    // into U+FFFD, so only UTF-8 text comes back as it was.
    if (QString::fromUtf8(json.constData(), json.size()).toUtf8() != json) {
        m_loadError = QStringLiteral("the data set is not UTF-8 text");
        return false;
    }
    QJsonObject data;
    if (!parseJsonObject(json, data)) {
        m_loadError = QStringLiteral("the data set is not one JSON object (or names a key twice)");
        return false;
    }
    if (!checkDataSet(data, m_loadError))
        return false;
    m_loadError.clear();
    m_data = data;
    setKeys(m_data.value(QStringLiteral("service_private_key")).toString(), m_data.value(QStringLiteral("client_public_key")).toString());
    m_lockedRooms.clear();
    for (const QJsonValue& room : m_data.value(QStringLiteral("rooms")).toArray())
        if (room.toObject().value(QStringLiteral("locked")).toBool())
            m_lockedRooms.insert(room.toObject().value(QStringLiteral("room_id")).toString());
    return true;
}

bool MeetingService::loadDataFile(const QString& path)
{
    QByteArray json;
    return readBoundedFile(path, m_limits.dataSetWaitMs, json, m_loadError) == FileRead::Whole && loadData(json);
}

bool MeetingService::loadDemoData()
{
    initDemoResource();
    QFile file(QStringLiteral(":/meetingservice/demo-data.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("the built-in data set is missing");
        return false;
    }
    return loadData(file.readAll());
}

void MeetingService::setKeys(const QString& servicePrivateKey, const QString& clientPublicKey)
{
    m_servicePrivateKey = servicePrivateKey;
    m_clientPublicKey = clientPublicKey;
    m_serviceBlockSize = RsaCrypt::blockSize(servicePrivateKey, true);
}

void MeetingService::setTls(const QList<QSslCertificate>& chain, const QSslKey& key)
{
    m_chain = chain;
    m_key = key;
    m_tls = !chain.isEmpty() && !key.isNull();
}

bool MeetingService::start(quint16 port)
{
    if (!listen(QHostAddress::LocalHost, port))
        return false;
    m_descriptorsAtStart = internal::openDescriptors();
    fitToDescriptors();
    m_sweepTimer->start();
    return true;
}

QUrl MeetingService::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    return url;
}

void MeetingService::setFailure(const QString& path, const FailRule& rule)
{
    m_failures.insert(path, rule);
}

void MeetingService::clearFailures()
{
    m_failures.clear();
}

}  // namespace meetingservice
