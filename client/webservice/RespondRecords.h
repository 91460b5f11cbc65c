#pragma once
// The answer records of the meeting web service. Each is a plain value that the handler fills on
// its worker thread and hands to the pages by value through queued signals.
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include "ParamInfo.h"
#include "RoomLiveInfo.h"

// Every record starts as a failure (ret -1) so that an answer that never filled it can not be
// mistaken for success.
struct BaseRespond {
    int ret = -1;
    QString msg;
};

struct LoginRespond {
    int ret = -1;
    bool is_cluster = false;
    QString room_token;
    QString session_id;
    QString name;
    QString user_id;
    QString room_id;
    QString site_id;
    QString check_str;
    QStringList room_servers;
    QString msg;
};

struct IsHostInRoom {
    int ret = -1;
    QString msg;
    QString rest_addr;
    QString is_cluster;  // JSON text {"is_cluster":true|false}
};

struct RoomToken {
    int ret = -1;
    QString room_token;
    QStringList room_servers;
    QString name;
    QString room_id;
    QString user_id;
    QString site_id;
    QString msg;
};

struct UserDefData {
    QString company_name;
    QString company_info;
    QString version;
    bool is_defined = false;
    QStringList setting_list;
    QStringList image_list;
};

struct UserDefInfo {
    int ret = -1;
    QString msg;
    UserDefData data;
};

struct PassValidate : BaseRespond {};
struct RoomLock : BaseRespond {};
struct RefreshSession : BaseRespond {};
struct DestroyLiveRespond : BaseRespond {};

struct EnumBitData {
    int ret = -1;
    QString msg;
    QMap<QString, int> proto_type;
};

struct DevItem {
    QString id;
    QString name;
    QString site_id;
    QString device_type;
    int protocol_type = 0;
};

struct OutgoingDevs {
    int ret = -1;
    QString msg;
    QVector<DevItem> data;
};

struct InviteDevRespond : BaseRespond {
    QString device_id;
};

struct UpdateInfo {
    int ret = -1;
    bool must_upgrade = false;
    bool need_upgrade = false;
    QString msg;
    QString last_version;
};

struct CreateLiveData {
    QString msg;
    QString id;
    QString rtmp_url;
    QString hls_url;
    QString publish_url;
};

struct CreateLiveRespond {
    int ret = -1;
    CreateLiveData data;
};

struct GetRoomLiveRespond : BaseRespond {
    QVector<RoomLiveInfo> data;
};

struct InviteMeetingInfo {
    QString room_id;
    QString owner_id;
    qint64 start_time = 0;
    qint64 end_time = 0;
    QString topic;
    QString description;
    QString host_id;
};

struct GetInviteListRespond : BaseRespond {
    QVector<InviteMeetingInfo> room_list;
};

struct GetDefPubUrlRespond : BaseRespond {
    QString publishurl;
    QString rtmpurl;
    QString hlsurl;
};

struct InviteStatus {
    int ret = 0;
    QString msg;
    QString call_id;
    QString user_id;
    int status = 0;
};

struct InviteDevice : InviteStatus {};

struct InviteTypes {
    int ret = -1;
    QString msg;
    QMap<QString, int> data;
};

Q_DECLARE_METATYPE(LoginRespond)
Q_DECLARE_METATYPE(IsHostInRoom)
Q_DECLARE_METATYPE(RoomToken)
Q_DECLARE_METATYPE(UserDefInfo)
Q_DECLARE_METATYPE(PassValidate)
Q_DECLARE_METATYPE(RoomLock)
Q_DECLARE_METATYPE(RefreshSession)
Q_DECLARE_METATYPE(EnumBitData)
Q_DECLARE_METATYPE(OutgoingDevs)
Q_DECLARE_METATYPE(InviteDevRespond)
Q_DECLARE_METATYPE(UpdateInfo)
Q_DECLARE_METATYPE(CreateLiveRespond)
Q_DECLARE_METATYPE(DestroyLiveRespond)
Q_DECLARE_METATYPE(GetRoomLiveRespond)
Q_DECLARE_METATYPE(GetInviteListRespond)
Q_DECLARE_METATYPE(InviteMeetingInfo)
Q_DECLARE_METATYPE(GetDefPubUrlRespond)
Q_DECLARE_METATYPE(InviteStatus)
Q_DECLARE_METATYPE(InviteDevice)
Q_DECLARE_METATYPE(InviteTypes)

// Registers every answer record under its type name so that queued signals can copy it between
// the worker thread and the GUI thread. Safe to call more than once.
void registerRespondMetaTypes();
