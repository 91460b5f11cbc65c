#pragma once
// The control surface that stands in for the room while the local user shares his screen (the
// room's frame is hidden then): a frameless window kept on top, centred at the top edge of the
// shared screen, with the device buttons, participants, annotation, a menu with chat, invitation
// and leave, the menu that invites a participant to control this computer, the room id, a
// recording mark and the stop-sharing button. Left alone it slides up and keeps only its bottom
// strip (room id and stop button) on the screen; the mouse over that strip brings it back.
// It declares no signal: the room window connects its buttons and menu entries.
#include "TrackTime.h"

#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class CNumToolButton;
class CTipsDlg;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class RoomWindow;
class TrackingWidget;

class ScreenToolbar : public QWidget
{
    Q_OBJECT
public:
    // parent is null for the room's toolbar (a top-level window); roomWindow is not owned and
    // is asked for the participants, the share state and the remote-control operations.
    ScreenToolbar(QWidget* parent, RoomWindow* roomWindow);
    ~ScreenToolbar() override;
    ScreenToolbar(const ScreenToolbar&) = delete;
    ScreenToolbar& operator=(const ScreenToolbar&) = delete;

    // Shown in the bottom strip as "ID:" followed by id.
    void setRoomId(QString id);
    // The screen the toolbar sits on; an index the desktop does not have means the first screen.
    void setScreenNum(int n);
    // Slides down (true) or up to the bottom strip (false); ignored (and logged) while a slide
    // still runs or where the toolbar already stands. Sliding down starts the idle time anew.
    void moveAnimation(bool show);
    // Where the toolbar stands on its screen: centred horizontally at the top edge.
    int pos_x();
    int pos_y();
    // The offset from the screen's top edge at which only the bottom strip stays on screen.
    int pos_y_showpart();
    // The recording mark of the bottom strip, blinking while shown.
    void setRecordingState(bool on);
    // A notice at the top right of the toolbar's screen that closes by itself.
    void showTipsDlg(QString text);
    QToolButton* addScreenButton(const QString& objectName, const QString& text, bool checkable);
    QAction* addMenuAction(const QString& objectName, const QString& text);

    // The entry of a participant in the remote-control menu, null when he is not listed.
    QAction* userEntry(const QString& userId) const;
    // The entry of the participant while he controls this computer, null otherwise.
    QAction* inviteEntry(const QString& userId) const;

    // ---- state, and what tests drive instead of waiting ----
    bool isFullyShown() const { return shown; }
    int screenNum() const { return screenIndex; }
    int autoHideTimerId() const { return autoHideTimer; }
    int blinkTimerId() const { return blinkTimer; }
    QPropertyAnimation* slideAnimation() const { return slide; }
    CTipsDlg* tipsDialog() const { return tipsDlg; }
    TrackingWidget* upperRow() const { return upper; }
    TrackingWidget* lowerRow() const { return lower; }
    // Milliseconds of a monotonic clock; the activity ages are measured with it.
    using Clock = TrackTime::Clock;
    void setClock(Clock clock);
    // The geometries of the desktop's screens, in desktop coordinates, in screen order.
    using ScreenSource = std::function<QVector<QRect>()>;
    void setScreenSource(ScreenSource source);

    QToolButton* sc_microphone = nullptr;
    QToolButton* sc_locacamera = nullptr;
    QToolButton* sc_userslist = nullptr;
    QToolButton* sc_annotation = nullptr;
    QToolButton* sc_remotectrl = nullptr;
    CNumToolButton* sc_allothers = nullptr;
    QMenu* allothersmenu = nullptr;
    QAction* chatslist = nullptr;
    QAction* inviteing = nullptr;
    QAction* room_exit = nullptr;
    // One entry per participant who may be invited to control this computer: object name the
    // user id, text his name (" (控制)" added while he controls), data 1000 while he controls
    // and 0 otherwise; a placeholder "nobojet" while nobody is listed.
    QMenu* remoteUserlist = nullptr;
    QLabel* roomid = nullptr;
    QPushButton* sc_recordingTip = nullptr;
    QToolButton* sharestop = nullptr;

public slots:
    // Starts the auto-hide timer and shows the toolbar fully slid down at its place.
    void show();
    // Stops the auto-hide timer and hides the toolbar.
    void hide();
    // Lists (iadd) or unlists a participant in the remote-control menu.
    void updateUserList(QString uid, QString uaneme, bool iadd = true);
    // A listed participant's entry takes his new name, keeping its control mark; nothing for a
    // participant the menu does not list or an empty name.
    void renameUser(const QString& uid, const QString& name);
    // Only while the local user shares his screen: status 1 marks uid as the one who controls
    // this computer (and unmarks the others), 1003 ends his mark; other statuses do nothing.
    void updateInviteUserStatus(QString uid, int st);
    // Every entry loses its control mark.
    void clearInviteUserStatus();
    // The remote-control button's text: "being controlled" while a participant controls this
    // computer, the invitation otherwise.
    void refreshRemoteLabel();
    // Shows or hides the remote-control button; refused (logged) while remote control is off
    // in the room profile.
    void showInviteRemoteBtn(bool ishow);

protected slots:
    void slot_createMemu();
    void slot_creatRemoteUserMenu();
    void slot_triggered_user_remote(QAction* action);

protected:
    void timerEvent(QTimerEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A close of the shown toolbar (the window manager's, Alt+F4 once it has the focus) ends the
    // share as 停止共享 does: the toolbar is the only way back to the hidden room, and closed it
    // would leave the share running with nothing on the screen to stop it.
    void closeEvent(QCloseEvent* event) override;

private:
    QRect screenRect() const;
    int screenCount() const;
    // The slide's two ends for the selected screen and the toolbar's width.
    void placeSlide();
    QAction* addUserEntry(const QString& uid, const QString& name);
    void removeEntries(const QString& objectName);
    void markControlling(QAction* entry, bool controlling);
    void killTimerId(int& id);

    RoomWindow* m_roomWindow = nullptr;
    TrackingWidget* upper = nullptr;
    TrackingWidget* lower = nullptr;
    QHBoxLayout* upperLayout = nullptr;
    int buttonCount = 0;
    CTipsDlg* tipsDlg = nullptr;
    QPropertyAnimation* slide = nullptr;
    // The last mouse activity over the buttons and over the strip, on the toolbar's clock: each
    // row's tracking widget restarts its own at every move, and the toolbar reads their ages.
    TrackTime upperActivity;
    TrackTime lowerActivity;
    int autoHideTimer = 0;
    int blinkTimer = 0;
    bool shown = true;
    bool pointerInside = false;
    int screenIndex = 0;
    ScreenSource m_screens;
};
