/*
 * Lays a label over a tool button as a badge and keeps the badge's text a second time in
 * m_tipText. Both setters store the text whatever they show, so showTip() can empty the badge and
 * fill it again later. The distance from the right edge is worked out when the button is resized.
 */
#include "CNumToolButton.h"

#include <QFont>
#include <QFontMetrics>
#include <QResizeEvent>

CNumToolButton::CNumToolButton(QWidget* parent)
    : QToolButton(parent)
    , m_badge(this)
{
    m_badge.setObjectName("lab_num_tip");
    m_badge.setFixedSize(24, 12);
    m_badge.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_badge.hide();
}

void CNumToolButton::setNum(QString text)
{
    QFont font(QString::fromUtf8("微软雅黑"));
    font.setPointSize(9);
    // The badge is square, with 3 pixels left on each side of the centred text: a text 14 wide
    // gives a side of 20.
    const int side = QFontMetrics(font).horizontalAdvance(text) + 6;
    m_badge.setFixedSize(side, side);
    // Chosen by the number of characters, not the value: "7" gets a radius of 5, "42" 8 and "99+"
    // 12.
    switch (text.size()) {
    case 1:
        m_badge.setStyleSheet("background-color:red;color:white;border-radius:5px;");
        break;
    case 2:
        m_badge.setStyleSheet("background-color:red;color:white;border-radius:8px;");
        break;
    case 3:
        m_badge.setStyleSheet("background-color:red;color:white;border-radius:12px;");
        break;
    default:
        break;  // longer texts keep the look the badge had
    }
    m_tipText = text;
    m_badge.setText(text);
    m_badge.show();
}

void CNumToolButton::setTipText(QString text)
{
    if (text.trimmed() == QLatin1String("1")) {
        m_badge.clear();
        m_badge.hide();
    } else {
        m_badge.setText(text);
        m_badge.show();
    }
    // Kept even when the badge was just hidden, so after "1" a call of showTip(true) does show
    // "1".
    m_tipText = text;
}

void CNumToolButton::showTip(bool show)
{
    if (show) {
        m_badge.setText(m_tipText);
        m_badge.show();
    } else {
        m_badge.clear();
        m_badge.hide();
    }
}

QString CNumToolButton::tipText() const
{
    return m_tipText;
}

void CNumToolButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    // A button 60 wide with a badge 20 wide puts it at x 60 - 20 - 3 = 37.
    m_badge.move(width() - m_badge.width() - 3, 3);
}
