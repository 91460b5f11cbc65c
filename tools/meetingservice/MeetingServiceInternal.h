#pragma once
// What the parts of the meeting service share and nothing outside it uses: the service's refusal
// codes (the client's own list, ServiceCodes.h) and the small builders of its answers. The
// service's class is written in several files by concern (MeetingService.cpp setup and data set,
// MeetingServiceHttp.cpp framing, MeetingServiceAccounts.cpp sign-in and its limits,
// MeetingServiceRooms.cpp rooms and the route table, MeetingServiceLives.cpp lives and
// invitations); this header is their common part.
#include <QJsonObject>
#include <QString>

#include "MeetingService.h"
#include "ServiceCodes.h"

namespace meetingservice {
namespace internal {

using namespace servicecode;

// The statuses of a call: ringing, joined, and ended without its callee (any other is failed too).
constexpr int kCallRinging = 0;
constexpr int kCallJoined = 1;
constexpr int kCallFailed = 2;

// Random bytes as lower-case hex: session ids, check strings, keys.
QString randomHex(int bytes);
// {"ret": code, "msg": msg}
QJsonObject fail(int code, const QString& msg);
// {"ret": 0, "msg": "success"}
QJsonObject ok();
// Descriptors the process has open now; -1 when it cannot tell.
int openDescriptors();
// The first value of key among the pairs; empty when there is none.
QString value(const Params& params, const QString& key);
// The refusals several parts send, each with its one text.
QJsonObject sessionInvalid();   // the session or token has lapsed or never was
QJsonObject roomMissing();      // no such room
QJsonObject noRight();          // the asker may not do this
QJsonObject badPassword();      // wrong meeting password
QJsonObject tooManyTries();     // a guess or a token refused by its throttle, unjudged

}  // namespace internal
}  // namespace meetingservice
