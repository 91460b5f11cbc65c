/*
 * Builds one list row from a meeting record and reports clicks on its button together with that
 * record. The constructor lays out the labels and a two-page button stack, then fillFields()
 * writes the texts. setOwnedMeeting() picks the page, and the stack shows only while the mouse is
 * inside the row. Starting or joining is left to whoever connects to the two signals.
 */
#include "Cmitem.h"

#include "ListItemStyle.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>

namespace {

const char* const kFont = "font: 12px \"微软雅黑\";";
const char* const kGrey = "font: 12px \"微软雅黑\";color:rgb(129,128,127);";

// The service sends seconds in a 64-bit field; the row reads its low 32 bits as unsigned.
QDateTime fromLow32(qint64 seconds)
{
    // Reading the low half as unsigned keeps times from 2147483648 (January 2038) on positive,
    // where a signed 32-bit value would fall back to 1901. The upper half is lost: 4294967297
    // reads as 1.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(static_cast<quint32>(seconds & 0xffffffffLL)));
}

}  // namespace

Cmitem::Cmitem(InviteMeetingInfo info)
    : CitemBase(nullptr)
    , m_info(std::move(info))
{
    setObjectName(QStringLiteral("mylistItem"));
    setWindowTitle(QStringLiteral("Form"));
    resize(362, 94);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(362, 94);
    setMaximumSize(362, 130);
    const QString grey = QString::fromUtf8(kGrey);
    // The date reaches to where the time label begins: an English day name ("2030.01.02
    // Wednesday") is wider than a Chinese one.
    m_date = makeRowLabel(this, "label_date", 20, 5, 180, 21,
                          QString::fromUtf8(kFont) + QStringLiteral("font-weight:bold;color:rgb(72,150,250);"));
    m_time = makeRowLabel(this, "label_time", 200, 5, 151, 20, grey);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    makeRowLabel(this, "label", 20, 30, 54, 16, grey)->setText(QStringLiteral("主题："));
    m_topic = makeRowLabel(this, "label_topic", 60, 30, 301, 16, grey);
    makeRowLabel(this, "label_2", 20, 50, 54, 16, grey)->setText(QStringLiteral("会议号："));
    m_room = makeRowLabel(this, "label_roomId", 65, 50, 251, 16, grey);
    makeRowLine(this, 93);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_stack->setGeometry(17, 69, 61, 23);
    auto* page = new QWidget(m_stack);
    page->setObjectName(QStringLiteral("page"));
    m_start = makeRowButton(page, "pushButton_startMeetting", QStringLiteral("开始"), 0, 0, 55, 23);
    auto* page2 = new QWidget(m_stack);
    page2->setObjectName(QStringLiteral("page_2"));
    m_join = makeRowButton(page2, "pushButton_joinMeetting", QStringLiteral("加入"), 0, 0, 55, 23);
    // The order of adding sets the indexes setOwnedMeeting() relies on: 0 is the start page, 1 the
    // join page.
    m_stack->addWidget(page);
    m_stack->addWidget(page2);
    m_stack->setCurrentIndex(0);

    // Must follow the making of the labels, whose pointers it uses and whose topic width sets the
    // cut.
    fillFields();
    connect(m_start, &QPushButton::clicked, this, &Cmitem::slot_start_meeting);
    connect(m_join, &QPushButton::clicked, this, &Cmitem::slot_join_meeting);
    m_stack->hide();
}

Cmitem::~Cmitem() = default;

void Cmitem::fillFields()
{
    m_room->setText(m_info.room_id);
    const QDateTime start = fromLow32(m_info.start_time);
    const QDateTime end = fromLow32(m_info.end_time);
    // Day names and the morning/afternoon marks follow the machine's locale and language: the
    // client sets no default locale of its own.
    const QLocale system;
    const QString format = QStringLiteral("yyyy.MM.dd dddd");
    QString date = system.toString(start, format);
    // Comparing the formatted texts ignores the time of day. Both sides are local time, so "today"
    // means the user's own day.
    if (date == system.toString(QDateTime::currentDateTime(), format))
        date = QStringLiteral("今天");
    m_date->setText(date);
    // A 12-hour clock with the mark after the time.
    const QString timeFormat = QStringLiteral("hh:mmAP");
    // With the AP mark in the format, hh counts to 12: 14:30 is written as 02:30 followed by the
    // afternoon mark.
    m_time->setText(system.toString(start, timeFormat) + QStringLiteral(" 到 ") + system.toString(end, timeFormat));
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    m_topic->setToolTip(plainToolTip(m_info.topic));
    // The measuring font repeats the face and size in kGrey, so the cut fits what the label draws.
    // A label 301 wide leaves 286 pixels for the text; the tooltip keeps the whole topic.
    m_topic->setText(QFontMetrics(font).elidedText(m_info.topic, Qt::ElideRight, m_topic->width() - 15));
}

void Cmitem::setOwnedMeeting(bool bOwned)
{
    m_stack->setCurrentIndex(bOwned ? 0 : 1);
}

// Works on the buttons inside the pages, apart from the stack's own visibility: after
// showButtons(false), hovering shows the stack but no button.
void Cmitem::showButtons(bool show)
{
    m_start->setVisible(show);
    m_join->setVisible(show);
}

void Cmitem::slot_start_meeting()
{
    emit sig_start_meeting(m_info);
}

void Cmitem::slot_join_meeting()
{
    emit sig_join_meeting(m_info);
}

void Cmitem::enterEvent(QEvent* event)
{
    m_stack->show();
    CitemBase::enterEvent(event);
}

void Cmitem::leaveEvent(QEvent* event)
{
    m_stack->hide();
    CitemBase::leaveEvent(event);
}
