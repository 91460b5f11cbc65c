/*
 * Builds a fixed-size list row from labels, a line and two buttons, and fills it once from the
 * meeting record it is given. A button click emits a signal that carries the whole record, so the
 * receiver need not ask the row for it. Selecting the row only switches the visibility of the
 * buttons.
 */
#include "CMeettingItem.h"

#include "ListItemStyle.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {
const char* const kGrey = "font: 12px \"微软雅黑\";color:rgb(129,128,127);";
}  // namespace

CMeettingItem::CMeettingItem(InviteMeetingInfo info, QWidget* parent)
    : CitemBase(parent)
    , m_info(std::move(info))
{
    setObjectName(QStringLiteral("meetingItem"));
    setFixedSize(362, 72);
    const QString grey = QString::fromUtf8(kGrey);
    makeRowLabel(this, "label", 20, 8, 54, 16, grey)->setText(QStringLiteral("主题："));
    m_topic = makeRowLabel(this, "label_topic", 60, 8, 200, 16, grey);
    makeRowLabel(this, "label_2", 20, 30, 54, 16, grey)->setText(QStringLiteral("会议号："));
    m_room = makeRowLabel(this, "label_roomId", 65, 30, 190, 16, grey);
    makeRowLine(this, 71);
    m_join = makeRowButton(this, "pushButton_join", QStringLiteral("加入"), 290, 8, 55, 23);
    m_detail = makeRowButton(this, "pushButton_detail", QStringLiteral("详情"), 290, 38, 55, 23);

    // Repeats the family and pixel size of kGrey, so that the subject is measured as it is drawn.
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    m_topic->setToolTip(plainToolTip(m_info.topic));
    // The subject is cut at 200 - 15 = 185 pixels; the tooltip keeps it whole.
    m_topic->setText(QFontMetrics(font).elidedText(m_info.topic, Qt::ElideRight, m_topic->width() - 15));
    m_room->setText(m_info.room_id);

    connect(m_join, &QPushButton::clicked, this, [this] { emit sig_join_meeting(m_info); });
    connect(m_detail, &QPushButton::clicked, this, [this] { emit sig_meeting_detail(m_info); });
    // Comes after both buttons are made, because it uses them.
    setSelected(false);
}

CMeettingItem::~CMeettingItem() = default;

void CMeettingItem::setSelected(bool selected)
{
    m_selected = selected;
    m_join->setVisible(selected);
    m_detail->setVisible(selected);
}
