#pragma once
// One row of the participant list: a coloured square with the first character of the name,
// the name with the tags for the local user and the host, and the hand, microphone and camera
// marks. Hover buttons hand the participant's id to the list, which turns it into the action.
#include "ui_CUserItem.h"

#include <ovkengine/ovkengine.h>

#include <QPixmap>
#include <QString>
#include <QWidget>

class QPushButton;

class CUserItem : public QWidget, public Ui::useritem
{
    Q_OBJECT
public:
    CUserItem(vexo::ovk::User user, QWidget* parent);
    ~CUserItem() override;

    void setSelf(bool self) { m_self = self; }
    void setHost(bool host) { m_host = host; }
    bool isSelf() const { return m_self; }
    bool isHost() const { return m_host; }
    // Replaces the record; updateName shows a new name.
    void setUser(vexo::ovk::User user);
    vexo::ovk::User getUser() const { return m_user; }
    // The record's user id; empty when unset.
    QString getUserId() const;
    QString getFlagStyle() const { return m_flagStyle; }
    QString getNameText() const;

    // Shows the name with its tags in the name label and its first character in the flag.
    void updateName();
    void setFlagStyle(QString styleSheet);
    // Picture and flag; a picture that does not load leaves the label as it was.
    void setAudio(bool open);
    void setVideo(bool open);
    bool isAudioOpen() const { return m_audioOpen; }
    bool isVideoOpen() const { return m_videoOpen; }
    void setAudioLevelPixmap(QPixmap pixmap);
    void setHandUp(bool up);
    bool isHandUp() const;
    void setVideoLabelVisible(bool visible);
    // show false hides every hover button; hostView offers the put-down button on another
    // participant's raised hand.
    void showButtons(bool show, bool hostView);

    QPushButton* putdownButton() const { return m_putdown; }
    QPushButton* releaseAudioButton() const { return m_releaseAudio; }
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* moreButton() const { return m_more; }

signals:
    void sig_putdownUser(QString& uid);
    void sig_renameUser(QString& uid);
    void sig_listItemEntered(CUserItem* item);
    void sig_userItemMenu(QString& uid);

public slots:
    void slot_renameUser();
    void slot_audioControl();
    void slot_putdownUser();
    void slot_more();

protected:
    bool event(QEvent* event) override;

private:
    QPushButton* makeHoverButton(const char* objectName, const QString& text);
    bool setLabelPicture(QLabel* label, const QString& relativePath);

    vexo::ovk::User m_user;
    QPushButton* m_putdown = nullptr;
    QPushButton* m_releaseAudio = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_more = nullptr;
    bool m_host = false;
    bool m_self = false;
    bool m_videoOpen = false;
    bool m_audioOpen = false;
    QString m_flagStyle;
};
