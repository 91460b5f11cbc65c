#include "loginjoin.h"

#include "AppUtils.h"
#include "LogLine.h"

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
    m_backButton = new QPushButton(this);
    m_backButton->setObjectName(QStringLiteral("pushButton_back"));
    form->addRow(m_roomEdit);
    form->addRow(m_nameEdit);
    form->addRow(m_pwdEdit);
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

void loginjoin::slot_join_room_bymainpage(QString roomId)
{
    m_fromLobby = true;
    if (!roomId.isEmpty())
        m_roomEdit->setText(roomId);
    show();
    activateWindow();
}

void loginjoin::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit sig_close_wnd(m_fromLobby);
}
