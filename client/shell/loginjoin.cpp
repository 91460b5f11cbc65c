#include "loginjoin.h"

#include "AppUtils.h"
#include "CSetPageSimple.h"
#include "CWndManger.h"
#include "LogLine.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

loginjoin::loginjoin(loginframe* owner, QWidget* parent)
    : QWidget(parent)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("loginjoin"));
    setWindowTitle(getStringVar(QStringLiteral("ovk3.name")));
    auto* form = new QFormLayout(this);
    m_roomEdit = new QLineEdit(this);
    m_roomEdit->setObjectName(QStringLiteral("lineEdit_roomid"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("lineEdit_name"));
    m_pwdEdit = new QLineEdit(this);
    m_pwdEdit->setObjectName(QStringLiteral("lineEdit_pwd"));
    m_pwdEdit->setEchoMode(QLineEdit::Password);
    m_useCurName = new QCheckBox(this);
    m_useCurName->setObjectName(QStringLiteral("checkBox_use_curname"));
    m_conAudio = new QCheckBox(this);
    m_conAudio->setObjectName(QStringLiteral("checkBox_con_audio"));
    m_conAudio->setChecked(true);
    m_conVideo = new QCheckBox(this);
    m_conVideo->setObjectName(QStringLiteral("checkBox_con_video"));
    m_conVideo->setChecked(true);
    m_backButton = new QPushButton(this);
    m_backButton->setObjectName(QStringLiteral("pushButton_back"));
    form->addRow(m_roomEdit);
    form->addRow(m_nameEdit);
    form->addRow(m_pwdEdit);
    form->addRow(m_useCurName);
    form->addRow(m_conAudio);
    form->addRow(m_conVideo);
    form->addRow(m_backButton);
    connect(m_backButton, &QPushButton::clicked, this, [this] { emit sig_close_wnd(m_fromLobby); });
}

loginjoin::~loginjoin() = default;

void loginjoin::requestRoomParams(bool engineReady)
{
    LOG_LINE << "requestRoomParams" << engineReady;
    if (!engineReady) {
        m_roomEdit->setEnabled(true);
        m_nameEdit->setEnabled(true);
    }
}

void loginjoin::joinFromLaunchParams(QString id, QString name, QString pwd, bool video, bool audio)
{
    m_roomEdit->setText(id);
    m_nameEdit->setText(name);
    m_pwdEdit->setText(pwd);
    m_wantsVideo = video;
    m_wantsAudio = audio;
}

void loginjoin::slot_join_room_bymainpage(QString username, QString room_id, QString userid)
{
    if (m_meetingNow) {
        if (m_wndManager)
            m_wndManager->activateWindow();
        return;
    }
    m_conAudio->setChecked(CSetPageSimple::Instance()->isOpenMicOnJoin());
    m_conVideo->setChecked(CSetPageSimple::Instance()->isOpenCameraOnJoin());
    m_lobbyRoomId = room_id;
    m_lobbyUserId = userid;
    m_fromLobby = true;
    m_useCurName->hide();
    m_nameEdit->setText(username);
    // Room numbers are shown grouped as 3-5-rest; SIP addresses are shown as they are.
    QString shown = room_id;
    if (!room_id.contains(QStringLiteral("sip"))) {
        shown.insert(qMin(3, int(shown.size())), QLatin1Char('-'));
        shown.insert(qMin(8, int(shown.size())), QLatin1Char('-'));
        m_roomEdit->setMaxLength(13);
    } else {
        m_roomEdit->setMaxLength(50);
    }
    m_roomEdit->setText(shown);
    showNormal();
    activateWindow();
    emit sig_update_status(516, 258);
}

void loginjoin::setFromMainPage(bool fromMainPage)
{
    m_fromLobby = fromMainPage;
    m_useCurName->setVisible(!fromMainPage);
}

void loginjoin::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit sig_close_wnd(m_fromLobby);
}
