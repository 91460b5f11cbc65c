#pragma once
// Shared by the invitation tests (with the room tests' engine stand-ins and pump()): the engine
// on its manual clock, a meeting window joined as host or as guest, the local meeting service on
// 127.0.0.1 answering the web-service handler that main() has put on its worker thread, and
// helpers that wait for requests and answers.
#include "CInviteRepItem.h"
#include "CinvitePage.h"
#include "MeetingService.h"
#include "ParamInfo.h"
#include "RoomTestSupport.h"
#include "ui_CinvitePage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <gtest/gtest.h>

#include <memory>

class CWndManger;
class RoomWindow;

namespace invitetest {

constexpr char kRoomId[] = "800100";
constexpr char kSiteId[] = "7";
// The room's owner, whose sign-in gives the room token the page sends.
constexpr char kOwnerAccount[] = "demo@talvane.test";
constexpr char kOwnerPassword[] = "demo1234";

// The data set of the service: one room of the demo user's, devices of three types (bit values
// 1, 2 and 4; one device speaks both 1 and 2), the call types the client knows and two callees
// whose calls end at once; the demo data set's accounts and keys, for the owner's sign-in.
QJsonObject serviceData();

// Room parameters: the QR code and invitations switched as given for host and guest alike,
// phone calls allowed.
ParamInfo params(bool qrCode, bool invite, bool phone = true, bool password = false,
                 const QString& realPassword = QString());

// The first value of key in the request's query; empty when it has none.
QString queryValue(const meetingservice::ReceivedRequest& request, const char* key);

// Sends the page a timer event as if the timer had fired.
void fireTimer(QObject* target, int timerId);

class InviteTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Signs the room's owner in as the lobby does: the profile takes the session and the token.
    void signInAsOwner();

    // A meeting window for the room, joined as its host (and owner) or as a guest; the page is
    // the window's invitation page.
    void openRoom(bool host);
    // Closes the meeting window as the lobby does, with everything it owns.
    void closeRoom();
    CinvitePage* page() const;
    Ui::invite_page* form() const { return page()->form(); }
    RoomWindow* room() const;
    QString lastTip() const;

    // The requests of path the service has received so far.
    QList<meetingservice::ReceivedRequest> requestsTo(const QString& path) const;
    // Waits until the service has received n requests of path; false on time-out.
    bool waitForRequests(const QString& path, int n);
    // Waits for pred while the event loop runs; pred's last value.
    bool waitFor(const std::function<bool()>& pred);

    // Asks the service for the call types through the page's first opening of the call view
    // and waits until they are in the combo box.
    void openCallView();
    // Selects the call type of value type in the combo box; false when it offers none.
    bool selectType(int type);

    std::unique_ptr<meetingservice::MeetingService> service;
    CWndManger* frame = nullptr;
    // The room token of the owner's sign-in, which the profile holds.
    QString token;
};

}  // namespace invitetest
