/*
 * Turns loss figures into levels and pictures, and decides when the window opens and hides.
 * updateNetState feeds each sample into two histories of equal length; popupCheck judges a full
 * round and may open the window through showDlg. Four timer ids, 0 meaning not running, drive
 * hiding, quiet time, blinking and the pointer check, all handled in timerEvent. m_autoPopped
 * decides which of these rules apply. The buttons only emit signals; switching the video is left
 * to the receiver.
 */
#include "CnetStateDlg.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CTipsDlg.h"
#include "LogLine.h"
#include "ui_CnetStateDlg.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QTimerEvent>

#include <algorithm>

namespace {

// Waits of the window's own timers, in ms: how often a left pointer is checked, how long the
// window stays up by itself, how long it then keeps quiet, and its picture's blink.
constexpr int kLeaveCheckMs = 500;
constexpr int kAutoHideMs = 8000;
// Starts together with the 8 s of kAutoHideMs, so about 52 s of quiet remain after the window has
// hidden itself.
constexpr int kQuietMs = 60000;
constexpr int kBlinkMs = 800;

// The notice about closed remote videos sits this far below the room window's top.
constexpr int kNoticeY = 130;

const ParamInfo::NetworkData& networkData()
{
    return *CRoomProfile::Instance()->getNetworkData();
}

int clampLevel(int level)
{
    return std::clamp(level, CnetStateDlg::kWorstLevel, CnetStateDlg::kBestLevel);
}

// The texts name what a click will do, not the present state: a checked button, video on, reads as
// the offer to close.
const QString kCloseLocal = QStringLiteral("关闭本地视频");
const QString kOpenLocal = QStringLiteral("打开本地视频");
const QString kCloseRemote = QStringLiteral("关闭远端视频");
const QString kRestoreRemote = QStringLiteral("恢复远端视频");

}  // namespace

CnetStateDlg::CnetStateDlg(QWidget* roomWindow)
    : QWidget(nullptr)
    , ui(new Ui::netStateDlg)
    , m_roomWindow(roomWindow)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.window.net_state"));
    ui->btn_operate_local->setText(kCloseLocal);
    ui->btn_operate_remote->setText(kCloseRemote);
    ui->btn_operate_remote->setChecked(true);
    connect(ui->btn_operate_local, &QToolButton::clicked, this, &CnetStateDlg::slot_operate_local);
    connect(ui->btn_operate_remote, &QToolButton::clicked, this, &CnetStateDlg::slot_operate_remote);
    connect(ui->checkBox_autoPopup, &QCheckBox::stateChanged, this, &CnetStateDlg::slot_check_changed);
    // Level 1 lands at index 0 and level 5 at index 4, hence the level - 1 in pictureOf.
    for (int level = kWorstLevel; level <= kBestLevel; ++level)
        m_pictures << getAppDir() + QString("custom/images/network/n0%1.png").arg(level);
    setMouseTracking(true);
    installEventFilter(this);
    if (m_roomWindow) {
        m_notice = new CTipsDlg(m_roomWindow);
        // The notice has no close button because it stays until the remote videos are restored.
        m_notice->setCloseBtnVisible(false);
    }
}

CnetStateDlg::~CnetStateDlg()
{
    // The notice is not deleted here, since the room window owns it.
    for (int* id : {&m_leaveTimer, &m_hideTimer, &m_quietTimer, &m_blinkTimer})
        stopTimer(*id);
    LOG_LINE << "CnetStateDlg::~CnetStateDlg";
}

// With a ratio of 25 a step is 5: a loss of 4 gives level 5, 12 gives 5 - 2 = 3, and 20 or more
// gives 1. A ratio below 5 would make the step 0 and the division fail.
int CnetStateDlg::lossToLevel(int loss, int packetLossRatio)
{
    if (packetLossRatio < kBestLevel)
        packetLossRatio = kDefaultPacketLossRatio;
    const int step = packetLossRatio / kBestLevel;
    // Without this test a loss of -1 would divide to 0 and count as the best level.
    if (loss < 0)
        return kWorstLevel;
    // 0 <= loss < step is the best level, each further step one level lower.
    return std::max(kWorstLevel, kBestLevel - loss / step);
}

void CnetStateDlg::updateNetState(int downLoss, int upLoss)
{
    const ParamInfo::NetworkData& net = networkData();
    const int count = net.sampling_count;
    if (count <= 0)
        return;
    m_down.level = lossToLevel(downLoss, net.packet_loss_ratio);
    m_up.level = lossToLevel(upLoss, net.packet_loss_ratio);
    m_worstLevel = std::min(m_down.level, m_up.level);
    setPicture(ui->label_in, m_down.level);
    setPicture(ui->label_out, m_up.level);
    // The check runs over the count samples before this one, then starts a new round.
    if (m_down.history.size() == count) {
        // Both histories grow and are cleared together, so the size of one stands for both. With a
        // count of 10, the 11th sample triggers the check and then opens the next round.
        popupCheck();
        m_down.history.clear();
        m_up.history.clear();
    }
    m_down.history.append(m_down.level);
    m_up.history.append(m_up.level);
}

void CnetStateDlg::popupCheck()
{
    const ParamInfo::NetworkData& net = networkData();
    const int count = net.sampling_count;
    if (m_down.history.size() < count || m_up.history.size() < count)
        return;
    // Rounds up: 10 samples at a loss_scale of 25 give (250 + 99) / 100 = 3, so at least 4 bad
    // samples are needed. One bad direction is enough.
    const int limit = (count * net.loss_scale + 99) / 100;
    auto bad = [&](const QList<int>& history) {
        const int n = static_cast<int>(
            std::count_if(history.begin(), history.end(), [&](int level) { return level <= net.signal_level; }));
        return n > limit;
    };
    if (!bad(m_down.history) && !bad(m_up.history))
        return;
    // A ticked box or a running quiet timer suppresses the opening; the round is dropped all the
    // same.
    if (!ui->checkBox_autoPopup->isChecked() && m_quietTimer == 0)
        showDlg(true, true);
}

QString CnetStateDlg::pictureOf(int level) const
{
    return m_pictures.value(clampLevel(level) - 1);
}

void CnetStateDlg::setPicture(QLabel* label, int level)
{
    QPixmap picture;
    // If the file can't be loaded, the label keeps its previous picture.
    if (picture.load(pictureOf(level)))
        label->setPixmap(picture);
}

QString CnetStateDlg::getStateIcon() const
{
    return pictureOf(m_worstLevel);
}

void CnetStateDlg::showDlg(bool show, bool autoPopup)
{
    if (!show) {
        hide();
        return;
    }
    // Has to be set before restartTimers(), which reads it. The buttons are shown again because a
    // blink may have left one hidden.
    m_autoPopped = autoPopup;
    ui->btn_operate_local->setVisible(true);
    ui->btn_operate_remote->setVisible(true);
    restartTimers();
    this->show();
}

void CnetStateDlg::startLeaveTimer()
{
    restartTimer(m_leaveTimer, kLeaveCheckMs);
}

void CnetStateDlg::setLocalVideoState(bool on)
{
    // setChecked() does not emit clicked, so a change made elsewhere is not sent back as
    // sig_operate_local.
    ui->btn_operate_local->setChecked(on);
    ui->btn_operate_local->setText(on ? kCloseLocal : kOpenLocal);
}

void CnetStateDlg::placeTips()
{
    if (!m_roomWindow || !m_notice)
        return;
    m_notice->move((m_roomWindow->width() - m_notice->width()) / 2, kNoticeY);
}

void CnetStateDlg::restartTimer(int& id, int ms)
{
    // Without this the old id would be overwritten and its timer could no longer be stopped.
    stopTimer(id);
    id = startTimer(ms, Qt::CoarseTimer);
}

void CnetStateDlg::stopTimer(int& id)
{
    if (id != 0)
        killTimer(id);
    id = 0;
}

void CnetStateDlg::restartTimers()
{
    // Clicks and changes of the check box also come through here, so using a window that opened by
    // itself gives it a fresh 8 s and 60 s.
    if (m_autoPopped) {
        restartTimer(m_hideTimer, kAutoHideMs);
        restartTimer(m_quietTimer, kQuietMs);
    }
    restartTimer(m_blinkTimer, kBlinkMs);
}

void CnetStateDlg::blink(QWidget* button, int level, bool videoOn)
{
    // Each tick flips the button, so a full blink takes two ticks, 1.6 s.
    if (level <= networkData().signal_level && videoOn)
        button->setVisible(button->isHidden());
    else
        button->setVisible(true);
}

void CnetStateDlg::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == 0)
        return;
    if (id == m_hideTimer) {
        // startTimer() repeats until killed, so the one-time waits stop themselves when they fire.
        stopTimer(m_hideTimer);
        hide();
    } else if (id == m_quietTimer) {
        stopTimer(m_quietTimer);
    } else if (id == m_blinkTimer) {
        // Hiding the window leaves the blink timer running; it ends here at its next tick.
        if (!isVisible()) {
            stopTimer(m_blinkTimer);
            return;
        }
        // Receiving suffers from the remote videos and sending from the local one, so each button
        // follows its own direction.
        blink(ui->btn_operate_remote, m_down.level, ui->btn_operate_remote->isChecked());
        blink(ui->btn_operate_local, m_up.level, ui->btn_operate_local->isChecked());
    } else if (id == m_leaveTimer) {
        stopTimer(m_leaveTimer);
        if (!m_autoPopped && !pointerOnFramelessWindow(this))
            hide();
    }
}

bool CnetStateDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A pending hide timer wins: a window that opened by itself is not closed early by the pointer
    // passing over it.
    if (watched == this && event->type() == QEvent::Leave && !m_autoPopped && m_hideTimer == 0)
        hide();
    return QWidget::eventFilter(watched, event);
}

void CnetStateDlg::focusInEvent(QFocusEvent*) {}

void CnetStateDlg::focusOutEvent(QFocusEvent*)
{
    hide();
}

void CnetStateDlg::slot_operate_local()
{
    // The button has already toggled when clicked arrives, so this is the new state. The text is
    // left to setLocalVideoState.
    emit sig_operate_local(ui->btn_operate_local->isChecked());
    restartTimers();
}

void CnetStateDlg::slot_operate_remote()
{
    const bool on = ui->btn_operate_remote->isChecked();
    emit sig_operate_remote(on);
    restartTimers();
    if (on) {
        ui->btn_operate_remote->setText(kCloseRemote);
        if (m_notice)
            m_notice->close_tips();
    } else {
        ui->btn_operate_remote->setText(kRestoreRemote);
        if (m_notice) {
            // Shown without auto-hide, then centred using the notice's current width.
            m_notice->showTips(QStringLiteral("您已关闭了他方视频，可在左上角打开"), false);
            placeTips();
        }
    }
}

void CnetStateDlg::slot_check_changed(int)
{
    restartTimers();
}
