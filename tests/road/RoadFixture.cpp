// The road tests' fixture: the display, the window manager and the meeting service as child
// processes of the test, the client's data in a temporary folder, and the client's own start-up
// with the road's body running inside its event loop.
#include "RoadFixture.h"

#include "AppUtils.h"
#include "ClientMain.h"
#include "RoadInput.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"
#include "ScreenToolbar.h"
#include "loginframe.h"
#include "brelclient.h"
#include "qt_event_wait.h"
#include "test_util.h"

#include <ovkengine/ovk_modules.h>
#include <ovkengine/ovk_test_control.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace road {

namespace {

// How long the helpers outside the client may take to come up (the display, its window manager
// and tray host, each; the meeting service): waits for the machine, generous for a loaded one.
constexpr int kDisplayStartMs = 20000;
constexpr int kServiceStartMs = 20000;
constexpr int kChildStopMs = 3000;
// The meeting service ends its event loop on SIGTERM; under a sanitizer its end-of-run checks
// (leaks) come after. A bound for the machine, generous for a loaded one.
constexpr int kServiceStopMs = 30000;
// What the fixture's bounds add to a road's give-up: the desktop coming up, and going (the
// service, then the tray host, the window manager and the display).
constexpr int kStartBoundMs = 3 * kDisplayStartMs + kServiceStartMs;
constexpr int kStopBoundMs = kServiceStopMs + 3 * kChildStopMs;
// How long Kelpin may take to convert a road's recording after the road (convertKeptRecording).
constexpr int kConversionBoundMs = 120000;
// CTest's time limit of a road's program (tests/road/CMakeLists.txt): a road whose bounds reach
// beyond it would be killed before it says why.
constexpr int kRoadTimeLimitMs = ROAD_TIME_LIMIT_S * 1000;

// Set once the road has given up: every wait of the road ends at once, so that its body runs to
// its end (failing) and the fixture takes the desktop down within the road's bounds. The road's
// body and its timer run on the one thread of the client's event loop.
bool roadGivenUp = false;

// A program the fixture started: it is killed when the test process dies (PR_SET_PDEATHSIG),
// and stopped (SIGTERM, then SIGKILL) when the object goes; stop() says how it ended.
class Child
{
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts argv with extra environment entries ("NAME=value"); outFd, when given, receives
    // the read end of a pipe on the child's standard output. keepFd stays open in the child.
    // errPath, when given, is the file the child's error output goes to (made anew).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* outFd = nullptr,
               int keepFd = -1, const std::string& errPath = std::string())
    {
        int out[2] = {-1, -1};
        if (outFd && pipe(out) != 0)
            return false;
        int err = -1;
        if (!errPath.empty()) {
            err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err < 0) {
                if (outFd) {
                    close(out[0]);
                    close(out[1]);
                }
                return false;
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            if (outFd) {
                dup2(out[1], STDOUT_FILENO);
                close(out[0]);
                close(out[1]);
            }
            if (err >= 0)
                dup2(err, STDERR_FILENO);
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                dup2(devnull, STDIN_FILENO);
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != keepFd)
                    close(fd);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            execvp(args[0], args.data());
            _exit(127);
        }
        if (err >= 0)
            close(err);
        if (outFd) {
            close(out[1]);
            *outFd = out[0];
        }
        return true;
    }

    pid_t pid() const { return m_pid; }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_end = ChildEnd{true, status, false};
            return false;
        }
        return true;
    }

    // Sends SIGTERM and waits up to stopMs for the end, then kills; how the child ended (also
    // when it had ended before).
    ChildEnd stop(int stopMs = kChildStopMs)
    {
        if (m_pid <= 0)
            return m_end;
        kill(m_pid, SIGTERM);
        QDeadlineTimer deadline(stopMs);
        int status = 0;
        bool killed = false;
        pid_t waited = 0;
        while ((waited = waitpid(m_pid, &status, WNOHANG)) == 0) {
            if (deadline.hasExpired()) {
                kill(m_pid, SIGKILL);
                killed = true;
                waited = waitpid(m_pid, &status, 0);
                break;
            }
            QThread::msleep(10);
        }
        m_end = ChildEnd{waited == m_pid, status, killed};
        m_pid = -1;
        return m_end;
    }

private:
    pid_t m_pid = -1;
    ChildEnd m_end;
};

// Reads one line from fd within timeoutMs; empty on time-out or end of file.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::max<qint64>(1, deadline.remainingTime()));
        if (poll(&p, 1, left) <= 0)
            continue;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

// "first-last" of ROAD_DISPLAYS; false when unset or malformed.
bool displayRange(int& first, int& last)
{
    const char* text = std::getenv("ROAD_DISPLAYS");
    if (!text || !*text)
        return false;
    return std::sscanf(text, "%d-%d", &first, &last) == 2 && first >= 0 && last >= first;
}

// An Xvfb of the road's own: on the first free number of ROAD_DISPLAYS, or on one Xvfb picks.
// Returns the display number, -1 when none came up.
int startDisplay(Child& xvfb, const std::string& xvfbPath, const RoadOptions& options)
{
    const std::string screen = std::to_string(options.screenWidth) + "x" + std::to_string(options.screenHeight) + "x24";
    int first = 0;
    int last = 0;
    if (displayRange(first, last)) {
        for (int n = first; n <= last; ++n) {
            // The lock and the socket of a display in use: Xvfb would refuse it anyway. A lock
            // whose server is gone (a road killed with its test) is stale.
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (fs::exists(lock)) {
                const int holder = std::atoi(testutil::readFile(lock).c_str());
                if (holder > 0 && (kill(holder, 0) == 0 || errno != ESRCH))
                    continue;
                std::error_code ec;
                fs::remove(lock, ec);
                fs::remove("/tmp/.X11-unix/X" + std::to_string(n), ec);
            }
            if (!xvfb.start({xvfbPath, ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-ac"}, {}))
                continue;
            // The display is ours once its lock names our server: a road that started at the
            // same moment may have taken the number first, and its socket is not ours.
            auto ours = [&] { return std::atoi(testutil::readFile(lock).c_str()) == int(xvfb.pid()); };
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            QDeadlineTimer deadline(kDisplayStartMs);
            while (xvfb.running() && !(ours() && fs::exists(socket)) && !deadline.hasExpired())
                QThread::msleep(20);
            if (xvfb.running() && ours() && fs::exists(socket))
                return n;
            xvfb.stop();
        }
        return -1;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const bool started = xvfb.start({xvfbPath, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp", "-ac"},
                                    {}, nullptr, fds[1]);
    close(fds[1]);
    const std::string number = started ? readLine(fds[0], kDisplayStartMs) : std::string();
    close(fds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

// Whether a client of the display owns the selection `name`, waiting up to timeoutMs for one to
// take it: a tray host owns _NET_SYSTEM_TRAY_S0 and a window manager WM_S0 of screen 0 once it has
// taken the screen over.
bool waitForSelectionOwner(const std::string& display, const std::string& name, int timeoutMs)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    bool owned = false;
    QDeadlineTimer deadline(timeoutMs);
    while (atom && !owned && !deadline.hasExpired()) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        free(owner);
        if (!owned)
            QThread::msleep(20);
    }
    free(atom);
    xcb_disconnect(c);
    return owned;
}

// The client's data beside a program of its own: custom/ copied from the build, the service's
// address as init_site, the record folder inside the copy.
bool prepareAppFolder(const std::string& folder, const std::string& serviceUrl,
                      const std::vector<std::pair<std::string, std::string>>& settings, std::string& why)
{
    const fs::path from = fs::path(testutil::binaryDir()) / "bin" / "custom";
    const fs::path to = fs::path(folder) / "custom";
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        why = "cannot copy " + from.string() + ": " + ec.message();
        return false;
    }
    // Recordings and logs of earlier runs in the build's folder are not the road's.
    fs::remove_all(to / "logs", ec);
    fs::remove_all(to / "Quarnets", ec);
    const std::string ini = (to / "setting.ini").string();
    std::istringstream in(testutil::readFile(ini));
    std::string out;
    std::string line;
    // The record folder is the road's own: other tests running meanwhile may have stored one of
    // their temporary folders in the build's settings, which the copy would otherwise inherit.
    const std::string records = (to / "Quarnets").string();
    while (std::getline(in, line)) {
        if (line.rfind("init_site=", 0) == 0)
            line = "init_site=" + serviceUrl;
        if (line.rfind("scRecordedFilesPath=", 0) == 0)
            line = "scRecordedFilesPath=" + records;
        for (const auto& kv : settings)
            if (line.rfind(kv.first + "=", 0) == 0)
                line = kv.first + "=" + kv.second;
        out += line + "\n";
    }
    if (!testutil::writeFile(ini, out)) {
        why = "cannot write " + ini;
        return false;
    }
    chmod(ini.c_str(), 0600);
    return true;
}

// The pointer's approach and rest (see Road::aim): it rests this long after each move, and
// follows a widget that moves meanwhile (a sliding toolbar) this many times at most.
constexpr int kRestMs = 50;
// How long a shown window may take to come on the screen before the hand aims at it.
constexpr int kExposeMs = kScreenShowsMs;
constexpr int kAimAttempts = 40;
// A hover comes from this far up and left of its point.
constexpr int kHoverApproach = 10;
constexpr int kDragMoves = 10;
// A click into a line edit lands this far inside its right edge: past the end of its text.
constexpr int kFieldEndMargin = 4;
// How long a click may take to show on its widget (the keyboard focus, a checked button): the
// window manager's focus and the client's answer, a wait for the machine.
constexpr int kClickEffectMs = kScreenShowsMs;
constexpr int kLeftButton = 1;
constexpr int kMiddleButton = 2;
constexpr int kRightButton = 3;
// How often a menu or a question that is coming is looked for, and how long a menu may take to
// come after its click: a wait for the machine (a tile's menu took over 5 s beside a CPU hog).
constexpr int kMenuPollMs = 20;
constexpr int kMenuComesMs = 30000;
// How long the screen toolbar may take to come down and stand still (its slide takes 1.5 s), how
// many times the hand tries, and how long it looks for the toolbar after each move over its strip.
constexpr int kToolbarShowMs = 8000;
constexpr int kToolbarTries = 3;
constexpr int kStripLookMs = 400;
// How long a share may take to end after 停止共享 and the room to show again: a wait for the
// machine.
constexpr int kShareEndMs = 15000;

// Whether the screen toolbar slides up or down now.
bool sliding(ScreenToolbar* bar)
{
    return bar->slideAnimation()->state() == QAbstractAnimation::Running;
}

int xButtonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::MiddleButton: return kMiddleButton;
    case Qt::RightButton: return kRightButton;
    default: return kLeftButton;
    }
}

// How long the last look of a wait handles the events that came by its deadline.
constexpr int kLastLookMs = 50;
// How far apart the grabs lie that must agree for a steady picture: a repaint under way shows
// within this.
constexpr int kSteadyLookMs = 100;

// Every object under the top-level widgets.
QList<QWidget*> allWidgets() { return QApplication::allWidgets(); }

}  // namespace

Road::Road(const std::string& folder, const QString& serviceUrl)
    : m_folder(folder)
    , m_serviceUrl(serviceUrl)
    , m_input(new RealInput(qEnvironmentVariable("DISPLAY").toStdString()))
    , m_watches(new QObject)
{
    if (!m_input->error().empty())
        ADD_FAILURE() << "the road cannot act on its display: " << m_input->error();
}

Road::~Road() = default;

std::string Road::keepRecordFolder(const std::string& to) const
{
    std::error_code ec;
    std::filesystem::copy(m_folder + "/custom/Quarnets", to, std::filesystem::copy_options::recursive, ec);
    return ec ? ec.message() : std::string();
}

bool Road::waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    bool held = false;
    testutil::waitUntil([&] { return (held = pred()) || roadGivenUp; }, timeoutMs);
    if (held || roadGivenUp)
        return held;
    // A busy machine may have held the process from before the deadline to after it: what came
    // meanwhile (an event, a timer that was due) is handled before the last look.
    QCoreApplication::processEvents(QEventLoop::AllEvents, kLastLookMs);
    return pred();
}

double Road::waitForScreenChange(const QRect& area, const QImage& before, double share, int timeoutMs)
{
    double seen = 0;
    waitFor([&] {
        seen = differingShare(before, grabScreen(area));
        return seen > share;
    }, timeoutMs);
    return seen;
}

QImage Road::grabSteady(const QRect& area, int timeoutMs)
{
    QImage last = grabScreen(area);
    waitFor([&] {
        settle(kSteadyLookMs);
        const QImage now = grabScreen(area);
        const bool steady = differingShare(last, now) == 0;
        last = now;
        return steady;
    }, timeoutMs);
    return last;
}

void Road::settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !roadGivenUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QWidget* Road::widget(const QString& objectName) const
{
    QWidget* hidden = nullptr;
    for (QWidget* w : allWidgets()) {
        if (w->objectName() != objectName)
            continue;
        if (w->isVisible())
            return w;
        if (!hidden)
            hidden = w;
    }
    return hidden;
}

QWidget* Road::waitForWidget(const QString& objectName, int timeoutMs)
{
    QWidget* found = nullptr;
    waitFor(
        [&] {
            found = widget(objectName);
            return found && found->isVisible();
        },
        timeoutMs);
    return found && found->isVisible() ? found : nullptr;
}

bool Road::waitUntilPlaced(QWidget* w)
{
    auto placed = [this, w] {
        QWindow* window = w && w->isVisible() ? w->window()->windowHandle() : nullptr;
        QPoint onScreen;
        return window && window->isExposed() && m_input->screenPoint(w, QPoint(0, 0), onScreen) &&
               onScreen == w->mapToGlobal(QPoint(0, 0));
    };
    if (waitFor(placed, kExposeMs))
        return true;
    QPoint onScreen;
    const bool known = w && m_input->screenPoint(w, QPoint(0, 0), onScreen);
    const QPoint believed = w ? w->mapToGlobal(QPoint(0, 0)) : QPoint();
    std::cout << (w ? w->objectName().toStdString() : std::string("no widget")) << " is not on the screen where the "
              << "client put it within " << kExposeMs << " ms: the client places it at " << believed.x() << ","
              << believed.y() << ", the screen "
              << (known ? std::to_string(onScreen.x()) + "," + std::to_string(onScreen.y()) : std::string("nowhere"))
              << std::endl;
    return false;
}

RoomWindow* Road::room() const
{
    for (QWidget* w : allWidgets())
        if (auto* r = qobject_cast<RoomWindow*>(w))
            return r;
    return nullptr;
}

QWidget* Road::trayIconWindow() const
{
    for (QWidget* w : allWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
            return w;
    return nullptr;
}

bool Road::actionable(QWidget* w, const char* action)
{
    if (!m_input->error().empty())
        return false;
    if (!w) {
        ADD_FAILURE() << action << ": no widget to act on";
        return false;
    }
    if (!w->isVisible()) {
        ADD_FAILURE() << action << ": " << w->objectName().toStdString() << " ("
                      << w->metaObject()->className() << ") is not shown: " << describeTopLevels().toStdString();
        return false;
    }
    return true;
}

bool Road::aim(QWidget* w, QPoint pos, QPoint& at)
{
    const QRect screen(QPoint(0, 0), m_input->screenSize());
    // A window the client has shown is on the screen only once the window manager has mapped it,
    // which a busy machine holds back: the hand waits until the screen shows it, as a user's eye
    // does, and then aims (it aims all the same when it never shows, and the click tells where it
    // landed).
    waitFor(
        [w] {
            QWindow* window = w->window()->windowHandle();
            return !w->isVisible() || (window && window->isExposed());
        },
        kExposeMs);
    for (int attempt = 0; attempt < kAimAttempts; ++attempt) {
        if (!w->isVisible() || !m_input->screenPoint(w, pos, at))
            break;
        m_input->moveTo(at);
        // The hand rests a moment: what the pointer's coming shows or moves happens now.
        settle(kRestMs);
        QPoint now;
        if (!w->isVisible() || !m_input->screenPoint(w, pos, now))
            break;
        if (now == at && screen.contains(at))
            return true;
    }
    ADD_FAILURE() << w->objectName().toStdString() << " (" << w->metaObject()->className()
                  << ") does not come to rest on the screen: last seen at " << at.x() << "," << at.y()
                  << (w->isVisible() ? "" : ", hidden now");
    return false;
}

void Road::reportCover(QWidget* w, QPoint at, const char* action) const
{
    // The window system's answer: the top-level window the server shows there, then its child.
    QWidget* there = QApplication::widgetAt(at);
    if (there == w || w->isAncestorOf(there))
        return;
    std::cout << action << " on " << w->objectName().toStdString() << " (" << w->metaObject()->className()
              << ") at " << at.x() << "," << at.y() << " lands on "
              << (there ? there->objectName().toStdString() + " (" + there->metaObject()->className() + ")"
                        : std::string("another program's window"))
              << ", which the screen shows there" << std::endl;
}

bool Road::clickTimes(QWidget* w, QPoint pos, Qt::MouseButton button, int times, const char* action)
{
    if (!actionable(w, action))
        return false;
    if (pos == QPoint(-1, -1))
        pos = w->rect().center();
    QPoint at;
    if (!aim(w, pos, at))
        return false;
    sendTipAwayFrom(at);
    reportCover(w, at, action);
    m_input->click(xButtonOf(button), times);
    return true;
}

void Road::sendTipAwayFrom(QPoint at)
{
    // A tip that an earlier rest of the hand called up stays a while where it showed, and can lie
    // over the place the hand goes to now: it would take the click (a tip only closes on it), or
    // the move meant for the window under it. As a user's hand moves it away, the hand sends it
    // away and goes on once the screen no longer shows it there.
    const auto tipThere = [at] {
        QWidget* there = QApplication::widgetAt(at);
        return there && there->inherits("QTipLabel");
    };
    if (tipThere()) {
        QToolTip::hideText();
        waitFor([&] { return !tipThere(); });
        settle(kRestMs);
    }
}

void Road::click(QWidget* w, QPoint pos, Qt::MouseButton button)
{
    clickTimes(w, pos, button, 1, "click");
}

void Road::doubleClick(QWidget* w, QPoint pos)
{
    clickTimes(w, pos, Qt::LeftButton, 2, "double click");
}

void Road::drag(QWidget* w, QPoint from, QPoint to)
{
    if (!actionable(w, "drag"))
        return;
    QPoint at;
    if (!aim(w, from, at))
        return;
    reportCover(w, at, "drag");
    m_input->button(kLeftButton, true);
    for (int i = 1; i <= kDragMoves; ++i)
        if (m_input->screenPoint(w, from + (to - from) * i / kDragMoves, at))
            m_input->moveTo(at);
    m_input->button(kLeftButton, false);
}

void Road::hover(QWidget* w, QPoint pos)
{
    if (!actionable(w, "hover"))
        return;
    if (pos == QPoint(-1, -1))
        pos = w->rect().center();
    QPoint at;
    if (!m_input->screenPoint(w, pos, at))
        return;
    m_input->moveTo(at - QPoint(kHoverApproach, kHoverApproach));
    settle(kRestMs);
    if (m_input->screenPoint(w, pos, at))
        m_input->moveTo(at);
    settle(kRestMs);
}

void Road::focusByClick(QWidget* w)
{
    // A widget may hand its focus on (a combo box's line edit to the combo box): the keys go to
    // the widget that holds the focus for it.
    QWidget* holder = w;
    while (holder->focusProxy())
        holder = holder->focusProxy();
    auto focused = [w, holder] {
        QWidget* f = QApplication::focusWidget();
        return w->window()->isActiveWindow() && f &&
               (f == w || w->isAncestorOf(f) || f == holder || holder->isAncestorOf(f));
    };
    if (focused())
        return;
    // A field's text is followed by what is typed: the click lands past its end.
    QPoint pos = w->rect().center();
    if (qobject_cast<QLineEdit*>(w))
        pos.setX(w->width() - kFieldEndMargin);
    click(w, pos);
    if (!waitFor(focused, kClickEffectMs))
        std::cout << w->objectName().toStdString() << " did not take the keyboard focus from the click; the keys go "
                  << "where the focus is" << std::endl;
}

void Road::type(QWidget* w, const QString& text)
{
    if (!actionable(w, "type"))
        return;
    focusByClick(w);
    for (uint c : text.toUcs4())
        m_input->typeCharacter(c);
}

void Road::key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (w) {
        if (!actionable(w, "key"))
            return;
        focusByClick(w);
    } else if (!m_input->error().empty()) {
        return;
    }
    if (!m_input->keyStroke(key, modifiers))
        ADD_FAILURE() << "the road's keyboard has no key " << QKeySequence(key).toString().toStdString();
}

bool Road::choose(QWidget* opener, const QString& entry, Qt::MouseButton button)
{
    if (!actionable(opener, "choose"))
        return false;
    bool chosen = false;
    QStringList shown;  // the entries of the menu that showed
    // The menu may run its own loop until an entry is picked: the pick waits for it from a timer.
    QTimer watch;
    watch.setInterval(kMenuPollMs);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        watch.stop();
        QAction* wanted = nullptr;
        for (QAction* a : menu->actions()) {
            if (!a->isVisible() || a->isSeparator())
                continue;
            const QString text = QString(a->text()).remove(QLatin1Char('&'));
            shown << text;
            if (text == entry && a->isEnabled())
                wanted = a;
        }
        if (!wanted) {
            key(nullptr, Qt::Key_Escape);
            return;
        }
        click(menu, menu->actionGeometry(wanted).center());
        chosen = true;
    });
    watch.start();
    click(opener, QPoint(-1, -1), button);
    waitFor([&] { return chosen || !watch.isActive(); }, kMenuComesMs);
    watch.stop();
    if (!chosen)
        ADD_FAILURE() << "no entry " << entry.toStdString() << " in the menu of " << opener->objectName().toStdString()
                      << (shown.isEmpty() ? std::string(": no menu showed")
                                          : ", which shows " + shown.join(QStringLiteral(", ")).toStdString());
    return chosen;
}

void Road::clickWhenShown(const QString& text, int timeoutMs)
{
    // The timer ends itself once it has clicked or given up, or goes with the road.
    auto* watch = new QTimer(m_watches.get());
    watch->setInterval(kMenuPollMs);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(watch, &QTimer::timeout, [this, watch, clock, text, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        QAbstractButton* found = nullptr;
        if (modal)
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                if (b->isVisible() && (b->text() == text || b->objectName() == text))
                    found = b;
        if (!found && clock->elapsed() < timeoutMs)
            return;
        watch->stop();
        watch->deleteLater();
        if (found)
            click(found);
        else
            std::cout << "no window with a button " << text.toStdString() << " showed within " << timeoutMs << " ms"
                      << std::endl;
    });
    watch->start();
}

QImage Road::grabScreen() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

QImage Road::grabScreen(const QRect& rect) const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QString Road::saveScreen(const QString& name) const
{
    const QString path = QString::fromStdString(m_folder) + "/" + name + ".png";
    grabScreen().save(path);
    std::cout << "screen shot: " << path.toStdString() << std::endl;
    return path;
}

QList<TopLevel> Road::visibleTopLevels() const
{
    QList<TopLevel> list;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        TopLevel t;
        t.widget = w;
        t.objectName = w->objectName();
        t.className = QString::fromLatin1(w->metaObject()->className());
        t.title = w->windowTitle();
        t.frame = w->frameGeometry();
        list << t;
    }
    return list;
}

bool Road::stackedAbove(QWidget* upper, QWidget* lower) const
{
    if (!upper || !lower || !upper->isVisible() || !lower->isVisible())
        return false;
    const std::vector<uint32_t> order = m_input->stacking();
    const auto at = [&order](QWidget* w) {
        const auto it = std::find(order.begin(), order.end(), uint32_t(w->window()->winId()));
        return it == order.end() ? -1 : int(it - order.begin());
    };
    const int up = at(upper);
    const int low = at(lower);
    return up >= 0 && low >= 0 && up > low;
}

QString Road::describeTopLevels() const
{
    QStringList lines;
    for (const TopLevel& t : visibleTopLevels())
        lines << QStringLiteral("%1 \"%2\" [%3] at %4,%5 %6x%7")
                     .arg(t.className, t.objectName, t.title)
                     .arg(t.frame.x())
                     .arg(t.frame.y())
                     .arg(t.frame.width())
                     .arg(t.frame.height());
    return lines.join(QStringLiteral("; "));
}

double Road::differsOnScreen(QWidget* w, QImage* onScreenOut, QImage* ownOut) const
{
    if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0)
        return 1;
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QImage onScreen = grabScreen(global);
    // The widget's own painting over what the screen shows there: where the widget is on top,
    // painting it again changes (almost) nothing; where another window covers it, its pictures
    // and texts appear where the screen showed something else.
    QImage own = onScreen.copy();
    w->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
    if (onScreenOut)
        *onScreenOut = onScreen;
    if (ownOut)
        *ownOut = own;
    if (onScreen.size() != own.size())
        return 1;
    return differingShare(onScreen, own);
}

bool Road::shownOnScreen(QWidget* w, double maxDiffShare) const
{
    QImage onScreen;
    QImage own;
    const double share = differsOnScreen(w, &onScreen, &own);
    if (share > maxDiffShare && w && w->isVisible()) {
        std::cout << w->objectName().toStdString() << ": " << int(share * 100) << "% of its pixels differ on the screen"
                  << std::endl;
        onScreen.save(QString::fromStdString(m_folder) + "/" + w->objectName() + "-screen.png");
        own.save(QString::fromStdString(m_folder) + "/" + w->objectName() + "-own.png");
    }
    return share <= maxDiffShare;
}

bool Road::waitUntilShown(QWidget* w, double maxDiffShare, const std::function<bool()>& also, int timeoutMs)
{
    // Quiet while it waits: the report is the last look's.
    if (waitFor([&] { return differsOnScreen(w) <= maxDiffShare && (!also || also()); }, timeoutMs))
        return true;
    if (!w || !w->isVisible())
        std::cout << (w ? w->objectName().toStdString() : std::string("no widget")) << " is not shown" << std::endl;
    else if (shownOnScreen(w, maxDiffShare))
        std::cout << w->objectName().toStdString() << " shows on the screen, but not as the road asks" << std::endl;
    return false;
}

bool Road::shownWhileUp(QWidget* w, double maxDiffShare, int timeoutMs)
{
    bool shown = false;
    waitFor([&] { return (shown = differsOnScreen(w) <= maxDiffShare) || !w || !w->isVisible(); }, timeoutMs);
    if (!shown && w && w->isVisible())
        shownOnScreen(w, maxDiffShare);
    return shown;
}

bool Road::signIn(const QString& account, const QString& password)
{
    auto* frame = qobject_cast<loginframe*>(waitForWidget(QStringLiteral("loginframeClass")));
    if (!frame)
        return false;
    click(waitForWidget(QStringLiteral("pushButton_loginPage")));
    QWidget* user = waitForWidget(QStringLiteral("lineEdit_user"));
    QWidget* pwd = waitForWidget(QStringLiteral("lineEdit_pwd"));
    if (!user || !pwd)
        return false;
    type(user, account);
    type(pwd, password);
    click(waitForWidget(QStringLiteral("pushButton_login")));
    return waitFor([frame] { return frame->lobby() && frame->lobby()->isVisible(); }, 30000);
}

bool Road::openOwnRoom()
{
    QWidget* video = waitForWidget(QStringLiteral("toolButton_video"));
    if (!video || !waitFor([video] { return video->isEnabled(); }))
        return false;
    click(video);
    return waitFor(
        [this] {
            RoomWindow* r = room();
            QWidget* exit = widget(QStringLiteral("room_exit"));
            return r && r->getRoom() && exit && exit->isVisible();
        },
        30000);
}

// Brings the screen toolbar down with the real pointer over its strip (its room number), until it
// stands still with the whole of `rest`, a button of its upper row, on the screen; then moves the
// pointer onto the middle of that button, where a click aims, and returns at once. The toolbar
// slides up a few idle seconds after the last move over that row that the client has taken in, so
// that move is the hand's last before the click: on a busy machine each move takes the client
// seconds to take in, and a move more between the two could use up those seconds. When the toolbar
// slides up all the same, it is brought down again. 停止共享 on the strip would not do to bring it
// down: a hand on it keeps the toolbar where it is.
bool Road::bringScreenToolbarDown(QWidget* rest)
{
    ScreenToolbar* bar = room() ? room()->getScreenToolbar() : nullptr;
    QWidget* strip = bar ? bar->roomid : nullptr;
    if (!strip || !rest || !bar)
        return false;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    auto onScreen = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    QRect last;
    // What the hand saw, each time it changed, for the report of a toolbar that never came.
    QElapsedTimer clock;
    clock.start();
    std::ostringstream trace;
    QString seen;
    auto downAndStill = [&] {
        const QRect now = onScreen(rest);
        const bool still = now == last;
        last = now;
        const QPoint hand = m_input->pointer();
        const QString state = QStringLiteral("%1 y=%2%3%4%5 pointer %6,%7")
                                  .arg(bar->isVisible() ? "shown" : "hidden")
                                  .arg(now.y())
                                  .arg(still ? " still" : "")
                                  .arg(sliding(bar) ? " sliding" : "")
                                  .arg(rest->underMouse() ? " under the hand" : "")
                                  .arg(hand.x())
                                  .arg(hand.y());
        if (state != seen)
            trace << "  " << clock.elapsed() << " ms: " << state.toStdString() << "\n";
        seen = state;
        settle(60);
        return bar->isVisible() && screen.contains(now) && still && !sliding(bar);
    };
    int step = 0;
    for (int attempt = 0; attempt < kToolbarTries; ++attempt) {
        trace << "  " << clock.elapsed() << " ms: try " << attempt + 1 << "\n";
        // The toolbar comes down on a move over its strip seen by its next look, which a busy
        // machine may hold back: the hand moves about the strip until it comes. Once the toolbar
        // slides down the hand follows it onto the button, beside its middle: the toolbar stays
        // while the pointer moves over its buttons.
        bool down = false;
        for (QDeadlineTimer wake(kToolbarShowMs); !down && !wake.hasExpired(); ++step) {
            if (screen.contains(onScreen(rest).center()))
                hover(rest, rest->rect().center() + QPoint(step % 2 ? 2 : -2, 0));
            else
                hover(strip, strip->rect().center() + QPoint(step % 2 ? 4 : -4, 0));
            down = waitFor(downAndStill, kStripLookMs);
        }
        if (!down)
            continue;
        QPoint at;
        if (!m_input->screenPoint(rest, rest->rect().center(), at))
            continue;
        // A tip shown while the toolbar slid down lies where the pointer was then, which can be
        // the button's middle now: the move would go to the tip, not to the toolbar.
        sendTipAwayFrom(at);
        m_input->moveTo(at);
        if (!rest->isVisible() || sliding(bar) || onScreen(rest) != last) {
            trace << "  " << clock.elapsed() << " ms: the toolbar moved off the hand\n";
            continue;
        }
        return true;
    }
    std::cout << "the screen toolbar did not come down: " << rest->objectName().toStdString() << " at " << last.x()
              << "," << last.y() << "; the hand saw:\n"
              << trace.str() << std::flush;
    return false;
}

bool Road::clickOnScreenToolbar(QWidget* button)
{
    ScreenToolbar* bar = room() ? room()->getScreenToolbar() : nullptr;
    if (!bar || !button)
        return false;
    // A button of the strip (停止共享) shows whether the toolbar is up or down, and a hand on it
    // keeps the toolbar where it is once the client knows the hand is there: it is clicked where
    // it shows. A slide that began before the hand came carries it on, and a busy machine shows
    // the slide in steps far apart: the hand follows the button until the slide is over with the
    // hand on it.
    if (bar->lowerRow()->isAncestorOf(button)) {
        auto handOnButton = [&] {
            QPoint at;
            return !sliding(bar) && button->underMouse() &&
                   m_input->screenPoint(button, button->rect().center(), at) && at == m_input->pointer();
        };
        for (QDeadlineTimer deadline(kToolbarShowMs); !deadline.hasExpired();) {
            hover(button);
            if (handOnButton())
                break;
            waitFor([bar] { return !sliding(bar); }, kStripLookMs);
        }
        if (!handOnButton())
            std::cout << "the screen toolbar did not stand still under the hand on "
                      << button->objectName().toStdString() << std::endl;
        return clickTimes(button, QPoint(-1, -1), Qt::LeftButton, 1, "click");
    }
    // A button of the upper row shows only while the toolbar is down, which moves over that row
    // keep.
    if (!bringScreenToolbarDown(button))
        return false;
    // The toolbar may slide away between the rest and the click: then the hand could not aim.
    return clickTimes(button, QPoint(-1, -1), Qt::LeftButton, 1, "click");
}

bool Road::stopDesktopShare()
{
    if (!clickOnScreenToolbar(widget(QStringLiteral("sharestop")))) {
        std::cout << "停止共享 on the screen toolbar could not be clicked" << std::endl;
        return false;
    }
    return waitFor([this] { return room() && !room()->isLocalScreenShared() && room()->isVisible(); }, kShareEndMs);
}

bool Road::startDesktopShare()
{
    // The room's toolbar hides once the pointer has rested a while (over a full-screen room, the
    // pointer rests where the switch toolbar's button was): the hand moves over the room and it
    // shows again, as a user's does.
    QWidget* share = widget(QStringLiteral("screenshare"));
    for (int tries = 0; tries < kToolbarTries && !(share && share->isVisible()); ++tries) {
        if (room())
            hover(room());
        share = waitForWidget(QStringLiteral("screenshare"), kToolbarShowMs);
    }
    if (!share || !share->isVisible())
        return false;
    click(share);
    QWidget* desktop = waitForWidget(QStringLiteral("toolButton_sharewnd"));
    if (!desktop)
        return false;
    click(desktop);
    QWidget* picker = waitForWidget(QStringLiteral("SharePage"));
    if (!picker)
        return false;
    QToolButton* first = nullptr;
    waitFor([&] {
        for (auto* b : picker->findChildren<QToolButton*>())
            if (b->isVisible() && b->isCheckable()) {
                first = b;
                return true;
            }
        return false;
    });
    if (!first)
        return false;
    click(first);
    if (!waitFor([first] { return first->isChecked(); }, kClickEffectMs))
        return false;
    click(waitForWidget(QStringLiteral("pushButton_shared")));
    return waitFor([this] { return room() && room()->isLocalScreenShared(); });
}

bool Road::enterRoomWith(int participants)
{
    if (!signIn() || !openOwnRoom())
        return false;
    return waitFor(
        [this, participants] {
            RoomWindow* r = room();
            auto* users = r && r->getRoom() ? vexo::ovk::IMUserManager::getUserManager(r->getRoom()) : nullptr;
            return users && int(users->getParticipantsCount()) >= participants;
        },
        60000);
}

bool Road::silenceParticipants()
{
    RoomWindow* r = room();
    auto* users = r && r->getRoom() ? vexo::ovk::IMUserManager::getUserManager(r->getRoom()) : nullptr;
    if (!users) {
        std::cout << "no room to silence the participants of" << std::endl;
        return false;
    }
    std::vector<vexo::ovk::User> list;
    vexo::ovk::uint32 count = users->getParticipantsCount();
    users->getParticipants(0, count, list);
    const std::string self = r->getSelfUserId().toStdString();
    const std::string roomId = r->getRoomId().toStdString();
    int silenced = 0;
    for (const auto& u : list) {
        if (u.userId == self)
            continue;
        const int result =
            vexo::ovk::test::participantDo(roomId, u.userId, vexo::ovk::test::Action::SetAudioLevel, "0");
        if (result != 0) {
            std::cout << "participant " << u.userId << " of room " << roomId << " (the user is " << self
                      << ") could not be silenced: " << result << std::endl;
            return false;
        }
        ++silenced;
    }
    if (silenced == 0)
        std::cout << "room " << roomId << " lists no participant but the user " << self << " to silence"
                  << std::endl;
    return silenced > 0;
}

double nonUniformShare(const QImage& image, int tolerance)
{
    if (image.isNull())
        return 0;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < img.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2)
            ++counts[line[x] & 0xffffff];
    }
    QRgb common = 0;
    int best = -1;
    for (const auto& c : counts)
        if (c.second > best) {
            best = c.second;
            common = c.first;
        }
    return 1.0 - colourShare(img, common, tolerance);
}

ConvertedRecording convertKeptRecording(const std::string& recordFolder)
{
    QString kpx;
    QDir records(QString::fromStdString(recordFolder));
    for (const QString& mix : records.entryList({QStringLiteral("MIX_*")}, QDir::Dirs))
        for (const QString& f : QDir(records.filePath(mix)).entryList({QStringLiteral("*.kpx")}, QDir::Files))
            kpx = records.filePath(mix) + "/" + f;
    if (kpx.isEmpty())
        return {std::string(), "no meeting recording in " + records.path().toStdString()};
    const std::string out = QFileInfo(kpx).absolutePath().toStdString() + "/";
    const auto converted = testutil::runProcess({"env", "QT_QPA_PLATFORM=offscreen", "timeout", "-s", "KILL",
                                                 std::to_string(kConversionBoundMs / 1000),
                                                 testutil::binaryDir() + "/bin/Kelpin", "--cmd=t2m",
                                                 "--progress-only=true", "--addTimeStamp=false",
                                                 "--multiKpx=" + kpx.toStdString(), "--mp4=" + out});
    if (converted.exitCode != 0)
        return {std::string(), "Kelpin ended with " + std::to_string(converted.exitCode) + ": " + converted.err};
    return {out + QFileInfo(kpx).completeBaseName().toStdString() + ".mp4", std::string()};
}

double differingShare(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance ||
                std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance)
                ++differing;
    }
    return double(differing) / (qint64(x.width()) * x.height());
}

double colourShare(const QImage& image, QRgb c, int tolerance)
{
    if (image.isNull())
        return 0;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    qint64 near = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (std::abs(qRed(line[x]) - qRed(c)) <= tolerance && std::abs(qGreen(line[x]) - qGreen(c)) <= tolerance &&
                std::abs(qBlue(line[x]) - qBlue(c)) <= tolerance)
                ++near;
    }
    return double(near) / (qint64(img.width()) * img.height());
}

std::string judgeServiceEnd(const ChildEnd& end, const std::string& errorOutput, int stopMs)
{
    if (!end.waited)
        return "the local meeting service's end was not seen";
    if (end.killed)
        return "the local meeting service did not end within " + std::to_string(stopMs) +
               " ms of SIGTERM and was killed";
    if (WIFSIGNALED(end.status))
        return "the local meeting service was ended by signal " + std::to_string(WTERMSIG(end.status)) + " (" +
               strsignal(WTERMSIG(end.status)) + ")";
    if (!WIFEXITED(end.status))
        return "the local meeting service ended with wait status " + std::to_string(end.status);
    if (WEXITSTATUS(end.status) != 0)
        return "the local meeting service exited with " + std::to_string(WEXITSTATUS(end.status));
    // A run with halt_on_error=0 or exitcode=0 keeps the exit status; the report stays.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "ThreadSanitizer: reported", "runtime error:"})
        if (errorOutput.find(report) != std::string::npos)
            return std::string("the local meeting service printed a sanitizer report (") + report + ")";
    return std::string();
}

void runRoad(const RoadOptions& options, const std::function<void(Road&)>& body)
{
    const std::string xvfbPath = testutil::findTool("Xvfb");
    if (xvfbPath.empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    const std::string wmPath = testutil::findTool("openbox");
    if (wmPath.empty())
        GTEST_SKIP() << "the window manager openbox is not installed (scripts/deps/road.txt)";
    const std::string trayPath = options.trayHost ? testutil::findTool("trayer") : std::string();
    if (options.trayHost && trayPath.empty())
        GTEST_SKIP() << "the tray host trayer is not installed (scripts/deps/road.txt)";
    const std::string servicePath = testutil::binaryDir() + "/bin/meetingservice";
    ASSERT_TRUE(fs::exists(servicePath)) << "the meeting service is not built: " << servicePath;
    ASSERT_LE(options.giveUpMs, kRoadTimeLimitMs - kStartBoundMs - kStopBoundMs - kConversionBoundMs)
        << "a road that gives up after " << options.giveUpMs << " ms outlasts CTest's limit of " << kRoadTimeLimitMs
        << " ms with the desktop's start (" << kStartBoundMs << " ms), its stop (" << kStopBoundMs
        << " ms) and a recording's conversion (" << kConversionBoundMs << " ms)";
    roadGivenUp = false;

    testutil::TempDir temp("road");
    const bool keep = std::getenv("ROAD_KEEP") != nullptr;
    const std::string folder = keep ? temp.path() + "-kept" : temp.path();
    if (keep)
        fs::create_directories(folder);

    Child xvfb;
    const int display = startDisplay(xvfb, xvfbPath, options);
    ASSERT_GE(display, 0) << "no X display came up (ROAD_DISPLAYS=" << (std::getenv("ROAD_DISPLAYS") ?: "") << ")";
    const std::string displayName = ":" + std::to_string(display);

    Child wm;
    const std::string wmHome = folder + "/wm-home";
    fs::create_directories(wmHome);
    ASSERT_TRUE(wm.start({wmPath}, {"DISPLAY=" + displayName, "HOME=" + wmHome})) << "openbox did not start";
    // The window manager has the display once it owns the screen's WM_S0: from then on it frames
    // every window mapped (the client's first one would otherwise come up undecorated).
    ASSERT_TRUE(waitForSelectionOwner(displayName, "WM_S0", kDisplayStartMs))
        << "openbox did not take the display " << displayName << " over";

    Child tray;
    if (options.trayHost) {
        ASSERT_TRUE(tray.start({trayPath, "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                                "24", "--SetDockType", "true"},
                               {"DISPLAY=" + displayName, "HOME=" + wmHome}))
            << "trayer did not start";
        ASSERT_TRUE(waitForSelectionOwner(displayName, "_NET_SYSTEM_TRAY_S0", kDisplayStartMs))
            << "trayer took no tray on " << displayName;
    }

    // The service's error output is kept, to be judged when it ends. Its standard output stays
    // open until then: a line written after the first would otherwise end it with SIGPIPE.
    Child service;
    int serviceOut = -1;
    const std::string serviceErrPath = folder + "/meetingservice-errors.txt";
    ASSERT_TRUE(service.start({servicePath, "--port", "0"}, {}, &serviceOut, -1, serviceErrPath));
    const std::string listening = readLine(serviceOut, kServiceStartMs);
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() { close(fd); }
    } serviceOutCloser{serviceOut};
    const std::string prefix = "meetingservice listening on ";
    ASSERT_EQ(listening.rfind(prefix, 0), 0u) << "the meeting service did not start: " << listening;
    std::string serviceUrl = listening.substr(prefix.size());
    while (!serviceUrl.empty() && serviceUrl.back() == '/')
        serviceUrl.pop_back();

    std::string why;
    ASSERT_TRUE(prepareAppFolder(folder, serviceUrl, options.settings, why)) << why;
    const std::string runtime = folder + "/run";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);

    // The client takes the display, its runtime folder and the participants from the
    // environment, as the program does under scripts/run.sh.
    setenv("DISPLAY", displayName.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // What the client keeps for its user (the invitation history) goes to the road's folder, not
    // to the data folder of whoever runs the suite.
    const std::string userData = folder + "/data";
    fs::create_directories(userData);
    setenv("XDG_DATA_HOME", userData.c_str(), 1);
    setenv("OVK_DEMO_PARTICIPANTS", std::to_string(options.participants).c_str(), 1);
    // The crash handler writes its dump into the current folder.
    const fs::path previousDir = fs::current_path();
    fs::current_path(folder);
    setAppDir(QString::fromStdString(folder));

    std::cout << "road on display " << displayName << ", service " << serviceUrl << ", folder " << folder
              << std::endl;

    bool bodyRan = false;
    bool gaveUp = false;
    std::string program = testutil::binaryDir() + "/bin/talvane";
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    const int code = runClient(argc, argv, [&](loginframe* frame) {
        QTimer::singleShot(options.giveUpMs, frame, [&gaveUp] {
            gaveUp = true;
            roadGivenUp = true;
            QCoreApplication::exit(3);
        });
        QTimer::singleShot(0, frame, [&, folder] {
            Road road(folder, QString::fromStdString(serviceUrl));
            body(road);
            bodyRan = true;
            if (::testing::Test::HasFailure())
                road.saveScreen(QStringLiteral("failed"));
            QCoreApplication::exit(0);
        });
    });

    fs::current_path(previousDir);
    EXPECT_FALSE(gaveUp) << "the road did not finish within " << options.giveUpMs << " ms";
    EXPECT_TRUE(bodyRan || gaveUp) << "the client ended before the road was walked";
    EXPECT_EQ(code, 0);
    // A service that ends badly fails the road: a sanitizer's report at its end (leaks, or any
    // report under ThreadSanitizer) shows only there.
    const ChildEnd serviceEnd = service.stop(kServiceStopMs);
    const std::string serviceErrors = testutil::readFile(serviceErrPath);
    const std::string serviceProblem = judgeServiceEnd(serviceEnd, serviceErrors, kServiceStopMs);
    EXPECT_EQ(serviceProblem, "") << "the local meeting service's error output:\n" << serviceErrors;
    tray.stop();
    wm.stop();
    xvfb.stop();
}

}  // namespace road
