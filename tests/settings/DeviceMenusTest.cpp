// The room's device menus: rows from the engine's device lists, which row is marked, and the
// switch signals, which carry the clicked row's device and stay silent for the current one.
#include "CAudioSetMenu.h"
#include "CVideoSetMenu.h"
#include "SettingsTestSupport.h"
#include "ui_CAudioSetMenu.h"
#include "ui_CVideoSetMenu.h"

#include <QListWidget>
#include <QPushButton>

using vexo::ovk::Camera;
using vexo::ovk::Microphone;
using vexo::ovk::Speaker;
namespace t = vexo::ovk::test;

namespace {

// Records what a menu reports, in order: "mic:<id>", "speaker:<id>", "camera:<id>", "set".
struct Reports {
    explicit Reports(CAudioSetMenu* menu)
    {
        QObject::connect(menu, &CAudioSetMenu::switchMicrophone, [this](vexo::DeviceId& id) { seen.push_back("mic:" + id); });
        QObject::connect(menu, &CAudioSetMenu::switchSpeaker, [this](vexo::DeviceId& id) { seen.push_back("speaker:" + id); });
        QObject::connect(menu, &CAudioSetMenu::clickAudioSet, [this]() { seen.push_back("set"); });
    }
    explicit Reports(CVideoSetMenu* menu)
    {
        QObject::connect(menu, &CVideoSetMenu::switchCamera, [this](vexo::DeviceId& id) { seen.push_back("camera:" + id); });
        QObject::connect(menu, &CVideoSetMenu::clickVideoSet, [this]() { seen.push_back("set"); });
    }
    std::vector<std::string> seen;
};

std::string currentId(const QListWidget* list)
{
    const QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole).toString().toStdString() : std::string("(none)");
}

}  // namespace

class DeviceMenusTest : public EngineRoomTest
{
};

TEST_F(DeviceMenusTest, MenusListTheEngineDevicesWithoutTheFakeMicrophone)
{
    t::plugMicrophone(device<Microphone>("mic-usb", "USB Headset"));
    t::plugMicrophone(device<Microphone>("mic-fake", "fake_audio_device"));
    t::plugSpeaker(device<Speaker>("spk-usb", "USB Headset"));
    t::plugSpeaker(device<Speaker>("spk-hdmi", "HDMI Output"));
    t::plugCamera(device<Camera>("cam-usb", "USB Camera"));
    pump();

    std::vector<Microphone> microphones;
    std::vector<Speaker> speakers;
    std::vector<Camera> cameras;
    ASSERT_EQ(audioDevice()->getMicrophones(microphones), 0);
    ASSERT_EQ(audioDevice()->getSpeakers(speakers), 0);
    ASSERT_EQ(cameraDevice()->getCameras(cameras), 0);
    std::vector<std::string> engineMicNames;
    for (const Microphone& m : microphones)
        if (m.name != "fake_audio_device")
            engineMicNames.push_back(m.name);

    CAudioSetMenu audio(nullptr);
    audio.setMicrophones(microphones, audioDevice()->getCurrentMicrophone().id);
    audio.setSpeakers(speakers, audioDevice()->getCurrentSpeaker().id);
    CVideoSetMenu video(nullptr);
    video.setCameras(cameras, cameraDevice()->getDefaultCamera().id, std::string());

    Ui::audioSetMenu* a = audio.form();
    EXPECT_EQ(rowTexts(a->listWidget_mic), engineMicNames) << "every microphone but the one named fake_audio_device";
    EXPECT_EQ(a->listWidget_mic->height(), int(engineMicNames.size()) * 30);
    EXPECT_EQ(currentId(a->listWidget_mic), audioDevice()->getCurrentMicrophone().id);
    EXPECT_EQ(a->listWidget_speaker->count(), int(speakers.size()));
    EXPECT_EQ(a->listWidget_speaker->height(), int(speakers.size()) * 30);
    EXPECT_EQ(currentId(a->listWidget_speaker), audioDevice()->getCurrentSpeaker().id);
    EXPECT_EQ(video.form()->listWidget_video->count(), int(cameras.size()));
    EXPECT_EQ(currentId(video.form()->listWidget_video), cameraDevice()->getDefaultCamera().id);
    for (int i = 0; i < a->listWidget_mic->count(); ++i)
        EXPECT_EQ(a->listWidget_mic->item(i)->sizeHint().height(), 30) << "rows are 30 pixels high";
}

TEST(DeviceMenus, ListHeightsFollowTheRowsShown)
{
    CAudioSetMenu menu(nullptr);
    menu.setMicrophones({device<Microphone>("m1", "Mic 1"), device<Microphone>("m2", "fake_audio_device"),
                         device<Microphone>("m3", "Mic 3")},
                        "m3");
    menu.setSpeakers({device<Speaker>("s1", "A"), device<Speaker>("s2", "B"), device<Speaker>("s3", "C")}, "none");
    Ui::audioSetMenu* f = menu.form();
    EXPECT_EQ(rowTexts(f->listWidget_mic), (std::vector<std::string>{"Mic 1", "Mic 3"}));
    EXPECT_EQ(f->listWidget_mic->height(), 60);
    EXPECT_EQ(currentId(f->listWidget_mic), "m3");
    EXPECT_EQ(f->listWidget_speaker->height(), 90);
    EXPECT_EQ(currentId(f->listWidget_speaker), "(none)") << "a current id that matches no device marks no row";

    // An empty list leaves the labels and the button, with a list of no height.
    menu.setMicrophones({}, "m3");
    menu.setSpeakers({}, "s1");
    EXPECT_EQ(f->listWidget_mic->count(), 0);
    EXPECT_EQ(f->listWidget_mic->height(), 0);
    EXPECT_EQ(f->listWidget_speaker->height(), 0);
    EXPECT_EQ(f->label_mic->text(), QStringLiteral("选择麦克风"));
    EXPECT_EQ(f->pushButton_settingAudio->text(), QStringLiteral("设备热插拔刷新"));
}

TEST(DeviceMenus, CameraMenuMarksThePreferredCameraWhenListedElseTheCurrent)
{
    const std::vector<Camera> cameras = {device<Camera>("c1", "One"), device<Camera>("c2", "Two"),
                                         device<Camera>("c3", "Three")};
    struct Case {
        const char* name;
        std::string current, preferred, marked;
    };
    const Case cases[] = {
        {"no preferred camera", "c2", "", "c2"},
        {"preferred third", "c2", "c3", "c3"},
        {"current listed before preferred", "c1", "c2", "c2"},
        {"preferred is current", "c3", "c3", "c3"},
        {"preferred not listed", "c2", "gone", "c2"},
        {"neither listed", "x", "y", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoSetMenu menu(nullptr);
        menu.setCameras(cameras, c.current, c.preferred);
        EXPECT_EQ(currentId(menu.form()->listWidget_video), c.marked);
        EXPECT_EQ(menu.form()->listWidget_video->height(), 90);
    }
}

TEST(DeviceMenus, ClickOnAnotherRowReportsItsDeviceOnce)
{
    CAudioSetMenu audio(nullptr);
    Reports audioReports(&audio);
    // Two microphones share a name: the row, not the name, tells them apart.
    audio.setMicrophones({device<Microphone>("m1", "Headset"), device<Microphone>("m2", "Headset")}, "m1");
    audio.setSpeakers({device<Speaker>("s1", "A"), device<Speaker>("s2", "B")}, "s1");
    Ui::audioSetMenu* f = audio.form();
    emit f->listWidget_mic->itemClicked(f->listWidget_mic->item(0));  // the current one
    emit f->listWidget_mic->itemClicked(f->listWidget_mic->item(1));
    emit f->listWidget_mic->itemClicked(f->listWidget_mic->item(1));  // current now, before any refill
    emit f->listWidget_speaker->itemClicked(f->listWidget_speaker->item(1));
    f->pushButton_settingAudio->click();
    EXPECT_EQ(audioReports.seen, (std::vector<std::string>{"mic:m2", "speaker:s2", "set"}));

    CVideoSetMenu video(nullptr);
    Reports videoReports(&video);
    video.setCameras({device<Camera>("c1", "One"), device<Camera>("c2", "Two")}, "c1", "");
    emit video.form()->listWidget_video->itemClicked(video.form()->listWidget_video->item(0));
    emit video.form()->listWidget_video->itemClicked(video.form()->listWidget_video->item(1));
    video.form()->pushButton_settingVideo->click();
    EXPECT_EQ(videoReports.seen, (std::vector<std::string>{"camera:c2", "set"}));
}

TEST(DeviceMenus, SwitchReachesTheReceiverBeforeTheMenuTakesTheNewDevice)
{
    CAudioSetMenu menu(nullptr);
    menu.setMicrophones({device<Microphone>("m1", "One"), device<Microphone>("m2", "Two")}, "m1");
    // A receiver that clicks the old device during the signal: the menu still holds the old
    // device then, so that click stays silent; the new device is current afterwards.
    std::vector<std::string> seen;
    bool nested = false;
    QObject::connect(&menu, &CAudioSetMenu::switchMicrophone, [&](vexo::DeviceId& id) {
        seen.push_back(id);
        if (!nested) {
            nested = true;
            emit menu.form()->listWidget_mic->itemClicked(menu.form()->listWidget_mic->item(0));
        }
    });
    emit menu.form()->listWidget_mic->itemClicked(menu.form()->listWidget_mic->item(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"m2"})) << "m1 was still current during the first switch";
    emit menu.form()->listWidget_mic->itemClicked(menu.form()->listWidget_mic->item(0));
    EXPECT_EQ(seen, (std::vector<std::string>{"m2", "m1"}));
}

TEST(DeviceMenus, MenusAreFramelessAndSeeThrough)
{
    installShippedFile("qss/SetMenu.qss");
    CAudioSetMenu audio(nullptr);
    CVideoSetMenu video(nullptr);
    for (QMenu* menu : {static_cast<QMenu*>(&audio), static_cast<QMenu*>(&video)}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        EXPECT_TRUE(menu->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(menu->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_FALSE(menu->styleSheet().isEmpty()) << "custom/qss/SetMenu.qss is applied";
    }
    EXPECT_EQ(audio.form()->listWidget_mic->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(video.form()->listWidget_video->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}
