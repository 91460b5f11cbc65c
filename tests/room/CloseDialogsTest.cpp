// The leave dialogs: what each button returns, Escape, and dragging.
#include "CCloseGuest.h"
#include "CCloseMaster.h"
#include "RoomTestSupport.h"
#include "ui_CCloseGuest.h"
#include "ui_CCloseMaster.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

namespace {

// Queues the answer before opening the dialog, because exec() blocks until the dialog is finished
// and nothing after it could press a button. The return value is the code the dialog was finished
// with.
int runWith(QDialog& dialog, std::function<void(QDialog*)> answer)
{
    ModalAnswers answers;
    answers.push(std::move(answer));
    return dialog.exec();
}

}  // namespace

// One dialog object runs through all cases, so it must open again after each way of closing it.
// Only "leave" gives 1; each way of backing out gives 0.
TEST(CloseDialogs, GuestResults)
{
    CCloseGuest guest(nullptr);
    Ui::close_guest* ui = guest.form();
    struct Case {
        const char* name;
        std::function<void(QDialog*)> act;
        int result;
    } cases[] = {
        {"leave", [ui](QDialog*) { ui->pushButton_leave->click(); }, 1},
        {"cancel", [ui](QDialog*) { ui->pushButton_cancel->click(); }, 0},
        {"close", [ui](QDialog*) { ui->toolButton_close->click(); }, 0},
        {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runWith(guest, c.act), c.result) << c.name;

    // Without the cancel button the close button must still give 0, so the user can dismiss the
    // dialog without leaving.
    guest.hide_cancle();
    guest.setTips("<b>bye</b>");
    // isHidden() is asked because the dialog is not open at this point, when isVisible() would be
    // false for any child.
    EXPECT_TRUE(ui->pushButton_cancel->isHidden());
    // A QLabel left on automatic format would take this text for markup and show a bold "bye"
    // without the tags.
    EXPECT_EQ(ui->label_tips->textFormat(), Qt::PlainText);
    EXPECT_EQ(runWith(guest, [ui](QDialog*) { ui->toolButton_close->click(); }), 0);
    // Masking with both flags and comparing with both fails if either is absent; a plain non-zero
    // test would pass with one.
    EXPECT_EQ(guest.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

// The host has one outcome more: 2 ends the meeting, 1 only leaves it, 0 backs out. A code given
// to done() from outside, here 808, must come out of exec() unchanged, so callers can meet values
// that no button returns.
TEST(CloseDialogs, HostResults)
{
    CCloseMaster host(nullptr);
    Ui::close_master* ui = host.form();
    struct Case {
        const char* name;
        std::function<void(QDialog*)> act;
        int result;
    } cases[] = {
        {"finish", [ui](QDialog*) { ui->pushButton_finish->click(); }, 2},
        {"leave", [ui](QDialog*) { ui->pushButton_leave->click(); }, 1},
        {"cancel", [ui](QDialog*) { ui->pushButton_cancel->click(); }, 0},
        {"close", [ui](QDialog*) { ui->toolButton_close->click(); }, 0},
        {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
        {"reason from outside", [](QDialog* d) { d->done(808); }, 808},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runWith(host, c.act), c.result) << c.name;
}

TEST(CloseDialogs, OnlyALeftDragMovesTheDialog)
{
    CCloseGuest guest(nullptr);
    guest.move(100, 100);
    // With the dialog at (100, 100), the local press point (10, 10) is (110, 110) on the screen.
    // The pointer then travels to (140, 130), which is 30 right and 20 down. As in real input, the
    // move event names no button of its own and carries the held one only in its set of pressed
    // buttons.
    auto drag = [&](Qt::MouseButton button) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(110, 110), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&guest, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(140, 130), Qt::NoButton, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&guest, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 30), QPointF(140, 130), button, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&guest, &release);
    };
    // The right drag comes first and must leave the dialog where it was, so the left drag starts
    // from (100, 100) and ends at (130, 120).
    drag(Qt::RightButton);
    EXPECT_EQ(guest.pos(), QPoint(100, 100));
    drag(Qt::LeftButton);
    EXPECT_EQ(guest.pos(), QPoint(130, 120));
}

TEST(CloseDialogs, StyleSheetsLabelTheButtons)
{
    CCloseGuest guest(nullptr);
    CCloseMaster host(nullptr);
    // These dialogs are never shown, and Qt applies a style sheet's properties when a widget is
    // polished. Without these calls the button texts would be read too early.
    guest.form()->pushButton_leave->ensurePolished();
    guest.form()->pushButton_cancel->ensurePolished();
    host.form()->pushButton_finish->ensurePolished();
    EXPECT_EQ(guest.form()->pushButton_leave->text(), QStringLiteral("离开会议"));
    EXPECT_EQ(guest.form()->pushButton_cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(host.form()->pushButton_finish->text(), QStringLiteral("结束会议"));
    EXPECT_EQ(guest.form()->label_tips->text(), QStringLiteral("您是否要离开会议？"));
    EXPECT_EQ(host.form()->label_title->text(), QStringLiteral("结束或离开会议"));
}
