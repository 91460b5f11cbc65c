// The render host paints the frames it is given; the tile list's removal rules.
#include "CVideoView.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>
#include <set>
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

TEST(VideoRenderHost, PaintsTheLatestFrameItself)
{
    QWidget parent;
    parent.resize(320, 180);
    CVideoView_qt host(&parent, 0);
    host.setGeometry(0, 0, 320, 180);
    parent.show();
    vexo::ovk::IVideoRenderSink* sink = host.GetRender();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(host.GetRender(), sink);
    EXPECT_EQ(host.RecreateRender(0), sink);
    TestFrame tf(64, 36);
    EXPECT_EQ(sink->renderFrame(tf.frame()), 0);
    EXPECT_EQ(host.framesReceived(), 1u);
    const QImage shot = host.grab().toImage();
    const QColor left = shot.pixelColor(60, 90), right = shot.pixelColor(260, 90);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);

    // A frame whose strides do not fit its size is refused and leaves the picture alone.
    VideoFrame bad = tf.frame();
    bad.strideY = 10;
    sink->renderFrame(bad);
    EXPECT_EQ(host.framesReceived(), 1u);

    // Another flag makes a new sink; the old one is gone with its picture.
    EXPECT_TRUE(host.setRenderMode(2));
    EXPECT_FALSE(host.setRenderMode(7));
    vexo::ovk::IVideoRenderSink* other = host.RecreateRender(1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(host.renderFlag(), 1);
    EXPECT_TRUE(host.lastPicture().isNull());
    host.DestroyRender();
    EXPECT_FALSE(host.setRenderMode(0));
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

// The centre's name label uses the application's face at a label's size, not a serif family
// this system lacks.
TEST(VideoTile, CentreNameLabelKeepsTheApplicationsFace)
{
    QWidget page;
    CVideoView tile(&page, 0);
    tile.setCenterMode(true);
    tile.setRendering(true);
    tile.setNameText("Alice");
    const QFont f = tile.nameLabel()->font();
    EXPECT_EQ(f.family(), tile.font().family());
    EXPECT_LE(f.pixelSize(), 16);
    EXPECT_NE(QFontInfo(f).family(), QString("Times"));
}
