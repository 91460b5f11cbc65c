#include "os/LaunchPipe.h"

#include "os/NamedMutex.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osplat {

QString launchPipePath(const QString& name)
{
    return runtimeFolder() + QLatin1Char('/') + safeFileName(name);
}

QByteArray launchMessageBlock(const QByteArray& text)
{
    QByteArray block(kLaunchMessageSize, '\0');
    const int n = qMin(text.size(), kLaunchMessageSize - 1);
    std::copy(text.constData(), text.constData() + n, block.data());
    return block;
}

LaunchReading readLaunchMessage(const QByteArray& received, bool closed)
{
    LaunchReading r;
    if (received.size() > kLaunchMessageSize) {
        r.state = LaunchReading::TooLong;
    } else if (received.size() == kLaunchMessageSize || (closed && !received.isEmpty())) {
        r.state = LaunchReading::Message;
        const int nul = received.indexOf('\0');
        r.text = nul >= 0 ? received.left(nul) : received;
    } else if (closed) {
        r.state = LaunchReading::Nothing;
    }
    return r;
}

SendResult sendLaunchMessage(const QString& name, const QByteArray& text, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(launchPipePath(name), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs))
        return SendNoServer;
    const QByteArray block = launchMessageBlock(text);
    qint64 written = socket.write(block);
    while (written == block.size() && socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            break;
    }
    const bool ok = written == block.size() && socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return ok ? SendOk : SendFailed;
}

bool launchPipeAvailable(const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(launchPipePath(name), QIODevice::ReadWrite);
    const bool up = socket.waitForConnected(timeoutMs);
    socket.abort();
    return up;
}

LaunchPipeServer::LaunchPipeServer(const QString& name, QObject* parent)
    : QObject(parent)
    , m_path(launchPipePath(name))
    , m_watch(new QTimer(this))
{
    connect(m_watch, &QTimer::timeout, this, &LaunchPipeServer::watch);
}

LaunchPipeServer::~LaunchPipeServer()
{
    close();
}

bool LaunchPipeServer::listen()
{
    close();
    if (startServer() != Started)
        return false;
    m_watch->start(kLaunchWatchMs);
    return true;
}

LaunchPipeServer::StartResult LaunchPipeServer::startServer()
{
    {
        // A live server keeps its socket; only a file left by a dead one is cleared away.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(200)) {
            probe.abort();
            m_error = QStringLiteral("another server listens on %1").arg(m_path);
            return OtherServer;
        }
        // Only a missing file or one nobody listens on may be replaced; a probe that could not
        // tell (no descriptor left, a server too busy to answer) leaves the file where it is.
        if (probe.error() != QLocalSocket::ServerNotFoundError && probe.error() != QLocalSocket::ConnectionRefusedError) {
            m_error = QStringLiteral("cannot check %1: %2").arg(m_path, probe.errorString());
            return StartFailed;
        }
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_path);
    if (!server->listen(m_path)) {
        m_error = server->errorString();
        delete server;
        return StartFailed;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        m_error = QStringLiteral("the socket file %1 is missing after listening").arg(m_path);
        delete server;
        return StartFailed;
    }
    m_fileDevice = quint64(st.st_dev);
    m_fileInode = quint64(st.st_ino);
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &LaunchPipeServer::onNewConnection);
    m_error.clear();
    return Started;
}

void LaunchPipeServer::dropServer()
{
    if (!m_server)
        return;
    m_server->disconnect(this);
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool LaunchPipeServer::ownsSocketFile() const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    return quint64(st.st_dev) == m_fileDevice && quint64(st.st_ino) == m_fileInode;
}

void LaunchPipeServer::watch()
{
    // A local server whose accept failed has closed its socket and removed its file, yet still
    // calls itself listening; its error string tells.
    const bool listening = m_server && m_server->isListening() && m_server->errorString().isEmpty();
    if (listening && ownsSocketFile())
        return;
    if (listening) {
        // A live server that took the name is left alone: launchers reach it, and dropping this
        // server would take its socket file with it.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(200)) {
            probe.abort();
            m_error = QStringLiteral("another server listens on %1").arg(m_path);
            m_watch->stop();
            return;
        }
    }
    const QString reason = listening ? QStringLiteral("its socket file was removed or replaced")
                                     : QStringLiteral("the server stopped: %1")
                                           .arg(m_server ? m_server->errorString() : m_error);
    // The connections already open stay: they belong to this object, not to the server.
    dropServer();
    switch (startServer()) {
    case Started:
        emit listeningAgain(reason);
        break;
    case OtherServer:
        // Another live server took the name: launchers reach it, and it is not ours to replace.
        m_watch->stop();
        break;
    case StartFailed:
        // Most often the descriptors are still used up; the next check tries again.
        break;
    }
}

void LaunchPipeServer::close()
{
    m_watch->stop();
    const auto sockets = m_pending.keys();
    for (QLocalSocket* s : sockets)
        finish(s, false, QString());
    dropServer();
}

bool LaunchPipeServer::isListening() const
{
    return m_server && m_server->isListening();
}

bool LaunchPipeServer::peerIsSameUser(QLocalSocket* peer)
{
    if (!peer)
        return false;
    const qintptr fd = peer->socketDescriptor();
    if (fd < 0)
        return false;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == geteuid();
}

void LaunchPipeServer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        // The connection outlives a server that is replaced while it is open.
        socket->setParent(this);
        if (!peerIsSameUser(socket)) {
            emit connectionRejected(QStringLiteral("peer of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        while (m_pending.size() >= kLaunchMaxConnections)
            dropOldest();
        Pending pending;
        pending.serial = m_nextSerial++;
        pending.timer = new QTimer(socket);
        pending.timer->setSingleShot(true);
        connect(pending.timer, &QTimer::timeout, this,
                [this, socket] { finish(socket, false, QStringLiteral("no message in time")); });
        pending.timer->start(m_readTimeoutMs);
        m_pending.insert(socket, pending);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (!m_pending.contains(socket))
                return;
            onReadyRead(socket);
            if (!m_pending.contains(socket))
                return;
            const bool some = readLaunchMessage(m_pending.value(socket).data, true).state == LaunchReading::Message;
            finish(socket, some, some ? QString() : QStringLiteral("closed without a message"));
        });
        // Bytes may already be waiting.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LaunchPipeServer::dropOldest()
{
    QLocalSocket* oldest = nullptr;
    quint64 serial = 0;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (!oldest || it->serial < serial) {
            oldest = it.key();
            serial = it->serial;
        }
    }
    // A launcher writes its message as soon as it is connected, and the server reads it in the
    // same turn of the event loop as the next connection or two (one is taken a turn), long
    // before 32 newer ones: the oldest is one that has nothing to say.
    if (oldest)
        finish(oldest, false, QStringLiteral("more than %1 connections open").arg(kLaunchMaxConnections));
}

void LaunchPipeServer::onReadyRead(QLocalSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->data += socket->readAll();
    // A full block is the whole message; a byte more would only come from a faulty writer,
    // which the peer cannot slip past once the connection is closed here.
    switch (readLaunchMessage(it->data, false).state) {
    case LaunchReading::TooLong:
        finish(socket, false, QStringLiteral("message longer than %1 bytes").arg(kLaunchMessageSize));
        break;
    case LaunchReading::Message:
        finish(socket, true, QString());
        break;
    default:
        break;
    }
}

void LaunchPipeServer::finish(QLocalSocket* socket, bool deliver, const QString& reason)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    QByteArray data = it->data;
    if (it->timer)
        it->timer->stop();
    m_pending.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (deliver) {
        emit messageReceived(readLaunchMessage(data, true).text);
    } else if (!reason.isEmpty()) {
        emit connectionRejected(reason);
    }
}

}  // namespace osplat
