// Annotating a shared screen with real input: pointer and keys go through the X server (XTest),
// so the window manager stacks, raises and focuses the annotation overlay and the toolbars as it
// does for a user's mouse. The toolbars the user needs (the annotation tools, the screen toolbar
// with 标注 and 停止共享, the float window) stay above the overlay after a stroke and answer a
// real click, text typed on the keyboard lands where the user clicked; Esc and the 标注 button
// end the annotation.
#include "RoadFixture.h"

#include "RoomWindow.h"
#include "ScreenToolbar.h"

#include <QAbstractButton>
#include <QScreen>
#include <QToolButton>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <iostream>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kLeftButton = 1;
constexpr uint32_t kEscapeKeysym = 0xff1b;
constexpr uint32_t kReturnKeysym = 0xff0d;
constexpr uint32_t kLetterH = 0x68;
constexpr uint32_t kLetterI = 0x69;

// The road's own X client that drives the pointer and the keyboard through XTest, as a user's
// hands would, and reads the window manager's stacking list. Every step waits until the server
// carried it out and lets the client's event loop take the events.
class RealInput
{
public:
    explicit RealInput(road::Road& road)
        : m_road(road)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_c, &xcb_test_id);
        m_ok = xtest && xtest->present;
    }
    ~RealInput()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }
    RealInput(const RealInput&) = delete;
    RealInput& operator=(const RealInput&) = delete;

    bool ok() const { return m_ok; }

    void moveTo(QPoint global)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(global.x()),
                            int16_t(global.y()), 0);
        step(30);
    }
    // The pointer glides to `to` in a few moves, as a hand moves it (enter and leave events on
    // the way), and rests there.
    void glideTo(QPoint to)
    {
        const QPoint from = pointer();
        for (int i = 1; i <= 4; ++i)
            moveTo(from + (to - from) * i / 4);
        step(80);
    }
    void button(bool down)
    {
        xcb_test_fake_input(m_c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, kLeftButton, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        step(60);
    }
    // A left click at the middle of w as the screen shows it (or at pos inside it).
    void click(QWidget* w, QPoint pos = QPoint(-1, -1))
    {
        if (!w)
            return;
        if (pos == QPoint(-1, -1))
            pos = w->rect().center();
        glideTo(w->mapToGlobal(pos));
        button(true);
        button(false);
        step(150);
    }
    // A stroke with the left button held from one point of w to another.
    void drag(QWidget* w, QPoint from, QPoint to)
    {
        glideTo(w->mapToGlobal(from));
        button(true);
        for (int i = 1; i <= 12; ++i)
            moveTo(w->mapToGlobal(from + (to - from) * i / 12));
        button(false);
        step(150);
    }
    void key(uint32_t keysym)
    {
        const uint8_t code = keycodeOf(keysym);
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        step(30);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        step(150);
    }
    QPoint pointer()
    {
        auto* p = xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, m_root), nullptr);
        const QPoint at = p ? QPoint(p->root_x, p->root_y) : QPoint();
        std::free(p);
        return at;
    }
    // The managed windows from bottom to top as the window manager stacks them
    // (_NET_CLIENT_LIST_STACKING).
    std::vector<xcb_window_t> stacking()
    {
        std::vector<xcb_window_t> order;
        static const char kName[] = "_NET_CLIENT_LIST_STACKING";
        auto* atom = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 1, sizeof kName - 1, kName), nullptr);
        if (!atom)
            return order;
        auto* prop = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, m_root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        std::free(atom);
        if (prop && prop->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(prop));
            order.assign(ids, ids + xcb_get_property_value_length(prop) / 4);
        }
        std::free(prop);
        return order;
    }

private:
    void step(int ms)
    {
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        m_road.settle(ms);
    }
    uint8_t keycodeOf(uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, uint8_t(count)), nullptr);
        uint8_t found = 0;
        if (map) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
                if (syms[i] == keysym)
                    found = uint8_t(setup->min_keycode + i / map->keysyms_per_keycode);
        }
        std::free(map);
        return found;
    }

    road::Road& m_road;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

QRect onScreen(QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Whether the window manager stacks `upper` above `lower` (both shown top-level widgets).
bool stackedAbove(RealInput& input, QWidget* upper, QWidget* lower)
{
    const std::vector<xcb_window_t> order = input.stacking();
    int up = -1;
    int low = -1;
    for (int i = 0; i < int(order.size()); ++i) {
        if (order[i] == xcb_window_t(upper->window()->winId()))
            up = i;
        if (order[i] == xcb_window_t(lower->window()->winId()))
            low = i;
    }
    return up >= 0 && low >= 0 && up > low;
}

QWidget* overlayShown(road::Road& r)
{
    QWidget* o = r.widget(QStringLiteral("annotationOverlay"));
    return o && o->isVisible() ? o : nullptr;
}

// Brings the screen toolbar down with the real pointer over its bottom strip, then waits until
// 标注 lies whole on the screen and the toolbar stands still. The toolbar slides up again after a
// few idle seconds, so the pointer goes to the strip again where it stands then.
bool bringScreenToolbarDown(road::Road& r, RealInput& input, ScreenToolbar* bar)
{
    QWidget* stop = r.widget(QStringLiteral("sharestop"));
    QWidget* annotate = r.widget(QStringLiteral("sc_annotation"));
    if (!stop || !annotate)
        return false;
    QRect last;
    auto downAndStill = [&] {
        const QRect now = onScreen(annotate);
        const bool still = now == last;
        last = now;
        r.settle(60);
        return bar->isVisible() && now.top() >= 0 && still;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        input.glideTo(stop->mapToGlobal(stop->rect().center()) + QPoint(0, 4));
        input.glideTo(stop->mapToGlobal(stop->rect().center()));
        if (r.waitFor(downAndStill, 3000))
            return true;
    }
    std::cout << "the screen toolbar did not come down: 标注 at " << last.x() << "," << last.y() << std::endl;
    return false;
}

// A stroke across the overlay's middle; the share of the stroke's area the screen changed there.
double strokeAcross(road::Road& r, RealInput& input, QWidget* overlay, int dy)
{
    const QPoint from(overlay->width() / 3, overlay->height() / 2 + dy);
    const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + dy + 40);
    const QRect area = QRect(from, to).normalized().adjusted(-10, -10, 10, 10);
    const QRect shown(overlay->mapToGlobal(area.topLeft()), area.size());
    const QImage before = r.grabScreen(shown);
    input.drag(overlay, from, to);
    return r.waitForScreenChange(shown, before, 0.02);
}

// Starts the share and turns annotation on with a real click on 标注; the overlay, or null.
QWidget* startAnnotating(road::Road& r, RealInput& input)
{
    RoomWindow* room = r.room();
    ScreenToolbar* bar = room->getScreenToolbar();
    if (!bar || !bringScreenToolbarDown(r, input, bar))
        return nullptr;
    input.click(r.widget(QStringLiteral("sc_annotation")));
    r.waitForWidget(QStringLiteral("annotationToolbar"), 5000);
    return r.waitForWidget(QStringLiteral("annotationOverlay"), 5000);
}

// The room with one participant, its desktop shared and the wall moved into the float window;
// false when a step did not come.
bool shareTheDesktop(road::Road& r)
{
    if (!r.enterRoomWith(2))
        return false;
    r.settle(500);
    if (!r.startDesktopShare() || !r.waitForWidget(QStringLiteral("floatWidget")))
        return false;
    r.settle(800);
    return true;
}

// What the user needs on top of the overlay after a stroke: each shows itself on the screen and
// the window manager stacks it above the overlay.
void expectControlsAbove(road::Road& r, RealInput& input, QWidget* overlay, const char* when)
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
        EXPECT_TRUE(stackedAbove(input, w, overlay)) << what << " lies under the overlay: "
                                                      << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.shownOnScreen(w)) << what << " is covered on the screen";
    }
}

TEST(AnnotationRoad, AfterAStrokeTheToolsUndoAndStopSharingStayAboveTheOverlayAndAnswerRealClicks)
{
    road::runRoad([](road::Road& r) {
        RealInput input(r);
        ASSERT_TRUE(input.ok()) << "no XTest on the road's display";
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        QWidget* overlay = startAnnotating(r, input);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        r.settle(300);

        EXPECT_GT(strokeAcross(r, input, overlay, 0), 0.02) << "the stroke did not show";
        r.settle(500);
        r.saveScreen(QStringLiteral("after-stroke"));
        // Window lists show each of these windows by a title of its own.
        for (const road::TopLevel& t : r.visibleTopLevels()) {
            const QString title = t.title.trimmed();
            EXPECT_FALSE(title.isEmpty() || title == QLatin1String("Form") || title == QLatin1String("Dialog"))
                << t.className.toStdString() << " \"" << t.objectName.toStdString() << "\" is listed as [" << title.toStdString() << "]";
        }
        expectControlsAbove(r, input, overlay, "after the first stroke");

        // A tool of the annotation toolbar by a real click: the rectangle; its stroke shows.
        QWidget* rectangle = r.widget(QStringLiteral("anno_rectangle"));
        ASSERT_NE(rectangle, nullptr);
        input.click(rectangle);
        EXPECT_TRUE(static_cast<QAbstractButton*>(rectangle)->isChecked()) << "the click did not reach the tool";
        const QPoint from(overlay->width() / 3, overlay->height() / 2 + 150);
        const QPoint to(overlay->width() * 2 / 3, overlay->height() / 2 + 250);
        const QRect edge(overlay->mapToGlobal(QPoint(from.x() - 6, from.y() + 20)), QSize(12, 60));
        const QImage clean = r.grabScreen(edge);
        input.drag(overlay, from, to);
        EXPECT_GT(r.waitForScreenChange(edge, clean, 0.05), 0.05) << "the rectangle's edge does not show";
        r.saveScreen(QStringLiteral("rectangle"));
        expectControlsAbove(r, input, overlay, "after the rectangle");

        // Undo by a real click takes the rectangle back.
        input.click(r.widget(QStringLiteral("anno_undo")));
        EXPECT_TRUE(r.waitFor([&] { return road::differingShare(clean, r.grabScreen(edge)) < 0.02; }, 3000))
            << "undo left the rectangle";
        r.saveScreen(QStringLiteral("undone"));

        // Text typed on the keyboard where the user clicked with the text tool; an annotation
        // offers no save.
        EXPECT_EQ(r.widget(QStringLiteral("anno_save")), nullptr) << "the annotation toolbar offers a save that saves nothing";
        QWidget* text = r.widget(QStringLiteral("anno_text"));
        ASSERT_NE(text, nullptr);
        input.click(text);
        const QPoint at(overlay->width() / 3, overlay->height() / 2 - 150);
        const QRect written(overlay->mapToGlobal(at), QSize(40, 24));
        const QImage unwritten = r.grabScreen(written);
        input.click(overlay, at);
        for (uint32_t keysym : {kLetterH, kLetterI, kReturnKeysym})
            input.key(keysym);
        EXPECT_GT(r.waitForScreenChange(written, unwritten, 0.05), 0.05) << "the typed text does not show";
        r.saveScreen(QStringLiteral("text"));

        // 停止共享 by a real click ends the share and the annotation (the pointer near the toolbar
        // brings it down first, as for the user).
        QWidget* stop = r.widget(QStringLiteral("sharestop"));
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(bringScreenToolbarDown(r, input, room->getScreenToolbar()));
        input.click(stop);
        EXPECT_TRUE(r.waitFor([&] { return !room->isLocalScreenShared(); }, 5000))
            << "停止共享 did not stop the share: " << r.describeTopLevels().toStdString();
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, 5000)) << "the overlay stayed after the share";
        r.saveScreen(QStringLiteral("stopped"));
    });
}

TEST(AnnotationRoad, EscAndTheAnnotateButtonEachEndTheAnnotationAfterAStroke)
{
    road::runRoad([](road::Road& r) {
        RealInput input(r);
        ASSERT_TRUE(input.ok()) << "no XTest on the road's display";
        ASSERT_TRUE(shareTheDesktop(r)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        auto* annotate = qobject_cast<QToolButton*>(r.widget(QStringLiteral("sc_annotation")));
        ASSERT_NE(annotate, nullptr);

        // Esc after a stroke.
        QWidget* overlay = startAnnotating(r, input);
        ASSERT_NE(overlay, nullptr) << "标注 opened no overlay: " << r.describeTopLevels().toStdString();
        EXPECT_GT(strokeAcross(r, input, overlay, 0), 0.02) << "the stroke did not show";
        input.key(kEscapeKeysym);
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, 3000)) << "Esc did not end the annotation";
        EXPECT_FALSE(annotate->isChecked()) << "标注 still shows the annotation on";
        r.saveScreen(QStringLiteral("after-esc"));

        // 标注 again after a stroke: on, then off by a real click.
        overlay = startAnnotating(r, input);
        ASSERT_NE(overlay, nullptr) << "标注 did not open the annotation again";
        EXPECT_GT(strokeAcross(r, input, overlay, 60), 0.02) << "the stroke did not show";
        ASSERT_TRUE(bringScreenToolbarDown(r, input, room->getScreenToolbar()));
        input.click(annotate);
        EXPECT_TRUE(r.waitFor([&] { return !overlayShown(r); }, 3000)) << "标注 did not end the annotation";
        EXPECT_FALSE(annotate->isChecked());
        r.saveScreen(QStringLiteral("after-annotate-off"));
        EXPECT_TRUE(room->isLocalScreenShared()) << "ending the annotation ended the share";
    });
}

}  // namespace
