// The road of a meeting link handed to the link launcher from the build's own folder: the client
// program runs on its own (signed in to the local meeting service, sitting in the lobby), and
// bin/Druvel, given a link, finds it by the name the build wrote into bin/ProgramName.txt and
// hands the link over through the client's launch socket; the client joins the room the link
// names. Judged by the screen: the client's room window comes up only after the link.
//
// The road's display, window manager and meeting service are the fixture's. The client the
// fixture runs inside the road's own process cannot be found by a launcher that looks for the
// client's program among the running processes, so this road starts the program itself and puts
// the fixture's sign-in window away. The program and the launcher are the build's own files
// (hard links beside the road's copy of custom/, so that the build's folder and settings stay as
// they are); the user signed in before with automatic sign-in, as the program remembers it.
#include "RoadFixture.h"

#include "CSerializeUserData.h"
#include "test_util.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Waits for the machine: the program's start and sign-in against the local service, and the
// launcher's run; generous for a loaded machine.
constexpr int kSignInMs = 60000;
constexpr int kLauncherMs = 20000;
// The join the link asks for, once handed over: a wait for the machine as well.
constexpr int kJoinMs = 45000;
// How long a window that must not come is looked for.
constexpr int kNoWindowMs = 2000;
// Share of the room window's pixels off its ground colour once it shows the room.
constexpr double kRoomShownShare = 0.05;
// The demo account's own room, which its link names (no meeting password).
const QString kRoom = QStringLiteral("800100");

// One top-level window the window manager lists.
struct XWindow {
    unsigned pid = 0;
    QString title;
    QRect rect;  // in screen coordinates
    bool viewable = false;
};

// The windows the window manager lists on $DISPLAY, from the bottom of its stack to the top
// (_NET_CLIENT_LIST_STACKING), with the process that made each (_NET_WM_PID) and its title
// (_NET_WM_NAME).
std::vector<XWindow> managedWindows()
{
    std::vector<XWindow> out;
    xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return out;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    const xcb_atom_t clientList = atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t wmPid = atom("_NET_WM_PID");
    const xcb_atom_t wmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto property = [c](xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1 << 16), nullptr);
        QByteArray bytes;
        if (reply) {
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
            free(reply);
        }
        return bytes;
    };
    const QByteArray list = property(root, clientList, XCB_ATOM_WINDOW);
    for (int i = 0; i + int(sizeof(xcb_window_t)) <= list.size(); i += int(sizeof(xcb_window_t))) {
        xcb_window_t w = 0;
        std::memcpy(&w, list.constData() + i, sizeof w);
        XWindow win;
        const QByteArray pid = property(w, wmPid, XCB_ATOM_CARDINAL);
        if (pid.size() >= 4)
            std::memcpy(&win.pid, pid.constData(), 4);
        win.title = QString::fromUtf8(property(w, wmName, utf8));
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        if (g && at)
            win.rect = QRect(at->dst_x, at->dst_y, g->width, g->height);
        free(g);
        free(at);
        xcb_get_window_attributes_reply_t* attrs =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        win.viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attrs);
        out.push_back(win);
    }
    xcb_disconnect(c);
    return out;
}

// The client's room window, as the screen shows it: a viewable window of the program titled
// with the room number (会议号 and the number, grouped by dashes); an empty window when none.
// `uncovered` tells whether no viewable window lies over it (the join's wait is over).
XWindow roomWindowOf(qint64 pid, const QString& roomId, bool* uncovered = nullptr)
{
    const std::vector<XWindow> windows = managedWindows();
    for (size_t i = 0; i < windows.size(); ++i) {
        const XWindow& w = windows[i];
        QString digits = w.title;
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        if (w.pid != pid || !w.viewable || !w.title.startsWith(QStringLiteral("会议号")) || !digits.startsWith(roomId))
            continue;
        if (uncovered) {
            *uncovered = true;
            for (size_t above = i + 1; above < windows.size(); ++above)
                if (windows[above].viewable && windows[above].rect.intersects(w.rect))
                    *uncovered = false;
        }
        return w;
    }
    return XWindow();
}

QString describeWindows()
{
    QStringList lines;
    for (const XWindow& w : managedWindows())
        lines << QStringLiteral("%1 \"%2\" %3,%4 %5x%6%7")
                     .arg(w.pid)
                     .arg(w.title)
                     .arg(w.rect.x())
                     .arg(w.rect.y())
                     .arg(w.rect.width())
                     .arg(w.rect.height())
                     .arg(w.viewable ? "" : " (not viewable)");
    return lines.join("; ");
}

// The build's file at `to`: a hard link (the same file), or a copy where the folders' file
// systems differ.
bool placeBuildFile(const fs::path& from, const fs::path& to, std::string& why)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec)
        return true;
    if (fs::copy_file(from, to, ec))
        return true;
    why = "cannot place " + from.string() + " at " + to.string() + ": " + ec.message();
    return false;
}

// The whole text of the program's log files (custom/logs) in folder.
QString logText(const QString& folder)
{
    QString text;
    QDir logs(folder + "/custom/logs");
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// Ends the program the road started, when it still runs.
void endProgram(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(3000)) {
        program.kill();
        program.waitForFinished(3000);
    }
}

}  // namespace

// A link handed to bin/Druvel while the client runs signed in: the launcher finds the running
// client by the name in bin/ProgramName.txt and hands the link over; the client joins the room of
// the link (the demo account's 800100), and its room window shows.
TEST(DruvelRoad, ALinkGivenToTheLauncherFromBinJoinsTheRunningClientToTheRoom)
{
    road::RoadOptions options;
    options.participants = 2;
    road::runRoad(options, [](road::Road& road) {
        // The fixture's own client stays out of the way: its sign-in window goes.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();

        const fs::path bin = fs::path(testutil::binaryDir()) / "bin";
        const fs::path app = fs::path(road.folder()) / "program";
        fs::create_directories(app);
        std::string why;
        for (const char* file : {"talvane", "Druvel", "ProgramName.txt"})
            ASSERT_TRUE(placeBuildFile(bin / file, app / file, why)) << why;
        ASSERT_EQ(testutil::readFile((bin / "ProgramName.txt").string()), "talvane\n")
            << "the build names its client program beside the launcher";
        // The road's custom/ (the service's address in its settings), with automatic sign-in on.
        std::error_code ec;
        fs::copy(fs::path(road.folder()) / "custom", app / "custom", fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::remove_all(app / "custom" / "logs", ec);
        const std::string ini = (app / "custom" / "setting.ini").string();
        std::string settings = testutil::readFile(ini);
        const size_t autoLogin = settings.find("isAutoLogin=0");
        ASSERT_NE(autoLogin, std::string::npos);
        settings.replace(autoLogin, std::strlen("isAutoLogin=0"), "isAutoLogin=1");
        ASSERT_TRUE(testutil::writeFile(ini, settings));
        // What the program remembers of a user who signed in with automatic sign-in.
        CSerializeUserData remembered;
        remembered.account = QStringLiteral("demo@talvane.test");
        remembered.password = QStringLiteral("demo1234");
        remembered.setKeepPassword(true);
        const std::string keep = (app / "ikeep.data").string();
        ASSERT_TRUE(testutil::writeFile(keep, remembered.toBytes().toStdString()));
        chmod(keep.c_str(), 0600);
        // The program's and the launcher's runtime folder (launch socket, single-instance lock).
        const fs::path runtime = app / "run";
        fs::create_directories(runtime);
        chmod(runtime.c_str(), 0700);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        const QString folder = QString::fromStdString(app.string());

        QProcess client;
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(folder);
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(folder + "/talvane", QStringList());
        ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();
        const qint64 pid = client.processId();

        // Signed in: the program's log says the engine started with the account's token.
        const bool signedIn = road.waitFor(
            [&] { return client.state() == QProcess::Running && logText(folder).contains("init engine success!"); },
            kSignInMs);
        if (!signedIn) {
            endProgram(client);
            FAIL() << "the program did not sign in within " << kSignInMs << " ms; its log:\n"
                   << logText(folder).right(3000).toStdString();
        }
        road.settle(kNoWindowMs);
        EXPECT_TRUE(roomWindowOf(pid, kRoom).title.isEmpty()) << "a room before the link: " << describeWindows().toStdString();

        // The launcher from the program's folder, as the link's handler runs it.
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(folder);
        launcher.start(folder + "/Druvel", QStringList{"talvanemeet://id=" + kRoom + "&name=Linked/"});
        const bool ended = launcher.waitForFinished(kLauncherMs);
        const QString said = QString::fromLocal8Bit(launcher.readAllStandardOutput());
        EXPECT_TRUE(ended) << "the launcher did not end";
        EXPECT_EQ(launcher.exitCode(), 0);
        EXPECT_TRUE(said.contains(QStringLiteral("talvane正在运行"))) << said.toStdString();
        EXPECT_TRUE(said.contains("put in id=" + kRoom + "&name=Linked")) << said.toStdString();

        // Joined: the room window shows with nothing over it (the join's wait has gone), and it
        // shows the room (its wall and toolbar), not an empty frame.
        bool uncovered = false;
        const bool joined = road.waitFor(
            [&] {
                const XWindow room = roomWindowOf(pid, kRoom, &uncovered);
                return !room.title.isEmpty() && uncovered &&
                       road::nonUniformShare(road.grabScreen(room.rect)) > kRoomShownShare;
            },
            kJoinMs);
        road.saveScreen(QStringLiteral("druvel-link"));
        EXPECT_TRUE(joined) << "the client's room did not show after the link (covered: " << !uncovered
                            << "): " << describeWindows().toStdString();
        EXPECT_EQ(client.state(), QProcess::Running) << "the client ended";
        endProgram(client);
    });
}
