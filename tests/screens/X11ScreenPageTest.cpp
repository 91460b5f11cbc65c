// The screen-sharing page on a real X server, against a screen module of the test's own: a
// window to be shared is restored and brought to the front before it is published, and while
// annotation is on the page has the pointer followed with that window as the shared one, so a
// stroke that leaves it ends there. And the engine layer's share of a screen region sends what
// the X server shows there.
#include "CScreenPage.h"
#include "PointerFollower.h"
#include "RoomTestSupport.h"  // NullEngineListener
#include "X11TestClient.h"

#include <ovkengine/ovk_test_control.h>

#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vexo::ovk;

namespace {

// Keeps what the page asked; the local share is "screen:me", a remote one "screen:peer".
class ScreenModule : public IMScreen
{
public:
    // The listener is dropped, so this module never calls the page back. Tests that need a publish
    // or subscribe result hand it to the page themselves.
    void setListener(IListener*) override {}
    bool isSelf(const UserId& userId) override { return userId == "me"; }
    bool isLocalScreen(const DeviceId& deviceId) override { return deviceId == "screen:me"; }
    UserId getOwnerId(const DeviceId& deviceId) override
    {
        return deviceId == "screen:me" ? "me" : deviceId == "screen:peer" ? "peer" : "";
    }
    std::string getDeviceName(const DeviceId&) override { return std::string(); }
    Result publishLocalScreen(const ScreenWindow& source) override
    {
        // Keeps a copy and reports success at once. The length of the list tells whether the page
        // asked at all, its entries what it asked for.
        published.push_back(source);
        return 0;
    }
    Result setExcludedWindows(const std::vector<NativeWindow>&) override { return 0; }
    Result unpublishLocalScreen() override
    {
        ++unpublished;
        return 0;
    }
    Result subscribe(const ScreenWindow&) override { return 0; }
    Result unsubscribe(const ScreenWindow&) override { return 0; }
    Result getScreenWindows(std::vector<ScreenWindow>&) override { return 0; }
    Result startLocalAnnotation(const DeviceId& deviceId) override
    {
        // Annotation calls are logged as verb, colon and device id, for instance
        // "local:screen:me", so one string comparison checks both the call and its target.
        calls.push_back("local:" + deviceId);
        return 0;
    }
    Result stopAnnotation(const DeviceId& deviceId) override
    {
        calls.push_back("stop:" + deviceId);
        return 0;
    }
    Result startRemoteAnnotation(const DeviceId& deviceId, IVideoRenderSink* sink) override
    {
        // The sink is logged only as present or absent: "remote:screen:peer:sink" means that the
        // page passed something to draw into.
        calls.push_back("remote:" + deviceId + (sink ? ":sink" : ":none"));
        return 0;
    }
    Result setAnnotationToolbarPos(int, int) override { return 0; }
    bool isPcScreen(DeviceId) override { return true; }
    Result attachRender(const DeviceId&, IVideoRenderSink*) override { return 0; }
    Result detachRender(IVideoRenderSink*) override { return 0; }
    bool isRemoteControllable(const DeviceId&) override { return false; }
    void setRemoteCtrl(IRemoteCtrl*) override {}

    std::vector<ScreenWindow> published;
    int unpublished = 0;
    std::vector<std::string> calls;
};

// Another program's window as the engine offers it for sharing.
ScreenWindow windowSource(xcb_window_t window)
{
    // The handle is the X11 id as decimal text, so window 4194305 becomes "4194305"; the page has
    // to turn it back into a number. Type 2 marks a window, while the screen offered by the engine
    // in the last test has type 1.
    ScreenWindow source;
    source.id = std::to_string(window);
    source.handle = source.id;
    source.type = 2;
    return source;
}

}  // namespace

TEST(X11ScreenPage, AMinimisedWindowIsRestoredRaisedAndThenPublished)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t shared = client.window(QRect(30, 30, 160, 120), 0x336699);
    // Created later and overlapping the first, so it lies in front until the page raises the
    // shared window.
    const xcb_window_t above = client.window(QRect(60, 60, 160, 120), 0x993366);
    client.iconify(shared);
    ASSERT_FALSE(client.viewable(shared));

    ScreenModule module;
    CScreenPage page(nullptr, &module);
    const ScreenWindow source = windowSource(shared);
    QVector<ScreenWindow> none;
    // Restoring, raising and publishing must all have been done when this returns, as the test
    // runs no event loop before it checks them.
    ASSERT_TRUE(page.openLocaScreen(true, source, none));
    client.sync();
    EXPECT_TRUE(client.viewable(shared));
    const std::vector<xcb_window_t> order = client.stacking();
    const auto at = [&](xcb_window_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(shared), at(above)) << "the shared window is in front";
    ASSERT_EQ(module.published.size(), 1u);
    EXPECT_EQ(module.published[0].handle, source.handle);
    // The handle is static, shared by all pages. That is why the share is closed at the end of the
    // test: the next one would otherwise start with this window still recorded.
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), shared);

    // A window without handle text is not published at all.
    ScreenWindow nameless = source;
    // The id still holds the window number, so the refusal shows that the handle is what counts.
    // NotAsked and the unchanged list show that the module was never called.
    nameless.handle.clear();
    EXPECT_FALSE(page.openLocaScreen(true, nameless, none));
    EXPECT_EQ(page.lastShareResult().step, CScreenPage::ShareStep::NotAsked);
    EXPECT_EQ(module.published.size(), 1u);

    EXPECT_TRUE(page.openLocaScreen(false, ScreenWindow(), none));
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), 0u);
}

TEST(X11ScreenPage, AnnotatingASharedWindowEndsAStrokeThatLeavesIt)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t shared = client.window(QRect(50, 50, 200, 150), 0x404040);
    ScreenModule module;
    CScreenPage page(nullptr, &module);
    const ScreenWindow source = windowSource(shared);
    QVector<ScreenWindow> none;
    ASSERT_TRUE(page.openLocaScreen(true, source, none));
    // Stands in for the module's answer, which never comes by itself. It gives the page the device
    // id "screen:me" that the annotation calls below carry.
    page.onPublishScreenResult(0, "screen:me");

    page.showAnnotation(true);
    PointerFollower& follower = PointerFollower::instance();
    EXPECT_TRUE(CScreenPage::isAnnotating());
    ASSERT_TRUE(follower.isRunning()) << "the pointer is followed while annotating";
    // With a window shared, the page passes its handle on; this is what lets the follower tell
    // inside from outside.
    EXPECT_EQ(follower.sharedWindow(), shared);
    ASSERT_EQ(module.calls.size(), 1u);
    EXPECT_EQ(module.calls[0], "local:screen:me");

    // The room window is the target in a room; here a plain widget stands in.
    QWidget surface;
    // The follower keeps using this widget until showAnnotation(false) stops it below, which
    // happens while the widget is still alive.
    follower.setTarget(&surface);
    client.warpPointer(QPoint(100, 100));
    // Records (100, 100) with the button up, so that the next poll sees both the press and the
    // move as changes.
    follower.poll();
    client.leftButton(true);
    client.warpPointer(QPoint(120, 110));
    EXPECT_EQ(follower.poll(), 0) << "inside the shared window the stroke goes on";
    client.warpPointer(QPoint(400, 300));
    // The window ends at x 249 and y 199, so (400, 300) is outside and gives one release. The
    // follower makes it on the X server itself, so the test need not let the button go.
    EXPECT_EQ(follower.poll(), 1);
    EXPECT_FALSE(client.leftButtonDown());

    page.showAnnotation(false);
    EXPECT_FALSE(follower.isRunning());
    EXPECT_FALSE(CScreenPage::isAnnotating());
    EXPECT_EQ(module.calls.back(), "stop:screen:me");
    EXPECT_TRUE(page.openLocaScreen(false, ScreenWindow(), none));
}

TEST(X11ScreenPage, AnnotatingARemoteScreenDrawsIntoThePagesOwnTile)
{
    SKIP_WITHOUT_X11();
    ScreenModule module;
    CScreenPage page(nullptr, &module);
    // A successful subscription is enough for the page to count a screen as published;
    // openLocaScreen() is not involved, and so no shared window is set.
    page.onSubscribeScreenResult(0, "screen:peer");
    EXPECT_TRUE(page.isScreenPublished());
    page.showAnnotation(true);
    ASSERT_EQ(module.calls.size(), 1u);
    // The module does not know this id as the local screen, so annotation takes the remote path
    // and must come with a sink.
    EXPECT_EQ(module.calls[0], "remote:screen:peer:sink");
    EXPECT_EQ(PointerFollower::instance().sharedWindow(), 0u) << "a screen has no outside";
    page.showAnnotation(false);
    EXPECT_EQ(module.calls.back(), "stop:screen:peer");
}


TEST(X11ScreenShare, TheEngineSendsWhatTheScreenShowsInTheSharedRegion)
{
    SKIP_WITHOUT_X11();
    namespace t = vexo::ovk::test;
    // The engine is one shared instance, so its state is cleared before and after the test.
    t::reset();
    t::setManualClock(true);
    t::setDemoParticipants(0);
    NullEngineListener listener;
    ASSERT_EQ(IOVKEngine::Instance()->init(&listener, "https://meet.example.test", "tok"), 0);
    IRoom* room = IRoom::obtain("x11-share");
    ASSERT_NE(room, nullptr);
    User me;
    me.userId = "me";
    me.userName = "Me";
    // 0 means the request was accepted, not that the room is joined. Time is moved by hand: ten
    // steps of 100 with deliveries in between carry the join through, and the status is checked
    // afterwards.
    ASSERT_EQ(room->join(me, "", 0), 0);
    for (int i = 0; i < 10; ++i) {
        t::advance(100);
        t::deliverPending();
    }
    ASSERT_EQ(room->getRoomStatus(), rs_joined);

    // Another program's green window, and a region of the first screen well inside it.
    ForeignClient client;
    // Covers x 100 to 299 and y 80 to 229. The region shared below, x 150 to 229 and y 120 to 179,
    // keeps at least 40 pixels from the edges, so a rounding error cannot bring in another colour.
    client.window(QRect(100, 80, 200, 150), 0x00ff00);
    std::vector<ScreenWindow> sources;
    IMScreen* screen = IMScreen::getScreen(room);
    ASSERT_EQ(screen->getScreenWindows(sources), 0);
    ASSERT_FALSE(sources.empty());
    ScreenWindow source = sources[0];
    ASSERT_EQ(source.type, 1);
    const float w = float(source.ext.screenWidth), h = float(source.ext.screenHeight);
    // The region is given in percent of the screen, not in pixels. On a 640 by 480 screen, x 150
    // becomes 23.4375, y 120 becomes 25, and width 80 and height 60 both become 12.5.
    source.ext.x = 150.f * 100.f / w;
    source.ext.y = 120.f * 100.f / h;
    source.ext.width = 80.f * 100.f / w;
    source.ext.height = 60.f * 100.f / h;
    ASSERT_EQ(screen->publishLocalScreen(source), 0);
    t::advance(200);
    t::deliverPending();

    std::vector<uint32> argb;
    int width = 0, height = 0;
    ASSERT_TRUE(t::lastSentScreenPicture("x11-share", argb, width, height));
    // The percentages have to be turned back into whole pixels, so the size may be off by a
    // little.
    EXPECT_NEAR(width, 80, 2);
    EXPECT_NEAR(height, 60, 2);
    // Pixels lie row by row: at 80 by 60 the centre is 30 * 80 + 40 = 2440. In a word, red is in
    // bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    const uint32 centre = argb[size_t(height / 2) * width + width / 2];
    EXPECT_GT((centre >> 8) & 0xff, 200u) << "green";
    EXPECT_LT((centre >> 16) & 0xff, 60u);
    EXPECT_LT(centre & 0xff, 60u);
    EXPECT_GE(t::sentScreenFrames("x11-share"), 1u);

    room->release();
    t::reset();
}
