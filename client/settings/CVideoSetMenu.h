#pragma once
// The pop-up menu of the room's camera button: the cameras of this computer. A click on a row
// only reports the choice (switchCamera); the video page that fills and shows the menu
// switches the camera through the engine.
#include <ovkengine/ovkengine.h>

#include <QMenu>

#include <memory>
#include <string>
#include <vector>

class QListWidgetItem;

namespace Ui {
class videoSetMenu;
}

class CVideoSetMenu : public QMenu
{
    Q_OBJECT
public:
    explicit CVideoSetMenu(QWidget* parent);
    ~CVideoSetMenu() override;

    // Lists the cameras and marks the preferred one when it is listed, otherwise current.
    void setCameras(const std::vector<vexo::ovk::Camera>& list, const vexo::DeviceId& current,
                    vexo::DeviceId preferred);

    Ui::videoSetMenu* form() const { return ui.get(); }
    // The camera last chosen or given as current; empty before the first setCameras.
    std::string getSlectedid() const { return m_currentCamera; }

signals:
    void switchCamera(vexo::DeviceId& id);
    void clickVideoSet();

public slots:
    void itemClicked(QListWidgetItem* item);
    void setClicked();

private:
    std::unique_ptr<Ui::videoSetMenu> ui;
    std::vector<vexo::ovk::Camera> m_cameras;
    vexo::DeviceId m_currentCamera;
};
