#include "brelclient.h"

#include "AppUtils.h"
#include "LogLine.h"
#include "StartUp.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

brelclient::brelclient(loginframe* owner, QWidget* parent)
    : QMainWindow(parent)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("brelclient"));
    setWindowTitle(getStringVar(QStringLiteral("ovk3.name")));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* column = new QVBoxLayout(central);
    m_nameLabel = new QLabel(central);
    m_nameLabel->setObjectName(QStringLiteral("label_name"));
    m_roomLabel = new QLabel(central);
    m_roomLabel->setObjectName(QStringLiteral("label_roomid"));
    column->addWidget(m_nameLabel);
    column->addWidget(m_roomLabel);
    auto* row = new QHBoxLayout();
    m_openButton = new QPushButton(stringVarOr("ovk3.lobby.open_own_room", QStringLiteral("Open my room")), central);
    m_openButton->setObjectName(QStringLiteral("pushButton_open"));
    m_joinButton = new QPushButton(stringVarOr("ovk3.lobby.join_by_number", QStringLiteral("Join")), central);
    m_joinButton->setObjectName(QStringLiteral("pushButton_join"));
    m_logOffButton = new QPushButton(stringVarOr("ovk3.lobby.log_off", QStringLiteral("Log off")), central);
    m_logOffButton->setObjectName(QStringLiteral("pushButton_logoff"));
    m_quitButton = new QPushButton(stringVarOr("ovk3.lobby.quit", QStringLiteral("Quit")), central);
    m_quitButton->setObjectName(QStringLiteral("pushButton_quit"));
    row->addWidget(m_openButton);
    row->addWidget(m_joinButton);
    row->addStretch();
    row->addWidget(m_logOffButton);
    row->addWidget(m_quitButton);
    column->addLayout(row);
    column->addStretch();
    setCentralWidget(central);
    resize(720, 480);

    connect(m_openButton, &QPushButton::clicked, this, &brelclient::slot_open_videometting);
    connect(m_joinButton, &QPushButton::clicked, this, &brelclient::slot_join_metting);
    connect(m_logOffButton, &QPushButton::clicked, this, &brelclient::sig_log_off);
    connect(m_quitButton, &QPushButton::clicked, this, &brelclient::sig_quit);
}

brelclient::~brelclient() = default;

void brelclient::SetLoginRespon(const LoginRespond& respond)
{
    m_respond = respond;
    m_nameLabel->setText(respond.name);
    m_roomLabel->setText(stringVarOr("ovk3.lobby.own_room", QStringLiteral("My room:")) + QLatin1Char(' ') +
                         respond.room_id);
}

void brelclient::setMeetingButtons(bool enabled)
{
    m_openButton->setEnabled(enabled);
    m_joinButton->setEnabled(enabled);
}

bool brelclient::meetingButtonsEnabled() const
{
    return m_openButton->isEnabled() && m_joinButton->isEnabled();
}

void brelclient::continueOpenMeeting()
{
    LOG_LINE << "continue open meeting" << m_pendingRoom;
    if (!m_pendingRoom.isEmpty())
        emit sig_open_meeting(m_pendingRoom);
}

void brelclient::slot_open_videometting()
{
    LOG_LINE << "open own room" << m_respond.room_id;
    m_pendingRoom = m_respond.room_id;
    emit sig_open_meeting(m_respond.room_id);
}

void brelclient::slot_join_metting()
{
    LOG_LINE << "join by room number";
    emit sig_emit_join_bymainpage(QString());
}

void brelclient::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit sig_quit();
}
