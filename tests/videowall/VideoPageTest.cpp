// The video page in a joined room of the simulated engine: participants publish, their tiles
// subscribe and show their own moving picture, one goes to the centre, the strip pages, a
// participant leaves, a camera goes and comes back, subscriptions follow the tiles' visibility.
#include "CRoomProfile.h"
#include "CVideoPage.h"
#include "CWndManger.h"
#include "RoomWindow.h"
#include "WallTestSupport.h"
#include "RenderedPicture.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace t = vexo::ovk::test;
using namespace vexo::ovk;
using walltest::countCalls;

namespace {

// Mean absolute difference of two pictures of the same size over their three colours.
double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

class VideoPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(walltest::joinWithVideoPage("wall-room", m_listener, m_frame, m_room, page));
        // The page batches subscriptions on a timer; the test fires it.
        page->setSingleShot([this](int ms, std::function<void()> fn) {
            EXPECT_EQ(ms, 1000);
            m_timers.push_back(std::move(fn));
        });
        page->setParent(nullptr);
        page->resize(1320, 800);
        page->show();
        pump();
        t::clearCallLog();
    }
    void TearDown() override
    {
        if (page)
            page->setParent(m_room);
        delete m_frame;
        pump();
        t::reset();
    }
    int fireTimers()
    {
        std::vector<std::function<void()>> due;
        due.swap(m_timers);
        for (auto& fn : due)
            fn();
        pump();
        return int(due.size());
    }
    void addParticipant(const std::string& id, const std::string& name)
    {
        ASSERT_EQ(t::addParticipant("wall-room", id, name), 0);
        pump(200);
        fireTimers();
    }
    CVideoView* tileOf(const QString& uid) { return page->findVideoWnd(uid); }
    // Five participants beside the local user in a page that shows two strip tiles at a time.
    CVideosBar* fillStripOfTwo()
    {
        page->resize(900, 700);
        pump();
        for (int i = 1; i <= 5; ++i)
            addParticipant("p" + std::to_string(i), "P" + std::to_string(i));
        return page->getCenterLayout()->getVideosBar();
    }

    NullEngineListener m_listener;
    CWndManger* m_frame = nullptr;
    RoomWindow* m_room = nullptr;
    CVideoPage* page = nullptr;
    std::vector<std::function<void()>> m_timers;
};

}  // namespace

TEST_F(VideoPageTest, ThreeParticipantsEachGetOneTileShowingTheirOwnPicture)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    addParticipant("p3", "Carol");
    pump(600);

    EXPECT_EQ(page->getVideoCount(), 4);   // the local user and three participants
    std::vector<QImage> pictures;
    for (const char* uid : {"p1", "p2", "p3"}) {
        SCOPED_TRACE(uid);
        CVideoView* tile = tileOf(uid);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->getDeviceId(), QString("camera:") + uid);
        EXPECT_TRUE(tile->isSubscribed());
        EXPECT_TRUE(tile->isRendering());
        EXPECT_EQ(countCalls("IMVideo::subscribe", std::string("camera:") + uid), 1);

        // The engine's own drawing of the same device at the same moment is the reference.
        IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, 0, false, false);
        IVideoRenderSink* ref = view->addRenderStream(0, 0, 2, 0.f, 0.f, 1.f, 1.f);
        ref->setEnabled(true);
        view->startRender(0);
        ASSERT_EQ(IMVideo::getVideo(IRoom::obtain("wall-room"))->attachRender(std::string("camera:") + uid, ref), 0);
        pump(200);
        std::vector<uint32> argb;
        int w = 0, h = 0;
        ASSERT_TRUE(t::lastRenderedPicture(view, 0, argb, w, h));
        QImage reference(reinterpret_cast<const uchar*>(argb.data()), w, h, QImage::Format_RGB32);
        const QImage picture = renderedPicture(tile->renderWidget());
        EXPECT_LT(difference(picture, reference.copy()), 4.0);
        IMVideo::getVideo(IRoom::obtain("wall-room"))->detachRender(ref);
        IVideoRenderView::DestroyVideoRenderView(view);

        // What the tile shows on screen is that picture.
        tile->renderWidget()->setRenderMode(2);
        const QImage shot = tile->renderWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage scaled = picture.scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(difference(shot, scaled), 12.0);
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 40u);
        pictures.push_back(picture);
    }
    // Each participant's pattern is his own.
    EXPECT_GT(difference(pictures[0], pictures[1]), 5.0);
    EXPECT_GT(difference(pictures[1], pictures[2]), 5.0);

    // One participant is in the centre, rendering his camera too.
    CVideoView* centre = page->getCenterLayout()->getCenterView();
    EXPECT_FALSE(centre->getUid().isEmpty());
    EXPECT_NE(centre->getUid(), "u-me");
    EXPECT_TRUE(centre->isRendering());
    EXPECT_EQ(centre->getDeviceId(), "camera:" + centre->getUid());
    EXPECT_GT(renderedFrames(centre->renderWidget()), 0u);
    EXPECT_FALSE(page->getCenterLayout()->getVideosBar()->isHidden());
}

TEST_F(VideoPageTest, StripPagesWhenMoreParticipantsThanFit)
{
    CVideosBar* bar = fillStripOfTwo();
    ASSERT_EQ(bar->Count(), 6);
    EXPECT_EQ(bar->pageSize(), 2);
    EXPECT_TRUE(bar->isFrontBtnShown());
    // Tiles off the page are not subscribed (unless in the centre).
    const QString centreUid = page->getCenterLayout()->getCenterView()->getUid();
    const QList<CVideoView*> all = bar->getVideoList()->snapshot();
    for (int i = 2; i < all.size(); ++i) {
        if (all[i]->getUid() != centreUid) {
            EXPECT_FALSE(all[i]->isSubscribed()) << all[i]->describe().toStdString();
        }
    }

    t::clearCallLog();
    bar->RightPage();
    EXPECT_EQ(bar->pageOffset(), 2);
    // Nothing is asked before the batch runs.
    EXPECT_TRUE(t::callsNamed("IMVideo::subscribe").empty());
    EXPECT_TRUE(t::callsNamed("IMVideo::unsubscribe").empty());
    EXPECT_GE(fireTimers(), 1);
    for (int i = 2; i < 4; ++i) {
        EXPECT_TRUE(all[i]->isSubscribed()) << i;
        if (all[i]->getUid() != centreUid) {
            EXPECT_EQ(countCalls("IMVideo::subscribe", all[i]->getDeviceId().toStdString()), 1);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!all[i]->isSelf() && all[i]->getUid() != centreUid) {
            EXPECT_EQ(countCalls("IMVideo::unsubscribe", all[i]->getDeviceId().toStdString()), 1) << i;
        }
    }
}

TEST_F(VideoPageTest, LeavingParticipantLosesTileAndSubscription)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    pump(200);
    ASSERT_NE(tileOf("p2"), nullptr);
    ASSERT_TRUE(tileOf("p2")->isRendering());
    t::clearCallLog();
    ASSERT_EQ(t::removeParticipant("wall-room", "p2"), 0);
    pump(100);
    // The participants page hands the leave to the wall.
    page->HideUserByLeave("p2");
    pump(100);
    EXPECT_EQ(tileOf("p2"), nullptr);
    EXPECT_EQ(page->getVideoCount(), 2);
    EXPECT_EQ(page->getCenterLayout()->getVideosBar()->Count(), 2);
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", "camera:p2"), 1);
    EXPECT_GE(t::callsNamed("IMVideo::detachRender").size(), 1u);
    EXPECT_EQ(page->getCenterLayout()->getCenterView()->getUid(), "p1");
}

TEST_F(VideoPageTest, CameraUnpublishedAndPublishedAgain)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    pump(200);
    CVideoView* tile = tileOf("p2");
    ASSERT_TRUE(tile && tile->isRendering());
    t::clearCallLog();
    ASSERT_EQ(t::participantDo("wall-room", "p2", t::Action::UnpublishCamera), 0);
    pump(100);
    EXPECT_EQ(tileOf("p2"), tile);   // the participant keeps his tile, with his name card
    EXPECT_FALSE(tile->isRendering());
    EXPECT_FALSE(tile->isSubscribed());
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", "camera:p2"), 1);
    const quint64 before = renderedFrames(tile->renderWidget());
    pump(400);
    EXPECT_EQ(renderedFrames(tile->renderWidget()), before);

    ASSERT_EQ(t::participantDo("wall-room", "p2", t::Action::PublishCamera), 0);
    pump(100);
    fireTimers();
    pump(400);
    EXPECT_EQ(tileOf("p2"), tile);
    EXPECT_EQ(page->getVideoCount(), 3);
    EXPECT_TRUE(tile->isSubscribed());
    EXPECT_TRUE(tile->isRendering());
    EXPECT_GT(renderedFrames(tile->renderWidget()), before);
}

TEST_F(VideoPageTest, VisibilitySubscriptionsAreBatched)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    addParticipant("p3", "Carol");
    pump(200);
    CVideoView* tile = nullptr;
    const QString centreUid = page->getCenterLayout()->getCenterView()->getUid();
    for (const char* uid : {"p1", "p2", "p3"})
        if (centreUid != uid && tileOf(uid)->isSubscribed()) {
            tile = tileOf(uid);
            break;
        }
    ASSERT_NE(tile, nullptr);
    const std::string id = tile->getDeviceId().toStdString();
    m_timers.clear();
    t::clearCallLog();

    // Hidden and shown again within the second: one subscribe request, no unsubscribe.
    tile->hide();
    tile->show();
    EXPECT_TRUE(page->pendingSubscriptions().value(tile->getDeviceId()));
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", id), 0);
    fireTimers();
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", id), 0);
    EXPECT_EQ(countCalls("IMVideo::subscribe", id), 1);
    EXPECT_TRUE(page->pendingSubscriptions().isEmpty());

    // Hidden alone: dropped once the timer fires, and not before.
    t::clearCallLog();
    tile->hide();
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", id), 0);
    fireTimers();
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", id), 1);
    EXPECT_FALSE(tile->isSubscribed());

    // The centre's video stays when its tile is hidden.
    CVideoView* centreTile = tileOf(centreUid);
    t::clearCallLog();
    centreTile->hide();
    fireTimers();
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", centreTile->getDeviceId().toStdString()), 0);
}

TEST_F(VideoPageTest, RemoteVideoSwitchedOffAndOnAgain)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    pump(200);
    ASSERT_TRUE(tileOf("p1")->isRendering());
    page->SubAllRemoteVideos(false);
    pump(100);
    EXPECT_FALSE(tileOf("p1")->isRendering());
    EXPECT_FALSE(tileOf("p2")->isRendering());
    EXPECT_FALSE(tileOf("u-me")->isSubscribed());
    page->SubAllRemoteVideos(true);
    fireTimers();
    pump(200);
    EXPECT_TRUE(tileOf("p1")->isRendering());
    EXPECT_TRUE(tileOf("p2")->isRendering());
}

TEST_F(VideoPageTest, HostAsksParticipantsCamerasToOpenAndClose)
{
    addParticipant("p1", "Alice");
    pump(100);
    EXPECT_EQ(page->openRemoteCamera("p1", false), 1004);
    pump(100);
    t::ParticipantState state;
    ASSERT_TRUE(t::participantState("wall-room", "p1", state));
    const auto has = [&state](const std::string& what) {
        for (const auto& e : state.inbox)
            if (e == what)
                return true;
        return false;
    };
    EXPECT_TRUE(has("request_close_camera"));
    EXPECT_FALSE(has("request_open_camera"));
    EXPECT_EQ(page->openRemoteCamera("p1", true), 1004);
    pump(100);
    ASSERT_TRUE(t::participantState("wall-room", "p1", state));
    EXPECT_TRUE(has("request_open_camera"));
    // Nobody of that id: nothing to ask, still reported as sent.
    t::clearCallLog();
    EXPECT_EQ(page->openRemoteCamera("nobody", true), 1004);
    EXPECT_TRUE(t::callsNamed("IMVideo::requestOpenCamera").empty());
}

namespace {

// The quality the engine now sends a video at, replayed from the calls: a subscription starts at
// its own quality, later changes replace it, an unsubscription ends it (0).
int sentQuality(const QString& deviceId)
{
    const std::string id = "deviceId=\"" + deviceId.toStdString() + "\"";
    int quality = 0;
    for (const auto& call : t::callLog()) {
        if (call.args.find(id) == std::string::npos)
            continue;
        const size_t at = call.args.find("quality=");
        if (call.name == "IMVideo::unsubscribe")
            quality = 0;
        else if ((call.name == "IMVideo::subscribe" || call.name == "IMVideo::setSubscribeQuality") &&
                 at != std::string::npos)
            quality = std::atoi(call.args.c_str() + at + 8);
    }
    return quality;
}

// The room asks for three different qualities, so that a tile's quality tells where it shows.
class CentreQualityTest : public VideoPageTest
{
protected:
    void SetUp() override
    {
        m_saved = *CRoomProfile::Instance()->getParamInfo();
        ParamInfo params = m_saved;
        params.videoquality_center = "high";
        params.videoquality_gallery = "mid";
        params.videoquality_thumbnail = "low";
        CRoomProfile::Instance()->UpdateParams(params);
        VideoPageTest::SetUp();
    }
    void TearDown() override
    {
        VideoPageTest::TearDown();
        CRoomProfile::Instance()->UpdateParams(m_saved);
    }
    ParamInfo m_saved;
};

}  // namespace

// Paging the strip away from the centre's tile and back subscribes that video again; the new
// subscription must come back at the centre's quality, not the strip's, while it shows there.
TEST_F(CentreQualityTest, CentreIsSentAtCentreQualityAfterPaging)
{
    ASSERT_NE(page->centerQuality(), page->thumbnailQuality());
    CVideosBar* bar = fillStripOfTwo();
    ASSERT_EQ(bar->pageSize(), 2);
    CVideoView* centre = page->getCenterLayout()->getCenterView();
    const QString centreUid = centre->getUid();
    ASSERT_FALSE(centreUid.isEmpty());
    CVideoView* centreTile = tileOf(centreUid);
    ASSERT_NE(centreTile, nullptr);
    ASSERT_FALSE(centreTile->isSelf()) << centreTile->describe().toStdString();
    const QString device = centre->getDeviceId();
    ASSERT_FALSE(device.isEmpty());
    // Whatever the joins left, the centre is at the centre's quality before the paging starts.
    t::clearCallLog();
    page->UpdateCenterVideoQuality(device);
    ASSERT_EQ(sentQuality(device), page->centerQuality());

    const int pages = (bar->Count() + bar->pageSize() - 1) / bar->pageSize();
    for (int step = 1; step < pages; ++step) {
        SCOPED_TRACE("paged right " + std::to_string(step));
        bar->RightPage();
        fireTimers();
    }
    for (int step = 1; step < pages; ++step) {
        SCOPED_TRACE("paged back " + std::to_string(step));
        bar->LeftPage();
        fireTimers();
        if (centre->isRendering()) {
            EXPECT_EQ(sentQuality(device), page->centerQuality());
        }
    }
    EXPECT_EQ(bar->pageOffset(), 0);
    EXPECT_TRUE(centre->isRendering());
    EXPECT_EQ(sentQuality(device), page->centerQuality());
    // The strip's other shown tiles stay at the strip's quality.
    for (CVideoView* tile : bar->getVideoList()->snapshot()) {
        if (tile->isVisible() && !tile->isSelf() && tile->getUid() != centreUid && tile->isSubscribed()) {
            EXPECT_EQ(sentQuality(tile->getDeviceId()), page->thumbnailQuality()) << tile->describe().toStdString();
        }
    }
}

// ---- wall order, subscription quality by place, statistics and the muted-microphone tip ----------

namespace {

std::string wallOrder(CVideoPage* page)
{
    std::string s;
    for (CVideoView* v : page->getViewList())
        s += (s.empty() ? "" : ",") + v->getUid().toStdString();
    return s;
}

// The setSubscribeQuality calls since the log was cleared, as "device=quality" in call order.
std::vector<std::string> qualityCalls()
{
    std::vector<std::string> out;
    for (const auto& call : t::callsNamed("IMVideo::setSubscribeQuality")) {
        const size_t id = call.args.find("deviceId=\"");
        const size_t q = call.args.find("quality=");
        const size_t idEnd = call.args.find('"', id + 10);
        out.push_back(call.args.substr(id + 10, idEnd - id - 10) + "=" + std::to_string(std::atoi(call.args.c_str() + q + 8)));
    }
    return out;
}

QLabel* label(CVideoView* tile, const char* name)
{
    return tile->findChild<QLabel*>(name);
}

}  // namespace

TEST_F(VideoPageTest, MoveVideoMovesOnlyWithinTheWall)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    const std::string before = wallOrder(page);
    ASSERT_EQ(page->getVideoCount(), 3);
    const struct {
        int from, to;
    } noMoves[] = {{1, 1}, {-1, 0}, {0, -1}, {0, 3}, {3, 0}};
    for (const auto& m : noMoves) {
        SCOPED_TRACE(std::to_string(m.from) + "->" + std::to_string(m.to));
        page->moveVideo(m.from, m.to);
        EXPECT_EQ(wallOrder(page), before);
    }
    page->moveVideo(2, 0);
    EXPECT_EQ(wallOrder(page), "p2,u-me,p1");
    // The strip shows the new order too.
    CVideosBar* bar = page->getCenterLayout()->getVideosBar();
    ASSERT_EQ(bar->Count(), 3);
    EXPECT_EQ(bar->getVideoList()->GetVideo(0)->getUid(), "p2");
}

TEST_F(CentreQualityTest, ChosenVideoAtCentreQualityEveryOtherAtThumbnailQuality)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    addParticipant("p3", "Carol");
    t::clearCallLog();
    page->UpdateCenterVideoQuality("camera:p2");
    const std::string centre = std::to_string(page->getCenterQuality());
    const std::string thumb = std::to_string(page->getThumbnailQuality());
    std::vector<std::string> want;
    for (CVideoView* v : page->getViewList())
        want.push_back(v->getDeviceId().toStdString() + "=" + (v->getUid() == "p2" ? centre : thumb));
    // The local user's tile has no device: it is passed with an empty id all the same.
    ASSERT_EQ(std::count(want.begin(), want.end(), "=" + thumb), 1);
    EXPECT_EQ(qualityCalls(), want);
    EXPECT_EQ(sentQuality("camera:p2"), page->getCenterQuality());
    EXPECT_EQ(sentQuality("camera:p1"), page->getThumbnailQuality());
}

TEST_F(CentreQualityTest, GalleryQualityForEveryTileWithADevice)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    t::clearCallLog();
    page->UpdateOneByOneQuality();
    const std::string gallery = std::to_string(page->galleryQuality());
    EXPECT_EQ(qualityCalls(), (std::vector<std::string>{"camera:p1=" + gallery, "camera:p2=" + gallery}));
    t::clearCallLog();
    page->changeSubscribedVideoQuality("camera:p1", 4);
    EXPECT_EQ(qualityCalls(), std::vector<std::string>{"camera:p1=4"});
}

TEST(VideoStatsText, RatesFramesAndSize)
{
    struct Case {
        uint32 recv, send;
        int fps, w, h;
        bool shown;
        const char* rate;
        const char* size;
    } cases[] = {
        {2048000, 0, 25, 640, 360, true, "2000kbps 25fps", "640x360"},
        {0, 1536, 15, 320, 180, true, "1kbps 15fps", "320x180"},
        {1000, 3000, 0, 0, 0, true, "2kbps 0fps", "0x0"},
        {1023, 0, 10, 1, 1, true, "0kbps 10fps", "1x1"},
        {0, 0, 25, 640, 360, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        MediaStats s;
        s.recvBitrate = c.recv;
        s.sendBitrate = c.send;
        s.frameRate = c.fps;
        s.width = c.w;
        s.height = c.h;
        QString rate, size;
        EXPECT_EQ(CVideoPage::statsTexts(s, rate, size), c.shown);
        EXPECT_EQ(rate.toStdString(), c.rate);
        EXPECT_EQ(size.toStdString(), c.size);
    }
}

TEST_F(VideoPageTest, StatisticsOfRenderingTilesAndNoneForStoppedOnes)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    pump(1200);   // the engine refreshes its statistics once a second
    page->updateVideoStats();
    IRoom* room = IRoom::obtain("wall-room");
    for (const char* uid : {"p1", "p2"}) {
        SCOPED_TRACE(uid);
        CVideoView* tile = tileOf(uid);
        ASSERT_NE(tile, nullptr);
        ASSERT_TRUE(tile->isRendering());
        QString rate, size;
        ASSERT_TRUE(CVideoPage::statsTexts(room->getMediaStats(tile->getDeviceId().toStdString()), rate, size));
        EXPECT_EQ(label(tile, "video_bitstream")->text(), rate);
        EXPECT_EQ(label(tile, "video_size_lab")->text(), size);
        EXPECT_FALSE(label(tile, "video_bitstream")->isHidden());
        EXPECT_FALSE(label(tile, "video_size_lab")->isHidden());
    }
    // The local user's tile renders nothing: no labels.
    EXPECT_TRUE(label(tileOf("u-me"), "video_bitstream")->isHidden());

    // A stream that sends nothing loses its labels on the next pass.
    ASSERT_EQ(t::setStreamStalled("wall-room", "camera:p2", true), 0);
    pump(1200);
    page->updateVideoStats();
    EXPECT_TRUE(label(tileOf("p2"), "video_bitstream")->isHidden());
    EXPECT_FALSE(label(tileOf("p1"), "video_bitstream")->isHidden());
    // A tile that stops rendering loses them too.
    tileOf("p1")->setRendering(false);
    page->updateVideoStats();
    EXPECT_TRUE(label(tileOf("p1"), "video_size_lab")->isHidden());
    tileOf("p1")->setRendering(true);
    page->updateVideoStats();
    EXPECT_FALSE(label(tileOf("p1"), "video_size_lab")->isHidden());

    page->hideAllStats();
    for (CVideoView* v : page->getViewList()) {
        EXPECT_TRUE(label(v, "video_bitstream")->isHidden());
        EXPECT_TRUE(label(v, "video_size_lab")->isHidden());
    }
}

TEST_F(VideoPageTest, MutedMicrophoneTipOfTheParticipantsTile)
{
    addParticipant("p1", "Alice");
    addParticipant("p2", "Bob");
    page->updateAudioTip("p2", true);
    page->updateAudioTip("p1", false);
    EXPECT_FALSE(label(tileOf("p1"), "video_audioTip")->isHidden());
    EXPECT_TRUE(label(tileOf("p2"), "video_audioTip")->isHidden());
    page->updateAudioTip("p1", true);
    EXPECT_TRUE(label(tileOf("p1"), "video_audioTip")->isHidden());
    page->updateAudioTip("p2", false);
    EXPECT_FALSE(label(tileOf("p2"), "video_audioTip")->isHidden());
    // A user without a tile changes nothing.
    std::vector<bool> before;
    for (CVideoView* v : page->getViewList())
        before.push_back(label(v, "video_audioTip")->isHidden());
    page->updateAudioTip("nobody", false);
    page->updateAudioTip("nobody", true);
    std::vector<bool> after;
    for (CVideoView* v : page->getViewList())
        after.push_back(label(v, "video_audioTip")->isHidden());
    EXPECT_EQ(after, before);
}

// Switching the remote videos off leaves the local user's own camera alone: his own tile is
// marked subscribed by its publish result and must not be unsubscribed like a remote one.
TEST_F(VideoPageTest, RemoteVideoSwitchedOffLeavesTheOwnCameraSending)
{
    addParticipant("p1", "Alice");
    ASSERT_FALSE(page->openLocaCamera(true));
    pump(200);
    CVideoView* own = tileOf("u-me");
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->isSubscribed());
    ASSERT_TRUE(own->isRendering());
    t::clearCallLog();
    page->SubAllRemoteVideos(false);
    pump(100);
    EXPECT_EQ(countCalls("IMVideo::unsubscribe", own->getDeviceId().toStdString()), 0);
    EXPECT_TRUE(own->isRendering());
    EXPECT_FALSE(tileOf("p1")->isRendering());
}

// A camera whose owner has no tile on the wall (his join not yet shown there) puts him on the wall,
// so that his tile can be shown and his camera subscribed.
TEST_F(VideoPageTest, ACameraOfAParticipantNotOnTheWallPutsHimThere)
{
    addParticipant("p1", "Alice");
    page->HideUserByLeave("p1");
    ASSERT_EQ(tileOf("p1"), nullptr);
    ASSERT_EQ(t::participantDo("wall-room", "p1", t::Action::UnpublishCamera), 0);
    pump(200);
    ASSERT_EQ(t::participantDo("wall-room", "p1", t::Action::PublishCamera), 0);
    pump(200);
    fireTimers();
    pump(200);
    CVideoView* tile = tileOf("p1");
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(page->getCenterLayout()->getVideosBar()->getVideoList()->Contains(tile));
    EXPECT_EQ(tile->getDeviceId(), "camera:p1");
    EXPECT_TRUE(tile->isRendering());
}

// The camera data notices have a slot of their own on the page, which changes nothing.
TEST_F(VideoPageTest, CameraDataNoticeReachesItsSlotAndChangesNothing)
{
    EXPECT_GE(page->metaObject()->indexOfSlot("slot_onCameraDataNotify(int,vexo::String,vexo::DeviceId)"), 0);
    addParticipant("p1", "Alice");
    const int tiles = page->getVideoCount();
    t::clearCallLog();
    page->onCameraDataNotify(1, "data", "camera:p1");
    page->onCameraCapabilityNotify("camera:p1", 640, 360, 25);
    EXPECT_EQ(page->getVideoCount(), tiles);
    EXPECT_TRUE(tileOf("p1")->isRendering());
    EXPECT_TRUE(t::callsNamed("IMVideo::subscribe").empty());
}
