// A link's launch parameters by where the user stands: signed out, in the lobby, in a meeting
// opened from the lobby, in a guest meeting, or in a state nothing sets. Every question is
// declined here, so each row shows what is asked and that nothing happens unasked.
#include "JoinSupport.h"

#include "LaunchParams.h"
#include "MsgBox.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace {

enum class Where { SignedOut, Lobby, JoinFromLobby, LobbyMeeting, GuestMeeting, NeverSet };

struct DispatchCase {
    const char* name;
    Where where;
    QMap<QString, QString> message;
    QString question;   // empty: no question
    bool kept;          // the map waits for a later dispatch
};

class Dispatch : public JoinFixture
{
protected:
    void enter(Where where)
    {
        switch (where) {
        case Where::SignedOut:
            break;
        case Where::Lobby:
            signIn();
            break;
        case Where::JoinFromLobby:
            signIn();
            m_frame->lobby()->form()->toolButton_join_meeting->click();
            ASSERT_EQ(m_frame->userState(), 516);
            break;
        case Where::LobbyMeeting:
            signIn();
            m_frame->lobby()->form()->toolButton_video->click();
            ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 517; }));
            break;
        case Where::GuestMeeting:
            guestJoin("800100");
            ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
            break;
        case Where::NeverSet:
            m_frame->updateActionStatus(258, 515);
            break;
        }
    }
};

// Hands every open message box to answer, polled every 2 ms while timer runs.
void answerBoxes(QTimer& timer, std::function<void(MsgBox*)> answer)
{
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [answer] {
        if (auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget()))
            answer(box);
    });
    timer.start();
}

const QString kDevices = QStringLiteral("是否加入会议 800200 并开启摄像头？");
const QString kSwitch = QStringLiteral("是否切换用户，登录指定账户");
const QString kLinkAccount = QStringLiteral("是否登录链接指定的账户？");
const QString kLeaveToJoin = QStringLiteral("是否退出当前房间，加入指定房间");
const QString kLeaveToSignIn = QStringLiteral("是否退出当前房间，登录指定账户");

TEST_F(Dispatch, EveryStateAsksBeforeActingOnALink)
{
    const QMap<QString, QString> joinWithCamera{{"id", "800200"}, {"isOpenVideo", "true"}};
    const QMap<QString, QString> session{{"sessionId", "another-session"}, {"id", "800200"}};
    const QMap<QString, QString> sameRoom{{"id", "800100"}};
    const std::vector<DispatchCase> cases = {
        {"signed out, room with camera", Where::SignedOut, joinWithCamera, kDevices, false},
        {"signed out, session", Where::SignedOut, session, kLinkAccount, false},
        {"lobby, room with camera", Where::Lobby, joinWithCamera, kDevices, false},
        {"lobby, another account", Where::Lobby, session, kSwitch, false},
        {"join page from the lobby, room with camera", Where::JoinFromLobby, joinWithCamera, kDevices, false},
        {"join page from the lobby, another account", Where::JoinFromLobby, session, kSwitch, false},
        {"lobby meeting, same room", Where::LobbyMeeting, sameRoom, QString(), false},
        {"lobby meeting, another room", Where::LobbyMeeting, joinWithCamera, kLeaveToJoin, false},
        {"lobby meeting, another account", Where::LobbyMeeting, session, kSwitch, false},
        {"guest meeting, same room", Where::GuestMeeting, sameRoom, QString(), false},
        {"guest meeting, another room", Where::GuestMeeting, joinWithCamera, kLeaveToJoin, false},
        {"guest meeting, an account", Where::GuestMeeting, session, kLeaveToSignIn, false},
        {"never-set state", Where::NeverSet, joinWithCamera, QString(), true},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        enter(c.where);
        const int state = m_frame->userState();
        testService().clearRequests();
        sim::clearCallLog();
        ModalAnswerer declines(0);
        m_frame->directJoinMeeting(c.message);
        QCoreApplication::processEvents();
        EXPECT_EQ(declines.texts, c.question.isEmpty() ? QStringList() : QStringList({c.question}));
        EXPECT_EQ(!m_frame->launchMap().isEmpty(), c.kept);
        // Declined or not asked: no sign-in, no join, no device, and the user stays where he was.
        EXPECT_EQ(requestsTo("/ovk2api/v1/auth/single_login"), 0);
        EXPECT_EQ(requestsTo("/ovk2api/v1/auth/get_room_token"), 0);
        EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
        EXPECT_TRUE(sim::callsNamed("IRoom::leave").empty());
        // A room number from the lobby goes to its join page (516), which waits for the answer.
        EXPECT_EQ(m_frame->userState(), c.where == Where::Lobby && c.question == kDevices ? 516 : state);
    }
}

// Agreeing to leave the meeting for another room: the meeting ends without a message of its
// own, and the link is served once the lobby is back.
TEST_F(Dispatch, AConfirmedLinkWaitsForTheMeetingToClose)
{
    enter(Where::LobbyMeeting);
    ModalAnswerer agrees(1);
    m_frame->directJoinMeeting({{"id", "800200"}, {"name", "Ann"}});
    ASSERT_TRUE(waitUntil([&] { return m_join->passwordPrompt()->isVisible() || m_frame->userState() == 519; }));
    EXPECT_EQ(agrees.texts.value(0), kLeaveToJoin);
    EXPECT_TRUE(m_frame->launchMap().isEmpty());
    EXPECT_EQ(roomIdForRequest(m_join->roomEdit()->text()), QString("800200"));
}

// "uninstall" counts only as exactly "true"; a device wish counts in any case.
TEST_F(Dispatch, UninstallIsExactButDeviceWishesIgnoreCase)
{
    ModalAnswerer declines(0);
    m_frame->directJoinMeeting({{"uninstall", "TRUE"}, {"id", "800200"}, {"isOpenVideo", "TRUE"}});
    ASSERT_NE(m_frame->joinPage(), nullptr);
    EXPECT_EQ(declines.texts, QStringList({kDevices}));
    EXPECT_TRUE(m_join->wantsVideo());
    EXPECT_FALSE(m_join->wantsAudio());
}

// A link without devices joins at once, with camera and microphone off even where the room
// would turn them on.
TEST_F(Dispatch, ALinkWithoutDeviceWishesJoinsWithDevicesOff)
{
    ModalAnswerer boxes;
    m_frame->directJoinMeeting({{"id", "800100"}, {"name", "Ann"}});
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 520; }));
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_FALSE(m_join->videoBox()->isChecked());
    EXPECT_FALSE(m_join->audioBox()->isChecked());
    EXPECT_FALSE(m_frame->linkLaunchFlag());
}

// A map without a link's keys is still a link's: signed out, it opens the join page and hands it
// the empty values, whose own checks then speak; only the room number given reaches the page.
TEST_F(Dispatch, SignedOutAnyMapOpensTheJoinPageWithWhatItGives)
{
    const struct {
        const char* name;
        QMap<QString, QString> message;
        const char* room;
        const char* user;
        const char* tipKey;
    } cases[] = {
        {"no keys at all", {}, "", "", "ovk3.join.fail.roomid_is_empty"},
        {"keys of no link", {{"lang", "en"}}, "", "", "ovk3.join.fail.roomid_is_empty"},
        {"only a room number", {{"id", "800200"}}, "800200", "", "ovk3.join.fail.user_name_empty"},
        {"only a name", {{"name", "Ann"}}, "", "Ann", "ovk3.join.fail.roomid_is_empty"},
        {"an empty session", {{"sessionId", ""}, {"id", "800200"}}, "800200", "", "ovk3.join.fail.user_name_empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        testService().clearRequests();
        ModalAnswerer boxes;
        m_frame->directJoinMeeting(c.message);
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_join->isVisible());
        EXPECT_FALSE(m_frame->isVisible());
        EXPECT_EQ(roomIdForRequest(m_join->roomEdit()->text()).toStdString(), c.room);
        EXPECT_EQ(m_join->nameEdit()->text().toStdString(), c.user);
        EXPECT_EQ(boxes.texts, QStringList({getStringVar(QString::fromLatin1(c.tipKey))}));
        EXPECT_TRUE(m_frame->launchMap().isEmpty());
        EXPECT_TRUE(testService().requests().isEmpty());
    }
}

// In a meeting, a map that names another room than the meeting's, or none, asks whether to leave
// for it, whatever the socket's bytes were; declined, nothing happens to the meeting.
TEST_F(Dispatch, InAMeetingAnyOtherMapAsksBeforeLeaving)
{
    enter(Where::LobbyMeeting);
    std::vector<QMap<QString, QString>> messages = {
        {},
        {{"id", ""}},
        {{"id", "80x200"}},
        {{"id", "８００２００"}},  // full-width digits
        {{"id", "800-2001-23456"}},
        {{"name", "Ann"}, {"isOpenVideo", "true"}},
        {{"uninstall", "TRUE"}},
    };
    const size_t named = messages.size();
    // Random bytes as the socket reads them.
    quint32 seed = 89;
    for (int i = 0; i < 50; ++i) {
        QByteArray block(256, '\0');
        for (char& c : block) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        messages.push_back(parseLaunchMessage(block.left(block.indexOf('\0') < 0 ? 256 : block.indexOf('\0'))));
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        ModalAnswerer declines(0);
        emit m_frame->paramThread().sig_joinMeetingParams(messages[i]);
        QCoreApplication::processEvents();
        if (i < named)
            EXPECT_EQ(declines.texts, QStringList({kLeaveToJoin}));
        else
            EXPECT_EQ(declines.texts.size(), 1);
        EXPECT_TRUE(m_frame->launchMap().isEmpty());
        EXPECT_EQ(m_frame->userState(), 517);
    }
    EXPECT_TRUE(sim::callsNamed("IRoom::leave").empty());
}

// Leaving a meeting joined by number from the lobby for a link's account: the join page reports
// the lobby first, then the lobby's close handling serves the link, and the user is asked once
// more whether to switch; the sign-in with the session then asks nothing further.
TEST_F(Dispatch, ASessionLinkFromAMeetingJoinedByNumberAsksAgainInTheLobby)
{
    signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    m_frame->lobby()->form()->toolButton_join_meeting->click();
    m_join->roomEdit()->setText(QStringLiteral("800100"));
    m_join->form()->pushButton_join->click();
    ASSERT_TRUE(waitUntil([&] { return m_frame->userState() == 519; }));
    ModalAnswerer agrees(1);
    m_frame->directJoinMeeting({{"sessionId", "another-session"}, {"id", "999"}});
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/ovk2api/v1/auth/single_login") == 1; }))
        << agrees.texts.join('|').toStdString();
    ASSERT_GE(agrees.texts.size(), 2);
    EXPECT_EQ(agrees.texts.mid(0, 2), QStringList({kSwitch, kSwitch}));
    EXPECT_FALSE(agrees.texts.contains(kLinkAccount));
    EXPECT_EQ(m_join->getWndManager(), nullptr);
}

// While a link's question is open, links that arrive meanwhile ask nothing: one question at a
// time, and the answer to it decides about the link it asks about.
TEST_F(Dispatch, OneLinkQuestionIsOpenAtATime)
{
    enter(Where::LobbyMeeting);
    QStringList asked;
    QPointer<MsgBox> first;
    bool flooded = false;
    QTimer answer;
    answerBoxes(answer, [&](MsgBox* box) {
        if (!box->property("counted").toBool()) {
            box->setProperty("counted", true);
            asked << box->text();
        }
        if (!first) {
            first = box;
            // A hundred links reach the client while the user reads the question.
            QTimer::singleShot(0, m_frame.get(), [&] {
                for (int i = 0; i < 100; ++i)
                    emit m_frame->paramThread().sig_joinMeetingParams({{"id", QString::number(800300 + i)}});
                flooded = true;
            });
            return;
        }
        if (box != first || flooded)
            box->done(0);
    });
    emit m_frame->paramThread().sig_joinMeetingParams({{"id", "800200"}});
    EXPECT_TRUE(flooded);
    EXPECT_EQ(asked, QStringList({kLeaveToJoin}));
    EXPECT_TRUE(m_frame->launchMap().isEmpty()) << "declined: nothing kept, nothing of the others either";
    EXPECT_TRUE(sim::callsNamed("IRoom::leave").empty());
    // Answered, the question is gone: the next link asks again.
    first = nullptr;
    flooded = true;
    emit m_frame->paramThread().sig_joinMeetingParams({{"id", "800400"}});
    EXPECT_EQ(asked.size(), 2);
}


// The user agrees to the link whose question is open while another link arrives: the agreement
// is about the link it asked about, so the room joined is that link's, never the newcomer's.
TEST_F(Dispatch, AnAgreedLinkIsTheOneAskedAboutNotOneThatArrivedMeanwhile)
{
    const struct {
        const char* name;
        Where where;
    } cases[] = {
        {"lobby meeting", Where::LobbyMeeting},
        {"guest meeting", Where::GuestMeeting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        enter(c.where);
        QStringList asked;
        QPointer<MsgBox> first;
        QTimer answer;
        answerBoxes(answer, [&](MsgBox* box) {
            if (box->property("answering").toBool())
                return;
            box->setProperty("answering", true);
            asked << box->text();
            if (first) {
                box->done(0);
                return;
            }
            first = box;
            // Another link reaches the client while the user reads the question; he agrees after.
            QTimer::singleShot(0, m_frame.get(), [&] {
                emit m_frame->paramThread().sig_joinMeetingParams({{"id", "800300"}, {"name", "Bob"}});
                QTimer::singleShot(0, first.data(), [&] { first->done(1); });
            });
        });
        emit m_frame->paramThread().sig_joinMeetingParams({{"id", "800200"}, {"name", "Ann"}});
        // Once the meeting closed, the join page takes one of the two links.
        auto roomOnThePage = [&] { return roomIdForRequest(m_join->roomEdit()->text()); };
        ASSERT_TRUE(waitUntil([&] { return roomOnThePage() == "800200" || roomOnThePage() == "800300"; }))
            << roomOnThePage().toStdString();
        EXPECT_EQ(asked.value(0), kLeaveToJoin);
        ASSERT_EQ(roomOnThePage().toStdString(), "800200") << "the room of the link that arrived meanwhile";
        EXPECT_TRUE(waitUntil([&] { return m_join->passwordPrompt()->isVisible() || m_frame->userState() == 519; }));
        EXPECT_TRUE(m_frame->launchMap().isEmpty());
    }
}

// A quit through the launch socket while a link's question or the join page's tip is open takes
// the pages and the meeting down under the box; the box's yes then does nothing: no sign-in, no
// join, no page of the client touched after it is gone.
TEST_F(Dispatch, AQuitWhileABoxIsOpenLeavesNothingToDoAfterIt)
{
    const struct {
        const char* name;
        Where where;
        QMap<QString, QString> message;  // empty: the join page's own tip
    } cases[] = {
        {"signed out, the join page's tip", Where::SignedOut, {}},
        {"signed out, a session link", Where::SignedOut, {{"sessionId", "another-session"}}},
        {"signed out, a link with the camera", Where::SignedOut, {{"id", "800200"}, {"isOpenVideo", "true"}}},
        {"lobby, another account", Where::Lobby, {{"sessionId", "another-session"}, {"id", "999"}}},
        {"lobby meeting, another room", Where::LobbyMeeting, {{"id", "800200"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        enter(c.where);
        testService().clearRequests();
        sim::clearCallLog();
        int boxes = 0;
        QTimer answer;
        answerBoxes(answer, [&](MsgBox* box) {
            ++boxes;
            m_frame->directJoinMeeting({{"uninstall", "true"}});
            box->done(1);
        });
        if (c.message.isEmpty())
            guestJoin(QStringLiteral("800100"), QStringLiteral(" "));
        else
            m_frame->directJoinMeeting(c.message);
        answer.stop();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(m_frame->quitAsked());
        EXPECT_EQ(m_frame->joinPage(), nullptr);
        EXPECT_EQ(m_frame->lobby(), nullptr);
        EXPECT_EQ(requestsTo("/ovk2api/v1/auth/single_login"), 0);
        EXPECT_EQ(requestsTo("/ovk2api/v1/auth/get_room_token"), 0);
        EXPECT_TRUE(sim::callsNamed("IRoom::join").empty());
        // The exit the quit asked for ends the next loop: one run here takes it back.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
}

// A link's room number reaches the join page whole, whatever blanks and groups the link gave it:
// the page's room field, made for a number in its own groups, cuts nothing off it.
TEST_F(Dispatch, ALinksRoomNumberReachesTheJoinPageWhole)
{
    const struct {
        const char* id;
        const char* number;
    } cases[] = {
        {"800200", "800200"},
        {" 800-200 ", "800200"},
        // Eleven digits, the longest room number, in the page's own groups and in others.
        {"12345678901", "12345678901"},
        {" 123-4567-8901 ", "12345678901"},
        {"1-2-3-4-5-6-7-8-9-0-1", "12345678901"},
        // Longer than any room number, still whole: the service then judges it.
        {"800-2001-23456", "800200123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ModalAnswerer declines(0);
        // The camera's question holds the join, so that the page shows what it took.
        m_frame->directJoinMeeting({{"id", c.id}, {"isOpenVideo", "true"}});
        QCoreApplication::processEvents();
        EXPECT_EQ(declines.texts.size(), 1);
        EXPECT_EQ(roomIdForRequest(m_join->roomEdit()->text()).toStdString(), c.number);
    }
}

}  // namespace
