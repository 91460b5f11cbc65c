#pragma once
// The simple settings page: the join switches (microphone, camera, leave confirmation) and the
// recording folder. Here it holds what the lobby reads of it; the full page grows from it.
#include <QWidget>

class QCheckBox;
class QLabel;

class CSetPageSimple : public QWidget
{
    Q_OBJECT
public:
    static CSetPageSimple* Instance();

    bool isOpenMicOnJoin() const;
    bool isOpenCameraOnJoin() const;
    bool isConfirmOnLeave() const;
    // Fills the page from the room profile and shows it; the recording folder is created when
    // missing, falling back to "custom/Quarnets" in the program's folder.
    void showSettings();

    QCheckBox* micBox() const { return m_mic; }
    QCheckBox* cameraBox() const { return m_camera; }
    QCheckBox* leaveBox() const { return m_leave; }

private:
    CSetPageSimple();

    QCheckBox* m_leave = nullptr;
    QCheckBox* m_mic = nullptr;
    QCheckBox* m_camera = nullptr;
    QLabel* m_folder = nullptr;
};
