#pragma once
// A small meeting web service of our own for the tests and the demo: it answers every request of
// the client over HTTP (or HTTPS) on 127.0.0.1 from a JSON data set, checks the sign-in and
// certificate encryption with its own key pair, and can be told to fail in the ways a real
// service does.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace meetingservice {

using Params = QList<QPair<QString, QString>>;

// One request as it arrived.
struct ReceivedRequest {
    QString method;
    QString path;
    Params query;        // decoded, in arrival order
    QString contentType;
    QByteArray body;
    Params form;         // the body decoded as a form, for form posts
};

// How to answer a path instead of the normal answer. Several can be combined; they are applied
// in the order delay, HTTP status, not JSON, service code, missing key, wrong type.
struct FailRule {
    int delayMs = 0;
    int trickleMs = 0;         // the answer goes out one byte per this many milliseconds
    int httpStatus = 0;        // e.g. 500: the answer is that status with an empty body
    bool notJson = false;      // a body that is not JSON
    int serviceCode = 0;       // {"ret": code, "msg": ...}
    QString missingKey;        // dotted path of a member removed from the normal answer
    QString wrongTypeKey;      // dotted path of a member given a value of another type

    static FailRule delay(int ms) { FailRule r; r.delayMs = ms; return r; }
    static FailRule trickle(int ms) { FailRule r; r.trickleMs = ms; return r; }
    static FailRule status(int code) { FailRule r; r.httpStatus = code; return r; }
    static FailRule garbage() { FailRule r; r.notJson = true; return r; }
    static FailRule code(int ret) { FailRule r; r.serviceCode = ret; return r; }
    static FailRule missing(const QString& key) { FailRule r; r.missingKey = key; return r; }
    static FailRule wrongType(const QString& key) { FailRule r; r.wrongTypeKey = key; return r; }
};

class MeetingService : public QTcpServer {
    Q_OBJECT
public:
    explicit MeetingService(QObject* parent = nullptr);
    ~MeetingService() override;

    // The data set: users, rooms, meetings, devices, lives and the service's keys. False when the
    // text is not a JSON object.
    bool loadData(const QByteArray& json);
    bool loadDataFile(const QString& path);
    // The data set built into the program (the demo account).
    bool loadDemoData();
    QJsonObject data() const { return m_data; }

    // The key pair the client encrypts to and the client key the certificate answer is sealed to.
    void setKeys(const QString& servicePrivateKey, const QString& clientPublicKey);

    // Serve HTTPS with this certificate and key instead of plain HTTP.
    void setTls(const QList<QSslCertificate>& chain, const QSslKey& key);

    // Listens on 127.0.0.1 only; port 0 picks a free one.
    bool start(quint16 port = 0);
    QUrl baseUrl() const;

    void setFailure(const QString& path, const FailRule& rule);
    void clearFailures();

    QList<ReceivedRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const meetingservice::ReceivedRequest& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const ReceivedRequest& request);
    void reply(QTcpSocket* socket, const Answer& answer, int trickleMs = 0);
    QJsonObject route(const ReceivedRequest& request, bool& found);

    QJsonObject login(const QString& encryptedEmail, const QString& encryptedDigest);
    QJsonObject loginAnswer(const QJsonObject& user, const QString& sessionId);
    QJsonObject certificate(const QString& encrypted);
    QJsonObject roomParams(const QString& roomId);
    QJsonObject findUserBy(const QString& key, const QString& value) const;
    QJsonObject findRoom(const QString& roomId) const;
    bool sessionValid(const QString& sessionId) const { return m_sessions.contains(sessionId); }

    QJsonObject m_data;
    QString m_servicePrivateKey;
    QString m_clientPublicKey;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    bool m_tls = false;
    QHash<QString, FailRule> m_failures;
    QList<ReceivedRequest> m_requests;
    QHash<QString, QString> m_sessions;       // session id -> user email
    QHash<QString, QString> m_issuedKeys;     // access key -> secret key from certificate answers
    QSet<QString> m_lockedRooms;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_nextLive = 1;
    int m_nextCall = 1;
};

}  // namespace meetingservice

Q_DECLARE_METATYPE(meetingservice::ReceivedRequest)
