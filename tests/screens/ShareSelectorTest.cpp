// The share selector panel: its form, and that each button hides the panel before the owner's
// slot runs.
#include "CShareSelector.h"
#include "ui_CShareSelector.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the room window: records which slot ran and whether the panel was hidden then.
class OwnerStandIn : public QWidget
{
    Q_OBJECT
public:
    QStringList calls;
    CShareSelector* panel = nullptr;
    bool panelVisibleAtCall = true;

public slots:
    void shareScreenMode(bool value) { record(QString("share %1").arg(value)); }
    void createWhiteBoard(bool value) { record(QString("board %1").arg(value)); }

private:
    void record(const QString& call)
    {
        calls << call;
        panelVisibleAtCall = panel && panel->isVisible();
    }
};

}  // namespace

TEST(ShareSelector, FormHasTwoButtonsSideBySide)
{
    QWidget owner;
    CShareSelector panel(&owner);
    EXPECT_EQ(panel.parentWidget(), &owner);
    // A frameless window of its own that stays on top, so that the room's other windows (the
    // participant list, the chat) cannot cover it as they cover anything drawn inside the room.
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel.size(), QSize(161, 61));
    Ui::shareSelector* ui = panel.form();
    EXPECT_EQ(ui->toolButton_sharewnd->geometry(), QRect(0, 0, 81, 61));
    EXPECT_EQ(ui->toolButton_shareboard->geometry(), QRect(80, 0, 81, 61));
    EXPECT_EQ(ui->toolButton_sharewnd->text(), QString::fromUtf8("共享桌面"));
    EXPECT_EQ(ui->toolButton_shareboard->text(), QString::fromUtf8("白板功能"));
    EXPECT_EQ(ui->toolButton_sharewnd->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ui->toolButton_shareboard->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ui->toolButton_sharewnd->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

TEST(ShareSelector, EachButtonHidesThePanelBeforeTheOwnerActs)
{
    struct Case {
        const char* what;
        const char* button;
        QString call;
    } cases[] = {{"desktop", "toolButton_sharewnd", "share 0"}, {"whiteboard", "toolButton_shareboard", "board 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnerStandIn owner;
        owner.show();
        CShareSelector panel(&owner);
        owner.panel = &panel;
        panel.show();
        ASSERT_TRUE(panel.isVisible());
        panel.findChild<QToolButton*>(c.button)->click();
        EXPECT_EQ(owner.calls, QStringList{c.call});
        EXPECT_FALSE(owner.panelVisibleAtCall);
        EXPECT_FALSE(panel.isVisible());
    }
}

TEST(ShareSelector, SlotsPassTheirArgumentAndAnOwnerWithoutTheSlotIsOnlyLogged)
{
    OwnerStandIn owner;
    CShareSelector panel(&owner);
    owner.panel = &panel;
    panel.showSharedPage(true);
    panel.showBoardPage(true);
    EXPECT_EQ(owner.calls, (QStringList{"share 1", "board 1"}));

    QWidget plain;
    CShareSelector orphan(&plain);
    orphan.show();
    orphan.showSharedPage(true);
    EXPECT_FALSE(orphan.isVisible());
}

#include "ShareSelectorTest.moc"
