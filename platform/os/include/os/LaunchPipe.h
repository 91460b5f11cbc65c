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

// The server side. It lives on the thread that creates it and serves any number of clients at
// once, so one client that stalls holds up nobody else.
class LaunchPipeServer : public QObject
{
    Q_OBJECT
public:
    explicit LaunchPipeServer(const QString& name, QObject* parent = nullptr);
    ~LaunchPipeServer() override;

    // Starts listening, replacing a socket file left by a dead server; false while a live server
    // listens on the name.
    bool listen();
    void close();
    bool isListening() const;
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

    // A client that has sent no complete message within this time is dropped.
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }
    int readTimeoutMs() const { return m_readTimeoutMs; }

    // Whether peer runs as the same user as this process (its credentials from the kernel).
    static bool peerIsSameUser(QLocalSocket* peer);

signals:
    // The message's text: the bytes before the first NUL, at most kLaunchMessageSize of them.
    void messageReceived(QByteArray text);
    // A connection that gave no message: another user, too long, silent or closed early.
    void connectionRejected(QString reason);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void finish(QLocalSocket* socket, bool deliver, const QString& reason);

    struct Pending {
        QByteArray data;
        QTimer* timer = nullptr;
    };

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, Pending> m_pending;
    int m_readTimeoutMs = 5000;
};

}  // namespace osplat
