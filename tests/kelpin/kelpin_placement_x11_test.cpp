// Where the converter program's window opens, under an X server of the test's own (Xvfb) with the
// window manager users have (openbox), whose placement of a window that names no place of its
// own is what the window has to overrule. Without Xvfb or openbox the test skips and says why.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "fake_converter.h"
#include "scripted_prompts.h"
#include "test_util.h"
#include "xvfb_server.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Empty when the display and its window manager run, else why not.
std::string g_unavailable;

// The window manager holds the screen's WM_S0 selection once it manages windows.
bool waitForWindowManager(const std::string& display, int timeoutMs)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr);
    bool managed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (atom && !managed && std::chrono::steady_clock::now() < until) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        managed = owner && owner->owner != XCB_NONE;
        free(owner);
        if (!managed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    free(atom);
    xcb_disconnect(c);
    return managed;
}

}  // namespace

// The progress window opens in the middle of the screen every time it opens: also beside another
// window (the client's, an earlier conversion's), where the window manager would place a window
// that names no place of its own in the free part of the screen, and when it is shown again.
TEST(KelpinPlacement, TheWindowOpensCentredEachTime)
{
    if (!g_unavailable.empty())
        GTEST_SKIP() << g_unavailable;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ScriptedPrompts prompts;
    auto expectCentred = [&](Kelpin& w, const char* which) {
        SCOPED_TRACE(which);
        // A wait for the machine: the window manager maps the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 20000));
        const QRect g = w.geometry();
        EXPECT_LE((g.center() - screen.center()).manhattanLength(), 2)
            << "at " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " on a screen of "
            << screen.width() << "x" << screen.height();
    };
    // Another window in the middle of the screen, as the client's is, for the second window.
    QWidget other;
    other.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, screen.size() / 2, screen));
    for (int window = 0; window < 2; ++window) {
        if (window == 1) {
            other.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 20000));
        }
        Kelpin w(fakeconv::functions(), &prompts);
        w.setArguments(kelpin::parseArguments({"Kelpin", "--progress-only=true"}));
        w.showStartPage();
        expectCentred(w, window == 0 ? "the first window" : "the second window, beside another");
        w.hide();
        w.showStartPage();
        expectCentred(w, window == 0 ? "the first window shown again" : "the second window shown again");
        w.hide();
    }
}

int main(int argc, char** argv)
{
    testutil::XvfbServer server({"-screen", "0", "1280x800x24"});
    g_unavailable = server.why();
    pid_t wm = -1;
    testutil::TempDir home("kelpinwm");
    if (g_unavailable.empty()) {
        const std::string openbox = testutil::findTool("openbox");
        if (openbox.empty()) {
            g_unavailable = "the window manager openbox is not installed (scripts/deps/road.txt)";
        } else {
            wm = fork();
            if (wm == 0) {
                setenv("DISPLAY", server.display().c_str(), 1);
                setenv("HOME", home.path().c_str(), 1);
                execl(openbox.c_str(), "openbox", static_cast<char*>(nullptr));
                _exit(127);
            }
            // A wait for the machine: a loaded one takes a while to start a program.
            if (wm < 0 || !waitForWindowManager(server.display(), 60000))
                g_unavailable = "openbox did not take the display " + server.display();
        }
    }
    server.chooseForQt();
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (wm > 0) {
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
    }
    return result;
}
