#pragma once
// An X server of a test program's own: Xvfb on a display number the server picks itself
// (-displayfd), so that it never meets another test's or a user's display. When it does not
// come up, why() says why, for the tests to skip with.
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

class XvfbServer
{
public:
    // serverArgs: the screens and extensions, as Xvfb takes them.
    explicit XvfbServer(const std::vector<std::string>& serverArgs)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            m_why = "no pipe for Xvfb";
            return;
        }
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1])};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        for (const char* a : {"-nolisten", "tcp", "-noreset"})
            args.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            m_why = "cannot start Xvfb";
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
            m_why = "Xvfb is not installed or did not start";
            stop();
            return;
        }
        m_display = ":" + number;
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", empty when the server does not run.
    const std::string& display() const { return m_display; }
    const std::string& why() const { return m_why; }
    // Points the Qt application made after this call at the server, or offscreen without one.
    void chooseForQt() const
    {
        if (m_display.empty()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            setenv("DISPLAY", m_display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }

private:
    // A loaded machine may take a while to start a server; a server given up on too early would
    // skip the tests quietly. The wait ends at the display's number.
    static constexpr int kStartTimeoutMs = 60 * 1000;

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
    std::string m_why;
};

}  // namespace testutil
