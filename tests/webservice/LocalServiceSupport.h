#pragma once
// The local meeting service's tests share these: raw HTTP peers that speak over plain sockets on
// the test's thread (every wait lets the service run), request builders, and the fixture that
// starts the service with the test's own clock, so that no test waits for a lifetime to pass.
#include "WebServiceFixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "RsaCrypt.h"

namespace localservice {

using meetingservice::Limits;


// Only against a hang, for a loaded machine; no rule below is a matter of speed, and every wait
// ends at its event.
constexpr int kGuardMs = 60 * 1000;
constexpr int kNoAnswer = std::numeric_limits<int>::min();

inline QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Lets the service's event loop run until the predicate holds; false when the guard passed.
template <typename Pred>
inline bool pumpUntil(Pred pred, int guardMs = kGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::poll(nullptr, 0, 1);
    }
    return true;
}

struct RawAnswer {
    int status = 0;  // 0: the connection ended (or the guard passed) without an answer
    QByteArray head; // the status line and the fields, without the blank line
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One HTTP peer on a non-blocking socket; every wait lets the service run.
class RawPeer {
public:
    // from: the loopback address the peer speaks from (any of 127.0.0.0/8), the default when 0.
    explicit RawPeer(quint16 port, quint32 from = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd >= 0 && from != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from its backlog; the service accepts later.
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends every byte; false when the service closed the connection first.
    bool send(const QByteArray& bytes)
    {
        qint64 sent = 0;
        return pumpUntil([&] {
                   if (sent >= bytes.size() || m_fd < 0)
                       return true;
                   const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                   if (n > 0)
                       sent += n;
                   else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                       return true;
                   return sent >= bytes.size();
               })
            && sent >= bytes.size();
    }

    // Reads one answer: its head and as many body bytes as its Content-Length says; the next
    // read() reads the answer after it.
    RawAnswer read(int guardMs = kGuardMs)
    {
        RawAnswer answer;
        pumpUntil([&] {
            receive();
            const int headEnd = m_in.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = m_in.left(headEnd).toLower();
                const int at = head.indexOf("content-length:");
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                if (m_in.size() >= headEnd + 4 + length) {
                    answer.status = m_in.mid(9, 3).toInt();
                    answer.head = m_in.left(headEnd);
                    answer.body = m_in.mid(headEnd + 4, length);
                    m_in.remove(0, headEnd + 4 + length);
                    return true;
                }
            }
            return m_ended;
        }, guardMs);
        return answer;
    }

    // The status of the answer received so far, without waiting; 0 when none has come.
    int statusSoFar()
    {
        receive();
        return m_in.size() >= 12 && m_in.startsWith("HTTP/1.") ? m_in.mid(9, 3).toInt() : 0;
    }

    // Every byte the service sends until it ends the connection, unread answers included.
    QByteArray readToEnd()
    {
        pumpUntil([&] {
            receive();
            return m_ended;
        });
        return m_in;
    }

    // True once the service has ended the connection (what it still sent is dropped).
    bool waitClosed()
    {
        return pumpUntil([&] {
            receive();
            return m_ended;
        });
    }

private:
    void receive()
    {
        char chunk[16384];
        while (m_fd >= 0 && !m_ended) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0)
                m_in.append(chunk, int(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_ended = true;
            else
                break;
        }
    }

    int m_fd = -1;
    QByteArray m_in;
    bool m_ended = false;
};

// Bytes of a literal, NULs included.
template <int N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

inline QByteArray getRequest(const QString& path, const meetingservice::Params& query = {})
{
    QUrlQuery q;
    for (const auto& item : query)
        q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(item.first)), QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    QByteArray target = path.toLatin1();
    if (!query.isEmpty())
        target += '?' + q.query(QUrl::FullyEncoded).toLatin1();
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

inline QByteArray postRequest(const QString& path, const QByteArray& form)
{
    return "POST " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\n"
           "Content-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form;
}

}  // namespace localservice

// The test files of the service use the helpers above as their own.
using namespace localservice;

class LocalService : public WebServiceFixture {
protected:
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        service->setClock([this] { return m_clockMs; });
        ASSERT_TRUE(service->start());
        url = service->baseUrl().toString();
    }

    void setLimits(const std::function<void(Limits&)>& edit)
    {
        Limits limits = service->limits();
        edit(limits);
        service->setLimits(limits);
    }

    void advance(qint64 ms) { m_clockMs += ms; }

    // Sets one of a room's parameters in the data set (the test's keys stay).
    void setRoomParam(const QString& roomId, const QString& key, const QJsonValue& value)
    {
        QJsonObject data = service->data();
        QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
        for (int i = 0; i < rooms.size(); ++i) {
            QJsonObject room = rooms[i].toObject();
            if (room.value(QStringLiteral("room_id")).toString() != roomId)
                continue;
            QJsonObject roomParams = room.value(QStringLiteral("params")).toObject();
            roomParams.insert(key, value);
            room.insert(QStringLiteral("params"), roomParams);
            rooms[i] = room;
        }
        data.insert(QStringLiteral("rooms"), rooms);
        ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    }

    RawAnswer ask(const QByteArray& request, quint32 from = 0)
    {
        RawPeer peer(service->serverPort(), from);
        EXPECT_TRUE(peer.connected());
        EXPECT_TRUE(peer.send(request));
        return peer.read();
    }

    QJsonObject get(const QString& path, const meetingservice::Params& query = {})
    {
        const RawAnswer answer = ask(getRequest(path, query));
        EXPECT_EQ(answer.status, 200) << path.toStdString();
        return answer.json();
    }

    int getRet(const QString& path, const meetingservice::Params& query = {})
    {
        return get(path, query).value(QStringLiteral("ret")).toInt(-1);
    }

    // Signs in through the client, as the sign-in page does.
    LoginRespond signIn(const QString& account, const QString& password)
    {
        auto answer = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_http_login_request(account, password, url); });
        EXPECT_TRUE(answer.has_value());
        return answer ? std::get<1>(*answer) : LoginRespond();
    }

    // A sign-in form as the client posts it: the address and the password's digest encrypted.
    QByteArray signInForm(const QString& account, const QString& password)
    {
        const auto field = [](const QString& text) {
            return QUrl::toPercentEncoding(RsaCrypt().pubEncrypt(text, s_serviceKeys.publicSpki));
        };
        return "email=" + field(account) + "&password=" + field(md5Hex(password));
    }

    // A sign-in from the address as the client sends it, answered without a socket (a held
    // guess's wait only holds its answer back, so it comes at once); empty when refused as busy.
    QJsonObject answerSignIn(const QString& peer, const QString& account, const QString& password)
    {
        meetingservice::ReceivedRequest request;
        request.method = QStringLiteral("POST");
        request.path = QStringLiteral("/ovk2api/v1/auth/login");
        request.peer = peer;
        request.form = meetingservice::MeetingService::decodeFormBody(signInForm(account, password));
        return service->answerFor(request);
    }

    // A sign-in from the loopback address from; its answer's ret, -status when refused, kNoAnswer
    // when it does not come within waitMs.
    int rawSignIn(const QString& account, const QString& password, quint32 from = 0, int waitMs = kGuardMs)
    {
        RawPeer peer(service->serverPort(), from);
        EXPECT_TRUE(peer.send(postRequest(QStringLiteral("/ovk2api/v1/auth/login"), signInForm(account, password))));
        const RawAnswer answer = peer.read(waitMs);
        if (answer.status == 0)
            return kNoAnswer;
        return answer.status == 200 ? answer.json().value(QStringLiteral("ret")).toInt(-1) : -answer.status;
    }

    // The certificate exchange through the client: the issued access and secret keys.
    std::pair<QString, QString> certificateKeys()
    {
        auto answer = await(&CHttpHandle::sig_room_certificate_respond, [&] {
            emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
        });
        EXPECT_TRUE(answer.has_value());
        return answer ? std::make_pair(std::get<1>(*answer), std::get<2>(*answer)) : std::make_pair(QString(), QString());
    }

    QJsonObject createLive(const QString& token, const QString& room = QStringLiteral("800100"))
    {
        return get(QStringLiteral("/ovk2api/v1/live/createUserLive"),
                   params({{"accessToken", token}, {"room_id", room}, {"creator_id", "1001"}, {"liver_name", room}}));
    }

    // The ids of the room's lives, as a member holding token reads them.
    QStringList livesOf(const QString& room, const QString& token)
    {
        QStringList ids;
        const QJsonObject answer = get(QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"), params({{"room_id", room}, {"token", token}}));
        for (const QJsonValue& live : answer.value(QStringLiteral("data")).toArray())
            ids.append(live.toObject().value(QStringLiteral("id")).toString());
        return ids;
    }

private:
    qint64 m_clockMs = 1'800'000'000'000;
};
