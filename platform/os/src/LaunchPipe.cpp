#include "os/LaunchPipe.h"

#include "os/NamedMutex.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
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
{
}

LaunchPipeServer::~LaunchPipeServer()
{
    close();
}

bool LaunchPipeServer::listen()
{
    close();
    {
        // A live server keeps its socket; only a file left by a dead one is cleared away.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(200)) {
            probe.abort();
            m_error = QStringLiteral("another server listens on %1").arg(m_path);
            return false;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LaunchPipeServer::onNewConnection);
    m_error.clear();
    return true;
}

void LaunchPipeServer::close()
{
    const auto sockets = m_pending.keys();
    for (QLocalSocket* s : sockets)
        finish(s, false, QString());
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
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
        if (!peerIsSameUser(socket)) {
            emit connectionRejected(QStringLiteral("peer of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Pending pending;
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
