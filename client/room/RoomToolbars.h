#pragma once
// The room's toolbars. They build their buttons and keep a few of them consistent; the room
// window connects the buttons to what they do. The looks come from the application style sheet
// through the object names.
#include "TrackTime.h"

#include <QString>
#include <QWidget>

class CNumToolButton;
class QAction;
class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

class ToolbarBase : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarBase(QWidget* parent);

protected:
    QToolButton* addToolButton(const QString& objectName, const QString& text, const QString& toolTip);
    CNumToolButton* addNumToolButton(const QString& objectName, const QString& text, const QString& toolTip);
    // Gives the button its picture of custom/images (checkedImage: while checked) above its text.
    static void setPicture(QToolButton* button, const QString& image, const QString& checkedImage = QString());
    void paintEvent(QPaintEvent* event) override;

    QBoxLayout* layout = nullptr;

private:
    template <typename Button>
    Button* addButton(const QString& objectName, const QString& text, const QString& toolTip);
};

class FrameToolbar : public ToolbarBase
{
    Q_OBJECT
public:
    FrameToolbar(QWidget* parent, bool bitstreamShown);

    // item 0: the bitstream entry of the "more" menu; item 1: the lock entry.
    void updateMenuItem(bool on, int item);
    bool isBitstreamShown() const { return m_bitstreamShown; }

    QToolButton* microphone = nullptr;
    QToolButton* microphoneSelect = nullptr;
    QToolButton* locacamera = nullptr;
    QToolButton* locacameraSelect = nullptr;
    QToolButton* inviteing = nullptr;
    CNumToolButton* userslist = nullptr;
    CNumToolButton* chatslist = nullptr;
    QToolButton* startRecord = nullptr;
    QToolButton* pauseRecord = nullptr;
    QToolButton* restoreRecord = nullptr;
    QToolButton* stopRecord = nullptr;
    QToolButton* screenshare = nullptr;
    QToolButton* morelist = nullptr;
    QToolButton* room_exit = nullptr;
    QMenu* moreMenu = nullptr;
    QAction* switchbitstream = nullptr;
    QAction* outboundcall = nullptr;
    QAction* liveFunciton = nullptr;

public slots:
    // Keep one consistent set of the four record buttons: start alone, or stop with pause or
    // continue.
    void slot_click_startRecord();
    void slot_click_pauseRecord();
    void slot_click_restoreRecord();
    void slot_click_stopRecord();

protected:
    // A focused button never toggles on the space bar.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_bitstreamShown = false;
};

class SwitchToolbar : public ToolbarBase
{
    Q_OBJECT
public:
    explicit SwitchToolbar(QWidget* parent);
    int visibleWidth() const;

    QToolButton* videlayout = nullptr;
    QToolButton* fullscreen = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Moves over the toolbar reach the room window too, which hides the toolbars when idle.
    void mouseMoveEvent(QMouseEvent* event) override;
};

class RoomInfoToolBar : public ToolbarBase
{
    Q_OBJECT
public:
    explicit RoomInfoToolBar(QWidget* parent);
    ~RoomInfoToolBar() override;

    void setRoomId(QString id);
    void setLocked(bool locked);
    // Shows the network picture; a file that does not load keeps the previous picture.
    void setNetStateIcon(QString path);

    QLabel* lable_roomid = nullptr;
    QPushButton* roomlockTip = nullptr;
    QLabel* lable_netState = nullptr;
};

// A plain container that restarts a time value, owned elsewhere, whenever the mouse moves over
// it while it is visible. It says nothing else: the owner reads the time when it looks.
class TrackingWidget : public QWidget
{
    Q_OBJECT
public:
    TrackingWidget(QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());

    void setTrackTime(TrackTime* t) { trackTime = t; }
    TrackTime* getTrackTime() const { return trackTime; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TrackTime* trackTime = nullptr;  // not owned
};

// The screen and record bars live in their own files; users of the room toolbars get them with
// them.
#include "RecordToolbar.h"
#include "ScreenToolbar.h"
