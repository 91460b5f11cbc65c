#pragma once
// The client's launch socket: a local stream socket in the user's runtime folder through which a
// launcher (or a second copy of the client) hands one fixed-size message to the running client.
// Only processes of the same user are served.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace osplat {

// Every message is exactly this long on the wire: the text, a NUL and zero bytes up to the end.
constexpr int kLaunchMessageSize = 256;

// The socket's full path for a name ("Talvane" -> <runtime folder>/Talvane).
QString launchPipePath(const QString& name);

// The wire block for text: at most kLaunchMessageSize - 1 bytes of it, then zero bytes.
QByteArray launchMessageBlock(const QByteArray& text);

// What a server makes of the bytes one connection has delivered so far (closed: the peer has
// closed, so nothing more comes). A full block is the whole message; a byte more is refused; a
// short block counts once the peer has closed, nothing at all does not.
struct LaunchReading {
    enum State { More, Message, TooLong, Nothing };
    State state = More;
    QByteArray text;  // with Message: the bytes before the first NUL
};
LaunchReading readLaunchMessage(const QByteArray& received, bool closed);

enum SendResult { SendOk = 0, SendNoServer = 1, SendFailed = 2 };
// Connects to the named socket, writes one block and closes. timeoutMs bounds the connect and
// the write each.
SendResult sendLaunchMessage(const QString& name, const QByteArray& text, int timeoutMs = 3000);
// Whether a server listens on the name now.
bool launchPipeAvailable(const QString& name, int timeoutMs = 1000);

// What one server keeps at once: past this many open connections, the oldest is dropped for the
// newest. Every connection costs the process a descriptor, so an unbounded number of idle ones
// would use them all up, and the accept that then fails ends the server.
constexpr int kLaunchMaxConnections = 32;
// How long a connection may take to deliver its message; a launcher writes it at once.
constexpr int kLaunchReadTimeoutMs = 2000;
// How often the server checks that it still listens on its own socket file.
constexpr int kLaunchWatchMs = 1000;

// The server side. It lives on the thread that creates it and serves up to kLaunchMaxConnections
// clients at once, so one client that stalls holds up nobody else. Once listening, it listens
// again by itself when it stops: its socket file removed or replaced by a dead one, or the
// listening socket failed (as it does when the process runs out of descriptors).
class LaunchPipeServer : public QObject
{
    Q_OBJECT
public:
    explicit LaunchPipeServer(const QString& name, QObject* parent = nullptr);
    ~LaunchPipeServer() override;

    // Starts listening, replacing a socket file left by a dead server; false while a live server
    // listens on the name.
    bool listen();
    // Stops listening and watching, and drops every open connection.
    void close();
    bool isListening() const;
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

    // A client that has sent no complete message within this time is dropped.
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }
    int readTimeoutMs() const { return m_readTimeoutMs; }
    // The connections open now, waiting for their message.
    int openConnections() const { return m_pending.size(); }

    // Whether peer runs as the same user as this process (its credentials from the kernel).
    static bool peerIsSameUser(QLocalSocket* peer);

signals:
    // The message's text: the bytes before the first NUL, at most kLaunchMessageSize of them.
    void messageReceived(QByteArray text);
    // A connection that gave no message: another user, too long, silent, closed early or
    // dropped for a newer one.
    void connectionRejected(QString reason);
    // The server had stopped (reason) and listens again.
    void listeningAgain(QString reason);

private:
    enum StartResult { Started, OtherServer, StartFailed };
    StartResult startServer();
    void dropServer();
    bool ownsSocketFile() const;
    void watch();
    void onNewConnection();
    void dropOldest();
    void onReadyRead(QLocalSocket* socket);
    void finish(QLocalSocket* socket, bool deliver, const QString& reason);

    struct Pending {
        QByteArray data;
        QTimer* timer = nullptr;
        quint64 serial = 0;  // the order of arrival
    };

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
    QTimer* m_watch = nullptr;
    // The socket file the server made (device and inode), to tell it from one put in its place.
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    QHash<QLocalSocket*, Pending> m_pending;
    quint64 m_nextSerial = 0;
    int m_readTimeoutMs = kLaunchReadTimeoutMs;
};

}  // namespace osplat
