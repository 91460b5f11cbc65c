// HTTP framing of the meeting service: connections accepted and bounded (within the descriptors
// the process may open), the request head read and checked, the body gathered, the answer (or a
// failure a test asked for) written back, a pipelined request behind it read next, and a refused
// or lapsed connection closed.
#include "MeetingService.h"

#include <dirent.h>
#include <sys/resource.h>

#include <memory>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include "MeetingServiceInternal.h"

namespace meetingservice {

using namespace internal;

namespace {

// How much Qt reads from one socket before the service has taken it; keeps a peer that sends
// without pause from filling memory behind the service's own limits.
const qint64 kSocketReadBuffer = 64 * 1024;
// A Content-Length of more digits is not a length any client sends; refused as malformed.
const int kMaxLengthDigits = 12;
// The held answers' timer looks again at least this often: a clock a test moves by hand may
// have made an answer due earlier than the wall clock says.
const qint64 kMaxHeldTimerMs = 1000;
// Descriptors left to the rest of the process (its event loop, files, answers going out) beside
// the connections the service holds.
const int kSpareDescriptors = 64;
// Requests one connection may send behind one another; past them its last answer closes it.
const int kMaxPipelined = 16;
// The methods the service serves, as a 405 names them; the other methods HTTP defines are
// refused as not allowed, any other name (in whatever letter case) as unknown.
const char* const kServed[] = {"GET", "HEAD", "POST"};
const QByteArray kServedMethods = "GET, HEAD, POST";
const char* const kOtherMethods[] = {"PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// 0 for a method the service serves, else the status that refuses it. A method is its name as
// written: "get" is no GET, and is not served as one.
int methodStatus(const QByteArray& method)
{
    for (const char* served : kServed)
        if (method == served)
            return 0;
    for (const char* other : kOtherMethods)
        if (method == other)
            return 405;
    return 501;
}
// After Qt stopped accepting on an error, accepting goes on this much later.
const int kAcceptRetryMs = 100;
// Where fewer descriptors than this are free, connections are closed early to free them.
const int kLowDescriptors = 16;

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

namespace internal {

int openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir))
        n += entry->d_name[0] != '.';
    ::closedir(dir);
    return n - 1;  // the listing's own
}

}  // namespace internal

void MeetingService::fitToDescriptors()
{
    m_placeCap = qMax(1, m_limits.maxConnections);
    m_waitingCap = qMax(0, m_limits.maxWaitingConnections);
    m_refusedCap = qMax(1, m_limits.maxRefusedConnections);
    rlimit limit{};
    if (m_descriptorsAtStart < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // Held answers keep their sockets too (a quarter of what is left at most); the rest goes to
    // the connections. The refused that linger give way first (they have been told already),
    // then the waiting, each down to a quarter of it; places take what remains.
    const qint64 available = qMax<qint64>(8, qint64(limit.rlim_cur) - m_descriptorsAtStart - kSpareDescriptors);
    const qint64 budget = available - qMin<qint64>(qMax(0, m_limits.maxHeldGuesses), available / 4);
    const qint64 quarter = budget / 4;
    m_refusedCap = int(qBound<qint64>(qMin<qint64>(qMax<qint64>(1, quarter), m_refusedCap), budget - m_placeCap - m_waitingCap, m_refusedCap));
    m_waitingCap = int(qBound<qint64>(qMin<qint64>(quarter, m_waitingCap), budget - m_placeCap - m_refusedCap, m_waitingCap));
    m_placeCap = int(qBound<qint64>(1, budget - m_waitingCap - m_refusedCap, m_placeCap));
}

void MeetingService::onAcceptError(QAbstractSocket::SocketError)
{
    // Qt stops accepting after such an error (a peer gone before it was accepted, say); the peers
    // behind it would wait in silence.
    m_acceptTimer->start(kAcceptRetryMs);
}

void MeetingService::freeDescriptors()
{
    rlimit limit{};
    if (m_descriptorsAtStart < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    const int open = internal::openDescriptors();
    if (open < 0 || qint64(limit.rlim_cur) - open >= kLowDescriptors)
        return;
    // Too few are free for the next peers to be accepted (the rest of the process took more than
    // its spare): the refused that linger longest have been told already and go first; where
    // none lingers, the connections accepted first are told there is no room, and go.
    int wanted = int(kLowDescriptors - (qint64(limit.rlim_cur) - open));
    QMap<quint64, QTcpSocket*> byAge;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        byAge.insert(it->order, it.key());
    for (; wanted > 0 && m_refusedCount > 0; --wanted)
        dropConnection(oldestRefused());
    for (QTcpSocket* socket : byAge) {
        if (wanted <= 0)
            break;
        const auto it = m_connections.constFind(socket);
        if (it == m_connections.constEnd() || it->lingering)
            continue;
        if (!takeWaitingBytes(socket))
            refuse(socket, 503);
        if (m_connections.contains(socket))
            dropConnection(socket);
        --wanted;
    }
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
    // limit the slowest peer past its grace makes room. Under a flood of new connections a
    // client's request may have arrived while the service was still accepting others: it is
    // read before its connection is taken for a silent one. The caps follow the descriptor
    // limit as it is now.
    fitToDescriptors();
    while (seatedConnections() >= m_placeCap) {
        QTcpSocket* chosen = connectionToClose();
        if (!chosen)
            break;
        if (!takeWaitingBytes(chosen))
            refuse(chosen, 503);
    }
    socket->setReadBufferSize(kSocketReadBuffer);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_pipelined.remove(socket); });
    Connection connection;
    connection.order = m_nextConnection++;
    connection.acceptedAt = now();
    connection.deadline = connection.acceptedAt + m_limits.requestTimeoutMs;
    readConnection(socket, connection);
    if (seatedConnections() <= m_placeCap)
        return;
    // No place for it: served if its request is already here, else it waits a moment for its
    // request (a client's comes right after its connection) or for a place to free.
    takeWaitingBytes(socket);
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->lingering)
        return;
    if (m_waitingCount >= m_waitingCap) {
        refuse(socket, 503);
        return;
    }
    it->waiting = true;
    ++m_waitingCount;
    it->deadline = it->acceptedAt + m_limits.newcomerWaitMs;
}

void MeetingService::readConnection(QTcpSocket* socket, Connection connection)
{
    m_connections.insert(socket, connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        forget(socket);
        socket->deleteLater();
    });
}

int MeetingService::seatedConnections() const
{
    return m_connections.size() - m_refusedCount - m_waitingCount;
}

void MeetingService::seatWaiting()
{
    while (m_waitingCount > 0 && seatedConnections() < m_placeCap) {
        auto first = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->waiting && (first == m_connections.end() || it->order < first->order))
                first = it;
        first->waiting = false;
        --m_waitingCount;
        first->deadline = first->acceptedAt + m_limits.requestTimeoutMs;
    }
}

QTcpSocket* MeetingService::connectionToClose() const
{
    // A seated peer past its grace without its whole request is slow: first those still without
    // their whole head, then those whose body has not come whole; of each, the one accepted
    // first. A client's request comes in one piece right after its connection.
    const qint64 t = now();
    QTcpSocket* chosen = nullptr;
    bool chosenHasHead = true;
    quint64 order = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->lingering || it->waiting || t - it->acceptedAt < m_limits.graceMs)
            continue;
        const bool hasHead = it->bodyStart >= 0;
        if (!chosen || (!hasHead && chosenHasHead) || (hasHead == chosenHasHead && it->order < order)) {
            chosen = it.key();
            chosenHasHead = hasHead;
            order = it->order;
        }
    }
    return chosen;
}

QTcpSocket* MeetingService::oldestRefused() const
{
    QTcpSocket* chosen = nullptr;
    qint64 deadline = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        if (it->lingering && (!chosen || it->deadline < deadline)) {
            chosen = it.key();
            deadline = it->deadline;
        }
    return chosen;
}

bool MeetingService::takeWaitingBytes(QTcpSocket* socket)
{
    const auto before = m_connections.constFind(socket);
    if (before == m_connections.constEnd() || before->lingering)
        return false;
    const bool hadHead = before->bodyStart >= 0;
    // Reads what the system holds for it without waiting; its readyRead runs onReadyRead now,
    // which may answer, refuse or end it.
    socket->waitForReadyRead(0);
    const auto after = m_connections.constFind(socket);
    return after == m_connections.constEnd() || after->lingering || (!hadHead && after->bodyStart >= 0);
}

void MeetingService::forget(QTcpSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.constEnd())
        return;
    if (it->lingering)
        --m_refusedCount;
    else if (it->waiting)
        --m_waitingCount;
    m_connections.erase(it);
    seatWaiting();
}

void MeetingService::dropConnection(QTcpSocket* socket)
{
    forget(socket);
    socket->disconnect(this);
    // A refusal written a moment ago may still be in the socket's buffer: it goes out first.
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

void MeetingService::closeLapsedConnections()
{
    const qint64 t = now();
    // While connections run short, the peers that hold one without sending their whole request
    // lose it early, before a client finds none free.
    const bool runningShort = seatedConnections() + m_waitingCount >= qMax(1, m_placeCap / 2);
    QList<QTcpSocket*> lingered;
    QList<QTcpSocket*> late;
    QList<QTcpSocket*> slow;
    QMap<quint64, QTcpSocket*> waited;  // by acceptance, the first first
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->lingering) {
            if (it->deadline <= t)
                lingered.append(it.key());
        } else if (it->waiting) {
            if (it->deadline <= t)
                waited.insert(it->order, it.key());
        } else if (it->deadline <= t) {
            late.append(it.key());
        } else if (runningShort && t - it->acceptedAt >= m_limits.headTimeoutMs) {
            slow.append(it.key());
        }
    }
    for (QTcpSocket* socket : lingered)
        dropConnection(socket);
    freeDescriptors();
    // A request that has come but is not read yet is served, not taken for a late one.
    for (QTcpSocket* socket : late)
        if (!takeWaitingBytes(socket))
            refuse(socket, 408);
    for (QTcpSocket* socket : slow)
        if (!takeWaitingBytes(socket))
            refuse(socket, 503);
    // A newcomer whose wait is over takes the place of a peer that has since become slow, or is
    // told there is none.
    for (QTcpSocket* socket : waited) {
        if (takeWaitingBytes(socket))
            continue;
        const auto it = m_connections.constFind(socket);
        if (it == m_connections.constEnd() || !it->waiting)
            continue;
        if (QTcpSocket* chosen = connectionToClose(); chosen && !takeWaitingBytes(chosen))
            refuse(chosen, 503);
        const auto still = m_connections.constFind(socket);
        if (still != m_connections.constEnd() && still->waiting)
            refuse(socket, 503);
    }
}

void MeetingService::refuse(QTcpSocket* socket, int status)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Closing at once with unread input would reset the connection and could take the answer
    // with it; the peer gets a while to read it, and whatever it still sends is dropped. A
    // refusal of a lingering one (its time is over) closes it.
    if (it->lingering) {
        dropConnection(socket);
        return;
    }
    if (it->waiting) {
        it->waiting = false;
        --m_waitingCount;
    }
    it->lingering = true;
    ++m_refusedCount;
    it->buffer.clear();
    it->deadline = now() + m_limits.lingerMs;
    reply(socket, Answer{status, QByteArray()}, 0, false);
    socket->readAll();
    // The refused that linger are bounded too: the one refused first has had the longest to read.
    while (m_refusedCount > m_refusedCap)
        dropConnection(oldestRefused());
    seatWaiting();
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
            if (isBadPartialHead(headerEnd < 0 ? c.buffer : c.buffer.left(m_limits.maxHeaderBytes)))
                refuse(socket, 400);
            else if (c.buffer.size() > m_limits.maxHeaderBytes)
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

bool MeetingService::isBadPartialHead(const QByteArray& buffer)
{
    // The method: token characters up to the first space (a TLS hello on the plain port, or any
    // binary, fails at its first byte).
    int i = 0;
    while (i < buffer.size() && isTokenChar(buffer[i]))
        ++i;
    if (i < buffer.size() && (i == 0 || buffer[i] != ' '))
        return true;
    // Every line ends with CR LF: a bare LF, or a CR before anything but LF, never will.
    for (int k = 0; k < buffer.size(); ++k) {
        if (buffer[k] == '\n' && (k == 0 || buffer[k - 1] != '\r'))
            return true;
        if (buffer[k] == '\r' && k + 1 < buffer.size() && buffer[k + 1] != '\n')
            return true;
    }
    return false;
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
    int hosts = 0;
    QByteArray host;
    QByteArray origin;
    QByteArray referer;
    QByteArray fetchSite;
    int origins = 0;
    int referers = 0;
    int fetchSites = 0;
    int codings = 0;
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
            ++codings;
        } else if (name == "content-type") {
            c.contentType = QString::fromLatin1(val);
        } else if (name == "host") {
            ++hosts;
            host = val;
        } else if (name == "origin") {
            ++origins;
            origin = val;
        } else if (name == "referer") {
            ++referers;
            referer = val;
        } else if (name == "sec-fetch-site") {
            ++fetchSites;
            fetchSite = val.toLower();
        }
    }
    // Named twice it is malformed, as a repeated length is: which of the two a proxy on the way
    // took is anybody's guess. Once, it is a coding the service does not take: it reads bodies
    // by their length only, and a coded body would be misread.
    if (codings > 1)
        return 400;
    if (codings == 1)
        return 501;
    if (length > m_limits.maxBodyBytes)
        return 413;
    // A page in the user's browser must not reach the service: one of a name that was made to
    // lead here (DNS rebinding) names that name as its Host, and one of another site that posts
    // here names its own origin. A request without exactly one Host is not HTTP/1.1; one that
    // says twice where it comes from is refused alike, as which of the two counts is anybody's
    // guess (a proxy on the way may have added one).
    if (hosts != 1 || origins > 1 || referers > 1 || fetchSites > 1)
        return 400;
    if (!isOwnHost(host))
        return 421;
    const int method = methodStatus(c.method);
    if (method != 0)
        return method;
    if (isStateChanging(c.method, c.target) && isForeignSource(origins == 1, origin, referer, fetchSite))
        return 403;
    c.contentLength = static_cast<int>(length);
    return 0;
}

bool MeetingService::isOwnHost(const QByteArray& host) const
{
    // The service's own address and port, as the client and the RTMP server name it; the port
    // may be left out (nginx-rtmp's callbacks do), which no page of another origin can make a
    // browser send for this port.
    const int colon = host.lastIndexOf(':');
    const QByteArray name = (colon < 0 ? host : host.left(colon)).toLower();
    if (name != "127.0.0.1" && name != "localhost")
        return false;
    if (colon < 0)
        return true;
    const QByteArray port = host.mid(colon + 1);
    return isDigits(port) && port.size() <= 5 && port.toInt() == serverPort();
}

bool MeetingService::isStateChanging(const QByteArray& method, const QByteArray& target)
{
    // Only the pages a link opens in a browser (the player, the invitation, the read-only
    // account page) are taken from other sites' links; every request of the client's may
    // sign in, issue a token or change a room.
    if (method != "GET" && method != "HEAD")
        return true;
    const int query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    return path != "/ckplayer/rtmpPlayer.html" && path != "/j" && path != "/my_admin" && path != "/cluster_admin";
}

bool MeetingService::isForeignSource(bool haveOrigin, const QByteArray& origin, const QByteArray& referer,
                                     const QByteArray& fetchSite) const
{
    // A browser says where a request comes from: by its Origin, else by its Referer, and by its
    // fetch metadata (a request that a page of another site, or of this machine's other ports,
    // makes). The client and the RTMP server send none of them.
    if (fetchSite == "cross-site" || fetchSite == "same-site")
        return true;
    const QByteArray source = haveOrigin ? origin : referer;
    if (!haveOrigin && referer.isEmpty())
        return false;
    const QUrl url(QString::fromLatin1(source), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString own = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    if (!url.isValid() || scheme != own)
        return true;
    const QString name = url.host().toLower();
    const int port = url.port(m_tls ? 443 : 80);
    return (name != QLatin1String("127.0.0.1") && name != QLatin1String("localhost")) || port != serverPort();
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
    // The request is whole: its deadline is over. What the peer sent behind it (a pipelined
    // request) waits, unread, until its answer has gone out.
    m_pipelined.insert(socket, Pipelined{c.buffer.mid(c.bodyStart + c.contentLength), c.served + 1});
    forget(socket);
    socket->disconnect(this);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_pipelined.remove(socket); });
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
    m_hold = Hold();
    if (rule.httpStatus != 0) {
        answer.status = rule.httpStatus;
    } else if (rule.notJson) {
        answer.body = QByteArrayLiteral("<html><body>Bad gateway</body></html>");
    } else if (rule.serviceCode != 0) {
        answer.body = QJsonDocument(fail(rule.serviceCode, QStringLiteral("service code %1").arg(rule.serviceCode))).toJson(QJsonDocument::Compact);
    } else if (request.path == QLatin1String("/ckplayer/rtmpPlayer.html")) {
        answer.body = playerPage(request);
        answer.contentType = "text/html;charset=UTF-8";
    } else if (request.path == QLatin1String("/rtmp/on_publish") || request.path == QLatin1String("/rtmp/on_publish_done")) {
        // The server's report that a push ended is asked as its publish question: it marks the
        // live's push as seen until now, and the answer is not read.
        answer.status = publishCheck(request);
        answer.contentType = "text/plain;charset=UTF-8";
    } else if (request.path == QLatin1String("/rtmp/on_update")) {
        answer.status = updateCheck(request);
        answer.contentType = "text/plain;charset=UTF-8";
    } else if (request.path == QLatin1String("/j")) {
        answer.body = invitationPage(request, &answer.status);
        answer.contentType = "text/html;charset=UTF-8";
    } else if (request.path == QLatin1String("/my_admin") || request.path == QLatin1String("/cluster_admin")) {
        answer.body = adminPage(request, &answer.status);
        answer.contentType = "text/html;charset=UTF-8";
        answer.noStore = true;
    } else {
        bool found = false;
        QJsonObject object = route(request, found);
        if (!found) {
            answer.status = 404;
        } else if (m_hold.busy) {
            answer.status = 503;
            endWait(m_hold.waitKey);
        } else {
            if (!rule.missingKey.isEmpty())
                object = applyEdit(object, rule.missingKey, [](QJsonObject& o, const QString& k) { o.remove(k); });
            if (!rule.wrongTypeKey.isEmpty())
                object = applyEdit(object, rule.wrongTypeKey, [](QJsonObject& o, const QString& k) { o.insert(k, otherType(o.value(k))); });
            answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
    }
    answer.headOnly = request.method == QLatin1String("HEAD");
    if (m_hold.holdMs > 0 && !m_hold.busy) {
        // A slowed guess: its answer waits on the service's clock, holding its peer's turn.
        m_heldAnswers.append(HeldAnswer{socket, answer, rule, m_hold.waitKey, now() + m_hold.holdMs});
        releaseDueAnswers();
        return;
    }
    deliver(socket, answer, rule);
}

void MeetingService::releaseDueAnswers()
{
    const qint64 t = now();
    QList<HeldAnswer> due;
    for (int i = m_heldAnswers.size() - 1; i >= 0; --i)
        if (m_heldAnswers[i].dueAt <= t)
            due.prepend(m_heldAnswers.takeAt(i));
    for (const HeldAnswer& held : due) {
        endWait(held.waitKey);
        if (held.socket)
            deliver(held.socket, held.answer, held.rule);
    }
    if (m_heldAnswers.isEmpty()) {
        m_heldTimer->stop();
        return;
    }
    qint64 first = m_heldAnswers.first().dueAt;
    for (const HeldAnswer& held : qAsConst(m_heldAnswers))
        first = qMin(first, held.dueAt);
    m_heldTimer->start(int(qBound<qint64>(1, first - t, kMaxHeldTimerMs)));
}

void MeetingService::deliver(QTcpSocket* socket, const Answer& answer, const FailRule& rule)
{
    if (rule.paused) {
        FailRule rest = rule;
        rest.paused = false;
        m_pausedAnswers.append(PausedAnswer{socket, answer, rest});
        return;
    }
    if (rule.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(rule.delayMs, this, [this, guard, answer, rule] {
            if (guard)
                reply(guard, answer, rule.trickleMs);
        });
        return;
    }
    reply(socket, answer, rule.trickleMs);
}

void MeetingService::releasePausedAnswers()
{
    const QList<PausedAnswer> paused = std::exchange(m_pausedAnswers, {});
    for (const PausedAnswer& p : paused)
        if (p.socket)
            deliver(p.socket, p.answer, p.rule);
}

qint64 MeetingService::bytesBehindPendingAnswers() const
{
    qint64 bytes = 0;
    for (auto it = m_pipelined.cbegin(); it != m_pipelined.cend(); ++it)
        bytes += it->rest.size() + it.key()->bytesAvailable();
    return bytes;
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
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {413, "Payload Too Large"}, {421, "Misdirected Request"}, {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    // A request the peer sent behind this one is answered next on the same connection; the last
    // answer closes it.
    const Pipelined next = m_pipelined.take(socket);
    const bool more = close && trickleMs <= 0 && next.served > 0 && next.served < kMaxPipelined
        && (!next.rest.isEmpty() || socket->bytesAvailable() > 0);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasons.value(answer.status, "Status") + "\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (answer.status == 405)
        out += "Allow: " + kServedMethods + "\r\n";
    if (answer.noStore)
        out += "Cache-Control: no-store\r\n";
    out += more ? "\r\n" : "Connection: close\r\n\r\n";
    // HEAD is answered with the length GET's body would have, and no body: a client reads
    // nothing behind the head, and the rest would be taken for the next answer.
    if (!answer.headOnly)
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
    if (more) {
        Connection connection;
        connection.buffer = next.rest;
        connection.served = next.served;
        connection.order = m_nextConnection++;
        connection.acceptedAt = now();
        connection.deadline = connection.acceptedAt + m_limits.requestTimeoutMs;
        socket->disconnect(this);
        readConnection(socket, connection);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pipelined.remove(socket); });
        onReadyRead(socket);
        return;
    }
    // Closing waits until everything written has gone out.
    if (close)
        socket->disconnectFromHost();
}

}  // namespace meetingservice
