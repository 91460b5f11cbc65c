// Tips: widths by text, durations, sticky mode, and names shown as plain text.
#include "CTipsDlg.h"
#include "CTipsMsg.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>
#include <gtest/gtest.h>

namespace {

// Expected widths come from the metrics of this font on the running machine, so the tests hold
// whichever font is substituted for the named one. Family, size and bold must stay equal to the
// tip label's, or the wide case in WidthFollowsTheText expects the wrong number.
int measured(const QString& text)
{
    QFont font(QStringLiteral("微软雅黑"), 16);
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(text);
}

// The shortest run of 'W' wider than px at the tip's font.
QString textWiderThan(int px)
{
    QString s;
    // An empty string measures 0, so any px of 0 or more yields at least one 'W'.
    while (measured(s) <= px)
        s += 'W';
    return s;
}

}  // namespace

TEST(TipsMsg, WidthFollowsTheText)
{
    CTipsMsg tip(nullptr, 3000);
    const QString narrow = "ok";
    const QString wide = textWiderThan(370);
    struct Case {
        QString text;
        // 370 is the least width, which short and empty texts both get. Longer text gets its own
        // measure plus 40: a text measuring 380 expects 420.
        int width;
    } cases[] = {{narrow, 370}, {QString(), 370}, {wide, measured(wide) + 40}};
    for (const Case& c : cases) {
        // One tip serves all three cases, so each width must replace the one before it. The 0
        // gives no new duration.
        tip.showTipMsg(c.text, 0);
        EXPECT_EQ(tip.width(), c.width) << c.text.toStdString();
        EXPECT_EQ(tip.findChild<QLabel*>("tipMsg_lable")->width(), c.width);
        EXPECT_EQ(tip.height(), 52);
    }
    EXPECT_GT(measured(wide), 370);
}

TEST(TipsMsg, DurationKeptUntilANewOneIsGiven)
{
    CTipsMsg tip(nullptr, 3000);
    tip.showTipMsg("a", 0);
    EXPECT_TRUE(tip.isVisible());
    EXPECT_TRUE(tip.closeTimer()->isActive());
    EXPECT_EQ(tip.closeTimer()->interval(), 3000);
    tip.showTipMsg("b", 5000);
    EXPECT_EQ(tip.closeTimer()->interval(), 5000);
    // 0 keeps the duration in force, here the 5000 of the previous call and not the constructor's
    // 3000.
    tip.showTipMsg("c", 0);
    EXPECT_EQ(tip.closeTimer()->interval(), 5000);
    EXPECT_EQ(tip.duration(), 5000);

    // The close timer's tick, as the event loop delivers it when it falls due.
    QTimerEvent due(tip.closeTimer()->timerId());
    // sendEvent delivers at once, so the test needn't wait five seconds. The event must carry the
    // id of the running timer, so it is built while the timer is still active.
    QCoreApplication::sendEvent(tip.closeTimer(), &due);
    EXPECT_FALSE(tip.isVisible());
    EXPECT_FALSE(tip.closeTimer()->isActive());
    EXPECT_TRUE(tip.labelText().isEmpty());
}

TEST(TipsMsg, StickyRefusesOrdinaryTipsUntilHidden)
{
    CTipsMsg tip(nullptr, 3000);
    tip.showStickyTipMsg("connecting", true);
    EXPECT_TRUE(tip.isVisible());
    EXPECT_FALSE(tip.closeTimer()->isActive());
    // The sticky text must survive this call, and the refused tip's 1000 must not start the timer,
    // which would hide the sticky one.
    tip.showTipMsg("other", 1000);
    EXPECT_EQ(tip.labelText(), "connecting");
    EXPECT_FALSE(tip.closeTimer()->isActive());

    // Passing false hides the tip and lifts the refusal, so the same ordinary call is accepted
    // next.
    tip.showStickyTipMsg(QString(), false);
    EXPECT_FALSE(tip.isVisible());
    tip.showTipMsg("other", 1000);
    EXPECT_EQ(tip.labelText(), "other");
    EXPECT_TRUE(tip.closeTimer()->isActive());
}

TEST(TipsMsg, NamesAreNeverMarkup)
{
    CTipsMsg tip(nullptr, 3000);
    tip.showTipMsg("<img src=x><b>Mallory</b>", 0);
    EXPECT_EQ(tip.findChild<QLabel*>("tipMsg_lable")->textFormat(), Qt::PlainText);
    // Sticky tips are set through another call, so the format is checked after it too.
    tip.showStickyTipMsg("<b>x</b>", true);
    EXPECT_EQ(tip.findChild<QLabel*>("tipMsg_lable")->textFormat(), Qt::PlainText);
}

TEST(TipsDlg, AutoHideTimerAndCloseButton)
{
    CTipsDlg box(nullptr);
    EXPECT_EQ(box.findChild<QLabel*>("label_msg")->textFormat(), Qt::PlainText);
    // Neither the picture nor the close button is a blank square.
    EXPECT_FALSE(box.findChild<QLabel*>("label_warn")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(box.findChild<QPushButton*>("btn_clos_dlg")->text().isEmpty());
    box.showTips("first", true);
    EXPECT_TRUE(box.isVisible());
    EXPECT_TRUE(box.closeTimer()->isActive());
    EXPECT_EQ(box.closeTimer()->interval(), 3000);
    // A box shown without auto-hide keeps an earlier call's timer.
    box.showTips("second", false);
    EXPECT_TRUE(box.closeTimer()->isActive());
    EXPECT_EQ(box.message(), "second");

    box.findChild<QPushButton*>("btn_clos_dlg")->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_FALSE(box.closeTimer()->isActive());
    EXPECT_TRUE(box.message().isEmpty());

    // Closing stopped the timer, so there is none to keep this time, unlike with "second".
    box.showTips("third", false);
    EXPECT_FALSE(box.closeTimer()->isActive());
    box.close_tips();
    // Closing an already closed box must change nothing.
    box.close_tips();
    EXPECT_TRUE(box.message().isEmpty());

    box.setCloseBtnVisible(false);
    EXPECT_FALSE(box.isCloseBtnVisible());
}
