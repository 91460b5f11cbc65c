#pragma once
// What the parts of the meeting service share and nothing outside it uses: the service's result
// codes and the small builders of its answers. The service's class is written in several files
// by concern (MeetingService.cpp setup and data set, MeetingServiceHttp.cpp framing,
// MeetingServiceAccounts.cpp sign-in and its limits, MeetingServiceRooms.cpp rooms and the
// route table, MeetingServiceLives.cpp lives and invitations); this header is their common part.
#include <QJsonObject>
#include <QString>

#include "MeetingService.h"

namespace meetingservice {
namespace internal {

constexpr int kSessionInvalid = 10004;
constexpr int kBadPassword = 10103;
constexpr int kRoomMissing = 10501;
constexpr int kBadCredentials = 10101;
constexpr int kBadKey = 10201;
constexpr int kNotFound = 10601;
constexpr int kBadAddress = 10602;
// The status of a call that has ended without its callee.
constexpr int kCallFailed = 2;

// Random bytes as lower-case hex: session ids, check strings, keys.
QString randomHex(int bytes);
// {"ret": code, "msg": msg}
QJsonObject fail(int code, const QString& msg);
// {"ret": 0, "msg": "success"}
QJsonObject ok();
// The first value of key among the pairs; empty when there is none.
QString value(const Params& params, const QString& key);

}  // namespace internal
}  // namespace meetingservice
