// Every answer parser on arbitrary bodies: none may crash, whatever the service sends.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "ParamInfo.h"
#include "RespondParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    QString text;
    { LoginRespond r; parseLoginRespond(body, &r, &error); }
    { IsHostInRoom r; parseIsHostInRoom(body, &r, &error); }
    { RoomToken r; parseRoomToken(body, &r, &error); parseAppToken(body, &r, &error); }
    parseCertificateData(body, &text, &error);
    { UpdateInfo r; parseUpdateInfo(body, &r, &error); }
    { UserDefInfo r; parseUserDefInfo(body, &r, &error); }
    { EnumBitData r; parseEnumBitData(body, &r, &error); }
    { OutgoingDevs r; parseOutgoingDevs(body, &r, &error); }
    { InviteDevRespond r; parseInviteDevRespond(body, &r, &error); }
    { PassValidate r; parsePassValidate(body, &r, &error); }
    { CreateLiveRespond r; parseCreateLiveRespond(body, &r, &error); }
    { GetRoomLiveRespond r; parseGetRoomLiveRespond(body, &r, &error); }
    { GetInviteListRespond r; parseGetInviteListRespond(body, &r, &error); }
    { InviteDevice r; parseInviteDevice(body, &r, &error); }
    { InviteTypes r; parseInviteTypes(body, &r, &error); }
    { GetDefPubUrlRespond r; parseGetDefPubUrlRespond(body, &r, &error); }
    { ParamInfo r; parseParamInfo(body, &r, &error); }
    return 0;
}
