// The X11 side of annotation on a real X server: the pointer followed by polling and forwarded
// to the annotation surface, the left button released when the pointer leaves a shared window,
// and a shared window restored and brought to the front.
#include "PointerFollower.h"
#include "ShareCapture.h"
#include "X11TestClient.h"

#include <QMouseEvent>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The annotation surface: keeps what reached it.
class Surface : public QWidget
{
public:
    // Values copied out of the event, which is gone once its delivery ends.
    struct Seen {
        QEvent::Type type;
        QPoint global;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
    };
    std::vector<Seen> seen;

protected:
    bool event(QEvent* e) override
    {
        // Moves and presses are recorded and consumed here; other types, releases among them, go
        // on to QWidget and leave the count in seen unchanged.
        if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            seen.push_back({e->type(), m->globalPos(), m->button(), m->buttons()});
            return true;
        }
        return QWidget::event(e);
    }
};

// Starts the follower for one test and leaves nothing behind.
struct Following {
    // A constructor cannot return a result, so ok carries the one from start(). The target is set
    // even when that failed, which is why tests assert ok before they poll.
    explicit Following(QWidget* target)
    {
        ok = PointerFollower::instance().start();
        PointerFollower::instance().setTarget(target);
    }
    // The follower is a single instance that outlives the test. The tests declare their Surface
    // before Following, so this runs first and the follower lets go of the surface before it is
    // destroyed. stop() may be the second one, as in the test that stops the follower itself.
    ~Following()
    {
        PointerFollower::instance().setSharedWindow(0);
        PointerFollower::instance().setTarget(nullptr);
        PointerFollower::instance().stop();
    }
    bool ok = false;
};

}  // namespace

TEST(X11Pointer, MovesAndNewLeftPressesReachTheSurfaceAtTheirGlobalPosition)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    Surface surface;
    client.warpPointer(QPoint(10, 10));
    Following following(&surface);
    ASSERT_TRUE(following.ok);
    PointerFollower& follower = PointerFollower::instance();
    // Takes in the starting point (10, 10); whatever this first poll sent is dropped, so that the
    // counts below start from zero.
    follower.poll();
    surface.seen.clear();

    client.warpPointer(QPoint(100, 120));
    // The return value counts releases of the left button, not forwarded events: it is 0 here
    // although the move arrives.
    EXPECT_EQ(follower.poll(), 0);
    ASSERT_EQ(surface.seen.size(), 1u);
    EXPECT_EQ(surface.seen[0].type, QEvent::MouseMove);
    EXPECT_EQ(surface.seen[0].global, QPoint(100, 120));
    // No button is held at this point, yet the forwarded move names the left one. The surface thus
    // sees a drag, where an ordinary Qt move would carry NoButton.
    EXPECT_EQ(surface.seen[0].button, Qt::LeftButton);
    EXPECT_EQ(surface.seen[0].buttons, Qt::MouseButtons(Qt::LeftButton));

    follower.poll();
    EXPECT_EQ(surface.seen.size(), 1u) << "a pointer at rest sends nothing";

    client.leftButton(true);
    follower.poll();
    // The second poll finds the button still down. A press is sent for the change from up to down,
    // not for the state.
    follower.poll();
    ASSERT_EQ(surface.seen.size(), 2u) << "one press for a button held over two polls";
    EXPECT_EQ(surface.seen[1].type, QEvent::MouseButtonPress);
    EXPECT_EQ(surface.seen[1].global, QPoint(100, 120));
    // The button is state of the X server, not of this test, so it is let go before the end.
    client.leftButton(false);
}

TEST(X11Pointer, EveryMoveOutsideTheSharedWindowReleasesTheLeftButton)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t shared = client.window(QRect(50, 50, 200, 150), 0x404040);
    Surface surface;
    client.warpPointer(QPoint(100, 100));
    Following following(&surface);
    ASSERT_TRUE(following.ok);
    PointerFollower& follower = PointerFollower::instance();
    // The window covers x 50 to 249 and y 50 to 199: (120, 110) is inside, (400, 300) outside.
    follower.setSharedWindow(shared);

    client.leftButton(true);
    EXPECT_EQ(follower.poll(), 0) << "inside the shared window the stroke goes on";
    client.warpPointer(QPoint(120, 110));
    EXPECT_EQ(follower.poll(), 0);
    EXPECT_TRUE(client.leftButtonDown());

    client.warpPointer(QPoint(400, 300));
    EXPECT_EQ(follower.poll(), 1);
    EXPECT_FALSE(client.leftButtonDown()) << "the stroke ends where it leaves the window";
    client.warpPointer(QPoint(410, 300));
    // The button is already up, and the move still counts as 1: outside the window the release
    // follows from the movement, not from the button being down.
    EXPECT_EQ(follower.poll(), 1) << "one release per move outside";
    follower.poll();
    EXPECT_EQ(follower.poll(), 0) << "no move, no release";

    // Handle 0 stands for no shared window. The next point, (420, 310), would lie outside the
    // window used so far, and the button must nevertheless stay down.
    follower.setSharedWindow(0);
    client.leftButton(true);
    client.warpPointer(QPoint(420, 310));
    EXPECT_EQ(follower.poll(), 0) << "a shared screen has no outside";
    EXPECT_TRUE(client.leftButtonDown());
    client.leftButton(false);
}

TEST(X11Pointer, WithoutSurfaceOrAfterStopNothingIsSent)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    Surface surface;
    // Starting without a target succeeds; the moves then have nowhere to go.
    Following following(nullptr);
    ASSERT_TRUE(following.ok);
    PointerFollower& follower = PointerFollower::instance();
    client.warpPointer(QPoint(30, 30));
    EXPECT_EQ(follower.poll(), 0);
    follower.stop();
    EXPECT_FALSE(follower.isRunning());
    // The surface is set after stop(), so an empty list proves that the stopped follower is silent
    // and not merely without a target.
    follower.setTarget(&surface);
    client.warpPointer(QPoint(60, 60));
    EXPECT_EQ(follower.poll(), 0);
    EXPECT_TRUE(surface.seen.empty());
}

TEST(X11Window, RaisingBringsAWindowAboveTheOthers)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t lower = client.window(QRect(20, 20, 100, 100), 0xff0000);
    const xcb_window_t upper = client.window(QRect(40, 40, 100, 100), 0x0000ff);
    ASSERT_TRUE(sharecapture::raiseWindow(lower));
    client.sync();
    const std::vector<xcb_window_t> order = client.stacking();
    // Position in the stacking order, where a larger index is nearer the front. The upper window
    // was created last and so began on top; the raise has to reverse the two.
    const auto at = [&](xcb_window_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(lower), at(upper));
    EXPECT_FALSE(sharecapture::raiseWindow(0x7ffffff0)) << "a window that does not exist";
}

TEST(X11Window, AMinimisedWindowIsRecognisedAndRestored)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t w = client.window(QRect(20, 20, 100, 100), 0x00ff00);
    // Asked before iconify() as well, so that the true below is known to come from the minimising.
    EXPECT_FALSE(sharecapture::isMinimized(w));
    client.iconify(w);
    EXPECT_TRUE(sharecapture::isMinimized(w));
    EXPECT_FALSE(client.viewable(w));
    ASSERT_TRUE(sharecapture::restoreWindow(w));
    client.sync();
    EXPECT_TRUE(client.viewable(w));
    // An unknown id is answered with false by both functions: nothing was restored, and nothing
    // counts as minimised.
    EXPECT_FALSE(sharecapture::restoreWindow(0x7ffffff0));
    EXPECT_FALSE(sharecapture::isMinimized(0x7ffffff0));
}
