#pragma once
// The road tests' shared fixture: each road runs the client's real start-up (runClient, as the
// program's main does) on an X display of its own (Xvfb with a window manager), against the local
// meeting service started as a program on a free port, with the client's data in a temporary
// folder. The road's body runs inside the client's event loop and acts as a user would: the
// widgets are found by object name, and the pointer and the keyboard act on them through the X
// server (XTest) at the place where the screen shows them, so that whatever window lies there
// takes the click, and the window manager focuses, raises and stacks windows as for a user; each
// action waits (bounded) until the client has the events. It judges what the screen shows:
// pixels grabbed from the display, the visible top-level windows and their places.
//
// One road per process: the client's process-wide objects (web-service worker, engine) live
// once. CTest runs each TEST of a road program on its own (gtest_discover_tests).
//
// Environment:
//   ROAD_DISPLAYS   "first-last" X display numbers the fixture may take (e.g. "45-49"); without
//                   it Xvfb picks a free one itself (-displayfd).
//   ROAD_KEEP       when set, the temporary folder (client log, recordings, screenshots) is kept.
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <qnamespace.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QObject;
class QWidget;
class RoomWindow;

namespace road {

class RealInput;

// How long the screen may take to show what the client did: a repaint, a window the window manager
// maps, places, stacks or focuses, a menu coming up. A wait for the machine, bounded generously for
// a loaded one (other builds and tests beside the road); a wait ends as soon as the screen shows it.
constexpr int kScreenShowsMs = 20000;

struct RoadOptions {
    // Simulated participants who join the room one after another (OVK_DEMO_PARTICIPANTS).
    int participants = 3;
    // The screen of the display.
    int screenWidth = 1600;
    int screenHeight = 900;
    // The whole road, start-up included, gives up after this long (the test fails).
    int giveUpMs = 150000;
    // Keys of custom/setting.ini set before the client starts ("recordType" = "1": the user
    // chose meeting recordings in the settings earlier).
    std::vector<std::pair<std::string, std::string>> settings;
    // A system tray on the desktop (the tray host trayer, started before the client); the road is
    // skipped where trayer is not installed.
    bool trayHost = false;
};

// One visible top-level window as the screen shows it.
struct TopLevel {
    QWidget* widget = nullptr;
    QString objectName;
    QString className;
    QString title;
    QRect frame;  // frame geometry in screen coordinates
};

class Road
{
public:
    // Acts on the display the client runs on ($DISPLAY, which runRoad sets to its own).
    explicit Road(const std::string& folder, const QString& serviceUrl = QString());
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // The temporary folder the client's data (custom/), log and recordings live in.
    const std::string& folder() const { return m_folder; }
    // The local meeting service's address, as the road put it into the client's settings.
    const QString& serviceUrl() const { return m_serviceUrl; }
    // Copies the client's record folder (custom/Quarnets) to `to`, so that a road can judge its
    // recordings after its own folder is gone; "" when copied, otherwise why not.
    std::string keepRecordFolder(const std::string& to) const;

    // Spins the event loop until pred holds or timeoutMs passed; pred's last value, looked at
    // once more after the events that came by the deadline are handled.
    bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000);
    // Lets the event loop run for ms (for pictures that need frames to arrive).
    void settle(int ms);
    // Grabs `area` of the screen until more than `share` of it differs from `before` (a busy
    // machine can take a while to show a change) or timeoutMs passed; the last share seen.
    double waitForScreenChange(const QRect& area, const QImage& before, double share,
                               int timeoutMs = kScreenShowsMs);
    // Grabs `area` of the screen until two grabs a moment apart agree, so that a picture judged
    // later is not one the client was still painting; the last grab (after timeoutMs, whatever
    // it showed).
    QImage grabSteady(const QRect& area, int timeoutMs = kScreenShowsMs);

    // The first widget with that object name: a visible one before a hidden one; null when none.
    QWidget* widget(const QString& objectName) const;
    template <typename T>
    T* find(const QString& objectName) const { return qobject_cast<T*>(widget(objectName)); }
    // Waits until a visible widget with that object name exists; null when none came.
    QWidget* waitForWidget(const QString& objectName, int timeoutMs = 15000);
    // Waits until the window manager has mapped w's window and the client knows where it is:
    // Qt's place of the window is the X server's. A window the client has just shown is not on
    // the screen yet, and until the window manager's answer comes Qt may take another place for
    // it, so that a road judging where it lies waits for this first. A wait for the machine
    // (kScreenShowsMs); says in the test log when it did not come, and false then.
    bool waitUntilPlaced(QWidget* w);
    // The room window once it shows.
    RoomWindow* room() const;
    // The window of the client's tray icon once the tray host has taken it in; null before.
    QWidget* trayIconWindow() const;

    // The pointer and the keyboard, through the X server. A widget acted on must be shown on
    // the screen (a road that aims at a hidden or off-screen widget fails); what the screen shows
    // at that place takes the events, be it w or a window over it (shownOnScreen tells which).
    // Each returns once the client has the events, or a bounded wait has passed when they went
    // to another program's window.
    //
    // A click of button on w at pos (its centre by default): the pointer moves there and rests
    // until w holds still (a toolbar that slides in under the pointer), then presses and
    // releases; never taken for a double click with the click before.
    void click(QWidget* w, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton);
    // Two clicks of the left button on w at pos (its centre by default) in quick succession.
    void doubleClick(QWidget* w, QPoint pos = QPoint(-1, -1));
    // A drag with the left button from one point of w to another, in ten moves, as a hand draws.
    void drag(QWidget* w, QPoint from, QPoint to);
    // Moves the pointer over w (at pos, its centre by default) and a little within it.
    void hover(QWidget* w, QPoint pos = QPoint(-1, -1));
    // Types text into w, one key after another, after a click into w unless it has the keyboard
    // focus already (the click lands at its right end, so that the text goes after what w holds).
    // Characters no key gives (Chinese) are typed on a key bound to them for the moment.
    void type(QWidget* w, const QString& text);
    // Presses and releases key with modifiers held (Qt::Key_Escape, Qt::Key_Return, ...): into w
    // as type() does, or, when w is null, to whatever window has the keyboard focus.
    void key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Opens the menu that a click of button on opener shows and clicks its entry whose text (as
    // shown, without the & of a shortcut) is entry, as a user picks it; true once clicked. When
    // no menu or no such enabled entry shows, the road fails (a menu without it is closed with
    // Esc).
    bool choose(QWidget* opener, const QString& entry, Qt::MouseButton button = Qt::LeftButton);
    // Clicks the button with text `text` (or, for a button that shows a picture of its words,
    // with that object name) of the modal window the next action opens, as soon as it shows
    // (within timeoutMs): for a question that an action asks inside its own loop, from which the
    // action's click returns only once the question is answered. Called before that action; says
    // in the test log when no such button came.
    void clickWhenShown(const QString& text, int timeoutMs = 15000);

    // The whole screen as the display shows it, or a part of it (screen coordinates).
    QImage grabScreen() const;
    QImage grabScreen(const QRect& rect) const;
    // Saves a screen shot in the road's folder under name (.png) and says where in the test log.
    QString saveScreen(const QString& name) const;
    // Whether the window manager stacks upper's window above lower's (both shown); false when
    // either is not among the windows it manages.
    bool stackedAbove(QWidget* upper, QWidget* lower) const;
    // The visible top-level windows, in the order Qt keeps them.
    QList<TopLevel> visibleTopLevels() const;
    // The top-level window titles, for failure messages.
    QString describeTopLevels() const;

    // Whether the screen at w's place shows w itself: painting w over the grabbed pixels of its
    // rectangle leaves them as they were (no other window lies over it). maxDiffShare is the share of pixels
    // that may differ (a hover highlight, a blinking caret).
    bool shownOnScreen(QWidget* w, double maxDiffShare = 0.1) const;
    // Waits until the screen shows w itself (shownOnScreen) and `also`, when given, holds too (a
    // test of the pixels there): what the client has just drawn reaches the screen when a busy
    // machine lets it. False when it did not come within timeoutMs; the test log then says how
    // much of w the screen showed otherwise.
    bool waitUntilShown(QWidget* w, double maxDiffShare = 0.1, const std::function<bool()>& also = nullptr,
                        int timeoutMs = kScreenShowsMs);
    // For a widget that is up for a time of its own (a tip's seconds): waits until the screen
    // shows it (true) or it goes (false), so that it is judged within its life however late a
    // busy machine paints it. Bounded by timeoutMs too, for one that never goes.
    bool shownWhileUp(QWidget* w, double maxDiffShare = 0.1, int timeoutMs = kScreenShowsMs);

    // The README's way in: 登录 on the first window, the demo account, 登录; true once the lobby
    // shows.
    bool signIn(const QString& account = QStringLiteral("demo@talvane.test"),
                const QString& password = QStringLiteral("demo1234"));
    // 视频会议 in the lobby; true once the room window shows and has joined.
    bool openOwnRoom();
    // 共享 → 共享桌面 → the first screen in the picker → 共享屏幕; true once the room shares it.
    bool startDesktopShare();
    // Clicks button on the screen toolbar of a share with the real pointer: a button of its
    // upper row once the toolbar is down and still, a button of its strip (停止共享) where it
    // shows; false (the road told why) when the toolbar did not come down or the hand could not
    // aim at the button, so that nothing was clicked.
    bool clickOnScreenToolbar(QWidget* button);
    // 停止共享 on the screen toolbar; true once the share ended and the room shows again.
    bool stopDesktopShare();
    // Both, then waits until n participants (the user included) are in the room.
    bool enterRoomWith(int participants);
    // Makes the simulated participants in the room silent (their levels stay within the
    // simulation's jitter, below what the host's voice activation counts as a voice), so that it
    // gives the room's centre (the lecturer) to none of them meanwhile: the wall's tiles stay where
    // they are. False when the room has no participants to ask or one could not be silenced.
    bool silenceParticipants();

private:
    // Whether w can be acted on (shown, and the display takes input); fails the road otherwise.
    bool actionable(QWidget* w, const char* action);
    // Moves the pointer to pos of w and lets it rest until w holds still there; the screen point
    // reached, false (and the road failed) when w does not come to rest on the screen.
    bool aim(QWidget* w, QPoint pos, QPoint& at);
    // Says in the test log when what the screen shows at `at` is not w (nor inside it): the
    // events meant for w go there.
    void reportCover(QWidget* w, QPoint at, const char* action) const;
    // Clicks button `times` times in quick succession on w at pos (its centre by default); false
    // (and the road failed) when w could not be acted on or aimed at, so nothing was clicked.
    bool clickTimes(QWidget* w, QPoint pos, Qt::MouseButton button, int times, const char* action);
    // Sends away a tip of the client's that the screen shows at `at`, and waits until it is gone.
    void sendTipAwayFrom(QPoint at);
    // Brings the screen toolbar down by moves over its strip until it stands still, then moves the
    // pointer onto the middle of rest, a button of its upper row, for a click that follows at once.
    bool bringScreenToolbarDown(QWidget* rest);
    // Gives w the keyboard focus by a click unless it has it.
    void focusByClick(QWidget* w);
    // The share of w's pixels that the screen shows otherwise than w paints them (1 when w is not
    // shown); the two pictures compared when asked.
    double differsOnScreen(QWidget* w, QImage* onScreen = nullptr, QImage* own = nullptr) const;

    std::string m_folder;
    QString m_serviceUrl;
    std::unique_ptr<RealInput> m_input;
    // Parent of the watches clickWhenShown leaves behind: they go with the road.
    std::unique_ptr<QObject> m_watches;
};

// How a program the road started ended: whether its end was seen, its wait status, and whether
// it had to be killed after its SIGTERM went unheeded.
struct ChildEnd
{
    bool waited = false;
    int status = 0;
    bool killed = false;
};
// The road's judgement of the local meeting service's end after the road's SIGTERM (stopMs the
// time it was given): "" when it exited 0 by itself and its error output holds no sanitizer
// report; otherwise what went wrong.
std::string judgeServiceEnd(const ChildEnd& end, const std::string& errorOutput, int stopMs);

// Runs body in the client's real start-up on a display of its own and takes everything down
// afterwards. Marks the test skipped (with the reason) when Xvfb or the window manager is
// missing; fails it when the client or the service does not start, or the road outlives
// giveUpMs, or when the local meeting service ends badly (judgeServiceEnd).
void runRoad(const RoadOptions& options, const std::function<void(Road&)>& body);
inline void runRoad(const std::function<void(Road&)>& body) { runRoad(RoadOptions(), body); }

// Share of pixels of image that differ from its most common colour by more than tolerance in a
// channel: 0 for a blank picture.
double nonUniformShare(const QImage& image, int tolerance = 24);
// Share of pixels that differ by more than tolerance in a channel between two pictures of the
// same size (1 when the sizes differ).
double differingShare(const QImage& a, const QImage& b, int tolerance = 24);
// Share of pixels near the colour c (within tolerance in each channel).
double colourShare(const QImage& image, QRgb c, int tolerance = 24);

// The meeting recording a road kept (a .kpx in a MIX_ folder of the record folder it copied),
// converted to MP4 by the Kelpin program as a user would: the MP4's path, or why there is none.
struct ConvertedRecording
{
    std::string mp4;
    std::string error;
};
ConvertedRecording convertKeptRecording(const std::string& recordFolder);

}  // namespace road
