// The X11 screen tests run against an X server of their own: Xvfb with two screens joined by
// Xinerama, on a display number the server picks itself (-displayfd), so that they never meet
// another test's or a user's display. Without Xvfb the tests skip and say why. RandR is left out
// so that Qt takes its screens from Xinerama (Xvfb's RandR knows one output only); Xvfb puts
// both screens at the origin, so they differ by their size.
#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Read by the tests: empty when the X server runs, else why it does not.
std::string g_x11Unavailable;

namespace {

constexpr int kStartTimeoutMs = 10000;

class XvfbServer
{
public:
    XvfbServer()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            g_x11Unavailable = "no pipe for Xvfb";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "+xinerama", "-screen", "0", "640x480x24", "-screen",
                   "1", "800x600x24", "-extension", "RANDR", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            g_x11Unavailable = "cannot start Xvfb";
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, kStartTimeoutMs) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            g_x11Unavailable = "Xvfb is not installed or did not start";
            stop();
            return;
        }
        m_display = ":" + number;
    }
    ~XvfbServer() { stop(); }
    const std::string& display() const { return m_display; }

private:
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace

int main(int argc, char** argv)
{
    XvfbServer server;
    if (server.display().empty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", server.display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
