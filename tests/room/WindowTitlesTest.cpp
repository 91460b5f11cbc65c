// What window lists show of the room: every window of its own the room opens carries a title
// of the program's texts, never a form's placeholder ("Form", "Dialog", "MainWindow") and never
// nothing (the window manager then shows the program's name, "talvane").
#include "CCloseGuest.h"
#include "CCloseMaster.h"
#include "CTipsDlg.h"
#include "MsgBox.h"
#include "RoomTestSupport.h"
#include "RoomWindow.h"

#include <QApplication>
#include <QStringList>

namespace {

// The program's windows that a window list shows: top-level windows other than menus and tips.
QStringList untitledWindows()
{
    QStringList bad;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (!w->isWindow() || type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            continue;
        // The room's own message box is made empty and takes its title (提示) each time it is
        // shown (showNotifyTipInBox); hidden, no window list sees it.
        if (qobject_cast<MsgBox*>(w) && !w->isVisible())
            continue;
        const QString title = w->windowTitle().trimmed();
        if (title.isEmpty() || title == QLatin1String("Form") || title == QLatin1String("Dialog") ||
            title == QLatin1String("MainWindow"))
            bad << QStringLiteral("%1 \"%2\": [%3]").arg(w->metaObject()->className(), w->objectName(), title);
    }
    return bad;
}

}  // namespace

class WindowTitles : public JoinedRoomTest
{
};

TEST_F(WindowTitles, EveryWindowOfTheRoomCarriesATitleOfTheProgramsTexts)
{
    // With remote control on the room also keeps the window that tells who is controlled.
    ScopedRoomParams params([](ParamInfo& p) { p.is_remote_control_on = true; });
    RoomWindow* room = joinSized("titles", true, 2);
    ASSERT_NE(room, nullptr);
    // The leave dialogs are made when they are asked for, the screen toolbar's notice box when
    // it has something to say; they are windows of their own.
    CCloseMaster master(room);
    CCloseGuest guest(room);
    CTipsDlg notice(nullptr);
    const QStringList bad = untitledWindows();
    EXPECT_TRUE(bad.isEmpty()) << bad.join(QStringLiteral("; ")).toStdString();
}
