// The meeting service's setup: construction, limits and clock, the data set, keys, TLS,
// listening and the failures tests ask for; and the answer builders the other parts share.
#include "MeetingService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include "MeetingServiceInternal.h"
#include "RsaCrypt.h"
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
    QJsonObject data;
    if (!parseJsonObject(json, data))
        return false;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return loadData(file.readAll());
}

bool MeetingService::loadDemoData()
{
    initDemoResource();
    return loadDataFile(QStringLiteral(":/meetingservice/demo-data.json"));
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
