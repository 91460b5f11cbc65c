/*
 * Builds one shared settings page of three check boxes and a folder label. The microphone and
 * camera boxes take their first state from the room profile in the constructor, and the getters
 * report the boxes themselves, not the profile. showSettings() works out the recording folder
 * again at each call.
 */
#include "CSetPageSimple.h"

#include "AppUtils.h"
#include "CRoomProfile.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

CSetPageSimple* CSetPageSimple::Instance()
{
    // Made on the first call, which must come after the QApplication exists. Holding a pointer
    // keeps the widget out of static destruction, which would run after the application object is
    // gone.
    static CSetPageSimple* page = new CSetPageSimple();
    return page;
}

CSetPageSimple::CSetPageSimple()
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("CSetPageSimple"));
    auto* column = new QVBoxLayout(this);
    m_leave = new QCheckBox(QStringLiteral("离会时弹框确认"), this);
    m_leave->setObjectName(QStringLiteral("checkBox"));
    m_mic = new QCheckBox(QStringLiteral("加入会议时开启麦克风"), this);
    m_mic->setObjectName(QStringLiteral("checkBox_2"));
    m_camera = new QCheckBox(QStringLiteral("加会时开启摄像头"), this);
    m_camera->setObjectName(QStringLiteral("checkBox_3"));
    m_folder = new QLabel(this);
    m_folder->setObjectName(QStringLiteral("label_record_folder"));
    column->addWidget(m_mic);
    column->addWidget(m_camera);
    column->addWidget(m_leave);
    column->addWidget(m_folder);
    CRoomProfile* profile = CRoomProfile::Instance();
    m_mic->setChecked(profile->isOpenAudio());
    m_camera->setChecked(profile->isOpenVideo());
    // Leave confirmation is not taken from the profile: it starts switched on in each run.
    m_leave->setChecked(true);
}

bool CSetPageSimple::isOpenMicOnJoin() const
{
    return m_mic->isChecked();
}

bool CSetPageSimple::isOpenCameraOnJoin() const
{
    return m_camera->isChecked();
}

bool CSetPageSimple::isConfirmOnLeave() const
{
    return m_leave->isChecked();
}

void CSetPageSimple::showSettings()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    QString folder = profile->getRecordFolder();
    // mkpath() also succeeds for a folder that already exists, so the fallback serves only an
    // empty path or one that cannot be created.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        folder = getAppDir() + QStringLiteral("custom/Quarnets");
        QDir().mkpath(folder);
    }
    m_folder->setText(folder);
    show();
}
