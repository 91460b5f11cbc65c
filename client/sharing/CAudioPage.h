#pragma once
// The room's page for the engine's audio module and its device manager: it opens, mutes and
// closes the local microphone for the room's microphone buttons (refusing in control mode
// without the host's right and while the host mutes everybody), acts on other participants'
// microphones for the host, switches microphones and speakers from the audio pop-up menu (also
// to and from the RTSP source's sound, the engine's fake microphone), follows everybody's
// microphone status and hands the audio levels on: to the participant list at once, and the
// loudest speakers to the room window at most every four seconds.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QString>

#include <functional>
#include <map>
#include <string>

class CAudioSetMenu;
class CUsersPage;
class CVideoPage;
class RoomWindow;

class CAudioPage : public CDetailMod<vexo::ovk::IMAudio, vexo::ovk::IMAudio::IListener>,
                   public vexo::ovk::IAudioDevice::IListener
{
    Q_OBJECT
public:
    // Microphone statuses as the page reads them; any other value is neither open nor muted.
    static constexpr int kMicClosed = vexo::ovk::ms_closed;
    static constexpr int kMicOpen = vexo::ovk::ms_opened;
    static constexpr int kMicMuted = vexo::ovk::ms_muted;
    // Whole seconds that must have passed (more than) before the room window hears again about
    // the loudest speakers.
    static constexpr int kActiveSpeakerSeconds = 3;

    // Milliseconds of the time of day; tests drive the active-speaker throttle through it.
    using Clock = std::function<qint64()>;

    // module must hand out an audio device; the page registers with the module and the device.
    CAudioPage(QWidget* parent, vexo::ovk::IMAudio* module);
    ~CAudioPage() override;

    void onRoomJoined() override;
    void onRoomLeft() override;

    // Fills the pop-up menu with the devices, runs it modally above button and switches what
    // the user picks; the menu is remembered for later device plug events.
    void showAudioSetMenu(CAudioSetMenu* menu, QWidget* button);
    // Host action on another participant: opens a closed, mutes an open or unmutes a muted
    // microphone as isOn asks; other combinations send nothing.
    void openRemoteMicrophone(std::string userId, bool isOn);
    // False without a module.
    bool isMicrophoneOpen(std::string userId);
    int getMicrophoneStatus(std::string userId);
    int getSelfMicrophoneStatus();
    int startAudioLevelMonitor();
    int stopAudioLevelMonitor();
    bool isAudioLevelMonitoring();
    // Refill the pop-up menu's lists once it has been shown; nothing before.
    void refreshMicrophoneMenu(vexo::ovk::Microphone, bool);
    void refreshSpeakerMenu(vexo::ovk::Speaker, bool);
    // True (and the reference time becomes now) when more than `seconds` whole seconds have
    // passed since the last active-speaker update.
    bool isLevelUpdateDue(int seconds);

    void setClock(Clock clock);
    CAudioSetMenu* audioSetMenu() const { return m_menu; }
    const std::string& pendingMicrophoneId() const { return m_pendingMicrophone; }

    // vexo::ovk::IMAudio::IListener
    void onMicrophoneStatusNotify(vexo::ovk::MicrophoneStatus status, const vexo::ovk::UserId& fromId) override;
    void onAudioLevelMonitorNotify(const vexo::ovk::AudioInfo& info) override;
    void onOpenMicrophoneResult(vexo::ovk::Result result) override;
    void onCloseMicrophoneResult(vexo::ovk::Result result) override;
    void onMediaPlayNotify(vexo::ovk::RoomId rid, vexo::ovk::String pyid, vexo::ovk::UserId uid,
                           vexo::ovk::MediaPlayEvents playevent) override;
    void onMediaPlayProgressNotify(vexo::ovk::uint32 progress) override;

    // vexo::ovk::IAudioDevice::IListener
    void onMicrophonePlugin(const vexo::ovk::Microphone& microphone) override;
    void onMicrophonePlugout(const vexo::ovk::Microphone& microphone) override;
    void onSpeakerPlugin(const vexo::ovk::Speaker& speaker) override;
    void onSpeakerPlugout(const vexo::ovk::Speaker& speaker) override;
    void onMicrophoneVolumeChanged(vexo::ovk::uint32 volume) override;
    void onSpeakerVolumeChanged(vexo::ovk::uint32 volume) override;

public slots:
    // isRemote: the call acts on the host's mute-all room data rather than a button. The
    // buttons follow the engine's confirmation; the result is read by no caller.
    bool openMicrophone(bool isOn, bool isRemote);
    bool openMicrophone(bool isOn) { return openMicrophone(isOn, false); }
    // The microphone in use is the RTSP source's sound and it is open.
    bool rtspMicOpened();
    void slot_onMicrophoneStatusNotify(vexo::ovk::MicrophoneStatus status, const vexo::UserId& fromId);
    void slot_onAudioLevelMonitorNotify(const vexo::ovk::AudioInfo& info);
    void slot_onOpenMicrophoneResult(vexo::ovk::Result result);
    void slot_onCloseMicrophoneResult(vexo::ovk::Result result);
    void slot_onMicrophonePlugin(const vexo::ovk::Microphone& item);
    void slot_onMicrophonePlugout(const vexo::ovk::Microphone& item);
    void slot_onSpeakerPlugin(const vexo::ovk::Speaker& item);
    void slot_onSpeakerPlugout(const vexo::ovk::Speaker& item);
    void slot_onMicrophoneVolumeChanged(vexo::ovk::uint32 volume);
    void slot_onSpeakerVolumeChanged(vexo::ovk::uint32 volume);
    void slot_onMediaPlayNotify(vexo::ovk::RoomId rid, vexo::ovk::String pyid, vexo::ovk::UserId uid,
                                vexo::ovk::MediaPlayEvents playevent);
    void slot_onMediaPlayProgressNotify(vexo::ovk::uint32 currProgressValue);

private slots:
    // Closing an open microphone first; the chosen one is selected and opened once the close is
    // confirmed. A muted microphone is only closed.
    void switchMicrophone(vexo::DeviceId& id);
    void switchSpeaker(vexo::DeviceId& id);
    // The loudest speakers, largest level first, to the room window.
    void UpdateLarger(const vexo::ovk::AudioInfo& info);

private:
    RoomWindow* room() const;
    CVideoPage* videoPage() const;
    bool fakeMicrophoneInUse();
    // The RTSP client's text for a failed start of its sound, or the engine's when it has none.
    void showRtspAudioError(int code);

    vexo::ovk::IAudioDevice* m_device = nullptr;
    Clock m_clock;
    qint64 m_lastLevelUpdateMs = 0;
    CAudioSetMenu* m_menu = nullptr;   // the room window's, not owned
    bool m_levelBusy = false;
    bool m_firstLevel = true;
    // The own status read at the last choice of a microphone; kMicOpen while a switch waits
    // for the close, 0 once it completed.
    int m_switchState = 0;
    std::string m_pendingMicrophone;
};
