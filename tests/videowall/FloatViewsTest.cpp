// The float window's two large tiles while the wall is in it: they follow every selection of
// its strip (a pinned view, the lecturer, a plain selection) and come back to the recorded
// lecturer on request; the lecturer's carry no muted-microphone tip. Its strip follows moves of
// the wall order, its tiles the participant's microphone tip, and the streams their quality; the
// window is exactly as high as the strip's tiles and buttons.
#include "WallRoomTestSupport.h"
#include "qt_print.h"

#include "CRoomProfile.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace wall;

namespace {

class FloatViewsTest : public WallRoomTest
{
protected:
    // Three different qualities, so that a stream's quality tells where it shows.
    ScopedRoomParams m_params{[](ParamInfo& p) {
        p.videoquality_center = "high";
        p.videoquality_gallery = "mid";
        p.videoquality_thumbnail = "low";
    }};
    static std::string cam(const char* uid) { return std::string("camera:") + uid; }
    CFloatVideos* floatWnd() { return page->getFloatVideos(); }
    // Three participants, the wall in the float window as for a screen share.
    void intoFloat()
    {
        joinParticipants(3);
        page->showfloatpage(true, 0);
        fireTimers();
        ASSERT_TRUE(page->isFloat());
        // In its strip mode every participant's stream is subscribed and can be shown large.
        floatWnd()->modeButton(2)->click();
        fireTimers();
        for (const char* uid : {"p1", "p2", "p3"})
            ASSERT_TRUE(page->findVideoWnd(uid)->isSubscribed()) << uid;
    }
    static bool tipShown(CVideoView* v) { return !v->findChild<QLabel*>("video_audioTip")->isHidden(); }
    void expectFloatShows(const char* uid, bool lecturer)
    {
        for (CVideoView* v : {floatWnd()->getFirstView(), floatWnd()->getSecondView()}) {
            SCOPED_TRACE(v == floatWnd()->getFirstView() ? "first" : "second");
            EXPECT_EQ(v->getUid(), uid);
            EXPECT_EQ(v->getDeviceId(), QString::fromStdString(cam(uid)));
            // A stream the page has not subscribed is not drawn (the strip may hide its tile).
            EXPECT_EQ(v->isRendering(), page->findVideoWnd(uid)->isSubscribed());
            EXPECT_EQ(tipShown(v), !lecturer);
        }
        EXPECT_EQ(floatWnd()->speakerText(), QString::fromUtf8("说话者:") + page->findVideoWnd(uid)->getUserName());
    }
    std::vector<std::string> stripOrder()
    {
        std::vector<std::string> ids;
        for (CVideoView* v : floatWnd()->getVideosBar()->getVideoList()->snapshot())
            ids.push_back(v->getUid().toStdString());
        return ids;
    }
    // The quality last asked for a device since the log was cleared; 0 when none.
    static int lastQuality(const std::string& deviceId)
    {
        int quality = 0;
        for (const auto& call : t::callsNamed("IMVideo::setSubscribeQuality"))
            if (call.args.find("deviceId=\"" + deviceId + "\"") != std::string::npos)
                quality = std::atoi(call.args.c_str() + call.args.find("quality=") + 8);
        return quality;
    }
};

}  // namespace

TEST_F(FloatViewsTest, FloatTilesFollowTheStripsSelectionsAndReturnToTheLecturer)
{
    intoFloat();
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* shown;
        bool lecturer;
    } steps[] = {
        {"locked view", [&] { page->setLocked(cam("p1"), "p1", "P1"); }, "p1", false},
        {"lecturer", [&] { page->setLecture(cam("p2"), "p2", "P2"); }, "p2", true},
        {"plain selection", [&] { page->setCurWnd("", "p3", ""); }, "p3", false},
        {"back to the recorded lecturer", [&] { page->updateLecturWnd(); }, "p2", false},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        fireTimers();
        expectFloatShows(s.shown, s.lecturer);
    }
}

// Ending the lecture in the float window repaints its shown page (the stack leaves it and comes
// back), so that the lecturer's green frame goes from the screen.
TEST_F(FloatViewsTest, EndingTheLectureRepaintsTheFloatWindow)
{
    intoFloat();
    page->setLecture(cam("p2"), "p2", "P2");
    fireTimers();
    QStackedWidget* stack = floatWnd()->getStack();
    ASSERT_GE(stack->count(), 2);
    const int shown = stack->currentIndex();
    QSignalSpy pages(stack, &QStackedWidget::currentChanged);
    page->resetLectureView();
    EXPECT_EQ(pages.count(), 2) << "the float window's page was not drawn again";
    EXPECT_EQ(stack->currentIndex(), shown);
    EXPECT_TRUE(page->viewState(E_VIDEO_LECTURE).isEmpty());
    EXPECT_FALSE(page->findVideoWnd("p2")->isSelected());
    EXPECT_EQ(page->findVideoWnd("p2")->getStatus(), E_VIDEO_NORMAL);
}

TEST_F(FloatViewsTest, LecturerRecordedBeforeTheShareIsShownInTheFloatWindow)
{
    joinParticipants(3);
    page->setLecture(cam("p3"), "p3", "P3");
    fireTimers();
    page->showfloatpage(true, 0);
    fireTimers();
    expectFloatShows("p3", true);
    // Without a lecturer, or outside the float window, nothing changes.
    page->setCurWnd("", "p1", "");
    page->resetLectureView();
    page->updateLecturWnd();
    expectFloatShows("p1", false);
}

TEST_F(FloatViewsTest, GoingIntoTheFloatWindowAsksTheGalleryQualityForEveryStream)
{
    joinParticipants(3);
    t::clearCallLog();
    page->showfloatpage(true, 0);
    std::vector<std::string> gallery;
    const std::string mid = "quality=" + std::to_string(page->galleryQuality());
    for (const auto& call : t::callsNamed("IMVideo::setSubscribeQuality"))
        if (call.args.find(mid) != std::string::npos)
            gallery.push_back(call.args.substr(0, call.args.find(',')));
    for (const char* uid : {"p1", "p2", "p3"}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(std::count(gallery.begin(), gallery.end(), "deviceId=\"" + cam(uid) + "\""), 1);
    }
    // The one shown large in the float window goes at the centre's quality, the others at the
    // strip's.
    t::clearCallLog();
    page->setLocked(cam("p2"), "p2", "P2");
    EXPECT_EQ(lastQuality(cam("p2")), page->centerQuality());
    EXPECT_EQ(lastQuality(cam("p1")), page->thumbnailQuality());
}

TEST_F(FloatViewsTest, MovesAndMicrophoneTipsReachTheFloatWindow)
{
    intoFloat();
    const std::vector<std::string> before = stripOrder();
    ASSERT_EQ(before.size(), 4u);
    page->moveVideo(1, 3);
    const std::vector<std::string> after = stripOrder();
    EXPECT_EQ(after, (std::vector<std::string>{before[0], before[2], before[3], before[1]}));

    page->setLocked(cam("p1"), "p1", "P1");
    fireTimers();
    CVideoView* first = floatWnd()->getFirstView();
    CVideoView* second = floatWnd()->getSecondView();
    struct Step {
        const char* uid;
        bool micOn;
        bool floatTip;  // the float window's tiles show the muted tip afterwards
    } steps[] = {
        {"p1", true, false},
        {"p1", false, true},
        {"p2", true, true},   // another participant leaves the float tiles alone
        {"p1", true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.uid) + (s.micOn ? " on" : " off"));
        page->updateAudioTip(s.uid, s.micOn);
        EXPECT_EQ(tipShown(first), s.floatTip);
        EXPECT_EQ(tipShown(second), s.floatTip);
        EXPECT_EQ(tipShown(page->findVideoWnd(s.uid)), !s.micOn);
    }
}

// In its strip mode the float window is exactly as high as what the strip shows: the 28-pixel row
// of mode buttons, the page's and the strip's margins of 2, the 220 x 160 tiles 2 apart and each
// paging button at its 34 pixels; neither squeezed (a cut tile or button) nor given room they
// do not fill. The tiles lie 4 pixels from its side, filling its 228 pixels' width.
TEST_F(FloatViewsTest, TheStripWindowIsExactlyAsHighAsItsTilesAndButtons)
{
    struct Case {
        const char* what;
        int others;                // participants beside the local user
        bool turned;               // the strip's 下一页 clicked
        int height;
        std::vector<int> tileTops;
        int backTop;   // the 上一页 button's top, -1 without it
        int frontTop;  // the 下一页 button's top, -1 without it
    };
    const Case cases[] = {
        {"two tiles", 1, false, 358, {32, 194}, -1, -1},
        {"three tiles", 2, false, 520, {32, 194, 356}, -1, -1},
        {"four tiles fill the page", 3, false, 682, {32, 194, 356, 518}, -1, -1},
        {"five tiles: the next-page button", 4, false, 718, {32, 194, 356, 518}, -1, 680},
        {"seven tiles", 6, false, 718, {32, 194, 356, 518}, -1, 680},
        {"seven tiles turned: both buttons", 6, true, 754, {68, 230, 392, 554}, 32, 716},
    };
    // Into the float window's strip as for a screen share; the others join while it shows.
    joinParticipants(1);
    page->showfloatpage(true, 0);
    fireTimers();
    CFloatVideos* window = floatWnd();
    ASSERT_NE(window, nullptr);
    window->modeButton(2)->click();
    int joined = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (; joined < c.others; ++joined)
            ASSERT_EQ(t::addParticipant("gallery-room", "p" + std::to_string(joined + 1), "P"), 0);
        t::advance(200);
        pump();
        CVideosBar* strip = window->getVideosBar();
        ASSERT_EQ(strip->Count(), c.others + 1);
        QPushButton* next = window->findChild<QPushButton*>(QStringLiteral("videosbar_down"));
        QPushButton* previous = window->findChild<QPushButton*>(QStringLiteral("videosbar_up"));
        ASSERT_NE(next, nullptr);
        ASSERT_NE(previous, nullptr);
        if (c.turned)
            next->click();
        window->layout()->activate();
        EXPECT_EQ(window->size(), QSize(228, c.height));
        std::vector<QRect> shown;
        for (CVideoView* v : strip->getVideoList()->snapshot())
            if (!v->isHidden())
                shown.emplace_back(v->mapTo(window, QPoint(0, 0)), v->size());
        ASSERT_EQ(shown.size(), c.tileTops.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], QRect(4, c.tileTops[i], 220, 160)) << "tile " << i;
        for (auto [button, top] : {std::make_pair(previous, c.backTop), std::make_pair(next, c.frontTop)}) {
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_EQ(!button->isHidden(), top >= 0);
            if (top >= 0)
                EXPECT_EQ(QRect(button->mapTo(window, QPoint(0, 0)), button->size()), QRect(4, top, 220, 34));
        }
    }
}
