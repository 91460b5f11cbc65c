#include "ParticipantsSeed.h"

using namespace vexo::ovk;

CChatsPage::CChatsPage(QWidget* parent, IMChat* module)
    : CDetailMod(parent, module)
{
}

void CChatsPage::setSelfInfo(const QString& userName, const QString& userId)
{
    if (userId.isEmpty())
        return;
    m_selfName = userName;
    m_selfId = userId;
}

CinvitePage::CinvitePage(QString inviteSite, QString roomId, QWidget* roomWindow)
    : QWidget(nullptr)
    , m_inviteSite(inviteSite)
    , m_roomId(roomId)
    , m_roomWindow(roomWindow)
{
    setObjectName("invitePage");
}
