/*
 * Draws one row of the chat list, either a header label or a text bubble, chosen by the
 * constructor and fixed from then on. Layout is driven by painting: the item filters its own
 * events, and each paint fills the background, places the child widget for the current width and
 * emits sendItemSize with the height the row needs. The bubble's size is worked out once from the
 * chat window's width, so later layouts move the bubble but do not rewrap it. Failed sending adds
 * a button whose click passes the message and its recipient on through a signal.
 */
#include "ChatMsgItem.h"

#include "TextCut.h"
#include "mQPlainTextEdit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

const char kChatFont[] = "微软雅黑";
constexpr int kTextPoints = 10;
constexpr int kHeaderPoints = 9;
const QColor kRowBackground(245, 245, 245);
constexpr int kOneLineHeight = 33;
// Twice the 8px border-radius in the button's style, which is what makes the mark round; change
// the two together.
constexpr int kResendSide = 16;

const char kOwnBubbleStyle[] =
    "background-color:rgb(40,140,250);color:white;border:0px;border-radius:10px;padding-top:5px;padding-right:0px;"
    "padding-left:5px";
const char kReceivedBubbleStyle[] =
    "background-color:rgb(230,230,230);border:0px;border-radius:10px;padding-top:5px;padding-right:0px;"
    "padding-left:5px";
// The white never shows in the header text, since headerHtml wraps each part in its own font
// colour.
const char kHeaderStyle[] = "background-color:rgb(245,245,245);color:white;border:0px;";
const char kGrey[] = "#B4B4B4";
const char kBlue[] = "#3CA0F0";
const char kOrange[] = "#E68C32";

// Rounds an odd width up, so 391 becomes 392.
int even(int w)
{
    return w % 2 ? w + 1 : w;
}

QFont chatFont(int points)
{
    QFont font(QString::fromUtf8(kChatFont));
    font.setPointSize(points);
    return font;
}

// Both arguments go in with a single arg call, so a name containing "%2" stays as typed and is not
// replaced by the colour.
QString coloured(const QString& part, const char* colour)
{
    return QString("<font color=\"%2\">%1</font>").arg(part, QLatin1String(colour));
}

// The text of headerHtml without markup, used only to measure the label; wording changed in one
// must be changed in the other.
QString headerPlain(const QString& from, const QString& to, bool isPublic)
{
    return from + QStringLiteral("对") + to + QStringLiteral("说:") + (isPublic ? QString() : QStringLiteral("(私聊)"));
}

}  // namespace

ChatMsgItem::ChatMsgItem(QWidget* chatWindow, const QString& senderName, const QString& text, int kind)
    : QWidget(chatWindow)
    , m_text(text)
    , m_kind(kind)
    , m_chatWindow(chatWindow)
{
    m_textWidget = new mQPlainTextEdit(this);
    m_textWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_name = firstCharacter(senderName);
    // Filtering its own events lets eventFilter see a paint before the widget handles it.
    installEventFilter(this);
    m_bubbleSize = computeBubbleSize(m_text, chatWindow ? chatWindow->width() : 0);
    m_textWidget->setFont(chatFont(kTextPoints));
    m_textWidget->setWordWrapMode(QTextOption::WrapAnywhere);
    m_textWidget->setContextMenuPolicy(Qt::NoContextMenu);
    m_textWidget->setReadOnly(true);
    setStyleSheet("background-color:rgb(245,245,245)");
}

ChatMsgItem::ChatMsgItem(QWidget* chatWindow, const QString& from, const QString& to, bool isPublic, int kind)
    : QWidget(chatWindow)
    , m_kind(kind)
    , m_chatWindow(chatWindow)
    , m_header(true)
    , m_public(isPublic)
    , m_from(from)
    , m_to(to)
{
    // m_textWidget stays null in a header row, so code shared by both kinds of row must check for
    // it.
    m_headerLabel = new QLabel(this);
    m_headerLabel->setContextMenuPolicy(Qt::NoContextMenu);
    m_headerLabel->setTextFormat(Qt::RichText);
    installEventFilter(this);
}

// For a 400px window w is 390 and maxW 260. Text 200px wide gives a one-line bubble of 210 by 38;
// unbroken text 600px wide gives 600 / 260 + 1 = 3 lines at the full 260.
QSize ChatMsgItem::computeBubbleSize(const QString& text, int chatWindowWidth)
{
    const int w = even(chatWindowWidth - 10);
    const QFontMetrics fm(chatFont(kTextPoints));
    const QString simple = text.simplified();
    const int tw = fm.horizontalAdvance(simple);
    const int fh = fm.height();
    const int maxW = w * 2 / 3;
    if (tw + 10 < maxW)
        return QSize(tw + 10, kOneLineHeight + 5);
    // A window 10px wide makes maxW 0, and the check avoids dividing by it.
    const int lines = (maxW > 0 ? tw / maxW : 0) + simple.count('\n') + 1;
    return QSize(maxW, (fh + 3) * lines + 15 + 5);
}

QString ChatMsgItem::headerHtml(const QString& from, const QString& to, bool isPublic, int kind)
{
    // The other party's name is blue and the local user's grey, whichever of them speaks.
    const bool own = kind == Own;
    QString html = coloured(from.toHtmlEscaped(), own ? kGrey : kBlue);
    html += coloured(QStringLiteral("对"), kGrey);
    html += coloured(to.toHtmlEscaped(), own ? kBlue : kGrey);
    html += coloured(QStringLiteral("说:"), kGrey);
    if (!isPublic)
        html += coloured(QStringLiteral("(私聊)"), kOrange);
    return html;
}

bool ChatMsgItem::eventFilter(QObject* watched, QEvent* event)
{
    // Every paint of the item lays it out again for its current width; the paint then goes on.
    if (watched == this && event->type() == QEvent::Paint) {
        // A painter works only inside a paint event: the background is filled here, and
        // layoutItem called from elsewhere only lays out.
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing);
        painter.setBrush(kRowBackground);
        painter.setPen(kRowBackground);
        painter.drawRect(rect());
        painter.end();
        layoutItem();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatMsgItem::layoutItem()
{
    if (m_header)
        layoutHeader();
    else
        layoutBubble();
}

void ChatMsgItem::layoutBubble()
{
    const int w = even(width());
    const int bw = m_bubbleSize.width();
    const int bh = m_bubbleSize.height();
    QRect bubble;
    if (m_kind == Own) {
        // With w 400 and bw 210 the bubble starts at 170 and is 220 wide, leaving 10px on the
        // right.
        bubble = QRect(w - bw - 20, 0, bw + 10, bh);
        m_textWidget->setStyleSheet(kOwnBubbleStyle);
    } else {
        bubble = QRect(5, 0, bw + 10, bh);
        m_textWidget->setStyleSheet(kReceivedBubbleStyle);
    }
    // Layout runs on every paint, so the text is set only when the place changes, the first layout
    // included.
    if (m_textWidget->geometry() != bubble) {
        m_textWidget->setGeometry(bubble);
        // Text from others is never markup.
        m_textWidget->setPlainText(m_text);
    }
    emit sendItemSize(width(), bh + 10);
}

void ChatMsgItem::layoutHeader()
{
    const int w = even(width());
    const QFontMetrics fm(chatFont(kHeaderPoints));
    const int n = fm.horizontalAdvance(headerPlain(m_from, m_to, m_public)) + 20;
    // For text 100px wide and w 400, an own label runs from 292 to 412: 12 of its 20 spare pixels
    // lie past the row's edge.
    const QRect place = m_kind == Own ? QRect(w - n + 12, 0, n, 20) : QRect(5, 0, n + 20, 20);
    if (m_headerLabel->geometry() != place) {
        m_headerLabel->setGeometry(place);
        m_headerLabel->setStyleSheet(kHeaderStyle);
        m_headerLabel->setText(headerHtml(m_from, m_to, m_public, m_kind));
    }
    emit sendItemSize(width(), 25);
}

void ChatMsgItem::setResendVisible(bool failed)
{
    if (!m_resend) {
        m_resend = new QPushButton(this);
        m_resend->setObjectName("btn_resend_Msg");
        m_resend->setCursor(Qt::PointingHandCursor);
        // The client ships no style sheet for it: a red round mark says what it is.
        m_resend->setText("!");
        m_resend->setToolTip(QStringLiteral("重新发送"));
        m_resend->setStyleSheet("QPushButton#btn_resend_Msg{background-color:rgb(232,74,63);color:white;"
                                "border:0px;border-radius:8px;font-weight:bold;padding:0px;}");
        connect(m_resend, &QPushButton::clicked, this, &ChatMsgItem::slot_reSendMsg);
    }
    // Uses the bubble's present geometry, so the row must be laid out first. A bubble at x 170 and
    // 38 high puts the button at 146, 11.
    if (m_textWidget)
        m_resend->setGeometry(m_textWidget->x() - 24, m_textWidget->height() / 2 - 8, kResendSide, kResendSide);
    m_resend->setVisible(failed);
}

void ChatMsgItem::slot_reSendMsg()
{
    // The row passes itself along so the receiver knows which one to update; the button stays
    // until setResendVisible(false).
    emit sig_reSendMsg(m_text, m_toUserId, m_toUserName, this);
}
