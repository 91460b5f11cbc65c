// The float window's two large tiles while the wall is in it: they follow every selection of
// its strip (a pinned view, the lecturer, a plain selection) and come back to the recorded
// lecturer on request; the lecturer's carry no muted-microphone tip. Its strip follows moves of
// the wall order, its tiles the participant's microphone tip, and the streams their quality; the
// window's height follows its rule.
#include "WallRoomTestSupport.h"
#include "qt_print.h"

#include "CRoomProfile.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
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

// The label mode shows the speaker's whole name, however long he chose it: the label and the
// window widen for it (the window stays within its screen), named before the mode is chosen or
// after.
TEST_F(FloatViewsTest, TheLabelModeShowsTheSpeakersWholeName)
{
    intoFloat();
    CFloatVideos* w = floatWnd();
    QLabel* label = w->findChild<QLabel*>(QStringLiteral("label_hide"));
    ASSERT_NE(label, nullptr);
    const QString longName = QStringLiteral("Chen Demo Maximilian Alexander Wilhelmina Hohenzollern-Sigmaringen");
    auto expectWhole = [&](const QString& name) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(w->speakerText(), QString::fromUtf8("说话者:") + name);
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        const int left = label->mapTo(w, QPoint(0, 0)).x();
        const int shown = std::min(label->width(), w->width() - left);
        EXPECT_GE(shown, needed) << "the label shows " << shown << " of the " << needed << " pixels of its text";
        EXPECT_GE(w->width(), 228) << "never narrower than the mode's own width";
    };
    w->setSpeaker(longName);
    w->modeButton(0)->click();
    fireTimers();
    ASSERT_TRUE(w->modeButton(0)->isChecked());
    expectWhole(longName);
    for (const QString& name : {QStringLiteral("Chen Demo"), QStringLiteral("A"), longName + longName.left(10)}) {
        w->setSpeaker(name);
        expectWhole(name);
    }
    // Another mode takes its own width, not the label's.
    w->modeButton(1)->click();
    fireTimers();
    w->setSpeaker(longName + longName);
    EXPECT_LT(w->width(), label->fontMetrics().horizontalAdvance(label->text()));
}

// In its strip mode the float window's height follows its rule: 160 a tile and 40, plus 34 for
// each shown paging button, applied as a rectangle one pixel higher (its bottom set at top +
// height). What the strip's tiles (220 x 160, 4 pixels from the side) and buttons get of that
// is held to the pixel: the rule leaves the buttons a little short of their 34 pixels.
TEST_F(FloatViewsTest, TheStripWindowFollowsItsHeightRuleToThePixel)
{
    struct Button {
        int top;     // -1: hidden
        int height;
    };
    struct Case {
        const char* what;
        int others;                // participants beside the local user
        bool turned;               // the strip's 下一页 clicked
        int height;
        std::vector<int> tileTops;
        Button back;   // 上一页
        Button front;  // 下一页
    };
    const Case cases[] = {
        {"two tiles", 1, false, 2 * 160 + 40 + 1, {33, 195}, {-1, 0}, {-1, 0}},
        {"three tiles", 2, false, 3 * 160 + 40 + 1, {32, 194, 356}, {-1, 0}, {-1, 0}},
        {"four tiles fill the page", 3, false, 4 * 160 + 40 + 1, {32, 194, 356, 518}, {-1, 0}, {-1, 0}},
        {"five tiles: the next-page button", 4, false, 4 * 160 + 40 + 34 + 1, {32, 194, 356, 518}, {-1, 0}, {680, 31}},
        {"seven tiles", 6, false, 4 * 160 + 40 + 34 + 1, {32, 194, 356, 518}, {-1, 0}, {680, 31}},
        {"seven tiles turned: both buttons", 6, true, 4 * 160 + 40 + 2 * 34 + 1, {66, 228, 390, 552}, {32, 32},
         {714, 31}},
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
        for (auto [button, place] : {std::make_pair(previous, c.back), std::make_pair(next, c.front)}) {
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_EQ(!button->isHidden(), place.top >= 0);
            if (place.top >= 0) {
                EXPECT_EQ(QRect(button->mapTo(window, QPoint(0, 0)), button->size()),
                          QRect(4, place.top, 220, place.height));
            }
        }
    }
}

// The float window is made with the page: its Esc reaches the room window from the start, before
// the wall was ever moved into it.
TEST_F(FloatViewsTest, TheFloatWindowIsThereFromThePagesStartWithItsEscConnected)
{
    ASSERT_NE(page->getFloatVideosBar(), nullptr);
    ASSERT_FALSE(page->isFloat());
    QSignalSpy esc(page, &CVideoPage::sigVideoEcsKeyPrss);
    emit floatWnd()->sig_esc_key_press();
    EXPECT_EQ(esc.count(), 1);
}

// After the wall left the float window its two large tiles still name the video they showed; the
// end of that camera takes the render from them as from every other tile.
TEST_F(FloatViewsTest, TheFloatTilesLetGoOfACameraThatEndsAfterTheWallLeftTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(intoFloat());
    page->setLocked(cam("p2"), "p2", "P2");
    expectFloatShows("p2", false);
    page->showfloatpage(false, 0);
    fireTimers();
    ASSERT_FALSE(page->isFloat());
    for (CVideoView* v : {floatWnd()->getFirstView(), floatWnd()->getSecondView()})
        ASSERT_TRUE(v->isRendering());
    ASSERT_EQ(t::participantDo("gallery-room", "p2", t::Action::UnpublishCamera), 0);
    t::advance(200);
    pump();
    for (CVideoView* v : {floatWnd()->getFirstView(), floatWnd()->getSecondView()}) {
        SCOPED_TRACE(v == floatWnd()->getFirstView() ? "first" : "second");
        EXPECT_FALSE(v->isRendering());
    }
}
