#pragma once
// A small meeting web service of our own for the tests and the demo: it answers every request of
// the client over HTTP (or HTTPS) on 127.0.0.1 from a JSON data set, checks the sign-in and
// certificate encryption with its own key pair, and can be told to fail in the ways a real
// service does. Whatever a peer sends, what it keeps is bounded (see Limits): requests, sessions,
// tokens, issued keys, lives and connections all have a cap and a lifetime. Each kept thing is
// someone's (an account's, an address's, a room's) and one owner holds at most its share:
// filling a store pushes out only the filler's own and what nobody uses, never what another uses
// (certificate keys aside, which a client needs for a moment only: see Limits).
// Who asks is checked on every request that changes a room or reads someone's data: by the
// session or room token the request carries, never by the address it comes from (see
// MeetingServiceRights.cpp and the README).
#include <functional>
#include <limits>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "BoundedFile.h"
#include "ExpiringMap.h"
#include "GuessThrottle.h"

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
// in the order pause, delay, HTTP status, not JSON, service code, missing key, wrong type.
struct FailRule {
    // The answer waits until releasePausedAnswers(): a test orders it after an event of its own
    // instead of after a time that a loaded machine may overrun.
    bool paused = false;
    int delayMs = 0;
    int trickleMs = 0;         // the answer goes out one byte per this many milliseconds
    int httpStatus = 0;        // e.g. 500: the answer is that status with an empty body
    bool notJson = false;      // a body that is not JSON
    int serviceCode = 0;       // {"ret": code, "msg": ...}
    QString missingKey;        // dotted path of a member removed from the normal answer
    QString wrongTypeKey;      // dotted path of a member given a value of another type

    static FailRule pause() { FailRule r; r.paused = true; return r; }
    static FailRule delay(int ms) { FailRule r; r.delayMs = ms; return r; }
    static FailRule trickle(int ms) { FailRule r; r.trickleMs = ms; return r; }
    static FailRule status(int code) { FailRule r; r.httpStatus = code; return r; }
    static FailRule garbage() { FailRule r; r.notJson = true; return r; }
    static FailRule code(int ret) { FailRule r; r.serviceCode = ret; return r; }
    static FailRule missing(const QString& key) { FailRule r; r.missingKey = key; return r; }
    static FailRule wrongType(const QString& key) { FailRule r; r.wrongTypeKey = key; return r; }
};

// How long a live outlasts its push once the push was seen and has gone. A pusher whose send
// failed reconnects after a back-off of about 8 s in all, and its new connection's publish step
// may take up to 5 s more; the RTMP server asks about a running push every 2 s. A push back
// within this is the same live going on, not a pusher gone (killed, crashed, cut off).
constexpr qint64 kLivePushGraceMs = 20 * 1000;

// What the service keeps and how long it waits. The defaults suit the demo; tests shorten them.
struct Limits {
    // A data set file must come whole within this (a named pipe nobody writes is refused after
    // it, not waited for); set before loadDataFile().
    int dataSetWaitMs = 10 * 1000;
    int maxHeaderBytes = 16 * 1024;         // request line and header fields together
    int maxBodyBytes = 64 * 1024;           // larger bodies are refused with 413 before they arrive
    int maxFieldBlocks = 4;                 // RSA blocks one encrypted field may hold
    int requestTimeoutMs = 10 * 1000;       // a connection has this long to deliver its request
    int lingerMs = 2 * 1000;                // a refused peer may read the refusal this long
    // Connections being read, at most maxConnections. Past it, the peer that has been slow the
    // longest makes room: of those without their whole head, the one accepted first, then of
    // those without their whole body, the one accepted first; never one accepted within graceMs
    // (a client's head may come a moment after its connection, or after a TLS handshake). Where
    // none may go, the newcomer waits up to newcomerWaitMs for its request (served if it comes
    // whole, given a place if one frees), at most maxWaitingConnections of them; then it is
    // refused. A peer made to go, or refused, is answered 503 (408 past requestTimeoutMs), never
    // closed in silence.
    int maxConnections = 256;
    int graceMs = 2 * 1000;
    int newcomerWaitMs = 1000;
    int maxWaitingConnections = 256;
    // Refused connections kept while their peers read the refusal (they hold no place among the
    // connections being read); past this many, the one refused first is closed.
    int maxRefusedConnections = 1024;
    // Once connections run short (half of maxConnections open), a connection that has not
    // delivered its whole request in this long is refused: a client's request comes in one piece.
    int headTimeoutMs = 2 * 1000;
    // The connections held in all (being read, waiting and refused) and the held answers never
    // take more descriptors than the process may open (RLIMIT_NOFILE, less those open at start()
    // and a spare): the refused that linger give way first, then the waiting, then places. Where
    // the rest of the process takes more than its spare, connections are closed to free some.
    int keptRequests = 64;                  // how many of the latest requests requests() returns
    qint64 sessionLifetimeMs = 2 * 3600 * 1000LL;      // since the session was last used
    qint64 guestTokenLifetimeMs = 24 * 3600 * 1000LL;  // room tokens issued without a session
    qint64 issuedKeyLifetimeMs = 10 * 60 * 1000LL;     // keys of the certificate exchange
    int maxSessions = 1024;
    // Sessions one account keeps; its own oldest makes room, never another account's.
    int maxSessionsPerAccount = 16;
    // Wrong guesses, of a sign-in password or of a room's meeting password, slow down the guesser
    // (the peer): its next answer waits guessDelayMs after one wrong guess, twice as long after
    // each further one, at most maxGuessDelayMs; they are forgotten after guessMemoryMs without
    // one. Whatever the address, one account or room is judged at most targetGuessesPerSecond
    // times a second (half of them for guessers with no wrong guess remembered): a guess waits
    // for its turn at most maxTargetGuessDelayMs, and is refused unjudged (kTooManyTries) when
    // none is free by then. A peer that gave the account's or room's secret right keeps a lane
    // of its own for trustedGuesserMs: strangers taking the turns do not keep the owner out.
    int guessDelayMs = 100;
    int maxGuessDelayMs = 5 * 1000;
    int targetGuessesPerSecond = 10;
    int maxTargetGuessDelayMs = 1000;
    qint64 guessMemoryMs = 15 * 60 * 1000LL;
    qint64 trustedGuesserMs = 30LL * 24 * 3600 * 1000;
    // Guessers, turns and trusted peers remembered (each), and guesses whose answers are held. A
    // guess that would wait is refused unjudged while another of the same peer at the same
    // secret waits (one held at another account or room never refuses it), or while
    // maxHeldGuesses wait (a trusted peer's excepted): asking many at once does not get round
    // the wait.
    int maxGuessRecords = 4096;
    int maxHeldGuesses = 256;
    // Peers trusted at one account or room: its own oldest makes room, never another's.
    int maxTrustedGuessersPerSecret = 64;
    // Room tokens: at most maxTokens in all. A token is its account's (one asked with a session,
    // or tied to one) or else the address's it was issued to: one account holds at most
    // maxTokensPerAccount (those tied to its sessions among them), one address
    // maxTokensPerAddress, and past that its own make room. Guests' tokens (the addresses') hold at most maxGuestTokens of the places together: the
    // rest are the accounts', so that a sign-in never waits for a place that guests hold, from
    // however many addresses they ask. Guests' tokens that have shown nothing yet (no session,
    // no meeting password, no request their room let them make) are at most maxUnprovenTokens
    // and make room among themselves. A token is in use while a request carried it (or it was
    // issued) within tokenIdleMs, or while a live made with it runs; when every place (of all,
    // or of the guests' for a guest) is taken, tokens that showed nothing go first, then those
    // not in use, then the asker's own, never another's in use: else the new one is refused.
    // One address is given at most tokensPerAddress guest tokens in a burst, then one each
    // tokenIntervalMs.
    int maxTokens = 4096;
    int maxTokensPerAccount = 256;
    int maxTokensPerAddress = 64;
    int maxGuestTokens = 3584;
    int maxUnprovenTokens = 2048;
    qint64 tokenIdleMs = 2 * 3600 * 1000LL;
    int tokensPerAddress = 100;
    int tokenIntervalMs = 100;
    // Keys of the certificate exchange: at most maxIssuedKeys in all, each the address's it was
    // issued to, one address holding at most maxIssuedKeysPerAddress; past that its own oldest
    // makes room. With every place taken, the oldest key of the address holding the most makes
    // room, never one of an address that holds fewer than the asker will: a client needs its
    // key only until its token request right after, and however many addresses flood the
    // exchange, a newcomer gets a key, and the one key a client holds goes only after those of
    // every address holding more (of addresses holding one each, the oldest goes first).
    int maxIssuedKeys = 1024;
    int maxIssuedKeysPerAddress = 16;
    // Lives made through createUserLive, in all and in one room. A live runs until it is ended or
    // its token goes: only its maker's own (by account, or by token for a guest) make room for a
    // new one, or for a host of the room the room's own (he may end them), else the new one is
    // refused. Within the room's share one maker (not a host of the room) holds at most
    // maxLivesPerMaker, its own oldest making room.
    int maxCreatedLives = 256;
    int maxLivesPerRoom = 16;
    int maxLivesPerMaker = 4;
    // A live whose push the RTMP server was seen with (a publish or an update it let through,
    // or its report that the push ended) is ended, as its maker would end it, once no push was
    // seen for longer than this: no client pushes it any more. A live never pushed is let be. A
    // server that asks on_publish must ask on_update too, more often than this, or a push that
    // runs is taken for one gone.
    qint64 livePushGraceMs = kLivePushGraceMs;
    // Calls placed through invite_device: how many are kept, in all and in one room, and how long
    // after they were placed. Calls that have failed make room first, then the caller's own;
    // one ringing or joined of another caller never does, but for a host of the room the room's
    // users' calls (not another host's) go before his own. Within the room's share one caller
    // (not a host of the room) holds at most maxCallsPerMaker, its own failed and then its oldest
    // making room.
    int maxCalls = 1024;
    int maxCallsPerRoom = 64;
    int maxCallsPerMaker = 16;
    qint64 callLifetimeMs = 3600 * 1000LL;
};

class MeetingService : public QTcpServer {
    Q_OBJECT
public:
    explicit MeetingService(QObject* parent = nullptr);
    ~MeetingService() override;

    // The data set: users, rooms, meetings, devices, lives and the service's keys. False, with
    // the data set kept as it was, when the text is not a JSON object, a field the service reads
    // holds another kind of value (a password that is a number, an account's id that is no whole
    // number, an id past what the answers tell exactly), an account has no password or no user
    // id, two rooms (two accounts) have one id (one e-mail address or one user id), or the
    // service's private key or the client's public key is missing, no RSA key in PEM, no valid
    // key or too small (see RsaKeyCheck.h): loadError() says which. A file is read only up to
    // kMaxStartFileBytes, and a larger one refused, as is one that does not come whole within
    // Limits::dataSetWaitMs (a named pipe nobody writes).
    bool loadData(const QByteArray& json);
    bool loadDataFile(const QString& path);
    // Why the last load failed; empty after one that succeeded.
    QString loadError() const { return m_loadError; }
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
    // Forgets the rules; answers already paused stay paused until released.
    void clearFailures();
    // Answers paused by FailRule::pause() and not yet released.
    int pausedAnswers() const { return m_pausedAnswers.size(); }
    // Sends the paused answers, in the order they were paused, as the rest of their rule asks.
    void releasePausedAnswers();
    // Bytes that peers sent behind requests whose answers are still on their way (pipelined
    // requests the service has received but reads only once the answer before them is out).
    qint64 bytesBehindPendingAnswers() const;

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
    // Connections held, refused ones lingering included, and of them the refused ones.
    int openConnections() const { return m_connections.size(); }
    int refusedConnections() const { return m_refusedCount; }
    // Connections accepted since the start.
    quint64 acceptedConnections() const { return m_nextConnection; }
    int sessionCount() const { return m_sessions.size(); }
    int tokenCount() const { return m_tokens.size(); }
    // How long the answer to the next sign-in from this peer would wait by the wrong passwords
    // remembered for the peer (the account's turns aside).
    int signInDelay(const QString& peer);
    // The same for the next meeting-password check from this peer.
    int roomPasswordDelay(const QString& peer);
    // Guesses whose answers are held now (each holds its peer's turn).
    int heldGuesses() const { return m_waitingGuessers.size(); }
    // Answers the held guesses whose wait is over. A timer of the service calls it; tests call it
    // after moving the clock.
    void releaseDueAnswers();
    int issuedKeyCount() const { return m_issuedKeys.size(); }
    int createdLiveCount() const { return m_createdLives.size(); }
    // RSA blocks decrypted so far; a field over the block limit adds none.
    qint64 decryptedBlocks() const { return m_decryptedBlocks; }

    // Calls placed through invite_device, each in its room (the first kept of that id when
    // several rooms hold one). A call starts with the status that the data set's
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
    // The answer the service gives a whole request, without a guess's wait (null when no route
    // takes its path, or when it is refused as busy).
    QJsonObject answerFor(const ReceivedRequest& request);
    // The RTMP server's question before a stream is published (POST /rtmp/on_publish, nginx-rtmp's
    // on_publish: a form of the stream's name, its application and the publish address's query,
    // key=...): the status of the answer, 200 where the name is a room's stream and the key that
    // of a live of the room made here and still running, else 403 (also for a question that
    // comes from anywhere but the loopback, or not as a POST).
    int publishCheck(const ReceivedRequest& request);
    // The RTMP server's question while a stream runs (POST /rtmp/on_update, nginx-rtmp's
    // on_update every notify_update_timeout, with the fields of on_publish): for a push, the
    // answer of publishCheck, so that a push whose live has ended is dropped (403); 200 for a
    // player.
    int updateCheck(const ReceivedRequest& request);

signals:
    void requestReceived(const meetingservice::ReceivedRequest& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json;charset=UTF-8";
        bool noStore = false;  // a page of someone's own data: no browser or proxy keeps it
        bool headOnly = false; // the answer to HEAD: the fields GET would have, without the body
    };
    // The player page a live's preview opens: the stream's play address, for a player or
    // ffplay to take up.
    static QByteArray playerPage(const ReceivedRequest& request);
    // The page the invitation link (/j?id=<room>) opens: the room's name and how to join it;
    // status is set to 404 for a room the service does not know.
    QByteArray invitationPage(const ReceivedRequest& request, int* status) const;
    // The page the meeting settings button opens (/my_admin or /cluster_admin, ?sso=<session>):
    // the session's account and its own rooms, read-only; status is set to 403 for a session
    // that is missing, unknown or lapsed, and the page then shows no account.
    QByteArray adminPage(const ReceivedRequest& request, int* status);
    // A room's live stream: its play, push (with a fresh key) and HLS (empty without an HLS
    // server) addresses.
    struct StreamAddresses {
        QString play;
        QString publish;
        QString hls;
        QString key;  // the stream key in the push address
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
        bool waiting = false;     // accepted past the places: refused at deadline unless one frees
        int served = 0;           // requests of this connection answered before (pipelined)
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
    // Besides what it hangs on, it keeps what its holder has shown: the password rooms it may
    // enter. A guest's token is tied to a session once a request carries both; from then on it
    // acts for that session's account.
    struct Token {
        QString sessionId;     // empty for a guest's
        QString roomId;        // the room it was asked for (an app road's: the first it is shown with); empty for a sign-in's
        QString peer;          // the address it was issued to
        qint64 issuedAt = 0;
        QStringList admitted;  // password rooms whose password its holder has shown
        bool acted = false;    // it made a request its room let it make
        qint64 usedAt = 0;     // when a request last carried it (its issue until one does)
        bool carried = false;  // a request has carried it since its issue
    };
    struct CreatedLive {
        QString id;
        QString roomId;
        QString token;     // the room token it was made with; the live ends with it
        QString account;   // the account that token acted for; empty for a guest
        QString key;       // the stream key of its push address: it, and no other, publishes
        qint64 pushSeenAt = -1;  // when the RTMP server last told of its push; -1: never pushed
    };
    struct Call {
        QString callId;
        QString roomId;
        QString userId;
        QString address;
        int status = 0;    // 0 ringing, 1 joined, other values failed
        QString account;   // who placed it: the account its token acted for (empty for a guest),
        QString token;     // and the token it was placed with
    };
    // Who asks, as far as the request shows it: the account of its session or of its token, and
    // its token's entry while the token is valid (the pointer holds until a token is issued).
    struct Asker {
        QString account;
        Token* token = nullptr;
        QString tokenId;
    };
    // What a room's owner and hosts may always do, and others only where the room allows it.
    enum class RoomRight {
        SeeLives,        // read the room's lives: any member
        Lock,            // lock and unlock: the owner and hosts only
        Live,            // make, end and publish lives: users too where is_user_have_liver
        InviteDevices,   // invite devices and call addresses: users too where is_user_invite_device_on
    };
    // How route() leaves a request that owes a guess's wait: its answer is held holdMs, taking
    // the turn waitKey; busy when it is refused (503) instead.
    struct Hold {
        int holdMs = 0;
        QString waitKey;
        bool busy = false;
    };
    // What a connection whose request is being answered sent behind that request, and how many
    // of its requests that answer makes.
    struct Pipelined {
        QByteArray rest;
        int served = 0;
    };
    // An answer held back while its guess waits, until dueAt on the service's clock.
    struct HeldAnswer {
        QPointer<QTcpSocket> socket;
        Answer answer;
        FailRule rule;
        QString waitKey;
        qint64 dueAt = 0;
    };
    // An answer paused by its failure rule until the test releases it.
    struct PausedAnswer {
        QPointer<QTcpSocket> socket;
        Answer answer;
        FailRule rule;  // the rest of the rule, applied on release
    };
    using Handler = QJsonObject (MeetingService::*)(const ReceivedRequest&);

    void accept(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    // Whether a Host field names the service: its address (or localhost) and its port.
    bool isOwnHost(const QByteArray& host) const;
    // Whether a request may change something or tell someone's data: all but the pages a link
    // opens in a browser.
    static bool isStateChanging(const QByteArray& method, const QByteArray& target);
    // Whether a browser says the request comes from a page of another site: its Origin (else its
    // Referer) is not the service's own, or its fetch metadata says cross-site or same-site.
    bool isForeignSource(bool haveOrigin, const QByteArray& origin, const QByteArray& referer,
                         const QByteArray& fetchSite) const;
    // Reads the head once it is complete; 0 when it is sound, else the status to refuse with.
    int parseHead(Connection& connection);
    void refuse(QTcpSocket* socket, int status);
    void dropConnection(QTcpSocket* socket);
    // Forgets the connection (its socket is another's concern now).
    void forget(QTcpSocket* socket);
    // Gives the places that have freed to the waiting connections, the one accepted first first.
    void seatWaiting();
    // Connections being read that hold a place (neither refused nor waiting).
    int seatedConnections() const;
    // Whether the buffer's head, not yet whole, is already not HTTP framing we take (a bare LF
    // line end, a first byte that cannot start a method): refused at once, not at its time-out.
    static bool isBadPartialHead(const QByteArray& buffer);
    // The caps of connections held, fitted to the descriptors the process may open.
    void fitToDescriptors();
    // Qt stopped accepting after an error of accept(): it goes on shortly.
    void onAcceptError(QAbstractSocket::SocketError error);
    // Where the rest of the process has taken the descriptors the caps counted on, so that hardly
    // any is free, closes connections (the refused that linger first, then the oldest, told 503)
    // until a few are: accept() goes on then. closeLapsedConnections() calls it.
    void freeDescriptors();
    // The connection that makes room for a new one past Limits::maxConnections: the slowest
    // past its grace (without a head before without a body); null when there is none.
    QTcpSocket* connectionToClose() const;
    // The refused connection that goes first when too many linger.
    QTcpSocket* oldestRefused() const;
    // Reads what a connection without its whole head has received but the service not yet
    // taken; true when that completed its request (or ended it), so that it is no longer one
    // to make room.
    bool takeWaitingBytes(QTcpSocket* socket);
    void finishRequest(QTcpSocket* socket, Connection& connection);
    // Starts reading a connection: a newly accepted one, or one whose pipelined request follows
    // the answer just written.
    void readConnection(QTcpSocket* socket, Connection connection);
    void keep(const ReceivedRequest& request);
    void handle(QTcpSocket* socket, const ReceivedRequest& request);
    // Sends the answer as the failure rule asks (once released, after its delay, a byte at a time).
    void deliver(QTcpSocket* socket, const Answer& answer, const FailRule& rule);
    // Writes the answer; with close, the connection ends once it has gone out, unless the peer
    // sent another request behind the one answered: that one is read next.
    void reply(QTcpSocket* socket, const Answer& answer, int trickleMs = 0, bool close = true);
    // The handler of a path; null when no route takes it.
    static Handler handlerFor(const QString& path);
    // The answer to a request, and in m_hold whether it owes a wait.
    QJsonObject route(const ReceivedRequest& request, bool& found);

    // ---- guesses (MeetingServiceAccounts.cpp) ----
    // Before a guess is judged: the wait it owes (none while the secret's turns are free and the
    // peer has no wrong guesses) is set in m_hold with the peer's turn; false, judging nothing,
    // when the secret has no turn free in time, while a guess at the same secret from the same
    // peer waits, or while Limits::maxHeldGuesses do (the answer is then tooManyTries()).
    // madeUp: the target is no account (its turns are kept apart, see GuessThrottle::takeTurn).
    bool takeGuessTurn(GuessThrottle& throttle, const QString& kind, const QString& peer, const QString& target,
                       bool madeUp = false);
    // A held guess has been answered (or refused after all): its turn is free again.
    void endWait(const QString& waitKey);

    // ---- accounts and tokens (MeetingServiceAccounts.cpp) ----
    QJsonObject signIn(const ReceivedRequest& request);
    QJsonObject signInBySession(const ReceivedRequest& request);
    QJsonObject refreshSession(const ReceivedRequest& request);
    QJsonObject certificateRequest(const ReceivedRequest& request);
    QJsonObject appToken(const ReceivedRequest& request);
    QJsonObject login(const QString& encryptedEmail, const QString& encryptedDigest, const QString& peer);
    QJsonObject loginAnswer(const QJsonObject& user, const QString& sessionId);
    // The keys it issues are peer's (Limits::maxIssuedKeysPerAddress).
    QJsonObject certificate(const QString& encrypted, const QString& peer);
    QJsonObject findUserBy(const QString& key, const QString& value) const;
    // Decrypts one Base64 field with the service key; null without decrypting when the field
    // holds more than Limits::maxFieldBlocks blocks.
    QString decryptField(const QString& base64);

    // ---- rooms (MeetingServiceRooms.cpp) ----
    QJsonObject roomParamsRequest(const ReceivedRequest& request);
    QJsonObject roomToken(const ReceivedRequest& request);
    QJsonObject roomPasswordCheck(const ReceivedRequest& request);
    QJsonObject roomLock(const ReceivedRequest& request);
    QJsonObject invitedList(const ReceivedRequest& request);
    QJsonObject version(const ReceivedRequest& request);
    QJsonObject userDefined(const ReceivedRequest& request);
    QJsonObject roomParams(const QString& roomId);
    QJsonObject findRoom(const QString& roomId) const;
    // Whether digest is the room's meeting password as the client sends it (its MD5, hex).
    static bool isRoomPassword(const QJsonObject& room, const QString& digest);

    // ---- lives and invitations (MeetingServiceLives.cpp) ----
    QJsonObject createLive(const ReceivedRequest& request);
    QJsonObject destroyLive(const ReceivedRequest& request);
    QJsonObject roomLives(const ReceivedRequest& request);
    QJsonObject defaultPublishUrl(const ReceivedRequest& request);
    // The invitation requests: the site's devices and the invitation kinds, a device of the data
    // set invited into a room, a call placed to an address, and the status of a placed call.
    QJsonObject searchDevices(const ReceivedRequest& request);
    QJsonObject enumBitData(const ReceivedRequest& request);
    QJsonObject inviteTypes(const ReceivedRequest& request);
    QJsonObject inviteOutgoingDevice(const ReceivedRequest& request);
    QJsonObject inviteDevice(const ReceivedRequest& request);
    QJsonObject inviteStatus(const ReceivedRequest& request);
    // Whether the asker placed the call: by the account it acted for, or by the token.
    bool isCaller(const Call& call, const Asker& asker) const;
    // The first kept call of this id, in whichever room; null when there is none.
    Call* keptCall(const QString& callId);

    // ---- who asks and what they may do (MeetingServiceRights.cpp) ----
    qint64 now() const { return m_clock(); }
    // True while the session has not lapsed; using it restarts its lifetime.
    bool useSession(const QString& sessionId);
    // The account of a session that has not lapsed (using it); empty otherwise.
    QString sessionAccount(const QString& sessionId);
    // The entry of a token that has not lapsed (using its session); null otherwise.
    Token* validToken(const QString& token);
    // The account a token acts for: its session's; empty for a guest's.
    QString tokenAccount(const Token& token);
    // A valid guest token that comes with a valid session is tied to it: its holder showed both.
    void tieToken(const QString& tokenId, const QString& sessionId);
    // Who asks with this token, and this session when the request carries one (the session's
    // account comes first; the token is tied to it as above).
    Asker askerOf(const QString& tokenId, const QString& sessionId = QString());
    // Whether the account owns the room or hosts a meeting in it.
    bool isRoomHost(const QString& account, const QJsonObject& room) const;
    // Whether the asker may act as a member of the room: it has no password, or the asker hosts
    // it, or the asker's token was admitted to it.
    bool isAdmitted(const Asker& asker, const QJsonObject& room) const;
    bool mayAct(RoomRight right, const Asker& asker, const QJsonObject& room) const;
    // The start of a request made with a room token: its asker and its room, and an empty object
    // when the asker may act there; else the refusal (a token not valid, no such room, no right).
    QJsonObject checkRoomRight(const QString& tokenId, const QString& roomId, RoomRight right, Asker& asker, QJsonObject& room);
    // The token of a sign-in: it acts for the session and ends with it.
    QString issueToken(const QString& sessionId);
    // A token of the join roads (room token, app token), asked from peer for the room (or for
    // none): a guest's when sessionId is empty. It is admitted to the room when its asker showed
    // the password with it. Null when the address has had its share of guest tokens
    // (Limits::tokensPerAddress) for now.
    QString issueJoinToken(const QString& sessionId, const QString& roomId, const QString& peer, bool passwordShown = false);
    // Keeps a new token and names it; null when every place is held by others' tokens in use
    // (see Limits::maxTokens for what makes room).
    QString storeToken(const Token& entry, qint64 expiresAt);
    // Whether a guest's token has shown anything: a session, a meeting password, a request its
    // room let it make. Tokens that have not make room among themselves.
    static bool isProven(const Token& token);
    // Whether a kept token is a guest's (its address's), not an account's.
    static bool isGuestToken(const QString& key, const ExpiringMap<Token>::Entry& entry);
    // Whose a token is: its session's account ("account:<email>"), else the address it was
    // issued to ("address:<peer>").
    QString tokenOwner(const Token& token);
    // A guest token without a room takes the first room it is shown with; a token with a room
    // keeps it, whatever later requests name.
    void bindToRoom(Token* token, const QString& roomId);
    // Drops lapsed sessions, the tokens and lives that hung on them, and lapsed keys.
    void dropLapsed();

    QJsonObject m_data;
    QString m_loadError;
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
    GuessThrottle m_signInGuesses;            // guesser: peer address; target: account
    GuessThrottle m_roomGuesses;              // guesser: peer address; target: room id
    QSet<QString> m_waitingGuessers;          // the turns ("<kind>:<peer>\n<secret>") of held guesses
    Hold m_hold;                              // set by route() for the request it handles
    QList<HeldAnswer> m_heldAnswers;          // in the order they were held
    QList<PausedAnswer> m_pausedAnswers;      // by FailRule::pause(), in the order they were paused
    QTimer* m_heldTimer = nullptr;            // wakes releaseDueAnswers() for the first due
    ExpiringMap<Token> m_tokens;              // room token -> what it hangs on
    ExpiringMap<qint64> m_tokenTurns;         // peer address -> when its next guest token is due
    ExpiringMap<QString> m_issuedKeys;        // access key -> secret key from certificate answers
    ExpiringMap<CreatedLive> m_createdLives;  // live id -> a live made through createUserLive; its room's
    ExpiringMap<Call> m_calls;                // room and call id -> the call placed through invite_device; its room's
    QSet<QString> m_lockedRooms;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<QTcpSocket*, Pipelined> m_pipelined;  // sockets whose request is being answered
    int m_refusedCount = 0;                   // of m_connections, those lingering
    int m_waitingCount = 0;                   // of m_connections, those waiting for a place
    // The connection caps in force: Limits' own, lowered where the descriptors are fewer.
    int m_placeCap = 0;
    int m_waitingCap = 0;
    int m_refusedCap = 0;
    int m_descriptorsAtStart = -1;            // open when start() ran; -1 before
    QTimer* m_acceptTimer = nullptr;          // resumes accepting after Qt stopped on an error
    quint64 m_nextConnection = 0;
    qint64 m_decryptedBlocks = 0;
    int m_serviceBlockSize = 0;
    int m_nextLive = 1;
    QString m_rtmpBase = QStringLiteral("rtmp://127.0.0.1/live");
    QString m_hlsBase;
};

}  // namespace meetingservice

Q_DECLARE_METATYPE(meetingservice::ReceivedRequest)
