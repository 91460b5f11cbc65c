// The tray menu follows the user state, and its entries act on the frame's windows. The menu and
// the slots are exercised everywhere; the icon itself only where a tray host runs.
#include "JoinSupport.h"

#include <QAction>
#include <QMenu>

namespace {


TEST_F(JoinFixture, TrayMenuFollowsTheUserState)
{
    const auto names = [this] {
        QStringList out;
        for (QAction* a : m_frame->trayMenu()->actions())
            out << a->text() + (a->isEnabled() ? "" : "(off)");
        return out;
    };
    const QString join = getStringVar("ovk3.join"), open = getStringVar("ovk3.open"),
                  logoff = getStringVar("ovk3.logoff"), quit = getStringVar("ovk3.logout"),
                  login = getStringVar("ovk3.login");
    EXPECT_EQ(m_frame->trayIcon()->objectName(), QString("systemtray"));
    EXPECT_EQ(m_frame->trayIcon()->contextMenu(), m_frame->trayMenu());
    const struct {
        int state;
        QStringList menu;
    } cases[] = {
        {513, {join, open, logoff, quit}},
        {514, {join, login, quit}},
        {516, {join, login + "(off)", quit}},
        {517, {join + "(off)", open, logoff + "(off)", quit}},
        {519, {join + "(off)", open, quit}},
        {520, {join + "(off)", open, quit}},
        {515, {join + "(off)", open, quit}},  // unchanged
        {513, {join, open, logoff, quit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_frame->updateActionStatus(258, c.state);
        EXPECT_EQ(names(), c.menu);
        EXPECT_EQ(m_frame->trayIcon()->toolTip(), getStringVar("ovk3.name"));
    }
}

TEST_F(JoinFixture, TrayEntriesOpenTheWindowOfTheState)
{
    signIn();
    // Open in the lobby: the lobby comes back.
    m_frame->lobby()->hide();
    m_frame->openAction()->trigger();
    EXPECT_TRUE(m_frame->lobby()->isVisible());
    // Join from the lobby: the lobby hands over to the join page.
    m_frame->joinAction()->trigger();
    EXPECT_TRUE(m_join->isVisible());
    EXPECT_TRUE(m_join->isFromLobby());
    EXPECT_EQ(m_frame->userState(), 516);
    EXPECT_FALSE(m_frame->loginAction()->isEnabled());
    // A double click on the icon opens what the state shows; other activations only log.
    m_join->hide();
    emit m_frame->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(m_join->isVisible());
    emit m_frame->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(m_join->isVisible());
    // Log off, then sign in from the tray: the sign-in page.
    m_frame->logOffAction()->trigger();
    EXPECT_EQ(m_frame->userState(), 514);
    m_frame->hide();
    m_frame->loginAction()->trigger();
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_FALSE(m_join->isVisible());
    EXPECT_EQ(m_frame->form()->stackedWidget->currentIndex(), 1);
}

TEST_F(JoinFixture, TrayIconIsShownWhereATrayExists)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no system tray on this display (no tray host runs)";
    EXPECT_TRUE(m_frame->trayIcon()->isVisible());
    EXPECT_EQ(m_frame->trayIcon()->toolTip(), getStringVar("ovk3.un_login"));
}

}  // namespace
