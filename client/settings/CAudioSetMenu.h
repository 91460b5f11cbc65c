#pragma once
// The pop-up menu of the room's microphone button: the microphones and the speakers of this
// computer. A click on a row only reports the choice (switchMicrophone / switchSpeaker); the
// audio page that fills and shows the menu switches the device through the engine.
#include <ovkengine/ovkengine.h>

#include <QMenu>

#include <memory>
#include <vector>

class QListWidgetItem;

namespace Ui {
class audioSetMenu;
}

class CAudioSetMenu : public QMenu
{
    Q_OBJECT
public:
    explicit CAudioSetMenu(QWidget* parent);
    ~CAudioSetMenu() override;

    // Lists the microphones, skipping the engine's "fake_audio_device", and marks current; the
    // list is as high as its rows.
    void setMicrophones(const std::vector<vexo::ovk::Microphone>& list, const vexo::DeviceId& current);
    // Lists the speakers and marks current.
    void setSpeakers(const std::vector<vexo::ovk::Speaker>& list, const vexo::DeviceId& current);

    Ui::audioSetMenu* form() const { return ui.get(); }

signals:
    void switchMicrophone(vexo::DeviceId& id);
    void switchSpeaker(vexo::DeviceId& id);
    void clickAudioSet();

public slots:
    void itemClicked_Mic(QListWidgetItem* item);
    void itemClicked_Speaker(QListWidgetItem* item);
    void setClicked();

private:
    std::unique_ptr<Ui::audioSetMenu> ui;
    std::vector<vexo::ovk::Microphone> m_microphones;
    std::vector<vexo::ovk::Speaker> m_speakers;
    vexo::DeviceId m_currentMicrophone;
    vexo::DeviceId m_currentSpeaker;
};
