/*
 * Fills a small message bubble over its parent widget and hides it again on a timer tick or a
 * click on the close button. showMessage only sets the texts and restarts the timer; popUp is what
 * places and shows the bubble, and updatePos then keeps a visible one in place. A mouse release on
 * the message label is passed on as a signal.
 */
#include "CChatBubble.h"

#include "TextCut.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimerEvent>

namespace {

constexpr int kCutFrom = 40;
constexpr int kKeep = 38;
constexpr int kHeaderPoints = 20;
constexpr int kAboveBottom = 60;

// Gives the bubble's top left corner in parent coordinates: a 1280x720 parent with an offset of 40
// gives (640, 620).
QPoint placeOver(const QWidget& parent, int bottomOffset)
{
    return QPoint(parent.width() / 2, parent.height() - bottomOffset - kAboveBottom);
}

}  // namespace

CChatBubble::CChatBubble(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    btn_close_bubble_dlg->setText(QStringLiteral("×"));
    connect(btn_close_bubble_dlg, &QPushButton::clicked, this, &CChatBubble::slot_click_closebtn);
    label_bubble_msg->installEventFilter(this);
    label_bubble_msg->setTextFormat(Qt::PlainText);
    chat_bubble_tip->setTextFormat(Qt::PlainText);
    // Readable over any video: the client ships no style sheet of its own for the bubble.
    setStyleSheet("#chatBubbleDlg{background-color:rgb(250,250,250);border-radius:8px;}"
                  "#btn_close_bubble_dlg{border:0px;padding:0px;font-size:16px;color:rgb(120,120,120);}");
    // An explicit hide keeps Qt from showing this child along with its parent.
    hide();
}

void CChatBubble::showMessage(const QString& senderName, const QString& recipient, const QString& text, bool isPublic)
{
    QFont font = chat_bubble_tip->font();
    font.setPointSize(kHeaderPoints);
    font.setBold(true);
    chat_bubble_tip->setFont(font);
    chat_bubble_tip->setText(senderName + QStringLiteral("对") + recipient + QStringLiteral("说：") +
                             (isPublic ? QString() : QStringLiteral("(私聊)")));
    // A text of 39 UTF-16 units stays whole; from 40 on it is cut by leftWhole to kKeep and gets
    // the dots.
    label_bubble_msg->setText(text.size() >= kCutFrom ? leftWhole(text, kKeep) + "..." : text);
    // Without this the old timer would run on with its id lost, and timerEvent would no longer
    // hide on its ticks.
    stopCloseTimer();
    m_closeTimer = startTimer(kShowMs, Qt::CoarseTimer);
}

void CChatBubble::updatePos(int bottomOffset)
{
    if (!isVisible() || !parentWidget())
        return;
    move(placeOver(*parentWidget(), bottomOffset));
}

void CChatBubble::popUp(int bottomOffset)
{
    if (parentWidget())
        move(placeOver(*parentWidget(), bottomOffset));
    show();
    raise();
}

void CChatBubble::slot_click_closebtn()
{
    hide();
}

void CChatBubble::stopCloseTimer()
{
    if (m_closeTimer) {
        killTimer(m_closeTimer);
        // Zero means no timer is running.
        m_closeTimer = 0;
    }
}

void CChatBubble::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_closeTimer) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer runs on until the next message replaces it; each tick finds the bubble hidden.
    hide();
}

bool CChatBubble::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label_bubble_msg && event->type() == QEvent::MouseButtonRelease)
        emit sig_clcik_bubbleMsg();
    // The event is not swallowed here, so the label normally still gets its release.
    return QWidget::eventFilter(watched, event);
}

void CChatBubble::paintEvent(QPaintEvent*)
{
    // A QWidget subclass must draw PE_Widget itself for the style sheet's background and rounded
    // border to appear.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
