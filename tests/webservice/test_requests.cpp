// Every request kind end to end: the handler on its worker thread, the local meeting service on
// 127.0.0.1, the request as the service received it and the answer record as a page gets it.
#include "WebServiceFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include "ParamInfo.h"
#include "RsaCrypt.h"

using meetingservice::FailRule;

namespace {

// Gives the 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes. The tests use it
// wherever a password travels as a digest. An empty text gives 32 digits too, so md5Hex(QString())
// can still be searched for in the log.
QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

const QString kUser = QStringLiteral("demo@talvane.test");
const QString kPassword = QStringLiteral("demo1234");
// Compared as a whole string, charset part included, so a change of case or spacing in the header
// the handler sends fails the POST tests.
const QString kFormType = QStringLiteral("application/x-www-form-urlencoded;charset=UTF-8");

}  // namespace

// Starts the local service before each test and points url at it. A test emits a request signal on
// sender, await returns the arguments of the answering signal as an optional tuple, and
// lastRequest() or service->requests() shows what reached the service. The first element of an
// answer is its success flag and the second, for most kinds, its record.
class Requests : public WebServiceFixture {
protected:
    // A failed ASSERT here is a fatal failure in SetUp, so GoogleTest skips the test body and no
    // test runs against a service that did not start.
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        ASSERT_TRUE(service->start());
        url = service->baseUrl().toString();
    }

    // Signs in with the demo account and returns the record whose session_id, room_token and
    // check_str later steps build on. Each call adds a login to the service's record, so it counts
    // in requests() and is what lastRequest() gives right afterwards. ASSERT macros need a void
    // function, hence the EXPECTs and the explicit return.
    LoginRespond signIn()
    {
        auto answer = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_http_login_request(kUser, kPassword, url); });
        EXPECT_TRUE(answer.has_value());
        // EXPECT lets the function go on after a failure, so the empty optional must be caught
        // before it is dereferenced below.
        if (!answer)
            return LoginRespond();
        EXPECT_TRUE(std::get<0>(*answer));
        return std::get<1>(*answer);
    }

    // Checks the newest request, so it has to be called after the answer has come and before
    // anything else is sent. The query is compared as an ordered list of pairs: the same
    // parameters in another order fail, and so does an extra one. A GET must also carry neither a
    // body nor a content type. Failures are reported at these lines, not at the caller's.
    void expectGet(const char* path, const meetingservice::Params& query)
    {
        const auto r = lastRequest();
        EXPECT_EQ(r.method, QStringLiteral("GET"));
        EXPECT_EQ(r.path, QString::fromLatin1(path));
        EXPECT_EQ(r.query, query);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_TRUE(r.contentType.isEmpty());
    }
};

// Follows one sign-in from the credentials to the parsed record and back to the bytes of the
// request, then a refused sign-in and a re-sign-in over the same path.
TEST_F(Requests, SignInPostsEncryptedCredentials)
{
    const LoginRespond login = signIn();
    EXPECT_EQ(login.ret, 0);
    EXPECT_EQ(login.name, QStringLiteral("Demo User"));
    EXPECT_EQ(login.user_id, QStringLiteral("1001"));
    EXPECT_EQ(login.site_id, QStringLiteral("1"));
    EXPECT_FALSE(login.session_id.isEmpty());
    EXPECT_EQ(login.room_servers, QStringList{QStringLiteral("127.0.0.1:7000")});

    const auto r = lastRequest();
    EXPECT_EQ(r.method, QStringLiteral("POST"));
    EXPECT_EQ(r.path, QStringLiteral("/ovk2api/v1/auth/login"));
    EXPECT_TRUE(r.query.isEmpty());
    EXPECT_EQ(r.contentType, kFormType);
    // Base64's "+", "/" and "=" travel percent-encoded.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^email=[A-Za-z0-9%._~-]+&password=[A-Za-z0-9%._~-]+$"))
                    .match(QString::fromLatin1(r.body)).hasMatch()) << r.body.constData();
    // ASSERT rather than EXPECT, because form[0] and form[1] are indexed below.
    ASSERT_EQ(r.form.size(), 2);
    RsaCrypt rsa;
    // Decrypting with the service's private key shows that the value was encrypted for the
    // service; the email is the plain account.
    EXPECT_EQ(rsa.priDecrypt(r.form[0].second, s_serviceKeys.privatePkcs1), kUser);
    // The password is hashed before it is encrypted: what the service decrypts is the 32-digit
    // digest, not the typed text.
    EXPECT_EQ(rsa.priDecrypt(r.form[1].second, s_serviceKeys.privatePkcs1), md5Hex(kPassword));

    // A wrong password is the service's refusal, not a parse failure.
    auto refused = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_http_login_request(kUser, QStringLiteral("nope"), url); });
    ASSERT_TRUE(refused);
    // The two results are independent: the flag is true because the answer arrived and was parsed,
    // while ret 10101 carries the service's verdict. A caller that looks at the flag alone would
    // take a wrong password for a sign-in.
    EXPECT_TRUE(std::get<0>(*refused));
    EXPECT_EQ(std::get<1>(*refused).ret, 10101);

    // Re-sign-in: the same request, answered on its own signal.
    auto relogin = await(&CHttpHandle::sig_relogin_token, [&] { emit sender.sig_http_relogin_request(kUser, kPassword, url + QStringLiteral("/")); });
    ASSERT_TRUE(relogin);
    EXPECT_EQ(std::get<1>(*relogin).ret, 0);
    // The address was passed with an extra "/" at its end. The path is the same as in the first
    // sign-in, so the slash is absorbed and does not produce "//ovk2api".
    EXPECT_EQ(lastRequest().path, QStringLiteral("/ovk2api/v1/auth/login"));
}

// Fifty characters are accepted, but fifty characters of three UTF-8 bytes each (150 bytes) do
// not fit one RSA block of 117 bytes: the account goes out as an empty value, and the service,
// not the builder, refuses it.
TEST_F(Requests, AnAccountTooLongForOneBlockIsSentEmpty)
{
    // U+5F20 is one QChar but three bytes in UTF-8. The length limit counts characters, so 50 pass
    // it, while the encryption counts bytes: 50 * 3 = 150 against 117.
    const QString account(50, QChar(0x5F20));
    auto a = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_http_login_request(account, kPassword, url); });
    ASSERT_TRUE(a);
    EXPECT_NE(std::get<1>(*a).ret, 0);
    // Exactly one request: the handler sent it in spite of the empty account, and the refusal came
    // back from the service.
    ASSERT_EQ(service->requests().size(), 1);
    const auto r = lastRequest();
    ASSERT_EQ(r.form.size(), 2);
    EXPECT_EQ(r.form[0].first, QStringLiteral("email"));
    EXPECT_TRUE(r.form[0].second.isEmpty());
    // The password is unaffected, since its digest is 32 bytes however long the password is, well
    // inside one block.
    EXPECT_EQ(RsaCrypt().priDecrypt(r.form[1].second, s_serviceKeys.privatePkcs1), md5Hex(kPassword));
}

// With POST switched off the same two encrypted fields move from the form body to the query, in
// the same order. The switch is set before the sign-in because it decides how that request is
// built.
TEST_F(Requests, SignInByGetWhenPostIsOff)
{
    setUsePost(false);
    const LoginRespond login = signIn();
    EXPECT_EQ(login.ret, 0);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, QStringLiteral("GET"));
    EXPECT_TRUE(r.contentType.isEmpty());
    ASSERT_EQ(r.query.size(), 2);
    EXPECT_EQ(r.query[0].first, QStringLiteral("email"));
    // Decrypting the value as the service read it from the query also covers its encoding: a
    // Base64 "+" taken for a space would spoil the ciphertext.
    EXPECT_EQ(RsaCrypt().priDecrypt(r.query[1].second, s_serviceKeys.privatePkcs1), md5Hex(kPassword));
}

// Walks through the request kinds, whose numbers head the blocks, as one continuous session. The
// blocks depend on each other: the sign-in supplies the session and the room token, 1005 the key
// pair for 1006, and 1017 the live that 1019 lists and 1018 ends. Moving or removing a block can
// break later ones, and it changes the request count checked near the end.
TEST_F(Requests, EveryKindEndToEnd)
{
    const LoginRespond login = signIn();
    ASSERT_EQ(login.ret, 0);
    const QString session = login.session_id;
    // From here on the handler has a profile token to add. The blocks below that expect
    // login.room_token under "token", without passing it in the signal, rely on this line.
    setProfileToken(login.room_token);

    {  // 1003
        auto a = await(&CHttpHandle::sig_get_param_respond, [&] {
            emit sender.sig_requestParams(url, QStringLiteral("800100"), true, session, false, QStringLiteral("tk"));
        });
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<0>(*a));
        const ParamInfo& p = std::get<1>(*a);
        EXPECT_EQ(p.ret, 0);
        EXPECT_EQ(p.video_codec, QStringLiteral("h264"));
        EXPECT_EQ(p.network_data.packet_loss_ratio, 20);
        EXPECT_EQ(galleryGridRows, 4);
        // A token given by the caller goes out as it is: "tk" is sent here although the profile
        // holds login.room_token.
        expectGet("/ovk2api/v1/room/get_room_params",
                  params({{"room_id", "800100"}, {"check_have_host", "true"}, {"session_id", session}, {"token", "tk"}}));
    }
    {  // 1004
        // The same request as 1003, but the fifth argument is true, which moves the answer to the
        // signal for the login page.
        auto a = await(&CHttpHandle::sig_get_param_respond_login, [&] {
            emit sender.sig_requestParams(url, QStringLiteral("800200"), false, QString(), true, QString());
        });
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<1>(*a).is_have_password);
        // An empty session and an empty token leave their keys out of the query altogether. The
        // profile token is not filled in either: that happens when there is a session but no
        // token, as in the 1015 block below.
        expectGet("/ovk2api/v1/room/get_room_params", params({{"room_id", "800200"}, {"check_have_host", "false"}}));
    }
    // Declared outside the block because 1006 sends the pair and the log check at the end searches
    // for both values.
    QString accessKey, secretKey;
    {  // 1005
        const qint64 sentAfter = QDateTime::currentSecsSinceEpoch();
        auto a = await(&CHttpHandle::sig_room_certificate_respond, [&] {
            emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
        });
        const qint64 answeredBy = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<0>(*a));
        accessKey = std::get<1>(*a);
        secretKey = std::get<2>(*a);
        EXPECT_EQ(accessKey.size(), 24);
        EXPECT_EQ(secretKey.size(), 40);
        const auto r = lastRequest();
        EXPECT_EQ(r.method, QStringLiteral("POST"));
        EXPECT_EQ(r.path, QStringLiteral("/ovk2api/v1/certificate/get"));
        EXPECT_EQ(r.contentType, kFormType);
        ASSERT_EQ(r.form.size(), 1);
        EXPECT_EQ(r.form[0].first, QStringLiteral("data"));
        // The whole JSON text is encrypted into the single field "data". If decryption failed, the
        // parsed object would be empty and the checks below would fail on empty strings.
        const QJsonObject sent = QJsonDocument::fromJson(RsaCrypt().priDecrypt(r.form[0].second, s_serviceKeys.privatePkcs1).toUtf8()).object();
        // These are the values the client puts into its request; they are not the accessKey and
        // secretKey that came back in the answer.
        EXPECT_EQ(sent.value(QStringLiteral("access_key")).toString(), QStringLiteral("plix_wanbur"));
        EXPECT_EQ(sent.value(QStringLiteral("secret_key")).toString(), QStringLiteral("plix_hurdol"));
        // Stamped between the emit and the answer (whole seconds, both clocks the wall's).
        const qint64 stamp = sent.value(QStringLiteral("timestamp")).toVariant().toLongLong();
        // Both bounds are inclusive because the times are whole seconds: a fast run can have the
        // same second in sentAfter, stamp and answeredBy.
        EXPECT_GE(stamp, sentAfter);
        EXPECT_LE(stamp, answeredBy);
    }
    {  // 1006
        // 1006 and 1007 answer on the same signal, so the first answer has to be taken before the
        // second request is emitted, or the two could be mixed up.
        auto a = await(&CHttpHandle::sig_room_token_respond, [&] { emit sender.sig_requestGettoken(url, accessKey, secretKey); });
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<0>(*a));
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        EXPECT_EQ(std::get<1>(*a).room_token.size(), 32);
        expectGet("/sdkapi/v2/app/get_token", params({{"access_key", accessKey}, {"secret_key", secretKey}}));
    }
    {  // 1007, with the characters that must not split a query value
        // Left unescaped, "&" would start a new parameter, "#" would cut the query off and "+"
        // could be read as a space. The literal "%20" has to arrive as three characters, not as a
        // space, and the last character covers non-ASCII text.
        const QString name = QStringLiteral("a&b=c#d+e f%20张");
        auto a = await(&CHttpHandle::sig_room_token_respond, [&] { emit sender.sig_requestRoomToken(url, QStringLiteral("800100"), name); });
        ASSERT_TRUE(a);
        // The name is checked twice: here as the service echoed it in its answer, and below as the
        // service decoded it from the query.
        EXPECT_EQ(std::get<1>(*a).name, name);
        EXPECT_EQ(std::get<1>(*a).room_id, QStringLiteral("800100"));
        expectGet("/ovk2api/v1/auth/get_room_token", params({{"room_id", "800100"}, {"name", name}}));
    }
    {  // 1009
        auto a = await(&CHttpHandle::sig_check_update_respond, [&] {
            emit sender.sig_http_check_update_request(QStringLiteral("v3.7.15"), QStringLiteral("1"), QStringLiteral("qz"), url);
        });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).last_version, QStringLiteral("v3.7.15"));
        // The caller does not pass client_type; the handler adds "pc" itself.
        expectGet("/ovk2api/v1/system/get_version",
                  params({{"self_version", "v3.7.15"}, {"client_type", "pc"}, {"site_id", "1"}, {"app_scheme", "qz"}}));
    }
    {  // 1010
        auto a = await(&CHttpHandle::sig_user_define_respond, [&] {
            emit sender.sig_http_define_info_request(url, QStringLiteral("v1"), QStringLiteral("1"), 77u);
        });
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<0>(*a));
        EXPECT_EQ(std::get<1>(*a).data.company_name, QStringLiteral("Talvane demo"));
        EXPECT_EQ(std::get<1>(*a).data.image_list.size(), 2);
        // The fourth argument, 77, has no counterpart in the query: the expected list holds the
        // version, the client type and the site and nothing else.
        expectGet("/ovk2api/v1/system/get_rtc_user_defined_info", params({{"version", "v1"}, {"client_type", "pc"}, {"site_id", "1"}}));
    }
    {  // 1011
        auto a = await(&CHttpHandle::sig_search_devs_respond, [&] {
            emit sender.sig_http_search_outgoing_devs(url, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("tag"), QStringLiteral("10"));
        });
        ASSERT_TRUE(a);
        ASSERT_EQ(std::get<1>(*a).data.size(), 1);
        EXPECT_EQ(std::get<1>(*a).data[0].id, QStringLiteral("7001"));
        // The last two arguments, "tag" and "10", do not appear in the query. The profile's room
        // token is added at the end.
        expectGet("/ovk2api/v1/device/search_outgoing_devices", params({{"site_id", "1"}, {"proto_type", "1"}, {"token", login.room_token}}));
    }
    {  // 1012
        auto a = await(&CHttpHandle::sig_get_enum_data_respond, [&] { emit sender.sig_http_get_enum_bit_data(url); });
        ASSERT_TRUE(a);
        // value() gives 0 for an absent key, so the 4 shows both that "rtsp" was parsed and what
        // it maps to.
        EXPECT_EQ(std::get<1>(*a).proto_type.value(QStringLiteral("rtsp")), 4);
        expectGet("/ovk2api/v1/device/get_enum_bit_data", params({{"token", login.room_token}}));
    }
    {  // 1013
        auto a = await(&CHttpHandle::sig_invite_devs_respond, [&] {
            emit sender.sig_http_invite_outgoing_devs(url, QStringLiteral("1"), QStringLiteral("7001"), QStringLiteral("800100"), QStringLiteral("acc"));
        });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).device_id, QStringLiteral("7001"));
        // The caller's token goes out as access_token and the profile token is not added beside
        // it. The 1021 block expects the same.
        expectGet("/ovk2api/v1/device/invite_outgoing_device",
                  params({{"site_id", "1"}, {"device_id", "7001"}, {"room_id", "800100"}, {"access_token", "acc"}}));
    }
    {  // 1014
        // In spite of its name this signal brings the result of the validation: ret 0 for the
        // right password, 10103 for a wrong one. The caller supplies the digest, and the handler
        // forwards it unchanged.
        auto a = await(&CHttpHandle::sig_room_pass_invalidate, [&] {
            emit sender.sig_http_room_pass_validate(url, QStringLiteral("800200"), md5Hex(QStringLiteral("board42")));
        });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        // The room token goes with the password: the service admits that token.
        expectGet("/ovk2api/v1/room/room_pass_validate",
                  params({{"room_id", "800200"}, {"password", md5Hex(QStringLiteral("board42"))}, {"token", login.room_token}}));
        auto wrong = await(&CHttpHandle::sig_room_pass_invalidate, [&] {
            emit sender.sig_http_room_pass_validate(url, QStringLiteral("800200"), md5Hex(QStringLiteral("guess")));
        });
        ASSERT_TRUE(wrong);
        EXPECT_EQ(std::get<1>(*wrong).ret, 10103);
    }
    {  // 1015
        // Locks the room, reads the lock back through the room parameters and unlocks it again, so
        // that the later blocks find room 800100 unlocked.
        auto a = await(&CHttpHandle::sig_room_lock_respond, [&] { emit sender.sig_http_room_lock(url, QStringLiteral("800100"), session, true); });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        expectGet("/ovk2api/v1/room/room_lock",
                  params({{"room_id", "800100"}, {"session_id", session}, {"is_lock", "true"}, {"token", login.room_token}}));
        // The lock shows in the room's parameters, which is where a joining client meets it.
        auto locked = await(&CHttpHandle::sig_get_param_respond, [&] {
            emit sender.sig_requestParams(url, QStringLiteral("800100"), true, session, false, QString());
        });
        ASSERT_TRUE(locked);
        EXPECT_EQ(std::get<1>(*locked).ret, 0);
        EXPECT_TRUE(std::get<1>(*locked).is_lock);
        // Asked with the session alone, the parameters carry the profile's room token beside it.
        expectGet("/ovk2api/v1/room/get_room_params",
                  params({{"room_id", "800100"}, {"check_have_host", "true"}, {"session_id", session}, {"token", login.room_token}}));
        auto unlock = await(&CHttpHandle::sig_room_lock_respond, [&] { emit sender.sig_http_room_lock(url, QStringLiteral("800100"), session, false); });
        ASSERT_TRUE(unlock);
        // Index 2 is is_lock, after room_id and session_id. value(2) returns an empty pair when
        // the query is shorter, so a malformed request fails the comparison instead of indexing
        // out of range.
        EXPECT_EQ(lastRequest().query.value(2).second, QStringLiteral("false"));
    }
    {  // 1016
        auto a = await(&CHttpHandle::sig_refresh_session, [&] { emit sender.sig_http_refresh_session(url, session, login.room_token); });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        // Here the token travels under room_token, and no separate "token" parameter is added.
        expectGet("/ovk2api/v1/auth/refresh", params({{"session_id", session}, {"room_token", login.room_token}}));
    }
    // Set by 1017, compared by 1019 and used up by 1018. That is why 1019 stands before 1018: the
    // live has to be listed while it still exists.
    QString liveId;
    {  // 1017, with the profile token as the live page sends it
        auto a = await(&CHttpHandle::sig_create_user_liver, [&] {
            emit sender.sig_createUserLive(url, login.room_token, QStringLiteral("800100"), QStringLiteral("1001"), QStringLiteral("Live one"));
        });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        liveId = std::get<1>(*a).data.id;
        EXPECT_FALSE(std::get<1>(*a).data.publish_url.isEmpty());
        expectGet("/ovk2api/v1/live/createUserLive",
                  params({{"accessToken", login.room_token}, {"room_id", "800100"}, {"creator_id", "1001"}, {"liver_name", "Live one"}}));
    }
    {  // 1019
        auto a = await(&CHttpHandle::sig_getlive_by_roomid, [&] { emit sender.sig_getLiveByRoomid(url, QStringLiteral("800100")); });
        ASSERT_TRUE(a);
        // One entry, the live created just above; the ASSERT guards the index on the next line.
        ASSERT_EQ(std::get<1>(*a).data.size(), 1);
        EXPECT_EQ(std::get<1>(*a).data[0].id, liveId);
        expectGet("/ovk2api/v1/live/getLiveByRoomId", params({{"room_id", "800100"}, {"token", login.room_token}}));
    }
    {  // 1018
        auto a = await(&CHttpHandle::sig_destroy_user_liver, [&] { emit sender.sig_destroyUserLive(url, QStringLiteral("800100"), liveId); });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).ret, 0);
        expectGet("/ovk2api/v1/live/destroyLive", params({{"room_id", "800100"}, {"liver_id", liveId}, {"token", login.room_token}}));
    }
    {  // 1020
        auto a = await(&CHttpHandle::sig_get_invite_list, [&] { emit sender.sig_getInvitedList(url, QStringLiteral("1001"), session); });
        ASSERT_TRUE(a);
        // Guards the two indexed reads below.
        ASSERT_EQ(std::get<1>(*a).room_list.size(), 2);
        EXPECT_EQ(std::get<1>(*a).room_list[1].topic, QStringLiteral("Board meeting"));
        EXPECT_EQ(std::get<1>(*a).room_list[0].start_time, 1893456000);
        expectGet("/ovk2api/v1/room/get_invited_list", params({{"user_id", "1001"}, {"session_id", session}}));
    }
    {  // 1021
        auto a = await(&CHttpHandle::sig_invite_device, [&] {
            emit sender.sig_inviteDevice(url, QStringLiteral("acc"), QStringLiteral("800100"), QStringLiteral("1001"), QStringLiteral("c9"), QStringLiteral("sip:dev@127.0.0.1"));
        });
        ASSERT_TRUE(a);
        // The answer names the caller's call; a callee the data set does not know is still ringing.
        EXPECT_EQ(std::get<1>(*a).call_id, QStringLiteral("c9"));
        EXPECT_EQ(std::get<1>(*a).status, 0);
        expectGet("/ovk2api/v1/room/invite_device",
                  params({{"access_token", "acc"}, {"room_id", "800100"}, {"user_id", "1001"}, {"call_id", "c9"}, {"addr", "sip:dev@127.0.0.1"}}));
    }
    {  // 1022
        auto a = await(&CHttpHandle::sig_get_invite_status, [&] {
            emit sender.sig_getInviteStatus(url, session, QStringLiteral("800100"), QStringLiteral("call-1"));
        });
        ASSERT_TRUE(a);
        // Another call than the one invited above: "call-1" reports 2 where "c9" reported 0, so
        // the status is taken from the answer and is not a default.
        EXPECT_EQ(std::get<1>(*a).status, 2);
        expectGet("/ovk2api/v1/room/get_invite_status",
                  params({{"session_id", session}, {"room_id", "800100"}, {"call_id", "call-1"}, {"token", login.room_token}}));
    }
    {  // 1023
        auto a = await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<1>(*a).data.size(), 3);
        expectGet("/ovk2api/v1/room/get_invite_types", params({{"token", login.room_token}}));
    }
    {  // 1024
        auto a = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_loginbySessionid(url, session); });
        ASSERT_TRUE(a);
        // The record repeats the session that was sent: this kind signs in on the existing session
        // and does not open a new one.
        EXPECT_EQ(std::get<1>(*a).session_id, session);
        expectGet("/ovk2api/v1/auth/single_login", params({{"session_id", session}}));
    }
    {  // 1025
        auto a = await(&CHttpHandle::sig_get_def_pub_url, [&] { emit sender.sig_getDefPubUrl(url, session, QStringLiteral("800100")); });
        ASSERT_TRUE(a);
        EXPECT_TRUE(std::get<1>(*a).publishurl.startsWith(QStringLiteral("rtmp://127.0.0.1/live/800100")));
        expectGet("/ovk2api/v1/liver/get_default_publish_url", params({{"session_id", session}, {"room_id", "800100"}, {"token", login.room_token}}));
    }
    // One sign-in, 22 kinds (1003 to 1025 without 1008) and three extra requests: the wrong room
    // password, the parameters read after the lock, and the unlock. 1 + 22 + 3 = 26. A retry or a
    // duplicate anywhere above would show here.
    EXPECT_EQ(service->requests().size(), 26);

    // None of the secrets of this exchange reached the log.
    drainWorker();
    // Read after the worker has been drained, so that lines written after the last answer are
    // included.
    const QString log = LogCapture::all();
    // Shows that the capture did record the exchange; with an empty log the search for secrets
    // below would pass without proving anything.
    EXPECT_TRUE(log.contains(QStringLiteral("login request,site=")));
    // The last item is the start of the encrypted account from the very first request, the
    // sign-in. Twenty characters are enough to recognise it, even if a log line were to cut the
    // value short.
    for (const QString& secret : {kPassword, md5Hex(kPassword), session, login.room_token, login.check_str, accessKey, secretKey,
                                  service->requests().first().form.value(0).second.left(20)}) {
        // Every string contains the empty string, so an empty secret would be reported as a leak.
        // This check names the real cause instead.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(log.contains(secret)) << "secret in the log: " << secret.toStdString();
    }
}

// The first nine requests break a precondition of their kind and get no answer, so there is
// nothing to await for them. The tenth does get one, and since the worker takes the emits in
// order, its arrival means the nine before it have been dealt with.
TEST_F(Requests, RefusedRequestsSendNothing)
{
    emit sender.sig_http_login_request(kUser, kPassword, QString());
    // 51 characters, one over the limit; the account and the password are each checked against it.
    emit sender.sig_http_login_request(QString(51, QLatin1Char('u')), kPassword, url);
    emit sender.sig_http_login_request(kUser, QString(51, QLatin1Char('p')), url);
    emit sender.sig_http_check_update_request(QStringLiteral("v"), QStringLiteral("1"), QStringLiteral("qz"), QString());
    emit sender.sig_requestParams(url, QString(), false, QString(), false, QString());
    emit sender.sig_requestCertificate(url, QStringLiteral("1"), QString());
    emit sender.sig_requestGettoken(url, QString(), QStringLiteral("s"));
    emit sender.sig_requestRoomToken(QString(), QStringLiteral("1"), QStringLiteral("n"));
    emit sender.sig_getInviteTypes(QString());
    // The one request sent without an address fails in the network layer and is still answered.
    auto a = await(&CHttpHandle::sig_get_def_pub_url, [&] { emit sender.sig_getDefPubUrl(QString(), QStringLiteral("s"), QStringLiteral("1")); });
    ASSERT_TRUE(a);
    EXPECT_FALSE(std::get<0>(*a));
    // Neither 0 nor -1: ret holds the network layer's error code, which is thereby distinct from
    // success and from the -1 of an unreadable answer.
    EXPECT_NE(std::get<1>(*a).ret, 0);
    EXPECT_NE(std::get<1>(*a).ret, -1);
    EXPECT_TRUE(service->requests().isEmpty());
    // Three times: the sign-in, the update check and the invite types with an empty address. The
    // parameter, certificate and room token requests log their own texts, even where it is the
    // address that is empty.
    EXPECT_EQ(LogCapture::count(QStringLiteral("url is empty")), 3);
    EXPECT_EQ(LogCapture::count(QStringLiteral("invalid :user length > 50")), 1);
    EXPECT_EQ(LogCapture::count(QStringLiteral("invalid :pwd length > 50")), 1);
    EXPECT_EQ(LogCapture::count(QStringLiteral("requestParams url , roomid is empty")), 1);
    EXPECT_EQ(LogCapture::count(QStringLiteral("requestCertificate url , roomid or name is empty")), 1);
    EXPECT_EQ(LogCapture::count(QStringLiteral("requestGetToken key is null")), 1);
    EXPECT_EQ(LogCapture::count(QStringLiteral("requestRoomToken url , roomid or name is empty")), 1);

    // Fifty characters and empty texts are sent.
    auto sent = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_http_login_request(QString(50, QLatin1Char('u')), QString(), url); });
    ASSERT_TRUE(sent);
    // 10101 is the service's refusal, so the 50-character account and the empty password both
    // passed the handler's checks.
    EXPECT_EQ(std::get<1>(*sent).ret, 10101);
    // The count is still one after everything above: none of the refused requests reached the
    // service.
    EXPECT_EQ(service->requests().size(), 1);
}

// One faulty answer and what the page must get for it. ok is the first element of the answer, ret
// and msg are fields of its record. name is used for the trace that identifies a failing row.
struct FailureCase {
    const char* name;
    const char* path;
    FailRule rule;
    bool ok;
    int ret;
    QString msg;
};

// Puts one request kind through every sort of bad answer, so that the rows differ by the rule
// alone. Three outcomes can be told apart: a service code comes with ok true and the service's own
// text, a transport error with ok false, the QNetworkReply code and no text, and a record that
// breaks the protocol with ok false, -1 and a text naming the key.
TEST_F(Requests, FailureRules)
{
    // The check carries the client's room token, as a joined client's does: the service answers
    // it with a success only where it admitted that token.
    const LoginRespond login = signIn();
    ASSERT_EQ(login.ret, 0);
    setProfileToken(login.room_token);
    const QString missingMsg = QStringLiteral("协议版本不匹配，缺少关键字msg!");
    // The first row is the odd one: an answer that is not JSON gives ok true with ret -1 and no
    // text. A page that tests only the flag would miss it.
    const FailureCase cases[] = {
        {"not json", "/ovk2api/v1/room/room_pass_validate", FailRule::garbage(), true, -1, QString()},
        {"missing key", "/ovk2api/v1/room/room_pass_validate", FailRule::missing(QStringLiteral("msg")), false, -1, missingMsg},
        {"wrong type", "/ovk2api/v1/room/room_pass_validate", FailRule::wrongType(QStringLiteral("ret")), false, -1,
         QStringLiteral("协议版本不匹配，关键字ret类型错误!")},
        {"session invalid", "/ovk2api/v1/room/room_pass_validate", FailRule::code(10004), true, 10004, QStringLiteral("service code 10004")},
        {"bad password", "/ovk2api/v1/room/room_pass_validate", FailRule::code(10103), true, 10103, QStringLiteral("service code 10103")},
        {"room missing", "/ovk2api/v1/room/room_pass_validate", FailRule::code(10501), true, 10501, QStringLiteral("service code 10501")},
        {"room locked", "/ovk2api/v1/room/room_pass_validate", FailRule::code(10502), true, 10502, QStringLiteral("service code 10502")},
        {"http 500", "/ovk2api/v1/room/room_pass_validate", FailRule::status(500), false, int(QNetworkReply::InternalServerError), QString()},
        {"http 404", "/ovk2api/v1/room/room_pass_validate", FailRule::status(404), false, int(QNetworkReply::ContentNotFoundError), QString()},
        {"slow but in time", "/ovk2api/v1/room/room_pass_validate", FailRule::delay(50), true, 0, QStringLiteral("success")},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same path, so the rule of the previous row has to go before the next is
        // set.
        service->clearFailures();
        service->setFailure(QString::fromLatin1(c.path), c.rule);
        auto a = await(&CHttpHandle::sig_room_pass_invalidate, [&] {
            emit sender.sig_http_room_pass_validate(url, QStringLiteral("800100"), md5Hex(QString()));
        });
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<0>(*a), c.ok);
        EXPECT_EQ(std::get<1>(*a).ret, c.ret);
        EXPECT_EQ(std::get<1>(*a).msg, c.msg);
    }
    // Qt names the whole address in its error texts; the password digest of the query stays out.
    drainWorker();
    // The 500 and the 404 row each produce such a line. Finding them shows that Qt's error texts
    // were logged, which gives the next check its meaning.
    EXPECT_GE(LogCapture::count(QStringLiteral("server replied")), 2);
    EXPECT_FALSE(LogCapture::all().contains(md5Hex(QString())));
}

// Every answer's log line gives its network code and the network layer's error text, whether the
// request failed or not: Qt's text for no error, "Unknown error", included.
TEST_F(Requests, EveryAnswerIsLoggedWithItsCodeAndErrorText)
{
    // code is the transport's code, not the service's ret: a refusal with 10502 still logs 0,
    // because the HTTP exchange itself succeeded. When fails is false no rule is set and the
    // service answers normally. The test does not sign in, since it compares what is logged and
    // not the service's verdict.
    struct Case {
        const char* name;
        bool fails;
        FailRule rule;
        int code;
        const char* errorText;  // a part of the logged error text
    } cases[] = {
        {"success", false, FailRule(), 0, "Unknown error"},
        {"service refusal", true, FailRule::code(10502), 0, "Unknown error"},
        {"http 500", true, FailRule::status(500), int(QNetworkReply::InternalServerError), "server replied"},
        {"http 404", true, FailRule::status(404), int(QNetworkReply::ContentNotFoundError), "server replied"},
    };
    const QString marker = QStringLiteral("http respond code = ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clearFailures();
        if (c.fails)
            service->setFailure(QStringLiteral("/ovk2api/v1/room/room_pass_validate"), c.rule);
        // Cleared for each case right before its request, so that the single line expected below
        // can belong to this request alone.
        LogCapture::clear();
        auto a = await(&CHttpHandle::sig_room_pass_invalidate, [&] {
            emit sender.sig_http_room_pass_validate(url, QStringLiteral("800100"), md5Hex(QString()));
        });
        ASSERT_TRUE(a);
        drainWorker();
        // Collects what follows the marker in each matching line: "http respond code = 0 ,errstr
        // =..." leaves "0 ,errstr =...". The size check then demands exactly one such line per
        // answer.
        QStringList logged;
        for (const QString& line : LogCapture::lines())
            if (line.contains(marker))
                logged << line.mid(line.indexOf(marker) + marker.size()).trimmed();
        ASSERT_EQ(logged.size(), 1) << LogCapture::all().toStdString();
        const QString line = logged.first();
        // Anchored at the start and closed by the comma, so that the whole code has to match: a
        // logged 10 would not pass for the expected 0, nor would a longer number that begins with
        // the expected one.
        const QRegularExpression codeAndError(QStringLiteral("^%1\\s*,errstr =").arg(c.code));
        EXPECT_TRUE(codeAndError.match(line).hasMatch()) << line.toStdString();
        EXPECT_TRUE(line.contains(QLatin1String(c.errorText))) << line.toStdString();
    }
}

// The request kinds do not treat a broken answer alike. This test pins the kinds that differ from
// the room password check in FailureRules, so a change that unifies the handling would show here.
TEST_F(Requests, ParseFailureRulesByKind)
{
    // Rule C: the record as the parser left it.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/invite_device"), FailRule::garbage());
    auto device = await(&CHttpHandle::sig_invite_device, [&] {
        emit sender.sig_inviteDevice(url, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("c"), QStringLiteral("x"));
    });
    ASSERT_TRUE(device);
    EXPECT_FALSE(std::get<0>(*device));
    // Compare the "not json" row of FailureRules: the same garbage gives true and -1 there, but
    // false and an untouched record here, with ret still 0. For this kind the flag is the sole
    // sign of the failure.
    EXPECT_EQ(std::get<1>(*device).ret, 0);
    EXPECT_TRUE(std::get<1>(*device).msg.isEmpty());

    // Rule B: the text, ret as the parser left it (signed in, so the live is looked for).
    setProfileToken(signIn().room_token);
    service->setFailure(QStringLiteral("/ovk2api/v1/live/destroyLive"), FailRule::missing(QStringLiteral("msg")));
    auto destroyed = await(&CHttpHandle::sig_destroy_user_liver, [&] {
        emit sender.sig_destroyUserLive(url, QStringLiteral("800100"), QStringLiteral("none"));
    });
    ASSERT_TRUE(destroyed);
    EXPECT_FALSE(std::get<0>(*destroyed));
    // The live "none" does not exist, so the service answered 10601, and the rule merely removed
    // msg from that answer. The ret already read is kept, where the room password check would have
    // replaced it with -1.
    EXPECT_EQ(std::get<1>(*destroyed).ret, 10601);
    EXPECT_EQ(std::get<1>(*destroyed).msg, QStringLiteral("协议版本不匹配，缺少关键字msg!"));

    // A parameter answer with a missing required key.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_room_params"), FailRule::missing(QStringLiteral("data.video_codec")));
    auto params1 = await(&CHttpHandle::sig_get_param_respond, [&] {
        emit sender.sig_requestParams(url, QStringLiteral("800100"), false, QString(), false, QString());
    });
    ASSERT_TRUE(params1);
    EXPECT_FALSE(std::get<0>(*params1));
    EXPECT_EQ(std::get<1>(*params1).ret, -1);
    // The text names the bare key, video_codec, without the "data." that the rule's path has.
    EXPECT_EQ(std::get<1>(*params1).msg, QStringLiteral("协议版本不匹配，缺少关键字video_codec!"));

    // A certificate answer the client can not decrypt is a failure with no keys.
    service->setKeys(s_serviceKeys.privatePkcs1, s_serviceKeys.publicSpki);
    // The service now encrypts its answer with its own public key, so the client's private key
    // does not fit. Its private key is unchanged, so it can still read the request, and it is the
    // answer that fails.
    auto cert = await(&CHttpHandle::sig_room_certificate_respond, [&] {
        emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
    });
    ASSERT_TRUE(cert);
    EXPECT_FALSE(std::get<0>(*cert));
    EXPECT_TRUE(std::get<1>(*cert).isEmpty());
    EXPECT_TRUE(std::get<2>(*cert).isEmpty());

    // A refused certificate request, and a transport error, carry no keys either.
    service->setFailure(QStringLiteral("/ovk2api/v1/certificate/get"), FailRule::code(10004));
    auto refused = await(&CHttpHandle::sig_room_certificate_respond, [&] {
        emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
    });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(std::get<0>(*refused));
    service->setFailure(QStringLiteral("/ovk2api/v1/certificate/get"), FailRule::status(502));
    auto broken = await(&CHttpHandle::sig_room_certificate_respond, [&] {
        emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
    });
    ASSERT_TRUE(broken);
    EXPECT_FALSE(std::get<0>(*broken));
}

// Runs the same request against two kinds of slow peer. The short time-out is set before the loop,
// so it applies to both.
TEST_F(Requests, TimeOutAnswersTheCaller)
{
    // A peer that stays silent, and one that keeps sending a byte now and then: both are
    // cancelled once the time-out has passed.
    configure([](CHttpHandle::Config& c) { c.timeoutMs = 150; });
    // The delay of 10000 is far beyond the time-out of 150. The trickle covers the other case:
    // with a byte every 40 a timer restarted by incoming data would not run out, so the time-out
    // has to cover the whole exchange.
    for (const FailRule& rule : {FailRule::delay(10000), FailRule::trickle(40)}) {
        service->setFailure(QStringLiteral("/ovk2api/v1/room/get_room_params"), rule);
        auto a = await(&CHttpHandle::sig_get_param_respond_login, [&] {
            emit sender.sig_requestParams(url, QStringLiteral("800100"), false, QString(), true, QString());
        });
        ASSERT_TRUE(a);
        EXPECT_FALSE(std::get<0>(*a));
        // The handler cancels the request itself, so the code is that of a cancelled operation and
        // not one of Qt's time-out errors.
        EXPECT_EQ(std::get<1>(*a).ret, int(QNetworkReply::OperationCanceledError));
    }
}

// Checks that the update check and the device search emit no answer when the transport fails.
// Silence can not be awaited, so the test waits for the log lines of both replies instead.
TEST_F(Requests, SilentKindsOnTransportError)
{
    int answers = 0;
    // Receiver of the lambdas, which therefore run in the test's thread and not on the worker. It
    // is declared after the counter and so destroyed first, which disconnects the lambdas before
    // the counter they refer to is gone.
    QObject context;
    QObject::connect(handle, &CHttpHandle::sig_check_update_respond, &context, [&] { ++answers; });
    QObject::connect(handle, &CHttpHandle::sig_search_devs_respond, &context, [&] { ++answers; });
    service->setFailure(QStringLiteral("/ovk2api/v1/system/get_version"), FailRule::status(500));
    service->setFailure(QStringLiteral("/ovk2api/v1/device/search_outgoing_devices"), FailRule::status(404));
    emit sender.sig_http_check_update_request(QStringLiteral("v"), QStringLiteral("1"), QStringLiteral("qz"), url);
    emit sender.sig_http_search_outgoing_devs(url, QStringLiteral("1"), QStringLiteral("1"), QString(), QString());
    // Both replies must have been handled before the count means anything; without this wait a
    // zero could just mean that they had not come yet.
    ASSERT_TRUE(waitForLog(QStringLiteral("http respond code = "), 2));
    drainWorker();
    EXPECT_EQ(answers, 0);
    // Both requests did reach the service, so the silence belongs to the answers and not to
    // requests that were held back.
    EXPECT_EQ(service->requests().size(), 2);
}

TEST_F(Requests, TwoKindsInFlightAnswerOnTheirOwnSignals)
{
    // The parameters' answer is paused at the service until the types' answer has come: the
    // order is the test's, whatever the machine's pace.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_room_params"), FailRule::pause());
    // Each signal stores its place in the sequence, 1 or 2; 0 means that it has not come yet.
    int typesAt = 0;
    int paramsAt = 0;
    int order = 0;
    QObject context;
    QObject::connect(handle, &CHttpHandle::sig_get_invite_types, &context, [&] { typesAt = ++order; });
    QObject::connect(handle, &CHttpHandle::sig_get_param_respond, &context, [&] { paramsAt = ++order; });
    // The parameters are requested first and would normally have the head start, so getting the
    // types first shows that one kind does not wait for the other.
    auto types = await(&CHttpHandle::sig_get_invite_types, [&] {
        emit sender.sig_requestParams(url, QStringLiteral("800100"), false, QString(), false, QString());
        emit sender.sig_getInviteTypes(url);
    });
    ASSERT_TRUE(types);
    EXPECT_TRUE(std::get<0>(*types));
    // The types' answer says nothing about whether the other request has arrived at the service
    // yet. Releasing before it is paused there would have nothing to release.
    ASSERT_TRUE(waitFor([&] { return service->pausedAnswers() == 1; })) << "the parameters' request never came";
    EXPECT_EQ(paramsAt, 0) << "answered while its answer was paused";
    auto params1 = await(&CHttpHandle::sig_get_param_respond, [&] { service->releasePausedAnswers(); });
    ASSERT_TRUE(params1);
    EXPECT_TRUE(std::get<0>(*params1));
    EXPECT_EQ(std::get<1>(*params1).ret, 0);
    EXPECT_EQ(typesAt, 1);
    EXPECT_EQ(paramsAt, 2);
    EXPECT_EQ(LogCapture::count(QStringLiteral("vars:")), 1);
    int kind = 0;
    // Read on the worker, where the handler lives. The types were requested last but the
    // parameters were answered last, so 1003 shows that reqType() follows the answers and not the
    // order of sending.
    runOnWorker(handle, [&] { kind = handle->reqType(); });
    EXPECT_EQ(kind, 1003);
}

namespace {

// A reply that ended with the unknown network error, as the network layer gives it.
class UnknownErrorReply : public QNetworkReply {
public:
    // Marks the reply with its kind in the form the handler reads: attribute User + (kind - 1000)
    // holding the kind, so 1004 is stored under User + 4. The subclass is needed because
    // setRequest, setError and setFinished are protected in QNetworkReply.
    explicit UnknownErrorReply(int kind)
    {
        QNetworkRequest request;
        request.setAttribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + (kind - 1000)), kind);
        setRequest(request);
        setError(QNetworkReply::UnknownNetworkError, QStringLiteral("unknown network error"));
        setFinished(true);
        open(QIODevice::ReadOnly);
    }
    void abort() override {}

protected:
    // There is no body, so reading reports the end at once.
    qint64 readData(char*, qint64) override { return -1; }
};

// A reply that ended without error and carries a body, as the network layer gives it: the way in
// for the one kind no request of the client carries (1002, the host-in-room answer).
class AnsweredReply : public QNetworkReply {
public:
    // Carries the kind in the same way as the reply above. setError is not called, so error()
    // stays NoError and the handler goes on to parse the body.
    AnsweredReply(int kind, const QByteArray& body) : m_body(body)
    {
        QNetworkRequest request;
        request.setAttribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + (kind - 1000)), kind);
        setRequest(request);
        setFinished(true);
        open(QIODevice::ReadOnly);
    }
    void abort() override {}
    // Adds the bytes QIODevice has already buffered to those not yet handed over. readData moves
    // bytes from one group to the other, so leaving out either would under-report what can still
    // be read.
    qint64 bytesAvailable() const override { return m_body.size() - m_pos + QIODevice::bytesAvailable(); }

protected:
    // Copies at most what is left and moves m_pos on by the same amount, which keeps m_pos between
    // 0 and the size of the body. Once everything has been read, n is 0 and nothing is copied.
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_body.size() - m_pos);
        memcpy(data, m_body.constData() + m_pos, static_cast<size_t>(n));
        m_pos += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_pos = 0;
};

}  // namespace

// Sends no request: the lines looked for come from the fixture's set-up, so the captured log must
// not be cleared between the wiring and this test.
TEST_F(Requests, TheFrontLogsItsWiring)
{
    const QStringList lines = LogCapture::lines();
    int begin = -1;
    int end = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("initConnect b")))
            begin = i;
        if (lines[i].contains(QStringLiteral("initConnect e")))
            end = i;
    }
    // With begin at 0 or more, the next check also proves that the end line exists, because a line
    // not found leaves -1.
    EXPECT_GE(begin, 0);
    EXPECT_GT(end, begin);
}

// A reply of kind 1002 goes out on the host-in-room signal with its record; the cluster flag is
// the JSON text, not a flag.
TEST_F(Requests, AHostInRoomAnswerGoesOutOnItsOwnSignal)
{
    // The ret of 10503 is the service's code and does not make the answer a failure. options is an
    // object here, and the record is expected to hold it as compact JSON text.
    const QByteArray body = R"({"ret":10503,"msg":"elsewhere","rest_addr":"https://other.example","options":{"is_cluster":true}})";
    auto a = await(&CHttpHandle::sig_host_ckeck_respond, [&] {
        // The reply is created inside the lambda so that it belongs to the worker's thread, like
        // the handler that receives it. body is captured by value and copied into the reply.
        runOnWorker(handle, [this, body] { handle->slot_finished(new AnsweredReply(1002, body)); });
    });
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, 10503);
    EXPECT_EQ(std::get<1>(*a).rest_addr, QStringLiteral("https://other.example"));
    EXPECT_EQ(std::get<1>(*a).is_cluster, QStringLiteral("{\"is_cluster\":true}"));
    drainWorker();
    EXPECT_EQ(LogCapture::count(QStringLiteral("slot_finished HOST_IN_ROOM ")), 1);
}

// The session sign-in (1024) is answered as a sign-in; the handler's session signal and the
// re-sign-in signal stay silent.
TEST_F(Requests, ASessionSignInAnswersOnTheSignInSignalAlone)
{
    const LoginRespond login = signIn();
    ASSERT_EQ(login.ret, 0);
    // Counts both signals that must stay silent; which of them fired would not matter, as either
    // is a failure.
    int others = 0;
    QObject context;
    QObject::connect(handle, &CHttpHandle::sig_login_by_session, &context, [&] { ++others; });
    QObject::connect(handle, &CHttpHandle::sig_relogin_token, &context, [&] { ++others; });
    auto a = await(&CHttpHandle::sig_http_login_respond, [&] { emit sender.sig_loginbySessionid(url, login.session_id); });
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, 0);
    drainWorker();
    // Checked after draining the worker, so that a signal emitted just after the awaited answer
    // would still be counted.
    EXPECT_EQ(others, 0);
}

// An unknown network error makes the handler replace its network manager. The test holds a real
// request open on the old manager, feeds in a made-up reply with that error, and checks that the
// open request still succeeds and that one manager is left afterwards.
TEST_F(Requests, RebuiltManagerKeepsRequestsInFlight)
{
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_room_params"), FailRule::delay(300));
    int loginAnswers = 0;
    int loginRet = 0;
    QObject context;
    // The made-up reply is of kind 1004 and the open request of kind 1003, so they answer on
    // different signals. The error counted here can not be mistaken for the answer awaited below.
    QObject::connect(handle, &CHttpHandle::sig_get_param_respond_login, &context, [&](bool, ParamInfo p) {
        ++loginAnswers;
        loginRet = p.ret;
    });
    // The steps inside are ordered: the loop ends once the service has the request, and only then
    // is the error fed in. The delay of 300 keeps the answer back meanwhile, so the request is in
    // flight when the manager is replaced.
    auto inFlight = await(&CHttpHandle::sig_get_param_respond, [&] {
        emit sender.sig_requestParams(url, QStringLiteral("800100"), false, QString(), false, QString());
        while (service->requests().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        runOnWorker(handle, [this] { handle->slot_finished(new UnknownErrorReply(1004)); });
    });
    ASSERT_TRUE(inFlight);
    EXPECT_TRUE(std::get<0>(*inFlight));
    EXPECT_EQ(std::get<1>(*inFlight).ret, 0);
    drainWorker();
    // One answer, with the code of the made-up error: the failed reply was reported to its own
    // page and to it alone.
    EXPECT_EQ(loginAnswers, 1);
    EXPECT_EQ(loginRet, int(QNetworkReply::UnknownNetworkError));

    // The next request goes through the new manager; the old one is gone.
    auto next = await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::get<0>(*next));
    drainWorker();
    int managers = 0;
    // Counts the managers that are direct children of the handler, on the thread that owns them
    // and after draining, so that a deferred deletion of the old one has had its turn.
    runOnWorker(handle, [&] { managers = handle->findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly).size(); });
    EXPECT_EQ(managers, 1);
}
