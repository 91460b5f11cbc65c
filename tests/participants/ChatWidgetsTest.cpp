// The chat's widgets on their own: bubble sizes from the font's metrics, header texts that never
// read a name as markup, the popup bubble's text, place and ten seconds, the input's menu texts,
// the chat window's time and header rows, and the check combo box's selection.
#include "CChatBubble.h"
#include "CChatPageUI.h"
#include "CTextEdit.h"
#include "ChatMsgItem.h"
#include "CheckComboBox.h"
#include "TextCut.h"
#include "mQPlainTextEdit.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the chat's widgets without a meeting or an engine: each is built directly, given sizes,
// messages or events, and read back through its accessors. Expected geometry is worked out again
// from font metrics or from the item's own bubbleSize(), so the font made here has to match the
// one ChatMsgItem measures with. An item must be laid out, by layoutItem() or by a paint, before
// its geometry can be compared. The combo box tests that read the log swap in a message handler
// and put the previous one back before they check the lines.
QFont chatFont()
{
    QFont f(QString::fromUtf8("微软雅黑"));
    f.setPointSize(10);
    return f;
}

// The header as a reader sees it.
QString shownHeader(const QString& html)
{
    QTextDocument doc;
    // An escaped name comes back here as it was typed, while a name taken as markup would lose its
    // tags.
    doc.setHtml(html);
    return doc.toPlainText();
}

// Sorts rows by their widget: one that is not a ChatMsgItem is a time row. With timeRow set,
// header is ignored, so (false, true) counts time rows, (true, false) headers and (false, false)
// message texts.
int rowsOfKind(QListWidget* list, bool header, bool timeRow)
{
    int n = 0;
    for (int i = 0; i < list->count(); ++i) {
        QWidget* w = list->itemWidget(list->item(i));
        auto* item = qobject_cast<ChatMsgItem*>(w);
        if (timeRow && !item)
            ++n;
        else if (!timeRow && item && item->isHeader() == header)
            ++n;
    }
    return n;
}

// The check box is the widget set on the list's row, not a property of the item. The list must
// exist, which it does not after clear() until an entry is added again.
QCheckBox* checkBoxAt(CheckComboBox& box, int row)
{
    return qobject_cast<QCheckBox*>(box.listView()->itemWidget(box.listView()->item(row)));
}

// A window entry the check box list offers, known by its id alone.
vexo::ovk::ScreenWindow windowWithId(const char* id)
{
    vexo::ovk::ScreenWindow w;
    w.id = id;
    return w;
}

}  // namespace

TEST(ChatBubbleSize, ShortTextIsOneLineLongTextWraps)
{
    const int window = CChatPageUI::kWidth;
    const QFontMetrics fm(chatFont());
    // A bubble takes at most two thirds of the window less 10 pixels, in whole pixels. The same
    // integer arithmetic is needed here, or the sizes differ by one.
    const int maxW = (window - 10) * 2 / 3;
    const QString shortText = "hello there";
    // One line keeps a fixed height of 38, whatever the font's height, and a width of the text
    // plus 10.
    EXPECT_EQ(ChatMsgItem::computeBubbleSize(shortText, window), QSize(fm.horizontalAdvance(shortText) + 10, 38));

    QString longText;
    // Grows the text to just over twice the widest line. Counting words would not do, since their
    // width depends on the font installed.
    while (fm.horizontalAdvance(longText) < maxW * 2 + 5)
        longText += "word ";
    longText = longText.trimmed();
    const int tw = fm.horizontalAdvance(longText);
    // Whole division plus one: a width a little over 2 * maxW divides to 2, which makes 3 lines.
    const int lines = tw / maxW + 1;
    // Trimming took the last blank's width away again, so this confirms that the text still needs
    // three lines before the size is compared.
    ASSERT_EQ(lines, 3);
    // Each line costs the font's height plus 3, and the bubble adds 20 once. The width no longer
    // follows the text but stays at the limit.
    EXPECT_EQ(ChatMsgItem::computeBubbleSize(longText, window), QSize(maxW, (fm.height() + 3) * lines + 20));

    // Line breaks become blanks before the text is measured.
    EXPECT_EQ(ChatMsgItem::computeBubbleSize("hello\n\n  there", window),
              ChatMsgItem::computeBubbleSize("hello there", window));
    // An odd window width is taken as the next even one.
    EXPECT_EQ(ChatMsgItem::computeBubbleSize(longText, window - 1), ChatMsgItem::computeBubbleSize(longText, window));
}

TEST(ChatHeader, NamesAreTextNeverMarkup)
{
    // Each name would be damaged in its own way if it were read as HTML: a tag dropped, an entity
    // resolved, quotes ending an attribute, an image put in.
    const QString names[] = {"<b>Bob</b>", "Tom &amp; Jerry", "a\"b'c", "<img src=x onerror=y>"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(shownHeader(ChatMsgItem::headerHtml(name, QStringLiteral("我"), false, ChatMsgItem::Received)),
                  name + QStringLiteral("对我说:(私聊)"));
        // The name now stands second, as the recipient, because the two places in the header have
        // to be escaped separately.
        EXPECT_EQ(shownHeader(ChatMsgItem::headerHtml(QStringLiteral("我"), name, true, ChatMsgItem::Own)),
                  QStringLiteral("我对") + name + QStringLiteral("说:"));
    }
}

TEST(ChatHeader, TheOtherPartyIsBlue)
{
    const QString received = ChatMsgItem::headerHtml("Ann", QStringLiteral("所有人"), true, ChatMsgItem::Received);
    EXPECT_TRUE(received.startsWith("<font color=\"#3CA0F0\">Ann</font>")) << received.toStdString();
    const QString own = ChatMsgItem::headerHtml(QStringLiteral("我"), "Ann", false, ChatMsgItem::Own);
    // In an own message the other party comes after 我对, so the coloured name is searched for and
    // not expected at the start.
    EXPECT_NE(own.indexOf("<font color=\"#3CA0F0\">Ann</font>"), -1) << own.toStdString();
    EXPECT_NE(own.indexOf("<font color=\"#E68C32\">(私聊)</font>"), -1) << own.toStdString();
}

TEST(ChatMessageItem, TextIsShownPlainAndOwnBubbleSitsRight)
{
    QWidget window;
    window.resize(CChatPageUI::kWidth, 300);
    // The name begins with a character outside the basic plane, two QChars long, for the check of
    // the kept name further down.
    ChatMsgItem own(&window, QString::fromUtf8("\xF0\x9F\x98\x80Me"), "<i>hi</i> &amp;", ChatMsgItem::Own);
    own.resize(CChatPageUI::kWidth - 10, 60);
    own.layoutItem();
    EXPECT_EQ(own.textWidget()->toPlainText(), "<i>hi</i> &amp;");
    const QSize b = own.bubbleSize();
    // The text widget is 10 wider than the bubble and begins bubble width plus 20 from the right
    // edge, which leaves a gap of 10 on the right.
    EXPECT_EQ(own.textWidget()->geometry(), QRect(own.width() - b.width() - 20, 0, b.width() + 10, b.height()));
    // The kept name is the first character, a surrogate pair kept whole.
    EXPECT_EQ(own.keptName(), QString::fromUtf8("\xF0\x9F\x98\x80"));

    ChatMsgItem received(&window, "Ann", "hello", ChatMsgItem::Received);
    received.resize(CChatPageUI::kWidth - 10, 60);
    received.layoutItem();
    // A received bubble has a fixed place at the left, independent of the item's width.
    EXPECT_EQ(received.textWidget()->x(), 5);
}

// Every paint lays the item out for its width then, on its own background.
TEST(ChatMessageItem, APaintLaysTheItemOutOnItsBackground)
{
    QWidget window;
    window.resize(CChatPageUI::kWidth, 300);
    ChatMsgItem own(&window, "Me", "hi", ChatMsgItem::Own);
    // Read once for both widths: the bubble's size comes from the text, and only its place follows
    // the item's width.
    const QSize b = own.bubbleSize();
    window.show();
    for (int width : {420, 300}) {
        SCOPED_TRACE(width);
        own.resize(width, b.height() + 10);
        // grab() forces a paint, and no layoutItem() is called here, so the geometry below can
        // come only from the paint. At width 300 the bubble begins at 280 less its own width.
        const QImage shot = own.grab().toImage();
        EXPECT_EQ(own.textWidget()->geometry(), QRect(width - b.width() - 20, 0, b.width() + 10, b.height()));
        // Opposite corners are sampled, so a background that covers only part of the item after
        // the resize is noticed.
        EXPECT_EQ(shot.pixelColor(0, 0), QColor(245, 245, 245));
        EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(245, 245, 245));
    }
}

TEST(ChatMessageItem, ResendButtonSitsLeftOfTheBubbleAndFollowsTheResult)
{
    QWidget window;
    window.resize(CChatPageUI::kWidth, 300);
    ChatMsgItem item(&window, "Me", "hello", ChatMsgItem::Own);
    item.resize(CChatPageUI::kWidth - 10, 60);
    item.layoutItem();
    window.show();
    // Comes after the layout because the button takes its place from the text widget's geometry.
    item.setResendVisible(true);
    ASSERT_NE(item.resendButton(), nullptr);
    EXPECT_EQ(item.resendButton()->objectName(), "btn_resend_Msg");
    // The button is 16 wide and begins 24 left of the text, which leaves a gap of 8. It is centred
    // on the text's height: for a height of 38 its top is at 19 - 8 = 11.
    EXPECT_EQ(item.resendButton()->geometry(),
              QRect(item.textWidget()->x() - 24, item.textWidget()->height() / 2 - 8, 16, 16));
    EXPECT_FALSE(item.resendButton()->isHidden());
    item.setResendVisible(false);
    EXPECT_TRUE(item.resendButton()->isHidden());
}

TEST(TextCut, NeverSplitsASurrogatePair)
{
    // One character to a reader but two QChars, so lengths and cut positions count it as 2.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(firstCharacter(smile + "x"), smile);
    EXPECT_EQ(firstCharacter("ab"), "a");
    EXPECT_EQ(firstCharacter(""), "");
    // Three units would end between the two halves of the pair, so the cut falls back to 2. With 4
    // the pair fits and stays.
    EXPECT_EQ(leftWhole("ab" + smile, 3), "ab");
    EXPECT_EQ(leftWhole("ab" + smile, 4), "ab" + smile);
    EXPECT_EQ(leftWhole("abc", 2), "ab");
    // A limit beyond the end gives the whole text and is not an error.
    EXPECT_EQ(leftWhole("abc", 10), "abc");
}

TEST(ChatBubblePopup, CutsLongTextsAtWholeCharacters)
{
    QWidget room;
    room.resize(800, 600);
    CChatBubble bubble(&room);
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Texts up to 39 units are shown whole; from 40 on, 38 are kept and dots follow. In the third
    // case unit 38 is the first half of a pair, so the cut falls back to 37.
    struct Case {
        QString text;
        QString shown;
    } cases[] = {
        {QString(39, 'a'), QString(39, 'a')},
        {QString(40, 'a'), QString(38, 'a') + "..."},
        {QString(37, 'a') + smile + "bb", QString(37, 'a') + "..."},
        {"<b>x</b>", "<b>x</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        bubble.showMessage("<b>Ann</b>", QStringLiteral("所有人"), c.text, true);
        EXPECT_EQ(bubble.label_bubble_msg->text(), c.shown);
        EXPECT_EQ(bubble.label_bubble_msg->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(bubble.chat_bubble_tip->text(), QStringLiteral("<b>Ann</b>对所有人说："));
    EXPECT_EQ(bubble.chat_bubble_tip->textFormat(), Qt::PlainText);
    // The bubble is reused, so the tip has to be written anew for each message, here with the
    // private ending.
    bubble.showMessage("Ann", QStringLiteral("我"), "hi", false);
    EXPECT_EQ(bubble.chat_bubble_tip->text(), QStringLiteral("Ann对我说：(私聊)"));
}

// A message pops the hidden bubble up in its place over the room's other children: placed before
// it shows, so that it never shows where it was made.
TEST(ChatBubblePopup, PopsUpInItsPlaceAboveTheRestOfTheRoom)
{
    QWidget room;
    room.resize(800, 600);
    room.show();
    CChatBubble bubble(&room);
    // Made after the bubble and therefore stacked above it, which is what popUp() has to overcome.
    QWidget video(&room);
    video.show();
    // A place the bubble is never expected at, so a show event that did not come fails the
    // comparison.
    QPoint placeWhenShown(-1, -1);
    struct ShowSpy : QObject {
        CChatBubble* bubble;
        QPoint* at;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // An event filter runs before the widget handles the event, so this is the position
            // the bubble has at the moment it shows. Returning false lets the event go on.
            if (e->type() == QEvent::Show)
                *at = bubble->pos();
            return false;
        }
    } spy;
    spy.bubble = &bubble;
    spy.at = &placeWhenShown;
    bubble.installEventFilter(&spy);
    // Among sibling widgets the order of children() is the stacking order, last on top. This
    // confirms the starting point.
    ASSERT_EQ(room.children().last(), &video);
    for (int offset : {70, 0}) {
        SCOPED_TRACE(offset);
        // The bubble must be hidden before each round, since a widget that is already visible gets
        // no new show event.
        bubble.hide();
        bubble.popUp(offset);
        EXPECT_TRUE(bubble.isVisible());
        // Half the room's width, and the bubble's 60 plus the offset up from the bottom: y is 470
        // for an offset of 70 and 540 for 0.
        EXPECT_EQ(placeWhenShown, QPoint(400, 600 - offset - 60));
        EXPECT_EQ(room.children().last(), &bubble) << "the bubble lies under the video";
        // Puts the video back on top, so that the second round has to raise the bubble again.
        video.raise();
    }
}

TEST(ChatBubblePopup, PlacedAboveTheBottomAndGoneAfterItsTime)
{
    QWidget room;
    room.resize(800, 600);
    room.show();
    CChatBubble bubble(&room);
    bubble.updatePos(70);
    EXPECT_EQ(bubble.pos(), QPoint(0, 0));   // hidden: not moved
    bubble.show();
    bubble.updatePos(70);
    EXPECT_EQ(bubble.pos(), QPoint(400, 600 - 130));
    bubble.updatePos(0);
    EXPECT_EQ(bubble.pos(), QPoint(400, 600 - 60));

    bubble.showMessage("Ann", QStringLiteral("所有人"), "one", true);
    // Each message starts the time anew, so the id is read after each one to tell the old timer
    // from the new.
    const int first = bubble.closeTimerId();
    ASSERT_NE(first, 0);
    bubble.showMessage("Ann", QStringLiteral("所有人"), "two", true);
    const int second = bubble.closeTimerId();
    ASSERT_NE(second, 0);
    // The first timer was replaced: its tick would not hide anything.
    QTimerEvent stale(first);
    // Qt may give a freed timer id out again. The two ids are then equal and the old tick cannot
    // be told from the valid one, so the check is left out.
    if (first != second) {
        QApplication::sendEvent(&bubble, &stale);
        EXPECT_TRUE(bubble.isVisible());
    }
    // A tick made by hand takes the place of waiting for the real timer.
    QTimerEvent due(second);
    QApplication::sendEvent(&bubble, &due);
    EXPECT_FALSE(bubble.isVisible());
    // The timer runs on until the next message replaces it, and each tick hides the bubble.
    EXPECT_EQ(bubble.closeTimerId(), second);
    bubble.show();
    QApplication::sendEvent(&bubble, &due);
    EXPECT_FALSE(bubble.isVisible());
}

TEST(ChatBubblePopup, ClickOnTheTextAsksForTheChatWindow)
{
    QWidget room;
    CChatBubble bubble(&room);
    int clicks = 0;
    QObject::connect(&bubble, &CChatBubble::sig_clcik_bubbleMsg, [&] { ++clicks; });
    // The release alone is sent, without a press before it, and to the label rather than to the
    // bubble: that is where a click on the text lands.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bubble.label_bubble_msg, &release);
    EXPECT_EQ(clicks, 1);
    // Shown first, since a bubble that was hidden all along would pass the check after the close
    // button.
    bubble.show();
    bubble.btn_close_bubble_dlg->click();
    EXPECT_FALSE(bubble.isVisible());
}

TEST(ChatInput, MenuTextsInChinese)
{
    // Only the part before the tab is replaced; the shortcut after it stays as it is. Cut loses
    // its mnemonic sign, unknown texts pass through, and lower-case "copy" shows that the
    // comparison minds the case.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&Undo\tCtrl+Z", "&撤销\tCtrl+Z"}, {"&Redo\tCtrl+Shift+Z", "&重做\tCtrl+Shift+Z"},
        {"Cu&t\tCtrl+X", "剪切\tCtrl+X"},  {"&Copy\tCtrl+C", "&复制\tCtrl+C"},
        {"&Paste\tCtrl+V", "&粘贴\tCtrl+V"}, {"Delete", "删除"},
        {"Select All\tCtrl+A", "全选\tCtrl+A"}, {"Insert Unicode control character", "Insert Unicode control character"},
        {"copy", "copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CTextEdit::translatedMenuText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
    CTextEdit edit;
    // The caller owns the menu that is returned, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createTranslatedMenu());
    bool anyChinese = false;
    for (QAction* a : menu->actions())
        anyChinese = anyChinese || a->text().contains(QStringLiteral("全选"));
    EXPECT_TRUE(anyChinese);
}

// The input's menu opens at the mouse cursor, wherever the event says it was asked for.
TEST(ChatInput, MenuOpensAtTheMouseCursor)
{
    CTextEdit edit;
    edit.resize(200, 80);
    edit.show();
    QApplication::processEvents();
    QCursor::setPos(300, 200);
    // Read back instead of assumed, because the platform may not put the cursor exactly where it
    // was asked to.
    const QPoint cursor = QCursor::pos();
    QPoint openedAt(-1, -1);
    // Has to be queued before the event is sent: an open menu runs its own event loop inside
    // sendEvent(), and this call, made from that loop, notes the place and closes the menu so that
    // the test goes on.
    QTimer::singleShot(0, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            openedAt = menu->pos();
            menu->close();
        }
    });
    // A keyboard request that names a point inside the field, so a menu placed by the event's
    // position would differ from the cursor's.
    QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&edit, &asked);
    EXPECT_EQ(openedAt, cursor);
}

TEST(ChatWindow, TimeRowsAfterAMinuteHeadersWhenThePeerOrKindChanges)
{
    CChatPageUI window(nullptr);
    window.setSelfInfo("Me", "u-me");
    const uint t0 = 1700000000;
    window.addReceivedMessage("one", "Ann", "u-a", t0, true);
    window.addReceivedMessage("two", "Ann", "u-a", t0 + 30, true);
    QListWidget* list = window.messageList();
    // The first message brings a time row and a header; the second, 30 s later from the same
    // sender, adds only its text.
    EXPECT_EQ(rowsOfKind(list, false, true), 1);
    EXPECT_EQ(rowsOfKind(list, true, false), 1);
    EXPECT_EQ(rowsOfKind(list, false, false), 2);
    window.addReceivedMessage("three", "Ann", "u-a", t0 + 91, true);   // 61 s after
    EXPECT_EQ(rowsOfKind(list, false, true), 2);
    EXPECT_EQ(rowsOfKind(list, true, false), 1);
    // 151 - 91 is 60, and the gap has to be more than that before a new time row comes.
    window.addReceivedMessage("four", "Ann", "u-a", t0 + 151, true);   // exactly 60 s after
    EXPECT_EQ(rowsOfKind(list, false, true), 2);
    // The time row shows when the message was written.
    auto* timeRow = qobject_cast<QLabel*>(list->itemWidget(list->item(0)));
    ASSERT_NE(timeRow, nullptr);
    EXPECT_EQ(timeRow->text(), QDateTime::fromSecsSinceEpoch(t0).toLocalTime().toString("yyyy/MM/dd hh:mm:ss"));

    // The same sender in private: a new header ending in (私聊).
    window.addReceivedMessage("five", "Ann", "u-a", t0 + 152, false);
    EXPECT_EQ(rowsOfKind(list, true, false), 2);
    // The last row is the message's text and its header stands just before it; one second after
    // the previous message, no time row comes in between.
    auto* header = qobject_cast<ChatMsgItem*>(list->itemWidget(list->item(list->count() - 2)));
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->isHeader());
    header->resize(420, 25);
    header->layoutItem();
    EXPECT_TRUE(shownHeader(header->headerLabel()->text()).endsWith(QStringLiteral("(私聊)")));
}

// A received row becomes the list's current row, an own one does not; showing the window sizes
// the newest row from its bubble, and an own bubble still sits against the list's right edge.
TEST(ChatWindow, ReceivedRowsBecomeCurrentAndShowingSizesTheNewestRow)
{
    CChatPageUI window(nullptr);
    window.setSelfInfo("Me", "u-me");
    QListWidget* list = window.messageList();
    window.addReceivedMessage("hello", "Ann", "u-a", 1700000000, true);
    const int received = list->currentRow();
    // The current row is the one with the message's text, not the time row or the header added
    // with it.
    EXPECT_EQ(list->itemWidget(list->item(received)), window.newestItem());
    window.sendOwnMessage("a reply", "", QStringLiteral("所有人"));
    EXPECT_EQ(list->currentRow(), received);

    // An own message is scrolled into view, wherever the list was.
    for (int i = 0; i < 20; ++i)
        window.addReceivedMessage(QString::number(i), "Ann", "u-a", 1700000000, true);
    window.show();
    QApplication::processEvents();
    // Moved to the top by hand, so that the end position checked below can come only from sending.
    list->verticalScrollBar()->setValue(0);
    window.sendOwnMessage("a reply", "", QStringLiteral("所有人"));
    QApplication::processEvents();
    // Without a scroll range, value and maximum would both be 0 and the next check would pass for
    // nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // Hiding and showing again makes the window handle a new show event, now with the own message
    // as its newest row.
    window.hide();
    window.show();
    QApplication::processEvents();
    ChatMsgItem* own = window.newestItem();
    ASSERT_NE(own, nullptr);
    const QSize bubble = own->bubbleSize();
    EXPECT_EQ(list->item(list->count() - 1)->sizeHint(), QSize(bubble.width(), bubble.height() + 20));
    // The new size hint reaches the row's widget only with the list's next layout, so this is
    // forced before the item lays itself out.
    list->doItemsLayout();
    QApplication::processEvents();
    own->layoutItem();
    EXPECT_GE(own->width(), list->viewport()->width());
    // An odd item width is rounded up to even: at a width of 405 and a bubble of 60 the text
    // begins at 406 - 60 - 20 = 326.
    EXPECT_EQ(own->textWidget()->x(), own->width() + (own->width() % 2) - bubble.width() - 20);
}

// The recipient box takes its grey from the window's style sheet, unlike a box without one.
TEST(ChatWindow, RecipientBoxIsPaintedGrey)
{
    CChatPageUI window(nullptr);
    window.show();
    QWidget plain;
    auto* box = new QComboBox(&plain);
    box->addItem(QStringLiteral("所有人"));
    // Given the same size, so that one point falls on the same part of both boxes.
    box->resize(window.recipients()->size());
    plain.show();
    QApplication::processEvents();
    const QImage styled = window.recipients()->grab().toImage();
    const QImage unstyled = box->grab().toImage();
    const QPoint field(styled.width() / 2 + 15, styled.height() / 2);
    EXPECT_NE(styled.pixelColor(field), unstyled.pixelColor(field));
    // Differing from the plain box is not enough, as the difference could also be a lighter
    // colour; the bound rules out white.
    EXPECT_LE(styled.pixelColor(field).red(), 240);
}

// Each chat window keeps its own last direction and kind: one room's messages do not decide the
// header rows of another's.
TEST(ChatWindow, HeaderStateBelongsToEachWindow)
{
    CChatPageUI first(nullptr);
    CChatPageUI second(nullptr);
    first.setSelfInfo("Me", "u-me");
    second.setSelfInfo("Me", "u-me");
    const uint t0 = 1700000000;
    second.addReceivedMessage("a", "Ann", "u-a", t0, true);
    first.sendOwnMessage("x", "", QStringLiteral("所有人"));
    second.addReceivedMessage("b", "Ann", "u-a", t0 + 1, true);
    // Were the last direction shared, the first window's own message would make "b" look like a
    // change and bring a second header here.
    EXPECT_EQ(rowsOfKind(second.messageList(), true, false), 1);
}

TEST(CheckCombo, TickedTextsInRowOrderWindowsInTickOrder)
{
    CheckComboBox box;
    vexo::ovk::ScreenWindow a, b;
    a.id = "1";
    a.name = "A";
    b.id = "2";
    b.name = "B";
    box.addCheckItem("Alpha", a, false);
    box.addCheckItem("Beta", b, false);
    // An entry added with true gets no row of its own, so the list below holds two.
    box.addCheckItem("Screen", windowWithId("3"), true);
    ASSERT_EQ(box.listView()->count(), 2);
    auto check = [&box](int row) { return checkBoxAt(box, row); };
    // The lower row is ticked first, on purpose: the field joins the texts by row, while
    // selectedWindows() keeps the order of ticking, which puts id 2 ahead of id 1.
    check(1)->setChecked(true);
    check(0)->setChecked(true);
    EXPECT_EQ(box.textField()->text(), "Alpha;Beta");
    EXPECT_EQ(box.textField()->toolTip(), "Alpha;Beta");
    ASSERT_EQ(box.selectedWindows().size(), 2);
    EXPECT_EQ(box.selectedWindows()[0].id, "2");
    EXPECT_EQ(box.selectedWindows()[1].id, "1");
    // Choosing an entry keeps the ticked texts in the field.
    box.setCurrentIndex(1);
    EXPECT_EQ(box.textField()->text(), "Alpha;Beta");
    check(0)->setChecked(false);
    check(1)->setChecked(false);
    EXPECT_TRUE(box.textField()->text().isEmpty());
    EXPECT_TRUE(box.selectedWindows().isEmpty());
}

namespace {
// Kept at namespace level because a Qt message handler is a plain function pointer and cannot
// carry state.
QStringList g_clearLines;
void keepClearLines(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains("=============CheckComboBox clear."))
        g_clearLines << text;
}
}  // namespace

// A box that goes away clears its selection as clear() does, and says so in the log.
TEST(CheckCombo, DestroyedBoxClearsAndLogsIt)
{
    g_clearLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepClearLines);
    {
        // The box lives in a block of its own, so that its destructor runs while the handler is
        // still installed.
        CheckComboBox box;
        box.addCheckItem("Alpha", windowWithId("1"), false);
        checkBoxAt(box, 0)->setChecked(true);
    }
    qInstallMessageHandler(previous);
    // Exactly one line: the destructor clears once, and neither adding nor ticking an entry clears
    // the box.
    EXPECT_EQ(g_clearLines.size(), 1);
}

namespace {
QStringList g_choiceLines;
void keepChoiceLines(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains("=============slot_currentlndexChanged."))
        g_choiceLines << text;
}
}  // namespace

// Choosing an entry logs its row and then the entry's own text, which is empty (its check box
// draws the name), not the ticked texts the field shows.
TEST(CheckCombo, ChosenEntryLogsItsRowThenItsText)
{
    CheckComboBox box;
    box.addCheckItem("Alpha", windowWithId("1"), false);
    box.addCheckItem("Beta", windowWithId("2"), false);
    checkBoxAt(box, 0)->setChecked(true);
    // Emptied just before the choice, so that lines logged while the list was filled are not
    // counted.
    g_choiceLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepChoiceLines);
    box.setCurrentIndex(1);
    qInstallMessageHandler(previous);
    // Stops the test here if a line is absent, since the checks below index into the list.
    ASSERT_EQ(g_choiceLines.size(), 2) << g_choiceLines.join('\n').toStdString();
    ASSERT_EQ(box.textField()->text(), "Alpha");
    EXPECT_TRUE(g_choiceLines[0].contains("id= 1 ,nCount= 2")) << g_choiceLines[0].toStdString();
    EXPECT_TRUE(g_choiceLines[1].contains("tx= \"\"")) << g_choiceLines[1].toStdString();
}

TEST(CheckCombo, SameWindowTwiceIsSelectedOnceAndTheLowerRowDecides)
{
    CheckComboBox box;
    const vexo::ovk::ScreenWindow w = windowWithId("7");
    box.addCheckItem("Upper", w, false);
    box.addCheckItem("Lower", w, false);
    auto check = [&box](int row) { return checkBoxAt(box, row); };
    check(0)->setChecked(true);
    check(1)->setChecked(true);
    // Selection goes by the window's id: the second tick finds it already there and adds nothing.
    EXPECT_EQ(box.selectedWindows().size(), 1);
    check(0)->setChecked(false);
    // The upper row was unticked, but the lower one with the same id is still ticked, so the
    // window stays selected.
    EXPECT_EQ(box.selectedWindows().size(), 1);
    check(0)->setChecked(true);
    check(1)->setChecked(false);
    // The other way round, the upper row is ticked and the lower is not, and the window is gone:
    // the last row with an id has the final word.
    EXPECT_TRUE(box.selectedWindows().isEmpty());
}

TEST(CheckCombo, ClearForgetsAndAFreshListFollows)
{
    CheckComboBox box;
    const vexo::ovk::ScreenWindow w = windowWithId("1");
    box.addCheckItem("One", w, false);
    checkBoxAt(box, 0)->setChecked(true);
    box.clear();
    // clear() drops the list itself, not just its rows, so a pointer from listView() must not be
    // kept across it.
    EXPECT_EQ(box.listView(), nullptr);
    EXPECT_TRUE(box.selectedWindows().isEmpty());
    EXPECT_TRUE(box.textField()->text().isEmpty());
    box.addCheckItem("Two", w, false);
    ASSERT_NE(box.listView(), nullptr);
    // Both counts must be 1: the new list's rows and the combo box's own entries are kept in step,
    // with nothing left over from before.
    EXPECT_EQ(box.listView()->count(), 1);
    EXPECT_EQ(box.count(), 1);
    // The new row works with the same window id as before, so the earlier selection has left
    // nothing behind.
    checkBoxAt(box, 0)->setChecked(true);
    EXPECT_EQ(box.textField()->text(), "Two");
}
