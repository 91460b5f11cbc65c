/*
 * Builds the room's toolbars and keeps their buttons consistent. Each constructor sets up its
 * layout first, and the add functions of ToolbarBase then append every button to it in the order
 * of the calls, which is the order on screen. FrameToolbar's own slots swap the record buttons on
 * a click, before any outcome is known, and CRecordManager corrects them afterwards. Painting goes
 * through one shared helper so that style sheets apply to these widgets, and mouse moves are
 * passed on or time-stamped to tell when the user was last active.
 */
#include "RoomToolbars.h"

#include "AppUtils.h"
#include "CNumToolButton.h"

#include <QAction>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>

namespace {

// The toolbar buttons show a picture over their text; the device-choice buttons only an arrow.
constexpr int kIconSide = 24;
constexpr int kButtonMinWidth = 52;
constexpr int kChoiceWidth = 24;

// The space bar would toggle a focused button; the toolbars swallow it.
bool isSpacePress(QEvent* event)
{
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
}

// A QWidget subclass does not get its style sheet background and border by itself; drawing
// PE_Widget with the widget's own option supplies them.
void paintStyledBackground(QWidget* widget)
{
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

}  // namespace

ToolbarBase::ToolbarBase(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint)
{
}

// The style and the minimum width depend on the button's text, so the text has to be set before
// this is called.
void ToolbarBase::setPicture(QToolButton* button, const QString& image, const QString& checkedImage)
{
    button->setIcon(imageIcon(image, checkedImage));
    button->setIconSize(QSize(kIconSide, kIconSide));
    button->setToolButtonStyle(button->text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    if (!button->text().isEmpty())
        button->setMinimumWidth(kButtonMinWidth);
}

// Without a layout the button is only a child of the toolbar and has to be placed by hand. The
// template can stay in this file because just the two functions below use it.
template <typename Button>
Button* ToolbarBase::addButton(const QString& objectName, const QString& text, const QString& toolTip)
{
    auto* button = new Button(this);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(toolTip);
    if (layout)
        layout->addWidget(button);
    return button;
}

QToolButton* ToolbarBase::addToolButton(const QString& objectName, const QString& text, const QString& toolTip)
{
    return addButton<QToolButton>(objectName, text, toolTip);
}

CNumToolButton* ToolbarBase::addNumToolButton(const QString& objectName, const QString& text, const QString& toolTip)
{
    return addButton<CNumToolButton>(objectName, text, toolTip);
}

void ToolbarBase::paintEvent(QPaintEvent*)
{
    paintStyledBackground(this);
}

FrameToolbar::FrameToolbar(QWidget* parent, bool bitstreamShown)
    : ToolbarBase(parent)
    , m_bitstreamShown(bitstreamShown)
{
    // This member hides QWidget::layout() and is what addButton() tests, so it is set before the
    // first button; buttons made earlier would be missing from the row.
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);
    microphone = addToolButton("microphone", getStringVar("ovk3.meeting.mic"), tr("Microphone"));
    microphoneSelect = addToolButton("microphoneSelect", QString(), tr("MicrophoneSelect"));
    locacamera = addToolButton("locacamera", getStringVar("ovk3.meeting.video"), tr("Video"));
    locacameraSelect = addToolButton("locacameraSelect", QString(), tr("VideoSelect"));
    // Spare width is shared by the stretch factors, 7 here and 8 before the exit button: 150 spare
    // pixels become 70 and 80. The stretches of 0 between them claim no share.
    layout->addStretch(7);
    inviteing = addToolButton("inviteing", getStringVar("ovk3.meeting.invite"), tr("Inviting"));
    layout->addStretch(0);
    userslist = addNumToolButton("userslist", getStringVar("ovk3.meeting.user"), tr("Users"));
    layout->addStretch(0);
    chatslist = addNumToolButton("chatslist", getStringVar("ovk3.meeting.chat"), tr("Chats"));
    layout->addStretch(0);
    startRecord = addToolButton("startRecord", getStringVar("ovk3.meeting.record"), tr("Record"));
    pauseRecord = addToolButton("pauseRecord", QStringLiteral("暂停"), tr("Pause Record"));
    pauseRecord->hide();
    restoreRecord = addToolButton("restoreRecord", QStringLiteral("继续"), tr("Restore Record"));
    restoreRecord->hide();
    stopRecord = addToolButton("stopRecord", QStringLiteral("停止"), tr("Stop Record"));
    stopRecord->hide();
    layout->addStretch(0);
    screenshare = addToolButton("screenshare", getStringVar("ovk3.meeting.share_screen"), tr("Share screen"));
    layout->addStretch(0);
    morelist = addToolButton("morelist", getStringVar("ovk3.more"), tr("More"));
    layout->addStretch(8);
    room_exit = addToolButton("room_exit", getStringVar("ovk3.meeting.leave"), tr("Leave room"));
    // The first picture shows while the button is unchecked, the second while it is checked, so
    // setChecked() alone changes the look.
    setPicture(microphone, "bt_audio_close.png", "bt_audio_open.png");
    setPicture(locacamera, "bt_video_close.png", "bt_video_open.png");
    setPicture(inviteing, "toolbar/invite.png");
    setPicture(userslist, "toolbar/users.png");
    setPicture(chatslist, "toolbar/chat.png");
    setPicture(startRecord, "toolbar/record.png");
    setPicture(pauseRecord, "toolbar/pause.png");
    setPicture(restoreRecord, "toolbar/resume.png");
    setPicture(stopRecord, "toolbar/stop.png");
    setPicture(screenshare, "toolbar/share.png");
    setPicture(morelist, "toolbar/more.png");
    setPicture(room_exit, "toolbar/exit.png");
    // These two skip setPicture(), as they have no text and need a narrow fixed width beside the
    // button they belong to.
    for (QToolButton* choice : {microphoneSelect, locacameraSelect}) {
        choice->setIcon(imageIcon("toolbar/caret.png"));
        choice->setIconSize(QSize(12, 24));
        choice->setFixedWidth(kChoiceWidth);
    }
    // findChildren() sees only what exists by now. A button added below these loops would get
    // neither the cursor nor the event filter.
    for (QToolButton* b : findChildren<QToolButton*>())
        b->setCursor(Qt::PointingHandCursor);
    // The room window reads the checked state of these as the on/off state of what they do.
    for (QToolButton* b : {microphone, locacamera, screenshare, startRecord})
        b->setCheckable(true);
    // chatslist gets no filter, so key presses reach it unchanged.
    for (QToolButton* b : findChildren<QToolButton*>())
        if (b != chatslist)
            b->installEventFilter(this);
    // Qt runs directly connected slots in the order of connection. These come first, so the
    // buttons have already been swapped when a slot connected later runs and may correct them.
    connect(startRecord, &QToolButton::clicked, this, &FrameToolbar::slot_click_startRecord);
    connect(pauseRecord, &QToolButton::clicked, this, &FrameToolbar::slot_click_pauseRecord);
    connect(restoreRecord, &QToolButton::clicked, this, &FrameToolbar::slot_click_restoreRecord);
    connect(stopRecord, &QToolButton::clicked, this, &FrameToolbar::slot_click_stopRecord);

    // The menu and its button share one object name, so a lookup or a style rule by name needs the
    // type as well to tell them apart.
    moreMenu = new QMenu(this);
    moreMenu->setObjectName("morelist");
    switchbitstream = new QAction(this);
    switchbitstream->setObjectName("switchbitstream");
    outboundcall = new QAction(QStringLiteral("锁定会议"), this);
    outboundcall->setObjectName("outboundcall");
    liveFunciton = new QAction(QStringLiteral("直播功能"), this);
    liveFunciton->setObjectName("liveFunciton");
    moreMenu->addAction(switchbitstream);
    moreMenu->addAction(outboundcall);
    moreMenu->addAction(liveFunciton);
    // Gives switchbitstream its first text, as it was created without one.
    updateMenuItem(m_bitstreamShown, 0);
}

// The text names what a click would do, not the present state: a shown bitstream offers to hide
// it, a locked room to unlock. Only item 0 is remembered in a member; numbers other than 0 and 1
// change nothing.
void FrameToolbar::updateMenuItem(bool on, int item)
{
    if (item == 0) {
        m_bitstreamShown = on;
        const QString text = getStringVar(on ? "ovk3.meeting.hide_bitstream" : "ovk3.meeting.show_bitstream");
        switchbitstream->setText(text);
        switchbitstream->setToolTip(text);
    } else if (item == 1) {
        outboundcall->setText(on ? QStringLiteral("解除锁定") : QStringLiteral("锁定会议"));
    }
}

bool FrameToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if (isSpacePress(event)) {
        // Returning true keeps the key from the button. Because the event is left ignored, Qt
        // offers it to the parent widget next.
        event->ignore();
        return true;
    }
    return ToolbarBase::eventFilter(watched, event);
}

// Pause stays hidden here, since the recording may still fail to start;
// CRecordManager::updateButtons() shows it once the export runs.
void FrameToolbar::slot_click_startRecord()
{
    startRecord->hide();
    pauseRecord->hide();
    restoreRecord->hide();
    stopRecord->show();
}

void FrameToolbar::slot_click_pauseRecord()
{
    pauseRecord->hide();
    restoreRecord->show();
}

void FrameToolbar::slot_click_restoreRecord()
{
    pauseRecord->show();
    restoreRecord->hide();
}

void FrameToolbar::slot_click_stopRecord()
{
    // Clicking the checkable start button left it checked. Unchecking it emits toggled() but not
    // clicked(), so slot_click_startRecord() does not run again. The whole slot may be called
    // repeatedly with the same result, which updateButtons() relies on.
    startRecord->setChecked(false);
    startRecord->show();
    pauseRecord->hide();
    restoreRecord->hide();
    stopRecord->hide();
}

SwitchToolbar::SwitchToolbar(QWidget* parent)
    : ToolbarBase(parent)
{
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);
    const QString gallery = getStringVar("ovk3.meeting.gallery_mode");
    videlayout = addToolButton("videlayout", gallery, gallery);
    fullscreen = addToolButton("fullscreen", QString(), getStringVar("ovk3.meeting.full_screen_mode"));
    // Set by hand rather than by setPicture(), which would put the text under the icon and not
    // beside it.
    videlayout->setIcon(imageIcon("toolbar/layout.png"));
    videlayout->setIconSize(QSize(kIconSide, kIconSide));
    videlayout->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fullscreen->setIcon(imageIcon("toolbar/fullscreen.png"));
    fullscreen->setIconSize(QSize(kIconSide, kIconSide));
    // The room window places the toolbar by these widths (visibleWidth), before any layout ran.
    for (QToolButton* b : {videlayout, fullscreen}) {
        b->setCursor(Qt::PointingHandCursor);
        b->resize(b->sizeHint());
    }
    videlayout->setMouseTracking(true);
    // Without tracking, Qt reports moves only while a mouse button is held, and plain hovering
    // would go unnoticed.
    setMouseTracking(true);
    fullscreen->setCheckable(true);
    videlayout->installEventFilter(this);
    fullscreen->installEventFilter(this);
    // Hidden until someone shows it, so visibleWidth() counts the fullscreen button alone at
    // first.
    videlayout->hide();
}

bool SwitchToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if (isSpacePress(event)) {
        event->ignore();
        return true;
    }
    return ToolbarBase::eventFilter(watched, event);
}

void SwitchToolbar::mouseMoveEvent(QMouseEvent* event)
{
    // An ignored mouse event goes on to the parent widget.
    event->ignore();
    ToolbarBase::mouseMoveEvent(event);
}

int SwitchToolbar::visibleWidth() const
{
    // What the shown buttons need whole. Their own widths shrink to whatever the toolbar was
    // given last: a toolbar placed by them would stay squeezed to an empty box.
    int width = 0;
    int shown = 0;
    for (const QToolButton* b : {videlayout, fullscreen}) {
        // isHidden() tells whether the button itself was hidden, even if the toolbar is not on
        // screen yet. isVisible() would be false for both buttons then and the width would come
        // out as 0.
        if (b->isHidden())
            continue;
        width += b->sizeHint().width();
        ++shown;
    }
    // Spacing counts only between two shown buttons: hints of 90 and 30 with a spacing of 4 give
    // 124, and the second alone gives 30. A negative spacing counts as 0.
    return shown > 1 ? width + qMax(0, layout->spacing()) * (shown - 1) : width;
}

RoomInfoToolBar::RoomInfoToolBar(QWidget* parent)
    : ToolbarBase(parent)
{
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    setFixedHeight(20);
    lable_roomid = new QLabel(this);
    lable_roomid->setObjectName("lable_roomid");
    lable_roomid->setFixedWidth(120);
    roomlockTip = new QPushButton(this);
    roomlockTip->setObjectName("roomlockTip");
    roomlockTip->setCheckable(true);
    // Disabled, it ignores clicks, so the state changes only through setLocked(); setChecked()
    // works on a disabled button too.
    roomlockTip->setEnabled(false);
    // An indicator, not a control: the picture alone tells the lock state.
    QIcon lock = imageIcon("toolbar/lock_off.png", "toolbar/lock_on.png");
    // For a disabled button Qt would derive a greyed picture from the normal one. Naming files for
    // the disabled mode keeps the lock in its own colours, one for each checked state.
    lock.addFile(getAppDir() + "custom/images/toolbar/lock_off.png", QSize(), QIcon::Disabled, QIcon::Off);
    lock.addFile(getAppDir() + "custom/images/toolbar/lock_on.png", QSize(), QIcon::Disabled, QIcon::On);
    roomlockTip->setIcon(lock);
    roomlockTip->setIconSize(QSize(16, 16));
    roomlockTip->setFixedSize(20, 20);
    roomlockTip->setFlat(true);
    lable_netState = new QLabel(this);
    lable_netState->setObjectName("lable_netState");
    lable_netState->hide();
    layout->addWidget(lable_roomid);
    layout->addWidget(roomlockTip);
    layout->addWidget(lable_netState);
    setLayout(layout);
}

RoomInfoToolBar::~RoomInfoToolBar()
{
    // A deleted child takes itself off its parent's list, so QWidget's destructor does not delete
    // these two again. lable_netState is left to that destructor.
    delete roomlockTip;
    delete lable_roomid;
}

void RoomInfoToolBar::setRoomId(QString id)
{
    lable_roomid->setText(QStringLiteral("会议ID:") + id);
}

void RoomInfoToolBar::setLocked(bool locked)
{
    // The checked state selects between the icon's Off and On pictures.
    roomlockTip->setChecked(locked);
}

void RoomInfoToolBar::setNetStateIcon(QString path)
{
    // isVisible() is also false while the toolbar itself is hidden; the label is then marked as
    // shown again, which changes nothing, and appears together with the toolbar.
    if (!lable_netState->isVisible())
        lable_netState->setVisible(true);
    QPixmap picture;
    // load() returns false for a file that is missing or cannot be read, and only a loaded picture
    // replaces the one on the label.
    if (picture.load(path))
        lable_netState->setPixmap(picture);
}

TrackingWidget::TrackingWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setMouseTracking(true);
}

void TrackingWidget::paintEvent(QPaintEvent*)
{
    paintStyledBackground(this);
}

void TrackingWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The pointer is null until setTrackTime() is called. Since the value is owned elsewhere, the
    // owner has to keep it alive, or set null here, as long as moves can arrive.
    if (isVisible() && trackTime)
        trackTime->restart();
    QWidget::mouseMoveEvent(event);
}
