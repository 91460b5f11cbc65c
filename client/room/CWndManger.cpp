/*
 * Runs the outer window of a meeting from opening to leaving, while the room window does the work
 * inside. Each frame files itself in a map by room id, where the free functions find or rename it.
 * A leave request arrives as a queued signal at slot_close_room, which stores the reason in the
 * room window and calls close(). closeEvent reads that reason back and shows a notice, leaves at
 * once or asks the user. Both ways of leaving set m_roomLeft and emit sig_close_hide, after which
 * further requests do nothing. uinit takes the parts down in a fixed order.
 */
#include "CWndManger.h"

#include "AppUtils.h"
#include "CCloseGuest.h"
#include "CCloseMaster.h"
#include "CTipsDlg.h"
#include "LogLine.h"
#include "CUsersPage.h"
#include "CRecordManager.h"
#include "RoomWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMap>
#include <QMoveEvent>
#include <QVBoxLayout>

namespace {

// Built on first use. The map holds plain pointers and owns no frame, so a frame has to take its
// own entry out when it is destroyed.
QMap<QString, CWndManger*>& registry()
{
    static QMap<QString, CWndManger*> frames;
    return frames;
}

}  // namespace

CWndManger* findWndManager(QString roomId)
{
    // An unknown id gives nullptr, and value() adds no entry as operator[] would.
    return registry().value(roomId, nullptr);
}

void renameWndManager(QString oldId, QString newId)
{
    auto it = registry().find(oldId);
    if (it == registry().end())
        return;
    // The pointer is read first because erase() invalidates the iterator. insert() replaces
    // whatever stood under newId: a frame filed there loses its entry but is not deleted.
    CWndManger* frame = it.value();
    registry().erase(it);
    registry().insert(newId, frame);
}

CWndManger::CWndManger(QString roomId, QWidget* parent)
    : QSplitter(parent)
    , m_roomId(roomId)
    , m_reportedRoomId(roomId)
{
    m_layout = new QVBoxLayout();
    m_innerSplitter = new QSplitter(Qt::Horizontal, nullptr);
    m_innerSplitter->setChildrenCollapsible(false);
    m_innerSplitter->setAutoFillBackground(false);
    m_innerSplitter->setObjectName("splitterwnd");
    setObjectName("wndManager");

    // Made without a parent; adding it to the inner splitter below makes the splitter its parent,
    // which matters for the order of deletion in uinit.
    m_roomWindow = new RoomWindow(roomId, nullptr);

    setWindowTitle(getStringVar("ovk3.meeting.id") + QLatin1Char(':') + groupedRoomNumber(roomId));
    setGeometry(400, 200, 1024, 650);

    m_innerSplitter->addWidget(m_roomWindow);
    m_innerSplitter->setHandleWidth(0);
    if (m_roomWindow->getUsersPage())
        m_roomWindow->getUsersPage()->hide();

    m_layout->addWidget(m_innerSplitter, 0);
    setLayout(m_layout);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    QPalette palette = m_roomWindow->palette();
    // A child widget normally lets its parent's background show through, so the black takes effect
    // only together with setAutoFillBackground(true).
    palette.setColor(QPalette::Window, Qt::black);
    m_roomWindow->setAutoFillBackground(true);
    m_roomWindow->setPalette(palette);
    m_innerSplitter->setAutoFillBackground(true);
    m_innerSplitter->setPalette(palette);

    connect(m_roomWindow, &RoomWindow::sig_combine_userpage, this, &CWndManger::slot_combinUserPage);
    connect(m_roomWindow, &RoomWindow::sig_joinresult_notifypage, this, &CWndManger::sig_mgr_wnd_joinresult);
    // Queued, so that the emitting code in the room window has returned before close() runs, which
    // may open a modal dialog and leave the room.
    connect(m_roomWindow, &RoomWindow::sig_room_levae, this, &CWndManger::slot_close_room, Qt::QueuedConnection);

    registry().insert(m_roomId, this);

    // The tips box belongs to the room window, while the two leave dialogs have no parent and live
    // until uinit deletes them.
    m_tipsDlg = new CTipsDlg(m_roomWindow);
    m_hostDlg = new CCloseMaster(nullptr);
    m_guestDlg = new CCloseGuest(nullptr);
    m_firstShow = true;
    m_labelOffset = 0;
}

CWndManger::~CWndManger()
{
    LOG_LINE << "~CWndManger";
    uinit();
    // Searches by value, since updateRealyRoomId may have moved the entry away from m_roomId. The
    // loop must stop after erase(), which invalidates the iterator.
    for (auto it = registry().begin(); it != registry().end(); ++it) {
        if (it.value() == this) {
            registry().erase(it);
            break;
        }
    }
}

// May run more than once: the pointers are cleared after their delete, so the destructor can
// repeat a call made earlier.
void CWndManger::uinit()
{
    LOG_LINE << ".1";
    if (m_roomWindow) {
        disconnect(m_roomWindow, &RoomWindow::sig_combine_userpage, this, &CWndManger::slot_combinUserPage);
        disconnect(m_roomWindow, &RoomWindow::sig_joinresult_notifypage, this, &CWndManger::sig_mgr_wnd_joinresult);
        disconnect(m_roomWindow, &RoomWindow::sig_room_levae, this, &CWndManger::slot_close_room);
    }
    if (m_layout) {
        if (m_innerSplitter)
            m_layout->removeWidget(m_innerSplitter);
        // Deleting a layout leaves the widgets it managed alive.
        delete m_layout;
        m_layout = nullptr;
    }
    // Children go before their parents: the tips box before the room window, the room window
    // before the inner splitter. The other way round, the parent would delete the child and the
    // pointer kept here would be deleted a second time.
    delete m_tipsDlg;
    m_tipsDlg = nullptr;
    delete m_hostDlg;
    m_hostDlg = nullptr;
    delete m_guestDlg;
    m_guestDlg = nullptr;
    delete m_roomWindow;
    m_roomWindow = nullptr;
    delete m_innerSplitter;
    m_innerSplitter = nullptr;
    LOG_LINE << ".2";
}

void CWndManger::updateWndTitle(QString str)
{
    // Uses the id last reported, so updateRealyRoomId has to come first when both change; that
    // method leaves the title alone.
    setWindowTitle(getStringVar("ovk3.meeting.id") + QString("%1  ").arg(m_reportedRoomId) + (" " + str));
}

void CWndManger::updateRealyRoomId(QString rid)
{
    // Move the entry from wherever it is kept now, so that a second report still finds it.
    if (!m_reportedRoomId.isEmpty()) {
        for (auto it = registry().begin(); it != registry().end(); ++it) {
            if (it.value() == this) {
                // A frame opened as 12 and reported as 34 is found under 12 and moved to 34; a
                // later report of 56 finds it under 34. The rename removes the entry the iterator
                // stands on, so the loop has to end here.
                renameWndManager(it.key(), rid);
                break;
            }
        }
    }
    m_reportedRoomId = rid;
}

QString CWndManger::GetRoomId()
{
    // The constructor makes the room window, so it is null only after uinit. The calls passed on
    // below guard against that in the same way.
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null...";
        return QString();
    }
    return m_roomWindow->getRoomId();
}

void CWndManger::setVideoOpen(bool isOpenVideo)
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null...";
        return;
    }
    m_roomWindow->setVideoOpen(isOpenVideo);
}

void CWndManger::setAutoOpenAV(bool isOpenMic)
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null...";
        return;
    }
    m_roomWindow->setAutoOpenAV(isOpenMic);
}

void CWndManger::setIsNotifyDlg(bool isNotifyDlg)
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null... ";
        return;
    }
    m_roomWindow->setIsNotifyDlg(isNotifyDlg);
}

// Returns the room window's own result, or -1 when uinit has already removed that window.
int CWndManger::Join(QString name, QString uid, QString password, bool joinSelf)
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null... ";
        return -1;
    }
    return m_roomWindow->Join(name, uid, password, joinSelf);
}

QString CWndManger::getMixQuarnetsFolder()
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null... ";
        return QString();
    }
    return m_roomWindow->getMixQuarnetsFolder();
}

bool CWndManger::IsRoomOwner()
{
    if (!m_roomWindow) {
        LOG_LINE << " error roomwnd is null... ";
        return false;
    }
    return m_roomWindow->isRoomOwner();
}

// Moves the participants list between the inner splitter and a window of its own. In full screen a
// merge only marks the list as combined and leaves its parent alone.
void CWndManger::slot_combinUserPage(bool checked)
{
    LOG_LINE << "combinUserPage b.." << checked;
    if (!m_roomWindow || !m_roomWindow->getUsersPage() || !m_innerSplitter)
        return;
    CUserPageUi* list = m_roomWindow->getUsersPage()->getUserPageUi();
    if (checked) {
        if (isFullScreen()) {
            list->setCombined(true);
        } else {
            list->hide();
            list->dropStandAloneWindow();
            m_innerSplitter->addWidget(list);
            m_innerSplitter->setHandleWidth(0);
            list->show();
        }
    } else {
        list->hide();
        list->setParent(nullptr);
        // setParent() and setWindowFlags() both hide the widget, so the show() at the end is
        // needed. The flags start from the frame's own, without its minimize button.
        list->setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::Window |
                             Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
        list->resize(440, 500);
        int x = 0;
        int y = 0;
        getCenterPos(this, list, &x, &y);
        list->move(x, y);
        list->show();
    }
    LOG_LINE << "slot_combinUserPage e..";
    m_innerSplitter->refresh();
}

void CWndManger::showEvent(QShowEvent* event)
{
    if (m_firstShow) {
        // Replaces the height of 650 from the constructor with 550, on the first show only, so
        // that hiding and showing again keeps the current size.
        resize(1024, 550);
        m_firstShow = false;
    }
    if (m_roomWindow) {
        m_roomWindow->show();
        m_roomWindow->setRemoteLabelShow(true);
    }
    QSplitter::showEvent(event);
}

void CWndManger::resizeEvent(QResizeEvent*)
{
    // Puts the label's left edge 100 pixels left of the middle. A frame 1024 wide at (400, 200)
    // gives an offset of 412 and a label at (812, 175). moveEvent reuses the stored offset.
    m_labelOffset = width() / 2 - 100;
    if (m_roomWindow)
        m_roomWindow->setRemoteLabelPos(QPoint(geometry().x() + m_labelOffset, geometry().y() - 25));
}

void CWndManger::moveEvent(QMoveEvent* event)
{
    if (m_roomWindow) {
        m_roomWindow->setRemoteLabelPos(QPoint(geometry().x() + m_labelOffset, geometry().y() - 25));
        // The room is a child: it never hears of its frame's moves, but what it places on the
        // screen (the tips among them) goes with the frame.
        QMoveEvent moved(event->pos(), event->oldPos());
        // sendEvent() delivers before it returns, so the event can live on the stack.
        QCoreApplication::sendEvent(m_roomWindow, &moved);
    }
    QSplitter::moveEvent(event);
}

void CWndManger::slot_close_room(int reason)
{
    LOG_LINE << "slot_close_room =" << reason;
    if (m_roomLeft || !m_roomWindow)
        return;
    // A leave asked for by the user may still be cancelled in the leave dialog, and the
    // recording goes on then; any other reason ends the room for sure.
    if (reason != 0)
        if (CRecordManager* manager = m_roomWindow->getRecordManager())
            manager->slot_stopRecord();
    // The reason has to be stored before done(): if closeEvent is waiting in one of the dialogs,
    // done() ends its exec() and the loop there reads the reason again.
    m_roomWindow->setCloseReason(reason);
    if (reason != 0) {
        m_hostDlg->done(reason);
        m_guestDlg->done(reason);
    }
    close();
}

void CWndManger::placeDialog(QWidget* dialog)
{
    int x = 0;
    int y = 0;
    getCenterPos(this, dialog, &x, &y);
    dialog->move(x, y);
}

void CWndManger::leaveAsChosen(QCloseEvent* event, bool endForAll)
{
    if (CRecordManager* manager = m_roomWindow->getRecordManager())
        manager->slot_stopRecord();
    if (endForAll)
        m_roomWindow->closeRoomForAll();
    m_roomWindow->LeavRoom();
    m_roomWindow->onBack2Login();
    // Set before the signal, so that a receiver closing the frame again gets that close accepted
    // at once instead of a second leave.
    m_roomLeft = true;
    emit sig_close_hide(0);
    event->accept();
}

void CWndManger::closeEvent(QCloseEvent* event)
{
    if (m_roomLeft || !m_roomWindow) {
        event->accept();
        return;
    }
    // Usually one pass. If the user is being asked and a request with reason 808 comes in, exec()
    // returns 808, which is no button's choice; the second pass then reads 808 and shows its
    // notice.
    for (;;) {
        const int r = m_roomWindow->closeReason();
        LOG_LINE << "closeEvent reason=" << r;
        QString text;
        bool withMessage = true;
        switch (r) {
        case 808: text = getStringVar("ovk3.meeting.tip.kicked_out_notify"); break;
        case 810: text = getStringVar("ovk3.meeting.tip.meeting_ended_notify"); break;
        case 804: text = getStringVar("ovk3.meeting.tip.relogin_notify"); break;
        case 807: text = QStringLiteral("UDP is not accessible"); break;
        case 811: text = QStringLiteral("服务器关闭房间！"); break;
        case 812: text = QStringLiteral("用户超时离开房间！"); break;
        case 815: text = QStringLiteral("REST请求关闭房间！"); break;
        case -1: text = getStringVar("ovk3.join.fail.connect_server"); break;
        case 10004: text = QStringLiteral("登录失效，请重新登录！"); break;
        default: withMessage = false; break;
        }
        if (withMessage) {
            handleCloseReason(text, r, true);
            event->accept();
            return;
        }
        // These two reasons end the room without any dialog.
        if (r == 809 || r == 457) {
            handleCloseReason(QString(), r, false);
            event->accept();
            return;
        }

        int choice = 0;
        // Reason 0, and any reason not handled above, ends up here. Choice 1 leaves and choice 2,
        // offered to hosts only, also closes the room for everyone; a guest with the question
        // switched off leaves straight away.
        if (m_roomWindow->isHost()) {
            placeDialog(m_hostDlg);
            choice = m_hostDlg->exec();
            if (choice == 1 || choice == 2) {
                leaveAsChosen(event, choice == 2);
                return;
            }
        } else if (!m_roomWindow->isNotifyDlg()) {
            leaveAsChosen(event, false);
            return;
        } else {
            placeDialog(m_guestDlg);
            choice = m_guestDlg->exec();
            if (choice == 1) {
                leaveAsChosen(event, false);
                return;
            }
        }
        // The user stays. A close event counts as accepted by default, so it has to be ignored
        // explicitly to keep the window open.
        if (choice == 0 || m_roomWindow->closeReason() == 0) {
            event->ignore();
            return;
        }
        // A leave request ended the dialog from outside: its reason decides now.
    }
}

// Ends the room without a choice. The guest dialog, its cancel button hidden, serves as the notice
// for hosts too, and exec() holds back the leaving until it is dismissed.
void CWndManger::handleCloseReason(QString text, int reason, bool shotTip)
{
    LOG_LINE << " begin";
    if (shotTip && m_guestDlg) {
        placeDialog(m_guestDlg);
        m_guestDlg->hide_cancle();
        m_guestDlg->setTips(text);
        m_guestDlg->exec();
    }
    if (m_roomWindow) {
        if (CRecordManager* manager = m_roomWindow->getRecordManager())
            manager->slot_stopRecord();
        m_roomWindow->LeavRoom();
        m_roomWindow->onBack2Login();
    }
    m_roomLeft = true;
    hide();
    // Passes on the reason given by the caller, whereas a leave chosen by the user reports 0.
    emit sig_close_hide(reason);
    LOG_LINE << "end";
}
