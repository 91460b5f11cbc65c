// The render host draws through the engine's render view; the tile's card, labels and
// clicks; the tile list's removal rules.
#include "CVideoView.h"
#include "RenderedPicture.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

using vexo::ovk::VideoFrame;

namespace {

// An I420 frame: the left half bright red, the right half pure blue.
struct TestFrame
{
    int w, h;
    std::vector<vexo::uint8> y, u, v;
    TestFrame(int width, int height) : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[size_t(r) * w + c] = c < w / 2 ? 82 : 41;
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                u[size_t(r) * (w / 2) + c] = c < w / 4 ? 90 : 240;
                v[size_t(r) * (w / 2) + c] = c < w / 4 ? 240 : 110;
            }
    }
    VideoFrame frame() const
    {
        VideoFrame f;
        f.width = w;
        f.height = h;
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.strideY = w;
        f.strideU = f.strideV = w / 2;
        return f;
    }
};

}  // namespace

// The engine calls the host made since the log was cleared, as "name(args)".
std::vector<std::string> renderCalls()
{
    std::vector<std::string> out;
    for (const auto& c : vexo::ovk::test::callLog())
        if (c.name.rfind("IVideoRenderView::", 0) == 0)
            out.push_back(c.name.substr(18) + "(" + c.args + ")");
    return out;
}

TEST(VideoRenderHost, TheEnginesRenderViewDrawsIntoItsNativeWindow)
{
    QWidget parent;
    parent.resize(320, 180);
    CVideoView_qt host(&parent, 0);
    host.setGeometry(0, 0, 320, 180);
    parent.show();
    EXPECT_FALSE(host.setRenderMode(2)) << "a mode set without a view";
    vexo::ovk::test::clearCallLog();
    vexo::ovk::IVideoRenderSink* sink = host.GetRender();
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(host.testAttribute(Qt::WA_NativeWindow)) << "the view was given no native window";
    EXPECT_TRUE(host.testAttribute(Qt::WA_PaintOnScreen));
    EXPECT_EQ(host.paintEngine(), nullptr) << "Qt may paint over the view";
    ASSERT_NE(host.renderView(), nullptr);
    const std::vector<std::string> made = renderCalls();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "CreateVideoRenderView(renderer=1, hwnd=" + std::to_string(host.winId()) +
                           ", fullScreen=0, fill=0)");
    EXPECT_EQ(made[1], "addRenderStream(streamId=0, zOrder=0, mode=2)");
    EXPECT_EQ(made[2], "startRender(streamId=0)");
    EXPECT_EQ(host.GetRender(), sink);
    EXPECT_EQ(host.RecreateRender(0), sink);

    // A frame through the sink is what the widget shows, stretched over it.
    TestFrame tf(64, 36);
    EXPECT_EQ(sink->renderFrame(tf.frame()), 0);
    EXPECT_EQ(renderedFrames(&host), 1u);
    QApplication::processEvents();
    const QImage shot = host.grab().toImage();
    const QColor left = shot.pixelColor(60, 90), right = shot.pixelColor(260, 90);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
    // Fit: the 16:9 picture in a square host leaves bars above and below.
    host.resize(180, 180);
    EXPECT_TRUE(host.setRenderMode(0));
    EXPECT_FALSE(host.setRenderMode(7));
    const QImage fitted = host.grab().toImage();
    EXPECT_EQ(fitted.pixelColor(90, 5), QColor(Qt::black));
    EXPECT_GT(fitted.pixelColor(40, 90).red(), 200);

    // Another flag tears the view down and makes a new one that fills.
    vexo::ovk::test::clearCallLog();
    vexo::ovk::IVideoRenderSink* other = host.RecreateRender(1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(host.renderFlag(), 1);
    const std::vector<std::string> remade = renderCalls();
    ASSERT_EQ(remade.size(), 6u);
    EXPECT_EQ(remade[0], "stopRender(streamId=0)");
    EXPECT_EQ(remade[1], "removeRenderStream(streamId=0)");
    EXPECT_EQ(remade[2], "DestroyVideoRenderView()");
    EXPECT_EQ(remade[3].substr(0, remade[3].find('(')), "CreateVideoRenderView");
    EXPECT_NE(remade[3].find("fill=1"), std::string::npos) << remade[3];
    EXPECT_TRUE(renderedPicture(&host).isNull());

    // A refresh and a resize of the host only ask the view to refresh (the view's surface covers
    // the host, so Qt has nothing of the host's own to paint).
    vexo::ovk::test::clearCallLog();
    host.RefreshRender();
    host.resize(200, 120);
    const std::vector<std::string> refreshed = renderCalls();
    EXPECT_NE(std::find(refreshed.begin(), refreshed.end(), "refresh(repaintNow=1)"), refreshed.end());
    EXPECT_NE(std::find(refreshed.begin(), refreshed.end(), "refresh(repaintNow=0)"), refreshed.end());

    vexo::ovk::test::clearCallLog();
    host.DestroyRender();
    EXPECT_EQ(renderCalls(), (std::vector<std::string>{"stopRender(streamId=0)", "removeRenderStream(streamId=0)",
                                                       "DestroyVideoRenderView()"}));
    EXPECT_EQ(host.renderView(), nullptr);
    EXPECT_FALSE(host.setRenderMode(0));
}

// The view's surface and the host let the pointer through: a click on the video is the tile's,
// and the tile's own controls stay above the video.
TEST(VideoTile, ClicksOnTheVideoReachTheTileAndItsControlsLieAbove)
{
    QWidget page;
    CVideoView tile(&page, 0);
    tile.resize(320, 180);
    page.show();
    ASSERT_NE(tile.getRender(), nullptr);
    tile.setUserName("Alice");
    tile.setRendering(true);
    tile.setMenuMode(E_VIDEO_FOCUS);
    QSignalSpy clicks(&tile, &CVideoView::click);
    // Through the page's window, which finds the widget under the pointer as for a user.
    ASSERT_NE(page.windowHandle(), nullptr);
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, Qt::NoModifier, tile.mapTo(&page, QPoint(160, 90)));
    EXPECT_EQ(clicks.count(), 1);
    for (QWidget* control : {static_cast<QWidget*>(tile.nameLabel()), static_cast<QWidget*>(tile.centreButton())}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_EQ(tile.childAt(control->geometry().center()), control) << "the video lies over it";
    }
}

TEST(VideoTile, CardShowsTheNameWhileNothingRenders)
{
    QWidget page;
    CVideoView tile(&page, 0);
    tile.resize(320, 180);
    tile.setUserName("Alice");
    page.show();
    tile.show();
    const QImage card = tile.grab().toImage();
    EXPECT_EQ(card.pixelColor(10, 10), QColor(34, 34, 34));
    std::set<QRgb> centre;
    for (int x = 100; x < 220; ++x)
        centre.insert(card.pixel(x, 90));
    EXPECT_GT(centre.size(), 1u);   // the white name over the card
    EXPECT_TRUE(tile.nameLabel()->isHidden());
    tile.setRendering(true);
    EXPECT_FALSE(tile.renderWidget()->isHidden());

    tile.setStatsText("12kb", "");
    EXPECT_TRUE(tile.findChild<QLabel*>("video_bitstream")->isHidden());
    tile.setMenuMode(0);
    EXPECT_TRUE(tile.centreButton()->isHidden());
    tile.setMenuMode(E_VIDEO_LOCKED);
    EXPECT_EQ(tile.centreButton()->width(), 135);
    tile.setMenuMode(E_VIDEO_FOCUS);
    EXPECT_EQ(tile.centreButton()->width(), 100);
}

// 显示码流信息 writes the stream's figures over the video: under the program's style sheet they
// are light text on a dark plate, readable over any picture (not the dark text of the forms).
TEST(VideoTile, StreamFiguresAreLightOnADarkPlateUnderTheStyleSheet)
{
    QFile sheet(QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/qss/loginframe.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly)) << sheet.fileName().toStdString();
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QWidget page;
    CVideoView tile(&page);
    tile.resize(320, 180);
    page.show();
    tile.setStatsText("512kbps", "1280x720");
    tile.showStats(true);
    for (const char* name : {"video_bitstream", "video_size_lab"}) {
        SCOPED_TRACE(name);
        auto* label = tile.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->isVisible());
        label->ensurePolished();
        EXPECT_GT(label->palette().color(label->foregroundRole()).lightness(), 200) << "the figures are dark";
        const QImage shown = label->grab().toImage();
        EXPECT_LT(shown.pixelColor(0, 0).lightness(), 100) << "the figures have no dark plate under them";
    }
    qApp->setStyleSheet(before);
}

TEST(VideoList, KickedTileStaysOnTakeByIdAndDuplicatesFollowTheirRule)
{
    QWidget page;
    CVideoView a(&page), b(&page), c(&page);
    a.setDeviceId("camera:a");
    a.setUserId("a");
    b.setDeviceId("camera:b");
    b.setUserId("b");
    c.setDeviceId("camera:b2");
    c.setUserId("b");
    CVideoList list;
    list.AppendVideo(&a);
    list.AppendVideo(&b);
    list.AppendVideo(&c);

    a.setKicked();
    int found = 0;
    EXPECT_EQ(list.TakeVideoById("camera:a", &found), &a);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(list.Count(), 3);

    // The only tile of a with that device: nothing taken, the candidate named.
    CVideoView* candidate = nullptr;
    EXPECT_EQ(list.TakeDuplicateVideo("camera:a", "a", nullptr, &candidate), nullptr);
    EXPECT_EQ(candidate, &a);
    // b has two tiles: the one of the device goes.
    EXPECT_EQ(list.TakeDuplicateVideo("camera:b2", "b", nullptr, &candidate), &c);
    EXPECT_EQ(list.Count(), 2);

    QList<CVideoView*> removed;
    EXPECT_EQ(list.RemoveVideoDirectlyByDuplicateId("b", &removed), &b);
    EXPECT_EQ(removed, QList<CVideoView*>{&b});
    EXPECT_TRUE(list.ChangeVideoId("camera:a", "camera:a2"));
    EXPECT_EQ(a.getDeviceId(), "camera:a2");
    list.ClearAllVideos();
    EXPECT_TRUE(list.IsEmpty());
}

// The centre's name label is set in "Times" at 24 pixels, 30 pixels high; other tiles keep the
// label as made.
TEST(VideoTile, CentreNameLabelIsTimesAt24Pixels)
{
    QWidget page;
    CVideoView centre(&page, 0);
    centre.setCenterMode(true);
    centre.setRendering(true);
    centre.setNameText("Alice");
    const QFont f = centre.nameLabel()->font();
    EXPECT_EQ(f.family(), QString("Times"));
    EXPECT_EQ(f.pixelSize(), 24);
    EXPECT_EQ(centre.nameLabel()->height(), 30);
    CVideoView strip(&page, 0);
    strip.setRendering(true);
    strip.setNameText("Bob");
    EXPECT_NE(strip.nameLabel()->font().family(), QString("Times"));
    EXPECT_EQ(strip.nameLabel()->height(), 20);
}

// The room's toolbar over a tile's foot raises its name above the toolbar, but never out of the
// tile, which cuts off what lies outside it: a short tile (a small room's gallery of four rows)
// keeps the name at its top.
TEST(VideoTile, ANameRaisedOverTheToolbarStaysInsideItsTile)
{
    const int toolbar = 52;
    struct Case
    {
        int height;
        int nameTop;
    };
    // A tall tile: the name's foot 10 pixels above the toolbar; short ones: the tile's top.
    const Case cases[] = {{180, 180 - toolbar - 30}, {82, 0}, {71, 0}, {40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        QWidget page;
        CVideoView tile(&page, 0);
        tile.setMinimumSize(0, 0);  // as the gallery's grid takes its tiles
        tile.resize(320, c.height);
        tile.setUserName("Alice");
        tile.setRendering(true);
        page.show();
        // Raised before and after the tile takes its size, as the gallery and a resize do it.
        tile.setNameLabelOffset(toolbar);
        EXPECT_EQ(tile.nameLabel()->y(), c.nameTop);
        tile.resize(320, c.height + 1);
        tile.resize(320, c.height);
        EXPECT_EQ(tile.nameLabel()->y(), c.nameTop);
        EXPECT_TRUE(tile.rect().contains(tile.nameLabel()->geometry()));
        tile.setNameLabelOffset(0);
        EXPECT_EQ(tile.nameLabel()->geometry().bottom(), c.height - 2);
    }
}

// The muted-microphone tip goes up with a name raised over the room's toolbar, to its left:
// left at the foot it would lie under the toolbar, and a muted participant of the gallery's
// bottom row would show no mark while the toolbar shows. Back at the foot when the toolbar goes,
// and raised still after a resize.
TEST(VideoTile, MicrophoneTipGoesWithTheNameRaisedOverTheToolbar)
{
    const int toolbar = 52;
    struct Case {
        const char* name;
        bool raiseBeforeResize;
    } cases[] = {{"raised, then resized", true}, {"resized, then raised", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        CVideoView tile(&page, 0);
        tile.setUserName("Alice");
        tile.setRendering(true);
        page.show();
        auto* tip = tile.findChild<QLabel*>("video_audioTip");
        tile.setAudioTipVisible(true);
        if (c.raiseBeforeResize)
            tile.setNameLabelOffset(toolbar);
        tile.resize(320, 180);
        tile.setNameLabelOffset(toolbar);
        const QRect name = tile.nameLabel()->geometry();
        EXPECT_EQ(name.top(), 180 - toolbar - 30);
        EXPECT_EQ(tip->geometry(), QRect(2, name.top(), 18, 20));
        EXPECT_EQ(name.left(), 20) << "the name stands beside the tip, as at the foot";
        // Unmuted, the raised name keeps to the left edge.
        tile.setAudioTipVisible(false);
        EXPECT_EQ(tile.nameLabel()->geometry().topLeft(), QPoint(2, name.top()));
        tile.setAudioTipVisible(true);

        tile.setNameLabelOffset(0);
        EXPECT_EQ(tip->geometry(), QRect(2, 180 - 21, 18, 20));
        EXPECT_EQ(tile.nameLabel()->geometry().topLeft(), QPoint(20, 180 - 21));
    }
}

// The tile gives its menu button and its muted-microphone tip no picture of its own: the
// program's style sheet gives them theirs by their object names.
TEST(VideoTile, MenuButtonAndMicrophoneTipTakeTheirPicturesFromTheStyleSheet)
{
    QWidget bare;
    CVideoView plain(&bare);
    EXPECT_TRUE(plain.menuButton()->icon().isNull());
    EXPECT_TRUE(plain.findChild<QLabel*>("video_audioTip")->pixmap(Qt::ReturnByValue).isNull());

    QFile sheet(QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/qss/loginframe.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly)) << sheet.fileName().toStdString();
    const QString before = qApp->styleSheet();
    const QString dir = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/";
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()).replace("ABSOLUTE_PATH", dir));
    QWidget page;
    CVideoView tile(&page);
    tile.resize(320, 180);
    page.show();
    tile.menuButton()->ensurePolished();
    auto* tip = tile.findChild<QLabel*>("video_audioTip");
    tip->ensurePolished();
    EXPECT_FALSE(tile.menuButton()->icon().isNull());
    ASSERT_FALSE(tip->pixmap(Qt::ReturnByValue).isNull());
    // The tip says the microphone is muted: the crossed-out microphone the participants list
    // shows for a closed one, never the open one.
    const QImage muted(dir + "custom/images/bt_audio_close.png");
    ASSERT_FALSE(muted.isNull());
    const QImage shown = tip->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shown, muted.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_NE(shown, QImage(dir + "custom/images/bt_audio_open.png").convertToFormat(QImage::Format_ARGB32_Premultiplied));
    qApp->setStyleSheet(before);
}
