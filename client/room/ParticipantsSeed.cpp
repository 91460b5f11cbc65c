#include "ParticipantsSeed.h"

CinvitePage::CinvitePage(QString inviteSite, QString roomId, QWidget* roomWindow)
    : QWidget(nullptr)
    , m_inviteSite(inviteSite)
    , m_roomId(roomId)
    , m_roomWindow(roomWindow)
{
    setObjectName("invitePage");
}
