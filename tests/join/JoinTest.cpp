// Joining by room number: the room token directly or through the certificate exchange, the
// room's parameters and their lock and password, the prompt, and what an unknown room, a closed
// meeting, a failed engine start or a failed certificate leave behind: a usable entry form.
#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CPassValidateDlg.h"
#include "JoinSupport.h"
#include "TestKeys.h"
#include "ui_CPassValidateDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QSettings>

namespace {

// What one guest join ends in: joined (user state 520), or the tip it showed.
struct GuestCase {
    const char* name;
    QString room;
    bool lock;                 // the room is locked at the service and in the engine
    const char* failPath;      // a service path that answers with failCode, or null
    int failCode;
    QString tip;               // empty: the join succeeds
};

// Notes the join page's stacked page at the moment the first dialog shows.
class PageAtFirstBox : public QObject
{
public:
    explicit PageAtFirstBox(loginjoin* page) : m_page(page) { qApp->installEventFilter(this); }
    ~PageAtFirstBox() override { qApp->removeEventFilter(this); }
    int page = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (page < 0 && event->type() == QEvent::Show && qobject_cast<QDialog*>(watched))
            page = m_page->currentPage();
        return false;
    }

private:
    loginjoin* m_page;
};

TEST_F(JoinFixture, GuestJoinByNumberEndsInTheMeetingOrAReasonOnTheEntryForm)
{
    signIn();
    emit m_frame->lobby()->sig_log_off();
    const std::vector<GuestCase> cases = {
        {"open room", "800-100", false, nullptr, 0, QString()},
        {"room number with blanks around it", " 800100 ", false, nullptr, 0, QString()},
        {"unknown room", "123456", false, nullptr, 0, getStringVar("ovk3.join.fail.meeting_is_closed")},
        {"closed meeting", "800100", false, "/ovk2api/v1/room/get_room_params", 10501,
         getStringVar("ovk3.join.fail.meeting_is_closed")},
        {"wrong room number", "800100", false, "/ovk2api/v1/room/get_room_params", 10502,
         getStringVar("ovk3.join.fail.roomid_wrong")},
        {"token refused", "800100", false, "/ovk2api/v1/auth/get_room_token", 10103,
         getStringVar("ovk3.join.fail.get_room_token")},
        // The service's throttle (10006) judged nothing: the user is told to wait, not that a
        // password was wrong or the network is down.
        {"token refused for now", "800100", false, "/ovk2api/v1/auth/get_room_token", 10006,
         QStringLiteral("尝试过于频繁，请稍后再试")},
        {"room parameters refused for now", "800100", false, "/ovk2api/v1/room/get_room_params", 10006,
         QStringLiteral("尝试过于频繁，请稍后再试")},
        {"locked room", "800100", true, nullptr, 0, QStringLiteral("房间已经锁定，禁止加入会议！")},
    };
    for (const GuestCase& c : cases) {
        SCOPED_TRACE(c.name);
        testService().clearFailures();
        sim::clearCallLog();
        if (c.failPath)
            testService().setFailure(QString::fromLatin1(c.failPath), meetingservice::FailRule::code(c.failCode));
        if (c.lock)
            lockRoom(QStringLiteral("800100"), true);
        ModalAnswerer boxes;
        // The page behind the first box as it shows: a locked room is told over the connecting
        // page.
        PageAtFirstBox pageBehindBox(m_join);
        guestJoin(c.room);
        if (c.tip.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
            ASSERT_NE(m_join->getWndManager(), nullptr);
            EXPECT_EQ(m_join->getWndManager()->GetRoomId(), QString("800100"));
            EXPECT_TRUE(m_join->getWndManager()->isVisible());
            EXPECT_FALSE(m_join->isVisible());
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
            // The room number is kept without dashes, once.
            EXPECT_EQ(m_frame->userData()->roomIds.count("800100"), 1);
            m_join->getWndManager()->getRoomWindow()->leaveSilently();
            ASSERT_TRUE(waitUntil([&] { return m_join->getWndManager() == nullptr && m_frame->userState() == 514; }));
            EXPECT_TRUE(m_join->isVisible());
            EXPECT_FALSE(m_join->isMeetingNow());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
            EXPECT_EQ(boxes.texts[0], c.tip);
            if (c.lock) {
                EXPECT_EQ(pageBehindBox.page, int(loginjoin::kLoadingPage));
            }
            ASSERT_TRUE(waitUntil([&] { return backOnEntryForm(); }));
            EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
            EXPECT_EQ(m_join->getWndManager(), nullptr);
        }
        if (c.lock)
            lockRoom(QStringLiteral("800100"), false);
    }
}

// Checks before anything goes out: a blank inside the number, no number, no name.
TEST_F(JoinFixture, EntryChecksSendNothing)
{
    struct Case {
        const char* name;
        QString room;
        QString user;
        QString key;
    };
    const Case cases[] = {
        {"blank inside", "800 100", "Ann", "ovk3.join.fail.roomid_contain_space"},
        {"no number", "  ", "Ann", "ovk3.join.fail.roomid_is_empty"},
        {"no name", "800100", "   ", "ovk3.join.fail.user_name_empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testService().clearRequests();
        ModalAnswerer boxes;
        guestJoin(c.room, c.user);
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        ASSERT_FALSE(getStringVar(c.key).isEmpty()) << "the string table was not found";
        EXPECT_EQ(boxes.texts[0], getStringVar(c.key));
        EXPECT_TRUE(backOnEntryForm());
        QCoreApplication::processEvents();
        EXPECT_TRUE(testService().requests().isEmpty());
    }
}

// A password room asks for its password: a wrong one keeps the prompt open with its text, the
// right one joins (the engine checks it once more).
TEST_F(JoinFixture, PasswordRoomJoinsOnlyWithTheRightPassword)
{
    sim::setRoomPassword("800200", "board42");
    guestJoin("800200");
    CPassValidateDlg* prompt = m_join->passwordPrompt();
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    EXPECT_TRUE(backOnEntryForm());
    EXPECT_EQ(prompt->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(prompt->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(prompt->minimumSize(), prompt->maximumSize());

    {
        ModalAnswerer boxes;
        prompt->form()->lineEdit_password->setText("guess");
        prompt->form()->btn_confirm->click();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts[0], QStringLiteral("密码错误"));
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_EQ(prompt->getPassword(), QString("guess"));
        EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
    }
    {
        // A check the service's throttle refused (10006) judged nothing: no "wrong password".
        testService().setFailure(QStringLiteral("/ovk2api/v1/room/room_pass_validate"),
                                 meetingservice::FailRule::code(10006));
        ModalAnswerer boxes;
        prompt->form()->btn_confirm->click();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        testService().clearFailures();
        EXPECT_EQ(boxes.texts[0], QStringLiteral("尝试过于频繁，请稍后再试"));
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
    }
    // The service is sent the digest, never the password.
    for (const auto& r : testService().requests())
        for (const auto& item : r.query)
            EXPECT_NE(item.second, QString("guess")) << r.path.toStdString();

    prompt->form()->lineEdit_password->setText("board42");
    emit prompt->form()->lineEdit_password->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_TRUE(prompt->getPassword().isEmpty());
    EXPECT_EQ(sim::callsNamed("IRoom::join").size(), 1u);
}

// Cancel empties the prompt; the next join asks again from an empty field.
TEST_F(JoinFixture, CancelledPromptStartsEmptyNextTime)
{
    CPassValidateDlg prompt;
    prompt.show();
    prompt.form()->lineEdit_password->setText("half");
    QStringList sent;
    QObject::connect(&prompt, &CPassValidateDlg::sig_confirm_click, [&](QString p) { sent << p; });
    prompt.form()->btn_confirm->click();
    prompt.form()->btn_confirm->click();
    EXPECT_EQ(sent, QStringList({"half", "half"}));
    prompt.form()->btn_cancel->click();
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_TRUE(prompt.getPassword().isEmpty());
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("请输入密码"));
    EXPECT_EQ(prompt.form()->lineEdit_password->echoMode(), QLineEdit::Password);
}

// The lobby hands its own room number over; a number changed on the join page is another's room
// and is checked like any other join: a password room asks for its password.
TEST_F(JoinFixture, LobbyHandOverOfAPasswordRoomAsksForThePassword)
{
    signIn();
    sim::setRoomPassword("800200", "board42");
    m_frame->lobby()->form()->toolButton_join_meeting->click();
    EXPECT_EQ(m_frame->userState(), 516);
    m_join->roomEdit()->setText("800200");
    m_join->form()->pushButton_join->click();
    ASSERT_TRUE(waitUntil([&] { return m_join->passwordPrompt()->isVisible(); }));
    m_join->passwordPrompt()->form()->lineEdit_password->setText("board42");
    m_join->passwordPrompt()->form()->btn_confirm->click();
    // In another's room, joined from the lobby: not its owner, and without the host's rights.
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 519; }));
    EXPECT_FALSE(m_join->getWndManager()->IsRoomOwner());
    EXPECT_EQ(m_join->getWndManager()->GetRoomId(), QString("800200"));
}

// The lobby's own room joined by number: the user is its owner (517) and its host.
TEST_F(JoinFixture, LobbyHandOverOfTheOwnRoomJoinsAsItsOwner)
{
    signIn();
    m_frame->lobby()->form()->toolButton_join_meeting->click();
    m_join->form()->pushButton_join->click();
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 517; }));
    EXPECT_TRUE(m_join->getWndManager()->IsRoomOwner());
    EXPECT_FALSE(m_frame->lobby()->isVisible());
    m_join->getWndManager()->getRoomWindow()->leaveSilently();
    ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible() && m_frame->userState() == 513; }));
    EXPECT_FALSE(m_join->isVisible());
}

// What the lobby's 加入会议 ends in for the number on the page: the user's own room handed over
// unchanged is entered by its owner without the lock tip or the password prompt; a number changed
// on the page (another's room) is checked as a guest's is.
struct HandOverCase {
    const char* name;
    const char* account;
    const char* password;
    QString lockedRoom;  // locked at the service by its owner before the join, or empty
    QString typed;       // typed over the handed-over number, or null to leave it
    enum Outcome { JoinsAsOwner, LockTip, PasswordPrompt } outcome;
};

TEST_F(JoinFixture, LobbyHandOverSkipsTheLockAndPasswordChecksOnlyForTheOwnUnchangedRoom)
{
    const QString demoSession = sessionAtService("demo@talvane.test", "demo1234");
    const QString hostSession = sessionAtService("host@talvane.test", "host1234");
    ASSERT_FALSE(demoSession.isEmpty());
    ASSERT_FALSE(hostSession.isEmpty());
    const QHash<QString, QString> ownerSession = {{"800100", demoSession}, {"800200", hostSession}};
    const HandOverCase cases[] = {
        {"own locked room, number unchanged", "demo@talvane.test", "demo1234", "800100", QString(),
         HandOverCase::JoinsAsOwner},
        {"own locked room, the same number typed again", "demo@talvane.test", "demo1234", "800100",
         " 800-100 ", HandOverCase::JoinsAsOwner},
        {"own password room, number unchanged", "host@talvane.test", "host1234", QString(), QString(),
         HandOverCase::JoinsAsOwner},
        {"own password room and locked, number unchanged", "host@talvane.test", "host1234", "800200", QString(),
         HandOverCase::JoinsAsOwner},
        {"another's locked room typed", "demo@talvane.test", "demo1234", "800200", "800200", HandOverCase::LockTip},
        {"another's password room typed", "demo@talvane.test", "demo1234", QString(), "800200",
         HandOverCase::PasswordPrompt},
        {"another's locked room typed by the owner of a password room", "host@talvane.test", "host1234", "800100",
         "800100", HandOverCase::LockTip},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame.reset();
        m_frame = freshLoginFrame();
        m_join = m_frame->joinPage();
        signIn(c.account, c.password);
        if (!c.lockedRoom.isEmpty())
            lockRoom(c.lockedRoom, true, ownerSession.value(c.lockedRoom));
        const QString own = m_frame->loginRespond().room_id;
        ModalAnswerer boxes;
        m_frame->lobby()->form()->toolButton_join_meeting->click();
        ASSERT_EQ(m_join->lobbyRoomId(), own);
        if (!c.typed.isNull())
            m_join->roomEdit()->setText(c.typed);
        m_join->form()->pushButton_join->click();
        switch (c.outcome) {
        case HandOverCase::JoinsAsOwner: {
            ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 517; }))
                << "state " << m_frame->userState() << ", boxes: " << boxes.texts.join('|').toStdString();
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
            EXPECT_FALSE(m_join->passwordPrompt()->isVisible());
            ASSERT_NE(m_join->getWndManager(), nullptr);
            EXPECT_EQ(m_join->getWndManager()->GetRoomId(), own);
            EXPECT_TRUE(m_join->getWndManager()->IsRoomOwner());
            // The service lets the token of this join act for the owner: the room's lives open
            // to it without the meeting password.
            meetingservice::ReceivedRequest lives;
            lives.method = QStringLiteral("GET");
            lives.path = QStringLiteral("/ovk2api/v1/live/getLiveByRoomId");
            lives.peer = QStringLiteral("127.0.0.1");
            lives.query = {{QStringLiteral("room_id"), own}, {QStringLiteral("token"), CRoomProfile::Instance()->getToken()}};
            const QJsonObject answer = testService().answerFor(lives);
            EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0)
                << QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
            m_join->getWndManager()->getRoomWindow()->leaveSilently();
            ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible() && m_frame->userState() == 513; }));
            break;
        }
        case HandOverCase::LockTip:
            ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
            EXPECT_EQ(boxes.texts[0], QStringLiteral("房间已经锁定，禁止加入会议！"));
            EXPECT_EQ(m_join->currentPage(), int(loginjoin::kEntryPage));
            QCoreApplication::processEvents();
            EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
            EXPECT_EQ(m_frame->userState(), 516);
            break;
        case HandOverCase::PasswordPrompt:
            ASSERT_TRUE(waitUntil([&] { return m_join->passwordPrompt()->isVisible(); }));
            EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
            EXPECT_EQ(m_join->currentPage(), int(loginjoin::kEntryPage));
            m_join->passwordPrompt()->form()->btn_cancel->click();
            break;
        }
        if (!c.lockedRoom.isEmpty())
            lockRoom(c.lockedRoom, false, ownerSession.value(c.lockedRoom));
    }
}

// Joining a scheduled meeting of another's password room from the meetings list goes through
// the password prompt instead of joining with nothing asked.
TEST_F(JoinFixture, ScheduledMeetingOfAPasswordRoomAsksForThePassword)
{
    signIn();
    sim::setRoomPassword("800200", "board42");
    InviteMeetingInfo meeting;
    meeting.room_id = "800200";
    m_frame->lobby()->slot_join_arranged_meeting(meeting);
    ASSERT_TRUE(waitUntil([&] { return m_join->passwordPrompt()->isVisible(); }));
    EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
    EXPECT_FALSE(m_frame->lobby()->isBusy());
    m_join->passwordPrompt()->form()->lineEdit_password->setText("board42");
    m_join->passwordPrompt()->form()->btn_confirm->click();
    // In another's room, joined from the lobby: not its owner, and without the host's rights.
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 519; }));
    EXPECT_FALSE(m_join->getWndManager()->IsRoomOwner());
    m_join->getWndManager()->getRoomWindow()->leaveSilently();
    ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible() && m_frame->userState() == 513; }));
}

// An engine that does not start leaves the page usable: a second join goes out and succeeds.
TEST_F(JoinFixture, EngineStartFailureLeavesThePageUsable)
{
    sim::forceResult("onInitResult", 1016);
    {
        ModalAnswerer boxes;
        guestJoin("800100");
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return backOnEntryForm(); }));
    }
    guestJoin("800100");
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
}

// A join whose next request could never be sent or answered ends on the entry form with the
// connection's message at once, instead of on the connecting page for good: no service address,
// or a certificate answer without keys.
TEST_F(JoinFixture, AJoinNothingWouldAnswerEndsOnTheEntryForm)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString url = profile->getSiteUrl();
    {
        SCOPED_TRACE("no service address");
        profile->SetSiteUrl(QString());
        testService().clearRequests();
        ModalAnswerer boxes;
        guestJoin("800100");
        profile->SetSiteUrl(url);
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList({getStringVar("ovk3.join.fail.connect_net")}));
        EXPECT_TRUE(backOnEntryForm());
        QCoreApplication::processEvents();
        EXPECT_TRUE(testService().requests().isEmpty());
    }
    {
        SCOPED_TRACE("certificate without keys");
        testService().clearRequests();
        ModalAnswerer boxes;
        m_join->slot_room_certificate(true, QString(), QString());
        EXPECT_EQ(boxes.texts, QStringList({getStringVar("ovk3.join.fail.connect_net")}));
        EXPECT_TRUE(backOnEntryForm());
        QCoreApplication::processEvents();
        EXPECT_EQ(requestsTo("/sdkapi/v2/app/get_token"), 0);
    }
    guestJoin("800100");
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
}

// A room token the service grants goes to the engine as it is; an empty one is refused by the
// engine, whose refusal is what the user is told, and the page stays usable.
TEST_F(JoinFixture, AGrantedRoomTokenGoesToTheEngineAsItIs)
{
    m_frame->form()->pushButton_joinPage->click();
    sim::clearCallLog();
    RoomToken granted;
    granted.ret = 0;
    granted.msg = QStringLiteral("success");
    {
        ModalAnswerer boxes;
        m_join->slot_room_token(true, granted);
        ASSERT_TRUE(waitUntil([&] { return !boxes.kinds.isEmpty(); }));
        EXPECT_EQ(boxes.kinds, QStringList({QStringLiteral("messagebox")})) << boxes.texts.join('|').toStdString();
    }
    EXPECT_EQ(sim::callsNamed("IOVKEngine::init").size(), 1u);
    EXPECT_TRUE(backOnEntryForm());
    guestJoin("800100");
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
}

// The certificate exchange end to end with keys made for the run: the keys the service seals
// come back as the token's keys; a certificate the client cannot open leaves the page usable.
TEST_F(JoinFixture, CertificateRoadJoinsAndAFailedDecryptionLeavesThePageUsable)
{
    const TestKeyPair serviceKeys = makeTestKeyPair();
    const TestKeyPair clientKeys = makeTestKeyPair();
    const TestKeyPair strangerKeys = makeTestKeyPair();
    const CHttpHandle::Config saved = CHttpHandle::Instance()->config();
    CHttpHandle::Config config = saved;
    config.servicePublicKey = serviceKeys.publicSpki;
    config.clientPrivateKey = clientKeys.privatePkcs1;
    CHttpHandle::Instance()->setConfig(config);
    const QString ini = getAppDir() + QStringLiteral("custom/setting.ini");
    QSettings(ini, QSettings::IniFormat).setValue("setting/useLoginCertificate", true);
    CRoomProfile::Instance()->LoadSettings();
    ASSERT_TRUE(CRoomProfile::Instance()->isUseLoginCertificate());

    // Sealed to another client's key: the answer cannot be opened.
    testService().setKeys(serviceKeys.privatePkcs1, strangerKeys.publicSpki);
    {
        ModalAnswerer boxes;
        guestJoin("800100");
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts[0], getStringVar("ovk3.join.fail.connect_net"));
        ASSERT_TRUE(waitUntil([&] { return backOnEntryForm(); }));
        EXPECT_EQ(requestsTo("/sdkapi/v2/app/get_token"), 0);
    }

    testService().setKeys(serviceKeys.privatePkcs1, clientKeys.publicSpki);
    testService().clearRequests();
    guestJoin("800100");
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
    EXPECT_EQ(requestsTo("/ovk2api/v1/certificate/get"), 1);
    EXPECT_EQ(requestsTo("/sdkapi/v2/app/get_token"), 1);
    EXPECT_EQ(requestsTo("/ovk2api/v1/auth/get_room_token"), 0);

    QSettings(ini, QSettings::IniFormat).setValue("setting/useLoginCertificate", false);
    CRoomProfile::Instance()->LoadSettings();
    CHttpHandle::Instance()->setConfig(saved);
    testService().loadDemoData();
}

// The room number's shown form: dashes after the third and seventh digit, addresses untouched.
TEST(RoomNumber, DisplayFormAndRequestForm)
{
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"12", "12"},
        {"123", "123-"},
        {"800100", "800-100"},
        {"1234567", "123-4567-"},
        {"12345678901", "123-4567-8901"},
        {"123-45-678", "123-4567-8"},
        {"sip:1@host", "sip:1@host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(roomIdDisplayForm(c.typed), QString(c.shown));
    }
    EXPECT_EQ(roomIdForRequest(" 123-4567-8901 "), QString("12345678901"));
}

// A short own room id handed over by the lobby gets its dashes without blanks, and none after its
// last group: the field holds the whole number, grouped as the room's title shows it.
TEST_F(JoinFixture, ShortLobbyRoomIdIsNotPaddedWithBlanks)
{
    const struct {
        const char* id;
        const char* shown;
    } ids[] = {
        {"12", "12"},
        {"123", "123"},
        {"1234", "123-4"},
        {"800100", "800-100"},
        {"1234567", "123-4567"},
        {"12345678901", "123-4567-8901"},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.id);
        emit m_frame->lobby()->sig_emit_join_bymainpage("Ann", c.id, "1001");
        EXPECT_EQ(m_join->roomEdit()->text(), QString(c.shown));
        EXPECT_FALSE(m_join->roomEdit()->text().contains(' ')) << m_join->roomEdit()->text().toStdString();
        EXPECT_EQ(roomIdForRequest(m_join->roomEdit()->text()), QString(c.id));
    }
}

}  // namespace

namespace {

// Typing into the room-number field: digits are grouped as they come, the space key is
// swallowed, Backspace after a dash takes the digit before it too, and a selection survives
// the key that made it.
TEST_F(JoinFixture, RoomNumberFieldGroupsDigitsAndKeepsSelections)
{
    m_frame->form()->pushButton_joinPage->click();
    QComboBox* combo = m_join->form()->comboBox_roomId;
    QLineEdit* edit = m_join->roomEdit();
    combo->setFocus();
    edit->clear();
    QTest::keyClicks(combo, "8001 00");
    EXPECT_EQ(edit->text(), QString("800-100"));
    QTest::keyClick(combo, Qt::Key_Backspace);
    QTest::keyClick(combo, Qt::Key_Backspace);
    QTest::keyClick(combo, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString("800-"));
    QTest::keyClick(combo, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString("80"));
    QTest::keyClicks(combo, "0100");
    QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QString("800-100"));
    QTest::keyClick(combo, Qt::Key_Backspace);
    EXPECT_TRUE(edit->text().isEmpty());

    // The lobby's hand-over shows a trailing dash the typed form would not; selecting all of it
    // still works.
    emit m_frame->lobby()->sig_emit_join_bymainpage("Ann", "800100", "1001");
    QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), edit->text());
    QTest::keyClick(combo, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(edit->hasSelectedText());
    // Backspace over a selection ending after a dash takes the selection only.
    edit->setText("123-4567-8");
    edit->setSelection(5, 4);  // "567-"
    QTest::keyClick(combo, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString("123-48"));
}

}  // namespace

namespace {

// Return in either field joins as the button does, and the editable boxes keep what was typed in
// their lists, as such boxes do.
TEST_F(JoinFixture, ReturnJoinsAndTheBoxesKeepWhatWasTyped)
{
    m_frame->form()->pushButton_joinPage->click();
    QComboBox* room = m_join->form()->comboBox_roomId;
    QComboBox* name = m_join->form()->comboBox_userName;
    m_join->roomEdit()->clear();
    room->setFocus();
    QTest::keyClicks(room, "800100");
    name->setFocus();
    QTest::keyClicks(name, "Ann");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_GE(name->findText("Ann"), 0);
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
    m_join->getWndManager()->getRoomWindow()->leaveSilently();
    ASSERT_TRUE(waitUntil([&] { return m_join->getWndManager() == nullptr && m_join->isVisible(); }));
    m_join->roomEdit()->clear();
    room->setFocus();
    QTest::keyClicks(room, "800100");
    QTest::keyClick(room, Qt::Key_Return);
    EXPECT_GE(room->findText("800-100"), 0);
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
}

// A participant name takes at most 16 bytes of the client's code page (GBK), whatever the
// machine's locale: nine Chinese characters are cut to eight, twenty letters to sixteen.
TEST_F(JoinFixture, NameIsCutToSixteenBytes)
{
    struct Case {
        QString typed;
        QString kept;
    } cases[] = {
        {QString("名").repeated(9), QString("名").repeated(8)},
        {QString("a").repeated(20), QString("a").repeated(16)},
        {QStringLiteral("ab名名名名名名名"), QStringLiteral("ab名名名名名名名")},
        {QStringLiteral("ab名名名名名名名名"), QStringLiteral("ab名名名名名名名")},
        {QString("Ann"), QString("Ann")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        m_join->nameEdit()->setText(c.typed);
        EXPECT_EQ(m_join->nameEdit()->text(), c.kept);
    }
}

// A name typed into is set back only when it was cut: a letter typed inside the name stays where
// it went, with the cursor after it, instead of sending the cursor to the end at every key.
TEST_F(JoinFixture, TypingInsideTheNameKeepsTheCursor)
{
    m_frame->form()->pushButton_joinPage->click();
    QLineEdit* name = m_join->nameEdit();
    name->setFocus();
    name->setText(QStringLiteral("Ane"));
    name->setCursorPosition(2);
    QTest::keyClicks(name, "nett");
    EXPECT_EQ(name->text(), QStringLiteral("Annette"));
    EXPECT_EQ(name->cursorPosition(), 6);
}

}  // namespace

