/*
 * Checks a tool button that carries a small number badge in its top right corner. setNum() sets
 * text, size and rounding together, while setTipText() and showTip() change only what the badge
 * shows. The text last given is kept apart from the badge's own, so a hidden badge can come back
 * with it.
 */
#include "CNumToolButton.h"

#include <QFont>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {
// The expected side of the square badge: the text's width in this 9-point font plus 6 pixels of
// room.
int measured(const QString& text)
{
    QFont font(QString::fromUtf8("微软雅黑"));
    font.setPointSize(9);
    return QFontMetrics(font).horizontalAdvance(text) + 6;
}
}  // namespace

TEST(CNumToolButton, StartsWithAHiddenBadge)
{
    CNumToolButton button;
    EXPECT_EQ(button.badge().objectName(), QString("lab_num_tip"));
    EXPECT_EQ(button.badge().size(), QSize(24, 12));
    EXPECT_TRUE(button.badge().isHidden());
    EXPECT_EQ(button.badge().alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(button.tipText(), QString());
}

TEST(CNumToolButton, SetNumSizesAndRoundsTheBadge)
{
    struct Case { QString text; QString radius; };
    // The rows share one button and their order matters: "1234" sets no radius of its own and
    // keeps the 12px left by "123".
    const Case cases[] = {
        {"7", "border-radius:5px;"},
        {"12", "border-radius:8px;"},
        {"123", "border-radius:12px;"},
        {"1234", "border-radius:12px;"},  // longer texts keep the previous look
    };
    CNumToolButton button;
    for (const Case& c : cases) {
        button.setNum(c.text);
        const int side = measured(c.text);
        EXPECT_GT(side, 6);
        EXPECT_EQ(button.badge().size(), QSize(side, side)) << c.text.toStdString();
        EXPECT_TRUE(button.badge().styleSheet().endsWith(c.radius)) << c.text.toStdString();
        EXPECT_FALSE(button.badge().isHidden());
        EXPECT_EQ(button.badge().text(), c.text);
        EXPECT_EQ(button.tipText(), c.text);
    }
}

TEST(CNumToolButton, TipTextOfOneHidesTheBadge)
{
    CNumToolButton button;
    button.setNum("5");
    const QString style = button.badge().styleSheet();
    const QSize size = button.badge().size();

    // The spaces are ignored when the text is compared with "1", yet tipText() gives them back
    // unchanged.
    button.setTipText(" 1 ");
    EXPECT_TRUE(button.badge().isHidden());
    EXPECT_EQ(button.badge().text(), QString());
    EXPECT_EQ(button.tipText(), QString(" 1 "));

    button.setTipText("2");
    EXPECT_FALSE(button.badge().isHidden());
    EXPECT_EQ(button.badge().text(), QString("2"));
    // Still the look that setNum("5") gave: setTipText() replaces the text without measuring or
    // styling again.
    EXPECT_EQ(button.badge().styleSheet(), style);
    EXPECT_EQ(button.badge().size(), size);

    button.showTip(false);
    EXPECT_TRUE(button.badge().isHidden());
    EXPECT_EQ(button.badge().text(), QString());
    // Hiding empties the badge but not the stored text, which is where showTip(true) gets the "2"
    // from.
    EXPECT_EQ(button.tipText(), QString("2"));
    button.showTip(true);
    EXPECT_FALSE(button.badge().isHidden());
    EXPECT_EQ(button.badge().text(), QString("2"));
}

TEST(CNumToolButton, BadgeFollowsTheTopRightCorner)
{
    CNumToolButton button;
    button.resize(60, 40);
    // Qt holds back a hidden widget's resize event until it is shown, so the badge's place is
    // checked after this call.
    button.show();
    // Button width less the badge's 24 and a margin of 3: x is 33 here and 73 after the resize.
    EXPECT_EQ(button.badge().pos(), QPoint(60 - 24 - 3, 3));
    button.resize(100, 40);
    EXPECT_EQ(button.badge().pos(), QPoint(100 - 24 - 3, 3));
}
