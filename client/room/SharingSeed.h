#pragma once
// The audio, screen-sharing, whiteboard and remote-control pages, the remote-control label and
// the live and share-selection pages as far as the room window drives them today; the media
// and sharing part grows them into their full form.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QLabel>
#include <QString>
#include <QWidget>

class RoomWindow;

class CAudioPage : public CDetailMod<vexo::ovk::IMAudio, vexo::ovk::IMAudio::IListener>
{
    Q_OBJECT
public:
    CAudioPage(QWidget* parent, vexo::ovk::IMAudio* module);

    void onRoomJoined() override;
    void onRoomLeft() override;

    bool isMicrophoneOpen(std::string userId);
    int startAudioLevelMonitor();
    int stopAudioLevelMonitor();
    bool isAudioLevelMonitoring();
    // The microphone in use is the RTSP camera's sound (the engine's fake microphone) and open.
    bool rtspMicOpened();

    void onMicrophoneStatusNotify(vexo::ovk::MicrophoneStatus status, const vexo::ovk::UserId& fromId) override;

public slots:
    bool openMicrophone(bool isOn, bool isRemote = false);

private:
    RoomWindow* room() const;
};

class CWhiteBoard : public CDetailMod<vexo::ovk::IMWhiteboard, vexo::ovk::IMWhiteboard::IListener>
{
    Q_OBJECT
public:
    CWhiteBoard(QWidget* parent, vexo::ovk::IMWhiteboard* module);

    // Removes the local user's own boards; boards of others are theirs to remove.
    void RemoveWhiteBoard();

    // Opens the local user's board: nothing while one is open, the user's own board when the
    // room has one, else board, created through the module.
    void OpenWhiteBoard(const vexo::ovk::Whiteboard& board);

private:
    bool m_boardOpen = false;
};

class CRemoteMod : public CDetailMod<vexo::ovk::IRemoteCtrl, vexo::ovk::IRemoteCtrl::IListener>
{
    Q_OBJECT
public:
    CRemoteMod(QWidget* parent, vexo::ovk::IRemoteCtrl* module);
};

class CRemoteTitleLab : public QLabel
{
    Q_OBJECT
public:
    CRemoteTitleLab(CRemoteMod* remotePage, RoomWindow* roomWindow);
    bool isLabelEnabled() const { return m_enabled; }

private:
    CRemoteMod* m_remotePage = nullptr;
    RoomWindow* m_roomWindow = nullptr;
    bool m_enabled = false;
};

class CLivePage : public QWidget
{
    Q_OBJECT
public:
    explicit CLivePage(RoomWindow* roomWindow);

private:
    RoomWindow* m_roomWindow = nullptr;
};
