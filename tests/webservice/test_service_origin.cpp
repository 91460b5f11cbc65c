// A page in the user's browser does not reach the local meeting service: a request is answered
// only when its Host names the service's own address and port (a page of a name made to lead
// here, DNS rebinding, names its own), and a request that may change something or read someone's
// data is refused when the browser says it comes from another site (its Origin, else its Referer,
// or its fetch metadata). The pages a link opens are taken from anywhere. The client and the RTMP
// server send none of those fields, and name the service as 127.0.0.1.
#include "LocalServiceSupport.h"

namespace {

const QByteArray kPublicPath = "/ovk2api/v1/room/get_invite_types";

// A request with the head fields given (each line ends with CR LF), as a browser would send it.
QByteArray requestWith(const QByteArray& method, const QByteArray& target, const QByteArray& fields,
                       const QByteArray& body = QByteArray())
{
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n" + fields;
    if (!body.isEmpty())
        head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

}  // namespace

class ServiceOrigin : public LocalService {
protected:
    QByteArray port() const { return QByteArray::number(service->serverPort()); }
    QByteArray ownOrigin() const { return "http://127.0.0.1:" + port(); }
};

TEST_F(ServiceOrigin, AnswersOnlyRequestsWhoseHostNamesTheService)
{
    const QByteArray other = QByteArray::number(service->serverPort() == 65535 ? 65534 : service->serverPort() + 1);
    struct Case {
        const char* name;
        QByteArray fields;
        int status;
    };
    const Case cases[] = {
        {"its address and port, as the client names it", "Host: 127.0.0.1:" + port() + "\r\n", 200},
        {"localhost and its port", "Host: localhost:" + port() + "\r\n", 200},
        {"its address without a port, as the RTMP server names it", "Host: 127.0.0.1\r\n", 200},
        {"a name made to lead here", "Host: rebind.example:" + port() + "\r\n", 421},
        {"a name made to lead here, without a port", "Host: rebind.example\r\n", 421},
        {"a name that only starts as its address", "Host: 127.0.0.1.rebind.example:" + port() + "\r\n", 421},
        {"its address with another port", "Host: 127.0.0.1:" + other + "\r\n", 421},
        {"its address with a port that is no number", "Host: 127.0.0.1:x" + port() + "\r\n", 421},
        {"another loopback address", "Host: 127.0.0.2:" + port() + "\r\n", 421},
        {"no Host", "Accept: */*\r\n", 400},
        {"two Hosts", "Host: 127.0.0.1\r\nHost: rebind.example\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = ask(requestWith("GET", kPublicPath, c.fields));
        EXPECT_EQ(answer.status, c.status) << answer.head.toStdString();
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.isEmpty()) << "no data of the service goes to a stranger: " << answer.body.toStdString();
        }
    }
    // The pages too: an invitation asked by a rebinding page tells it nothing.
    EXPECT_EQ(ask(requestWith("GET", "/j?id=800100", "Host: rebind.example:" + port() + "\r\n")).status, 421);
}

TEST_F(ServiceOrigin, RefusesAStateChangingRequestThatABrowserSaysComesFromAnotherSite)
{
    const QByteArray host = "Host: 127.0.0.1:" + port() + "\r\n";
    const QByteArray otherPort = QByteArray::number(service->serverPort() == 65535 ? 65534 : service->serverPort() + 1);
    const QByteArray token = "/ovk2api/v1/auth/get_room_token?room_id=800100&name=Eve";
    const QByteArray form = signInForm(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray target;
        QByteArray fields;
        int status;
    };
    const Case cases[] = {
        {"a sign-in form posted by another site", "POST", "/ovk2api/v1/auth/login", "Origin: http://guess.example\r\n", 403},
        {"a sign-in form posted by a sandboxed page", "POST", "/ovk2api/v1/auth/login", "Origin: null\r\n", 403},
        {"a sign-in form posted by a page on another local port", "POST", "/ovk2api/v1/auth/login",
         "Origin: http://127.0.0.1:" + otherPort + "\r\n", 403},
        {"a sign-in form posted over https to the plain service", "POST", "/ovk2api/v1/auth/login",
         "Origin: https://127.0.0.1:" + port() + "\r\n", 403},
        {"a sign-in form without Origin, from another site's page", "POST", "/ovk2api/v1/auth/login",
         "Referer: http://guess.example/form.html\r\n", 403},
        {"another site's Origin beside the service's own Referer", "POST", "/ovk2api/v1/auth/login",
         "Origin: http://guess.example\r\nReferer: " + ownOrigin() + "/j?id=800100\r\n", 403},
        {"fetch metadata of another site", "POST", "/ovk2api/v1/auth/login", "Sec-Fetch-Site: cross-site\r\n", 403},
        {"fetch metadata of another port of this machine", "POST", "/ovk2api/v1/auth/login", "Sec-Fetch-Site: same-site\r\n", 403},
        {"a room token asked by another site's script", "GET", token, "Origin: http://guess.example\r\n", 403},
        {"a room token asked by another site's picture", "GET", token, "Referer: http://guess.example/\r\n", 403},
        {"a sign-in from the service's own page", "POST", "/ovk2api/v1/auth/login", "Origin: " + ownOrigin() + "\r\n", 200},
        {"a sign-in from the service's own page, by localhost", "POST", "/ovk2api/v1/auth/login",
         "Origin: http://localhost:" + port() + "\r\n", 200},
        {"a sign-in whose Referer is the service's own page", "POST", "/ovk2api/v1/auth/login",
         "Referer: " + ownOrigin() + "/j?id=800100\r\n", 200},
        {"a sign-in the user typed", "POST", "/ovk2api/v1/auth/login", "Sec-Fetch-Site: none\r\n", 200},
        {"a sign-in of the client, which says nothing", "POST", "/ovk2api/v1/auth/login", QByteArray(), 200},
        {"the invitation page from another site's link", "GET", "/j?id=800100", "Referer: http://mail.example/inbox\r\nSec-Fetch-Site: cross-site\r\n", 200},
        {"the player page from another site's link", "GET", "/ckplayer/rtmpPlayer.html?src=rtmp%3A%2F%2F127.0.0.1%2Flive%2F800100",
         "Referer: http://mail.example/inbox\r\n", 200},
        {"the invitation page posted to by another site", "POST", "/j?id=800100", "Origin: http://guess.example\r\n", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool post = c.method == "POST";
        const RawAnswer answer = ask(requestWith(c.method, c.target, host + c.fields, post ? (c.target == "/j?id=800100" ? QByteArray("x=1") : form) : QByteArray()));
        EXPECT_EQ(answer.status, c.status) << answer.head.toStdString();
        if (c.status == 200 && c.target == "/ovk2api/v1/auth/login") {
            EXPECT_EQ(answer.json().value(QStringLiteral("ret")).toInt(-1), 0) << answer.body.toStdString();
        }
    }
}

// A field that says where a request comes from, given twice, is refused as two Hosts are: which
// of the two a browser meant, and which one a proxy on the way added, nobody can tell, and the
// one judged would be the other's to choose.
TEST_F(ServiceOrigin, RefusesARequestThatSaysTwiceWhereItComesFrom)
{
    const QByteArray host = "Host: 127.0.0.1:" + port() + "\r\n";
    const QByteArray form = signInForm(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray target;
        QByteArray fields;
    };
    const Case cases[] = {
        {"another site's Origin, then the service's own", "POST", "/ovk2api/v1/auth/login",
         "Origin: http://guess.example\r\nOrigin: " + ownOrigin() + "\r\n"},
        {"the service's own Origin twice", "POST", "/ovk2api/v1/auth/login",
         "Origin: " + ownOrigin() + "\r\norigin: " + ownOrigin() + "\r\n"},
        {"another site's Referer, then the service's own", "POST", "/ovk2api/v1/auth/login",
         "Referer: http://guess.example/\r\nReferer: " + ownOrigin() + "/j?id=800100\r\n"},
        {"fetch metadata of another site, then of none", "POST", "/ovk2api/v1/auth/login",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: none\r\n"},
        {"two Origins on a page a link opens", "GET", "/j?id=800100",
         "Origin: http://mail.example\r\nOrigin: http://mail.example\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool post = c.method == "POST";
        const RawAnswer answer = ask(requestWith(c.method, c.target, host + c.fields, post ? form : QByteArray()));
        EXPECT_EQ(answer.status, 400) << answer.head.toStdString();
        EXPECT_TRUE(answer.body.isEmpty()) << answer.body.toStdString();
    }
    EXPECT_EQ(service->sessionCount(), 0) << "nobody signed in";
}

// Wrong sign-ins, wrong meeting passwords and a flood of room tokens posted by another site's
// page from this machine's address are refused before they are judged: they slow nobody, and the
// owner, a guest with the right meeting password and a guest asking a token from the same address
// are let in at once, each time.
TEST_F(ServiceOrigin, AnotherSitesGuessesAndFloodsKeepNobodyOut)
{
    const QByteArray host = "Host: 127.0.0.1:" + port() + "\r\n";
    const QByteArray foreign = "Origin: http://guess.example\r\n";
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        const QByteArray wrong = signInForm(i % 2 ? QStringLiteral("host@talvane.test") : QStringLiteral("demo@talvane.test"),
                                            QStringLiteral("guess%1").arg(i));
        EXPECT_EQ(ask(requestWith("POST", "/ovk2api/v1/auth/login", host + foreign, wrong)).status, 403);
        const QByteArray check = "/ovk2api/v1/room/room_pass_validate?room_id=800200&password=" + md5Hex(QStringLiteral("guess%1").arg(i)).toLatin1();
        EXPECT_EQ(ask(requestWith("GET", check, host + foreign)).status, 403);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(ask(requestWith("GET", "/ovk2api/v1/auth/get_room_token?room_id=800100&name=Eve", host + foreign)).status, 403);
        EXPECT_EQ(service->signInDelay(QStringLiteral("127.0.0.1")), 0);
        EXPECT_EQ(service->roomPasswordDelay(QStringLiteral("127.0.0.1")), 0);
        EXPECT_EQ(service->heldGuesses(), 0);
        EXPECT_EQ(rawSignIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"), 0, kGuardMs), 0) << "the owner signs in";
        const QJsonObject guest = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800200"}, {"name", "Ann"}}));
        ASSERT_EQ(guest.value(QStringLiteral("ret")).toInt(-1), 0) << "a guest gets a token";
        EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                         params({{"room_id", "800200"}, {"password", md5Hex(QStringLiteral("board42"))},
                                 {"token", guest.value(QStringLiteral("room_token")).toString()}})),
                  0)
            << "the guest with the right meeting password is admitted";
    }
}
