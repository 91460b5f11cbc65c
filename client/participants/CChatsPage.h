#pragma once
// The chat page of a room window: listener of the room's chat module. It counts the messages
// that arrive while the chat window is closed (badge on the chat button), pops up the bubble
// over the room window, owns the chat window and sends what is typed there.
#include "CChatBubble.h"
#include "CChatPageUI.h"
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QPointer>
#include <QString>

class ChatMsgItem;
class RoomWindow;

class CChatsPage : public CDetailMod<vexo::ovk::IMChat, vexo::ovk::IMChat::IListener>
{
    Q_OBJECT
public:
    CChatsPage(QWidget* parent, vexo::ovk::IMChat* module);
    ~CChatsPage() override;

    // engine chat callbacks, handled at once on the GUI thread
    void onPublicMessage(const vexo::ovk::Message& message) override;
    void onPrivateMessage(const vexo::ovk::Message& message) override;

    // true centres the chat window on the room's frame and shows it; false hides it.
    void showChatPage(bool show);
    void setSelfInfo(const QString& userName, const QString& userId);
    void addUser(const vexo::ovk::User& user);
    void removeUser(const std::string& userId);
    void updateUser(const vexo::ovk::User& user);

    CChatPageUI* chatWindow() const { return m_chatWindow; }
    CChatBubble* bubble() const { return m_bubble; }
    int unreadCount() const { return m_unread; }
    // The badge text of a count: the count, or "99+" from 100 on.
    static QString badgeText(int count);

public slots:
    void slot_onPublicMessage(vexo::ovk::Message message);
    void slot_onPrivateMessage(vexo::ovk::Message message);
    void slot_sendMessage(const QString& strMsg, const QString& uid, ChatMsgItem* item);
    void slot_clickBubbleMsg();

private:
    RoomWindow* room() const;
    void receive(const vexo::ovk::Message& message, bool isPublic);
    void clearBadges();

    int m_unread = 0;
    QPointer<CChatPageUI> m_chatWindow;
    QPointer<CChatBubble> m_bubble;
};
