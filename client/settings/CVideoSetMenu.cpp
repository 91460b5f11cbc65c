/*
 * Lists cameras as rows and turns a click on a row into a switchCamera signal carrying the id kept
 * in that row. setCameras rebuilds the rows and stores the current id; itemClicked compares the
 * clicked row with that id, so a click on the camera already in use emits nothing. Row building
 * and the click rule come from devicemenu.
 */
#include "CVideoSetMenu.h"

#include "DeviceMenuRows.h"
#include "LogLine.h"
#include "ui_CVideoSetMenu.h"

CVideoSetMenu::CVideoSetMenu(QWidget* parent)
    : QMenu(parent)
    , ui(new Ui::videoSetMenu)
{
    ui->setupUi(this);
    devicemenu::prepare(this, ui->listWidget_video);
    connect(ui->listWidget_video, &QListWidget::itemClicked, this, &CVideoSetMenu::itemClicked);
    connect(ui->pushButton_settingVideo, &QPushButton::clicked, this, &CVideoSetMenu::setClicked);
}

CVideoSetMenu::~CVideoSetMenu()
{
    LOG_LINE << ".";
}

void CVideoSetMenu::setCameras(const std::vector<vexo::ovk::Camera>& list, const vexo::DeviceId& current,
                               vexo::DeviceId preferred)
{
    m_cameras = list;
    // Marking the preferred row below does not change this id, so a click on that row is still
    // reported while another camera is current.
    m_currentCamera = current;
    ui->listWidget_video->clear();
    // The preferred camera wins wherever it stands; the current one is marked only while the
    // preferred one has not been met.
    bool preferredFound = false;
    // With current A, preferred B and the order A, B, the mark goes to A and then moves to B; with
    // the order B, A, preferredFound keeps it on B.
    for (const vexo::ovk::Camera& camera : list) {
        QListWidgetItem* item = devicemenu::addRow(ui->listWidget_video, camera.name, camera.id);
        if (preferred == current) {
            if (camera.id == current)
                ui->listWidget_video->setCurrentItem(item);
        } else if (camera.id == preferred) {
            ui->listWidget_video->setCurrentItem(item);
            preferredFound = true;
        } else if (!preferredFound && camera.id == current) {
            ui->listWidget_video->setCurrentItem(item);
        }
    }
    LOG_LINE << "camera size = " << int(list.size());
    // The list has no scroll bars, so its height must hold every row: three cameras give 90
    // pixels.
    ui->listWidget_video->setFixedHeight(int(list.size()) * devicemenu::kRowHeight);
}

void CVideoSetMenu::itemClicked(QListWidgetItem* item)
{
    devicemenu::reportClick(item, m_currentCamera, [this](vexo::DeviceId& id) { emit switchCamera(id); });
}

void CVideoSetMenu::setClicked()
{
    emit clickVideoSet();
}
