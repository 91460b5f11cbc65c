/*
 * Holds the participants list and the small state that the chat and invitation pages are given.
 * CUsersPage asks its engine module for counts, ids and names and answers 0 or an empty string
 * when it has no module. Its list widget is made on the first getUserPageUi() call; addSelfUser()
 * goes through that call and so can create the list, while clearUsers() leaves a list that was not
 * yet made alone.
 */
#include "ParticipantsSeed.h"

#include <QListWidget>
#include <QVBoxLayout>

using namespace vexo::ovk;

CUserPageUi::CUserPageUi(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("userPageUi");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    layout->addWidget(m_list);
}

void CUserPageUi::addUser(const QString& userId, const QString& name)
{
    // Constructing the item with the list appends it and makes the list its owner, so clear()
    // frees it.
    auto* item = new QListWidgetItem(name, m_list);
    item->setData(Qt::UserRole, userId);
}

void CUserPageUi::clearUsers()
{
    m_list->clear();
}

int CUserPageUi::rowCount() const
{
    return m_list->count();
}

QString CUserPageUi::rowText(int row) const
{
    // item() gives null for a row outside 0 to count() - 1, which becomes an empty string here.
    QListWidgetItem* item = m_list->item(row);
    return item ? item->text() : QString();
}

CUsersPage::CUsersPage(QWidget* parent, IMUserManager* module)
    : CDetailMod(parent, module)
{
}

CUsersPage::~CUsersPage()
{
    // A list split off into its own window has no Qt parent; a merged one goes with the frame's
    // splitter, which the frame deletes after the room window.
    if (m_ui && !m_ui->parent())
        delete m_ui;
}

CUserPageUi* CUsersPage::getUserPageUi()
{
    // Made without a parent: whether it has gained one since is what the destructor goes by.
    if (!m_ui)
        m_ui = new CUserPageUi(nullptr);
    return m_ui;
}

uint CUsersPage::getUsersCount()
{
    return module ? module->getParticipantsCount() : 0;
}

QString CUsersPage::getSelfUserId()
{
    return module ? QString::fromStdString(module->getSelfUserId()) : QString();
}

QString CUsersPage::getUserName(QString userId)
{
    return module ? QString::fromStdString(module->getUser(userId.toStdString()).userName) : QString();
}

void CUsersPage::addSelfUser(bool)
{
    if (!module)
        return;
    const User self = module->getSelfUser();
    getUserPageUi()->addUser(QString::fromStdString(self.userId), QString::fromStdString(self.userName));
}

void CUsersPage::clearUsers()
{
    if (m_ui)
        m_ui->clearUsers();
}

void CUsersPage::updateAudioLevels(const AudioInfo& info)
{
    const QString self = getSelfUserId();
    // A negative level leaves the last one standing, and without a self id there is no key to
    // store it under.
    if (info.selfLevel >= 0 && !self.isEmpty())
        m_levels[self] = info.selfLevel;
    for (const UserAudioLevel& entry : info.levels)
        if (entry.level > 0)
            m_levels[QString::fromStdString(entry.userId)] = entry.level;
}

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
