/*
 * Enters the answer records in Qt's run-time type registry, which a queued signal consults to copy
 * its arguments into an event.
 */
#include "RespondRecords.h"

// The quoted name has to match the type as signal signatures spell it, since string-based
// connections look it up by that text. Run this before the first queued emission: Qt drops a
// queued call whose argument type is unknown, with only a warning.
void registerRespondMetaTypes()
{
    qRegisterMetaType<LoginRespond>("LoginRespond");
    qRegisterMetaType<IsHostInRoom>("IsHostInRoom");
    qRegisterMetaType<RoomToken>("RoomToken");
    qRegisterMetaType<ParamInfo>("ParamInfo");
    qRegisterMetaType<UserDefInfo>("UserDefInfo");
    qRegisterMetaType<PassValidate>("PassValidate");
    qRegisterMetaType<RoomLock>("RoomLock");
    qRegisterMetaType<RefreshSession>("RefreshSession");
    qRegisterMetaType<EnumBitData>("EnumBitData");
    qRegisterMetaType<OutgoingDevs>("OutgoingDevs");
    qRegisterMetaType<InviteDevRespond>("InviteDevRespond");
    qRegisterMetaType<UpdateInfo>("UpdateInfo");
    qRegisterMetaType<CreateLiveRespond>("CreateLiveRespond");
    qRegisterMetaType<DestroyLiveRespond>("DestroyLiveRespond");
    qRegisterMetaType<GetRoomLiveRespond>("GetRoomLiveRespond");
    // Its InviteMeetingInfo items need no entry for this, being copied along inside room_list.
    qRegisterMetaType<GetInviteListRespond>("GetInviteListRespond");
    qRegisterMetaType<GetDefPubUrlRespond>("GetDefPubUrlRespond");
    qRegisterMetaType<InviteDevice>("InviteDevice");
    qRegisterMetaType<InviteStatus>("InviteStatus");
    qRegisterMetaType<InviteTypes>("InviteTypes");
}
