// A meeting recording made while the user shares his screen: the recording shows the shared
// screen. The screen shows a window of a solid colour the simulation's cameras never draw; the
// recording is converted by Kelpin and its pictures read by ffmpeg, where the share is found by
// that colour (the recording's time is its own, not the road's).
#include "RoadFixture.h"

#include "CRecordManager.h"
#include "RoomWindow.h"
#include "media_probe.h"
#include "test_util.h"

#include <QPainter>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// How long the road shares its screen while the recording runs.
constexpr int kShareMs = 5000;
// The recording's pictures are looked at this far apart (ffmpeg's fps filter), at this size.
constexpr int kSamplesPerSecond = 2;
constexpr int kSampleWidth = 160;
constexpr int kSampleHeight = 90;
// The share shows in the recording as the window's green in this many samples in a row (a
// second and a half of the share's five seconds); a share that never reached the recording shows
// in none.
constexpr int kGreenRun = 3;
// A sample shows the shared green window when this share of its pixels is its green.
constexpr double kGreenShare = 0.03;

// Share of pixels near the window's green in packed RGB (3 bytes a pixel).
double greenShare(const char* rgb, size_t pixels)
{
    long near = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const int red = uint8_t(rgb[3 * i]), green = uint8_t(rgb[3 * i + 1]), blue = uint8_t(rgb[3 * i + 2]);
        if (green > 140 && red < 80 && blue < 80)
            ++near;
    }
    return double(near) / double(pixels);
}

// The green share of the mp4's pictures, kSamplesPerSecond of them a second from its start;
// empty when ffmpeg could not read it.
std::vector<double> greenAlong(const std::string& mp4)
{
    const auto r = testutil::runProcess(
        {"ffmpeg", "-v", "error", "-i", mp4, "-vf",
         "fps=" + std::to_string(kSamplesPerSecond) + ",scale=" + std::to_string(kSampleWidth) + ":" +
             std::to_string(kSampleHeight),
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<double> shares;
    if (r.exitCode != 0)
        return shares;
    const size_t pixels = size_t(kSampleWidth) * kSampleHeight;
    for (size_t at = 0; at + 3 * pixels <= r.out.size(); at += 3 * pixels)
        shares.push_back(greenShare(r.out.data() + at, pixels));
    return shares;
}

// The longest run of samples in a row that show the green window.
int longestGreenRun(const std::vector<double>& shares)
{
    int longest = 0;
    int run = 0;
    for (double g : shares) {
        run = g > kGreenShare ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string describe(const std::vector<double>& shares)
{
    std::string out;
    for (double g : shares)
        out += (out.empty() ? "" : " ") + std::to_string(int(g * 100)) + "%";
    return out;
}

TEST(RecordingRoad, AMeetingRecordingMadeWhileSharingShowsTheSharedScreen)
{
    road::RoadOptions options;
    options.participants = 2;
    options.settings = {{"recordType", "1"}};
    // The road's own folder goes when the road ends: the recording is kept here for the checks.
    testutil::TempDir kept("road-recording");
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
        ASSERT_TRUE(room->getRecordManager()->isRecording()) << "the toolbar shows a recording that does not run";
        ASSERT_TRUE(r.startDesktopShare()) << r.describeTopLevels().toStdString();
        r.settle(kShareMs);
        r.saveScreen(QStringLiteral("recording-share"));
        ASSERT_TRUE(r.stopDesktopShare()) << "停止共享 did not end the share";
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* stop = r.widget(QStringLiteral("stopRecord"));
        ASSERT_NE(stop, nullptr);
        r.click(stop);
        // The recording's file is whole once the recording has stopped (the export's stop closes it).
        ASSERT_TRUE(r.waitFor([&] { return !room->getRecordManager()->isRecording(); })) << "the recording did not stop";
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
    // Where the share lies in the recording is the recording's to say: a busy machine may take
    // seconds to start the share after the recording, and the recording a moment to take the
    // screen in. The share is found by what its pictures show.
    const std::vector<double> green = greenAlong(mp4);
    ASSERT_FALSE(green.empty()) << "ffmpeg read no pictures from " << mp4;
    EXPECT_GE(longestGreenRun(green), kGreenRun)
        << "the recording does not show the shared screen's green window for " << kGreenRun << " samples "
        << 1000 / kSamplesPerSecond << " ms apart; the green share along the recording: " << describe(green);
}

}  // namespace
