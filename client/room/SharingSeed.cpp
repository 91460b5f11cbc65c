/*
 * Carries the room window's audio and whiteboard requests to the engine modules and brings the
 * engine's microphone status back to the window's button. The pages reach the window by casting
 * their parent, so the calls that need it check both window and module first. The remote-control
 * and live pages only get set up here.
 */
#include "SharingSeed.h"

#include "AppUtils.h"
#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

CAudioPage::CAudioPage(QWidget* parent, IMAudio* module)
    : CDetailMod(parent, module)
{
}

RoomWindow* CAudioPage::room() const
{
    // Null when the parent is missing or is not a RoomWindow, so callers test the result.
    return qobject_cast<RoomWindow*>(parent);
}

void CAudioPage::onRoomJoined() {}

void CAudioPage::onRoomLeft() {}

bool CAudioPage::openMicrophone(bool isOn, bool isRemote)
{
    RoomWindow* window = room();
    if (!module || !window)
        return false;
    // In control mode a participant who is not the host may not switch his own microphone; a
    // request flagged isRemote skips this test. The button is put back to its state before the
    // click: a refused isOn = true sets it to off.
    if (!isRemote && window->isControlMode() && !window->isHost()) {
        window->showTipsMsg(getStringVar("ovk3.meeting.tip.control_mode_lack_right"), 3000);
        window->updateMicrophoneState(!isOn);
        return false;
    }
    const Result r = isOn ? module->openMicrophone() : module->closeMicrophone();
    if (r != 0) {
        window->showDeviceError(r, 0);
        return false;
    }
    // True means only that the engine took the request; the button follows in
    // onMicrophoneStatusNotify.
    return true;
}

void CAudioPage::onMicrophoneStatusNotify(MicrophoneStatus status, const UserId& fromId)
{
    RoomWindow* window = room();
    // Reports about other participants are dropped, and a status other than ms_opened shows as
    // off.
    if (window && module && module->isSelf(fromId))
        window->updateMicrophoneState(status == ms_opened);
}

bool CAudioPage::isMicrophoneOpen(std::string userId)
{
    if (!module)
        return false;
    // The local user's status comes from the overload without an id.
    return (module->isSelf(userId) ? module->getMicrophoneStatus() : module->getMicrophoneStatus(userId)) == ms_opened;
}

int CAudioPage::startAudioLevelMonitor()
{
    return module ? module->startAudioLevelMonitor() : kErrInvalidStatus;
}

int CAudioPage::stopAudioLevelMonitor()
{
    return module ? module->stopAudioLevelMonitor() : kErrInvalidStatus;
}

bool CAudioPage::isAudioLevelMonitoring()
{
    return module && module->isAudioLevelMonitoring();
}

bool CAudioPage::rtspMicOpened()
{
    if (!module || !module->getAudioDevice())
        return false;
    IAudioDevice* device = module->getAudioDevice();
    return device->getCurrentMicrophone().id == device->getFakeMicrophoneId() && module->getMicrophoneStatus() == ms_opened;
}

CWhiteBoard::CWhiteBoard(QWidget* parent, IMWhiteboard* module)
    : CDetailMod(parent, module)
{
}

void CWhiteBoard::RemoveWhiteBoard()
{
    auto* window = qobject_cast<RoomWindow*>(parent);
    if (!module || !window)
        return;
    std::vector<Whiteboard> boards;
    if (module->getBoards(boards) != 0)
        return;
    const std::string self = window->getSelfUserId().toStdString();
    // While the own id is still empty nothing is removed, so a board with an empty owner is not
    // mistaken for one's own.
    for (const Whiteboard& board : boards)
        if (!self.empty() && board.ownerId == self)
            module->removeBoard(board.id);
    m_boardOpen = false;
}

void CWhiteBoard::OpenWhiteBoard(const Whiteboard& board)
{
    LOG_LINE << ",bid=" << board.id.c_str();
    if (m_boardOpen) {
        LOG_LINE << "OpenWhiteBoard exist board";
        return;
    }
    auto* window = qobject_cast<RoomWindow*>(parent);
    if (!module || !window)
        return;
    std::vector<Whiteboard> boards;
    module->getBoards(boards);
    const std::string self = window->getSelfUserId().toStdString();
    // The first board owned by the local user is shared again, and the board passed in is then
    // left unused.
    for (const Whiteboard& own : boards) {
        if (!self.empty() && own.ownerId == self) {
            module->shareBoard(own.id);
            m_boardOpen = true;
            return;
        }
    }
    // Sharing goes by id, so the board is created first.
    module->createBoard(board);
    module->shareBoard(board.id);
    m_boardOpen = true;
}

CRemoteMod::CRemoteMod(QWidget* parent, IRemoteCtrl* module)
    : CDetailMod(parent, module)
{
}

CRemoteTitleLab::CRemoteTitleLab(CRemoteMod* remotePage, RoomWindow* roomWindow)
    : QLabel(nullptr)
    , m_remotePage(remotePage)
    , m_roomWindow(roomWindow)
{
    setObjectName("remoteTitleLab");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    hide();
}

CLivePage::CLivePage(RoomWindow* roomWindow)
    : QWidget(nullptr)
    , m_roomWindow(roomWindow)
{
    setObjectName("livePage");
}
