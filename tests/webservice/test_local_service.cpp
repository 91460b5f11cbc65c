// The local meeting service against hostile and careless peers: what it keeps stays bounded, its
// sessions, tokens and keys lapse, and its pages answer. Its connections and their framing are
// test_service_connections.cpp; who may do what test_service_rights.cpp; the slowing of wrong
// guesses test_service_guesses.cpp.
#include "LocalServiceSupport.h"

#include <cstdio>

#include <QFile>
#include <QJsonArray>

#include "test_util.h"

namespace {

// The process's resident size in KiB, from the kernel's view of it.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

}  // namespace


TEST_F(LocalService, MemoryStaysFlatOverAThousandLargeRequests)
{
    // Each request is a sign-in whose encrypted field fills the body limit: before the change every
    // one of them was kept for good and its field decrypted block by block.
    const Limits limits = service->limits();
    const QByteArray field = QUrl::toPercentEncoding(QString::fromLatin1(
        QByteArray(limits.maxBodyBytes * 3 / 5, 'x').toBase64()));
    const QByteArray form = "email=" + field + "&password=";
    ASSERT_LE(form.size(), limits.maxBodyBytes);
    ASSERT_GT(form.size(), limits.maxBodyBytes * 3 / 4);
    const QByteArray request = postRequest(QStringLiteral("/ovk2api/v1/auth/login"), form);

    // Wrong sign-ins all; their slowing down is another rule's matter (and would make this wait).
    setLimits([](Limits& l) {
        l.guessDelayMs = 0;
        l.targetGuessesPerSecond = 1000 * 1000;
    });
    // A first round lets the allocator settle; then a thousand more must not grow the process.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ask(request).status, 200);
    const qint64 before = residentKiB();
    for (int i = 0; i < 1000; ++i) {
        const RawAnswer answer = ask(request);
        ASSERT_EQ(answer.status, 200) << "request " << i;
        ASSERT_EQ(answer.json().value(QStringLiteral("ret")).toInt(), 10101) << "request " << i;
    }
    const qint64 after = residentKiB();
    std::printf("resident size over 1000 requests of %d bytes: %lld KiB -> %lld KiB\n", int(request.size()),
                static_cast<long long>(before), static_cast<long long>(after));

    EXPECT_EQ(service->requests().size(), limits.keptRequests);
    EXPECT_EQ(service->decryptedBlocks(), 0) << "oversized fields are refused before decryption";
    EXPECT_EQ(service->openConnections(), 0);
    // Keeping them would have taken over 60 MiB; the kept window holds at most 4 MiB.
    ASSERT_GT(before, 0);
    if (testutil::kAddressSanitizer) {
        std::printf("[  SKIPPED ] the resident size: AddressSanitizer holds freed memory back in quarantine\n");
        return;
    }
    EXPECT_LT(after - before, 16 * 1024) << "KiB grown";
}

TEST_F(LocalService, KeepsOnlyTheLatestRequests)
{
    setLimits([](Limits& l) { l.keptRequests = 3; });
    for (int i = 0; i < 7; ++i)
        getRet(QStringLiteral("/ovk2api/v1/room/get_invite_types"), params({{"token", QString::number(i)}}));
    const auto kept = service->requests();
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept.first().query.value(0).second, QStringLiteral("4"));
    EXPECT_EQ(kept.last().query.value(0).second, QStringLiteral("6"));

    setLimits([](Limits& l) { l.keptRequests = 0; });
    EXPECT_TRUE(service->requests().isEmpty());
    int seen = 0;
    QObject context;
    QObject::connect(service.get(), &meetingservice::MeetingService::requestReceived, &context, [&] { ++seen; });
    getRet(QStringLiteral("/ovk2api/v1/room/get_invite_types"));
    EXPECT_TRUE(service->requests().isEmpty());
    EXPECT_EQ(seen, 1) << "requests are still announced";
}

TEST_F(LocalService, EncryptedFieldsOverTheBlockLimitAreNotDecrypted)
{
    // A sound sign-in decrypts its two one-block fields.
    ASSERT_EQ(signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")).ret, 0);
    const qint64 afterSignIn = service->decryptedBlocks();
    EXPECT_EQ(afterSignIn, 2);

    // Fields of many blocks, valid Base64 of cipher-sized pieces, are refused by their size.
    const int blocks = service->limits().maxFieldBlocks + 1;
    const QByteArray cipher = RsaCrypt::publicEncryptBytes("x", s_serviceKeys.publicSpki).repeated(blocks);
    const QByteArray field = QUrl::toPercentEncoding(QString::fromLatin1(cipher.toBase64()));
    RawAnswer login = ask(postRequest(QStringLiteral("/ovk2api/v1/auth/login"), "email=" + field + "&password=" + field));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.json().value(QStringLiteral("ret")).toInt(), 10101);
    RawAnswer certificate = ask(postRequest(QStringLiteral("/ovk2api/v1/certificate/get"), "data=" + field));
    ASSERT_EQ(certificate.status, 200);
    EXPECT_EQ(certificate.json().value(QStringLiteral("ret")).toInt(), 10201);
    EXPECT_EQ(service->decryptedBlocks(), afterSignIn);

    // At the limit they are still read.
    const QByteArray atLimit = QUrl::toPercentEncoding(QString::fromLatin1(
        RsaCrypt::publicEncryptBytes("x", s_serviceKeys.publicSpki).repeated(blocks - 1).toBase64()));
    ASSERT_EQ(ask(postRequest(QStringLiteral("/ovk2api/v1/certificate/get"), "data=" + atLimit)).status, 200);
    EXPECT_EQ(service->decryptedBlocks(), afterSignIn + blocks - 1);
}

struct RoomTokenCase {
    const char* name;
    const char* room;
    QString password;   // query value, or empty for none
    QString session;    // query value, or empty for none
    int ret;
};

// The token is given without a password (the client asks it before it knows of one; what it
// opens is test_service_rights.cpp), but a wrong password or a lapsed session that comes with the
// request is refused.
TEST_F(LocalService, RoomTokenRefusesAWrongPasswordOrALapsedSession)
{
    // Wrong passwords slow the next guesses down; that is another test's matter.
    setLimits([](Limits& l) {
        l.guessDelayMs = 0;
        l.targetGuessesPerSecond = 1000 * 1000;
    });
    const LoginRespond owner = signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    const LoginRespond other = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    ASSERT_EQ(other.ret, 0);
    const RoomTokenCase cases[] = {
        {"open room, nothing given", "800100", QString(), QString(), 0},
        {"password room, nothing given", "800200", QString(), QString(), 0},
        {"wrong password", "800200", md5Hex(QStringLiteral("guess")), QString(), 10103},
        {"password not as its digest", "800200", QStringLiteral("board42"), QString(), 10103},
        {"right password", "800200", md5Hex(QStringLiteral("board42")), QString(), 0},
        {"owner's session", "800200", QString(), owner.session_id, 0},
        {"another user's session", "800200", QString(), other.session_id, 0},
        {"unknown session", "800200", QString(), QStringLiteral("feedfeed"), 10004},
        {"right password and an unknown session", "800200", md5Hex(QStringLiteral("board42")), QStringLiteral("feedfeed"), 0},
    };
    for (const RoomTokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        meetingservice::Params query = params({{"room_id", QString::fromLatin1(c.room)}, {"name", "Ann"}});
        if (!c.password.isEmpty())
            query.append({QStringLiteral("password"), c.password});
        if (!c.session.isEmpty())
            query.append({QStringLiteral("session_id"), c.session});
        const QJsonObject answer = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), query);
        EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), c.ret);
        EXPECT_EQ(answer.value(QStringLiteral("room_token")).toString().isEmpty(), c.ret != 0);
    }

    // The owner's session stops opening the room once it has lapsed.
    advance(service->limits().sessionLifetimeMs);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                     params({{"room_id", "800200"}, {"name", "Ann"}, {"session_id", owner.session_id}})),
              10004);

    // The right password beside an unknown session makes a guest's token: it opens the room at
    // once and lapses after a guest's lifetime, as one asked without a session does.
    const QString guest = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                              params({{"room_id", "800200"}, {"name", "Ann"}, {"password", md5Hex(QStringLiteral("board42"))},
                                      {"session_id", "feedfeed"}}))
                              .value(QStringLiteral("room_token")).toString();
    ASSERT_FALSE(guest.isEmpty());
    const auto readLives = [&] {
        return getRet(QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"), params({{"room_id", "800200"}, {"token", guest}}));
    };
    EXPECT_EQ(readLives(), 0);
    advance(service->limits().guestTokenLifetimeMs - 1);
    EXPECT_EQ(readLives(), 0);
    advance(1);
    EXPECT_EQ(readLives(), 10004);
}

// A live ends with the token it was made with: the owner's with the session it acts for, a
// guest's (where the room lets users live) after the guest lifetime.
TEST_F(LocalService, LivesEndWithTheTokenTheyWereMadeWith)
{
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);

    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    const QString guestToken = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800100"}, {"name", "Guest"}}))
                                   .value(QStringLiteral("room_token")).toString();
    ASSERT_FALSE(guestToken.isEmpty());

    const QString signedInLive = createLive(login.room_token).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    const QString guestLive = createLive(guestToken).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(signedInLive.isEmpty());
    ASSERT_FALSE(guestLive.isEmpty());
    EXPECT_EQ(livesOf(QStringLiteral("800100"), guestToken), QStringList({signedInLive, guestLive}));

    // Once the session lapses its token and the live made with it are gone; the guest's stay.
    advance(service->limits().sessionLifetimeMs);
    EXPECT_EQ(createLive(login.room_token).value(QStringLiteral("ret")).toInt(-1), 10004);
    EXPECT_EQ(livesOf(QStringLiteral("800100"), guestToken), QStringList({guestLive}));
    advance(service->limits().guestTokenLifetimeMs);
    EXPECT_EQ(createLive(guestToken).value(QStringLiteral("ret")).toInt(-1), 10004);
    EXPECT_EQ(service->createdLiveCount(), 0);
    EXPECT_EQ(service->tokenCount(), 0);
    EXPECT_TRUE(service->data().value(QStringLiteral("lives")).toArray().isEmpty());
}

TEST_F(LocalService, SessionsLiveWhileTheyAreUsed)
{
    const qint64 lifetime = service->limits().sessionLifetimeMs;
    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    const auto refresh = [&] {
        return getRet(QStringLiteral("/ovk2api/v1/auth/refresh"), params({{"session_id", login.session_id}, {"room_token", login.room_token}}));
    };
    // The hourly refresh keeps it alive past its lifetime...
    for (int i = 0; i < 3; ++i) {
        advance(lifetime * 3 / 4);
        EXPECT_EQ(refresh(), 0) << "refresh " << i;
    }
    // ...and without use it lapses, everywhere a session is asked for.
    advance(lifetime);
    EXPECT_EQ(refresh(), 10004);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/auth/single_login"), params({{"session_id", login.session_id}})), 10004);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/room/get_invited_list"), params({{"user_id", "1001"}, {"session_id", login.session_id}})), 10004);
    EXPECT_EQ(service->sessionCount(), 0);
}

TEST_F(LocalService, IssuedKeysLapse)
{
    // Named copies rather than a structured binding, which clang 14's lambdas cannot capture.
    const auto keys = certificateKeys();
    const QString access = keys.first;
    const QString secret = keys.second;
    ASSERT_FALSE(access.isEmpty());
    const auto getToken = [&] {
        return getRet(QStringLiteral("/sdkapi/v2/app/get_token"), params({{"access_key", access}, {"secret_key", secret}}));
    };
    EXPECT_EQ(getToken(), 0);
    EXPECT_EQ(getRet(QStringLiteral("/sdkapi/v2/app/get_token"), params({{"access_key", access}, {"secret_key", "wrong"}})), 10201);
    advance(service->limits().issuedKeyLifetimeMs);
    EXPECT_EQ(getToken(), 10201);
    EXPECT_EQ(service->issuedKeyCount(), 0);
}

TEST_F(LocalService, KeptStateHasACap)
{
    setLimits([](Limits& l) {
        l.maxSessions = 3;
        l.maxTokens = 5;
        l.maxIssuedKeys = 2;
        l.maxCreatedLives = 2;
    });
    QString lastToken;
    for (int i = 0; i < 6; ++i) {
        const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(login.ret, 0) << "sign-in " << i;
        lastToken = login.room_token;
    }
    EXPECT_EQ(service->sessionCount(), 3);
    EXPECT_LE(service->tokenCount(), 5);
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(certificateKeys().first.isEmpty()) << "exchange " << i;
    EXPECT_EQ(service->issuedKeyCount(), 2);
    QStringList made;
    for (int i = 0; i < 4; ++i)
        made.append(createLive(lastToken).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString());
    EXPECT_EQ(service->createdLiveCount(), 2);
    EXPECT_EQ(livesOf(QStringLiteral("800100"), lastToken), made.mid(2)) << "the oldest lives made way";
}

// A cap of none still lets a live be made: each new one ends the one before.
TEST_F(LocalService, ACapOfNoCreatedLivesKeepsTheLatest)
{
    setLimits([](Limits& l) { l.maxCreatedLives = 0; });
    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    QString latest;
    for (int i = 0; i < 3; ++i) {
        latest = createLive(login.room_token).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
        ASSERT_FALSE(latest.isEmpty()) << "live " << i;
        EXPECT_EQ(service->createdLiveCount(), 1) << "live " << i;
        EXPECT_EQ(livesOf(QStringLiteral("800100"), login.room_token), QStringList{latest}) << "live " << i;
    }
}

// A live's preview opens the service's player page: it answers with the play address, escaped.
TEST_F(LocalService, PlayerPageShowsThePlayAddressEscaped)
{
    const RawAnswer answer = ask(getRequest(QStringLiteral("/ckplayer/rtmpPlayer.html"),
                                            params({{"src", "rtmp://127.0.0.1/live/a<b>"}})));
    EXPECT_EQ(answer.status, 200);
    const QString page = QString::fromUtf8(answer.body);
    EXPECT_TRUE(page.contains("rtmp://127.0.0.1/live/a&lt;b&gt;")) << page.toStdString();
    EXPECT_FALSE(page.contains("a<b>"));
}

// The invitation link the client copies (the site + "/j?id=<room>", with the password's digest
// for a room that has one) opens a page that names the room and says how to join; it never shows
// the password, and a room the service does not know is answered 404.
TEST_F(LocalService, TheInvitationLinkOpensAPageNamingTheRoomAndHowToJoin)
{
    struct Case {
        const char* name;
        meetingservice::Params query;
        int status;
        QStringList shown;
        QStringList hidden;
    };
    const QString digest = md5Hex(QStringLiteral("board42"));
    const Case cases[] = {
        {"own room", params({{"id", "800100"}}), 200,
         {QStringLiteral("Demo room"), QStringLiteral("800100"), QStringLiteral("加入会议")},
         {QStringLiteral("会议密码")}},
        {"room with a password", params({{"id", "800200"}, {"pwd", digest}}), 200,
         {QStringLiteral("Board room"), QStringLiteral("800200"), QStringLiteral("会议密码")},
         {QStringLiteral("board42"), digest}},
        {"unknown room", params({{"id", "999999"}}), 404, {QStringLiteral("999999")}, {}},
        {"no room", {}, 404, {QStringLiteral("会议号")}, {}},
        {"markup in the id", params({{"id", "<b>1</b>"}}), 404, {QStringLiteral("&lt;b&gt;1&lt;/b&gt;")},
         {QStringLiteral("<b>1</b>")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = ask(getRequest(QStringLiteral("/j"), c.query));
        EXPECT_EQ(answer.status, c.status);
        const QString page = QString::fromUtf8(answer.body);
        for (const QString& text : c.shown)
            EXPECT_TRUE(page.contains(text)) << "missing " << text.toStdString() << " in " << page.toStdString();
        for (const QString& text : c.hidden)
            EXPECT_FALSE(page.contains(text)) << "shows " << text.toStdString();
    }
}

TEST_F(LocalService, OneAccountsSignInsNeverSignAnotherOut)
{
    setLimits([](Limits& l) {
        l.maxSessions = 4;
        l.maxSessionsPerAccount = 2;
    });
    const LoginRespond host = signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    ASSERT_EQ(host.ret, 0);
    QStringList demo;
    for (int i = 0; i < 10; ++i) {
        const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(login.ret, 0) << "sign-in " << i;
        demo.append(login.session_id);
    }
    const auto refresh = [&](const QString& session) {
        return getRet(QStringLiteral("/ovk2api/v1/auth/refresh"), params({{"session_id", session}}));
    };
    EXPECT_EQ(refresh(host.session_id), 0);
    EXPECT_EQ(service->sessionCount(), 3);
    // The account's own oldest made room: its two latest live.
    EXPECT_EQ(refresh(demo[9]), 0);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[7]), 10004);

    // With every place taken, the account's own session makes room.
    setLimits([](Limits& l) { l.maxSessions = 3; });
    EXPECT_EQ(rawSignIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234")), 0);
    EXPECT_EQ(refresh(host.session_id), 10004);
    EXPECT_EQ(service->sessionCount(), 3);

    // Every place taken by another account: a newcomer is refused as busy, nobody is signed out.
    const qint64 lifetime = service->limits().sessionLifetimeMs;
    advance(lifetime - 1);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[9]), 0);
    advance(1);
    setLimits([](Limits& l) { l.maxSessions = 2; });
    EXPECT_EQ(rawSignIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234")), -503);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[9]), 0);
    EXPECT_EQ(service->sessionCount(), 2);
}
