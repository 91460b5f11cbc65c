#include "MeetingService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

#include "RsaCrypt.h"

// The resource initialiser lives outside any namespace.
static void initDemoResource()
{
    Q_INIT_RESOURCE(meetingservice);
}

namespace meetingservice {

namespace {

const int kSessionInvalid = 10004;
const int kBadPassword = 10103;
const int kRoomMissing = 10501;
const int kBadCredentials = 10101;
const int kBadKey = 10201;
const int kNotFound = 10601;
const int kBadAddress = 10602;
// The status of a call that has ended without its callee.
const int kCallFailed = 2;

// How much Qt reads from one socket before the service has taken it; keeps a peer that sends
// without pause from filling memory behind the service's own limits.
const qint64 kSocketReadBuffer = 64 * 1024;
// A Content-Length of more digits is not a length any client sends; refused as malformed.
const int kMaxLengthDigits = 12;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// A request target is printable ASCII without spaces: no NUL, no control character, no byte
// above 0x7E (a client percent-encodes those).
bool isCleanTarget(const QByteArray& target)
{
    if (!target.startsWith('/'))
        return false;
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E)
            return false;
    }
    return true;
}

// A field value holds visible characters, spaces and tabs, nothing else below 0x20 or DEL.
bool isCleanFieldValue(const QByteArray& value)
{
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return false;
    }
    return true;
}

bool isDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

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

Params decodeForm(const QByteArray& text)
{
    Params out;
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray val = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        QByteArray k = key;
        QByteArray v = val;
        k.replace('+', ' ');
        v.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(k)), QString::fromUtf8(QByteArray::fromPercentEncoding(v))});
    }
    return out;
}

// Walks a dotted path ("data.video_codec", "data.0.id") and applies fn to the last member.
void editPath(QJsonValue& node, const QStringList& parts, int index, const std::function<void(QJsonObject&, const QString&)>& fn)
{
    if (index >= parts.size())
        return;
    const QString& part = parts[index];
    if (node.isObject()) {
        QJsonObject object = node.toObject();
        if (index == parts.size() - 1) {
            fn(object, part);
        } else {
            QJsonValue child = object.value(part);
            editPath(child, parts, index + 1, fn);
            object.insert(part, child);
        }
        node = object;
    } else if (node.isArray()) {
        QJsonArray array = node.toArray();
        bool isIndex = false;
        const int i = part.toInt(&isIndex);
        if (!isIndex || i < 0 || i >= array.size() || index == parts.size() - 1)
            return;
        QJsonValue child = array.at(i);
        editPath(child, parts, index + 1, fn);
        array.replace(i, child);
        node = array;
    }
}

QJsonObject applyEdit(const QJsonObject& answer, const QString& path, const std::function<void(QJsonObject&, const QString&)>& fn)
{
    QJsonValue root(answer);
    editPath(root, path.split(QLatin1Char('.')), 0, fn);
    return root.toObject();
}

QJsonValue otherType(const QJsonValue& v)
{
    if (v.isString())
        return 12345;
    if (v.isObject() || v.isArray())
        return QStringLiteral("not a container");
    return QStringLiteral("not a number");
}

}  // namespace

MeetingService::MeetingService(QObject* parent)
    : QTcpServer(parent), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    qRegisterMetaType<ReceivedRequest>("meetingservice::ReceivedRequest");
    m_sweepTimer = new QTimer(this);
    connect(m_sweepTimer, &QTimer::timeout, this, &MeetingService::closeLapsedConnections);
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
    // Sessions are capped per account at sign-in; the total never pushes out another's.
    m_sessions.setCapacity(std::numeric_limits<int>::max());
    m_accountFailures.setCapacity(limits.maxFailureRecords);
    m_peerFailures.setCapacity(limits.maxFailureRecords);
    m_tokens.setCapacity(limits.maxTokens);
    m_issuedKeys.setCapacity(limits.maxIssuedKeys);
    m_calls.setCapacity(limits.maxCalls);
    while (m_requests.size() > qMax(0, limits.keptRequests))
        m_requests.removeFirst();
    // Often enough that a lapsed connection goes within a quarter of its time-out.
    m_sweepTimer->setInterval(qBound(20, limits.requestTimeoutMs / 4, 1000));
}

void MeetingService::setClock(std::function<qint64()> msNow)
{
    m_clock = std::move(msNow);
}

bool MeetingService::loadData(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    m_data = doc.object();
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

void MeetingService::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificateChain(m_chain);
        ssl->setPrivateKey(m_key);
        ssl->setProtocol(QSsl::SecureProtocols);
        connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl, [ssl] { ssl->abort(); });
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    accept(socket);
}

void MeetingService::accept(QTcpSocket* socket)
{
    // A peer that opens connections and never speaks must not use up the descriptors: past the
    // limit a connection makes room, never one whose request is whole (those are no longer
    // counted here: they are being answered).
    while (m_connections.size() >= qMax(1, m_limits.maxConnections))
        dropConnection(connectionToClose());
    Connection connection;
    connection.order = m_nextConnection++;
    connection.acceptedAt = now();
    connection.deadline = connection.acceptedAt + m_limits.requestTimeoutMs;
    m_connections.insert(socket, connection);
    socket->setReadBufferSize(kSocketReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
}

QTcpSocket* MeetingService::connectionToClose() const
{
    // A refused peer has had its answer; one still without its head has shown the least of a
    // client (a client sends its head at once); one whose body is on its way goes last. Within
    // each, the longest-waiting.
    const auto rank = [](const Connection& c) { return c.lingering ? 0 : c.bodyStart < 0 ? 1 : 2; };
    auto chosen = m_connections.cbegin();
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const int r = rank(*it);
        const int best = rank(*chosen);
        if (r < best || (r == best && it->order < chosen->order))
            chosen = it;
    }
    return chosen.key();
}

void MeetingService::dropConnection(QTcpSocket* socket)
{
    m_connections.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void MeetingService::closeLapsedConnections()
{
    const qint64 t = now();
    // While connections run short, the peers that hold one without sending a head lose it early,
    // before a client finds none free.
    const bool runningShort = m_connections.size() >= qMax(1, m_limits.maxConnections / 2);
    QList<QTcpSocket*> lapsed;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        if (it->deadline <= t
            || (runningShort && !it->lingering && it->bodyStart < 0 && t - it->acceptedAt >= m_limits.headTimeoutMs))
            lapsed.append(it.key());
    for (QTcpSocket* socket : lapsed)
        dropConnection(socket);
}

void MeetingService::refuse(QTcpSocket* socket, int status)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Closing at once with unread input would reset the connection and could take the answer
    // with it; the peer gets a while to read it, and whatever it still sends is dropped.
    it->lingering = true;
    it->buffer.clear();
    it->deadline = now() + m_limits.lingerMs;
    reply(socket, Answer{status, QByteArray()}, 0, false);
    socket->readAll();
}

void MeetingService::onReadyRead(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->lingering) {
        socket->readAll();
        return;
    }
    Connection& c = *it;
    c.buffer.append(socket->readAll());
    if (c.bodyStart < 0) {
        const int headerEnd = c.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0 || headerEnd + 4 > m_limits.maxHeaderBytes) {
            if (c.buffer.size() > m_limits.maxHeaderBytes)
                refuse(socket, 431);
            return;
        }
        c.bodyStart = headerEnd + 4;
        const int status = parseHead(c);
        if (status != 0) {
            refuse(socket, status);
            return;
        }
    }
    if (c.buffer.size() - c.bodyStart < c.contentLength)
        return;
    finishRequest(socket, c);
}

int MeetingService::checkRequestHead(const QByteArray& head)
{
    if (!head.endsWith("\r\n\r\n"))
        return 400;
    Connection c;
    c.buffer = head;
    c.bodyStart = head.size();
    return parseHead(c);
}

Params MeetingService::decodeFormBody(const QByteArray& body)
{
    return decodeForm(body);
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

int MeetingService::parseHead(Connection& c)
{
    const QList<QByteArray> lines = c.buffer.left(c.bodyStart - 4).split('\n');
    QList<QByteArray> fields;
    for (int i = 0; i < lines.size(); ++i) {
        // Every line ends with CR LF; a bare LF or CR inside a line is not framing we take.
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return 400;
            line.chop(1);
        }
        if (line.contains('\r'))
            return 400;
        fields.append(line);
    }
    const QList<QByteArray> requestLine = fields.value(0).split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !isCleanTarget(requestLine[1])
        || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0"))
        return 400;
    c.method = requestLine[0];
    c.target = requestLine[1];

    bool haveLength = false;
    qint64 length = 0;
    for (int i = 1; i < fields.size(); ++i) {
        const QByteArray& line = fields[i];
        const int colon = line.indexOf(':');
        // No folded lines, no space before the colon, no control characters.
        if (colon <= 0 || !isToken(line.left(colon)) || !isCleanFieldValue(line))
            return 400;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray val = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            if (haveLength || !isDigits(val) || val.size() > kMaxLengthDigits)
                return 400;
            haveLength = true;
            length = val.toLongLong();
        } else if (name == "transfer-encoding") {
            // The service reads bodies by their length only; a coded body would be misread.
            return 501;
        } else if (name == "content-type") {
            c.contentType = QString::fromLatin1(val);
        }
    }
    if (length > m_limits.maxBodyBytes)
        return 413;
    c.contentLength = static_cast<int>(length);
    return 0;
}

void MeetingService::finishRequest(QTcpSocket* socket, Connection& c)
{
    ReceivedRequest request;
    request.method = QString::fromLatin1(c.method);
    const QUrl target(QString::fromLatin1(c.target), QUrl::StrictMode);
    if (!target.isValid()) {
        refuse(socket, 400);
        return;
    }
    request.path = target.path();
    for (const auto& item : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
        request.query.append(item);
    request.contentType = c.contentType;
    request.peer = socket->peerAddress().toString();
    request.body = c.buffer.mid(c.bodyStart, c.contentLength);
    if (request.contentType.startsWith(QStringLiteral("application/x-www-form-urlencoded")))
        request.form = decodeForm(request.body);
    // The request is whole: its deadline is over, and what else the peer sends is dropped.
    m_connections.remove(socket);
    socket->disconnect(this);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    keep(request);
    emit requestReceived(request);
    handle(socket, request);
}

void MeetingService::keep(const ReceivedRequest& request)
{
    if (m_limits.keptRequests <= 0)
        return;
    while (m_requests.size() >= m_limits.keptRequests)
        m_requests.removeFirst();
    m_requests.append(request);
}

void MeetingService::handle(QTcpSocket* socket, const ReceivedRequest& request)
{
    const FailRule rule = m_failures.value(request.path);
    Answer answer;
    int delayMs = rule.delayMs;
    QStringList waits;   // a waiting sign-in's keys, freed once it is answered
    if (rule.httpStatus != 0) {
        answer.status = rule.httpStatus;
    } else if (rule.notJson) {
        answer.body = QByteArrayLiteral("<html><body>Bad gateway</body></html>");
    } else if (rule.serviceCode != 0) {
        answer.body = QJsonDocument(fail(rule.serviceCode, QStringLiteral("service code %1").arg(rule.serviceCode))).toJson(QJsonDocument::Compact);
    } else if (request.path == QLatin1String("/ckplayer/rtmpPlayer.html")) {
        answer.body = playerPage(request);
        answer.contentType = "text/html;charset=UTF-8";
    } else {
        bool found = false;
        int routeDelayMs = 0;
        QJsonObject object = route(request, found, routeDelayMs);
        waits.swap(m_newWaits);
        if (!found) {
            answer.status = 404;
        } else if (routeDelayMs < 0) {
            answer.status = 503;
            endWait(waits);
            waits.clear();
        } else {
            delayMs += routeDelayMs;
            if (!rule.missingKey.isEmpty())
                object = applyEdit(object, rule.missingKey, [](QJsonObject& o, const QString& k) { o.remove(k); });
            if (!rule.wrongTypeKey.isEmpty())
                object = applyEdit(object, rule.wrongTypeKey, [](QJsonObject& o, const QString& k) { o.insert(k, otherType(o.value(k))); });
            answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
    }
    if (delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(delayMs, this, [this, guard, answer, rule, waits] {
            endWait(waits);
            if (guard)
                reply(guard, answer, rule.trickleMs);
        });
        return;
    }
    reply(socket, answer, rule.trickleMs);
}

QByteArray MeetingService::playerPage(const ReceivedRequest& request)
{
    QString src;
    for (const auto& p : request.query)
        if (p.first == QLatin1String("src"))
            src = p.second;
    const QString shown = src.isEmpty() ? QStringLiteral("（没有直播地址）") : src.toHtmlEscaped();
    const QString page = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>直播</title></head><body>"
        "<h1>直播</h1><p>播放地址：</p><p><code>%1</code></p>"
        "<p>用支持 RTMP 的播放器打开它，例如 <code>ffplay %1</code>。</p></body></html>")
                             .arg(shown);
    return page.toUtf8();
}

void MeetingService::reply(QTcpSocket* socket, const Answer& answer, int trickleMs, bool close)
{
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {413, "Payload Too Large"}, {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    };
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasons.value(answer.status, "Status") + "\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += answer.body;
    if (trickleMs > 0) {
        // A peer that keeps the connection busy without ever finishing in time.
        auto* timer = new QTimer(socket);
        auto position = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, out, position] {
            socket->write(out.mid((*position)++, 1));
            if (*position >= out.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(trickleMs);
        return;
    }
    socket->write(out);
    // Closing waits until everything written has gone out.
    if (close)
        socket->disconnectFromHost();
}

QJsonObject MeetingService::findUserBy(const QString& key, const QString& val) const
{
    for (const QJsonValue& u : m_data.value(QStringLiteral("users")).toArray())
        if (u.toObject().value(key).toVariant().toString() == val)
            return u.toObject();
    return QJsonObject();
}

QJsonObject MeetingService::findRoom(const QString& roomId) const
{
    for (const QJsonValue& r : m_data.value(QStringLiteral("rooms")).toArray())
        if (r.toObject().value(QStringLiteral("room_id")).toString() == roomId)
            return r.toObject();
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

QJsonObject MeetingService::createLive(const ReceivedRequest& request)
{
    const Params& q = request.query;
    const QString token = value(q, QStringLiteral("accessToken"));
    if (!tokenValid(token))
        return fail(kSessionInvalid, QStringLiteral("登录已失效"));
    const QString roomId = value(q, QStringLiteral("room_id"));
    const QString id = QStringLiteral("live-%1").arg(m_nextLive++);
    const QString key = randomHex(8);
    const QJsonObject live{{QStringLiteral("id"), id},
                           {QStringLiteral("room_id"), roomId},
                           {QStringLiteral("rtmp_url"), QStringLiteral("%1/%2").arg(m_rtmpBase, id)},
                           {QStringLiteral("hls_url"), QStringLiteral("%1/%2.m3u8").arg(m_hlsBase, id)}};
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
    data.insert(QStringLiteral("publish_url"), QStringLiteral("%1/%2?key=%3").arg(m_rtmpBase, id, key));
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
        const QString roomId = value(q, QStringLiteral("room_id"));
        QJsonObject answer = ok();
        answer.insert(QStringLiteral("data"), QJsonObject{
            {QStringLiteral("rtmpurl"), QStringLiteral("%1/%2").arg(m_rtmpBase, roomId)},
            {QStringLiteral("hlsurl"), QStringLiteral("%1/%2.m3u8").arg(m_hlsBase, roomId)},
            {QStringLiteral("publishurl"), QStringLiteral("%1/%2?key=%3").arg(m_rtmpBase, roomId, randomHex(8))}});
        return answer;
    }
    found = false;
    return QJsonObject();
}

}  // namespace meetingservice
