#pragma once
// The chat page and the invitation page as far as the room window drives them today; the
// participants part grows them into their full form.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QString>
#include <QWidget>

class CChatsPage : public CDetailMod<vexo::ovk::IMChat, vexo::ovk::IMChat::IListener>
{
    Q_OBJECT
public:
    CChatsPage(QWidget* parent, vexo::ovk::IMChat* module);

    void setSelfInfo(const QString& userName, const QString& userId);
    QString selfName() const { return m_selfName; }
    QString selfId() const { return m_selfId; }

private:
    QString m_selfName;
    QString m_selfId;
};

class CinvitePage : public QWidget
{
    Q_OBJECT
public:
    CinvitePage(QString inviteSite, QString roomId, QWidget* roomWindow);

    void updateRoomId(QString roomId) { m_roomId = roomId; }
    QString roomId() const { return m_roomId; }
    QString inviteSite() const { return m_inviteSite; }

private:
    QString m_inviteSite;
    QString m_roomId;
    QWidget* m_roomWindow = nullptr;
};
