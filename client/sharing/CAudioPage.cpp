/*
 * Carries out microphone and speaker requests on the engine's audio module and passes the engine's
 * answers to the room window. A successful request only starts the work; the button follows later
 * through the status, open and close callbacks. Changing an open microphone takes two steps tied
 * by m_switchState and m_pendingMicrophone: switchMicrophone closes, and the close result selects
 * and reopens. The fake microphone depends on the video page's RTSP client, which is started
 * before the microphone opens and stopped after it has closed. Level reports pass a busy flag and
 * a clock-based throttle before they reach the active-speaker update.
 */
#include "CAudioPage.h"

#include "AppUtils.h"
#include "CAudioSetMenu.h"
#include "CRoomProfile.h"
#include "CVideoPage.h"
#include "LogLine.h"
#include "CUsersPage.h"
#include "RoomWindow.h"

#include <QDateTime>
#include <QMetaType>

#include <vector>

using namespace vexo::ovk;

namespace {

constexpr int kTipMs = 3000;
// The room profile's external-device options that take the microphone from the RTSP source.
constexpr int kExDevRtspAudioVideo = 1;
constexpr int kExDevRtspAudio = 2;
// Gap in pixels between the pop-up menu and the button it opens above.
constexpr int kMenuGap = 10;

qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

CAudioPage::CAudioPage(QWidget* parent, IMAudio* module)
    : CDetailMod(parent, module)
    , m_clock(wallClockMs)
{
    hide();
    m_device = module ? module->getAudioDevice() : nullptr;
    if (m_device)
        m_device->setListener(this);
    m_lastLevelUpdateMs = m_clock();
    m_levelBusy = false;
    m_firstLevel = true;
    // Queued connections look argument types up by the names written in the slot signatures, so
    // the bare names are registered; RoomId, String and UserId all stand for std::string.
    qRegisterMetaType<MediaPlayEvents>("MediaPlayEvents");
    qRegisterMetaType<std::string>("RoomId");
    qRegisterMetaType<std::string>("String");
    qRegisterMetaType<std::string>("UserId");
}

CAudioPage::~CAudioPage()
{
    LOG_LINE << "audio page released";
}

void CAudioPage::onRoomJoined() {}

void CAudioPage::onRoomLeft() {}

RoomWindow* CAudioPage::room() const
{
    // Null when the parent is not a RoomWindow, so callers test the result.
    return qobject_cast<RoomWindow*>(parent);
}

CVideoPage* CAudioPage::videoPage() const
{
    RoomWindow* window = room();
    return window ? window->getVideoPage() : nullptr;
}

void CAudioPage::setClock(Clock clock)
{
    // An empty clock brings back the system time. The reference time is then read from the new
    // clock, because times of two different clocks cannot be compared.
    m_clock = clock ? std::move(clock) : Clock(wallClockMs);
    m_lastLevelUpdateMs = m_clock();
}

bool CAudioPage::fakeMicrophoneInUse()
{
    // Tells only which device is selected, not whether it is open; rtspMicOpened adds that test.
    return m_device && m_device->getFakeMicrophoneId() == m_device->getCurrentMicrophone().id;
}

// ---- the local microphone ---------------------------------------------------------------------

bool CAudioPage::openMicrophone(bool isOn, bool isRemote)
{
    if (isRemote)
        LOG_LINE << "isRemote = " << isRemote;
    RoomWindow* window = room();
    if (!window)
        return false;
    // isRemote passes this control-mode refusal, but the mute-all test below applies to remote
    // calls as well.
    if (window->isControlMode() && !window->isHost() && !isRemote) {
        window->showTipsMsg(getStringVar("ovk3.meeting.tip.control_mode_lack_right"), kTipMs);
        // The button is set to the state opposite to the refused request: a refused "on" shows
        // off, a refused "off" shows on.
        window->updateMicrophoneState(!isOn);
        return false;
    }
    // While everybody is muted, a request to turn off ends here too: the module is muted again and
    // the button shows off. Only a request to turn on gets the tip.
    if (window->isMuteAudioAll() && !window->isHost()) {
        LOG_LINE << "is mute ";
        if (module)
            module->muteMicrophone();
        window->updateMicrophoneState(false);
        if (isOn)
            window->showTipsMsg(QStringLiteral("主持人开启了全员静音"), kTipMs);
        return false;
    }
    if (!module || !m_device)
        return false;

    std::vector<Microphone> microphones;
    m_device->getMicrophones(microphones);
    for (size_t i = 0; i < microphones.size(); ++i)
        LOG_LINE << "phone[" << int(i) << "]" << QString::fromStdString(microphones[i].name);
    // A missing device stops only a request to turn on; turning off still reaches the module.
    if (microphones.empty() && isOn) {
        window->showDeviceError(kErrNoDevice, 0);
        return false;
    }

    // Read before anything is opened, because switchMicrophone below may select another device,
    // while the error text at the end depends on the device the request began with.
    const bool fakeInUse = fakeMicrophoneInUse();
    int r = 0;
    // The RTSP client has to run before the fake microphone opens. If its start fails, r is
    // non-zero and the module call below is skipped.
    if (fakeInUse && isOn) {
        CVideoPage* video = videoPage();
        r = video ? video->startFakebyAudio() : kErrFailed;
    }
    const int status = module->getMicrophoneStatus();
    // Turning on unmutes a muted microphone and opens it from any other status. Turning off only
    // mutes an open one, so the next "on" takes the unmute path; from any other status it closes.
    if (r == 0) {
        if (isOn)
            r = status == kMicMuted ? module->unmuteMicrophone() : module->openMicrophone();
        else
            r = status == kMicOpen ? module->muteMicrophone() : module->closeMicrophone();
    }

    // With the RTSP source as the room's microphone, turning on takes its sound; turning off
    // leaves the devices as they are.
    const int exDev = CRoomProfile::Instance()->getExDevOption();
    if (isOn && (exDev == kExDevRtspAudioVideo || exDev == kExDevRtspAudio)) {
        // A named variable is needed, since switchMicrophone takes its id by non-const reference.
        DeviceId fake = m_device->getFakeMicrophoneId();
        switchMicrophone(fake);
    }

    // With the fake microphone in use, a failure is worded by the RTSP client; any other result,
    // success included, goes to showDeviceError.
    if (fakeInUse && r != 0) {
        window->updateMicrophoneState(false);
        showRtspAudioError(r);
    } else {
        window->showDeviceError(r, 0);
    }
    return r == 0;
}

void CAudioPage::showRtspAudioError(int code)
{
    CVideoPage* video = videoPage();
    RtspClient* client = video ? video->getRtspClinet() : nullptr;
    // A client is found only through a room window, so room() is not null here.
    if (client)
        room()->showTipsMsg(QString::fromStdString(client->getResultText(code)), kTipMs);
}

bool CAudioPage::rtspMicOpened()
{
    return module && fakeMicrophoneInUse() && module->getMicrophoneStatus() == kMicOpen;
}

void CAudioPage::switchMicrophone(DeviceId& id)
{
    if (!m_device || !module)
        return;
    // The status at this moment decides the path. When open, the new id has to wait for the close
    // result; when neither open nor muted, there is nothing to close, so the device is selected at
    // once and stays unopened.
    m_switchState = module->getMicrophoneStatus();
    LOG_LINE << "switch microphone,published state:" << m_switchState;
    if (m_switchState == kMicOpen) {
        const DeviceId fake = m_device->getFakeMicrophoneId();
        LOG_LINE << ",selected microphone id=" << id.c_str() << "fakeMicrophoneid=" << fake.c_str();
        m_device->getMicrophone(DeviceId());
        // The RTSP client is started before the close is asked for, so that it is there when the
        // close result opens the fake microphone. A failed start is only logged and the switch
        // goes on.
        if (id == fake) {
            CVideoPage* video = videoPage();
            const int res = video ? video->startFakebyAudio() : kErrFailed;
            LOG_LINE << "start fake client for using audio,res:" << res;
        }
        module->closeMicrophone();
        m_pendingMicrophone = id;
    } else if (m_switchState == kMicMuted) {
        // A muted microphone stays the selected device: the user turns it on again first.
        module->closeMicrophone();
    } else {
        m_device->selectMicrophone(id);
    }
}

void CAudioPage::switchSpeaker(DeviceId& id)
{
    if (m_device)
        m_device->selectSpeaker(id);
}

void CAudioPage::slot_onCloseMicrophoneResult(Result result)
{
    // After a failed close the button keeps its state and a waiting id stays in
    // m_pendingMicrophone.
    if (result != 0 || !module)
        return;
    RoomWindow* window = room();
    // This must run before the pending device is selected, because it asks about the device just
    // closed. After the selection, a switch to the RTSP sound would count as fake microphone in
    // use and stop the client that was just started for it.
    if (fakeMicrophoneInUse()) {
        if (CVideoPage* video = videoPage())
            video->stopFakeClientByAudio(true);
    }
    if (window)
        window->updateMicrophoneState(false);
    if (!m_pendingMicrophone.empty() && m_switchState == kMicOpen) {
        // A pending id is set only after switchMicrophone has found a device, so m_device needs no
        // test of its own here.
        m_device->selectMicrophone(m_pendingMicrophone);
        module->openMicrophone();
        // Both switch fields are reset, otherwise the next ordinary close would open the
        // microphone again.
        m_switchState = 0;
        m_pendingMicrophone.clear();
    }
}

void CAudioPage::slot_onOpenMicrophoneResult(Result result)
{
    RoomWindow* window = room();
    if (!window)
        return;
    // A failed open leaves the button alone; showDeviceError gets the result in either case.
    if (result == 0)
        window->updateMicrophoneState(true);
    window->showDeviceError(result, 0);
}

// ---- other participants -----------------------------------------------------------------------

void CAudioPage::openRemoteMicrophone(std::string userId, bool isOn)
{
    if (!module)
        return;
    // Only the host's menu offers this; the engine refuses it to anybody else.
    const int status = module->getMicrophoneStatus(userId);
    LOG_LINE << "st:" << status << ",isson:" << isOn;
    if (status == kMicClosed && isOn)
        module->openRemoteMicrophone(userId);
    else if (status == kMicOpen && !isOn)
        module->muteRemoteMicrophone(userId);
    else if (status == kMicMuted && isOn)
        module->unmuteRemoteMicrophone(userId);
}

bool CAudioPage::isMicrophoneOpen(std::string userId)
{
    if (!module)
        return false;
    // The own status is read without an id, another participant's with one.
    return (module->isSelf(userId) ? module->getMicrophoneStatus() : module->getMicrophoneStatus(userId)) == kMicOpen;
}

int CAudioPage::getMicrophoneStatus(std::string userId)
{
    return module ? module->getMicrophoneStatus(userId) : ms_unknown;
}

int CAudioPage::getSelfMicrophoneStatus()
{
    return module ? module->getMicrophoneStatus() : ms_unknown;
}

void CAudioPage::slot_onMicrophoneStatusNotify(MicrophoneStatus status, const vexo::UserId& fromId)
{
    RoomWindow* window = room();
    if (!window)
        return;
    // Muted, closed and unknown statuses all count as off: the user's audio mark goes off and he
    // is removed as lecturer. The room's own button follows only for the local user.
    const bool open = status == kMicOpen;
    window->updateUserAudioState(fromId, open);
    const QString user = QString::fromStdString(fromId);
    if (!open)
        window->removeLecturer(user);
    if (user == window->getSelfUserId())
        window->updateMicrophoneState(open);
}

// ---- levels -----------------------------------------------------------------------------------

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

bool CAudioPage::isLevelUpdateDue(int seconds)
{
    const qint64 now = m_clock();
    // The division drops the fraction: with seconds = 3, a gap of 3999 ms gives 3 and is not due,
    // while 4000 ms gives 4 and is. The reference moves only when an update is due, so early calls
    // do not postpone the next one.
    if ((now - m_lastLevelUpdateMs) / 1000 > seconds) {
        m_lastLevelUpdateMs = now;
        return true;
    }
    return false;
}

void CAudioPage::slot_onAudioLevelMonitorNotify(const AudioInfo& info)
{
    RoomWindow* window = room();
    if (!window)
        return;
    if (!window->is_working()) {
        LOG_LINE << "leave room now ,do not update audio level";
        return;
    }
    // The participant list is served ahead of the tests below, so automatic AVC mode, a busy
    // window and the throttle hold back only the active-speaker update.
    if (CUsersPage* users = window->getUsersPage())
        users->updateAudioLevels(info);
    if (CRoomProfile::Instance()->isAutoAvcMode() || m_levelBusy)
        return;
    // The first report starts the waiting period instead of ending it; otherwise the time since
    // the page was made would count and the first update could come at once.
    if (m_firstLevel) {
        m_lastLevelUpdateMs = m_clock();
        m_firstLevel = false;
    }
    // A report that arrives while the room window works on the last one (a nested event loop
    // runs inside it) only reaches the participant list.
    m_levelBusy = true;
    if (isLevelUpdateDue(kActiveSpeakerSeconds))
        UpdateLarger(info);
    m_levelBusy = false;
}

void CAudioPage::UpdateLarger(const AudioInfo& info)
{
    RoomWindow* window = room();
    if (!window)
        return;
    RoomWindow::AudioLevels levels;
    CUsersPage* users = window->getUsersPage();
    // Without a participant list the local user's entry carries an empty id.
    const std::string self = users ? users->getSelfUserId().toUtf8().toStdString() : std::string();
    // Every user keeps his own entry, whatever his level: the local user first, then the others
    // in the engine's order (the room window prefers the earlier of equal levels).
    levels.emplace_back(self, info.selfLevel);
    for (const UserAudioLevel& entry : info.levels)
        levels.emplace_back(entry.userId, entry.level);
    window->updateAudioLevelEx(std::move(levels));
}

// ---- devices and the pop-up menu --------------------------------------------------------------

void CAudioPage::showAudioSetMenu(CAudioSetMenu* menu, QWidget* button)
{
    if (!menu || !button || !m_device)
        return;
    // Set before the refreshes, which return without filling anything while m_menu is null.
    m_menu = menu;
    refreshMicrophoneMenu(Microphone(), false);
    refreshSpeakerMenu(Speaker(), false);
    // Measured after the lists are filled, because their rows add to the height. For a menu 200
    // pixels high, the top lies 210 pixels above the button's upper edge, which leaves the gap of
    // 10.
    const QPoint at = button->mapToGlobal(QPoint(0, -menu->minimumSizeHint().height() - kMenuGap));
    // The connections last only as long as the modal exec. If they stayed, each further showing
    // would add another pair and one click would switch the device several times.
    const QMetaObject::Connection mic = connect(menu, &CAudioSetMenu::switchMicrophone, this, &CAudioPage::switchMicrophone);
    const QMetaObject::Connection speaker = connect(menu, &CAudioSetMenu::switchSpeaker, this, &CAudioPage::switchSpeaker);
    menu->exec(at);
    disconnect(mic);
    disconnect(speaker);
}

// Both parameters are ignored: the list is read afresh from the device manager, so plugging in and
// out take the same route.
void CAudioPage::refreshMicrophoneMenu(Microphone, bool)
{
    if (!m_menu || !m_device)
        return;
    std::vector<Microphone> list;
    m_device->getMicrophones(list);
    m_menu->setMicrophones(list, m_device->getCurrentMicrophone().id);
}

void CAudioPage::refreshSpeakerMenu(Speaker, bool)
{
    if (!m_menu || !m_device)
        return;
    std::vector<Speaker> list;
    m_device->getSpeakers(list);
    m_menu->setSpeakers(list, m_device->getCurrentSpeaker().id);
}

void CAudioPage::slot_onMicrophonePlugin(const Microphone& item)
{
    LOG_LINE << "onMicrophonePlugin=" << item.id.c_str();
    refreshMicrophoneMenu(item, true);
}

void CAudioPage::slot_onMicrophonePlugout(const Microphone& item)
{
    LOG_LINE << "onMicrophonePlugout=" << item.id.c_str();
    refreshMicrophoneMenu(item, false);
}

void CAudioPage::slot_onSpeakerPlugin(const Speaker& item)
{
    LOG_LINE << "onSpeakerPlugin=" << item.id.c_str();
    refreshSpeakerMenu(item, true);
}

void CAudioPage::slot_onSpeakerPlugout(const Speaker& item)
{
    LOG_LINE << "onSpeakerPlugout=" << item.id.c_str();
    refreshSpeakerMenu(item, false);
}

void CAudioPage::slot_onMicrophoneVolumeChanged(uint32) {}

void CAudioPage::slot_onSpeakerVolumeChanged(uint32) {}

// Playback events end in the log and change no state of the page.
void CAudioPage::slot_onMediaPlayNotify(RoomId rid, String pyid, UserId uid, MediaPlayEvents playevent)
{
    LOG_LINE << ",rid=" << rid.c_str() << ",pyid=" << pyid.c_str() << ",uid=" << uid.c_str()
             << ",playevent=" << int(playevent);
}

void CAudioPage::slot_onMediaPlayProgressNotify(uint32 currProgressValue)
{
    LOG_LINE << "currProgressValue=" << currProgressValue;
}

// ---- engine callbacks, handled at once on the GUI thread ---------------------------------------

void CAudioPage::onMicrophoneStatusNotify(MicrophoneStatus status, const UserId& fromId)
{
    LOG_LINE << "status=" << int(status) << ",fromId=" << fromId.c_str();
    slot_onMicrophoneStatusNotify(status, fromId);
}

void CAudioPage::onAudioLevelMonitorNotify(const AudioInfo& info)
{
    slot_onAudioLevelMonitorNotify(info);
}

void CAudioPage::onOpenMicrophoneResult(Result result)
{
    LOG_LINE << "result=" << result;
    slot_onOpenMicrophoneResult(result);
}

void CAudioPage::onCloseMicrophoneResult(Result result)
{
    LOG_LINE << "result=" << result;
    slot_onCloseMicrophoneResult(result);
}

void CAudioPage::onMediaPlayNotify(RoomId rid, String pyid, UserId uid, MediaPlayEvents playevent)
{
    LOG_LINE << "media play notice";
    slot_onMediaPlayNotify(rid, pyid, uid, playevent);
}

void CAudioPage::onMediaPlayProgressNotify(uint32 progress)
{
    LOG_LINE << "progress=" << progress;
    slot_onMediaPlayProgressNotify(progress);
}

void CAudioPage::onMicrophonePlugin(const Microphone& microphone)
{
    LOG_LINE << "plug in";
    slot_onMicrophonePlugin(microphone);
}

void CAudioPage::onMicrophonePlugout(const Microphone& microphone)
{
    LOG_LINE << "plug out";
    slot_onMicrophonePlugout(microphone);
}

void CAudioPage::onSpeakerPlugin(const Speaker& speaker)
{
    LOG_LINE << "plug in";
    slot_onSpeakerPlugin(speaker);
}

void CAudioPage::onSpeakerPlugout(const Speaker& speaker)
{
    LOG_LINE << "plug out";
    slot_onSpeakerPlugout(speaker);
}

// Volume changes are only logged here and are not handed to the matching slot.
void CAudioPage::onMicrophoneVolumeChanged(uint32 volume)
{
    LOG_LINE << "onMicrophoneVolumeChanged=" << volume;
}

void CAudioPage::onSpeakerVolumeChanged(uint32 volume)
{
    LOG_LINE << "onSpeakerVolumeChanged=" << volume;
}
