#pragma once
// The older settings window that works on the devices of a joined room: it switches the
// microphone and the speaker as soon as one is picked, sets the two volumes from sliders and
// previews a chosen camera. It stores nothing in the room profile. The room window opens it at
// the section its microphone or camera menu asks for (RoomWindow::showDevicePage).
#include <ovkengine/ovkengine.h>

#include <QWidget>

#include <memory>

class CVideoView_qt;
class QComboBox;
class QListWidgetItem;

namespace Ui {
class settingpage;
}

class CSetPage : public QWidget
{
    Q_OBJECT
public:
    // Without a room (or when the engine gives no module) the device lists stay empty and the
    // device actions do nothing.
    CSetPage(vexo::ovk::IRoom* room, QWidget* parent);
    ~CSetPage() override;

    // Lists the microphones, speakers and cameras and marks the ones in use; both sliders
    // start at the microphone volume.
    void initDevices();

    Ui::settingpage* form() const { return ui.get(); }
    // The camera being previewed; an empty id while none is.
    const vexo::ovk::Camera& previewedCamera() const { return m_previewCamera; }
    bool isPreviewing() const { return m_previewing; }

public slots:
    void on_comboBox_camera_activated(QString cameraName);
    void on_comboBox_mic_activated(QString micName);
    void on_comboBox_speaker_activated(QString speakerName);
    void on_playout_volume_sliderMoved();
    void on_recording_volume_sliderMoved();
    void slot_itemClicked(QListWidgetItem* item);

private:
    void previewCamera(const vexo::DeviceId& id);

    std::unique_ptr<Ui::settingpage> ui;
    vexo::ovk::IMAudio* m_audio = nullptr;
    vexo::ovk::IAudioDevice* m_audioDevice = nullptr;
    vexo::ovk::IMVideo* m_video = nullptr;
    vexo::ovk::ICameraDevice* m_cameraDevice = nullptr;
    vexo::ovk::Camera m_defaultCamera;
    vexo::ovk::Camera m_previewCamera;
    // Made by the first preview, inside widget_show (which owns it), kept until the page goes.
    CVideoView_qt* m_previewView = nullptr;
    bool m_previewing = false;
};
