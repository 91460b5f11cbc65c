#pragma once
// The invitation page as far as the room window drives it today; the invitations part grows it
// into its full form.
#include <QString>
#include <QWidget>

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
