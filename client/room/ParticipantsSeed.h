#pragma once
// The participants page, its list widget, the chat page and the invitation page as far as the
// room window drives them today; the participants part grows them into their full form.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QHash>
#include <QString>
#include <QWidget>

class QListWidget;

class CUserPageUi : public QWidget
{
    Q_OBJECT
public:
    explicit CUserPageUi(QWidget* parent);

    void setCombined(bool combined) { m_combined = combined; }
    bool isCombined() const { return m_combined; }
    void addUser(const QString& userId, const QString& name);
    void clearUsers();
    int rowCount() const;
    // Names are shown as plain text in their row.
    QString rowText(int row) const;

private:
    QListWidget* m_list = nullptr;
    bool m_combined = false;
};

class CUsersPage : public CDetailMod<vexo::ovk::IMUserManager, vexo::ovk::IMUserManager::IListener>
{
    Q_OBJECT
public:
    CUsersPage(QWidget* parent, vexo::ovk::IMUserManager* module);
    ~CUsersPage() override;

    CUserPageUi* getUserPageUi();
    uint getUsersCount();
    QString getSelfUserId();
    QString getUserName(QString userId);
    void addSelfUser(bool isHost);
    void clearUsers();

    // Audio levels from the audio page: the local user's when it is 0 or more, then each listed
    // user's above 0; the last one of each user is kept for the user's row.
    void updateAudioLevels(const vexo::ovk::AudioInfo& info);
    int audioLevel(const QString& userId) const { return m_levels.value(userId, -1); }

private:
    CUserPageUi* m_ui = nullptr;
    QHash<QString, int> m_levels;
};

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
