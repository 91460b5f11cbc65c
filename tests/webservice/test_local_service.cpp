// The local meeting service against hostile and careless peers: what it keeps stays bounded, its
// sessions, tokens and keys lapse, and its pages answer. Its connections and their framing are
// test_service_connections.cpp; who may do what test_service_rights.cpp; the slowing of wrong
// guesses test_service_guesses.cpp.
#include "LocalServiceSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <map>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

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


// A key's RSA numbers by their OpenSSL names ("n", "e", "d", "rsa-factor1", "rsa-exponent1", ...).
using RsaNumbers = std::map<std::string, std::shared_ptr<BIGNUM>>;

std::shared_ptr<BIGNUM> bigNumber(BIGNUM* n)
{
    return std::shared_ptr<BIGNUM>(n, &BN_free);
}

// The numbers of a private key in PEM.
RsaNumbers numbersOf(const QString& privatePem)
{
    RsaNumbers numbers;
    const QByteArray pem = privatePem.toLatin1();
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    for (const char* name : {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"}) {
        BIGNUM* n = nullptr;
        if (key && EVP_PKEY_get_bn_param(key, name, &n) == 1)
            numbers[name] = bigNumber(n);
    }
    EVP_PKEY_free(key);
    return numbers;
}

// A key made of these numbers, taken as they are (however they fit together), in PEM: a private
// key (PKCS#1) when they hold d, else a public key (SubjectPublicKeyInfo).
QString keyOf(const RsaNumbers& numbers)
{
    const bool isPrivate = numbers.count("d") > 0;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    for (const auto& number : numbers)
        OSSL_PARAM_BLD_push_BN(build, number.first.c_str(), number.second.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    QString pem;
    OSSL_ENCODER_CTX* encoder = key ? OSSL_ENCODER_CTX_new_for_pkey(key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, "PEM",
                                                                    isPrivate ? "type-specific" : "SubjectPublicKeyInfo", nullptr)
                                    : nullptr;
    unsigned char* data = nullptr;
    size_t length = 0;
    if (encoder && OSSL_ENCODER_to_data(encoder, &data, &length) == 1)
        pem = QString::fromLatin1(reinterpret_cast<const char*>(data), int(length));
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(encoder);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return pem;
}

// The number plus a small one.
std::shared_ptr<BIGNUM> plus(const std::shared_ptr<BIGNUM>& n, unsigned long added)
{
    BIGNUM* sum = BN_dup(n.get());
    BN_add_word(sum, added);
    return bigNumber(sum);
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

// The meeting-password check succeeds only where it admitted the guest's token: one pushed out
// meanwhile by newer guests' tokens (which showed nothing either) is told it is no longer valid,
// as its next request is, although the password was right; a token still kept is admitted.
TEST_F(LocalService, APasswordCheckSucceedsOnlyWhenItAdmittedTheToken)
{
    setLimits([](Limits& l) { l.maxUnprovenTokens = 2; });
    const auto tokenOf = [&] {
        return get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800200"}, {"name", "Ann"}}))
            .value(QStringLiteral("room_token")).toString();
    };
    const auto check = [&](const QString& token) {
        return getRet(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                      params({{"room_id", "800200"}, {"password", md5Hex(QStringLiteral("board42"))}, {"token", token}}));
    };
    const auto readLives = [&](const QString& token) {
        return getRet(QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"), params({{"room_id", "800200"}, {"token", token}}));
    };
    const QString pushedOut = tokenOf();
    ASSERT_FALSE(pushedOut.isEmpty());
    const QString second = tokenOf();
    const QString third = tokenOf();
    ASSERT_FALSE(third.isEmpty());
    EXPECT_EQ(check(pushedOut), 10004);
    EXPECT_EQ(readLives(pushedOut), 10004);
    EXPECT_EQ(check(third), 0);
    EXPECT_EQ(readLives(third), 0) << "the token that was admitted enters the room";
    EXPECT_EQ(readLives(second), 10005) << "a token still kept but never shown the password stays out";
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

namespace {

// The two addresses the meeting settings button opens, the cluster account's and the others'.
const char* const kAdminPaths[] = {"/my_admin", "/cluster_admin"};

// What the demo's accounts would show of themselves; a page refused shows none of it.
const QStringList kAccountTexts = {
    QStringLiteral("demo@talvane.test"), QStringLiteral("Demo User"), QStringLiteral("800100"), QStringLiteral("Demo room"),
    QStringLiteral("host@talvane.test"), QStringLiteral("Host User"), QStringLiteral("800200"), QStringLiteral("Board room"),
};

QString headField(const RawAnswer& answer, const QByteArray& name)
{
    for (const QByteArray& line : answer.head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    return QString();
}

}  // namespace

class AdminPage : public LocalService {
protected:
    // The page as the browser asks it: the path with ?sso=<session>, or with no query at all.
    RawAnswer open(const char* path, const QString& session, bool withSso = true)
    {
        return ask(getRequest(QLatin1String(path), withSso ? params({{"sso", session}}) : meetingservice::Params()));
    }

    // A page no browser or proxy keeps, and never the session that opened it, in it or in the log.
    static void expectPrivate(const RawAnswer& answer, const QString& session)
    {
        EXPECT_EQ(headField(answer, "cache-control"), QStringLiteral("no-store"));
        EXPECT_EQ(headField(answer, "content-type"), QStringLiteral("text/html;charset=UTF-8"));
        if (session.isEmpty())
            return;
        EXPECT_FALSE(QString::fromUtf8(answer.body).contains(session)) << "the page holds the session";
        EXPECT_FALSE(LogCapture::all().contains(session)) << "the log holds the session";
    }

    static void expectRefused(const RawAnswer& answer, const QString& session)
    {
        EXPECT_EQ(answer.status, 403);
        const QString page = QString::fromUtf8(answer.body);
        EXPECT_TRUE(page.contains(QStringLiteral("登录已失效，请重新登录"))) << page.toStdString();
        for (const QString& text : kAccountTexts)
            EXPECT_FALSE(page.contains(text)) << "a refused page shows " << text.toStdString();
        expectPrivate(answer, session);
    }
};

// The meeting settings button opens the site + "/my_admin?sso=<session>" (a cluster account's
// "/cluster_admin?sso="): a page of the signed-in account and its own rooms, with whether each
// has a meeting password (never the password) and whether it is locked as it is now.
TEST_F(AdminPage, ShowsTheSignedInAccountAndItsOwnRoomsOnly)
{
    const LoginRespond demo = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    const LoginRespond host = signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    ASSERT_EQ(demo.ret, 0);
    ASSERT_EQ(host.ret, 0);
    // The owner locks his room: the page shows the lock as it is, not as the data set began.
    ASSERT_EQ(getRet(QStringLiteral("/ovk2api/v1/room/room_lock"),
                     params({{"room_id", "800200"}, {"session_id", host.session_id}, {"token", host.room_token}, {"is_lock", "true"}})),
              0);
    struct Case {
        const char* name;
        QString session;
        QStringList shown;
        QStringList hidden;
    };
    const Case cases[] = {
        {"open room, unlocked", demo.session_id,
         {QStringLiteral("demo@talvane.test"), QStringLiteral("Demo User"), QStringLiteral("<td>800100</td><td>Demo room</td><td>未设置</td><td>未锁定</td>")},
         {QStringLiteral("host@talvane.test"), QStringLiteral("Host User"), QStringLiteral("800200"), QStringLiteral("Board room")}},
        {"password room, locked", host.session_id,
         {QStringLiteral("host@talvane.test"), QStringLiteral("Host User"), QStringLiteral("<td>800200</td><td>Board room</td><td>已设置</td><td>已锁定</td>")},
         {QStringLiteral("demo@talvane.test"), QStringLiteral("Demo User"), QStringLiteral("800100"), QStringLiteral("Demo room"),
          QStringLiteral("board42"), md5Hex(QStringLiteral("board42")), demo.session_id}},
    };
    for (const char* path : kAdminPaths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ", " + c.name);
            const RawAnswer answer = open(path, c.session);
            EXPECT_EQ(answer.status, 200);
            const QString page = QString::fromUtf8(answer.body);
            EXPECT_TRUE(page.contains(QStringLiteral("<title>会议管理</title>"))) << page.toStdString();
            for (const QString& text : c.shown)
                EXPECT_TRUE(page.contains(text)) << "missing " << text.toStdString() << " in " << page.toStdString();
            for (const QString& text : c.hidden)
                EXPECT_FALSE(page.contains(text)) << "shows " << text.toStdString();
            expectPrivate(answer, c.session);
        }
    }
}

// A page opened without a session the service holds says the sign-in has lapsed and shows
// nothing of any account: no session, an unknown one, one the account's later sign-ins pushed
// out, and one unused for a session's lifetime.
TEST_F(AdminPage, RefusesAMissingUnknownOrLapsedSession)
{
    setLimits([](Limits& l) { l.maxSessionsPerAccount = 1; });
    const LoginRespond pushedOut = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    const LoginRespond latest = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(pushedOut.ret, 0);
    ASSERT_EQ(latest.ret, 0);
    struct Case {
        const char* name;
        QString session;
        bool withSso;
    };
    const Case cases[] = {
        {"no sso", QString(), false},
        {"empty sso", QString(), true},
        {"unknown session", QStringLiteral("0123456789abcdef0123456789abcdef"), true},
        {"session pushed out by a later sign-in", pushedOut.session_id, true},
    };
    for (const char* path : kAdminPaths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ", " + c.name);
            expectRefused(open(path, c.session, c.withSso), c.session);
        }
    }

    // The latest session opens the page until it has gone unused for a session's lifetime.
    const qint64 lifetime = service->limits().sessionLifetimeMs;
    for (const char* path : kAdminPaths) {
        SCOPED_TRACE(path);
        advance(lifetime - 1);
        EXPECT_EQ(open(path, latest.session_id).status, 200);
    }
    advance(lifetime);
    for (const char* path : kAdminPaths) {
        SCOPED_TRACE(std::string(path) + ", lapsed session");
        expectRefused(open(path, latest.session_id), latest.session_id);
    }
}

// The account's and rooms' names come from the data set: markup in them is shown as text.
TEST_F(AdminPage, EscapesTheNamesItShows)
{
    QJsonObject data = service->data();
    QJsonArray users = data.value(QStringLiteral("users")).toArray();
    QJsonObject user = users[0].toObject();
    ASSERT_EQ(user.value(QStringLiteral("email")).toString(), QStringLiteral("demo@talvane.test"));
    user.insert(QStringLiteral("name"), QStringLiteral("<b>Demo</b> & co"));
    users[0] = user;
    QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
    QJsonObject room = rooms[0].toObject();
    ASSERT_EQ(room.value(QStringLiteral("room_id")).toString(), QStringLiteral("800100"));
    room.insert(QStringLiteral("name"), QStringLiteral("<script>alert(1)</script><b>x</b>"));
    rooms[0] = room;
    data.insert(QStringLiteral("users"), users);
    data.insert(QStringLiteral("rooms"), rooms);
    ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
    service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);

    const LoginRespond demo = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(demo.ret, 0);
    for (const char* path : kAdminPaths) {
        SCOPED_TRACE(path);
        const RawAnswer answer = open(path, demo.session_id);
        EXPECT_EQ(answer.status, 200);
        const QString page = QString::fromUtf8(answer.body);
        EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;Demo&lt;/b&gt; &amp; co"))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("<script"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("<b>"))) << page.toStdString();
        expectPrivate(answer, demo.session_id);
    }
}

// A data set whose field holds another kind of value than the service reads is refused whole,
// naming the field, and the data set loaded before stays: a meeting password given as a number
// would read as none (the room open), an account's as an empty one (its real one refused).
TEST_F(LocalService, ADataSetWithAFieldOfTheWrongKindIsRefusedNamingTheField)
{
    const QJsonObject demo = service->data();
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        const char* field;
    };
    const auto editItem = [](const char* list, int index, const char* key, const QJsonValue& v) {
        return [=](QJsonObject& data) {
            QJsonArray items = data.value(QLatin1String(list)).toArray();
            QJsonObject item = items.at(index).toObject();
            item.insert(QLatin1String(key), v);
            items[index] = item;
            data.insert(QLatin1String(list), items);
        };
    };
    const Case cases[] = {
        {"an account's password as a number", editItem("users", 0, "password", 1234), "users[0].password"},
        {"a meeting password as a number", editItem("rooms", 1, "password", 42), "rooms[1].password"},
        {"a room's lock as a text", editItem("rooms", 0, "locked", QStringLiteral("yes")), "rooms[0].locked"},
        {"a room's lock as a number", editItem("rooms", 0, "locked", 1), "rooms[0].locked"},
        {"a room's owner as true", editItem("rooms", 0, "owner_id", true), "rooms[0].owner_id"},
        {"a room's parameters as a list", editItem("rooms", 0, "params", QJsonArray{}), "rooms[0].params"},
        {"a device's protocol as a text", editItem("devices", 0, "protocol_type", QStringLiteral("1")), "devices[0].protocol_type"},
        {"a meeting's invited holding a number", editItem("meetings", 0, "invited", QJsonArray{1001}), "meetings[0].invited"},
        {"a meeting's invited as a text", editItem("meetings", 0, "invited", QStringLiteral("1001")), "meetings[0].invited"},
        {"a room id as a number", editItem("rooms", 0, "room_id", 800100), "rooms[0].room_id"},
        {"an account's address as null", editItem("users", 1, "email", QJsonValue()), "users[1].email"},
        {"a user id as a fraction", editItem("users", 0, "user_id", 1001.5), "users[0].user_id"},
        {"an app key as a list", editItem("app_keys", 0, "secret_key", QJsonArray{1}), "app_keys[0].secret_key"},
        {"the rooms as an object", [](QJsonObject& d) { d.insert(QStringLiteral("rooms"), QJsonObject()); }, "rooms"},
        {"a room as a text", [](QJsonObject& d) { d.insert(QStringLiteral("rooms"), QJsonArray{QStringLiteral("800100")}); }, "rooms[0]"},
        {"a right of the room's users as a text",
         [](QJsonObject& d) {
             QJsonArray rooms = d.value(QStringLiteral("rooms")).toArray();
             QJsonObject room = rooms.at(0).toObject();
             QJsonObject p = room.value(QStringLiteral("params")).toObject();
             p.insert(QStringLiteral("is_user_have_liver"), QStringLiteral("true"));
             room.insert(QStringLiteral("params"), p);
             rooms[0] = room;
             d.insert(QStringLiteral("rooms"), rooms);
         },
         "rooms[0].params.is_user_have_liver"},
        {"the service key as a number", [](QJsonObject& d) { d.insert(QStringLiteral("service_private_key"), 7); }, "service_private_key"},
        {"a call's outcome as a text",
         [](QJsonObject& d) { d.insert(QStringLiteral("invite_outcomes"), QJsonObject{{QStringLiteral("sip:a@b"), QStringLiteral("1")}}); },
         "invite_outcomes.sip:a@b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject data = demo;
        c.edit(data);
        EXPECT_FALSE(service->loadData(QJsonDocument(data).toJson()));
        EXPECT_TRUE(service->loadError().contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.field))))
            << service->loadError().toStdString();
        EXPECT_EQ(service->data(), demo) << "the data set loaded before stays";
    }
    // The sound data set loads, and the error is gone; the demo account signs in as before.
    EXPECT_TRUE(service->loadData(QJsonDocument(demo).toJson())) << service->loadError().toStdString();
    EXPECT_TRUE(service->loadError().isEmpty());
    service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    EXPECT_EQ(signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")).ret, 0);
}

// A data set that names one room, one account's address or one user id twice, or has an account
// without a password or without a user id, is refused whole, saying why (the value named twice
// quoted as it is), and the data set loaded before stays: the service serves the first room of an
// id (an open copy placed before 800200 would open it without its password), takes a second
// account of a user id for the owner of the first's rooms (he could lock them), signs in an
// account without a password with an empty one, and takes every room and meeting that names no
// owner for the own of an account without a user id.
TEST_F(LocalService, ADataSetNamingARoomOrAnAccountTwiceOrAnAccountWithoutPasswordIsRefused)
{
    const QJsonObject demo = service->data();
    const auto item = [&demo](const char* list, int index) { return demo.value(QLatin1String(list)).toArray().at(index).toObject(); };
    ASSERT_EQ(item("rooms", 1).value(QStringLiteral("room_id")).toString(), QStringLiteral("800200"));
    ASSERT_FALSE(item("rooms", 1).value(QStringLiteral("password")).toString().isEmpty());
    ASSERT_EQ(item("users", 1).value(QStringLiteral("email")).toString(), QStringLiteral("host@talvane.test"));
    const auto withItem = [](QJsonObject data, const char* list, int at, const QJsonObject& added) {
        QJsonArray items = data.value(QLatin1String(list)).toArray();
        items.insert(at, added);
        data.insert(QLatin1String(list), items);
        return data;
    };
    QJsonObject openCopy = item("rooms", 1);
    openCopy.insert(QStringLiteral("password"), QString());
    QJsonObject otherHost = item("users", 0);
    otherHost.insert(QStringLiteral("email"), QStringLiteral("host@talvane.test"));
    otherHost.insert(QStringLiteral("password"), QStringLiteral("other"));
    QJsonObject noPassword = item("users", 0);
    noPassword.insert(QStringLiteral("email"), QStringLiteral("nobody@talvane.test"));
    noPassword.remove(QStringLiteral("password"));
    QJsonObject emptyPassword = noPassword;
    emptyPassword.insert(QStringLiteral("password"), QString());
    // An account without a user id would own every room and meeting that names no owner.
    QJsonObject noUserId = item("users", 0);
    noUserId.insert(QStringLiteral("email"), QStringLiteral("nobody@talvane.test"));
    noUserId.remove(QStringLiteral("user_id"));
    // Addresses that hold what reads as a place marker, each named twice: quoted as they are.
    const auto account = [&item](const QString& email, int userId) {
        QJsonObject user = item("users", 0);
        user.insert(QStringLiteral("email"), email);
        user.insert(QStringLiteral("user_id"), userId);
        return user;
    };
    const auto twice = [&](const QString& email) {
        return withItem(withItem(demo, "users", 2, account(email, 3001)), "users", 3, account(email, 3002));
    };
    // Another account with the host's user id, as the host's number or as its text.
    ASSERT_EQ(item("users", 1).value(QStringLiteral("user_id")).toInt(), 1002);
    QJsonObject sameId = item("users", 0);
    sameId.insert(QStringLiteral("email"), QStringLiteral("eve@talvane.test"));
    sameId.insert(QStringLiteral("user_id"), 1002);
    QJsonObject sameIdText = sameId;
    sameIdText.insert(QStringLiteral("user_id"), QStringLiteral("1002"));
    struct Case {
        const char* name;
        QJsonObject data;
        const char* reason;
    };
    const Case cases[] = {
        {"an open copy of 800200 before it", withItem(demo, "rooms", 0, openCopy), "\"rooms[2].room_id\" names \"800200\" as \"rooms[0].room_id\""},
        {"a copy of 800200 after it", withItem(demo, "rooms", 2, openCopy), "\"rooms[2].room_id\" names \"800200\" as \"rooms[1].room_id\""},
        {"the host's address twice", withItem(demo, "users", 0, otherHost), "\"users[2].email\" names \"host@talvane.test\" as \"users[0].email\""},
        {"an account without a password", withItem(demo, "users", 2, noPassword), "\"users[2].password\" is missing"},
        {"an account with an empty password", withItem(demo, "users", 0, emptyPassword), "\"users[0].password\" is empty"},
        {"the host's user id again", withItem(demo, "users", 2, sameId), "\"users[2].user_id\" names \"1002\" as \"users[1].user_id\""},
        {"the host's user id again as a text", withItem(demo, "users", 0, sameIdText),
         "\"users[2].user_id\" names \"1002\" as \"users[0].user_id\""},
        {"an account without a user id", withItem(demo, "users", 1, noUserId), "\"users[1].user_id\" is missing"},
        {"an address holding %5 twice", twice(QStringLiteral("a%5b@talvane.test")),
         "\"users[3].email\" names \"a%5b@talvane.test\" as \"users[2].email\" does"},
        {"an address holding %1 twice", twice(QStringLiteral("%1@talvane.test")),
         "\"users[3].email\" names \"%1@talvane.test\" as \"users[2].email\" does"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(service->loadData(QJsonDocument(c.data).toJson()));
        EXPECT_TRUE(service->loadError().contains(QLatin1String(c.reason))) << service->loadError().toStdString();
        EXPECT_EQ(service->data(), demo) << "the data set loaded before stays";
    }
    // The demo's room 800200 still asks its password of a guest.
    service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    const QString guest = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800200"}, {"name", "Eve"}}))
                              .value(QStringLiteral("room_token")).toString();
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"), params({{"room_id", "800200"}, {"token", guest}})), 10005);
}

// The service's private key decrypts every sign-in and certificate request, and the client's
// public key seals the certificate answer: a data set without either, or whose text is no RSA
// key in PEM of its kind, is refused naming the field, and the data set loaded before stays.
// Taken, it would turn down every right password as a wrong one.
TEST_F(LocalService, ADataSetWithoutKeysThatReadIsRefusedNamingTheKey)
{
    const QJsonObject demo = service->data();
    const QString servicePrivate = demo.value(QStringLiteral("service_private_key")).toString();
    const QString clientPublic = demo.value(QStringLiteral("client_public_key")).toString();
    ASSERT_TRUE(servicePrivate.startsWith(QStringLiteral("-----BEGIN RSA PRIVATE KEY-----")));
    ASSERT_TRUE(clientPublic.startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----")));
    struct Case {
        const char* name;
        const char* field;
        QJsonValue value;  // undefined: the field left out
        const char* reason;
    };
    const QString garbled = QString(servicePrivate).replace(40, 20, QStringLiteral("AAAAAAAAAAAAAAAAAAAA"));
    const Case cases[] = {
        {"no service key", "service_private_key", QJsonValue(QJsonValue::Undefined), "\"service_private_key\" is missing"},
        {"an empty service key", "service_private_key", QString(), "\"service_private_key\" is no key"},
        {"a service key that is a word", "service_private_key", QStringLiteral("secret"), "\"service_private_key\" is no key"},
        {"a service key garbled", "service_private_key", garbled, "\"service_private_key\" is no key"},
        {"the client's public key as the service's", "service_private_key", clientPublic, "\"service_private_key\" is no key"},
        {"no client key", "client_public_key", QJsonValue(QJsonValue::Undefined), "\"client_public_key\" is missing"},
        {"a client key that is a word", "client_public_key", QStringLiteral("public"), "\"client_public_key\" is no key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject data = demo;
        if (c.value.isUndefined())
            data.remove(QLatin1String(c.field));
        else
            data.insert(QLatin1String(c.field), c.value);
        EXPECT_FALSE(service->loadData(QJsonDocument(data).toJson()));
        EXPECT_TRUE(service->loadError().contains(QLatin1String(c.reason))) << service->loadError().toStdString();
        EXPECT_EQ(service->data(), demo) << "the data set loaded before stays";
    }
    // Keys of another pair load: the service's own are its data set's business.
    QJsonObject other = demo;
    other.insert(QStringLiteral("service_private_key"), s_serviceKeys.privatePkcs1);
    other.insert(QStringLiteral("client_public_key"), s_clientKeys.publicSpki);
    EXPECT_TRUE(service->loadData(QJsonDocument(other).toJson())) << service->loadError().toStdString();
    EXPECT_EQ(signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")).ret, 0) << "the data set's own key reads the sign-in";
}

// A key that reads but whose numbers do not fit together (one byte of the modulus changed, or d
// and dP changed together), or that is smaller than the 1024 bits whose 117-byte block holds what
// the client seals in one, is refused naming the field and the fault or the size needed, and the
// data set loaded before stays. Taken, a service key that does not fit answers every right
// password 10101, and a small one cannot open the client's 78-byte certificate request (a 384-bit
// client key seals two of the certificate answer's three pieces as nothing).
TEST_F(LocalService, ADataSetWithKeysThatDoNotFitOrAreTooSmallIsRefusedSayingWhy)
{
    const QJsonObject demo = service->data();
    const RsaNumbers servicePrivate = numbersOf(demo.value(QStringLiteral("service_private_key")).toString());
    ASSERT_EQ(servicePrivate.size(), 8u);
    ASSERT_EQ(BN_num_bits(servicePrivate.at("n").get()), 1024);
    // One byte in the modulus's middle changed.
    RsaNumbers modulusChanged = servicePrivate;
    {
        std::vector<unsigned char> n(size_t(BN_num_bytes(servicePrivate.at("n").get())));
        BN_bn2bin(servicePrivate.at("n").get(), n.data());
        n.at(64) ^= 0x5a;
        modulusChanged["n"] = bigNumber(BN_bin2bn(n.data(), int(n.size()), nullptr));
    }
    RsaNumbers exponentsChanged = servicePrivate;
    exponentsChanged["d"] = plus(servicePrivate.at("d"), 2);
    exponentsChanged["rsa-exponent1"] = plus(servicePrivate.at("rsa-exponent1"), 2);
    // The client's public key with an even modulus.
    const RsaNumbers clientPublic = numbersOf(s_clientKeys.privatePkcs1);
    RsaNumbers evenModulus{{"n", plus(clientPublic.at("n"), 1)}, {"e", clientPublic.at("e")}};
    ASSERT_FALSE(BN_is_odd(evenModulus.at("n").get()));
    // A 384-bit public key: two 192-bit primes.
    RsaNumbers small{{"e", clientPublic.at("e")}};
    {
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* p = BN_new();
        BIGNUM* q = BN_new();
        BIGNUM* n = BN_new();
        ASSERT_EQ(BN_generate_prime_ex2(p, 192, 0, nullptr, nullptr, nullptr, ctx), 1);
        ASSERT_EQ(BN_generate_prime_ex2(q, 192, 0, nullptr, nullptr, nullptr, ctx), 1);
        BN_mul(n, p, q, ctx);
        small["n"] = bigNumber(n);
        BN_free(p);
        BN_free(q);
        BN_CTX_free(ctx);
    }
    const int smallBits = BN_num_bits(small.at("n").get());
    ASSERT_GE(smallBits, 383);
    ASSERT_LE(smallBits, 384);
    const TestKeyPair pair512 = makeTestKeyPair(512);
    struct Case {
        const char* name;
        const char* field;
        QString key;
        QString reason;
    };
    const Case cases[] = {
        {"a service key with one byte of its modulus changed", "service_private_key", keyOf(modulusChanged),
         QStringLiteral("\"service_private_key\" holds no valid key")},
        {"a service key with d and dP changed together", "service_private_key", keyOf(exponentsChanged),
         QStringLiteral("\"service_private_key\" holds no valid key")},
        {"a 512-bit service key", "service_private_key", pair512.privatePkcs1,
         QStringLiteral("\"service_private_key\" holds a 512-bit key: the service's RSA private key needs at least 1024 bits, "
                        "whose blocks hold the 117 bytes sealed in one")},
        {"a client key with an even modulus", "client_public_key", keyOf(evenModulus), QStringLiteral("\"client_public_key\" holds no valid key")},
        {"a 512-bit client key", "client_public_key", pair512.publicSpki,
         QStringLiteral("\"client_public_key\" holds a 512-bit key: the client's RSA public key needs at least 1024 bits")},
        {"a 384-bit client key", "client_public_key", keyOf(small),
         QStringLiteral("\"client_public_key\" holds a %1-bit key: the client's RSA public key needs at least 1024 bits").arg(smallBits)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.key.startsWith(QStringLiteral("-----BEGIN "))) << c.key.toStdString();
        QJsonObject data = demo;
        data.insert(QLatin1String(c.field), c.key);
        EXPECT_FALSE(service->loadData(QJsonDocument(data).toJson()));
        EXPECT_TRUE(service->loadError().contains(c.reason)) << service->loadError().toStdString();
        EXPECT_EQ(service->data(), demo) << "the data set loaded before stays";
    }
    // The numbers as they were make a key that loads, and so does a pair of 2048 bits.
    QJsonObject same = demo;
    same.insert(QStringLiteral("service_private_key"), keyOf(servicePrivate));
    EXPECT_TRUE(service->loadData(QJsonDocument(same).toJson())) << service->loadError().toStdString();
    const TestKeyPair pair2048 = makeTestKeyPair(2048);
    QJsonObject larger = demo;
    larger.insert(QStringLiteral("service_private_key"), pair2048.privatePkcs1);
    larger.insert(QStringLiteral("client_public_key"), pair2048.publicSpki);
    EXPECT_TRUE(service->loadData(QJsonDocument(larger).toJson())) << service->loadError().toStdString();
}

// An account's id stays one id from the data set to every answer: the sign-in answer tells it as
// the number the data set holds (also one written as a text), and get_invited_list with the id the
// client read answers the account's meetings. An id the answers cannot tell exactly (past 2^53,
// where JSON numbers as doubles hold every whole number no more) is refused at start, as is an
// account's id that is no whole number: the client reads the sign-in's ids as numbers only. Ids
// past 64 bits are judged without turning a double out of range into an integer.
TEST_F(LocalService, AnAccountsIdIsToldAsTheDataSetHoldsIt)
{
    const QJsonObject demo = service->data();
    const QString demoText = QString::fromUtf8(QJsonDocument(demo).toJson(QJsonDocument::Compact));
    ASSERT_EQ(demoText.count(QStringLiteral("\"user_id\":1001")), 1);
    ASSERT_EQ(demoText.count(QStringLiteral("\"1001\"")), 4) << "800100's owner, its meeting's owner and host, an invitation to 800200's";
    // The demo data set with the demo account's id written as given, and its rooms and meetings
    // naming it by its digits.
    const auto withDemoId = [&](const QString& written, const QString& digits) {
        return QString(demoText).replace(QStringLiteral("\"user_id\":1001"), QStringLiteral("\"user_id\":") + written)
            .replace(QStringLiteral("\"1001\""), QLatin1Char('"') + digits + QLatin1Char('"'));
    };
    struct Taken {
        const char* name;
        const char* written;
        const char* digits;
    };
    const Taken taken[] = {
        {"2^53, the largest told exactly", "9007199254740992", "9007199254740992"},
        {"the one below it, as a text", "\"9007199254740991\"", "9007199254740991"},
        {"-2^53", "-9007199254740992", "-9007199254740992"},
        {"-2^53 as a text", "\"-9007199254740992\"", "-9007199254740992"},
        {"the demo's own, as a text", "\"1001\"", "1001"},
    };
    for (const Taken& c : taken) {
        SCOPED_TRACE(c.name);
        const QString digits = QString::fromLatin1(c.digits);
        ASSERT_TRUE(service->loadData(withDemoId(QString::fromLatin1(c.written), digits).toUtf8())) << service->loadError().toStdString();
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
        const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(login.ret, 0) << login.msg.toStdString();
        EXPECT_EQ(login.user_id, digits);
        EXPECT_EQ(login.site_id, QStringLiteral("1"));
        const auto invited = await(&CHttpHandle::sig_get_invite_list, [&] { emit sender.sig_getInvitedList(url, login.user_id, login.session_id); });
        ASSERT_TRUE(invited.has_value());
        const GetInviteListRespond& list = std::get<1>(*invited);
        EXPECT_EQ(list.ret, 0) << list.msg.toStdString();
        QStringList rooms;
        for (const InviteMeetingInfo& meeting : list.room_list)
            rooms.append(meeting.room_id);
        EXPECT_EQ(rooms, QStringList({QStringLiteral("800100"), QStringLiteral("800200")})) << "the meeting it holds and the one it is invited to";
    }
    ASSERT_TRUE(service->loadData(QJsonDocument(demo).toJson()));

    struct Refused {
        const char* name;
        QString data;
        const char* reason;
    };
    const auto withText = [&](const char* from, const char* to) { return QString(demoText).replace(QLatin1String(from), QLatin1String(to)); };
    const Refused refused[] = {
        {"2^53 + 1", withDemoId(QStringLiteral("9007199254740993"), QStringLiteral("9007199254740993")),
         "\"users[0].user_id\" is 9007199254740993, beyond 9007199254740992"},
        {"-2^53 - 1", withDemoId(QStringLiteral("-9007199254740993"), QStringLiteral("-9007199254740993")),
         "\"users[0].user_id\" is -9007199254740993, beyond 9007199254740992"},
        {"2^63 - 1", withDemoId(QStringLiteral("9223372036854775807"), QStringLiteral("9223372036854775807")),
         "\"users[0].user_id\" is 9223372036854775807, beyond 9007199254740992"},
        {"2^63 - 2", withDemoId(QStringLiteral("9223372036854775806"), QStringLiteral("9223372036854775806")),
         "\"users[0].user_id\" is 9223372036854775806, beyond 9007199254740992"},
        {"2^64, past 64 bits", withDemoId(QStringLiteral("18446744073709551616"), QStringLiteral("1001")), "beyond 9007199254740992"},
        {"1e300", withDemoId(QStringLiteral("1e300"), QStringLiteral("1001")), "beyond 9007199254740992"},
        {"2^53 + 1 as a text", withDemoId(QStringLiteral("\"9007199254740993\""), QStringLiteral("9007199254740993")),
         "\"users[0].user_id\" is \"9007199254740993\", beyond 9007199254740992"},
        {"a word", withDemoId(QStringLiteral("\"demo\""), QStringLiteral("demo")), "\"users[0].user_id\" is a text, not a whole number"},
        {"a leading zero", withDemoId(QStringLiteral("\"01001\""), QStringLiteral("01001")), "\"users[0].user_id\" is a text, not a whole number"},
        {"an empty text", withDemoId(QStringLiteral("\"\""), QString()), "\"users[0].user_id\" is a text, not a whole number"},
        {"a site as a word", withText("\"site_id\":1,\"user_id\":1001", "\"site_id\":\"one\",\"user_id\":1001"),
         "\"users[0].site_id\" is a text, not a whole number"},
        {"a room's owner past 2^53", withText("\"owner_id\":\"1001\",\"params\"", "\"owner_id\":9007199254740993,\"params\""),
         "\"rooms[0].owner_id\" is 9007199254740993, beyond 9007199254740992"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.data, demoText) << "the case changes the data set";
        EXPECT_FALSE(service->loadData(c.data.toUtf8()));
        EXPECT_TRUE(service->loadError().contains(QLatin1String(c.reason))) << service->loadError().toStdString();
        EXPECT_EQ(service->data(), demo) << "the data set loaded before stays";
    }
}

// A data set file must come whole within its bound (10 s by default, 300 ms here): a named pipe
// nobody writes, or whose writer never ends the data, is refused after it saying so, and the
// data set loaded before stays; a pipe written whole in time loads as a file does (with a bound
// of 30 s there, which it does not wait out: a busy machine may start its writer late).
TEST_F(LocalService, ADataSetFileThatDoesNotComeWholeInTimeIsRefused)
{
    ASSERT_EQ(Limits().dataSetWaitMs, 10 * 1000);
    const QJsonObject demo = service->data();
    const QByteArray json = QJsonDocument(demo).toJson(QJsonDocument::Compact);
    testutil::TempDir folder("service-data-pipe");
    const std::string fifo = folder.file("data-pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const QString path = QString::fromStdString(fifo);
    // A load still going this long after its bound would go on for ever: the writers below then
    // let it go, so that the test fails by its checks rather than hang.
    constexpr int kReleaseMs = 10 * 1000;
    // The writer of each case; it ends once the load has (or past the release, against a load
    // that waits for its end).
    std::atomic<bool> loaded{false};
    const auto writer = [&](int bytes, bool endsIt) {
        return std::thread([&, bytes, endsIt] {
            // Opening for writing succeeds once the service has opened the pipe for reading; a
            // writer that comes after the load has ended finds nobody and gives up.
            int fd = -1;
            while (fd < 0 && !loaded) {
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd < 0)
                return;
            if (bytes > 0) {
                EXPECT_EQ(::write(fd, json.constData(), size_t(bytes)), bytes);
            }
            for (int ms = 0; !endsIt && !loaded && ms < kReleaseMs; ms += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
    };
    struct Case {
        const char* name;
        int bytes;     // -1: nobody writes
        bool endsIt;
        bool loads;
    };
    const Case cases[] = {
        {"nobody writes", -1, false, false},
        {"a writer that gives half and never ends it", json.size() / 2, false, false},
        {"a writer that never writes nor ends it", 0, false, false},
        {"a writer that gives it whole", json.size(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLimits([&c](Limits& l) { l.dataSetWaitMs = c.loads ? 30 * 1000 : 300; });
        loaded = false;
        std::thread writing = c.bytes < 0 ? std::thread() : writer(c.bytes, c.endsIt);
        // Against a load that waits in its open for a writer that never comes: a writer opened
        // past the release lets it go on, and finds nobody reading once it has ended.
        std::thread release;
        if (c.bytes < 0) {
            release = std::thread([&] {
                for (int ms = 0; ms < kReleaseMs && !loaded; ms += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            });
        }
        QElapsedTimer timer;
        timer.start();
        const bool ok = service->loadDataFile(path);
        const qint64 tookMs = timer.elapsed();
        loaded = true;
        if (writing.joinable())
            writing.join();
        if (release.joinable())
            release.join();
        EXPECT_EQ(ok, c.loads) << service->loadError().toStdString();
        if (!c.loads) {
            EXPECT_TRUE(service->loadError().contains(path + QStringLiteral(" did not come whole within 0.3 s"))) << service->loadError().toStdString();
            EXPECT_GE(tookMs, 300);
            EXPECT_LT(tookMs, kReleaseMs) << "it gave up at its bound";
        }
        EXPECT_EQ(service->data(), demo);
    }
}

// A data set file is read up to 16 MiB: one at the bound loads, one a byte larger is refused
// saying so, never read whole, and the data set loaded before stays; one that cannot be opened
// or read is refused saying so.
TEST_F(LocalService, ADataSetFileLargerThanItsBoundIsRefused)
{
    ASSERT_EQ(meetingservice::kMaxStartFileBytes, 16 * 1024 * 1024);
    const QJsonObject demo = service->data();
    testutil::TempDir folder("service-data-size");
    // The demo's data set, padded with blanks after its object to the size asked.
    const auto fileOf = [&](qint64 size) {
        QByteArray json = QJsonDocument(demo).toJson(QJsonDocument::Compact);
        json.append(QByteArray(int(size - json.size()), ' '));
        const std::string path = folder.file("data-" + std::to_string(size) + ".json");
        EXPECT_TRUE(testutil::writeFile(path, json.toStdString()));
        return QString::fromStdString(path);
    };
    const QString atBound = fileOf(meetingservice::kMaxStartFileBytes);
    const QString overBound = fileOf(meetingservice::kMaxStartFileBytes + 1);
    EXPECT_FALSE(service->loadDataFile(overBound));
    EXPECT_TRUE(service->loadError().contains(QStringLiteral("larger than 16 MiB"))) << service->loadError().toStdString();
    EXPECT_EQ(service->data(), demo);
    EXPECT_TRUE(service->loadDataFile(atBound)) << service->loadError().toStdString();
    EXPECT_TRUE(service->loadError().isEmpty());
    const QString missing = QString::fromStdString(folder.file("no-such-data.json"));
    EXPECT_FALSE(service->loadDataFile(missing));
    EXPECT_TRUE(service->loadError().contains(QStringLiteral("can not open ") + missing)) << service->loadError().toStdString();
    // A file that opens but cannot be read (the process's own memory at address 0) is told so,
    // not taken for an empty data set.
    EXPECT_FALSE(service->loadDataFile(QStringLiteral("/proc/self/mem")));
    EXPECT_TRUE(service->loadError().contains(QStringLiteral("can not read /proc/self/mem"))) << service->loadError().toStdString();
}

// HEAD is answered with the head GET's answer would have, its length included, and no body: a
// second request behind it on the same connection is read as the next answer, not as its body.
TEST_F(LocalService, HeadIsAnsweredWithoutABody)
{
    for (const char* target : {"/ovk2api/v1/room/get_invite_types", "/j?id=800100", "/nowhere"}) {
        SCOPED_TRACE(target);
        const RawAnswer got = ask("GET " + QByteArray(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        RawPeer peer(service->serverPort());
        ASSERT_TRUE(peer.send("HEAD " + QByteArray(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // The bytes as they come: the HEAD answer's head, and right behind it the next answer.
        const QByteArray in = peer.readToEnd();
        const int headEnd = in.indexOf("\r\n\r\n");
        ASSERT_GE(headEnd, 0) << in.toStdString();
        const QByteArray headAnswer = in.left(headEnd);
        const QList<QByteArray> answers = {headAnswer, in.mid(headEnd + 4)};
        EXPECT_EQ(headAnswer.left(12), got.head.left(12)) << "the status of GET's answer";
        EXPECT_TRUE(headAnswer.toLower().contains("content-length: " + QByteArray::number(got.body.size())))
            << headAnswer.toStdString();
        EXPECT_TRUE(answers.value(1).startsWith("HTTP/1.1 200")) << "the request behind it is answered next: " << in.toStdString();
    }
}
