#pragma once
// The small window with which a participant who holds the live right starts and stops a live
// stream of the room. The stream is made, fed and ended on the server side: the page asks the
// web service for the room's default addresses, creates and destroys the live there, shows the
// push and play addresses, copies or opens the service's player page for the stream, and writes
// the room's focus video into the room data when a live starts.
#include "RespondRecords.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

class RoomWindow;

namespace Ui {
class livePage;
}

class CLivePage : public QWidget
{
    Q_OBJECT
public:
    // Window heights: the status row only, with the address row, with the settings panel.
    static constexpr int kStatusHeight = 55;
    static constexpr int kAddressHeight = 106;
    static constexpr int kSettingsHeight = 250;
    static constexpr int kRtmpItem = 0;
    static constexpr int kHlsItem = 1;

    // A top-level window; owner is the room window that made it (not owned).
    explicit CLivePage(RoomWindow* owner);
    ~CLivePage() override;

    // Asks the service for the room's running live while none is known, then shows the window.
    void showLivePage();
    void setLiveState(bool live);
    void updateLayout();

    // Leaving the room: the push this client runs stops, and its live ends at the service, so
    // that the room's list names no live that nobody feeds (the page trusts that list).
    void endOwnLive();

    bool isLive() const { return m_live; }
    // Whether this client's push of its live runs.
    bool isPushing() const { return m_pushing; }
    const CreateLiveRespond& liveRecord() const { return m_liveRecord; }
    Ui::livePage* form() const { return ui.get(); }
    // The service's player page for the chosen play address; an empty URL when the site is not
    // an http or https address or no play address is known.
    QUrl playerUrl() const;
    // Whether the local user may stream: the host by is_host_have_liver, others by
    // is_user_have_liver.
    bool hasLiveRight() const;

protected slots:
    void slot_startLive();
    void slot_startLive_respond(bool ok, CreateLiveRespond respond);
    void slot_stopLive();
    void slot_stopLive_respond(bool ok, DestroyLiveRespond respond);
    void slot_getroomLive_respond(bool ok, GetRoomLiveRespond respond);
    void slot_copyLiveAddr();
    void slot_wathcLive();
    void slot_setLiveAddr();
    void slot_getDefPubUrl_respond(bool ok, GetDefPubUrlRespond respond);

private:
    // The right check of both handlers of the live button: without
    // the right a tip, the page hides and false.
    bool checkLiveRight();
    // The video the live shows: the AVC terminal in automatic AVC mode, else the focus video.
    std::string focusId() const;
    void tip(const QString& text);
    void clearLiveAddresses();
    // The engine's answer to the push of a live just made: on, or the failure told and the
    // live ended at the service.
    void onPushResult(int result);
    void stopPush();

    std::unique_ptr<Ui::livePage> ui;
    CreateLiveRespond m_liveRecord;
    RoomWindow* m_owner = nullptr;
    bool m_live = false;
    bool m_pushing = false;
    std::string m_pushRoomId;
    // Counts the pushes started: an outcome of an earlier one is not acted on.
    int m_pushAttempt = 0;
    // Set while this page's request to make a live waits for its answer: the handler's answer
    // signal reaches every page, also one of a later room when the answer comes late.
    bool m_createAsked = false;
};
