#pragma once
// A small meeting web service of our own for the tests and the demo: it answers every request of
// the client over HTTP (or HTTPS) on 127.0.0.1 from a JSON data set, checks the sign-in and
// certificate encryption with its own key pair, and can be told to fail in the ways a real
// service does. Whatever a peer sends, what it keeps is bounded (see Limits): requests, sessions,
// tokens, issued keys, lives and connections all have a cap and a lifetime.
#include <functional>
#include <limits>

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
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;
class QTimer;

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
    QString peer;        // the address the request came from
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

// What the service keeps and how long it waits. The defaults suit the demo; tests shorten them.
struct Limits {
    int maxHeaderBytes = 16 * 1024;         // request line and header fields together
    int maxBodyBytes = 64 * 1024;           // larger bodies are refused with 413 before they arrive
    int maxFieldBlocks = 4;                 // RSA blocks one encrypted field may hold
    int requestTimeoutMs = 10 * 1000;       // a connection has this long to deliver its request
    int lingerMs = 2 * 1000;                // a refused peer may read the refusal this long
    // Past maxConnections one connection makes room: a refused one first, then the one that has
    // waited longest for its request head; one with its whole head is the last to go.
    int maxConnections = 256;
    // Once connections run short (half of maxConnections open), a connection that has not
    // delivered its whole head in this long is closed: a client's head comes in one piece.
    int headTimeoutMs = 2 * 1000;
    int keptRequests = 64;                  // how many of the latest requests requests() returns
    qint64 sessionLifetimeMs = 2 * 3600 * 1000LL;      // since the session was last used
    qint64 guestTokenLifetimeMs = 24 * 3600 * 1000LL;  // room tokens issued without a session
    qint64 issuedKeyLifetimeMs = 10 * 60 * 1000LL;     // keys of the certificate exchange
    int maxSessions = 1024;
    // Sessions one account keeps; its own oldest makes room, never another account's.
    int maxSessionsPerAccount = 16;
    // Wrong passwords slow down the next sign-ins of that account and of that peer: the answer
    // waits signInDelayMs after one failure, twice as long after each further one, at most
    // maxSignInDelayMs. A correct sign-in clears both; failures are forgotten after
    // signInFailureMemoryMs without one.
    int signInDelayMs = 100;
    int maxSignInDelayMs = 5 * 1000;
    qint64 signInFailureMemoryMs = 15 * 60 * 1000LL;
    // Accounts and peers whose failures are remembered, and sign-ins waiting for their answer.
    // A sign-in that would wait is refused (503) without its password being checked while one
    // of the same account or from the same peer waits, or while maxDelayedSignIns wait: asking
    // many at once does not get round the wait.
    int maxFailureRecords = 4096;
    int maxDelayedSignIns = 256;
    int maxTokens = 4096;
    int maxIssuedKeys = 1024;
    int maxCreatedLives = 256;
    // Calls placed through invite_device: how many are kept, and how long after they were placed.
    int maxCalls = 1024;
    qint64 callLifetimeMs = 3600 * 1000LL;
};

// Entries that lapse at a time of their own. The map never holds more than its capacity: the
// entry that would lapse first (the oldest of those) makes room for a new one.
template <typename V>
class ExpiringMap {
public:
    struct Entry {
        V value;
        qint64 expiresAt;
        quint64 order;   // insertion order
    };

    void setCapacity(int capacity) { m_capacity = capacity < 1 ? 1 : capacity; }
    int size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

    // The entries the predicate names that have not lapsed.
    template <typename Pred>
    int countIf(qint64 now, Pred pred)
    {
        dropLapsed(now);
        int n = 0;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            if (pred(it.key(), it.value()))
                ++n;
        return n;
    }

    // Removes, of the entries the predicate names, the one that would lapse first; false when
    // the predicate names none.
    template <typename Pred>
    bool removeFirstToLapse(Pred pred)
    {
        auto first = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (pred(it.key(), it.value())
                && (first == m_entries.end() || it->expiresAt < first->expiresAt
                    || (it->expiresAt == first->expiresAt && it->order < first->order)))
                first = it;
        if (first == m_entries.end())
            return false;
        m_entries.erase(first);
        return true;
    }

    void remove(const QString& key) { m_entries.remove(key); }

    void insert(const QString& key, const V& value, qint64 expiresAt, qint64 now)
    {
        dropLapsed(now);
        while (m_entries.size() >= m_capacity) {
            auto first = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->expiresAt < first->expiresAt || (it->expiresAt == first->expiresAt && it->order < first->order))
                    first = it;
            m_entries.erase(first);
        }
        m_entries.insert(key, Entry{value, expiresAt, m_nextOrder++});
    }

    // The entry while it has not lapsed, else null (a lapsed entry is dropped).
    Entry* find(const QString& key, qint64 now)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return nullptr;
        if (it->expiresAt <= now) {
            m_entries.erase(it);
            return nullptr;
        }
        return &it.value();
    }

    void dropLapsed(qint64 now)
    {
        removeIf(now, [](const QString&, const Entry&) { return false; });
    }

    // Drops the lapsed entries and those the predicate names.
    template <typename Pred>
    void removeIf(qint64 now, Pred pred)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->expiresAt <= now || pred(it.key(), it.value()))
                it = m_entries.erase(it);
            else
                ++it;
        }
    }

private:
    QHash<QString, Entry> m_entries;
    int m_capacity = std::numeric_limits<int>::max();
    quint64 m_nextOrder = 0;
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

    // Caps and lifetimes; set before start() or between requests.
    void setLimits(const Limits& limits);
    Limits limits() const { return m_limits; }
    // The clock of sessions, tokens, keys and connection deadlines, in milliseconds (the wall
    // clock by default); tests move it instead of waiting.
    void setClock(std::function<qint64()> msNow);

    // The latest requests, at most Limits::keptRequests of them, oldest first.
    QList<ReceivedRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // Closes the connections whose time is up: those that have not delivered a whole request
    // within Limits::requestTimeoutMs, and refused ones past their linger time. A timer of the
    // service calls it; tests call it after moving the clock.
    void closeLapsedConnections();

    // What the service holds now, for tests and logs.
    int openConnections() const { return m_connections.size(); }
    int sessionCount() const { return m_sessions.size(); }
    int tokenCount() const { return m_tokens.size(); }
    // How long the answer to the next sign-in of this account from this peer would wait, by the
    // wrong passwords remembered for either.
    int signInDelay(const QString& email, const QString& peer);
    // Sign-ins waiting for their answer.
    int delayedSignIns() const { return m_delayedSignIns; }
    int issuedKeyCount() const { return m_issuedKeys.size(); }
    int createdLiveCount() const { return m_createdLives.size(); }
    // RSA blocks decrypted so far; a field over the block limit adds none.
    qint64 decryptedBlocks() const { return m_decryptedBlocks; }

    // Calls placed through invite_device. A call starts with the status that the data set's
    // "invite_outcomes" gives its address (0, ringing, when it names none); the status request
    // reports it until a test moves it on as the callee would (1 joined, 2 failed).
    // False when no such call is kept.
    bool setCallStatus(const QString& callId, int status);
    // The status of a kept call; -1 when there is none.
    int callStatus(const QString& callId);
    // The address a kept call was placed to; empty when there is none.
    QString callAddress(const QString& callId);
    int callCount() const { return m_calls.size(); }

    // ---- live streams ----
    // Where the lives' streams are pushed and played: the RTMP application address (a publish
    // and play address is this + "/" + the stream name, the room's id) and the HLS folder address
    // (empty: no HLS is offered). By default rtmp://127.0.0.1/live and no HLS; tests point them
    // at their own server.
    void setLiveServer(const QString& rtmpBase, const QString& hlsBase);

    // The service's parsers on bytes, as it applies them to a connection's request; they let the
    // fuzz target reach them without a socket.
    // A request head (request line and fields, up to and with the blank line that ends them): 0
    // when it is sound, else the status the connection is refused with.
    int checkRequestHead(const QByteArray& head);
    // A form body's pairs in order, '+' read as a space and percent escapes as UTF-8.
    static Params decodeFormBody(const QByteArray& body);
    // One encrypted form field (Base64 of RSA blocks under the service key) as the sign-in and
    // certificate requests read it: null when it holds more than Limits::maxFieldBlocks blocks.
    QString decryptedField(const QString& base64) { return decryptField(base64); }
    // The answer the service gives a whole request, without a sign-in's wait (null when no route
    // takes its path, or when it is refused as busy).
    QJsonObject answerFor(const ReceivedRequest& request);

signals:
    void requestReceived(const meetingservice::ReceivedRequest& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json;charset=UTF-8";
    };
    // The player page a live's preview opens: the stream's play address, for a player or
    // ffplay to take up.
    static QByteArray playerPage(const ReceivedRequest& request);
    // The page the invitation link (/j?id=<room>) opens: the room's name and how to join it;
    // status is set to 404 for a room the service does not know.
    QByteArray invitationPage(const ReceivedRequest& request, int* status) const;
    // A room's live stream: its play, push (with a fresh key) and HLS (empty without an HLS
    // server) addresses.
    struct StreamAddresses {
        QString play;
        QString publish;
        QString hls;
    };
    StreamAddresses streamAddresses(const QString& roomId) const;

    // One connection from its acceptance until its request is complete, or, once refused,
    // until its peer has had time to read the refusal.
    struct Connection {
        QByteArray buffer;
        qint64 deadline = 0;      // clock time at which it is closed
        quint64 order = 0;        // acceptance order, the oldest goes first when there are too many
        qint64 acceptedAt = 0;
        bool lingering = false;   // refused: what still comes in is read and dropped
        int bodyStart = -1;       // set once the head is complete and valid
        int contentLength = 0;
        QByteArray method;
        QByteArray target;
        QString contentType;
    };

    // A session signed in with the password; used keeps it alive.
    struct Session {
        QString email;
    };
    // A room token: one of a session lives as long as the session, a guest's for its own time.
    struct Token {
        QString sessionId;
    };
    struct CreatedLive {
        QString id;
        QString token;   // the room token it was made with; the live ends with it
    };
    struct Call {
        QString roomId;
        QString userId;
        QString address;
        int status = 0;   // 0 ringing, 1 joined, other values failed
    };

    void accept(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    // Reads the head once it is complete; 0 when it is sound, else the status to refuse with.
    int parseHead(Connection& connection);
    void refuse(QTcpSocket* socket, int status);
    void dropConnection(QTcpSocket* socket);
    // The connection that makes room for a new one past Limits::maxConnections.
    QTcpSocket* connectionToClose() const;
    void finishRequest(QTcpSocket* socket, Connection& connection);
    void keep(const ReceivedRequest& request);
    void handle(QTcpSocket* socket, const ReceivedRequest& request);
    // Writes the answer; with close, the connection ends once it has gone out.
    void reply(QTcpSocket* socket, const Answer& answer, int trickleMs = 0, bool close = true);
    // delayMs: how long the answer waits (sign-ins after wrong passwords); -1 when it is refused
    // as busy.
    QJsonObject route(const ReceivedRequest& request, bool& found, int& delayMs);

    QJsonObject login(const QString& encryptedEmail, const QString& encryptedDigest, const QString& peer, int& delayMs);
    // One more wrong password of the account (when the data set has it) and of the peer.
    void countFailedSignIn(const QString& email, const QString& peer);
    // A waiting sign-in has been answered (or refused after all): its keys are free again.
    void endWait(const QStringList& keys);
    QJsonObject loginAnswer(const QJsonObject& user, const QString& sessionId);
    QJsonObject certificate(const QString& encrypted);
    QJsonObject roomParams(const QString& roomId);
    QJsonObject roomToken(const ReceivedRequest& request);
    QJsonObject createLive(const ReceivedRequest& request);
    QJsonObject destroyLive(const ReceivedRequest& request);
    // The invitation requests: a device of the data set invited into a room, a call placed to
    // an address, and the status of a placed call.
    QJsonObject inviteOutgoingDevice(const ReceivedRequest& request);
    QJsonObject inviteDevice(const ReceivedRequest& request);
    QJsonObject inviteStatus(const ReceivedRequest& request);
    QJsonObject findUserBy(const QString& key, const QString& value) const;
    QJsonObject findRoom(const QString& roomId) const;
    // Decrypts one Base64 field with the service key; null without decrypting when the field
    // holds more than Limits::maxFieldBlocks blocks.
    QString decryptField(const QString& base64);

    qint64 now() const { return m_clock(); }
    // True while the session has not lapsed; using it restarts its lifetime.
    bool useSession(const QString& sessionId);
    bool tokenValid(const QString& token);
    QString issueToken(const QString& sessionId);
    // Drops lapsed sessions, the tokens and lives that hung on them, and lapsed keys.
    void dropLapsed();

    QJsonObject m_data;
    QString m_servicePrivateKey;
    QString m_clientPublicKey;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    bool m_tls = false;
    QHash<QString, FailRule> m_failures;
    Limits m_limits;
    std::function<qint64()> m_clock;
    QTimer* m_sweepTimer = nullptr;
    QList<ReceivedRequest> m_requests;
    ExpiringMap<Session> m_sessions;          // session id -> who signed in
    ExpiringMap<int> m_accountFailures;       // email -> wrong passwords in a row
    ExpiringMap<int> m_peerFailures;          // peer address -> wrong passwords in a row
    int m_delayedSignIns = 0;
    QSet<QString> m_waitingSignIns;           // "account:" and "peer:" keys of the waiting ones
    QStringList m_newWaits;                   // the keys login() just took, for handle() to free
    ExpiringMap<Token> m_tokens;              // room token -> what it hangs on
    ExpiringMap<QString> m_issuedKeys;        // access key -> secret key from certificate answers
    QList<CreatedLive> m_createdLives;        // lives made through createUserLive, oldest first
    ExpiringMap<Call> m_calls;                // call id -> the call placed through invite_device
    QSet<QString> m_lockedRooms;
    QHash<QTcpSocket*, Connection> m_connections;
    quint64 m_nextConnection = 0;
    qint64 m_decryptedBlocks = 0;
    int m_serviceBlockSize = 0;
    int m_nextLive = 1;
    QString m_rtmpBase = QStringLiteral("rtmp://127.0.0.1/live");
    QString m_hlsBase;
    int m_nextCall = 1;
};

}  // namespace meetingservice

Q_DECLARE_METATYPE(meetingservice::ReceivedRequest)
