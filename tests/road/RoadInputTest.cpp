// The road fixture's own hand: its clicks, drags and keys come through the X server, so that a
// window over a widget takes the click meant for it (one of the client's own or another
// program's), the window manager gives the keyboard focus, and the client gets window-system
// events, not events handed to a widget pointer. Judged on plain windows beside the client's
// first window on the road's display.
#include "RoadFixture.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyleHints>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The input events a top-level window receives from the window system: they reach its QWindow
// before any widget (an event handed to a widget pointer never passes there).
class Recorder : public QObject
{
public:
    struct Seen
    {
        QEvent::Type type;
        Qt::MouseButton button;
        QPoint at;  // for mouse events, in the window
    };
    std::vector<Seen> seen;

    // Records what w's window receives; w is shown.
    explicit Recorder(QWidget* w) { w->windowHandle()->installEventFilter(this); }

    int count(QEvent::Type type) const
    {
        int n = 0;
        for (const Seen& s : seen)
            n += s.type == type;
        return n;
    }
    const Seen* first(QEvent::Type type) const
    {
        for (const Seen& s : seen)
            if (s.type == type)
                return &s;
        return nullptr;
    }
    const Seen* last(QEvent::Type type) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->type == type)
                return &*it;
        return nullptr;
    }

    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            seen.push_back({e->type(), m->button(), m->pos()});
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            seen.push_back({e->type(), Qt::NoButton, QPoint()});
            break;
        default:
            break;
        }
        return false;
    }
};

// A plain window of the road's process at rect, filled with colour when one is given (a cover
// must differ from what it covers for the screen to tell).
std::unique_ptr<QWidget> window(const QRect& rect, Qt::WindowFlags flags = Qt::WindowFlags(), QColor colour = QColor())
{
    auto w = std::make_unique<QWidget>(nullptr, flags);
    w->setGeometry(rect);
    if (colour.isValid()) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, colour);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
    return w;
}

// Another program's window: a plain X window on a connection of its own, placed as asked
// (override-redirect), that notes the presses it gets.
class ForeignWindow
{
public:
    explicit ForeignWindow(const QRect& rect)
    {
        m_c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_w = xcb_generate_id(m_c);
        const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_w, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(m_c, m_w);
        xcb_flush(m_c);
    }
    ~ForeignWindow() { xcb_disconnect(m_c); }

    // Presses that reached the window so far.
    int presses()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
                ++m_presses;
            std::free(e);
        }
        return m_presses;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_w = XCB_NONE;
    int m_presses = 0;
};

const QRect kTargetPlace(60, 120, 420, 260);

TEST(RoadInput, AClickGoesToTheWindowTheScreenShowsAtThatPlace)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        auto target = window(kTargetPlace);
        auto* button = new QPushButton(QStringLiteral("target"), target.get());
        button->setObjectName(QStringLiteral("target"));
        button->setGeometry(0, 0, 300, 120);
        int clicked = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
        target->show();
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(button); })) << r.describeTopLevels().toStdString();

        // One of the client's own windows over the button's middle.
        auto cover = window(QRect(kTargetPlace.topLeft() + QPoint(80, 20), QSize(200, 160)), Qt::FramelessWindowHint,
                            QColor(30, 60, 160));
        cover->setObjectName(QStringLiteral("cover"));
        cover->show();
        Recorder onCover(cover.get());
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(cover.get()) && !r.shownOnScreen(button); }));
        r.click(button);
        r.settle(200);
        EXPECT_EQ(clicked, 0) << "the click reached the covered button";
        EXPECT_EQ(onCover.count(QEvent::MouseButtonPress), 1) << "the covering window did not get the press";
        EXPECT_EQ(onCover.count(QEvent::MouseButtonRelease), 1);

        // Another program's window there instead.
        cover->hide();
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(button); }));
        {
            ForeignWindow foreign(QRect(kTargetPlace.topLeft() + QPoint(80, 20), QSize(200, 160)));
            ASSERT_TRUE(r.waitFor([&] { return !r.shownOnScreen(button); }));
            r.click(button);
            EXPECT_TRUE(r.waitFor([&] { return foreign.presses() == 1; }, 3000)) << "the other program got no press";
            r.settle(200);
            EXPECT_EQ(clicked, 0) << "the click went through another program's window";
        }

        // Uncovered, the button takes it.
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(button); }));
        r.click(button);
        EXPECT_TRUE(r.waitFor([&] { return clicked == 1; }, 3000)) << "the shown button did not take the click";
    });
}

TEST(RoadInput, PointerEventsComeFromTheWindowSystem)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        auto pad = window(kTargetPlace);
        pad->show();
        Recorder seen(pad.get());
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(pad.get()); }));

        // A drag: pressed where it starts, moved, released where it ends.
        const QPoint from(40, 50);
        const QPoint to(340, 190);
        r.drag(pad.get(), from, to);
        const Recorder::Seen* press = seen.first(QEvent::MouseButtonPress);
        const Recorder::Seen* release = seen.last(QEvent::MouseButtonRelease);
        ASSERT_NE(press, nullptr);
        ASSERT_NE(release, nullptr);
        EXPECT_EQ(press->at, from);
        EXPECT_EQ(release->at, to);
        EXPECT_GE(seen.count(QEvent::MouseMove), 5) << "the drag's moves did not come";

        // Two single clicks in a row at one place stay two clicks; a double click is one.
        seen.seen.clear();
        r.click(pad.get(), from);
        r.click(pad.get(), from);
        EXPECT_EQ(seen.count(QEvent::MouseButtonPress), 2);
        EXPECT_EQ(seen.count(QEvent::MouseButtonDblClick), 0) << "two clicks were taken for a double click";
        r.doubleClick(pad.get(), to);
        EXPECT_EQ(seen.count(QEvent::MouseButtonDblClick), 1);

        // The right button.
        seen.seen.clear();
        r.click(pad.get(), to, Qt::RightButton);
        ASSERT_NE(seen.first(QEvent::MouseButtonPress), nullptr);
        EXPECT_EQ(seen.first(QEvent::MouseButtonPress)->button, Qt::RightButton);
    });
}

// Holds the GUI thread for a while at the first press its window receives, as a busy machine
// holds a client between two events.
class SlowAtFirstPress : public QObject
{
public:
    SlowAtFirstPress(QWidget* w, int ms)
        : m_ms(ms)
    {
        w->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress && !m_held) {
            m_held = true;
            QThread::msleep(m_ms);
        }
        return false;
    }

private:
    int m_ms;
    bool m_held = false;
};

// A double click is one however the machine treats the client: when the window manager has yet to
// focus the window, and when the client is slow to take the first click (the client judges a
// double click by the X server's stamps on the presses, 400 ms apart at most).
TEST(RoadInput, ADoubleClickStaysOneOnAWindowNotFocusedAndOnASlowClient)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        auto pad = window(kTargetPlace);
        pad->setObjectName(QStringLiteral("pad"));
        pad->show();
        Recorder seen(pad.get());
        auto other = window(QRect(kTargetPlace.topRight() + QPoint(40, 0), QSize(200, 160)));
        other->setObjectName(QStringLiteral("other"));
        other->show();
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(pad.get()) && r.shownOnScreen(other.get()); }));

        // The other window has the focus: the double click's first press is the window manager's
        // to focus and raise the pad with.
        r.click(other.get());
        ASSERT_TRUE(r.waitFor([&] { return other->isActiveWindow(); }, road::kScreenShowsMs))
            << "the window manager did not focus the other window";
        r.doubleClick(pad.get(), QPoint(40, 50));
        EXPECT_TRUE(r.waitFor([&] { return seen.count(QEvent::MouseButtonDblClick) == 1; }, road::kScreenShowsMs))
            << "a double click on a window not focused was not one";
        EXPECT_EQ(seen.count(QEvent::MouseButtonPress), 2);

        // A client that takes twice the double click's interval over its first press.
        seen.seen.clear();
        SlowAtFirstPress slow(pad.get(), 2 * QGuiApplication::styleHints()->mouseDoubleClickInterval());
        r.doubleClick(pad.get(), QPoint(200, 100));
        EXPECT_TRUE(r.waitFor([&] { return seen.count(QEvent::MouseButtonDblClick) == 1; }, road::kScreenShowsMs))
            << "a double click the client was slow to take was not one";
    });
}

TEST(RoadInput, KeysComeFromTheKeyboardToTheFocusedWindow)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        auto form = window(kTargetPlace);
        auto* edit = new QLineEdit(form.get());
        edit->setText(QStringLiteral("ab"));
        auto* layout = new QVBoxLayout(form.get());
        layout->addWidget(edit);
        int returns = 0;
        QObject::connect(edit, &QLineEdit::returnPressed, [&] { ++returns; });
        form->show();
        Recorder keys(form.get());
        ASSERT_TRUE(r.waitFor([&] { return r.shownOnScreen(edit); }));

        // Letters of both cases, digits, signs and Chinese, after what the field holds.
        const QString text = QStringLiteral("Demo@Talvane.test 1234 #会议室_9!");
        r.type(edit, text);
        EXPECT_EQ(edit->text(), QStringLiteral("ab") + text);
        EXPECT_GE(keys.count(QEvent::KeyPress), text.size()) << "keys handed to the field instead of typed";
        r.key(edit, Qt::Key_Return);
        EXPECT_EQ(returns, 1);
        r.key(edit, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(edit->selectedText(), edit->text()) << "Ctrl+A did not select the field";

        // Esc goes to the window that has the focus: the dialog the user looks at.
        QDialog dialog;
        dialog.setGeometry(QRect(kTargetPlace.topLeft() + QPoint(40, 40), QSize(240, 120)));
        dialog.show();
        ASSERT_TRUE(r.waitFor([&] { return dialog.isActiveWindow(); })) << "the window manager did not focus the dialog";
        r.key(nullptr, Qt::Key_Escape);
        EXPECT_TRUE(r.waitFor([&] { return !dialog.isVisible(); }, 3000)) << "Esc did not close the focused dialog";
        EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    });
}

// The wait status of `sh -c script`, as waitpid gives it.
int waitStatusOf(const char* script)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

// The local meeting service's end fails the road unless it exited 0 by itself after the road's
// SIGTERM and printed no sanitizer report (its leaks, or any ThreadSanitizer report, show only
// at its end).
TEST(RoadService, AServiceThatEndsBadlyFailsTheRoad)
{
    struct Case {
        const char* name;
        const char* script;
        bool waited;
        bool killed;
        std::string errors;
        std::string problem;  // a part of the judgement; "" for none
    };
    const std::vector<Case> cases = {
        {"clean exit", "exit 0", true, false, "QSslSocket: cannot resolve\n", ""},
        {"exit status", "exit 66", true, false, "", "exited with 66"},
        {"ended by a signal", "kill -SEGV $$", true, false, "", "ended by signal 11"},
        {"killed after SIGTERM went unheeded", "kill -KILL $$", true, true, "", "did not end within 30000 ms"},
        {"end not seen", "exit 0", false, false, "", "was not seen"},
        {"leak report", "exit 0", true, false, "==7==ERROR: LeakSanitizer: detected memory leaks\n",
         "sanitizer report"},
        {"thread report", "exit 0", true, false, "WARNING: ThreadSanitizer: data race (pid=7)\n", "sanitizer report"},
        {"undefined behaviour", "exit 0", true, false, "a.cpp:3:9: runtime error: signed integer overflow\n",
         "sanitizer report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = waitStatusOf(c.script);
        ASSERT_NE(status, -1);
        const std::string problem = road::judgeServiceEnd(road::ChildEnd{c.waited, status, c.killed}, c.errors, 30000);
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
