#include "CChatsPage.h"

#include "AppUtils.h"
#include "CChatBubble.h"
#include "CChatPageUI.h"
#include "CNumToolButton.h"
#include "CWndManger.h"
#include "ChatMsgItem.h"
#include "LogLine.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

namespace {

constexpr int kBadgeMax = 99;
// How far the bubble keeps above the bottom while the frame toolbar shows.
constexpr int kToolbarOffset = 70;

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

}  // namespace

CChatsPage::CChatsPage(QWidget* parent, IMChat* module)
    : CDetailMod(parent, module)
{
    setObjectName("chatsPage");
    m_unread = 0;
    m_chatWindow = new CChatPageUI(nullptr);
    connect(m_chatWindow, &CChatPageUI::sig_sendMssage, this, &CChatsPage::slot_sendMessage);
    m_bubble = new CChatBubble(parent);
    connect(m_bubble, &CChatBubble::sig_clcik_bubbleMsg, this, &CChatsPage::slot_clickBubbleMsg);
    hide();
}

CChatsPage::~CChatsPage()
{
    delete m_chatWindow.data();
    LOG_LINE << "CChatsPage::~CChatsPage";
}

RoomWindow* CChatsPage::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

QString CChatsPage::badgeText(int count)
{
    return count > kBadgeMax ? QStringLiteral("99+") : QString::number(count);
}

void CChatsPage::onPublicMessage(const Message& message)
{
    LOG_LINE << "onPublicMessage";
    slot_onPublicMessage(message);
}

void CChatsPage::onPrivateMessage(const Message& message)
{
    LOG_LINE << "onPrivateMessage";
    slot_onPrivateMessage(message);
}

void CChatsPage::slot_onPublicMessage(Message message)
{
    receive(message, true);
}

void CChatsPage::slot_onPrivateMessage(Message message)
{
    receive(message, false);
}

void CChatsPage::receive(const Message& message, bool isPublic)
{
    const QString sender = fromStd(message.fromName);
    const QString text = fromStd(message.text);
    if (m_chatWindow && m_chatWindow->isVisible()) {
        m_unread = 0;
    } else {
        ++m_unread;
        const QString badge = badgeText(m_unread);
        RoomWindow* w = room();
        if (w && w->getFrameToolbar())
            w->getFrameToolbar()->chatslist->setNum(badge);
        // While the local share hides the room, its toolbar carries the count and slides down.
        if (ScreenToolbar* bar = w ? w->getScreenToolbar() : nullptr) {
            bar->sc_allothers->setNum(badge);
            if (bar->isVisible())
                bar->moveAnimation(true);
        }
        if (m_bubble) {
            const bool toolbarShown = w && w->getFrameToolbar() && w->getFrameToolbar()->isVisible();
            m_bubble->showMessage(sender, isPublic ? QStringLiteral("所有人") : QStringLiteral("我"), text, isPublic);
            m_bubble->popUp(toolbarShown ? kToolbarOffset : 0);
        }
    }
    if (m_chatWindow)
        m_chatWindow->addReceivedMessage(text, sender, fromStd(message.fromId), message.time, isPublic);
}

void CChatsPage::slot_sendMessage(const QString& strMsg, const QString& uid, ChatMsgItem* item)
{
    if (!module) {
        if (item)
            item->setResendVisible(true);
        return;
    }
    const std::string text = strMsg.toUtf8().toStdString();
    const int result = uid.isEmpty() ? module->sendPublicMessage(text)
                                     : module->sendPrivateMessage(text, uid.toUtf8().toStdString());
    LOG_LINE << "send message, private:" << !uid.isEmpty() << ",result:" << result;
    if (item)
        item->setResendVisible(result != 0);
}

void CChatsPage::clearBadges()
{
    RoomWindow* w = room();
    if (w && w->getFrameToolbar())
        w->getFrameToolbar()->chatslist->showTip(false);
    if (w && w->getScreenToolbar())
        w->getScreenToolbar()->sc_allothers->showTip(false);
}

void CChatsPage::showChatPage(bool show)
{
    if (!m_chatWindow)
        return;
    if (!show) {
        m_chatWindow->hide();
        return;
    }
    RoomWindow* w = room();
    if (CWndManger* frame = w ? w->GetSelfMgr() : nullptr) {
        int x = m_chatWindow->x();
        int y = m_chatWindow->y();
        getCenterPos(frame, m_chatWindow, &x, &y);
        m_chatWindow->move(x, y);
    }
    m_chatWindow->show();
    m_chatWindow->activateWindow();
    if (m_bubble)
        m_bubble->hide();
    m_unread = 0;
    clearBadges();
}

void CChatsPage::slot_clickBubbleMsg()
{
    if (m_chatWindow)
        m_chatWindow->show();
    if (m_bubble)
        m_bubble->hide();
    m_unread = 0;
    RoomWindow* w = room();
    if (w && w->getFrameToolbar())
        w->getFrameToolbar()->chatslist->setNum("0");
    if (w && w->getScreenToolbar())
        w->getScreenToolbar()->sc_allothers->setNum("0");
    clearBadges();
}

void CChatsPage::setSelfInfo(const QString& userName, const QString& userId)
{
    if (m_chatWindow)
        m_chatWindow->setSelfInfo(userName, userId);
}

void CChatsPage::addUser(const User& user)
{
    if (m_chatWindow)
        m_chatWindow->addUser(user);
}

void CChatsPage::removeUser(const std::string& userId)
{
    if (m_chatWindow)
        m_chatWindow->removeUser(userId);
}

void CChatsPage::updateUser(const User& user)
{
    if (m_chatWindow)
        m_chatWindow->updateUser(user);
}
