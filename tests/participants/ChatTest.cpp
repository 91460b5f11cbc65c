// The chat page in a joined meeting of the simulated engine: public and private messages both
// ways, the unread badge and the bubble, recipients who leave and come back, and the resend of
// a message the engine refused.
#include "ParticipantsTestSupport.h"

#include "CChatBubble.h"
#include "CChatPageUI.h"
#include "CChatsPage.h"
#include "CTextEdit.h"
#include "ChatMsgItem.h"
#include "mQPlainTextEdit.h"

#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

using namespace participants_test;

namespace {

// Drives the chat page of a room joined in the simulated engine and compares what the widgets show
// with what the engine received. Incoming messages are injected as a participant's actions,
// outgoing ones go through the input field as key events, and inbox() and calls() tell what
// arrived on the other side. The join has to come first in a test: it fills the chats and window
// pointers that the helpers work on. The rows of the message list are read back through texts()
// and headers(), which sort them by their widget's type.
class ChatTest : public MeetingTest
{
protected:
    // Must stay a void function, since gtest's ASSERT macros return from the function they stand
    // in without a value.
    void joinWithAnn()
    {
        join(true);
        addParticipant("u-a", "Ann Demo");
        chats = room->getChatsPage();
        ASSERT_NE(chats, nullptr);
        window = chats->chatWindow();
        ASSERT_NE(window, nullptr);
    }
    // The text rows' texts, top to bottom.
    QStringList texts()
    {
        QStringList out;
        QListWidget* list = window->messageList();
        // Time rows hold no ChatMsgItem, so the cast gives null and the row is skipped, as header
        // rows are in texts().
        for (int i = 0; i < list->count(); ++i)
            if (auto* item = qobject_cast<ChatMsgItem*>(list->itemWidget(list->item(i))); item && !item->isHeader())
                out << item->text();
        return out;
    }
    QStringList headers()
    {
        QStringList out;
        QListWidget* list = window->messageList();
        for (int i = 0; i < list->count(); ++i)
            if (auto* item = qobject_cast<ChatMsgItem*>(list->itemWidget(list->item(i))); item && item->isHeader()) {
                // Each header is laid out at a fixed size before its label is read, so the result
                // does not depend on the size the list gave the row.
                item->resize(420, 25);
                item->layoutItem();
                QTextDocument doc;
                // The label holds HTML. Passing it through a document resolves tags and entities,
                // so the caller compares what a reader sees, and an escaped name comes back as it
                // was typed.
                doc.setHtml(item->headerLabel()->text());
                out << doc.toPlainText();
            }
        return out;
    }
    // Replaces whatever the field held and sends with Return, as a user would. Both key events are
    // delivered directly, so the press and the release have been handled before pump() runs what
    // they queued.
    void type(const QString& text)
    {
        window->inputField()->setPlainText(text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window->inputField(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window->inputField(), &release);
        pump();
    }
    // Finds the entry by the user id stored as its data, not by the shown name. An empty id picks
    // the entry for everybody; an id that is not listed gives -1, which leaves the box without a
    // selection.
    void selectRecipient(const QString& uid)
    {
        QComboBox* box = window->recipients();
        box->setCurrentIndex(box->findData(uid));
    }
    CNumToolButton* chatButton() { return room->getFrameToolbar()->chatslist; }

    CChatsPage* chats = nullptr;
    CChatPageUI* window = nullptr;
};

}  // namespace

TEST_F(ChatTest, MessagesFromAParticipantReachTheWindowBadgeAndBubble)
{
    joinWithAnn();
    ASSERT_EQ(act("u-a", t::Action::Chat, "hello room"), 0);
    EXPECT_EQ(texts(), QStringList{"hello room"});
    // The window has not been opened yet, so the message counts as unread, and the badge and the
    // bubble appear together.
    EXPECT_EQ(chats->unreadCount(), 1);
    EXPECT_FALSE(chatButton()->badge().isHidden());
    EXPECT_EQ(chatButton()->badge().text(), "1");
    EXPECT_FALSE(chats->bubble()->isHidden());
    EXPECT_EQ(chats->bubble()->label_bubble_msg->text(), "hello room");
    // The bubble's tip ends in a full-width colon, while the header rows below end in an ASCII
    // one. The two texts are therefore not interchangeable in comparisons.
    EXPECT_EQ(chats->bubble()->chat_bubble_tip->text(), QStringLiteral("Ann Demo对所有人说："));

    ASSERT_EQ(act("u-a", t::Action::PrivateChat, "just you"), 0);
    EXPECT_EQ(texts(), (QStringList{"hello room", "just you"}));
    EXPECT_EQ(chatButton()->badge().text(), "2");
    // The sender is the same, but the change from public to private is enough for a second header.
    EXPECT_EQ(headers(), (QStringList{QStringLiteral("Ann Demo对所有人说:"), QStringLiteral("Ann Demo对我说:(私聊)")}));
    EXPECT_EQ(chats->bubble()->chat_bubble_tip->text(), QStringLiteral("Ann Demo对我说：(私聊)"));
}

TEST_F(ChatTest, AParticipantsMessageIsDatedWhenItWasSent)
{
    joinWithAnn();
    // The row shows whole seconds: a message sent at 12:00:00.900 reads back as 12:00:00.000,
    // which lies before the moment taken here. The two seconds on either side absorb that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    ASSERT_EQ(act("u-a", t::Action::Chat, "hello room"), 0);
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    QList<QDateTime> times;
    QListWidget* list = window->messageList();
    for (int i = 0; i < list->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(list->itemWidget(list->item(i)))) {
            // Labels whose text is not in this format give an invalid date and are left out, so
            // only time rows are collected.
            const QDateTime when = QDateTime::fromString(label->text(), "yyyy/MM/dd hh:mm:ss");
            if (when.isValid())
                times << when;
        }
    ASSERT_EQ(times.size(), 1);
    EXPECT_GE(times[0], before) << times[0].toString().toStdString();
    EXPECT_LE(times[0], after) << times[0].toString().toStdString();
}

TEST_F(ChatTest, OwnMessagesGoPublicOrPrivateToTheChosenRecipient)
{
    joinWithAnn();
    addParticipant("u-b", "Bob");
    chats->showChatPage(true);
    type("to everybody");
    selectRecipient("u-a");
    EXPECT_TRUE(window->privateLabel()->isVisibleTo(window));
    // The blanks around the text are cut before sending: the inbox below holds "to Ann" without
    // them.
    type("  to Ann  ");
    type("   ");   // blank: nothing is sent

    const auto a = inbox("u-a");
    const auto b = inbox("u-b");
    EXPECT_NE(std::find(a.begin(), a.end(), "chat:u-me:to everybody"), a.end()) << commaJoined(a);
    EXPECT_NE(std::find(a.begin(), a.end(), "private_chat:u-me:to Ann"), a.end()) << commaJoined(a);
    EXPECT_NE(std::find(b.begin(), b.end(), "chat:u-me:to everybody"), b.end()) << commaJoined(b);
    // rfind with position 0 can match only at the start, which makes it a prefix test. Bob may
    // hold the public message but no private one.
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const std::string& e) { return e.rfind("private_chat", 0) == 0; }),
              0);
    // Three texts were typed and two were sent; the sum counts both kinds, so a blank text sent
    // either way would show here.
    EXPECT_EQ(calls("IMChat::sendPublicMessage") + calls("IMChat::sendPrivateMessage"), 2);
    EXPECT_EQ(texts(), (QStringList{"to everybody", "to Ann"}));
    EXPECT_EQ(headers(), (QStringList{QStringLiteral("我对所有人说:"), QStringLiteral("我对Ann Demo说:(私聊)")}));
    // The last text typed was the blank one, so the field is emptied even when nothing is sent.
    EXPECT_TRUE(window->inputField()->toPlainText().isEmpty());

    // Answering switches the direction: a header again.
    ASSERT_EQ(act("u-a", t::Action::PrivateChat, "thanks"), 0);
    // Two headers came from the own messages, one public and one private. Ann's answer stays
    // private but runs the other way, which makes the third.
    EXPECT_EQ(headers().size(), 3);
}

TEST_F(ChatTest, UnreadCountStopsAt99PlusAndOpeningResetsIt)
{
    joinWithAnn();
    // 99 is the last number shown as such; from 100 on the text stays "99+", while unreadCount()
    // goes on counting exactly.
    EXPECT_EQ(CChatsPage::badgeText(99), "99");
    EXPECT_EQ(CChatsPage::badgeText(100), "99+");
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(t::participantDo(kRoom, "u-a", t::Action::Chat, "m" + std::to_string(i)), 0);
    // A single pump after the loop handles all hundred messages, so the count must not depend on
    // events being processed between them.
    pump();
    EXPECT_EQ(chats->unreadCount(), 100);
    EXPECT_EQ(chatButton()->badge().text(), "99+");

    room->showChatsList(false);   // any press of the chat button opens the window
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(chats->unreadCount(), 0);
    EXPECT_TRUE(chatButton()->badge().isHidden());
    EXPECT_TRUE(chats->bubble()->isHidden());
    // With the window open a message is read on arrival: neither the count nor the badge may move.
    ASSERT_EQ(act("u-a", t::Action::Chat, "while open"), 0);
    EXPECT_EQ(chats->unreadCount(), 0);
    EXPECT_TRUE(chatButton()->badge().isHidden());
}

TEST_F(ChatTest, ClickOnTheBubbleShowsTheWindow)
{
    joinWithAnn();
    ASSERT_EQ(act("u-a", t::Action::Chat, "look"), 0);
    ASSERT_FALSE(chats->bubble()->isHidden());
    // Emitting the signal stands for the click itself; that a mouse release on the bubble's text
    // emits it is tested with the widgets.
    emit chats->bubble()->sig_clcik_bubbleMsg();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(chats->bubble()->isHidden());
    EXPECT_EQ(chats->unreadCount(), 0);
    // Both chat buttons read 0 and hide their badges.
    ASSERT_NE(room->getScreenToolbar(), nullptr);
    // Both toolbars carry a chat button, and the reset has to reach the two of them, not just the
    // one that is in use.
    for (CNumToolButton* button : {chatButton(), room->getScreenToolbar()->sc_allothers}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->tipText(), "0");
        EXPECT_TRUE(button->badge().isHidden());
    }
}

TEST_F(ChatTest, SelectedRecipientWhoLeavesBlocksSendingUntilBack)
{
    joinWithAnn();
    addParticipant("u-b", "Bob");
    chats->showChatPage(true);
    selectRecipient("u-a");
    ASSERT_EQ(t::removeParticipant(kRoom, "u-b"), 0);
    pump(100);
    // Someone else leaving changes only the list.
    EXPECT_FALSE(window->tipLabel()->isVisible());
    EXPECT_EQ(window->recipients()->findData("u-b"), -1);

    // Now the chosen recipient goes. The entry's name is still needed for the notice, and the
    // field is locked so that a private text cannot go to someone else.
    ASSERT_EQ(t::removeParticipant(kRoom, "u-a"), 0);
    pump(100);
    EXPECT_TRUE(window->tipLabel()->isVisible());
    EXPECT_EQ(window->tipLabel()->text(), QStringLiteral("Ann Demo不在此会议中"));
    EXPECT_FALSE(window->inputField()->isEnabled());
    // Emptied so that the sum below counts only what this last attempt causes.
    t::clearCallLog();
    type("anyone there?");
    EXPECT_EQ(calls("IMChat::sendPrivateMessage") + calls("IMChat::sendPublicMessage"), 0);

    addParticipant("u-a", "Ann Demo");
    EXPECT_FALSE(window->tipLabel()->isVisible());
    EXPECT_TRUE(window->inputField()->isEnabled());
    // The same id coming back restores the choice, so the user does not have to pick Ann again.
    EXPECT_EQ(window->recipients()->currentData().toString(), "u-a");
}

TEST_F(ChatTest, RecipientNamesFollowRenamesAndRepeatedJoinsAddNothing)
{
    joinWithAnn();
    ASSERT_EQ(act("u-a", t::Action::Rename, "Annie"), 0);
    const int index = window->recipients()->findData("u-a");
    // Entry 0 stands for everybody and -1 would mean not found, so a participant's index must be
    // above 0.
    ASSERT_GT(index, 0);
    EXPECT_EQ(window->recipients()->itemText(index), "Annie");
    vexo::ovk::User again;
    again.userId = "u-a";
    again.userName = "Other";
    // The id is already listed, so this adds no entry and does not take over the other name. The
    // count stays at 2: everybody and Ann.
    window->addUser(again);
    EXPECT_EQ(window->recipients()->count(), 2);
    EXPECT_EQ(window->recipients()->itemText(index), "Annie");
}

TEST_F(ChatTest, RefusedMessageIsResentWithItsFullRecipient)
{
    joinWithAnn();
    chats->showChatPage(true);
    selectRecipient("u-a");
    // The refusal is spent on the first send: the resend further down gets through without the
    // result being set back.
    t::forceResult("IMChat::sendPrivateMessage", 1004);
    type("first try");
    ChatMsgItem* failed = window->newestItem();
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(failed->resendButton(), nullptr);
    EXPECT_FALSE(failed->resendButton()->isHidden());
    EXPECT_TRUE(inbox("u-a").empty() || std::find(inbox("u-a").begin(), inbox("u-a").end(),
                                                  "private_chat:u-me:first try") == inbox("u-a").end());
    // Something else in between, so that the resend needs a header of its own.
    selectRecipient("");
    type("public in between");
    // Taken after the failed row and the public one are in the list, as the base for the row count
    // at the end.
    const int rowsBefore = window->messageList()->count();

    // The failed row is taken out of the list by this click, so failed must not be used after it;
    // the new row is fetched with newestItem().
    failed->resendButton()->click();
    pump();
    // The resent text moves to the end instead of staying where it first failed.
    EXPECT_EQ(texts(), (QStringList{"public in between", "first try"}));
    const auto a = inbox("u-a");
    EXPECT_NE(std::find(a.begin(), a.end(), "private_chat:u-me:first try"), a.end()) << commaJoined(a);
    ChatMsgItem* again = window->newestItem();
    ASSERT_NE(again, nullptr);
    // Both states are right for a message that went through: a button that was never made, or one
    // that is hidden.
    EXPECT_TRUE(again->resendButton() == nullptr || again->resendButton()->isHidden());
    EXPECT_EQ(headers().last(), QStringLiteral("我对Ann Demo说:(私聊)"));
    // One text row went, a header and a text row came.
    EXPECT_EQ(window->messageList()->count(), rowsBefore - 1 + 2);
}

TEST_F(ChatTest, NamesAndTextsThatLookLikeHtmlAreShownLiterally)
{
    join(true);
    // The name mixes a tag with an entity. Read as markup it would lose the tags and turn &lt;
    // into a bare bracket, so either mistake changes the text.
    addParticipant("u-x", "<b>Mallory</b>&lt;");
    chats = room->getChatsPage();
    window = chats->chatWindow();
    ASSERT_EQ(act("u-x", t::Action::Chat, "<img src=x>&amp;"), 0);
    EXPECT_EQ(texts(), QStringList{"<img src=x>&amp;"});
    // text() is what the item keeps and the text widget is what it shows; both have to be literal.
    EXPECT_EQ(window->newestItem()->textWidget()->toPlainText(), "<img src=x>&amp;");
    EXPECT_EQ(headers(), QStringList{QStringLiteral("<b>Mallory</b>&lt;对所有人说:")});
    EXPECT_EQ(chats->bubble()->chat_bubble_tip->text(), QStringLiteral("<b>Mallory</b>&lt;对所有人说："));
    EXPECT_EQ(window->recipients()->itemText(1), "<b>Mallory</b>&lt;");
    // The notice that the chosen recipient left names him as text too.
    window->recipients()->setCurrentIndex(1);
    window->removeUser("u-x");
    EXPECT_EQ(window->tipLabel()->text(), QStringLiteral("<b>Mallory</b>&lt;不在此会议中"));
    // Qt's default format guesses from the content whether a label is rich text, so plain text has
    // to be set explicitly.
    EXPECT_EQ(window->tipLabel()->textFormat(), Qt::PlainText);
}
