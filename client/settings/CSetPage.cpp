#include "CSetPage.h"

#include "CRoomProfile.h"
#include "CVideoView_qt.h"
#include "CitemSet.h"
#include "ui_CSetPage.h"

#include <QGridLayout>

namespace {

constexpr int kAudioPage = 1;
constexpr int kVideoPage = 2;

// The device id of the entry the user chose. The entry activated by the user is the combo
// box's current one; the name is only the fallback for a caller that names an entry. Devices
// may share a display name, so the current entry decides whenever it carries that name.
vexo::DeviceId chosenDeviceId(const QComboBox* combo, const QString& name)
{
    int index = combo->currentIndex();
    if (index < 0 || combo->itemText(index) != name)
        index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return vexo::DeviceId();
    return combo->itemData(index, Qt::UserRole).toString().toUtf8().toStdString();
}

// Adds one entry per device (display name, id) and selects the entry of currentId.
template <typename Device>
void fillDevices(QComboBox* combo, const std::vector<Device>& devices, const vexo::DeviceId& currentId)
{
    for (const Device& device : devices)
        combo->addItem(QString::fromUtf8(device.name.c_str()), QString::fromUtf8(device.id.c_str()));
    combo->setCurrentIndex(combo->findData(QString::fromUtf8(currentId.c_str()), Qt::UserRole,
                                           Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace

CSetPage::CSetPage(vexo::ovk::IRoom* room, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::settingpage)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("设置"));

    const struct {
        const char* objectName;
        const char* title;
    } rows[] = {{"itemaudio", "音频"}, {"itemvideo", "视频"}};
    for (const auto& r : rows)
        CitemSet::addSection(ui->listWidget, this, QLatin1String(r.objectName), QString::fromUtf8(r.title));
    ui->stackedWidget->setCurrentIndex(0);

    if (room) {
        m_audio = vexo::ovk::IMAudio::getAudio(room);
        if (m_audio)
            m_audioDevice = m_audio->getAudioDevice();
        m_video = vexo::ovk::IMVideo::getVideo(room);
        if (m_video)
            m_cameraDevice = m_video->getCameraDevice();
    }
    initDevices();

    connect(ui->listWidget, &QListWidget::itemClicked, this, &CSetPage::slot_itemClicked);
    update();
}

CSetPage::~CSetPage()
{
    if (m_previewing && m_video && m_previewView) {
        m_video->stopPreview(m_previewCamera.id);
        m_video->detachRender(m_previewView->GetRender());
    }
    delete m_previewView;
}

void CSetPage::initDevices()
{
    if (m_audioDevice) {
        std::vector<vexo::ovk::Microphone> microphones;
        m_audioDevice->getMicrophones(microphones);
        fillDevices(ui->comboBox_mic, microphones, m_audioDevice->getCurrentMicrophone().id);
        std::vector<vexo::ovk::Speaker> speakers;
        m_audioDevice->getSpeakers(speakers);
        fillDevices(ui->comboBox_speaker, speakers, m_audioDevice->getCurrentSpeaker().id);
        const int volume = m_audioDevice->getVolume();
        ui->recording_volume->setValue(volume);
        ui->playout_volume->setValue(volume);
    }
    if (m_cameraDevice) {
        std::vector<vexo::ovk::Camera> cameras;
        m_cameraDevice->getCameras(cameras);
        m_defaultCamera = m_cameraDevice->getDefaultCamera();
        fillDevices(ui->comboBox_camera, cameras, m_defaultCamera.id);
    }
}

void CSetPage::on_comboBox_mic_activated(QString micName)
{
    const vexo::DeviceId id = chosenDeviceId(ui->comboBox_mic, micName);
    if (m_audioDevice)
        m_audioDevice->selectMicrophone(id);
}

void CSetPage::on_comboBox_speaker_activated(QString speakerName)
{
    const vexo::DeviceId id = chosenDeviceId(ui->comboBox_speaker, speakerName);
    if (m_audioDevice)
        m_audioDevice->selectSpeaker(id);
}

// A slider reports a move before its value follows the handle, so the volume is taken from the
// handle's position: the value would apply the previous step and lose the last one.
void CSetPage::on_playout_volume_sliderMoved()
{
    if (m_audioDevice)
        m_audioDevice->setSpeakerVolume(ui->playout_volume->sliderPosition());
}

void CSetPage::on_recording_volume_sliderMoved()
{
    if (m_audioDevice)
        m_audioDevice->setMicrophoneVolume(ui->recording_volume->sliderPosition());
}

void CSetPage::on_comboBox_camera_activated(QString cameraName)
{
    previewCamera(chosenDeviceId(ui->comboBox_camera, cameraName));
}

void CSetPage::previewCamera(const vexo::DeviceId& id)
{
    if (!m_cameraDevice || !m_video)
        return;
    if (!m_previewView) {
        m_previewView = new CVideoView_qt(ui->widget_show, 0);
        // The view takes a scaling mode only once its render sink exists.
        m_previewView->GetRender();
        m_previewView->setRenderMode(CRoomProfile::Instance()->getRenderScalingType());
        auto* layout = new QGridLayout;
        layout->addWidget(m_previewView);
        ui->widget_show->setLayout(layout);
    }
    vexo::ovk::IVideoRenderSink* sink = m_previewView->GetRender();
    if (m_previewing && m_previewCamera.id != id) {
        m_video->stopPreview(m_previewCamera.id);
        m_video->detachRender(sink);
        m_previewing = false;
    }
    m_video->startPreview(id, sink);
    m_video->attachRender(id, sink);
    m_previewing = true;
    m_previewCamera = m_cameraDevice->getCamera(id);
}

void CSetPage::slot_itemClicked(QListWidgetItem* item)
{
    QWidget* row = item ? ui->listWidget->itemWidget(item) : nullptr;
    if (!row)
        return;
    const QString name = row->objectName();
    if (name == QLatin1String("itembase")) {
        ui->stackedWidget->setCurrentIndex(0);
    } else if (name == QLatin1String("itemaudio")) {
        ui->stackedWidget->setCurrentIndex(kAudioPage);
    } else if (name == QLatin1String("itemvideo")) {
        ui->stackedWidget->setCurrentIndex(kVideoPage);
        if (!m_defaultCamera.id.empty())
            previewCamera(m_defaultCamera.id);
    }
}
