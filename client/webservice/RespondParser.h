#pragma once
// One parser per answer kind: body in, record filled, success flag out. On false the error text
// says why, where the kind has one.
#include <functional>

#include <QString>

#include "RespondRecords.h"

bool parseLoginRespond(QString body, LoginRespond* rec, QString* error);
bool parseIsHostInRoom(QString body, IsHostInRoom* rec, QString* error);
bool parseRoomToken(QString body, RoomToken* rec, QString* error);
bool parseAppToken(QString body, RoomToken* rec, QString* error);
bool parseCertificateData(QString body, QString* data, QString* error);
bool parseUpdateInfo(QString body, UpdateInfo* rec, QString* error);
bool parseUserDefInfo(QString body, UserDefInfo* rec, QString* error);
bool parseEnumBitData(QString body, EnumBitData* rec, QString* error);
bool parseOutgoingDevs(QString body, OutgoingDevs* rec, QString* error);
bool parseInviteDevRespond(QString body, InviteDevRespond* rec, QString* error);
bool parsePassValidate(QString body, PassValidate* rec, QString* error);
bool parseRoomLock(QString body, RoomLock* rec, QString* error);
bool parseRefreshSession(QString body, RefreshSession* rec, QString* error);
bool parseCreateLiveRespond(QString body, CreateLiveRespond* rec, QString* error);
bool parseDestroyLiveRespond(QString body, DestroyLiveRespond* rec, QString* error);
bool parseGetRoomLiveRespond(QString body, GetRoomLiveRespond* rec, QString* error);
bool parseGetInviteListRespond(QString body, GetInviteListRespond* rec, QString* error);
bool parseInviteDevice(QString body, InviteDevice* rec, QString* error);
bool parseInviteStatus(QString body, InviteStatus* rec, QString* error);
bool parseInviteTypes(QString body, InviteTypes* rec, QString* error);
bool parseGetDefPubUrlRespond(QString body, GetDefPubUrlRespond* rec, QString* error);

// Where a successful sign-in answer hands its cluster flag (the room profile in the client).
// The flag is handed over before the answer signal goes out.
void setLoginClusterSink(std::function<void(bool)> sink);
