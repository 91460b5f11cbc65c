// The local meeting service's side of invitations: device invitations name their device also
// when refused, calls keep the caller's call id and report their status until they lapse, and
// the calls it keeps are bounded.
#include "InviteTestSupport.h"

#include "CHttpHandle.h"
#include "RsaCrypt.h"
#include "qt_event_wait.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

using namespace invitetest;

namespace {

// Each test gets a fresh service and a fresh sign-in, because the fixture object is built anew per
// test. Requests travel over real HTTP through get(), and their answers are compared with what the
// service object itself keeps.
class InviteServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.loadData(QJsonDocument(serviceData()).toJson()));
        // The service reads time from the fixture, so a call ages only when a test moves clock;
        // lapsing needs no real waiting.
        service.setClock([this] { return clock; });
        ASSERT_TRUE(service.start(0));
        token = ownerToken();
        ASSERT_FALSE(token.isEmpty());
    }

    // The room token of the owner's sign-in (as the client sends it: fields sealed to the
    // service's key, the password as its digest).
    QString ownerToken()
    {
        const auto sealed = [](const QString& text) { return RsaCrypt().pubEncrypt(text, CHttpHandle::defaultConfig().servicePublicKey); };
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(QByteArray(kOwnerPassword), QCryptographicHash::Md5).toHex());
        return get("/ovk2api/v1/auth/login", {{"email", sealed(kOwnerAccount)}, {"password", sealed(digest)}}).value("room_token").toString();
    }

    // Sends one GET and runs the event loop until the reply is finished. A reply that is no JSON
    // object becomes an empty object, so the tests read numbers with toInt(-1): a missing ret then
    // shows as -1 and cannot pass for the success code 0.
    QJsonObject get(const QString& path, const QList<QPair<QString, QString>>& items)
    {
        QUrl url = service.baseUrl();
        url.setPath(path);
        QUrlQuery query;
        for (const auto& item : items)
            query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
        url.setQuery(query);
        QNetworkReply* reply = manager.get(QNetworkRequest(url));
        // A wait for the machine: the local service answering.
        EXPECT_TRUE(testutil::waitUntil([reply] { return reply->isFinished(); }, 30000));
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QJsonObject inviteDevice(const QString& deviceId, const QString& roomId = kRoomId)
    {
        return get("/ovk2api/v1/device/invite_outgoing_device",
                   {{"site_id", "7"}, {"device_id", deviceId}, {"room_id", roomId}, {"access_token", token}});
    }

    QJsonObject call(const QString& callId, const QString& address, const QString& roomId = kRoomId)
    {
        return get("/ovk2api/v1/room/invite_device", {{"access_token", token},
                                                      {"room_id", roomId},
                                                      {"user_id", callId},
                                                      {"call_id", callId},
                                                      {"addr", address}});
    }

    // This request carries the token under token, where the two inviting requests use
    // access_token.
    QJsonObject status(const QString& callId)
    {
        return get("/ovk2api/v1/room/get_invite_status", {{"session_id", ""}, {"room_id", kRoomId}, {"call_id", callId}, {"token", token}});
    }

    // Milliseconds, as callLifetimeMs is. Declared before service, it is destroyed after it, so
    // the clock function cannot read a dead member.
    qint64 clock = 1000;
    meetingservice::MeetingService service;
    QString token;
    QNetworkAccessManager manager;
};

}  // namespace

TEST_F(InviteServiceTest, DeviceInvitationNamesItsDeviceWhateverTheVerdict)
{
    // The refusals come from the data set: 7004 carries invite_ret 501, 7999 is not among the
    // devices and 999 is not among the rooms.
    struct Case {
        const char* name;
        const char* deviceId;
        const char* roomId;
        int ret;
    } cases[] = {
        {"known device", "7001", kRoomId, 0},
        {"device that refuses", "7004", kRoomId, 501},
        {"unknown device", "7999", kRoomId, 10601},
        {"unknown room", "7001", "999", 10501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = inviteDevice(c.deviceId, c.roomId);
        EXPECT_EQ(answer.value("ret").toInt(-1), c.ret);
        // Going through a variant accepts the id as a JSON number or a string; toString() on a
        // numeric JSON value would give an empty string.
        EXPECT_EQ(answer.value("device_id").toVariant().toString(), c.deviceId);
    }
}

TEST_F(InviteServiceTest, CallKeepsItsIdAndReportsItsStatus)
{
    QJsonObject answer = call("c-1", "sip:carol@sip.example.com");
    EXPECT_EQ(answer.value("ret").toInt(-1), 0);
    EXPECT_EQ(answer.value("call_id").toString(), "c-1");
    EXPECT_EQ(answer.value("user_id").toString(), "c-1");
    EXPECT_EQ(answer.value("status").toInt(-1), 0);
    EXPECT_EQ(service.callAddress("c-1"), "sip:carol@sip.example.com");

    EXPECT_EQ(status("c-1").value("status").toInt(-1), 0);
    // Changes the call inside the service, so the next request shows that the status is read when
    // asked for, not fixed when the call was placed.
    ASSERT_TRUE(service.setCallStatus("c-1", 1));
    answer = status("c-1");
    EXPECT_EQ(answer.value("call_id").toString(), "c-1");
    EXPECT_EQ(answer.value("status").toInt(-1), 1);

    // Addresses the data set names end at once.
    EXPECT_EQ(call("c-2", "sip:answers@sip.example.com").value("status").toInt(-1), 1);
    EXPECT_EQ(call("c-3", "sip:busy@sip.example.com").value("status").toInt(-1), 2);
    // A call that was never placed has failed.
    EXPECT_EQ(status("never").value("status").toInt(-1), 2);
    EXPECT_FALSE(service.setCallStatus("never", 1));

    // A caller without a call id gets one.
    answer = get("/ovk2api/v1/room/invite_device", {{"access_token", token}, {"room_id", kRoomId}, {"addr", "sip:x@y.example.com"}});
    EXPECT_EQ(answer.value("ret").toInt(-1), 0);
    EXPECT_TRUE(answer.value("call_id").toString().startsWith("call-"));
}

TEST_F(InviteServiceTest, CallIsRefusedWithItsIdForAnUnknownRoomOrNoAddress)
{
    QJsonObject answer = call("c-9", "sip:carol@sip.example.com", "999");
    EXPECT_EQ(answer.value("ret").toInt(-1), 10501);
    EXPECT_EQ(answer.value("call_id").toString(), "c-9");
    answer = call("c-10", "");
    EXPECT_EQ(answer.value("ret").toInt(-1), 10602);
    EXPECT_EQ(answer.value("call_id").toString(), "c-10");
    // Neither refused call took up a place among the kept ones.
    EXPECT_EQ(service.callCount(), 0);
}

TEST_F(InviteServiceTest, KeptCallsAreBoundedAndLapse)
{
    meetingservice::Limits limits;
    limits.maxCalls = 3;
    limits.callLifetimeMs = 1000;
    service.setLimits(limits);
    // Five calls against a limit of three leave the last three placed. The clock stands still
    // meanwhile, so the order of placing decides which go, not their age.
    for (int i = 0; i < 5; ++i)
        call(QStringLiteral("c-%1").arg(i), "sip:carol@sip.example.com");
    EXPECT_EQ(service.callCount(), 3);
    // Asked directly, the service gives -1 for a call it does not keep; over HTTP the same case
    // reads as status 2.
    EXPECT_EQ(service.callStatus("c-0"), -1) << "the oldest made room";
    EXPECT_EQ(service.callStatus("c-4"), 0);
    // From 1000 to 2000 the age is exactly the lifetime of 1000, and that already counts as
    // lapsed.
    clock += 1000;
    EXPECT_EQ(status("c-4").value("status").toInt(-1), 2);
    EXPECT_EQ(service.callCount(), 0);
}
