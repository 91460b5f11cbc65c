// The participants page in a joined meeting of the simulated engine: joins and leaves reach the
// list, its title and the toolbar badge; hands raised by participants and lowered by the host
// (and by nobody else); renames; the mixer of automatic AVC mode; level pictures.
#include "ParticipantsTestSupport.h"

#include "CAudioPage.h"
#include "CChatPageUI.h"
#include "CChatsPage.h"
#include "CHttpHandle.h"
#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CTipsDlg.h"
#include "CinvitePage.h"
#include "ui_CinvitePage.h"
#include "HandMessages.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <vector>

using namespace participants_test;
using vexo::ovk::User;

namespace {

// Builds the caption expected in both the window title and label_userNumber, so title(3) gives
// "参会者(3)". The tests compare whole strings, so a change to the caption's wording or brackets must
// be made here too.
QString title(int n)
{
    return QStringLiteral("参会者(") + QString::number(n) + ")";
}

// The JSON object of a client message a participant received ("private_data:<from>:<payload>").
QJsonObject receivedMessage(const std::string& entry)
{
    // The payload starts after the second colon. In "private_data:u-me:eyJ" the colons stand at 12
    // and 17, so the payload is read from 18. A sender id that itself held a colon would shift the
    // cut.
    const size_t second = entry.find(':', entry.find(':') + 1);
    const QByteArray payload = QByteArray::fromStdString(entry.substr(second + 1));
    // Text that is not valid JSON gives an empty object here. A later value("cmd").toInt() is then
    // 0, so a broken message fails the caller's comparison instead of crashing the test.
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload)).object();
}

// Keeps the inbox order, so index 0 is the earliest matching entry. rfind with position 0 can
// match at the very start alone, so a prefix that turns up later inside a payload does not count.
std::vector<std::string> entriesStartingWith(const std::vector<std::string>& inbox, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& e : inbox)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

// Adds nothing to MeetingTest; it gives the tests below a suite name of their own.
class UsersPageTest : public MeetingTest
{
};

}  // namespace

TEST_F(UsersPageTest, JoinsAndLeavesAreReflectedInListTitleAndBadge)
{
    // With true the local user "u-me" joins as the host; with false "u-me" is a guest and "u-host"
    // holds the role. Several tests below depend on which of the two it is.
    join(true);
    EXPECT_EQ(rowOrder(list), "u-me");
    EXPECT_EQ(list->windowTitle(), title(1));
    EXPECT_EQ(list->form()->label_userNumber->text(), title(1));

    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    EXPECT_EQ(rowOrder(list), "u-me,u-a,u-b");
    EXPECT_EQ(page->participantCount(), 3u);
    EXPECT_EQ(list->windowTitle(), title(3));
    EXPECT_EQ(badge(), "3");
    // The wall has a tile for each of them.
    EXPECT_NE(video->findVideoWnd("u-a"), nullptr);
    EXPECT_NE(video->findVideoWnd("u-b"), nullptr);

    // The removal happens in the simulated engine, not on the page. Events are pumped before the
    // checks so that the leave can travel to the list, the title, the badge and the video wall.
    ASSERT_EQ(t::removeParticipant(kRoom, "u-a"), 0);
    pump(100);
    EXPECT_EQ(rowOrder(list), "u-me,u-b");
    EXPECT_EQ(list->windowTitle(), title(2));
    EXPECT_EQ(badge(), "2");
    EXPECT_EQ(video->findVideoWnd("u-a"), nullptr);
}

TEST_F(UsersPageTest, RepeatedJoinAddsNoSecondRowAndNoCount)
{
    join(true);
    addParticipant("u-a", "Ann");
    // A copy of the user the page already knows is passed straight to the join handler, twice. The
    // row is recognised as present, so the count stays at 2 instead of rising to 4.
    const User ann = page->getUser("u-a");
    page->onUserJoinNotify(ann);
    page->onUserJoinNotify(ann);
    EXPECT_EQ(rowOrder(list), "u-me,u-a");
    EXPECT_EQ(page->participantCount(), 2u);
    EXPECT_EQ(list->windowTitle(), title(2));
    // A leave reported for someone who has no row changes no count.
    User stranger;
    stranger.userId = "u-nobody";
    page->onUserLeaveNotify(stranger);
    EXPECT_EQ(page->participantCount(), 2u);
}

TEST_F(UsersPageTest, LeaveWithReasonOnlyLogs)
{
    join(true);
    addParticipant("u-a", "Ann");
    // This overload takes a reason code before the user. Even for a listed participant it must
    // leave the row and the count alone; otherwise a leave reported through both overloads could
    // be handled twice.
    page->onUserLeaveNotify(808, page->getUser("u-a"));
    EXPECT_EQ(rowOrder(list), "u-me,u-a");
    EXPECT_EQ(page->participantCount(), 2u);
}

TEST_F(UsersPageTest, MixerOfAutoAvcModeGetsNoRowAndNoCount)
{
    // The profile is a shared instance that outlives the meeting, so the old parameters are copied
    // by value first and written back at the end.
    ParamInfo saved = *CRoomProfile::Instance()->getParamInfo();
    ParamInfo avc = saved;
    avc.is_auto_avc_mode = true;
    CRoomProfile::Instance()->UpdateParams(avc);
    join(true);
    // The mixer joins like a participant and is told apart by its name together with the mode. The
    // page keeps its id for getAvcUserId but leaves it out of the rows and the count.
    addParticipant("u-mix", "ovk_media_mixer");
    addParticipant("u-a", "Ann");
    EXPECT_EQ(rowOrder(list), "u-me,u-a");
    EXPECT_EQ(page->participantCount(), 2u);
    EXPECT_EQ(page->getAvcUserId().userId, "u-mix");
    // The mixer was not counted when it joined, so its leave must not take one off: the count
    // stays at 2 for "u-me" and "u-a".
    ASSERT_EQ(t::removeParticipant(kRoom, "u-mix"), 0);
    pump(100);
    EXPECT_EQ(page->participantCount(), 2u);
    CRoomProfile::Instance()->UpdateParams(saved);
}

// The title counts the rows the list shows, in automatic AVC mode as outside it: the mixer has no
// row and no count, so the local user's own row is not offset against it.
TEST_F(UsersPageTest, TitleCountsTheListedParticipantsInAutoAvcMode)
{
    // The mode goes back to what it was also when the test stops half-way.
    struct AvcMode {
        // The member initialiser runs before the constructor body, so this copy holds the
        // parameters from before the mode is switched on. The destructor writes them back at scope
        // exit, which includes the early return of a failed ASSERT.
        ParamInfo saved = *CRoomProfile::Instance()->getParamInfo();
        AvcMode()
        {
            ParamInfo avc = saved;
            avc.is_auto_avc_mode = true;
            CRoomProfile::Instance()->UpdateParams(avc);
        }
        ~AvcMode() { CRoomProfile::Instance()->UpdateParams(saved); }
    } avcMode;
    join(true);
    EXPECT_EQ(rowOrder(list), "u-me");
    EXPECT_EQ(list->windowTitle(), title(1)) << "the local user alone";
    EXPECT_EQ(badge(), "1");
    addParticipant("u-mix", "ovk_media_mixer");
    EXPECT_EQ(list->windowTitle(), title(1)) << "the mixer is not listed";
    addParticipant("u-a", "Ann");
    EXPECT_EQ(list->windowTitle(), title(2));
    // The local user's row added again (a rejoin) keeps the title on the rows shown.
    page->addSelfUser(true);
    // "u-me" appears once and still first, so adding the local user again neither duplicates nor
    // moves the row.
    EXPECT_EQ(rowOrder(list), "u-me,u-a");
    EXPECT_EQ(list->windowTitle(), title(2));
    EXPECT_EQ(list->form()->label_userNumber->text(), title(2));
}

TEST_F(UsersPageTest, HandRaisedByAParticipantShowsAndTellsTheHost)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    // The participant acts in the simulated engine, so the raised hand takes the whole way to the
    // page: the row gets its mark, moves up, and the host sees a tip with the name.
    ASSERT_EQ(act("u-b", t::Action::RaiseHand), 0);
    ASSERT_NE(list->getUserItem("u-b"), nullptr);
    EXPECT_TRUE(list->getUserItem("u-b")->isHandUp());
    // The raised hand goes ahead of the others, just below the local user (the host).
    EXPECT_EQ(rowOrder(list), "u-me,u-b,u-a");
    EXPECT_EQ(m_frame->getTipsDlg()->message(), QStringLiteral("Bob正在举手"));

    ASSERT_EQ(act("u-b", t::Action::LowerHand), 0);
    EXPECT_FALSE(list->getUserItem("u-b")->isHandUp());

    // A name that looks like markup is shown as it is written.
    addParticipant("u-m", "<b>Mal</b>");
    ASSERT_EQ(act("u-m", t::Action::RaiseHand), 0);
    EXPECT_EQ(m_frame->getTipsDlg()->message(), QStringLiteral("<b>Mal</b>正在举手"));
    // The label is looked up by its object name, and findChild gives null if that name changes,
    // hence the check before it is used.
    auto* shown = m_frame->getTipsDlg()->findChild<QLabel*>("label_msg");
    ASSERT_NE(shown, nullptr);
    // The message text alone would not show the difference. With Qt's default AutoText a label
    // takes "<b>Mal</b>" for rich text and drops the tags on screen; PlainText prints them as
    // typed.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(list->getUserItem("u-m")->label_name->textFormat(), Qt::PlainText);
}

TEST_F(UsersPageTest, UserDataDecidesTheHandByItsHandupValue)
{
    join(true);
    addParticipant("u-a", "Ann");
    // The steps share one row and build on each other, so their order matters. The unreadable text
    // follows a raised hand, which makes "stays as it was" visible, and each false result follows
    // a true one, so it proves a change.
    struct Step {
        const char* data;
        bool handAfter;
    } steps[] = {
        {"{\"handup\":true}", true},
        {"not json but handup", true},   // unreadable: the mark stays as it was
        {"{\"handup\":false}", false},
        {"{\"handup\":true}", true},
        {"{\"handup\":null}", false},
        {"{\"handup\":true}", true},
        {"{}", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.data);
        ASSERT_EQ(act("u-a", t::Action::SetUserData, s.data), 0);
        EXPECT_EQ(list->getUserItem("u-a")->isHandUp(), s.handAfter);
    }
}

TEST_F(UsersPageTest, RowAddedWithUserDataShowsOnlyATrueHand)
{
    join(true);
    // A new row has no earlier mark to keep. The unreadable "handup" therefore ends as no hand
    // here, while in the test above unreadable data left a raised hand up.
    for (const char* data : {"{\"handup\":true}", "{\"handup\":false}", "handup"}) {
        SCOPED_TRACE(data);
        User u;
        // The data becomes part of the id, so each pass adds a row of its own instead of meeting
        // the one from the pass before.
        u.userId = std::string("u-") + data;
        u.userName = "X";
        u.userData = data;
        CUserItem* row = list->addUser(u, false, false, list->getUserItemFlagBkgroud());
        EXPECT_EQ(row->isHandUp(), std::string(data) == "{\"handup\":true}");
    }
}

TEST_F(UsersPageTest, GuestRaisesAndLowersOwnHandThroughUserData)
{
    join(false);
    // isVisibleTo(list) tells whether the button would show if the list were shown. The list has
    // not been opened here, so isVisible() would be false in any case.
    EXPECT_TRUE(list->form()->pushButton_handup->isVisibleTo(list));
    list->form()->pushButton_handup->click();
    pump();
    auto data = t::callsNamed("IMUserManager::updateSelfUserData");
    ASSERT_EQ(data.size(), 1u);
    // The call log escapes quotes inside string arguments, so the text searched for is
    // handup\":true with the backslash.
    EXPECT_NE(data[0].args.find("handup\\\":true"), std::string::npos) << data[0].args;
    EXPECT_TRUE(list->getUserItem("u-me")->isHandUp());
    EXPECT_FALSE(list->form()->pushButton_handup->isVisibleTo(list));
    EXPECT_TRUE(list->form()->pushButton_putdown->isVisibleTo(list));

    list->form()->pushButton_putdown->click();
    pump();
    data = t::callsNamed("IMUserManager::updateSelfUserData");
    // The log was not cleared, so it now holds both calls and index 1 is the lowering. A lowered
    // hand is published as the empty object "{}", not as "handup":false.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_NE(data[1].args.find("\"{}\""), std::string::npos) << data[1].args;
    EXPECT_FALSE(list->getUserItem("u-me")->isHandUp());
}

TEST_F(UsersPageTest, HostLowersOneHandWithAPrivateMessageToThatParticipant)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    ASSERT_EQ(act("u-a", t::Action::RaiseHand), 0);
    CUserItem* row = list->getUserItem("u-a");
    ASSERT_NE(row, nullptr);
    row->resize(400, 40);
    // The button's isVisible() can be true only while its parents are shown too, so the list is
    // opened before the row is hovered.
    list->show();
    hoverRow(row);
    ASSERT_TRUE(row->putdownButton()->isVisible());
    row->putdownButton()->click();
    pump();

    // Lowering one hand travels as a private message with cmd 100 that names the participant in
    // its content. "u-b" must receive no private message at all.
    const auto sent = entriesStartingWith(inbox("u-a"), "private_data:u-me:");
    ASSERT_EQ(sent.size(), 1u);
    const QJsonObject msg = receivedMessage(sent[0]);
    EXPECT_EQ(msg.value("cmd").toInt(), 100);
    EXPECT_EQ(msg.value("fromUserId").toString(), "u-me");
    EXPECT_EQ(msg.value("content").toObject().value("userId").toString(), "u-a");
    EXPECT_TRUE(entriesStartingWith(inbox("u-b"), "private_data:").empty());

    // Lowering all hands is a public message with cmd 101. It also reaches "u-b", whose hand was
    // not up, since it is sent to the room and not to chosen participants.
    list->putdownAllAction()->trigger();
    pump();
    const auto all = entriesStartingWith(inbox("u-b"), "public_data:u-me:");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(receivedMessage(all[0]).value("cmd").toInt(), 101);
}

TEST_F(UsersPageTest, GuestSendsNoHandLoweringMessages)
{
    join(false);
    addParticipant("u-a", "Ann");
    // The list's own requests, as its row button and menu entry send them.
    QString uid = "u-a";
    CUserPageUi* list = page->getUserPageUi();
    // Emitting the signals directly goes past the buttons, so hiding those from a guest is not
    // enough: the code that handles the requests must check the role itself.
    emit list->sig_putdownOther(uid);
    emit list->sig_putdownAll();
    pump();
    EXPECT_EQ(calls("IRoom::sendPrivateData"), 0);
    EXPECT_EQ(calls("IRoom::sendPublicData"), 0);
}

TEST_F(UsersPageTest, OnlyTheHostsCommandsLowerTheGuestsHand)
{
    join(false);
    addParticipant("u-x", "Xavier");
    // A hand goes down when three things agree: the sender is the host, cmd 100 came privately or
    // cmd 101 came publicly, and the cmd is present. Each refused row breaks at least one of
    // these. Payloads are Base64 of the JSON text.
    struct Case {
        const char* name;
        const char* sender;
        bool isPrivate;
        QByteArray payload;
        bool lowers;
    } cases[] = {
        {"private 100 from a non-host", "u-x", true, hand::putdownOnePayload("u-x", "u-me"), false},
        {"public 101 from a non-host", "u-x", false, hand::putdownAllPayload("u-x"), false},
        {"public 100 from the host", "u-host", false, hand::putdownOnePayload("u-host", "u-me"), false},
        {"private 101 from the host", "u-host", true, hand::putdownAllPayload("u-host"), false},
        // The host sends it to one participant alone; the receiver reads "cmd", not the content.
        {"private 100 naming another, from the host", "u-host", true, hand::putdownOnePayload("u-host", "u-x"), true},
        {"message without cmd", "u-host", true, QByteArray("{\"content\":{}}").toBase64(), false},
        {"private 100 from the host", "u-host", true, hand::putdownOnePayload("u-host", "u-me"), true},
        {"public 101 from the host", "u-host", false, hand::putdownAllPayload("u-host"), true},
        // A forged sender id inside the message does not make a non-host the host.
        {"forged fromUserId", "u-x", true, hand::putdownOnePayload("u-host", "u-me"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the guest's own hand raised. That also calls updateSelfUserData,
        // so the log is cleared afterwards and the count below covers the received message alone.
        list->form()->pushButton_handup->click();
        pump();
        ASSERT_TRUE(list->getUserItem("u-me")->isHandUp());
        t::clearCallLog();
        ASSERT_EQ(t::participantDo(kRoom, c.sender,
                                   c.isPrivate ? t::Action::SendPrivateData : t::Action::SendPublicData,
                                   c.payload.toStdString()),
                  0);
        pump();
        // An accepted command makes the guest publish its own lowered state, hence exactly one
        // updateSelfUserData call. A refused one must leave both the mark and the published data
        // untouched.
        EXPECT_EQ(list->getUserItem("u-me")->isHandUp(), !c.lowers);
        EXPECT_EQ(calls("IMUserManager::updateSelfUserData"), c.lowers ? 1 : 0);
        // After a refused command the hand is still up, so it is lowered by the button to let the
        // next case begin from a lowered hand.
        if (!c.lowers) {
            list->form()->pushButton_putdown->click();
            pump();
        }
    }
}

TEST_F(UsersPageTest, HostRenamesAnotherParticipantEverywhere)
{
    join(true);
    addParticipant("u-a", "Ann", true);
    QString asked;
    // The asker stands in for the name dialog: it receives the current name, writes the new one
    // into chosen and returns true to accept. It holds references to local variables, so it must
    // not be called after the test ends.
    page->setNameAsker([&](const QString& current, QString& chosen) {
        asked = current;
        chosen = "Annie";
        return true;
    });
    CUserItem* row = list->getUserItem("u-a");
    ASSERT_NE(row, nullptr);
    row->renameButton()->click();
    pump();
    EXPECT_EQ(asked, "Ann");
    auto renames = t::callsNamed("IMUserManager::updateUserName");
    // The size is asserted before renames[0] is read, as indexing an empty vector is undefined.
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_NE(renames[0].args.find("Annie"), std::string::npos);
    EXPECT_EQ(list->getUserItem("u-a")->getNameText(), "Annie");
    EXPECT_EQ(page->getUserName("u-a"), "Annie");
    ASSERT_NE(video->findVideoWnd("u-a"), nullptr);
    EXPECT_EQ(video->findVideoWnd("u-a")->getUserName(), "Annie");
}

// A name the engine refuses shows nowhere: the row, the tile and the chat's recipients keep the
// name the room knows, as the other participants see it.
TEST_F(UsersPageTest, ARenameTheEngineRefusesShowsNowhere)
{
    // refuse is run inside the loop, after the meeting is joined, because setHost needs the room
    // and "u-b" to exist. The lambdas return void, which ASSERT_EQ requires.
    struct Case {
        const char* name;
        std::function<void()> refuse;
    };
    const std::vector<Case> cases = {
        // The client still takes itself for the host while the room gave the role to another.
        {"the host role moved on", [] { ASSERT_EQ(t::setHost(kRoom, "u-b"), 0); }},
        {"the engine fails the call", [] { t::forceResult("IMUserManager::updateUserName", vexo::ovk::kErrFailed); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join(true);
        addParticipant("u-a", "Ann", true);
        addParticipant("u-b", "Bob");
        // Checked before the refusal is set up: a client that did not see itself as host would
        // stop the rename on its own, and the engine's refusal would go untested.
        ASSERT_TRUE(room->isHost());
        c.refuse();
        page->setNameAsker([](const QString&, QString& chosen) {
            chosen = "Annie";
            return true;
        });
        CUserItem* row = list->getUserItem("u-a");
        ASSERT_NE(row, nullptr);
        hoverRow(row);
        row->renameButton()->click();
        pump();
        // One call proves that the request got as far as the engine. Without this, the unchanged
        // names below could simply mean that the button did nothing.
        EXPECT_EQ(calls("IMUserManager::updateUserName"), 1) << "the rename was not asked of the engine";
        EXPECT_EQ(page->getUserName("u-a").toStdString(), "Ann") << "the engine took the name after all";
        EXPECT_EQ(list->getUserItem("u-a")->getNameText().toStdString(), "Ann") << "the list shows the refused name";
        ASSERT_NE(video->findVideoWnd("u-a"), nullptr);
        EXPECT_EQ(video->findVideoWnd("u-a")->getUserName().toStdString(), "Ann") << "the tile shows the refused name";
        QComboBox* recipients = room->getChatsPage()->chatWindow()->recipients();
        const int index = recipients->findData("u-a");
        // findData returns -1 for an unknown id. Index 0 is refused as well, since a participant's
        // entry is expected after the first one.
        ASSERT_GT(index, 0);
        EXPECT_EQ(recipients->itemText(index).toStdString(), "Ann") << "the chat shows the refused name";
        // Both cases run inside one test, so the meeting is taken down by hand. The window goes
        // first and its pending events are run while the engine is still there; then the engine is
        // reset and started afresh for the next join.
        m_frame.reset();
        pump();
        t::reset();
        // A failed ASSERT inside a helper returns from that helper alone; this wrapper makes it
        // end the test as well.
        ASSERT_NO_FATAL_FAILURE(startEngineAlone(m_listener));
    }
}

TEST_F(UsersPageTest, CancelledRenameChangesNothing)
{
    join(true);
    addParticipant("u-a", "Ann");
    page->setNameAsker([](const QString&, QString& chosen) {
        // A name is filled in although the answer is false, so the test shows that the return
        // value decides and not whether chosen is empty.
        chosen = "Never";
        return false;
    });
    page->renameUser("u-a");
    EXPECT_EQ(calls("IMUserManager::updateUserName"), 0);
    EXPECT_EQ(list->getUserItem("u-a")->getNameText(), "Ann");
}

TEST_F(UsersPageTest, GuestRenamesOnlyHimself)
{
    join(false);
    addParticipant("u-a", "Ann");
    int asked = 0;
    page->setNameAsker([&](const QString&, QString& chosen) {
        ++asked;
        chosen = "Renamed";
        return true;
    });
    page->renameUser("u-a");
    // A guest is turned away before the question for a name, not after it.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(calls("IMUserManager::updateUserName"), 0);
    EXPECT_EQ(list->getUserItem("u-a")->getNameText(), "Ann");
    // The engine refuses it too.
    auto* users = vexo::ovk::IMUserManager::getUserManager(vexo::ovk::IRoom::obtain(kRoom));
    // This direct call comes after the check that the page made none, because it uses the same
    // engine method that the check counts.
    EXPECT_EQ(users->updateUserName("u-a", "Forced"), vexo::ovk::kErrNotPermitted);

    page->renameSelf();
    EXPECT_EQ(asked, 1);
    // The guest's own row may carry a tag after the name, such as "Me(...)", so just the first 7
    // characters, the length of "Renamed", are compared.
    EXPECT_EQ(list->getUserItem("u-me")->getNameText().left(7), "Renamed");
}

TEST_F(UsersPageTest, RenameByTheEngineUpdatesRowAndTile)
{
    join(true);
    addParticipant("u-a", "Ann");
    // Here the change starts in the engine, with no local request. The markup in the name must
    // arrive unchanged in both the row and the tile.
    ASSERT_EQ(act("u-a", t::Action::Rename, "<i>Anna</i>"), 0);
    EXPECT_EQ(list->getUserItem("u-a")->getNameText(), "<i>Anna</i>");
    EXPECT_EQ(video->findVideoWnd("u-a")->getUserName(), "<i>Anna</i>");
}

TEST_F(UsersPageTest, GuestCannotOpenOrCloseAnotherCamera)
{
    join(false);
    addParticipant("u-a", "Ann", true);
    // The page's video code refuses by itself, so no request is logged. The count is read before
    // the engine is called directly further down.
    EXPECT_EQ(video->openRemoteCamera("u-a", false), vexo::ovk::kErrNotPermitted);
    EXPECT_EQ(calls("IMVideo::requestCloseCamera"), 0);
    // The engine refuses it as well.
    auto* v = vexo::ovk::IMVideo::getVideo(vexo::ovk::IRoom::obtain(kRoom));
    vexo::ovk::Camera cam;
    cam.id = "camera:u-a";
    cam.ownerId = "u-a";
    EXPECT_EQ(v->requestCloseCamera(cam), vexo::ovk::kErrNotPermitted);
}

TEST_F(UsersPageTest, LevelPicturesFollowAudioLevelsWhileTheMicrophoneIsOpen)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    // Pictures are compared as QImage because QPixmap has no comparison by content.
    auto pic = [](const QString& rel) { return QPixmap(getAppDir() + rel).toImage(); };
    auto shownOf = [&](const char* uid) {
        return list->getUserItem(uid)->label_audio->pixmap(Qt::ReturnByValue).toImage();
    };
    // "u-a" is the open microphone under test and "u-b" the closed one that gets the same levels
    // as a control.
    page->updateMicphone("u-a", true);
    page->updateMicphone("u-b", false);
    ASSERT_EQ(shownOf("u-a"), pic("custom/images/bt_audio_open.png"));
    // The order matters: 10 and -1 come right after steps whose picture must still be showing, a0
    // after level 1 and a2 after level 4. The last step, level 2, leaves a1, which the check on
    // level 0 below relies on.
    struct Step {
        int level;
        const char* picture;   // what u-a shows afterwards
    } steps[] = {
        {9, "custom/images/audio/a4.png"}, {1, "custom/images/audio/a0.png"}, {10, "custom/images/audio/a0.png"},
        {4, "custom/images/audio/a2.png"}, {-1, "custom/images/audio/a2.png"}, {7, "custom/images/audio/a3.png"},
        {2, "custom/images/audio/a1.png"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.level);
        vexo::ovk::AudioInfo info;
        info.levels.push_back({"u-a", s.level});
        info.levels.push_back({"u-b", s.level});
        page->updateAudioLevels(info);
        EXPECT_EQ(shownOf("u-a"), pic(s.picture));
        // A closed microphone keeps its picture through level updates.
        EXPECT_EQ(shownOf("u-b"), pic("custom/images/bt_audio_close.png"));
    }
    // Level 0 of a participant leaves the picture; the local user's 0 shows a0.
    vexo::ovk::AudioInfo zero;
    // The local user's level travels in selfLevel and not in the levels list, which is why the two
    // zeros can be treated differently.
    zero.selfLevel = 0;
    zero.levels.push_back({"u-a", 0});
    // The local microphone has to be open first, since level pictures are shown for open
    // microphones alone.
    page->updateSelfMicphone(true);
    page->updateAudioLevels(zero);
    EXPECT_EQ(shownOf("u-a"), pic("custom/images/audio/a1.png"));
    EXPECT_EQ(shownOf("u-me"), pic("custom/images/audio/a0.png"));
}

TEST_F(UsersPageTest, ShowingTheListStartsLevelMonitoringAndAGuestsCloseStopsIt)
{
    join(false);
    // Monitoring must be off beforehand, or the check after showUserPage would prove nothing.
    ASSERT_FALSE(room->getAudioPage()->isAudioLevelMonitoring());
    page->showUserPage(true);
    pump();
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(room->getAudioPage()->isAudioLevelMonitoring());
    list->close();
    pump();
    EXPECT_FALSE(room->getAudioPage()->isAudioLevelMonitoring());
}

TEST_F(UsersPageTest, DisplayNamesCarryHostAndSelfTags)
{
    join(false);
    // The tags are read from the program's own strings, so the test does not depend on their
    // wording.
    const QString me = getStringVar("ovk3.meeting.me");
    const QString host = getStringVar("ovk3.meeting.host");
    EXPECT_EQ(page->getDisplayName("u-host"), "Hannah(" + host + ")");
    EXPECT_EQ(page->getDisplayName("u-me"), "Me(" + me + ")");
    // The name is put together from the current host id, so the tags change without a rename. With
    // both roles they share one pair of brackets, self before host.
    room->setHost("u-me");
    EXPECT_EQ(page->getDisplayName("u-me"), "Me(" + me + "," + host + ")");
}

TEST_F(UsersPageTest, ParticipantJoiningWithAPendingCallIdEndsThatCall)
{
    join(true);
    // Nothing may leave the machine: the call request goes to a closed local port.
    const QString site = CRoomProfile::Instance()->getSiteUrl();
    CRoomProfile::Instance()->SetSiteUrl("http://127.0.0.1:9");
    CinvitePage* invite = room->getInvitePage();
    ASSERT_NE(invite, nullptr);
    // A reply with one invitation type, "sip" with the value 2, is built here and emitted as if
    // the server had answered. It fills the type box, so findData(2) can then select the entry.
    InviteTypes types;
    types.ret = 0;
    types.data.insert("sip", 2);
    emit CHttpHandle::Instance()->sig_get_invite_types(true, types);
    pump();
    invite->form()->comboBox_inviteType->setCurrentIndex(invite->form()->comboBox_inviteType->findData(2));
    invite->form()->lineEdit_inviteAddr->setText("erin@sip.example.com");
    invite->form()->btn_call->click();
    // Calling registers the invitation under a key, and the invited person is expected to join
    // with that key as user id. Joining under another id, as "u-other" does, must leave it
    // pending.
    const QStringList keys = invite->pendingInvitationKeys();
    ASSERT_EQ(keys.size(), 1) << invite->form()->label_error_tip->text().toStdString();
    addParticipant("u-other", "Other");
    EXPECT_EQ(invite->pendingInvitationKeys(), keys);
    addParticipant(keys.first().toStdString(), "Erin");
    EXPECT_TRUE(invite->pendingInvitationKeys().isEmpty());
    // The site address sits in the shared profile, so it is put back for the tests that run later.
    CRoomProfile::Instance()->SetSiteUrl(site);
}
