// Annotating a shared screen with real input: pointer and keys go through the X server (XTest),
// so the window manager stacks, raises and focuses the annotation overlay and the toolbars as it
// does for a user's mouse. The toolbars the user needs (the annotation tools, the screen toolbar
// with 标注 and 停止共享, the float window) stay above the overlay after a stroke and answer a
// real click, text typed on the keyboard lands where the user clicked; Esc and the 标注 button
// end the annotation. Every action goes through the road fixture's hand, and waits (bounded) for
// what the screen must show before it: the toolbar come down and still, the overlay up.
#include "RoadFixture.h"

#include "CTipsMsg.h"
#include "RoomWindow.h"
#include "ScreenToolbar.h"
#include "brelclient.h"
#include "loginframe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

// How long the screen may take to show what a step waits for (a toolbar's slide takes 1.5 s): a
// wait for the machine.
constexpr int kShowMs = road::kScreenShowsMs;

// The horizontal extent of the annotation's red ink in an image; 0 for none.
int redInkWidth(const QImage& image)
{
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return right < 0 ? 0 : right - left + 1;
}

QWidget* overlayShown(road::Road& r)
{
    QWidget* o = r.widget(QStringLiteral("annotationOverlay"));
    return o && o->isVisible() ? o : nullptr;
}

// Whether the X server shows w's window (mapped and exposed), not only Qt's idea that it is
// visible.
bool exposed(QWidget* w)
{
    QWindow* window = w && w->isVisible() ? w->window()->windowHandle() : nullptr;
    return window && window->isExposed();
}

// A stroke across the overlay's middle; the share of the stroke's area the screen changed there.
double strokeAcross(road::Road& r, QWidget* overlay, int dy)
{
    const QPoint from(overlay->width() / 3, overlay->height() / 2 + dy);
    const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + dy + 40);
    const QRect area = QRect(from, to).normalized().adjusted(-10, -10, 10, 10);
    const QRect shown(overlay->mapToGlobal(area.topLeft()), area.size());
    const QImage before = r.grabScreen(shown);
    r.drag(overlay, from, to);
    return r.waitForScreenChange(shown, before, 0.02);
}

// Turns annotation on with a real click on 标注 and waits until the screen shows the overlay with
// the annotation toolbar above it; the overlay, or null.
QWidget* startAnnotating(road::Road& r)
{
    auto* annotate = qobject_cast<QAbstractButton*>(r.widget(QStringLiteral("sc_annotation")));
    if (!annotate || !r.clickOnScreenToolbar(annotate)) {
        std::cout << "标注 on the screen toolbar could not be clicked" << std::endl;
        return nullptr;
    }
    QWidget* overlay = nullptr;
    QWidget* tools = nullptr;
    r.waitFor(
        [&] {
            overlay = overlayShown(r);
            tools = r.widget(QStringLiteral("annotationToolbar"));
            // The overlay takes the keyboard (Esc) and the strokes once the window manager has
            // made it the active window; a press sent before may go to the focus change instead.
            return annotate->isChecked() && overlay && exposed(overlay) && overlay->isActiveWindow() &&
                   exposed(tools) && r.stackedAbove(tools, overlay);
        },
        kShowMs);
    if (!annotate->isChecked())
        std::cout << "标注 is not on after the click" << std::endl;
    return overlay && exposed(overlay) ? overlay : nullptr;
}

// The room with one participant, its desktop shared and the wall moved into the float window;
// false when a step did not come.
bool shareTheDesktop(road::Road& r)
{
    auto fails = [](const char* step) {
        std::cout << "sharing the desktop: " << step << std::endl;
        return false;
    };
    // Every participant has joined and the join notices are gone: the roads judge the annotation,
    // not a notice lying over the stroke's path.
    if (!r.enterRoomWith(4))
        return fails("the room with its participants did not come");
    if (!r.waitFor([&] { return !r.room()->getTipsMsg()->isVisible(); }))
        return fails("the join notices stayed");
    r.settle(500);
    if (!r.startDesktopShare())
        return fails("the share did not start");
    if (!r.waitForWidget(QStringLiteral("floatWidget")))
        return fails("no float window");
    // The screen toolbar and the float window are on the screen before the first click on them.
    if (!r.waitFor([&] {
            return exposed(r.widget(QStringLiteral("floatWidget"))) && exposed(r.room()->getScreenToolbar());
        }, kShowMs))
        return fails("the float window or the screen toolbar is not on the screen");
    return true;
}

// What the user needs on top of the overlay after a stroke: each shows itself on the screen and
// the window manager stacks it above the overlay.
void expectControlsAbove(road::Road& r, QWidget* overlay, const char* when)
{
    SCOPED_TRACE(when);
    const std::pair<const char*, const char*> controls[] = {
        {"annotationToolbar", "the annotation toolbar"},
        {"sharestop", "停止共享 of the screen toolbar"},
        {"floatWidget", "the float window"},
    };
    for (const auto& [name, what] : controls) {
        QWidget* w = r.widget(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << what << " is missing";
        // The window manager restacks after a click on the overlay, as a busy machine lets it.
        EXPECT_TRUE(r.waitFor([&] { return r.stackedAbove(w, overlay); }, kShowMs))
            << what << " lies under the overlay: " << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.waitUntilShown(w, 0.1, nullptr, kShowMs)) << what << " is covered on the screen";
    }
}

TEST(AnnotationRoad, AfterAStrokeTheToolsUndoAndStopSharingStayAboveTheOverlayAndAnswerRealClicks)
{
    // The longest road of the set: on a machine busy with a build it needs more than the default.
    road::RoadOptions options;
    options.giveUpMs = 210000;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        QWidget* overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        r.settle(300);

        EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
        r.settle(500);
        r.saveScreen(QStringLiteral("after-stroke"));
        // Window lists show each of these windows by a title of its own.
        for (const road::TopLevel& t : r.visibleTopLevels()) {
            const QString title = t.title.trimmed();
            EXPECT_FALSE(title.isEmpty() || title == QLatin1String("Form") || title == QLatin1String("Dialog"))
                << t.className.toStdString() << " \"" << t.objectName.toStdString() << "\" is listed as [" << title.toStdString() << "]";
        }
        expectControlsAbove(r, overlay, "after the first stroke");

        // A tool of the annotation toolbar by a real click: the rectangle; its stroke shows.
        QWidget* rectangle = r.widget(QStringLiteral("anno_rectangle"));
        ASSERT_NE(rectangle, nullptr);
        r.click(rectangle);
        EXPECT_TRUE(r.waitFor([&] { return static_cast<QAbstractButton*>(rectangle)->isChecked(); }, kShowMs))
            << "the click did not reach the tool";
        const QPoint from(overlay->width() / 3, overlay->height() / 2 + 150);
        const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + 250);
        const QRect edge(overlay->mapToGlobal(QPoint(from.x() - 6, from.y() + 20)), QSize(12, 60));
        const QImage clean = r.grabScreen(edge);
        r.drag(overlay, from, to);
        EXPECT_GT(r.waitForScreenChange(edge, clean, 0.05), 0.05) << "the rectangle's edge does not show";
        r.saveScreen(QStringLiteral("rectangle"));
        expectControlsAbove(r, overlay, "after the rectangle");

        // Undo by a real click takes the rectangle back.
        r.click(r.widget(QStringLiteral("anno_undo")));
        EXPECT_TRUE(r.waitFor([&] { return road::differingShare(clean, r.grabScreen(edge)) < 0.02; }, kShowMs))
            << "undo left the rectangle";
        r.saveScreen(QStringLiteral("undone"));

        // Text typed on the keyboard where the user clicked with the text tool; an annotation
        // offers no save.
        EXPECT_EQ(r.widget(QStringLiteral("anno_save")), nullptr) << "the annotation toolbar offers a save that saves nothing";
        QWidget* text = r.widget(QStringLiteral("anno_text"));
        ASSERT_NE(text, nullptr);
        r.click(text);
        const QPoint at(overlay->width() / 3, overlay->height() / 2 - 150);
        const QRect written(overlay->mapToGlobal(at), QSize(40, 24));
        // The open field reaches well past two letters; Enter gives that place back to the screen.
        const QRect fieldEnd(overlay->mapToGlobal(at + QPoint(150, 4)), QSize(80, 16));
        const QImage unwritten = r.grabScreen(written);
        const QImage noField = r.grabScreen(fieldEnd);
        r.click(overlay, at);
        for (Qt::Key key : {Qt::Key_H, Qt::Key_I})
            r.key(nullptr, key);
        // The field and its text show while the user types, before Enter.
        EXPECT_GT(r.waitForScreenChange(written, unwritten, 0.05), 0.05) << "the text being typed does not show";
        EXPECT_GT(r.waitForScreenChange(fieldEnd, noField, 0.05), 0.05) << "the open text field does not show";
        r.saveScreen(QStringLiteral("typing"));
        // The text keeps its size when Enter makes a mark of it.
        const QRect line(overlay->mapToGlobal(at - QPoint(4, 6)), QSize(200, 40));
        const int typedWidth = redInkWidth(r.grabScreen(line));
        r.key(nullptr, Qt::Key_Return);
        EXPECT_TRUE(r.waitFor([&] { return road::differingShare(noField, r.grabScreen(fieldEnd)) < 0.02; }, kShowMs))
            << "the closed field's place still shows it";
        EXPECT_GT(r.waitForScreenChange(written, unwritten, 0.05), 0.05) << "the typed text does not show after Enter";
        const int markWidth = redInkWidth(r.grabScreen(line));
        EXPECT_GT(typedWidth, 0) << "no red text while typing";
        EXPECT_NEAR(typedWidth, markWidth, std::max(3, markWidth / 8))
            << "the text is " << typedWidth << " px wide while typed and " << markWidth << " px as a mark";
        r.saveScreen(QStringLiteral("text"));

        // Esc in a second field drops only what is typed there: the annotation goes on and the
        // text kept before stays.
        const QPoint second(at.x(), at.y() + 70);
        const QRect secondWritten(overlay->mapToGlobal(second), QSize(40, 24));
        const QImage beforeSecond = r.grabScreen(secondWritten);
        const QImage keptText = r.grabScreen(written);
        r.click(overlay, second);
        r.key(nullptr, Qt::Key_X);
        EXPECT_GT(r.waitForScreenChange(secondWritten, beforeSecond, 0.05), 0.05) << "the second text does not show";
        r.key(nullptr, Qt::Key_Escape);
        EXPECT_TRUE(r.waitFor([&] { return road::differingShare(beforeSecond, r.grabScreen(secondWritten)) < 0.02; },
                              kShowMs))
            << "Esc left the field or its text on the screen";
        r.settle(300);
        EXPECT_NE(overlayShown(r), nullptr) << "Esc in the text field ended the annotation";
        EXPECT_LT(road::differingShare(keptText, r.grabScreen(written)), 0.02) << "Esc took the kept text away";
        r.saveScreen(QStringLiteral("esc-in-field"));

        // 停止共享 by a real click ends the share and the annotation (the pointer near the toolbar
        // brings it down first, as for the user).
        QWidget* stop = r.widget(QStringLiteral("sharestop"));
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(r.clickOnScreenToolbar(stop)) << "停止共享 on the screen toolbar could not be clicked";
        EXPECT_TRUE(r.waitFor([&] { return !room->isLocalScreenShared(); }, kShowMs))
            << "停止共享 did not stop the share: " << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "the overlay stayed after the share";
        r.saveScreen(QStringLiteral("stopped"));
    });
}

TEST(AnnotationRoad, EscAndTheAnnotateButtonEachEndTheAnnotationAfterAStroke)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        auto* annotate = qobject_cast<QToolButton*>(r.widget(QStringLiteral("sc_annotation")));
        ASSERT_NE(annotate, nullptr);

        // Esc after a stroke.
        QWidget* overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
        r.key(nullptr, Qt::Key_Escape);
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "Esc did not end the annotation";
        EXPECT_FALSE(annotate->isChecked()) << "标注 still shows the annotation on";
        r.saveScreen(QStringLiteral("after-esc"));

        // 标注 again after a stroke: on, then off by a real click.
        overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 did not open the annotation again";
        EXPECT_GT(strokeAcross(r, overlay, 60), 0.02) << "the stroke did not show";
        ASSERT_TRUE(r.clickOnScreenToolbar(annotate)) << "标注 on the screen toolbar could not be clicked";
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "标注 did not end the annotation";
        EXPECT_FALSE(annotate->isChecked());
        r.saveScreen(QStringLiteral("after-annotate-off"));
        EXPECT_TRUE(room->isLocalScreenShared()) << "ending the annotation ended the share";
    });
}

// After Esc has ended an annotation, one click on 停止共享 stops the share.
TEST(AnnotationRoad, OneClickOnStopSharingAfterEscStopsTheShare)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        QWidget* overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
        r.key(nullptr, Qt::Key_Escape);
        ASSERT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "Esc did not end the annotation";
        // The user reads the screen a while: the toolbar's idle time ends and it slides up,
        // leaving its strip with 停止共享 in view, where the user clicks.
        ScreenToolbar* bar = room->getScreenToolbar();
        ASSERT_NE(bar, nullptr);
        // 6 s idle and a slide of 1.5 s, with room to spare on a busy machine.
        ASSERT_TRUE(r.waitFor([&] { return bar->y() < bar->screen()->geometry().y(); }, 12000))
            << "the screen toolbar stayed down";
        QWidget* stop = r.widget(QStringLiteral("sharestop"));
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(r.waitUntilShown(stop, 0.1, nullptr, kShowMs)) << "停止共享 is not on the screen after Esc";
        r.click(stop);
        EXPECT_TRUE(r.waitFor([&] { return !room->isLocalScreenShared(); }, kShowMs))
            << "the first click on 停止共享 did not stop the share: " << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("stopped-after-esc"));
    });
}

// ---- the screen under the overlay ----------------------------------------------------------------

// Another program's window that changes all the time (a white square running over a blue
// field: no red of the pen's in it), at a place of the screen the client's windows leave free;
// stopped with the road.
class MovingWindow
{
    static QString field(const QSize& size)
    {
        // 50 pixels a second: two shots 2.5 s apart find it about 125 pixels on.
        return QStringLiteral("color=c=blue:s=%1x%2:r=25[bg];color=c=white:s=80x80:r=25[fg];"
                              "[bg][fg]overlay=x=mod(t*50\\,%3):y=%4")
            .arg(size.width())
            .arg(size.height())
            .arg(size.width() - 80)
            .arg(size.height() / 4);
    }

public:
    explicit MovingWindow(const QRect& place)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        m_player.setProcessEnvironment(env);
        m_player.start(QStringLiteral("ffplay"),
                       {QStringLiteral("-loglevel"), QStringLiteral("quiet"), QStringLiteral("-an"),
                        QStringLiteral("-noborder"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), field(place.size()),
                        QStringLiteral("-left"), QString::number(place.x()), QStringLiteral("-top"),
                        QString::number(place.y()), QStringLiteral("-window_title"), QStringLiteral("moving")});
    }
    ~MovingWindow()
    {
        m_player.kill();
        m_player.waitForFinished(3000);
    }
    // Whether ffplay started: a wait for the machine.
    bool started() { return m_player.waitForStarted(kShowMs); }

private:
    QProcess m_player;
};

// The screen stays live under the overlay while the user draws: another program's window that
// changes under it keeps changing on the screen between two shots a few seconds apart, strokes
// drawn over that window show above it, and strokes drawn elsewhere stay.
TEST(AnnotationRoad, TheScreenUnderTheOverlayStaysLiveWhileTheUserDraws)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffplay")).isEmpty())
        GTEST_SKIP() << "ffplay (the moving window) is not installed";
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        // Left of the middle, clear of the screen toolbar (top), the float window and the
        // strokes (the middle).
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect place(screen.x() + 60, screen.y() + screen.height() / 4, 320, 240);
        MovingWindow moving(place);
        ASSERT_TRUE(moving.started()) << "ffplay did not start";
        const QRect inner = place.adjusted(20, 20, -20, -20);
        const QImage still = r.grabScreen(inner);
        ASSERT_GT(r.waitForScreenChange(inner, still, 0.05, kShowMs), 0.05) << "the moving window did not show";

        QWidget* overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
        // A stroke across the moving window: the overlay lies above it and takes the press there.
        const QPoint from = overlay->mapFromGlobal(QPoint(inner.left() + 10, inner.center().y()));
        const QPoint to = overlay->mapFromGlobal(QPoint(inner.right() - 10, inner.center().y() + 30));
        r.drag(overlay, from, to);
        const QRect crossed = QRect(overlay->mapToGlobal(from), overlay->mapToGlobal(to)).normalized().adjusted(-4, -4, 4, 4);
        EXPECT_TRUE(r.waitFor([&] { return road::colourShare(r.grabScreen(crossed), qRgb(230, 30, 40), 40) > 0.02; }, kShowMs))
            << "the stroke over the moving window does not show";
        r.saveScreen(QStringLiteral("live-first"));
        const QImage first = r.grabScreen(inner);
        // The moving window runs on (50 pixels a second) as a busy machine lets it.
        const double moved = r.waitForScreenChange(inner, first, 0.05, kShowMs);
        r.saveScreen(QStringLiteral("live-second"));
        EXPECT_GT(moved, 0.05) << "the screen under the overlay stands still";
        // The strokes stay over the moving picture.
        EXPECT_GT(road::colourShare(r.grabScreen(crossed), qRgb(230, 30, 40), 40), 0.02)
            << "the stroke over the moving window went";

        r.key(nullptr, Qt::Key_Escape);
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "Esc did not end the annotation";
    });
}

// ---- quitting after an annotation -------------------------------------------------------------

loginframe* signInFrame()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<loginframe*>(w))
            return f;
    return nullptr;
}

// Quits by the tray's menu as the user does while a meeting runs: the menu opens where a tray
// icon at the screen's bottom right would open it (the road's desktop shows no tray), and its
// 退出 is clicked. True once the client has let go of its lobby and meeting window.
bool quitFromTheTrayMenu(road::Road& r)
{
    loginframe* frame = signInFrame();
    if (!frame || !frame->trayMenu() || !frame->quitAction())
        return false;
    QMenu* menu = frame->trayMenu();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    menu->popup(screen.bottomRight() - QPoint(menu->sizeHint().width() + 20, menu->sizeHint().height() + 20));
    if (!r.waitFor([&] { return menu->isVisible() && exposed(menu); }, kShowMs))
        return false;
    r.click(menu, menu->actionGeometry(frame->quitAction()).center());
    return r.waitFor([&] { return !frame->lobby(); }, kShowMs);
}

// Clicks the leave question's 离开会议 as soon as it shows (the question waits in a loop of its
// own, inside the click on the room's 离开会议).
void leaveWhenAsked(road::Road& r, QTimer& watch)
{
    QObject::connect(&watch, &QTimer::timeout, [&r, &watch] {
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* leave = modal ? modal->findChild<QWidget*>(QStringLiteral("pushButton_leave")) : nullptr;
        if (leave && leave->isVisible() && exposed(leave)) {
            watch.stop();
            r.click(leave);
        }
    });
    watch.start(100);
}

// Share, 标注, a stroke, 标注 again, 停止共享: the annotation came and went.
void annotateOnceAndStopSharing(road::Road& r)
{
    ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
    RoomWindow* room = r.room();
    QWidget* overlay = startAnnotating(r);
    ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
    EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
    ASSERT_TRUE(r.clickOnScreenToolbar(r.widget(QStringLiteral("sc_annotation"))))
        << "标注 on the screen toolbar could not be clicked";
    ASSERT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "标注 did not end the annotation";
    ASSERT_TRUE(r.clickOnScreenToolbar(r.widget(QStringLiteral("sharestop"))))
        << "停止共享 on the screen toolbar could not be clicked";
    ASSERT_TRUE(r.waitFor([&] { return !room->isLocalScreenShared() && room->isVisible(); }, kShowMs))
        << "停止共享 did not stop the share: " << r.describeTopLevels().toStdString();
    r.settle(500);
}

// Each of these ends with the client's quit; the fixture then checks that the client's run ends
// with 0, and the test process (the client) lives through its end: a crash in the destruction of
// the meeting window kills it.
TEST(AnnotationRoad, QuittingInTheRoomAfterAnAnnotationEndsTheProgramCleanly)
{
    road::runRoad([](road::Road& r) {
        annotateOnceAndStopSharing(r);
        if (::testing::Test::HasFatalFailure())
            return;
        r.saveScreen(QStringLiteral("before-quit"));
        ASSERT_TRUE(quitFromTheTrayMenu(r)) << r.describeTopLevels().toStdString();
    });
}

TEST(AnnotationRoad, QuittingFromTheLobbyAfterAnAnnotationEndsTheProgramCleanly)
{
    road::runRoad([](road::Road& r) {
        annotateOnceAndStopSharing(r);
        if (::testing::Test::HasFatalFailure())
            return;
        RoomWindow* room = r.room();
        QPointer<QWidget> meeting = room->window();
        // 离开会议 on the room's toolbar, which shows while the pointer moves over the room.
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* exit = r.waitForWidget(QStringLiteral("room_exit"), kShowMs);
        ASSERT_NE(exit, nullptr) << r.describeTopLevels().toStdString();
        QTimer watch;
        leaveWhenAsked(r, watch);
        r.click(exit);
        loginframe* frame = signInFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(r.waitFor([&] { return !meeting && frame->lobby() && frame->lobby()->isVisible(); }, 15000))
            << "the room did not give way to the lobby: " << r.describeTopLevels().toStdString();
        r.settle(500);
        // The ▾ beside the name → 退出.
        ASSERT_TRUE(r.choose(r.waitForWidget(QStringLiteral("toolButton_user")), QStringLiteral("退出")));
        EXPECT_TRUE(r.waitFor([&] { return !frame->lobby(); }, kShowMs)) << "退出 did not quit";
    });
}

TEST(AnnotationRoad, QuittingWhileAnnotatingEndsTheProgramCleanly)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        QWidget* overlay = startAnnotating(r);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        EXPECT_GT(strokeAcross(r, overlay, 0), 0.02) << "the stroke did not show";
        r.saveScreen(QStringLiteral("annotating-before-quit"));
        ASSERT_TRUE(quitFromTheTrayMenu(r)) << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, kShowMs)) << "the annotation outlived the quit";
    });
}

}  // namespace
