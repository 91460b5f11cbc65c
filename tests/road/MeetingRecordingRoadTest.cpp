// The meeting recording of the host's own room with three simulated participants, as the demo
// makes it: started and stopped from the room's toolbar in the wall's default one-centre layout
// and in the gallery, converted by Kelpin and judged by ffmpeg against the layout the room gave
// its export (every view a moving picture at its place, the picture of the asked size). And the
// end of a recorded meeting: the client itself starts Kelpin on the recording, whose MP4 then
// lies beside it.
#include "RoadFixture.h"

#include "CAudioPage.h"
#include "CRecordManager.h"
#include "CVideoPage.h"
#include "RecordFolders.h"
#include "RecordedPicture.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"
#include "media_probe.h"
#include "test_util.h"

#include <ovkengine/ovk_test_control.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <ostream>

namespace {

namespace sim = vexo::ovk::test;

// The one participant who speaks: the last to join, whose tile lies beyond the two the strip
// shows on a 1024-pixel room.
const char kSpeaker[] = "demo-3";

using Views = std::map<std::string, vexo::ovk::MixLayoutView>;

// The views the room's export holds now, by device id.
Views exportedViews(RoomWindow* room)
{
    Views out;
    auto* exporter = vexo::ovk::IMStreamExporter::getExporter(room->getRoom());
    vexo::ovk::IMixLayout* layout =
        exporter ? exporter->getLayout(room->getRecordManager()->exporterId()) : nullptr;
    if (layout)
        for (const auto& v : layout->getViews())
            out[v.deviceId] = v;
    return out;
}

bool sameViews(const Views& a, const Views& b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& kv : a) {
        auto it = b.find(kv.first);
        if (it == b.end())
            return false;
        const auto& x = kv.second;
        const auto& y = it->second;
        if (x.left != y.left || x.top != y.top || x.width != y.width || x.height != y.height)
            return false;
    }
    return true;
}

struct RecordingCase {
    const char* name;
    bool gallery;          // the wall shows its one-by-one layout while recording
    const char* thumbnails;  // the setting attachThumbnailToRecord
    int askedWidth, askedHeight;
    size_t views;          // at least this many pictures in the recording's layout
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class MeetingRecordingRoad : public ::testing::TestWithParam<RecordingCase>
{
};

TEST_P(MeetingRecordingRoad, EveryAttachedParticipantIsRecordedWhereTheLayoutPutsIt)
{
    const RecordingCase c = GetParam();
    road::RoadOptions options;
    options.participants = 3;
    options.settings = {{"recordType", "1"}, {"attachThumbnailToRecord", c.thumbnails}};
    testutil::TempDir kept("road-meeting-recording");
    Views views;
    double stableFrom = 0;
    road::runRoad(options, [&](road::Road& r) {
        ASSERT_TRUE(r.signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234")));
        ASSERT_TRUE(r.openOwnRoom()) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        ASSERT_TRUE(r.waitFor(
            [&] {
                auto* users = room->getRoom() ? vexo::ovk::IMUserManager::getUserManager(room->getRoom()) : nullptr;
                return users && users->getParticipantsCount() >= 4;
            },
            60000));
        // The voice activation gives the centre to the loudest voice. The demo's voices rise and
        // fall, and which is loudest depends on the moment the client asks: now and then the host
        // or demo-1, whose tiles the strip shows, takes the centre, and the centre's own tile is no
        // thumbnail. Here one participant speaks, beyond the strip's shown tiles: the others are
        // silent and the host closes his microphone.
        const std::string roomId = room->getRoomId().toStdString();
        for (const char* uid : {"demo-1", "demo-2"})
            ASSERT_EQ(sim::participantDo(roomId, uid, sim::Action::SetAudioLevel, "0"), 0) << uid;
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("microphone")));
        ASSERT_TRUE(r.waitFor([&] {
            return !room->getFrameToolbar()->microphone->isChecked() &&
                   !room->getAudioPage()->isMicrophoneOpen(room->getSelfUserId().toStdString());
        })) << "the host's microphone stayed open";
        r.settle(1500);
        if (c.gallery) {
            // 画廊模式 at the room's top, which shows while the pointer moves over the room.
            r.hover(room, QPoint(room->width() / 2, room->height() / 4));
            r.click(r.waitForWidget(QStringLiteral("videlayout"), road::kScreenShowsMs));
            ASSERT_TRUE(r.waitFor([&] { return !room->getVideoPage()->isCenterLayout(); }))
                << "the wall did not change to the gallery";
            r.settle(800);
        } else {
            ASSERT_TRUE(room->getVideoPage()->isCenterLayout()) << "the wall opens in its one-centre layout";
        }
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("startRecord")));
        ASSERT_TRUE(r.waitFor([&] { return room->getRecordManager()->isRecording(); })) << "no recording started";
        QElapsedTimer recording;
        recording.start();
        // The voice activation looks every few seconds, and only at a voice that is heard then; a
        // busy machine makes it later (the wait is for the machine).
        ASSERT_TRUE(r.waitFor([&] { return room->getRoom()->getAppData("meeting_lecturer") == kSpeaker; }, 60000))
            << "the only voice, " << kSpeaker << ", did not become the lecturer; the lecturer is \""
            << room->getRoom()->getAppData("meeting_lecturer") << "\"";
        // The wall settles (the lecturer takes the centre); the picture is judged over three
        // seconds in which the layout stood still, after two more in which it did.
        bool still = false;
        for (int attempt = 0; attempt < 4 && !still; ++attempt) {
            ASSERT_TRUE(r.waitFor(
                [&] {
                    const Views now = exportedViews(room);
                    if (!sameViews(now, views)) {
                        views = now;
                        stableFrom = recording.elapsed() / 1000.0;
                    }
                    return recording.elapsed() / 1000.0 - stableFrom >= 2.0;
                },
                20000))
                << "the recording's layout kept changing";
            r.settle(3000);
            still = sameViews(exportedViews(room), views);
        }
        ASSERT_TRUE(still) << "the recording's layout never stood still for five seconds";
        r.saveScreen(QStringLiteral("meeting-recording-") + c.name);
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        QWidget* stop = r.widget(QStringLiteral("stopRecord"));
        ASSERT_NE(stop, nullptr);
        r.click(stop);
        ASSERT_TRUE(r.waitFor([&] { return !room->getRecordManager()->isRecording(); }));
        r.settle(1000);
        ASSERT_EQ(r.keepRecordFolder(kept.file("Quarnets")), "") << "the client's record folder could not be copied";
    });
    if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped())
        return;
    EXPECT_GE(views.size(), c.views) << "pictures in the export's layout";
    const road::ConvertedRecording converted = road::convertKeptRecording(kept.file("Quarnets"));
    ASSERT_EQ(converted.error, "");
    const std::string& mp4 = converted.mp4;
    recordedpicture::judge(mp4, views, c.askedWidth, c.askedHeight, stableFrom + 0.5);
}

// The host's camera is open in the demo: four pictures in the gallery; the centre alone without
// thumbnails; with them the centre (the speaker) and the two tiles the strip shows beside it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MeetingRecordingRoad,
    ::testing::Values(RecordingCase{"centre", false, "false", 646, 484, 1},
                      RecordingCase{"centre_thumbnails", false, "true", 776, 484, 3},
                      RecordingCase{"gallery", true, "false", 646, 484, 4}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

// How the host came into his own room, which decides who hears of the meeting's end: the lobby
// (视频会议) or the join page (the lobby's 加入会议 with the own room's number).
struct EndCase {
    const char* name;
    bool byNumber;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MeetingEndRoad : public ::testing::TestWithParam<EndCase>
{
};

// The MP4 Kelpin made of the recording in folder, once Kelpin has listed the recording as
// converted (trans.txt); empty while it has not.
QString convertedBeside(const QString& folder)
{
    QDir dir(folder);
    const QStringList kpx = dir.entryList({QStringLiteral("*.kpx")}, QDir::Files);
    if (kpx.size() != 1 || !QFileInfo::exists(dir.filePath(QStringLiteral("trans.txt"))) ||
        !listUnconvertedRecordings(folder).isEmpty())
        return QString();
    const QString mp4 = dir.filePath(QFileInfo(kpx.first()).completeBaseName() + QStringLiteral(".mp4"));
    return QFileInfo::exists(mp4) ? mp4 : QString();
}

// The host records ten seconds with the room's record button (meeting recordings chosen in the
// settings) and ends the meeting for everybody: the client starts Kelpin on the meeting's
// recordings, and the MP4 appears beside the recording with its picture and its sound.
TEST_P(MeetingEndRoad, EndingTheMeetingConvertsItsRecordingBesideIt)
{
    const EndCase c = GetParam();
    road::RoadOptions options;
    options.participants = 2;
    options.settings = {{"recordType", "1"}};
    options.giveUpMs = 200000;
    road::runRoad(options, [&](road::Road& r) {
        // An installed client finds Kelpin beside itself; the road's program folder holds only custom/.
        setConverterProgram(QString::fromStdString(testutil::binaryDir() + "/bin/Kelpin"));
        ASSERT_TRUE(r.signIn()) << r.describeTopLevels().toStdString();
        if (c.byNumber) {
            r.click(r.waitForWidget(QStringLiteral("toolButton_join_meeting")));
            QWidget* join = r.waitForWidget(QStringLiteral("pushButton_join"));
            ASSERT_NE(join, nullptr) << "加入会议 opened no join page";
            r.click(join);
            ASSERT_TRUE(r.waitFor(
                [&] {
                    RoomWindow* w = r.room();
                    QWidget* exit = r.widget(QStringLiteral("room_exit"));
                    return w && w->getRoom() && exit && exit->isVisible();
                },
                30000))
                << r.describeTopLevels().toStdString();
        } else {
            ASSERT_TRUE(r.openOwnRoom()) << r.describeTopLevels().toStdString();
        }
        RoomWindow* room = r.room();
        ASSERT_TRUE(room->isHost()) << "the owner is not host in his own room";
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("startRecord")));
        ASSERT_TRUE(r.waitFor([&] { return room->getRecordManager()->isRecording(); })) << "no recording started";
        const QString folder = room->getRecordManager()->getMixRecordFolder();
        ASSERT_FALSE(folder.isEmpty());
        r.settle(10000);

        // 离开会议 on the toolbar, then 结束会议 in the host's question.
        r.clickWhenShown(QStringLiteral("pushButton_finish"));
        r.hover(room, QPoint(room->width() / 4, room->height() - 20));
        r.click(r.waitForWidget(QStringLiteral("room_exit")));
        ASSERT_TRUE(r.waitFor([&] { return r.room() == nullptr || !r.room()->getRoom(); }, 15000))
            << "the meeting did not end: " << r.describeTopLevels().toStdString();
        r.saveScreen(QStringLiteral("meeting-ended-") + c.name);

        // Kelpin converts at about the recording's pace; a busy machine takes longer (the wait is
        // for the machine).
        QString mp4;
        EXPECT_TRUE(r.waitFor([&] { return !(mp4 = convertedBeside(folder)).isEmpty(); }, 120000))
            << "no MP4 beside the recording in " << folder.toStdString() << ": "
            << QDir(folder).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
        r.saveScreen(QStringLiteral("converted-") + c.name);
        setConverterProgram(QString());
        if (mp4.isEmpty())
            return;
        const mixtest::MediaInfo info = mixtest::probe(mp4.toStdString());
        ASSERT_TRUE(info.ok) << mp4.toStdString();
        EXPECT_EQ(info.video.size(), 1u) << "no picture";
        EXPECT_EQ(info.audio.size(), 1u) << "no sound";
        EXPECT_GT(info.duration, 8.0) << "ten seconds were recorded";
        EXPECT_EQ(mixtest::decodeErrors(mp4.toStdString()), "");
    });
}

INSTANTIATE_TEST_SUITE_P(
    Openings, MeetingEndRoad,
    ::testing::Values(EndCase{"lobby", false}, EndCase{"join_page", true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
