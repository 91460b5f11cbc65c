/*
 * Builds the lobby's form in code and runs its two pages: the start buttons, and the lists of
 * scheduled meetings and local recordings. A refresh of the meetings goes out as a signal to the
 * request front and comes back through slot_handle_getInviteListRespond, which a timer also calls
 * as a failure when no answer arrives in time. Both lists share one tip page for when they are
 * empty, so the current tab is worked out from two page indexes together. SetLoginRespon has to
 * run before the lobby is shown, because showing it reads the user's name and room number from
 * that answer.
 */
#include "brelclient.h"

#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CQuarnetItem.h"
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "CWaitTipWidget.h"
#include "Cmitem.h"
#include "HttpSender.h"
#include "JsonFile.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "RecordFolders.h"
#include "loginframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The geometry is relative to parent, which also owns the button. No layout manages these buttons,
// so moving one means changing its numbers here.
QToolButton* makeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    button->setText(text);
    return button;
}

QToolButton* makeBigButton(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    QToolButton* button = makeButton(parent, name, text, x, y, 108, 130);
    button->setFixedSize(108, 130);
    button->setIconSize(QSize(99, 99));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Auto-exclusive buttons with the same parent form one group: checking one unchecks the other, and
// both emit toggled. The parent passed in therefore decides which tabs belong together.
QToolButton* makeTabButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    QToolButton* button = makeButton(parent, name, text, x, y, w, h);
    button->setFixedSize(w, h);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    return button;
}

// Equal start times compare false both ways, so the stable sort that uses this keeps such meetings
// in the order the service sent them.
bool byStartTime(const InviteMeetingInfo& a, const InviteMeetingInfo& b)
{
    return a.start_time < b.start_time;
}

}  // namespace

// Creates the widgets with fixed positions and sizes. Pages are made without a parent and get one
// when they are added to their stack, which then owns them. The order of those additions sets the
// page numbers that the rest of the class uses as plain integers.
void Ui::brelclientClass::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("brelclientClass"));
    window->resize(362, 641);
    window->setMinimumSize(362, 638);
    window->setMaximumSize(362, 641);
    window->setWindowTitle(QStringLiteral("ovk_meeting"));
    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralWidget->setFixedSize(362, 641);
    vboxLayout = new QVBoxLayout(centralWidget);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setSpacing(0);
    vboxLayout->setContentsMargins(0, 0, 0, 0);
    vboxLayout->setSizeConstraint(QLayout::SetNoConstraint);
    stackedWidget = new QStackedWidget(centralWidget);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // The stack's 578 and the bottom bar's 63 pixels add up to the 641 of the central widget;
    // change one and the others have to follow.
    stackedWidget->setFixedSize(362, 578);
    frame_bottom = new QFrame(centralWidget);
    frame_bottom->setObjectName(QStringLiteral("frame_bottom"));
    frame_bottom->setFixedSize(362, 63);
    frame_bottom->setFrameShape(QFrame::StyledPanel);
    frame_bottom->setFrameShadow(QFrame::Raised);
    vboxLayout->addWidget(stackedWidget);
    vboxLayout->addWidget(frame_bottom);

    main_page = new QWidget();
    main_page->setObjectName(QStringLiteral("main_page"));
    toolButton_setting = makeButton(main_page, "toolButton_setting", QStringLiteral("设置"), 270, 20, 71, 25);
    toolButton_setting->setFixedSize(71, 25);
    toolButton_setting->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolButton_video = makeBigButton(main_page, "toolButton_video", QStringLiteral("视频会议"), 60, 100);
    toolButton_audio = makeBigButton(main_page, "toolButton_audio", QStringLiteral("音频会议"), 200, 100);
    toolButton_join_meeting = makeBigButton(main_page, "toolButton_join_meeting", QStringLiteral("加入会议"), 60, 250);
    toolButton_set_meeting = makeBigButton(main_page, "toolButton_set_meeting", QStringLiteral("会议设置"), 200, 250);
    toolButton_share = makeBigButton(main_page, "toolButton_share", QStringLiteral("共享屏幕"), 130, 400);
    auto* layoutWidget = new QWidget(main_page);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(10, 10, 241, 43);
    auto* row = new QHBoxLayout(layoutWidget);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    label_flag = new QLabel(layoutWidget);
    label_flag->setObjectName(QStringLiteral("label_flag"));
    label_flag->setMinimumSize(41, 41);
    label_flag->setAlignment(Qt::AlignCenter);
    label_useName = new QLabel(layoutWidget);
    label_useName->setObjectName(QStringLiteral("label_useName"));
    label_useName->setMinimumSize(37, 31);
    label_useName->setMaximumSize(160, 31);
    QFont nameFont(QStringLiteral("微软雅黑"), 12);
    nameFont.setBold(true);
    label_useName->setFont(nameFont);
    label_useName->setAlignment(Qt::AlignCenter);
    toolButton_user = new QToolButton(layoutWidget);
    toolButton_user->setObjectName(QStringLiteral("toolButton_user"));
    toolButton_user->setFixedSize(30, 29);
    toolButton_user->setIconSize(QSize(30, 29));
    toolButton_user->setCheckable(true);
    toolButton_user->setAutoRepeat(true);
    // With InstantPopup a press opens the menu at once and the button's own action is not
    // triggered, so the choices are handled through the menu's entries.
    toolButton_user->setPopupMode(QToolButton::InstantPopup);
    toolButton_user->setAutoRaise(true);
    row->addWidget(label_flag);
    row->addWidget(label_useName);
    row->addWidget(toolButton_user);
    row->addStretch();
    stackedWidget->addWidget(main_page);

    my_meeting = new QWidget();
    my_meeting->setObjectName(QStringLiteral("my_meeting"));
    toolButton_mymetting = makeTabButton(my_meeting, "toolButton_mymetting", QStringLiteral("我的会议"), 40, 9, 133, 30);
    toolButton_mymetting->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolButton_Quarnet = makeTabButton(my_meeting, "toolButton_Quarnet", QStringLiteral("录像文件"), 173, 9, 133, 30);
    toolButton_Quarnet->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The refresh button shares its parent with the two tabs above and so joins their exclusive
    // group: pressing it takes the check mark off the current tab. slot_refresh_listitems puts the
    // mark back.
    toolButton_refresh = makeTabButton(my_meeting, "toolButton_refresh", QString(), 320, 10, 30, 30);
    auto* line = new QFrame(my_meeting);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(0, 44, 362, 1);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    stackedWidget_info = new QStackedWidget(my_meeting);
    stackedWidget_info->setObjectName(QStringLiteral("stackedWidget_info"));
    stackedWidget_info->setGeometry(0, 45, 362, 521);
    auto* pageMeeting = new QWidget();
    pageMeeting->setObjectName(QStringLiteral("page_metting"));
    listWidget_meeting = new QListWidget(pageMeeting);
    listWidget_meeting->setObjectName(QStringLiteral("listWidget_meeting"));
    listWidget_meeting->setGeometry(0, 0, 362, 521);
    listWidget_meeting->setFixedSize(362, 521);
    // The rows are read and their buttons clicked; a selected row would paint its texts on the
    // selection colour.
    listWidget_meeting->setSelectionMode(QAbstractItemView::NoSelection);
    auto* pageRecord = new QWidget();
    pageRecord->setObjectName(QStringLiteral("page_record"));
    listWidget_record = new QListWidget(pageRecord);
    listWidget_record->setObjectName(QStringLiteral("listWidget_record"));
    listWidget_record->setGeometry(0, 0, 362, 521);
    listWidget_record->setFixedSize(362, 521);
    auto* pageTip = new QWidget();
    pageTip->setObjectName(QStringLiteral("page_tip"));
    label_empty_tip = new QLabel(pageTip);
    label_empty_tip->setObjectName(QStringLiteral("label_empty_tip"));
    label_empty_tip->setGeometry(120, 211, 122, 114);
    const QString tipStyle =
        QStringLiteral("background-color:transparent;\nfont: 14px \"微软雅黑\";\ncolor:rgb(129,128,127);");
    stackedWidget_empty_tip = new QStackedWidget(pageTip);
    stackedWidget_empty_tip->setObjectName(QStringLiteral("stackedWidget_empty_tip"));
    stackedWidget_empty_tip->setGeometry(115, 160, 130, 21);
    stackedWidget_empty_tip->setStyleSheet(tipStyle);
    auto* tipPage = new QWidget();
    tipPage->setObjectName(QStringLiteral("page"));
    label_tip = new QLabel(QStringLiteral("暂时没有安排的会议"), tipPage);
    label_tip->setObjectName(QStringLiteral("label_tip"));
    label_tip->setGeometry(0, 0, 130, 16);
    label_tip->setStyleSheet(tipStyle);
    label_tip->setAlignment(Qt::AlignCenter);
    auto* tipPage2 = new QWidget();
    tipPage2->setObjectName(QStringLiteral("page_2"));
    label_tip_2 = new QLabel(QStringLiteral("暂时没有录制文件"), tipPage2);
    label_tip_2->setObjectName(QStringLiteral("label_tip_2"));
    label_tip_2->setGeometry(0, 0, 130, 16);
    label_tip_2->setAlignment(Qt::AlignCenter);
    // Tip 0 belongs to the meetings and tip 1 to the recordings; meetingsTabCurrent reads this
    // index to tell the two apart.
    stackedWidget_empty_tip->addWidget(tipPage);
    stackedWidget_empty_tip->addWidget(tipPage2);
    // Page 0 is the meetings, page 1 the recordings and page 2 the shared tip. updateEmptyTip and
    // meetingsTabCurrent depend on this order.
    stackedWidget_info->addWidget(pageMeeting);
    stackedWidget_info->addWidget(pageRecord);
    stackedWidget_info->addWidget(pageTip);
    stackedWidget->addWidget(my_meeting);

    toolButton_main = makeTabButton(frame_bottom, "toolButton_main", QStringLiteral("主页"), 90, 5, 30, 50);
    toolButton_metting = makeTabButton(frame_bottom, "toolButton_metting", QStringLiteral("会议"), 240, 5, 30, 50);
    // Two characters under a 30-pixel picture fill a 30 x 50 tab only in a 12-pixel font.
    QFont tabFont = toolButton_main->font();
    tabFont.setPixelSize(12);
    for (QToolButton* tab : {toolButton_main, toolButton_metting}) {
        tab->setIconSize(QSize(30, 30));
        tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tab->setFont(tabFont);
    }

    window->setCentralWidget(centralWidget);
    stackedWidget->setCurrentIndex(0);
    stackedWidget_info->setCurrentIndex(0);
    stackedWidget_empty_tip->setCurrentIndex(1);
}

brelclient::brelclient(loginframe* owner, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::brelclientClass)
    , m_owner(owner)
{
    ui->setupUi(this);
    initWindow();
}

brelclient::~brelclient()
{
    // The meeting window goes first, while the lobby's form and members still exist. Deleting ui
    // afterwards frees just the struct of pointers; the widgets themselves go with the main
    // window.
    closeMeetingWindow();
    delete ui;
}

// The QPointer turns null by itself when the window is destroyed elsewhere, so calling this twice,
// or after the window has gone, deletes nothing a second time.
void brelclient::closeMeetingWindow()
{
    if (m_meetingWindow)
        delete m_meetingWindow.data();
    m_meetingWindow = nullptr;
}

// The first tab and page are set before the signals are connected, so starting up does not run the
// page slots or send a request for the meeting list.
void brelclient::initWindow()
{
    setWindowTitle(getStringVar(QStringLiteral("ovk3.name")));
    ui->toolButton_main->setChecked(true);
    ui->stackedWidget->setCurrentIndex(0);

    auto* switchUser = new QAction(getStringVar(QStringLiteral("ovk3.switch_account")), this);
    auto* logOff = new QAction(getStringVar(QStringLiteral("ovk3.logoff")), this);
    auto* quit = new QAction(getStringVar(QStringLiteral("ovk3.logout")), this);
    m_accountMenu = new QMenu(this);
    m_accountMenu->addAction(switchUser);
    m_accountMenu->addAction(logOff);
    m_accountMenu->addAction(quit);
    ui->toolButton_user->setMenu(m_accountMenu);
    // The log-off entry stays in the menu and connected but is not shown; making it visible is
    // enough to bring it into use.
    logOff->setVisible(false);
    connect(switchUser, &QAction::triggered, this, &brelclient::sig_change_usr);
    connect(logOff, &QAction::triggered, this, &brelclient::sig_log_off);
    connect(quit, &QAction::triggered, this, &brelclient::sig_quit);

    // The two buttons without text show a picture, not a blank square.
    ui->toolButton_refresh->setIcon(imageIcon(QStringLiteral("refresh.png")));
    ui->toolButton_refresh->setIconSize(QSize(20, 20));
    ui->toolButton_refresh->setToolTip(QStringLiteral("刷新"));
    ui->toolButton_user->setIcon(imageIcon(QStringLiteral("user_menu.png")));
    ui->toolButton_user->setIconSize(QSize(16, 16));
    // The big buttons and the two tabs carry their pictures above their texts.
    const struct {
        QToolButton* button;
        const char* picture;
        const char* checkedPicture;
    } pictures[] = {
        {ui->toolButton_video, "lobby/video.png", nullptr},
        {ui->toolButton_audio, "lobby/audio.png", nullptr},
        {ui->toolButton_join_meeting, "lobby/join.png", nullptr},
        {ui->toolButton_set_meeting, "lobby/schedule.png", nullptr},
        {ui->toolButton_share, "lobby/share.png", nullptr},
        {ui->toolButton_main, "lobby/home.png", "lobby/home_on.png"},
        {ui->toolButton_metting, "lobby/meetings.png", "lobby/meetings_on.png"},
    };
    for (const auto& p : pictures)
        p.button->setIcon(imageIcon(QString::fromLatin1(p.picture),
                                    p.checkedPicture ? QString::fromLatin1(p.checkedPicture) : QString()));

    ui->toolButton_mymetting->setChecked(true);
    ui->stackedWidget_info->setCurrentIndex(0);
    CSetPageSimple::Instance()->hide();

    // The bottom tabs use toggled, which also reports the tab going off. On a switch Qt unchecks
    // the old tab first, so its slot runs before the new tab's slot, and the new tab has the last
    // word on the page. From main to meetings, for example, the stack is set to 0 and then to 1.
    connect(ui->toolButton_main, &QToolButton::toggled, this, &brelclient::slot_switch_mainpage);
    connect(ui->toolButton_metting, &QToolButton::toggled, this, &brelclient::slot_switch_mettingpage);
    connect(ui->toolButton_video, &QToolButton::clicked, this, &brelclient::slot_open_videometting);
    connect(ui->toolButton_join_meeting, &QToolButton::clicked, this, &brelclient::slot_join_metting);
    connect(ui->toolButton_set_meeting, &QToolButton::clicked, this, &brelclient::slot_set_meeting);
    connect(ui->toolButton_setting, &QToolButton::clicked, this, &brelclient::slot_setting_page);
    // These two tabs use clicked, which setChecked does not emit. Code can therefore restore a
    // check mark without changing the page.
    connect(ui->toolButton_mymetting, &QToolButton::clicked, this, &brelclient::slot_my_metting_info);
    connect(ui->toolButton_Quarnet, &QToolButton::clicked, this, &brelclient::slot_my_record_info);
    // clicked carries the button's checked state, which a direct connection to the slot would pass
    // as showTip. The lambda makes a press by the user ask for the wait tip each time.
    connect(ui->toolButton_refresh, &QToolButton::clicked, this, [this] { slot_refresh_listitems(true); });
    ui->toolButton_audio->setEnabled(false);
    ui->toolButton_share->setEnabled(false);
    // Once startWebService has moved the handler to its worker, an answer emitted there is queued
    // to the lobby's thread, where the widgets may be touched. That delivery needs the answer's
    // type registered with Qt.
    connect(CHttpHandle::Instance(), &CHttpHandle::sig_get_invite_list, this,
            &brelclient::slot_handle_getInviteListRespond);
}

QLabel* brelclient::nameLabel() const
{
    return ui->label_useName;
}

// The room number goes to the shared profile as well as into m_respond. The stored answer later
// supplies the name to show, the filter for recordings and the user id that marks owned meetings.
void brelclient::SetLoginRespon(const LoginRespond& respond)
{
    m_respond = respond;
    CRoomProfile* profile = CRoomProfile::Instance();
    LOG_LINE << "SetLoginRespon _resp.rommid=" << respond.room_id << ",oldRoomId = " << profile->getRoomId();
    profile->SetRoomID(respond.room_id);
}

// Runs at each showing, so recordings made while the lobby was hidden appear when it returns. The
// name is taken from the sign-in answer again, which replaces a name set through setUserName in
// the meantime.
void brelclient::showEvent(QShowEvent* event)
{
    listRecordFolders();
    setUserName(m_respond.name);
    QMainWindow::showEvent(event);
}

void brelclient::hideEvent(QHideEvent* event)
{
    // A widget learns that the pointer went only from Leave, and Qt sends none while a pop-up
    // menu holds the pointer. When an entry of the account menu hides the lobby (切换账号), the
    // pointer was on the menu, so the ▾ that opened it still thinks it lies under the pointer and
    // would come back with its hover look when the lobby shows again. Nothing of a hidden window is
    // under the pointer; a widget the pointer is on when it shows again gets Enter as usual. Qt
    // takes the under-the-pointer mark off a widget as it delivers Leave to it.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->testAttribute(Qt::WA_UnderMouse))
            continue;
        QEvent leave(QEvent::Leave);
        // sendEvent delivers at once, so the marks are gone before the base class handles the
        // hide.
        QCoreApplication::sendEvent(w, &leave);
    }
    QMainWindow::hideEvent(event);
}

// Keeps the full name for joining meetings and in the cache file; just the label gets the
// shortened form. The limit is measured with ansiLength, not in characters: up to 14 the name
// stays whole, and from 15 on characters are cut from the end until at most 14 is left, then three
// dots follow. A name of 16 letters that measures 16 loses two.
void brelclient::setUserName(const QString& name)
{
    m_displayName = name;
    setJsonFileValue(getAppDir() + QStringLiteral("data/cache.json"), QStringLiteral("regsitername"), name);
    QString shown = name;
    if (ansiLength(shown) >= 15) {
        while (!shown.isEmpty() && ansiLength(shown) > 14)
            shown.chop(1);
        shown += QStringLiteral("...");
    }
    ui->label_useName->setText(shown);
    // Measured at 13 points while the form sets the label to 12, which leaves a little spare width
    // around the text. The fixed width replaces the 37 to 160 range from setupUi.
    QFont measure(QStringLiteral("微软雅黑"), 13);
    measure.setBold(true);
    ui->label_useName->setFixedWidth(QFontMetrics(measure).horizontalAdvance(shown));
    ui->label_flag->setText(shown.isEmpty() ? QString() : shown.left(1));
}

void brelclient::slot_switch_mainpage(bool)
{
    ui->stackedWidget->setCurrentIndex(0);
}

void brelclient::slot_switch_mettingpage(bool checked)
{
    // The page is set even when the tab goes off, and the slot of the tab coming on then corrects
    // it. The refresh is tied to checked so that leaving the page sends no request.
    ui->stackedWidget->setCurrentIndex(1);
    if (checked)
        slot_refresh_listitems(false);
}

void brelclient::slot_my_metting_info()
{
    // The list page is selected first because updateEmptyTip derives the current tab from it; it
    // may then turn to the tip page if the list is empty.
    ui->stackedWidget_info->setCurrentIndex(0);
    updateEmptyTip();
}

void brelclient::slot_my_record_info()
{
    ui->stackedWidget_info->setCurrentIndex(1);
    updateEmptyTip();
}

// Page 2 serves both tabs, so the outer index alone does not say which one is current. With the
// outer index at 2, tip 0 means meetings and tip 1 means recordings.
bool brelclient::meetingsTabCurrent() const
{
    const int page = ui->stackedWidget_info->currentIndex();
    return page == 0 || (page == 2 && ui->stackedWidget_empty_tip->currentIndex() == 0);
}

void brelclient::updateEmptyTip()
{
    // Read before a page is changed: turning to page 2 while the old tip index is still set could
    // give the answer for the other tab.
    const bool meetings = meetingsTabCurrent();
    QListWidget* list = meetings ? ui->listWidget_meeting : ui->listWidget_record;
    if (list->count() == 0) {
        ui->stackedWidget_info->setCurrentIndex(2);
        ui->stackedWidget_empty_tip->setCurrentIndex(meetings ? 0 : 1);
    } else {
        ui->stackedWidget_info->setCurrentIndex(meetings ? 0 : 1);
    }
}

// Refreshes the tab that is current. Recordings are read from disk straight away; meetings are
// requested from the service, and the rest happens in slot_handle_getInviteListRespond.
void brelclient::slot_refresh_listitems(bool showTip)
{
    if (!meetingsTabCurrent()) {
        ui->toolButton_Quarnet->setChecked(true);
        listRecordFolders();
        return;
    }
    // Gives the check mark back to the meetings tab after the refresh button has taken it.
    ui->toolButton_mymetting->setChecked(true);
    CRoomProfile* profile = CRoomProfile::Instance();
    emit HttpSender::Instance()->sig_getInvitedList(profile->getSiteUrl(), m_respond.user_id, profile->getSessionId());
    // A request made while another is waiting restarts the time-out, so one timer at most runs for
    // the list.
    if (m_refreshTimer != 0)
        killTimer(m_refreshTimer);
    m_refreshTimer = startTimer(m_refreshTimeoutMs, Qt::CoarseTimer);
    m_refreshPending = true;
    if (showTip)
        setBusy(true);
    // A silent refresh, as on a switch to the meetings page, neither blocks the buttons nor
    // reports a failure.
    m_silentRefresh = !showTip;
}

// Takes both the service's answer and the time-out, which arrives as ok false. Each path stops the
// timer and ends the busy state, so the buttons do not stay blocked.
void brelclient::slot_handle_getInviteListRespond(bool ok, GetInviteListRespond resp)
{
    if (m_refreshTimer != 0)
        killTimer(m_refreshTimer);
    m_refreshTimer = 0;
    if (!ok) {
        // The tip needs a request that is still pending. If the time-out has already reported the
        // failure, a failed answer arriving later does not report it again. The rows already
        // listed stay as they are.
        if (m_refreshPending && !m_silentRefresh)
            showErrorTip(QStringLiteral("刷新失败，请检查您的网络并重试"), this);
        m_refreshPending = false;
        setBusy(false);
        return;
    }
    setBusy(false);
    m_refreshPending = false;
    // An answer replaces the whole list, also when it comes after the time-out. Clearing deletes
    // the old entries, so no pointer to a row may be kept across a refresh.
    ui->listWidget_meeting->clear();
    QVector<InviteMeetingInfo> meetings = resp.room_list;
    std::stable_sort(meetings.begin(), meetings.end(), byStartTime);
    for (const InviteMeetingInfo& meeting : qAsConst(meetings)) {
        auto* item = new Cmitem(meeting);
        item->setOwnedMeeting(m_respond.user_id == meeting.owner_id);
        auto* entry = new QListWidgetItem(ui->listWidget_meeting);
        // A list widget does not take a row's height from the widget placed in it, so the entry
        // has to state it.
        entry->setSizeHint(QSize(0, 94));
        ui->listWidget_meeting->setItemWidget(entry, item);
        ui->listWidget_meeting->setCurrentItem(entry);
        connect(item, &Cmitem::sig_start_meeting, this, &brelclient::slot_start_arranged_meeting);
        connect(item, &Cmitem::sig_join_meeting, this, &brelclient::slot_join_arranged_meeting);
    }
    // Each new row was made the current one, which can scroll the view down to the last meeting;
    // this brings the earliest back into sight.
    ui->listWidget_meeting->scrollToTop();
    // Works on whichever tab is current now, so an answer that arrives while the recordings are
    // open does not pull the user away from them.
    updateEmptyTip();
}

// Qt timers repeat, so the timer is killed at its first tick to make it a single time-out. The id
// is cleared before the failure is passed on, and the handler then has nothing left to kill.
void brelclient::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_refreshTimer || m_refreshTimer == 0)
        return;
    killTimer(m_refreshTimer);
    m_refreshTimer = 0;
    slot_handle_getInviteListRespond(false, GetInviteListRespond());
}

void brelclient::listRecordFolders()
{
    ui->listWidget_record->clear();
    // The same folder the room writes its recordings into.
    const QString folder = CRoomProfile::Instance()->ensureRecordFolder();
    const QDir dir(folder);
    // The check for an empty path matters because a QDir without a path stands for the current
    // folder, whose contents would otherwise be listed as recordings.
    if (!folder.isEmpty() && dir.exists()) {
        // "." and ".." are never rows: they are not recordings, and deleting them would reach
        // the recording folder itself or its parent.
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Time);
        // QDir::Time puts the most recently changed entry first, so the newest recording is the
        // top row.
        for (const QFileInfo& entry : entries) {
            // Entries are matched by the room number anywhere in their names: for room 8801, a
            // folder named 8801_a is listed and 7702_a is skipped.
            if (!entry.fileName().contains(m_respond.room_id))
                continue;
            auto* listEntry = new QListWidgetItem(ui->listWidget_record);
            listEntry->setSizeHint(QSize(0, 96));
            auto* item = new CQuarnetItem(entry.fileName(),
                                          entry.lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
                                          entry.absoluteFilePath(), listEntry);
            ui->listWidget_record->setItemWidget(listEntry, item);
            connect(item, &CQuarnetItem::sig_convert_Quarnet, this, &brelclient::slot_convert_Quarnets);
        }
    }
    updateEmptyTip();
}

void brelclient::slot_convert_Quarnets(QString folder)
{
    // Recordings the meeting's end (or an earlier press) is converting are left to that
    // conversion; the rest start now, and the user learns why some did not.
    const QStringList busy = recordingsBeingConverted(listUnconvertedRecordings(folder));
    // The busy list is taken before this call; taken after it, the list could also name
    // conversions that were started just now.
    convertRecordings(folder);
    if (!busy.isEmpty())
        showInfoTip(recordingBeingConvertedTip(), this);
}

// The lobby does not join by itself: it passes on the name, room number and user id by signal and
// hides. The video button then stays off until setVideoButtonEnabled, setMeetingButtons or the end
// of a busy state turns it on again.
void brelclient::slot_join_metting()
{
    LOG_LINE << "join by room number";
    emit sig_emit_join_bymainpage(m_displayName, m_respond.room_id, m_respond.user_id);
    setVideoButtonEnabled(false);
    hide();
}

void brelclient::showCentred()
{
    // A window manager places a window shown again wherever it likes, and not always on the
    // screen: the lobby comes back in the middle of its own screen instead.
    centreOnItsScreen(this);
    // The position is set first, so the window appears where it belongs, and showNormal also
    // brings it out of the minimised state.
    showNormal();
    activateWindow();
}

void brelclient::setVideoButtonEnabled(bool enabled)
{
    ui->toolButton_video->setEnabled(enabled);
}

// The session id comes last, right after the "?sso=" marker, and slot_set_meeting relies on that
// when it shortens the address for the log. A cluster profile gives site + "/cluster_admin?sso=" +
// session, others "/my_admin?sso=".
QString brelclient::adminPageUrl() const
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString page = profile->getIsCluster() ? QStringLiteral("/cluster_admin?sso=") : QStringLiteral("/my_admin?sso=");
    return profile->getSiteUrl() + page + profile->getSessionId();
}

void brelclient::slot_set_meeting()
{
    // The address always holds the marker. Adding 5, the length of "?sso=", to its position keeps
    // the marker in the logged text and drops what follows it.
    const QString address = adminPageUrl();
    // The address signs the browser in with the session: the log gets it without the session.
    LOG_LINE << " sUrl =" << address.left(address.indexOf(QLatin1String("?sso=")) + 5) + QStringLiteral("<hidden>");
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void brelclient::slot_setting_page(bool)
{
    CSetPageSimple::Instance()->showSettings();
    CSetPageSimple::Instance()->raise();
}

// Blocks the start buttons, the settings and the bottom tabs while a request runs, and the buttons
// inside the meeting rows with them. The account menu is left usable, so the user can still switch
// account or quit. A call with true needs a later call with false.
void brelclient::setBusy(bool busy)
{
    m_busy = busy;
    if (!m_waitTip)
        m_waitTip = new CWaitTipWidget(this);
    for (QToolButton* button : {ui->toolButton_video, ui->toolButton_join_meeting, ui->toolButton_set_meeting,
                                ui->toolButton_setting, ui->toolButton_metting, ui->toolButton_main})
        button->setEnabled(!busy);
    m_waitTip->showTip(busy);
    for (int i = 0; i < ui->listWidget_meeting->count(); ++i) {
        // The cast gives null for an entry that has no row widget, and such an entry is passed
        // over.
        if (auto* item = qobject_cast<Cmitem*>(ui->listWidget_meeting->itemWidget(ui->listWidget_meeting->item(i))))
            item->showButtons(!busy);
    }
}

void brelclient::setMeetingButtons(bool enabled)
{
    ui->toolButton_video->setEnabled(enabled);
    ui->toolButton_set_meeting->setEnabled(enabled);
    ui->toolButton_join_meeting->setEnabled(enabled);
    // The audio-meeting and sharing buttons have no road behind them from the lobby; every
    // caller passes true, so they stay off.
    ui->toolButton_audio->setEnabled(!enabled);
    ui->toolButton_share->setEnabled(!enabled);
    // This moves the check mark but not the page, since the tab reacts to clicked; resetLobby sets
    // the page itself.
    ui->toolButton_mymetting->setChecked(true);
}

// The web administration button is left out, though setMeetingButtons switches it along with these
// two.
bool brelclient::meetingButtonsEnabled() const
{
    return ui->toolButton_video->isEnabled() && ui->toolButton_join_meeting->isEnabled();
}

// Returns the lobby to its state before a meeting and empties both lists, so rows of one user do
// not remain for the next. The sign-in answer and the display name stay until SetLoginRespon and
// the next showing replace them.
void brelclient::resetLobby()
{
    m_inMeeting = false;
    m_openKind = 0;
    setMeetingButtons(true);
    ui->stackedWidget_info->setCurrentIndex(0);
    closeMeetingWindow();
    delete m_waitTip;
    // setBusy creates a new wait tip when it finds this pointer null, so it has to be cleared
    // along with the deletion.
    m_waitTip = nullptr;
    m_busy = false;
    ui->listWidget_meeting->clear();
    ui->listWidget_record->clear();
}

void brelclient::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps Qt from carrying out the close itself; the lobby is hidden by hand
    // and keeps its widgets and state for the next showing.
    event->ignore();
    hide();
    // The tray's icon brings a hidden lobby back. Without a tray nothing on the desktop would,
    // and a hidden client still holds the single-instance lock: closing the lobby then ends the
    // client, as the account menu's quit does.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        LOG_LINE << "lobby closed, the client runs on in the tray";
        return;
    }
    LOG_LINE << "lobby closed without a tray, the client quits";
    emit sig_quit();
}

void brelclient::changeEvent(QEvent* event)
{
    LOG_LINE << "is mini:" << isMinimized() << ",type:" << event->type();
    // Just the change into the minimised state is handled here, without the base class. Restoring
    // the window and other changes, such as fonts or activation, go on to QMainWindow.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        showMinimized();
        event->ignore();
        return;
    }
    QMainWindow::changeEvent(event);
}
