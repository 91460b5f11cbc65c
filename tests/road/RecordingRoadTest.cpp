// A meeting recording made while the user shares his screen: the recording shows the shared
// screen. The screen shows a window of a solid colour the simulation's cameras never draw; the
// recording is converted by Kelpin and its picture read by ffmpeg.
#include "RoadFixture.h"

#include "RoomWindow.h"
#include "media_probe.h"
#include "test_util.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QToolButton>
#include <gtest/gtest.h>


namespace {

// Another program's window on the desktop, as the user shares it.
class GreenWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 200, 0));
    }
};

// Share of pixels near the window's green.
double greenShare(const mixtest::Picture& pic)
{
    long near = 0;
    for (size_t i = 0; i + 2 < pic.rgb.size(); i += 3) {
        const int red = uint8_t(pic.rgb[i]), green = uint8_t(pic.rgb[i + 1]), blue = uint8_t(pic.rgb[i + 2]);
        if (green > 140 && red < 80 && blue < 80)
            ++near;
    }
    return double(near) / (double(pic.width) * pic.height);
}

TEST(RecordingRoad, AMeetingRecordingMadeWhileSharingShowsTheSharedScreen)
{
    road::RoadOptions options;
    options.participants = 2;
    options.settings = {{"recordType", "1"}};
    // The road's own folder goes when the road ends: the recording is kept here for the checks.
    testutil::TempDir kept("road-recording");
    // The seconds of the recording during which the screen was shared, by the road's clock from
    // the moment the recording showed as running.
    double sharedFrom = 0;
    double sharedUntil = 0;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        r.settle(800);
        GreenWindow green;
        green.setWindowFlags(Qt::FramelessWindowHint);
        green.setGeometry(100, 100, 1400, 700);
        green.show();
        r.settle(500);
        room->window()->raise();
        room->window()->activateWindow();
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("startRecord")));
        ASSERT_TRUE(r.waitFor([&] {
            QWidget* stop = r.widget(QStringLiteral("stopRecord"));
            return stop && !stop->isHidden();
        })) << "the recording did not start";
        QElapsedTimer recording;
        recording.start();
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        sharedFrom = recording.elapsed() / 1000.0;
        r.settle(5000);
        r.saveScreen(QStringLiteral("recording-share"));
        sharedUntil = recording.elapsed() / 1000.0;
        ASSERT_TRUE(r.stopDesktopShare()) << "停止共享 did not end the share";
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* stop = r.widget(QStringLiteral("stopRecord"));
        ASSERT_NE(stop, nullptr);
        r.click(stop);
        r.settle(1500);
        ASSERT_EQ(r.keepRecordFolder(kept.file("Quarnets")), "") << "the client's record folder could not be copied";
    });
    if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped())
        return;
    const road::ConvertedRecording converted = road::convertKeptRecording(kept.file("Quarnets"));
    ASSERT_EQ(converted.error, "");
    const std::string& mp4 = converted.mp4;
    const mixtest::MediaInfo info = mixtest::probe(mp4);
    ASSERT_TRUE(info.ok) << mp4;
    ASSERT_EQ(info.video.size(), 1u);
    // The middle of the five seconds or more of the share: a busy machine may take seconds to
    // start the share after the recording, and the recording a moment to take the screen in.
    const double at = (sharedFrom + sharedUntil) / 2;
    ASSERT_LT(at, info.duration) << "the recording ends before the middle of the share";
    const mixtest::Picture pic = mixtest::pictureAt(mp4, at, info.video[0].width, info.video[0].height);
    ASSERT_TRUE(pic.ok());
    EXPECT_GT(greenShare(pic), 0.03) << "the recording does not show the shared screen's green window at " << at
                                     << " s (shared from " << sharedFrom << " s to " << sharedUntil << " s)";
}

}  // namespace
