// The full settings page on a room's devices: lists from the engine, picks that switch at once,
// the volume sliders, and the camera preview, which follows the chosen entry's device id.
#include "CSetPage.h"
#include "SettingsTestSupport.h"
#include "ui_CSetPage.h"

#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QTest>

using vexo::ovk::Camera;
using vexo::ovk::Microphone;
using vexo::ovk::Speaker;
namespace t = vexo::ovk::test;

namespace {

std::vector<std::string> comboIds(const QComboBox* combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(combo->itemData(i, Qt::UserRole).toString().toStdString());
    return out;
}

// The user picks the entry below the current one, as with the arrow key.
void pickNext(QComboBox* combo)
{
    QTest::keyClick(combo, Qt::Key_Down);
}

// The device ids the engine was asked to preview, in order.
std::vector<std::string> previewCalls(const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& call : t::callsNamed(name))
        out.push_back(call.args);
    return out;
}

}  // namespace

class SetPageTest : public EngineRoomTest
{
};

TEST_F(SetPageTest, ListsTheRoomsDevicesAndMarksTheOnesInUse)
{
    t::plugMicrophone(device<Microphone>("mic-2", "Second Mic"));
    t::plugSpeaker(device<Speaker>("spk-2", "Second Speaker"));
    t::plugCamera(device<Camera>("cam-2", "Second Camera"));
    pump();
    ASSERT_EQ(audioDevice()->selectSpeaker("spk-2"), 0);
    ASSERT_EQ(audioDevice()->setMicrophoneVolume(40), 0);
    ASSERT_EQ(audioDevice()->setSpeakerVolume(90), 0);

    CSetPage page(m_room, nullptr);
    Ui::settingpage* f = page.form();
    std::vector<Microphone> microphones;
    audioDevice()->getMicrophones(microphones);
    std::vector<std::string> micIds;
    for (const Microphone& m : microphones)
        micIds.push_back(m.id);
    EXPECT_EQ(comboIds(f->comboBox_mic), micIds);
    EXPECT_EQ(f->comboBox_mic->currentData().toString().toStdString(), audioDevice()->getCurrentMicrophone().id);
    EXPECT_EQ(f->comboBox_speaker->currentData().toString(), QString("spk-2"));
    EXPECT_EQ(f->comboBox_camera->count(), 2);
    EXPECT_EQ(f->comboBox_camera->currentData().toString().toStdString(), cameraDevice()->getDefaultCamera().id);
    EXPECT_EQ(f->recording_volume->value(), 40);
    EXPECT_EQ(f->playout_volume->value(), 40) << "both sliders start at the microphone volume";
    EXPECT_EQ(f->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("设置"));
}

TEST_F(SetPageTest, PickingAMicrophoneOrSpeakerSwitchesItAtOnce)
{
    // Two devices of each kind share one name; the pick must switch the one chosen.
    t::plugMicrophone(device<Microphone>("mic-a", "Headset"));
    t::plugMicrophone(device<Microphone>("mic-b", "Headset"));
    t::plugSpeaker(device<Speaker>("spk-a", "Headset"));
    t::plugSpeaker(device<Speaker>("spk-b", "Headset"));
    pump();
    ASSERT_EQ(audioDevice()->selectMicrophone("mic-a"), 0);
    ASSERT_EQ(audioDevice()->selectSpeaker("spk-a"), 0);
    CSetPage page(m_room, nullptr);
    Ui::settingpage* f = page.form();

    pickNext(f->comboBox_mic);
    EXPECT_EQ(audioDevice()->getCurrentMicrophone().id, "mic-b");
    pickNext(f->comboBox_speaker);
    EXPECT_EQ(audioDevice()->getCurrentSpeaker().id, "spk-b");
}

TEST_F(SetPageTest, VolumeSlidersReachTheEngineWhenDragged)
{
    CSetPage page(m_room, nullptr);
    Ui::settingpage* f = page.form();
    struct Case {
        const char* name;
        QSlider* slider;
        int value;
        std::function<int()> engine;
    };
    const Case cases[] = {
        {"speaker", f->playout_volume, 77, [this]() { return audioDevice()->getSpeakerVolume(); }},
        {"microphone", f->recording_volume, 33, [this]() { return audioDevice()->getVolume(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.slider->setSliderDown(true);
        c.slider->setSliderPosition(c.value - 10);
        c.slider->setSliderPosition(c.value);
        EXPECT_EQ(c.engine(), c.value) << "the last position of a drag is the volume";
        c.slider->setSliderDown(false);
    }
    // Setting a value without dragging moves no volume.
    const int speaker = audioDevice()->getSpeakerVolume();
    f->playout_volume->setValue(5);
    EXPECT_EQ(audioDevice()->getSpeakerVolume(), speaker);
}

TEST_F(SetPageTest, CameraPreviewFollowsTheChosenEntryAndStopsTheOldOne)
{
    // The default camera and a second one with the same display name.
    const std::string first = cameraDevice()->getDefaultCamera().id;
    const std::string name = cameraDevice()->getDefaultCamera().name;
    t::plugCamera(device<Camera>("cam-twin", name));
    pump();
    auto page = std::make_unique<CSetPage>(m_room, nullptr);
    Ui::settingpage* f = page->form();
    ASSERT_EQ(f->comboBox_camera->count(), 2);
    t::clearCallLog();

    // The video row previews the default camera.
    emit f->listWidget->itemClicked(f->listWidget->item(1));
    EXPECT_EQ(f->stackedWidget->currentIndex(), 2);
    EXPECT_EQ(page->previewedCamera().id, first);
    EXPECT_TRUE(page->isPreviewing());

    // The user picks the twin: its own id is previewed, the first camera's preview ends.
    pickNext(f->comboBox_camera);
    EXPECT_EQ(page->previewedCamera().id, "cam-twin");
    EXPECT_EQ(previewCalls("IMVideo::startPreview"),
              (std::vector<std::string>{"deviceId=\"" + first + "\", sink=set", "deviceId=\"cam-twin\", sink=set"}));
    EXPECT_EQ(previewCalls("IMVideo::stopPreview"), (std::vector<std::string>{"deviceId=\"" + first + "\""}));
    EXPECT_EQ(t::callsNamed("IMVideo::detachRender").size(), 1u);

    // The page stops its preview when it goes.
    page.reset();
    EXPECT_EQ(previewCalls("IMVideo::stopPreview").back(), "deviceId=\"cam-twin\"");
    EXPECT_EQ(t::callsNamed("IMVideo::detachRender").size(), 2u);
}

TEST_F(SetPageTest, VideoRowWithoutDefaultCameraStartsNoPreview)
{
    t::unplugCamera(cameraDevice()->getDefaultCamera().id);
    pump();
    CSetPage page(m_room, nullptr);
    Ui::settingpage* f = page.form();
    emit f->listWidget->itemClicked(f->listWidget->item(1));
    EXPECT_EQ(f->stackedWidget->currentIndex(), 2);
    EXPECT_FALSE(page.isPreviewing());
    EXPECT_TRUE(t::callsNamed("IMVideo::startPreview").empty());
    emit f->listWidget->itemClicked(f->listWidget->item(0));
    EXPECT_EQ(f->stackedWidget->currentIndex(), 1);
}

TEST_F(SetPageTest, WithoutARoomTheListsStayEmptyAndPicksDoNothing)
{
    CSetPage page(nullptr, nullptr);
    Ui::settingpage* f = page.form();
    EXPECT_EQ(f->comboBox_mic->count(), 0);
    EXPECT_EQ(f->comboBox_camera->count(), 0);
    page.on_comboBox_camera_activated("anything");
    page.on_comboBox_mic_activated("anything");
    page.on_playout_volume_sliderMoved();
    EXPECT_FALSE(page.isPreviewing());
    EXPECT_TRUE(t::callsNamed("IMVideo::startPreview").empty());
}
