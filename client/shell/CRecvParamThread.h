#pragma once
// The launch socket's server on a thread of its own: every message from a launcher becomes a
// launch map, handed to the GUI thread by a queued signal.
#include <QMap>
#include <QString>
#include <QThread>

class CRecvParamThread : public QThread
{
    Q_OBJECT
public:
    explicit CRecvParamThread(QObject* parent = nullptr);
    ~CRecvParamThread() override;

    // The socket's name ("Talvane" unless a test sets another before start).
    void setPipeName(const QString& name) { m_pipeName = name; }
    QString pipeName() const { return m_pipeName; }
    // A silent client is dropped after this time.
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }

    // Ends the server's event loop and waits for the thread: the socket is closed in its own
    // thread, never by terminating the thread.
    void stop();

    // After start: whether the server came up (false until known).
    bool isServing() const { return m_serving.loadAcquire() == 1; }
    // Blocks until the server is up or failed; true when up.
    bool waitServing(int timeoutMs);

signals:
    void sig_joinMeetingParams(QMap<QString, QString> params);

protected:
    void run() override;

private:
    QString m_pipeName = QStringLiteral("Talvane");
    int m_readTimeoutMs;  // the launch socket's own bound unless a test sets another
    QAtomicInt m_serving{0};  // 0 unknown, 1 up, -1 failed
};
