// Calls from the invitation page against the local meeting service: the call types, the address
// patterns, what a call sends, and how it ends: the service's answer, a status poll, the callee
// joining, or the time-out.
#include "InviteTestSupport.h"
#include "status_time.h"

#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "HttpSender.h"
#include "RoomWindow.h"

#include <QTime>
#include <QUuid>

using namespace invitetest;

namespace {

const QString kInviteDevice = QStringLiteral("/ovk2api/v1/room/invite_device");
const QString kInviteStatus = QStringLiteral("/ovk2api/v1/room/get_invite_status");
const QString kInviteTypes = QStringLiteral("/ovk2api/v1/room/get_invite_types");

QStringList comboTexts(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i) + "=" + box->itemData(i).toString();
    return out;
}

using testutil::statusTime;
using testutil::statusTimes;

}  // namespace

TEST_F(InviteTest, CallTypesComeOnceAndPhoneFollowsThePermission)
{
    openRoom(true);
    openCallView();
    EXPECT_EQ(comboTexts(form()->comboBox_inviteType),
              QStringList({"h323=4", QString::fromUtf8("电话=3"), "rtmp=5", "rtsp=1", "sip=2"}));
    EXPECT_EQ(form()->comboBox_inviteType->currentIndex(), -1);
    // Later openings of the call view ask no more.
    form()->btn_qrCode_page->click();
    form()->btn_devs_page->click();
    pump();
    EXPECT_EQ(requestsTo(kInviteTypes).size(), 1);

    // Every answer refills the box; without the permission there is no phone.
    CRoomProfile::Instance()->UpdateParams(params(true, true, false));
    emit HttpSender::Instance()->sig_getInviteTypes(CRoomProfile::Instance()->getSiteUrl());
    ASSERT_TRUE(waitFor([&] { return form()->comboBox_inviteType->count() == 4; }));
    EXPECT_EQ(comboTexts(form()->comboBox_inviteType), QStringList({"h323=4", "rtmp=5", "rtsp=1", "sip=2"}));

    // A failed answer leaves the box empty.
    service->setFailure(kInviteTypes, meetingservice::FailRule::status(500));
    emit HttpSender::Instance()->sig_getInviteTypes(CRoomProfile::Instance()->getSiteUrl());
    ASSERT_TRUE(waitFor([&] { return form()->comboBox_inviteType->count() == 0; }));
}

TEST_F(InviteTest, AddressMustMatchTheWholePatternOfItsType)
{
    openRoom(true);
    openCallView();
    struct Case {
        int type;
        const char* address;
        bool valid;
    } cases[] = {
        {3, "13800138000", true},
        {3, "14912345678", true},
        {3, "12800138000", false},        // second digit 2
        {3, "1,800138000", true},         // the comma is a member of the second digit's set
        {3, "1380013800", false},         // ten digits
        {3, "138001380001", false},       // twelve
        {3, "13800138000 ", false},       // the number pattern ends with the number
        {2, "alice@sip.example.com", true},
        {2, "alice@sip.example.com:5060", true},
        {2, "alice:1@10.0.0.5", true},
        {2, "Alice@sip.example.com", false},          // capitals in the user part
        {2, "@sip.example.com", false},               // no user
        {2, "not an address", false},
        {2, "alice@sipXexampleXcom", true},           // a dot stands for any character
        {2, "alice@sip.example.com;transport=tcp", true},   // any rest after the host
        {2, "alice@localhost", true},
        {1, "user//cam.example.com/554", true},
        {1, "user//cam.example.com", true},
        {1, "user//cam.example.com/554/x", true},
        {1, "user/cam.example.com", false},
        {4, "room@10.0.0.7", true},
        {4, "Room@10.0.0.7", false},
        {5, "live.example.com", true},
        {5, "live.example.com:1935/app/stream?key=a&b=c", true},
        {5, "live.example.com:1935 /app", true},
        {5, "-live.example.com", false},
        {5, "LIVE.example.com", false},
        {0, "alice@sip.example.com", true},           // no type selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.address);
        if (c.type == 0)
            form()->comboBox_inviteType->setCurrentIndex(-1);
        else
            ASSERT_TRUE(selectType(c.type));
        form()->lineEdit_inviteAddr->setText(QString::fromUtf8(c.address));
        EXPECT_EQ(page()->checkInviteAddress(), c.valid);
    }
}

TEST_F(InviteTest, RefusedAddressSendsNothing)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    form()->lineEdit_inviteAddr->setText("not an address");
    form()->btn_call->click();
    EXPECT_EQ(form()->label_error_tip->text(), QString::fromUtf8("请输入正确的邀请格式！"));
    pump();
    EXPECT_TRUE(requestsTo(kInviteDevice).isEmpty());
    EXPECT_EQ(form()->list_invite_result->count(), 0);
    EXPECT_EQ(form()->listWidget_inviteHistory->count(), 0);
}

TEST_F(InviteTest, CallSendsItsFullAddressAndCallIdAndShowsTheResults)
{
    openRoom(true);
    openCallView();
    struct Case {
        int type;
        const char* entered;
        const char* sent;
        const char* kept;   // in the history
    } cases[] = {
        {3, "13800138000", "pstn:13800138000", "13800138000"},
        {1, "user//cam.example.com/554", "rtsp://user@cam.example.com:554", "user@cam.example.com:554"},
        {2, "alice@sip.example.com", "sip:alice@sip.example.com", "alice@sip.example.com"},
        // Every character of the address reaches the service as it was entered.
        {5, "live.example.com:1935/app?key=a&b=c#x+y%20", "rtmp://live.example.com:1935/app?key=a&b=c#x+y%20",
         "live.example.com:1935/app?key=a&b=c#x+y%20"},
        // No type chosen: the address as entered, its type written in it or none.
        {0, "sip:1000@127.0.0.1", "sip:1000@127.0.0.1", "sip:1000@127.0.0.1"},
        {0, "bob@sip.example.com", "bob@sip.example.com", "bob@sip.example.com"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        ++n;
        if (c.type == 0)
            form()->comboBox_inviteType->setCurrentIndex(-1);
        else
            ASSERT_TRUE(selectType(c.type));
        form()->lineEdit_inviteAddr->setText(c.entered);
        const QTime before = QTime::currentTime();
        form()->btn_call->click();
        const QTime after = QTime::currentTime();
        EXPECT_TRUE(form()->label_error_tip->text().isEmpty());
        ASSERT_TRUE(waitForRequests(kInviteDevice, n));
        const auto request = requestsTo(kInviteDevice).last();
        const QString callId = queryValue(request, "call_id");
        EXPECT_EQ(callId.size(), 36);
        EXPECT_FALSE(QUuid(callId).isNull());
        EXPECT_EQ(queryValue(request, "user_id"), callId);
        EXPECT_EQ(queryValue(request, "addr"), c.sent);
        EXPECT_EQ(queryValue(request, "room_id"), kRoomId);
        EXPECT_EQ(queryValue(request, "access_token"), token);
        EXPECT_EQ(service->callAddress(callId), c.sent);

        // The service answers "ringing": the call stays pending.
        ASSERT_TRUE(waitFor([&] { return service->callStatus(callId) == 0; }));
        pump();
        CInviteRepItem* item = page()->pendingItem(callId);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name(), c.sent);
        EXPECT_EQ(item->status(), CInviteRepItem::Pending);
        // The row reads as one Chinese text: its time, 设备, the address called and the verdict.
        EXPECT_TRUE(statusTimes(before, after).contains(item->time())) << item->time().toStdString();
        EXPECT_EQ(item->displayText(), item->time() + QString::fromUtf8(":设备:") + QString(c.sent).toHtmlEscaped() +
                                           QString::fromUtf8(":<font color=\"#ff963c\">邀请中...</font>"));

        const QListWidgetItem* entry = form()->listWidget_inviteHistory->item(n - 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->data(Qt::UserRole).toString(), c.kept);
        EXPECT_EQ(entry->data(Qt::UserRole + 1).toInt(), c.type);
    }
    EXPECT_EQ(form()->list_invite_result->count(), n);
    EXPECT_TRUE(form()->btn_result_page->isChecked());
    EXPECT_EQ(page()->width(), form()->stackedWidget->width() + form()->list_invite_result->width() + 10);
}

TEST_F(InviteTest, PendingAddressIsNotCalledTwice)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    form()->lineEdit_inviteAddr->setText("alice@sip.example.com");
    form()->btn_call->click();
    form()->btn_call->click();
    EXPECT_EQ(form()->label_error_tip->text(), QString::fromUtf8("正在邀请！"));
    ASSERT_TRUE(waitForRequests(kInviteDevice, 1));
    pump();
    EXPECT_EQ(requestsTo(kInviteDevice).size(), 1);
    EXPECT_EQ(form()->list_invite_result->count(), 1);

    // Once it has ended, the address can be called again.
    const QString callId = page()->pendingInvitationKeys().value(0);
    page()->updateInviteInfo(callId, false, CInviteRepItem::kTimedOut);
    form()->btn_call->click();
    EXPECT_TRUE(form()->label_error_tip->text().isEmpty());
    ASSERT_TRUE(waitForRequests(kInviteDevice, 2));
}

TEST_F(InviteTest, CallEndsWithTheServiceAnswerThePollTheJoinOrTheTimeOut)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    auto call = [&](const char* address) {
        const int before = requestsTo(kInviteDevice).size();
        form()->lineEdit_inviteAddr->setText(address);
        form()->btn_call->click();
        EXPECT_TRUE(waitForRequests(kInviteDevice, before + 1));
        return queryValue(requestsTo(kInviteDevice).last(), "call_id");
    };
    auto itemOf = [&](const QString& key) -> CInviteRepItem* {
        for (int i = 0; i < form()->list_invite_result->count(); ++i) {
            auto* item = static_cast<CInviteRepItem*>(form()->list_invite_result->item(i));
            if (item->key() == key)
                return item;
        }
        return nullptr;
    };
    auto ended = [&](const QString& key) { return !page()->pendingInvitationKeys().contains(key); };

    // The service's own answer: joined at once, or refused.
    const QString answered = call("answers@sip.example.com");
    const QString busy = call("busy@sip.example.com");
    ASSERT_TRUE(waitFor([&] { return ended(answered) && ended(busy); }));
    EXPECT_EQ(itemOf(answered)->status(), CInviteRepItem::Succeeded);
    EXPECT_TRUE(itemOf(answered)->displayText().contains(QString::fromUtf8("<font color=\"#00b400\">邀请成功</font>")));
    EXPECT_EQ(itemOf(busy)->status(), CInviteRepItem::Failed);
    // Failed without a code from the service: the row carries no verdict.
    EXPECT_EQ(itemOf(busy)->error(), 0);
    EXPECT_TRUE(itemOf(busy)->displayText().endsWith(QString::fromUtf8(":设备:sip:busy@sip.example.com:")))
        << itemOf(busy)->displayText().toStdString();

    // Ringing calls: the poll hears how they stand.
    const QString polled = call("carol@sip.example.com");
    const QString ringing = call("dave@sip.example.com");
    ASSERT_TRUE(waitFor([&] { return service->callStatus(ringing) == 0; }));
    pump();
    ASSERT_NE(page()->statusPollTimerId(), 0);
    ASSERT_TRUE(service->setCallStatus(polled, 1));
    const int polls = requestsTo(kInviteStatus).size();
    fireTimer(page(), page()->statusPollTimerId());
    ASSERT_TRUE(waitForRequests(kInviteStatus, polls + 2));
    ASSERT_TRUE(waitFor([&] { return ended(polled); }));
    EXPECT_EQ(itemOf(polled)->status(), CInviteRepItem::Succeeded);
    EXPECT_FALSE(ended(ringing)) << "a call still ringing stays pending";
    QStringList asked;
    for (const auto& r : requestsTo(kInviteStatus).mid(polls))
        asked << queryValue(r, "call_id");
    EXPECT_TRUE(asked.contains(polled) && asked.contains(ringing)) << asked.join(",").toStdString();

    // The callee joins the meeting with the call id as user id.
    const QString joins = call("erin@sip.example.com");
    pump();
    page()->updateInviteInfo(joins, true, 0);
    EXPECT_EQ(itemOf(joins)->status(), CInviteRepItem::Succeeded);
    // A later answer does not change the first outcome.
    InviteStatus late;
    late.call_id = joins;
    late.status = 2;
    emit CHttpHandle::Instance()->sig_get_invite_status(true, late);
    EXPECT_EQ(itemOf(joins)->status(), CInviteRepItem::Succeeded);

    // Nobody answers within the time: the invitation's timer ends it.
    const QList<int> timers = page()->invitationTimerIds();
    ASSERT_FALSE(timers.isEmpty());
    for (int id : timers)
        fireTimer(page(), id);
    EXPECT_TRUE(page()->invitationTimerIds().isEmpty());
    EXPECT_TRUE(ended(ringing));
    EXPECT_EQ(itemOf(ringing)->status(), CInviteRepItem::Failed);
    EXPECT_EQ(itemOf(ringing)->error(), CInviteRepItem::kTimedOut);
    EXPECT_TRUE(itemOf(ringing)->displayText().endsWith(QString::fromUtf8("</font>(邀请超时)")));
    // Ended earlier: their timers found nothing to change.
    EXPECT_EQ(itemOf(answered)->status(), CInviteRepItem::Succeeded);
    EXPECT_EQ(itemOf(joins)->status(), CInviteRepItem::Succeeded);

    // With nothing pending the poll stops.
    fireTimer(page(), page()->statusPollTimerId());
    EXPECT_EQ(page()->statusPollTimerId(), 0);
}

TEST_F(InviteTest, CallRefusedByTheServiceShowsItsCode)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    // The profile names a room the service does not have.
    CRoomProfile::Instance()->SetRoomID("123");
    form()->lineEdit_inviteAddr->setText("alice@sip.example.com");
    form()->btn_call->click();
    ASSERT_TRUE(waitForRequests(kInviteDevice, 1));
    ASSERT_TRUE(waitFor([&] { return page()->pendingInvitationKeys().isEmpty(); }));
    auto* item = static_cast<CInviteRepItem*>(form()->list_invite_result->item(0));
    EXPECT_EQ(item->status(), CInviteRepItem::Failed);
    EXPECT_EQ(item->error(), 10501);
    EXPECT_TRUE(item->displayText().endsWith(QString::fromUtf8("(错误码10501)")));
    CRoomProfile::Instance()->SetRoomID(kRoomId);
}

// 清空 empties the result list; a call still pending stays pending out of sight: it is not
// called twice meanwhile, and its outcome ends it without showing.
TEST_F(InviteTest, ClearingEmptiesTheListAndPendingCallsEndOutOfSight)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    form()->lineEdit_inviteAddr->setText("answers@sip.example.com");
    form()->btn_call->click();
    form()->lineEdit_inviteAddr->setText("frank@sip.example.com");
    form()->btn_call->click();
    ASSERT_TRUE(waitForRequests(kInviteDevice, 2));
    ASSERT_TRUE(waitFor([&] { return page()->pendingInvitationKeys().size() == 1; }));
    const QString pending = page()->pendingInvitationKeys().first();

    form()->btn_clear_result->click();
    EXPECT_EQ(form()->list_invite_result->count(), 0);
    EXPECT_EQ(page()->pendingInvitationKeys(), QStringList{pending});
    form()->btn_call->click();
    EXPECT_EQ(form()->label_error_tip->text(), QString::fromUtf8("正在邀请！"));

    for (int id : page()->invitationTimerIds())
        fireTimer(page(), id);
    EXPECT_TRUE(page()->pendingInvitationKeys().isEmpty());
    EXPECT_EQ(form()->list_invite_result->count(), 0);
    form()->btn_call->click();
    EXPECT_TRUE(form()->label_error_tip->text().isEmpty());
    ASSERT_TRUE(waitForRequests(kInviteDevice, 3));
    EXPECT_EQ(form()->list_invite_result->count(), 1);
}

TEST_F(InviteTest, ClosingTheMeetingStopsThePendingTimers)
{
    openRoom(true);
    openCallView();
    ASSERT_TRUE(selectType(2));
    form()->lineEdit_inviteAddr->setText("grace@sip.example.com");
    form()->btn_call->click();
    ASSERT_TRUE(waitForRequests(kInviteDevice, 1));
    EXPECT_EQ(page()->invitationTimerIds().size(), 1);
    QPointer<CinvitePage> watched(page());
    closeRoom();
    EXPECT_TRUE(watched.isNull());
}
