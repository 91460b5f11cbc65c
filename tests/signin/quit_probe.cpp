// The client program with a scripted user: it runs the client's whole start-up and teardown
// (runClient, as the program does), signs in with the account given on the command line, opens
// the lobby's account menu and clicks its quit entry, as a user does with the mouse.
//   quit_probe <account> <password>
// Prints the application's library paths once the frame is up, "lobby shown" and "quit picked" as
// the user gets there and, after the client's teardown,
// "engine released" when the engine was released. Ends with the client's own exit code, or 3 when
// the user never got to the quit entry. The log's clock runs an hour ahead once quit is picked, so
// that the run ends in another second than it started, whatever the machine's speed.
#include "AppUtils.h"
#include "ClientLog.h"
#include "ClientMain.h"
#include "brelclient.h"
#include "loginframe.h"
#include "ui_loginframe.h"

#include <ovkengine/ovk_test_control.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <iostream>

namespace {

constexpr int kStepMs = 20;
// Read by the log's clock on every thread that logs.
std::atomic<bool> g_quitPicked{false};
// Never outlives a broken test by much, and never ends a slow one: longer than the test's own
// wait for the probe to end (60 s), so that the test, not the probe, decides a run was too slow.
constexpr int kGiveUpMs = 90000;

// One step of the scripted user per tick: sign in, open the account menu, click quit. Each step
// waits until the window it needs is there; the menu runs its own event loop, so the click into
// it comes from this timer while the menu is open.
class ScriptedUser : public QObject
{
public:
    // A child of the frame: it goes with the frame, inside the client's teardown. picked is set
    // when the quit entry was clicked.
    ScriptedUser(loginframe* frame, QString account, QString password, bool& picked)
        : QObject(frame)
        , m_frame(frame)
        , m_account(std::move(account))
        , m_password(std::move(password))
        , m_quitPicked(picked)
    {
        m_tick.setInterval(kStepMs);
        connect(&m_tick, &QTimer::timeout, this, &ScriptedUser::step);
        m_tick.start();
        QTimer::singleShot(kGiveUpMs, this, [] { QCoreApplication::exit(3); });
    }

private:
    void step()
    {
        if (!m_frame)
            return;
        brelclient* lobby = m_frame->lobby();
        if (!m_signedIn && m_frame->isVisible()) {
            m_signedIn = true;
            m_frame->form()->pushButton_loginPage->click();
            m_frame->form()->lineEdit_user->setText(m_account);
            m_frame->form()->lineEdit_pwd->setText(m_password);
            QTest::mouseClick(m_frame->form()->pushButton_login, Qt::LeftButton);
            return;
        }
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (menu != lobby->accountMenu() || m_quitPicked)
                return;
            const QString quitText = getStringVar(QStringLiteral("ovk3.logout"));
            for (QAction* action : menu->actions()) {
                if (action->text() != quitText)
                    continue;
                m_quitPicked = true;
                g_quitPicked = true;
                std::cout << "quit picked" << std::endl;
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                return;
            }
            return;
        }
        if (lobby && lobby->isVisible() && !m_menuAsked) {
            m_menuAsked = true;
            std::cout << "lobby shown" << std::endl;
            // The button's popup blocks in the menu's own loop: it is clicked from a fresh call,
            // not from inside this tick, so the ticks go on while the menu is open.
            QToolButton* button = lobby->form()->toolButton_user;
            QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        }
    }

    QPointer<loginframe> m_frame;
    QString m_account;
    QString m_password;
    QTimer m_tick;
    bool m_signedIn = false;
    bool m_menuAsked = false;
    bool& m_quitPicked;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::cerr << "usage: quit_probe <account> <password>" << std::endl;
        return 2;
    }
    const QString account = QString::fromLocal8Bit(argv[1]);
    const QString password = QString::fromLocal8Bit(argv[2]);
    char* programOnly[] = {argv[0], nullptr};
    int programArgc = 1;
    bool picked = false;
    setLogClock([] {
        const QDateTime now = QDateTime::currentDateTime();
        return g_quitPicked ? now.addSecs(3600) : now;
    });
    const int code = runClient(programArgc, programOnly, [&](loginframe* frame) {
        for (const QString& path : QCoreApplication::libraryPaths())
            std::cout << "library path " << path.toStdString() << std::endl;
        new ScriptedUser(frame, account, password, picked);
    });
    if (!vexo::ovk::test::callsNamed("IOVKEngine::release").empty())
        std::cout << "engine released" << std::endl;
    return picked ? code : 3;
}
