#include "RespondParser.h"

#include <cstdlib>
#include <mutex>

#include "JsonFields.h"

using jsonfields::Mode;
using jsonfields::Read;
using jsonfields::Reader;
using jsonfields::parseObject;
using jsonfields::setError;

namespace {

std::mutex g_sinkMutex;
std::function<void(bool)> g_clusterSink;

void handClusterFlag(bool flag)
{
    std::function<void(bool)> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_clusterSink;
    }
    if (sink)
        sink(flag);
}

// Answers that carry only the envelope.
bool parseEnvelope(const QString& body, BaseRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    return true;
}

// The members of an object as name -> int, in ascending name order, nulls skipped.
bool readIntMap(const Json::Value& object, const char* key, QMap<QString, int>& out, QString* error)
{
    if (object.isNull())
        return true;
    if (!object.isObject()) {
        setError(error, jsonfields::wrongTypeText(QString::fromUtf8(key)));
        return false;
    }
    for (const std::string& name : object.getMemberNames()) {
        const Json::Value& v = object[name];
        if (v.isNull())
            continue;
        int value = 0;
        if (!jsonfields::toInt(v, value)) {
            setError(error, jsonfields::wrongTypeText(QString::fromStdString(name)));
            return false;
        }
        out.insert(QString::fromStdString(name), value);
    }
    return true;
}

const QString kLiveDataError = QStringLiteral("获取直播信息，无法解析data字段");

}  // namespace

void setLoginClusterSink(std::function<void(bool)> sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_clusterSink = std::move(sink);
}

bool parseLoginRespond(QString body, LoginRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root)) {
        setError(error, QStringLiteral("解析logindata失败"));
        return false;
    }
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0) {
        READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
        return true;
    }
    READ_OR_FAIL(r.text("name", Mode::Required, rec->name));
    READ_OR_FAIL(r.text("room_id", Mode::Required, rec->room_id));
    READ_OR_FAIL(r.text("room_token", Mode::Required, rec->room_token));
    READ_OR_FAIL(r.text("session_id", Mode::Required, rec->session_id));
    READ_OR_FAIL(r.text("check_str", Mode::Required, rec->check_str));
    READ_OR_FAIL(r.decimal("user_id", Mode::Required, rec->user_id));
    READ_OR_FAIL(r.decimal("site_id", Mode::Required, rec->site_id));
    READ_OR_FAIL(r.boolean("is_cluster", Mode::Optional, rec->is_cluster));
    handClusterFlag(rec->is_cluster);
    READ_OR_FAIL(r.textList("room_servers", Mode::Optional, rec->room_servers));
    return true;
}

bool parseIsHostInRoom(QString body, IsHostInRoom* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root)) {
        setError(error, QStringLiteral("解析hostinroom失败"));
        return false;
    }
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Unchecked, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Unchecked, rec->msg));
    if (rec->ret != 10503)
        return true;
    QString restAddr;
    READ_OR_FAIL(r.text("rest_addr", Mode::Unchecked, restAddr));
    Json::Value options;
    READ_OR_FAIL(r.child("options", Mode::Unchecked, options));
    bool cluster = false;
    READ_OR_FAIL(Reader(options, error).boolean("is_cluster", Mode::Unchecked, cluster));
    rec->rest_addr = restAddr;
    rec->is_cluster = cluster ? QStringLiteral("{\"is_cluster\":true}") : QStringLiteral("{\"is_cluster\":false}");
    return true;
}

bool parseRoomToken(QString body, RoomToken* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root)) {
        setError(error, QStringLiteral("解析roomtoken失败"));
        return false;
    }
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0)
        return true;
    READ_OR_FAIL(r.text("name", Mode::Required, rec->name));
    READ_OR_FAIL(r.text("room_id", Mode::Required, rec->room_id));
    READ_OR_FAIL(r.text("room_token", Mode::Required, rec->room_token));
    READ_OR_FAIL(r.text("site_id", Mode::Required, rec->site_id));
    READ_OR_FAIL(r.text("user_id", Mode::Required, rec->user_id));
    READ_OR_FAIL(r.textList("room_servers", Mode::Optional, rec->room_servers));
    return true;
}

bool parseAppToken(QString body, RoomToken* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root)) {
        setError(error, QStringLiteral("解析roomtoken失败"));
        return false;
    }
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0)
        return true;
    READ_OR_FAIL(r.text("token", Mode::Required, rec->room_token));
    return true;
}

bool parseCertificateData(QString body, QString* data, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root)) {
        setError(error, QStringLiteral("解析certificate失败"));
        return false;
    }
    Reader r(root, error);
    int ret = -1;
    READ_OR_FAIL(r.integer("ret", Mode::Required, ret));
    if (ret != 0) {
        QString msg;
        READ_OR_FAIL(r.text("msg", Mode::Required, msg));
        setError(error, msg);
        return false;
    }
    READ_OR_FAIL(r.text("data", Mode::Required, *data));
    return true;
}

bool parseUpdateInfo(QString body, UpdateInfo* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0) {
        READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
        return true;
    }
    READ_OR_FAIL(r.text("last_version", Mode::Required, rec->last_version));
    READ_OR_FAIL(r.boolean("must_upgrade", Mode::Required, rec->must_upgrade));
    READ_OR_FAIL(r.boolean("need_upgrade", Mode::Required, rec->need_upgrade));
    return true;
}

bool parseUserDefInfo(QString body, UserDefInfo* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Unchecked, rec->ret));
    if (rec->ret != 0)
        return false;
    READ_OR_FAIL(r.text("msg", Mode::Unchecked, rec->msg));
    Json::Value data;
    READ_OR_FAIL(r.child("data", Mode::Unchecked, data));
    Reader d(data, error);
    READ_OR_FAIL(d.text("company_name", Mode::Unchecked, rec->data.company_name));
    READ_OR_FAIL(d.text("company_info", Mode::Unchecked, rec->data.company_info));
    Json::Value defined;
    if (data.isObject() && data.isMember("is_defined"))
        defined = data["is_defined"];
    if (defined.isString()) {
        rec->data.is_defined = std::atoi(defined.asCString()) != 0;
    } else if (!jsonfields::toBool(defined, rec->data.is_defined)) {
        setError(error, jsonfields::wrongTypeText(QStringLiteral("is_defined")));
        return false;
    }
    READ_OR_FAIL(d.text("version", Mode::Unchecked, rec->data.version));
    Json::Value settings;
    READ_OR_FAIL(d.child("setting_list", Mode::Unchecked, settings));
    QString configUrl;
    READ_OR_FAIL(Reader(settings, error).text("pc_config_file_url", Mode::Unchecked, configUrl));
    rec->data.setting_list.append(configUrl);
    Json::Value images;
    READ_OR_FAIL(d.child("image_list", Mode::Unchecked, images));
    if (images.isObject()) {
        for (const std::string& name : images.getMemberNames()) {
            const Json::Value& v = images[name];
            if (v.isNull())
                continue;
            QString url;
            if (!jsonfields::toText(v, url)) {
                setError(error, jsonfields::wrongTypeText(QString::fromStdString(name)));
                return false;
            }
            rec->data.image_list.append(url);
        }
    }
    return true;
}

bool parseEnumBitData(QString body, EnumBitData* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0)
        return true;
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    Json::Value bits;
    READ_OR_FAIL(r.requiredChild("enum_bit_data", bits, QStringLiteral("无法解析enum_bit_data字段")));
    Json::Value protoType;
    READ_OR_FAIL(Reader(bits, error).child("proto_type", Mode::Optional, protoType));
    return readIntMap(protoType, "proto_type", rec->proto_type, error);
}

bool parseOutgoingDevs(QString body, OutgoingDevs* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0)
        return true;
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QStringLiteral("获取外部设备，无法解析data字段"), true));
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        DevItem item;
        const Json::Value& element = data[i];
        if (!element.isNull()) {
            Reader e(element, error);
            READ_OR_FAIL(e.text("device_type", Mode::Required, item.device_type));
            READ_OR_FAIL(e.decimal("id", Mode::Required, item.id));
            READ_OR_FAIL(e.decimal("site_id", Mode::Required, item.site_id));
            READ_OR_FAIL(e.text("name", Mode::Required, item.name));
            READ_OR_FAIL(e.integer("protocol_type", Mode::Required, item.protocol_type));
        }
        rec->data.append(item);
    }
    return true;
}

bool parseInviteDevRespond(QString body, InviteDevRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    READ_OR_FAIL(r.decimal("device_id", Mode::Required, rec->device_id));
    return true;
}

bool parsePassValidate(QString body, PassValidate* rec, QString* error)
{
    return parseEnvelope(body, rec, error);
}

bool parseRoomLock(QString body, RoomLock* rec, QString* error)
{
    return parseEnvelope(body, rec, error);
}

bool parseRefreshSession(QString body, RefreshSession* rec, QString* error)
{
    return parseEnvelope(body, rec, error);
}

bool parseDestroyLiveRespond(QString body, DestroyLiveRespond* rec, QString* error)
{
    return parseEnvelope(body, rec, error);
}

bool parseCreateLiveRespond(QString body, CreateLiveRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0) {
        READ_OR_FAIL(r.text("msg", Mode::Required, rec->data.msg));
        return true;
    }
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, kLiveDataError));
    Reader d(data, error);
    READ_OR_FAIL(d.text("msg", Mode::Required, rec->data.msg));
    READ_OR_FAIL(d.text("id", Mode::Required, rec->data.id));
    READ_OR_FAIL(d.text("rtmp_url", Mode::Required, rec->data.rtmp_url));
    READ_OR_FAIL(d.text("hls_url", Mode::Required, rec->data.hls_url));
    READ_OR_FAIL(d.text("publish_url", Mode::Required, rec->data.publish_url));
    return true;
}

bool parseGetDefPubUrlRespond(QString body, GetDefPubUrlRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != 0) {
        READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
        return true;
    }
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, kLiveDataError));
    Reader d(data, error);
    READ_OR_FAIL(d.text("rtmpurl", Mode::Required, rec->rtmpurl));
    READ_OR_FAIL(d.text("hlsurl", Mode::Required, rec->hlsurl));
    READ_OR_FAIL(d.text("publishurl", Mode::Required, rec->publishurl));
    return true;
}

bool parseGetRoomLiveRespond(QString body, GetRoomLiveRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return false;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    if (rec->ret != 0)
        return true;
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QString(), true));
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        RoomLiveInfo live;
        Reader e(data[i], error);
        READ_OR_FAIL(e.text("id", Mode::Required, live.id));
        READ_OR_FAIL(e.text("rtmp_url", Mode::Required, live.rtmp_url));
        READ_OR_FAIL(e.text("hls_url", Mode::Required, live.hls_url));
        READ_OR_FAIL(e.text("room_id", Mode::Required, live.room_id));
        rec->data.append(live);
    }
    return true;
}

bool parseGetInviteListRespond(QString body, GetInviteListRespond* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return false;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    if (rec->ret != 0)
        return true;
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QString()));
    Json::Value list;
    READ_OR_FAIL(Reader(data, error).child("room_list", Mode::Optional, list, true));
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        InviteMeetingInfo meeting;
        Reader e(list[i], error);
        READ_OR_FAIL(e.text("room_id", Mode::Required, meeting.room_id));
        READ_OR_FAIL(e.text("owner_id", Mode::Required, meeting.owner_id));
        READ_OR_FAIL(e.time("start_time", Mode::Required, meeting.start_time));
        READ_OR_FAIL(e.time("end_time", Mode::Required, meeting.end_time));
        READ_OR_FAIL(e.text("topic", Mode::Required, meeting.topic));
        READ_OR_FAIL(e.text("description", Mode::Required, meeting.description));
        READ_OR_FAIL(e.text("host_id", Mode::Required, meeting.host_id));
        rec->room_list.append(meeting);
    }
    return true;
}

namespace {
bool parseInviteState(const QString& body, InviteStatus* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return false;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Optional, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Optional, rec->msg));
    READ_OR_FAIL(r.text("call_id", Mode::Optional, rec->call_id));
    READ_OR_FAIL(r.text("user_id", Mode::Optional, rec->user_id));
    READ_OR_FAIL(r.integer("status", Mode::Optional, rec->status));
    return true;
}
}  // namespace

bool parseInviteDevice(QString body, InviteDevice* rec, QString* error)
{
    return parseInviteState(body, rec, error);
}

bool parseInviteStatus(QString body, InviteStatus* rec, QString* error)
{
    return parseInviteState(body, rec, error);
}

bool parseInviteTypes(QString body, InviteTypes* rec, QString* error)
{
    Json::Value root;
    if (!parseObject(body, root))
        return false;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QString()));
    return readIntMap(data, "data", rec->data, error);
}
