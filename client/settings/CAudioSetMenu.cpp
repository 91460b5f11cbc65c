/*
 * Fills a menu with the microphones and speakers it is given and turns clicks on their rows into
 * signals. The menu switches no device itself: whoever connects to the signals does that, and
 * calls the setters again to show another list or current device.
 */
#include "CAudioSetMenu.h"

#include "DeviceMenuRows.h"
#include "LogLine.h"
#include "ui_CAudioSetMenu.h"

namespace {
// The engine's stand-in microphone, used when no real one is present; never offered to the user.
constexpr char kFakeMicrophoneName[] = "fake_audio_device";
}  // namespace

CAudioSetMenu::CAudioSetMenu(QWidget* parent)
    : QMenu(parent)
    , ui(new Ui::audioSetMenu)
{
    ui->setupUi(this);
    devicemenu::prepare(this, ui->listWidget_mic);
    connect(ui->listWidget_mic, &QListWidget::itemClicked, this, &CAudioSetMenu::itemClicked_Mic);
    connect(ui->listWidget_speaker, &QListWidget::itemClicked, this, &CAudioSetMenu::itemClicked_Speaker);
    connect(ui->pushButton_settingAudio, &QPushButton::clicked, this, &CAudioSetMenu::setClicked);
}

CAudioSetMenu::~CAudioSetMenu()
{
    LOG_LINE << ".";
}

void CAudioSetMenu::setMicrophones(const std::vector<vexo::ovk::Microphone>& list, const vexo::DeviceId& current)
{
    // The current id is kept because a later click is handed to reportClick together with it.
    m_microphones = list;
    m_currentMicrophone = current;
    const int rows = devicemenu::fill(ui->listWidget_mic, list, current, kFakeMicrophoneName);
    ui->listWidget_mic->setFixedHeight(rows * devicemenu::kRowHeight);
}

void CAudioSetMenu::setSpeakers(const std::vector<vexo::ovk::Speaker>& list, const vexo::DeviceId& current)
{
    m_speakers = list;
    m_currentSpeaker = current;
    devicemenu::fill(ui->listWidget_speaker, list, current);
    // No name is held back for speakers, so the list's size gives the height.
    ui->listWidget_speaker->setFixedHeight(int(list.size()) * devicemenu::kRowHeight);
}

void CAudioSetMenu::itemClicked_Mic(QListWidgetItem* item)
{
    devicemenu::reportClick(item, m_currentMicrophone, [this](vexo::DeviceId& id) { emit switchMicrophone(id); });
}

void CAudioSetMenu::itemClicked_Speaker(QListWidgetItem* item)
{
    devicemenu::reportClick(item, m_currentSpeaker, [this](vexo::DeviceId& id) { emit switchSpeaker(id); });
}

void CAudioSetMenu::setClicked()
{
    emit clickAudioSet();
}
