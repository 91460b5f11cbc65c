/*
 * Puts the engine, a local meeting service and the client's shared profile into a known state for
 * each test, and opens the meeting window whose invitation page is tried. SetUp() starts the
 * service with serviceData(), signs the owner in through the client's own request path and stores
 * the token in the profile. A test then calls openRoom() before openCallView() or selectType(),
 * since both reach through the page. What the page sends is read back from the service's list of
 * requests, and TearDown() closes the window before the service goes.
 */
#include "InviteTestSupport.h"

#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "HttpSender.h"
#include "CTipsMsg.h"
#include "CWndManger.h"
#include "RoomWindow.h"
#include "RoomTestSupport.h"
#include "qt_event_wait.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimerEvent>

namespace invitetest {

namespace {

NullEngineListener g_engineListener;

QJsonObject device(int id, const QString& name, int protocolType, int inviteRet = 0)
{
    QJsonObject d{{"id", id}, {"name", name}, {"site_id", 7}, {"device_type", "terminal"}, {"protocol_type", protocolType}};
    if (inviteRet != 0)
        d.insert("invite_ret", inviteRet);
    return d;
}

}  // namespace

QJsonObject serviceData()
{
    meetingservice::MeetingService demo;
    demo.loadDemoData();
    const QJsonObject demoData = demo.data();
    const QJsonObject room{{"room_id", kRoomId}, {"name", "Invite room"}, {"owner_id", "1001"}, {"password", ""}};
    // The two type tables number the same protocols differently: h323 is 1 as a device bit but 4
    // as a call type, and rtsp is the reverse. Room B's 3 is 1 + 2, so it speaks h323 and sip.
    return QJsonObject{
        {"service_private_key", demoData.value("service_private_key")},
        {"client_public_key", demoData.value("client_public_key")},
        {"users", demoData.value("users")},
        {"rooms", QJsonArray{room}},
        {"devices", QJsonArray{device(7001, "Room A", 1), device(7002, "Room B", 3), device(7003, "Lobby", 2),
                               device(7004, "Refusing cam", 4, 501)}},
        {"proto_type", QJsonObject{{"h323", 1}, {"sip", 2}, {"rtsp", 4}}},
        {"invite_types", QJsonObject{{"rtsp", 1}, {"sip", 2}, {"pstn", 3}, {"h323", 4}, {"rtmp", 5}}},
        {"invite_outcomes", QJsonObject{{"sip:answers@sip.example.com", 1}, {"sip:busy@sip.example.com", 2}}},
    };
}

ParamInfo params(bool qrCode, bool invite, bool phone, bool password, const QString& realPassword)
{
    ParamInfo p;
    p.ret = 0;
    p.is_meeting_code_on = qrCode;
    p.is_host_invite_device_on = invite;
    p.is_user_invite_device_on = invite;
    p.is_host_phone_call_on = phone;
    p.is_user_phone_call_on = phone;
    p.is_have_password = password;
    p.join_password = realPassword;
    return p;
}

QString queryValue(const meetingservice::ReceivedRequest& request, const char* key)
{
    for (const auto& p : request.query)
        if (p.first == QLatin1String(key))
            return p.second;
    return QString();
}

// sendEvent() delivers before it returns, so the effects can be checked at once and the event may
// live on the stack.
void fireTimer(QObject* target, int timerId)
{
    QTimerEvent event(timerId);
    QCoreApplication::sendEvent(target, &event);
}

void InviteTest::SetUp()
{
    namespace t = vexo::ovk::test;
    t::setManualClock(true);
    t::reset();
    ASSERT_EQ(vexo::ovk::IOVKEngine::Instance()->init(&g_engineListener, "https://meet.example.test", "tok"), 0);
    pump();
    ASSERT_EQ(g_engineListener.initResult, 0);

    service = std::make_unique<meetingservice::MeetingService>();
    ASSERT_TRUE(service->loadData(QJsonDocument(serviceData()).toJson()));
    ASSERT_TRUE(service->start(0));

    CRoomProfile* profile = CRoomProfile::Instance();
    profile->SetSiteUrl(service->baseUrl().toString());
    signInAsOwner();
    // A failed assertion inside signInAsOwner() leaves only that function, so the empty token is
    // what stops SetUp() here.
    ASSERT_FALSE(token.isEmpty());
    profile->SetRoomID(kRoomId);
    profile->setSiteId(kSiteId);
    profile->UpdateParams(params(true, true));
    // History files outlast a test, so entries from an earlier one could otherwise show up in the
    // next.
    QFile::remove(CinvitePage::inviteHistoryPath());
    QFile::remove(CinvitePage::legacyInviteHistoryPath());
}

void InviteTest::signInAsOwner()
{
    bool answered = false;
    // Ends the connection when the function returns, so a late answer cannot write to the locals
    // captured by reference. It also brings the slot to this thread, though the handler lives on
    // the worker.
    QObject context;
    QObject::connect(CHttpHandle::Instance(), &CHttpHandle::sig_http_login_respond, &context, [&](bool, LoginRespond r) {
        // Set before the check, so a refused sign-in ends the wait at once instead of after 30
        // seconds.
        answered = true;
        ASSERT_EQ(r.ret, 0) << r.msg.toStdString();
        token = r.room_token;
        CRoomProfile::Instance()->setToken(r.room_token);
        CRoomProfile::Instance()->setSessionId(r.session_id);
    });
    emit HttpSender::Instance()->sig_http_login_request(kOwnerAccount, kOwnerPassword, service->baseUrl().toString());
    ASSERT_TRUE(waitFor([&] { return answered; }));
}

void InviteTest::TearDown()
{
    closeRoom();
    // Answers still in flight must not reach the next test's page.
    service.reset();
    pump();
    vexo::ovk::test::reset();
}

void InviteTest::openRoom(bool host)
{
    frame = new CWndManger(kRoomId, nullptr);
    ASSERT_EQ(frame->Join("Alice", "u-alice", "", host), 0);
    pump();
    ASSERT_NE(page(), nullptr);
}

void InviteTest::closeRoom()
{
    // Deleting null does nothing, so TearDown() may come here after a test that closed its room or
    // opened none.
    delete frame;
    frame = nullptr;
    pump();
}

RoomWindow* InviteTest::room() const
{
    return frame ? frame->getRoomWindow() : nullptr;
}

CinvitePage* InviteTest::page() const
{
    return room() ? room()->getInvitePage() : nullptr;
}

QString InviteTest::lastTip() const
{
    return room() && room()->getTipsMsg() ? room()->getTipsMsg()->text() : QString();
}

QList<meetingservice::ReceivedRequest> InviteTest::requestsTo(const QString& path) const
{
    QList<meetingservice::ReceivedRequest> out;
    for (const auto& r : service->requests())
        if (r.path == path)
            out.append(r);
    return out;
}

// Counts from the start of the test: after one request, n = 1 returns at once and only n = 2 waits
// for another.
bool InviteTest::waitForRequests(const QString& path, int n)
{
    return waitFor([&] { return requestsTo(path).size() >= n; });
}

bool InviteTest::waitFor(const std::function<bool()>& pred)
{
    // A wait for the machine: the local service's answers and the page's handling of them. It
    // ends on the event; the bound is for a hang.
    return testutil::waitUntil(pred, 30000);
}

void InviteTest::openCallView()
{
    page()->show();
    form()->btn_devs_page->click();
    ASSERT_TRUE(waitFor([&] { return form()->comboBox_inviteType->count() > 0; }));
}

bool InviteTest::selectType(int type)
{
    // An absent type gives -1, and setting that index clears the selection instead of keeping the
    // old one.
    const int index = form()->comboBox_inviteType->findData(type, Qt::UserRole);
    form()->comboBox_inviteType->setCurrentIndex(index);
    return index >= 0;
}

}  // namespace invitetest
