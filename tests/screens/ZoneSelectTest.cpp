// The screen-zone selector: what a drag reports, which keys and buttons confirm or are ignored,
// and that a confirmation clears the selection.
#include "CZoneSelect.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The four arguments of signal_selectZonePos in their order: the corner, then the size.
struct Reported {
    float x, y, w, h;
};

// Needs at least one recorded signal, as last() may not be called on an empty spy.
Reported lastPos(const QSignalSpy& spy)
{
    const QList<QVariant> args = spy.last();
    return {args[0].toFloat(), args[1].toFloat(), args[2].toFloat(), args[3].toFloat()};
}

// QTest's mouse move carries no buttons; a drag needs the held button in the event.
void dragTo(QWidget* w, QPoint to, Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, held, Qt::NoModifier);
    // sendEvent() delivers before it returns, so a spy can be read right after the call.
    QApplication::sendEvent(w, &move);
}

}  // namespace

TEST(ZoneSelect, BuiltOverTheAreaHiddenWithItsConfirmButton)
{
    CZoneSelect zone(QRect(10, 20, 640, 480), nullptr);
    EXPECT_FALSE(zone.isVisible());
    EXPECT_EQ(zone.geometry(), QRect(10, 20, 640, 480));
    // One half is not a multiple of 1/255; the nearest steps are about 0.498 and 0.502, hence the
    // tolerance.
    EXPECT_NEAR(zone.windowOpacity(), 0.5, 0.01) << "kept in 8 bits";
    EXPECT_TRUE(zone.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(zone.windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_NE(zone.confirmButton(), nullptr);
    EXPECT_EQ(zone.confirmButton()->objectName(), "pushButton_select_ok");
    EXPECT_EQ(zone.confirmButton()->text(), QString::fromUtf8("确认"));
    EXPECT_FALSE(zone.confirmButton()->isVisible());
}

TEST(ZoneSelect, DragReportsTheInclusiveRectangleOnEveryMove)
{
    CZoneSelect zone(QRect(0, 0, 640, 480), nullptr);
    zone.show();
    QSignalSpy pos(&zone, &CZoneSelect::signal_selectZonePos);
    QTest::mousePress(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    ASSERT_EQ(pos.count(), 1);
    Reported r = lastPos(pos);
    EXPECT_EQ(r.x, 100.f);
    EXPECT_EQ(r.y, 100.f);
    // The inclusive count would make this 1 by 1; a press without a move is reported as 0 instead.
    EXPECT_EQ(r.w, 0.f) << "a press alone has no size";
    EXPECT_EQ(r.h, 0.f);
    EXPECT_TRUE(zone.selection().isNull()) << "and paints nothing";
    EXPECT_TRUE(zone.confirmButton()->isVisible());

    dragTo(&zone, QPoint(200, 180));
    dragTo(&zone, QPoint(300, 250));
    // One report for the press and one for each of the two moves.
    ASSERT_EQ(pos.count(), 3);
    r = lastPos(pos);
    EXPECT_EQ(r.x, 100.f);
    EXPECT_EQ(r.y, 100.f);
    // Both end pixels count: 300 - 100 + 1 = 201 wide and 250 - 100 + 1 = 151 high.
    EXPECT_EQ(r.w, 201.f);
    EXPECT_EQ(r.h, 151.f);
    QTest::mouseRelease(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(300, 250));
    // Releasing the button neither clears the selection nor confirms it; the user can still look
    // at it and then confirm.
    EXPECT_EQ(zone.selection(), QRect(100, 100, 201, 151)) << "the selection stays as dragged";
}

TEST(ZoneSelect, DraggingUpAndLeftGivesNoPositiveSize)
{
    CZoneSelect zone(QRect(0, 0, 640, 480), nullptr);
    QSignalSpy pos(&zone, &CZoneSelect::signal_selectZonePos);
    QTest::mousePress(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    dragTo(&zone, QPoint(120, 200));
    const Reported r = lastPos(pos);
    // The pointer went 180 pixels left and 100 up. The corners are not swapped to give a positive
    // size, so receivers must expect zero or negative values. The exact numbers are left open
    // here.
    EXPECT_LE(r.w, 0.f);
    EXPECT_LE(r.h, 0.f);
}

TEST(ZoneSelect, RightButtonNeitherStartsNorChangesASelection)
{
    CZoneSelect zone(QRect(0, 0, 640, 480), nullptr);
    QSignalSpy pos(&zone, &CZoneSelect::signal_selectZonePos);
    QTest::mousePress(&zone, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    dragTo(&zone, QPoint(90, 90), Qt::RightButton);
    EXPECT_EQ(pos.count(), 0);
    EXPECT_TRUE(zone.selection().isNull());

    QTest::mousePress(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    dragTo(&zone, QPoint(20, 30));
    // A move with just the right button held is ignored even after a left press began the
    // selection. The two reports are the left press and the move to (20, 30).
    dragTo(&zone, QPoint(70, 70), Qt::RightButton);
    EXPECT_EQ(pos.count(), 2);
    // From (10, 10) to (20, 30) with both ends counted: 11 by 21. The move to (70, 70) left no
    // trace.
    EXPECT_EQ(zone.selection(), QRect(10, 10, 11, 21));
}

TEST(ZoneSelect, EscapeAndKeypadEnterConfirmWithTrueTheButtonWithFalse)
{
    struct Case {
        const char* what;
        // Takes the selector as an argument because the loop builds a new one for each case.
        std::function<void(CZoneSelect&)> confirm;
        // Expected argument of signal_selectZoneOk, by which a receiver can tell a key from the
        // button.
        bool flag;
    } cases[] = {
        {"escape", [](CZoneSelect& z) { QTest::keyClick(&z, Qt::Key_Escape); }, true},
        {"keypad enter", [](CZoneSelect& z) { QTest::keyClick(&z, Qt::Key_Enter, Qt::KeypadModifier); }, true},
        {"confirm button", [](CZoneSelect& z) { z.confirmButton()->click(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZoneSelect zone(QRect(0, 0, 640, 480), nullptr);
        zone.show();
        QSignalSpy ok(&zone, &CZoneSelect::signal_selectZoneOk);
        QSignalSpy pos(&zone, &CZoneSelect::signal_selectZonePos);
        QTest::mousePress(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Without this drag the selection would be null from the start, and the check that
        // confirming clears it would prove nothing.
        dragTo(&zone, QPoint(40, 40));
        c.confirm(zone);
        ASSERT_EQ(ok.count(), 1);
        EXPECT_EQ(ok.first().first().toBool(), c.flag);
        EXPECT_TRUE(zone.selection().isNull()) << "cleared at every confirmation";
        EXPECT_FALSE(zone.confirmButton()->isVisible());
        // The press and the one move. Clearing the selection changes it without a report, so
        // receivers keep the last rectangle they were sent.
        EXPECT_EQ(pos.count(), 2) << "no further position is reported";
    }
}

TEST(ZoneSelect, OtherKeysDoNotConfirm)
{
    CZoneSelect zone(QRect(0, 0, 640, 480), nullptr);
    QSignalSpy ok(&zone, &CZoneSelect::signal_selectZoneOk);
    // Qt has separate codes for Key_Return and the keypad's Key_Enter, so accepting one does not
    // include the other.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_A})  // Return: the main Enter key
        QTest::keyClick(&zone, key);
    EXPECT_EQ(ok.count(), 0);
}
