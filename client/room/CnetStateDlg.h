#pragma once
// The small window beside the room's top-left corner that shows how good the uplink and the
// downlink are, as pictures of five levels, and offers to close the local video (less to send)
// or the remote videos (less to receive). It opens when the pointer rests on the room's network
// picture, and by itself when too many of the recent samples were bad.
#include "CTipsDlg.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class netStateDlg;
}

class QLabel;

class CnetStateDlg : public QWidget
{
    Q_OBJECT
public:
    // Levels run from 1 (worst) to 5 (best).
    static constexpr int kWorstLevel = 1;
    static constexpr int kBestLevel = 5;

    // roomWindow: not owned; the notice about closed remote videos is made as its child.
    explicit CnetStateDlg(QWidget* roomWindow);
    ~CnetStateDlg() override;

    // One sample of the loss figures (percent). Does nothing while the room parameters give no
    // sample count.
    void updateNetState(int downLoss, int upLoss);
    // The picture of the worse of the two last levels.
    QString getStateIcon() const;
    // autoPopup: opened by the bad samples rather than by the pointer.
    void showDlg(bool show, bool autoPopup);
    // The pointer left the room's network picture: hide soon unless it moved onto the window.
    void startLeaveTimer();
    // The local camera was opened or closed elsewhere.
    void setLocalVideoState(bool on);
    // Centres the notice horizontally over the room window.
    void placeTips();

    // The level of a loss figure under the room's packet_loss_ratio: one level per fifth of it.
    // A ratio below 5 gives no usable steps; the default scale then applies, so that a loss
    // that small is not taken for the worst network.
    static int lossToLevel(int loss, int packetLossRatio);
    static constexpr int kDefaultPacketLossRatio = 25;

    int downLevel() const { return m_down.level; }
    int upLevel() const { return m_up.level; }
    int worstLevel() const { return m_worstLevel; }
    bool isAutoPopped() const { return m_autoPopped; }
    int leaveTimerId() const { return m_leaveTimer; }
    int hideTimerId() const { return m_hideTimer; }
    int quietTimerId() const { return m_quietTimer; }
    int blinkTimerId() const { return m_blinkTimer; }
    CTipsDlg* notice() const { return m_notice; }
    Ui::netStateDlg* form() const { return ui.get(); }

signals:
    // The button's new checked state: true = video on.
    void sig_operate_local(bool bSub);
    void sig_operate_remote(bool bSub);

public slots:
    void slot_operate_local();
    void slot_operate_remote();
    void slot_check_changed(int status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // One direction of the link (down: what is received, up: what is sent): its last level and
    // the levels of the samples of the running round.
    struct Direction {
        int level = kBestLevel;
        QList<int> history;
    };

    void popupCheck();
    void restartTimers();
    void restartTimer(int& id, int ms);
    void stopTimer(int& id);
    // Keeps the button visible, or blinks it while its direction is bad and its video is on.
    void blink(QWidget* button, int level, bool videoOn);
    QString pictureOf(int level) const;
    void setPicture(QLabel* label, int level);

    std::unique_ptr<Ui::netStateDlg> ui;
    int m_leaveTimer = 0;
    int m_hideTimer = 0;
    int m_quietTimer = 0;
    int m_blinkTimer = 0;
    int m_worstLevel = kBestLevel;
    Direction m_down;
    Direction m_up;
    QStringList m_pictures;
    QWidget* m_roomWindow = nullptr;
    QPointer<CTipsDlg> m_notice;  // child of the room window, which may go first
    bool m_autoPopped = true;
};
