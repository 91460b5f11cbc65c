// Every answer parser, as tables of bodies and the records they give.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "ParamInfo.h"
#include "RespondParser.h"

namespace {

QString missing(const char* key)
{
    return QStringLiteral("协议版本不匹配，缺少关键字%1!").arg(QLatin1String(key));
}

QString wrongType(const char* key)
{
    return QStringLiteral("协议版本不匹配，关键字%1类型错误!").arg(QLatin1String(key));
}

const char* kLoginOk =
    R"({"ret":0,"msg":"ok","name":"Ann","room_id":"800100","room_token":"tok","session_id":"sid",)"
    R"("check_str":"chk","user_id":42,"site_id":7,"is_cluster":true,"room_servers":["a:1","b:2"]})";

}  // namespace

struct LoginCase {
    const char* name;
    const char* body;
    bool ok;
    int ret;
    QString error;
    QString userId;
    QString roomToken;
    int clusterCalls;
    bool cluster;
};

TEST(LoginParser, Table)
{
    const LoginCase cases[] = {
        {"complete", kLoginOk, true, 0, QString(), QStringLiteral("42"), QStringLiteral("tok"), 1, true},
        {"no is_cluster", R"({"ret":0,"name":"a","room_id":"1","room_token":"t","session_id":"s","check_str":"c","user_id":1,"site_id":1})",
         true, 0, QString(), QStringLiteral("1"), QStringLiteral("t"), 1, false},
        {"no check_str", R"({"ret":0,"name":"a","room_id":"1","room_token":"t","session_id":"s","user_id":1,"site_id":1})",
         false, 0, missing("check_str"), QString(), QStringLiteral("t"), 0, false},
        {"refused with msg", R"({"ret":10101,"msg":"bad user"})", true, 10101, QString(), QString(), QString(), 0, false},
        {"refused without msg", R"({"ret":10101})", false, 10101, missing("msg"), QString(), QString(), 0, false},
        {"not json", "<html>", false, -1, QStringLiteral("解析logindata失败"), QString(), QString(), 0, false},
        {"array root", "[1,2]", false, -1, QStringLiteral("解析logindata失败"), QString(), QString(), 0, false},
        {"ret as text", R"({"ret":"0"})", false, -1, wrongType("ret"), QString(), QString(), 0, false},
        {"user_id as text", R"({"ret":0,"name":"a","room_id":"1","room_token":"t","session_id":"s","check_str":"c","user_id":"x","site_id":1})",
         false, 0, wrongType("user_id"), QString(), QStringLiteral("t"), 0, false},
        {"name as number", R"({"ret":0,"name":5})", false, 0, wrongType("name"), QString(), QString(), 0, false},
        {"servers not a list", R"({"ret":0,"name":"a","room_id":"1","room_token":"t","session_id":"s","check_str":"c","user_id":1,"site_id":1,"room_servers":"x"})",
         false, 0, wrongType("room_servers"), QStringLiteral("1"), QStringLiteral("t"), 1, false},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        bool flag = false;
        setLoginClusterSink([&](bool f) {
            ++calls;
            flag = f;
        });
        LoginRespond rec;
        QString error;
        EXPECT_EQ(parseLoginRespond(QString::fromUtf8(c.body), &rec, &error), c.ok);
        EXPECT_EQ(rec.ret, c.ret);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(rec.user_id, c.userId);
        EXPECT_EQ(rec.room_token, c.roomToken);
        EXPECT_EQ(calls, c.clusterCalls);
        EXPECT_EQ(flag, c.cluster);
    }
    setLoginClusterSink(nullptr);

    LoginRespond rec;
    QString error;
    ASSERT_TRUE(parseLoginRespond(QString::fromUtf8(kLoginOk), &rec, &error));
    EXPECT_EQ(rec.site_id, QStringLiteral("7"));
    EXPECT_EQ(rec.room_servers, (QStringList{QStringLiteral("a:1"), QStringLiteral("b:2")}));
    EXPECT_TRUE(rec.is_cluster);
    EXPECT_TRUE(rec.msg.isEmpty());
}

TEST(RecordDefaults, FailureUntilFilled)
{
    EXPECT_EQ(LoginRespond().ret, -1);
    EXPECT_FALSE(LoginRespond().is_cluster);
    EXPECT_EQ(InviteStatus().ret, 0);
    EXPECT_EQ(InviteDevice().status, 0);
    EXPECT_EQ(UpdateInfo().ret, -1);
    EXPECT_EQ(IsHostInRoom().ret, -1);
    EXPECT_EQ(UserDefInfo().ret, -1);
    EXPECT_EQ(EnumBitData().ret, -1);
    EXPECT_EQ(OutgoingDevs().ret, -1);
    EXPECT_EQ(InviteTypes().ret, -1);
    EXPECT_EQ(ParamInfo().ret, -1);
    // Copies are independent.
    GetInviteListRespond a;
    a.room_list.append(InviteMeetingInfo());
    GetInviteListRespond b = a;
    b.room_list[0].topic = QStringLiteral("changed");
    EXPECT_TRUE(a.room_list[0].topic.isEmpty());
}

struct SimpleCase {
    const char* name;
    const char* body;
    bool ok;
    int ret;
    QString msg;
    QString error;
};

TEST(EnvelopeParsers, Table)
{
    const SimpleCase cases[] = {
        {"ok", R"({"ret":0,"msg":"fine"})", true, 0, QStringLiteral("fine"), QString()},
        {"service code", R"({"ret":10103,"msg":"wrong"})", true, 10103, QStringLiteral("wrong"), QString()},
        {"no msg", R"({"ret":0})", false, 0, QString(), missing("msg")},
        {"null ret", R"({"ret":null,"msg":"x"})", false, -1, QString(), missing("ret")},
        {"not json", "nope", true, -1, QString(), QString()},
        {"msg as object", R"({"ret":0,"msg":{}})", false, 0, QString(), wrongType("msg")},
        {"real ret truncated", R"({"ret":3.9,"msg":""})", true, 3, QString(), QString()},
        {"bool ret", R"({"ret":true,"msg":""})", true, 1, QString(), QString()},
    };
    for (const SimpleCase& c : cases) {
        SCOPED_TRACE(c.name);
        PassValidate p;
        RoomLock l;
        RefreshSession r;
        DestroyLiveRespond d;
        QString e1, e2, e3, e4;
        const QString body = QString::fromUtf8(c.body);
        EXPECT_EQ(parsePassValidate(body, &p, &e1), c.ok);
        EXPECT_EQ(parseRoomLock(body, &l, &e2), c.ok);
        EXPECT_EQ(parseRefreshSession(body, &r, &e3), c.ok);
        EXPECT_EQ(parseDestroyLiveRespond(body, &d, &e4), c.ok);
        for (const BaseRespond* rec : {static_cast<BaseRespond*>(&p), static_cast<BaseRespond*>(&l),
                                       static_cast<BaseRespond*>(&r), static_cast<BaseRespond*>(&d)}) {
            EXPECT_EQ(rec->ret, c.ret);
            EXPECT_EQ(rec->msg, c.msg);
        }
        EXPECT_EQ(e1, c.error);
        EXPECT_EQ(e4, c.error);
    }
}

TEST(TokenParsers, Table)
{
    RoomToken room;
    QString error;
    EXPECT_TRUE(parseRoomToken(QStringLiteral(R"({"ret":0,"name":"n","room_id":"r","room_token":"t","site_id":"1","user_id":"u9","room_servers":["s"]})"), &room, &error));
    EXPECT_EQ(room.user_id, QStringLiteral("u9"));
    EXPECT_EQ(room.room_servers, QStringList{QStringLiteral("s")});

    RoomToken refused;
    EXPECT_TRUE(parseRoomToken(QStringLiteral(R"({"ret":10502,"msg":"locked"})"), &refused, &error));
    EXPECT_EQ(refused.ret, 10502);
    EXPECT_TRUE(refused.msg.isEmpty());

    RoomToken broken;
    EXPECT_FALSE(parseRoomToken(QStringLiteral("{"), &broken, &error));
    EXPECT_EQ(error, QStringLiteral("解析roomtoken失败"));

    RoomToken app;
    EXPECT_TRUE(parseAppToken(QStringLiteral(R"({"ret":0,"token":"abc"})"), &app, &error));
    EXPECT_EQ(app.room_token, QStringLiteral("abc"));
    RoomToken appMissing;
    error.clear();
    EXPECT_FALSE(parseAppToken(QStringLiteral(R"({"ret":0})"), &appMissing, &error));
    EXPECT_EQ(error, missing("token"));
}

TEST(CertificateParser, Table)
{
    struct Case {
        const char* body;
        bool ok;
        QString data;
        QString error;
    } cases[] = {
        {R"({"ret":0,"data":"abc$$OVK$$def"})", true, QStringLiteral("abc$$OVK$$def"), QString()},
        {R"({"ret":10201,"msg":"refused"})", false, QString(), QStringLiteral("refused")},
        {R"({"ret":0})", false, QString(), missing("data")},
        {R"({"ret":0,"data":{"a":1}})", false, QString(), wrongType("data")},
        {"x", false, QString(), QStringLiteral("解析certificate失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QString data;
        QString error;
        EXPECT_EQ(parseCertificateData(QString::fromUtf8(c.body), &data, &error), c.ok);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(error, c.error);
    }
}

TEST(UpdateParser, Table)
{
    UpdateInfo notJson;
    QString error;
    EXPECT_TRUE(parseUpdateInfo(QStringLiteral("<html/>"), &notJson, &error));
    EXPECT_EQ(notJson.ret, -1);
    EXPECT_FALSE(notJson.must_upgrade);

    UpdateInfo ok;
    EXPECT_TRUE(parseUpdateInfo(QStringLiteral(R"({"ret":0,"last_version":"v4","must_upgrade":1,"need_upgrade":false})"), &ok, &error));
    EXPECT_EQ(ok.last_version, QStringLiteral("v4"));
    EXPECT_TRUE(ok.must_upgrade);
    EXPECT_FALSE(ok.need_upgrade);

    UpdateInfo textFlag;
    EXPECT_FALSE(parseUpdateInfo(QStringLiteral(R"({"ret":0,"last_version":"v4","must_upgrade":"yes","need_upgrade":false})"), &textFlag, &error));
    EXPECT_EQ(error, wrongType("must_upgrade"));
}

TEST(UserDefParser, ImagesInNameOrderAndRefusal)
{
    UserDefInfo rec;
    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(parseUserDefInfo(QStringLiteral(R"({"ret":5,"msg":"no"})"), &rec, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));

    UserDefInfo full;
    ASSERT_TRUE(parseUserDefInfo(QStringLiteral(
        R"({"ret":0,"msg":"m","data":{"company_name":"C","company_info":"I","is_defined":"12abc","version":"3",)"
        R"("setting_list":{"pc_config_file_url":"http://x/cfg"},"image_list":{"zeta":"z.png","alpha":"a.png","mid":null}}})"), &full, &error));
    EXPECT_TRUE(full.data.is_defined);
    EXPECT_EQ(full.data.setting_list, QStringList{QStringLiteral("http://x/cfg")});
    EXPECT_EQ(full.data.image_list, (QStringList{QStringLiteral("a.png"), QStringLiteral("z.png")}));

    UserDefInfo zero;
    ASSERT_TRUE(parseUserDefInfo(QStringLiteral(R"({"ret":0,"data":{"is_defined":"0"}})"), &zero, &error));
    EXPECT_FALSE(zero.data.is_defined);
    EXPECT_TRUE(zero.data.company_name.isEmpty());

    UserDefInfo badData;
    EXPECT_FALSE(parseUserDefInfo(QStringLiteral(R"({"ret":0,"data":[1]})"), &badData, &error));
}

TEST(DeviceParsers, Table)
{
    QString error;
    EnumBitData noBits;
    EXPECT_FALSE(parseEnumBitData(QStringLiteral(R"({"ret":0,"msg":""})"), &noBits, &error));
    EXPECT_EQ(error, QStringLiteral("无法解析enum_bit_data字段"));

    EnumBitData bits;
    ASSERT_TRUE(parseEnumBitData(QStringLiteral(R"({"ret":0,"msg":"","enum_bit_data":{"proto_type":{"sip":2,"h323":1,"x":null}}})"), &bits, &error));
    EXPECT_EQ(bits.proto_type.size(), 2);
    EXPECT_EQ(bits.proto_type.value(QStringLiteral("sip")), 2);

    OutgoingDevs devs;
    ASSERT_TRUE(parseOutgoingDevs(QStringLiteral(
        R"({"ret":0,"msg":"","data":[{"device_type":"t","id":1,"site_id":2,"name":"A","protocol_type":1},null,)"
        R"({"device_type":"s","id":3,"site_id":4,"name":"B","protocol_type":2}]})"), &devs, &error));
    ASSERT_EQ(devs.data.size(), 3);
    EXPECT_TRUE(devs.data[1].name.isEmpty());
    EXPECT_EQ(devs.data[2].id, QStringLiteral("3"));

    OutgoingDevs partial;
    error.clear();
    EXPECT_FALSE(parseOutgoingDevs(QStringLiteral(
        R"({"ret":0,"msg":"","data":[{"device_type":"t","id":1,"site_id":2,"name":"A","protocol_type":1},{"device_type":"t"}]})"), &partial, &error));
    EXPECT_EQ(partial.data.size(), 1);
    EXPECT_EQ(error, missing("id"));

    OutgoingDevs noData;
    EXPECT_FALSE(parseOutgoingDevs(QStringLiteral(R"({"ret":0,"msg":""})"), &noData, &error));
    EXPECT_EQ(error, QStringLiteral("获取外部设备，无法解析data字段"));

    InviteDevRespond invite;
    EXPECT_TRUE(parseInviteDevRespond(QStringLiteral(R"({"ret":3,"device_id":77})"), &invite, &error));
    EXPECT_EQ(invite.device_id, QStringLiteral("77"));
    EXPECT_EQ(invite.ret, 3);
}

TEST(LiveParsers, Table)
{
    QString error;
    CreateLiveRespond created;
    ASSERT_TRUE(parseCreateLiveRespond(QStringLiteral(
        R"({"ret":0,"msg":"top","data":{"msg":"inner","id":"l1","rtmp_url":"r","hls_url":"h","publish_url":"p"}})"), &created, &error));
    EXPECT_EQ(created.data.msg, QStringLiteral("inner"));
    EXPECT_EQ(created.data.publish_url, QStringLiteral("p"));

    CreateLiveRespond refused;
    ASSERT_TRUE(parseCreateLiveRespond(QStringLiteral(R"({"ret":9,"msg":"top"})"), &refused, &error));
    EXPECT_EQ(refused.data.msg, QStringLiteral("top"));

    CreateLiveRespond noData;
    EXPECT_FALSE(parseCreateLiveRespond(QStringLiteral(R"({"ret":0,"msg":"top"})"), &noData, &error));
    EXPECT_EQ(error, QStringLiteral("获取直播信息，无法解析data字段"));

    GetDefPubUrlRespond pub;
    ASSERT_TRUE(parseGetDefPubUrlRespond(QStringLiteral(R"({"ret":0,"msg":"","data":{"rtmpurl":"r","hlsurl":"h","publishurl":"p"}})"), &pub, &error));
    EXPECT_EQ(pub.hlsurl, QStringLiteral("h"));

    GetRoomLiveRespond lives;
    ASSERT_TRUE(parseGetRoomLiveRespond(QStringLiteral(R"({"ret":0,"msg":"","data":[{"id":"1","rtmp_url":"r","hls_url":"h","room_id":"9"}]})"), &lives, &error));
    ASSERT_EQ(lives.data.size(), 1);
    EXPECT_EQ(lives.data[0].room_id, QStringLiteral("9"));

    GetRoomLiveRespond noLives;
    error.clear();
    EXPECT_FALSE(parseGetRoomLiveRespond(QStringLiteral(R"({"ret":0,"msg":""})"), &noLives, &error));
    EXPECT_TRUE(error.isEmpty());
    GetRoomLiveRespond notJson;
    EXPECT_FALSE(parseGetRoomLiveRespond(QStringLiteral("x"), &notJson, &error));
}

TEST(InviteParsers, Table)
{
    QString error;
    GetInviteListRespond list;
    ASSERT_TRUE(parseGetInviteListRespond(QStringLiteral(
        R"({"ret":0,"msg":"","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":1700000000,"end_time":1700003600,)"
        R"("topic":"T","description":"D","host_id":"2"}]}})"), &list, &error));
    ASSERT_EQ(list.room_list.size(), 1);
    EXPECT_EQ(list.room_list[0].end_time, 1700003600);

    GetInviteListRespond empty;
    EXPECT_TRUE(parseGetInviteListRespond(QStringLiteral(R"({"ret":0,"msg":"","data":{}})"), &empty, &error));
    EXPECT_TRUE(empty.room_list.isEmpty());

    GetInviteListRespond negative;
    EXPECT_FALSE(parseGetInviteListRespond(QStringLiteral(
        R"({"ret":0,"msg":"","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":-5,"end_time":1,"topic":"T","description":"D","host_id":"2"}]}})"), &negative, &error));
    EXPECT_EQ(error, wrongType("start_time"));

    InviteDevice device;
    EXPECT_TRUE(parseInviteDevice(QStringLiteral("{}"), &device, &error));
    EXPECT_EQ(device.ret, 0);
    EXPECT_EQ(device.status, 0);
    InviteStatus status;
    EXPECT_TRUE(parseInviteStatus(QStringLiteral(R"({"ret":0,"call_id":"c","user_id":"u","status":2})"), &status, &error));
    EXPECT_EQ(status.status, 2);
    EXPECT_FALSE(parseInviteStatus(QStringLiteral("x"), &status, &error));

    InviteTypes types;
    ASSERT_TRUE(parseInviteTypes(QStringLiteral(R"({"ret":0,"msg":"","data":{"b":2,"a":1}})"), &types, &error));
    EXPECT_EQ(types.data.keys(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    InviteTypes noTypes;
    EXPECT_FALSE(parseInviteTypes(QStringLiteral(R"({"ret":0,"msg":""})"), &noTypes, &error));
}

TEST(HostInRoomParser, ClusterTextOnlyFor10503)
{
    QString error;
    IsHostInRoom host;
    ASSERT_TRUE(parseIsHostInRoom(QStringLiteral(R"({"ret":10503,"msg":"m","rest_addr":"http://r","options":{"is_cluster":false}})"), &host, &error));
    EXPECT_EQ(host.is_cluster, QStringLiteral("{\"is_cluster\":false}"));
    EXPECT_EQ(host.rest_addr, QStringLiteral("http://r"));

    IsHostInRoom other;
    ASSERT_TRUE(parseIsHostInRoom(QStringLiteral(R"({"ret":0,"msg":"m","rest_addr":"http://r","options":{"is_cluster":true}})"), &other, &error));
    EXPECT_TRUE(other.is_cluster.isEmpty());
    EXPECT_TRUE(other.rest_addr.isEmpty());

    IsHostInRoom noOptions;
    ASSERT_TRUE(parseIsHostInRoom(QStringLiteral(R"({"ret":10503})"), &noOptions, &error));
    EXPECT_EQ(noOptions.is_cluster, QStringLiteral("{\"is_cluster\":false}"));

    IsHostInRoom badOptions;
    EXPECT_FALSE(parseIsHostInRoom(QStringLiteral(R"({"ret":10503,"options":"x"})"), &badOptions, &error));
    EXPECT_FALSE(parseIsHostInRoom(QStringLiteral("x"), &badOptions, &error));
    EXPECT_EQ(error, QStringLiteral("解析hostinroom失败"));
}

namespace {

QString paramsBody(const QString& dataMembers)
{
    return QStringLiteral(R"({"ret":0,"msg":"ok","data":{"force_used":true,"only_host_desktop_share":false,"only_host_invite_device":false,)"
                          R"("is_lock":true,"is_have_password":false,"is_auto_record":false,"have_dicom":false,)"
                          R"("audio_codec":"opus","record_kind":"mix","resolution":"1280x720","videoquality_center":"h",)"
                          R"("videoquality_gallery":"m","videoquality_thumbnail":"l","video_codec":"h264",)"
                          R"("max_bandwidth":2048,"min_bandwidth":256,"frame_rate":25,"room_type":1,"data_encrypt_type":0%1}})")
        .arg(dataMembers);
}

}  // namespace

TEST(ParamInfoParser, GridValues)
{
    struct Case {
        int users;
        int side;
    } cases[] = {{16, 4}, {10, 3}, {25, 5}, {3, 1}, {0, 0}, {-4, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.users);
        galleryGridRows = galleryGridColumns = 99;
        ParamInfo info;
        QString error;
        ASSERT_TRUE(parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":%1").arg(c.users)), &info, &error));
        EXPECT_EQ(galleryGridRows, c.side);
        EXPECT_EQ(galleryGridColumns, c.side);
    }
}

namespace {
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages.append(text);
}
}  // namespace

TEST(ParamInfoParser, MissingSimulcastIsLoggedOnce)
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    ParamInfo info;
    QString error;
    const bool ok = parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":4")), &info, &error);
    ParamInfo with;
    parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":4,\"is_simulcast_on\":true")), &with, &error);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(info.is_simulcast_on);
    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_TRUE(g_messages[0].contains(QStringLiteral("CWorkflow::HandleGetParamInfo : 216 :")));
    EXPECT_TRUE(g_messages[0].endsWith(QStringLiteral("not support \"is_simulcast_on\" in the rest api.")));
}

TEST(ParamInfoParser, Table)
{
    QString error;
    ParamInfo full;
    ASSERT_TRUE(parseParamInfo(paramsBody(QStringLiteral(
        R"(,"singlescreen_maxuser_gallery":9,"is_simulcast_on":true,"is_have_chat":false,"network_status":true,)"
        R"("network_data":{"sampling_time":5,"loss_scale":10}})")), &full, &error));
    EXPECT_EQ(full.ret, 0);
    EXPECT_TRUE(full.force_used);
    EXPECT_TRUE(full.is_lock);
    EXPECT_TRUE(full.is_simulcast_on);
    EXPECT_FALSE(full.is_have_chat);
    EXPECT_TRUE(full.is_have_inviting);
    EXPECT_EQ(full.video_codec, QStringLiteral("h264"));
    EXPECT_EQ(full.max_bandwidth, 2048);
    EXPECT_EQ(full.network_data.sampling_time, 5);
    EXPECT_EQ(full.network_data.loss_scale, 10);
    EXPECT_EQ(full.network_data.signal_level, 0);
    EXPECT_TRUE(full.join_password.isEmpty());

    ParamInfo ignoredNetwork;
    ASSERT_TRUE(parseParamInfo(paramsBody(QStringLiteral(R"(,"singlescreen_maxuser_gallery":9,"network_data":{"sampling_time":5}})")), &ignoredNetwork, &error));
    EXPECT_EQ(ignoredNetwork.network_data.sampling_time, 0);
    EXPECT_FALSE(ignoredNetwork.is_simulcast_on);

    galleryGridRows = 7;
    ParamInfo refused;
    ASSERT_TRUE(parseParamInfo(QStringLiteral(R"({"ret":10501,"msg":"no room","data":{"force_used":true}})"), &refused, &error));
    EXPECT_EQ(refused.ret, 10501);
    EXPECT_FALSE(refused.force_used);
    EXPECT_EQ(galleryGridRows, 7);

    ParamInfo noData;
    EXPECT_FALSE(parseParamInfo(QStringLiteral(R"({"ret":0,"msg":""})"), &noData, &error));
    EXPECT_EQ(error, QStringLiteral("获取参数，解析字段data失败"));

    ParamInfo noCodec;
    QString body = paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":9"));
    body.replace(QStringLiteral(",\"video_codec\":\"h264\""), QString());
    EXPECT_FALSE(parseParamInfo(body, &noCodec, &error));
    EXPECT_EQ(error, missing("video_codec"));
    EXPECT_TRUE(noCodec.force_used);
    EXPECT_EQ(noCodec.videoquality_thumbnail, QStringLiteral("l"));
    EXPECT_EQ(noCodec.max_bandwidth, 0);
    EXPECT_EQ(galleryGridRows, 7);

    ParamInfo wrong;
    EXPECT_FALSE(parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":\"many\"")), &wrong, &error));
    EXPECT_EQ(error, wrongType("singlescreen_maxuser_gallery"));

    ParamInfo notJson;
    EXPECT_TRUE(parseParamInfo(QStringLiteral("<html>"), &notJson, &error));
    EXPECT_EQ(notJson.ret, -1);

    ParamInfo copy = full;
    copy.use_local_bitrate = true;
    ParamInfo assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.use_local_bitrate);
}

// Every field of every answer record, one row each: a complete answer with one field taken away,
// made null, or given a value of the wrong type must end as the field's mode and type say.
namespace {

enum class FieldType { Text, Integer, Boolean, Decimal, Time, TextList };
enum class FieldMode { Required, Optional };

struct FieldRow {
    const char* path;  // dotted, array elements by index: "data.0.id"
    FieldType type;
    FieldMode mode;
};

using AnswerParser = std::function<bool(const QString& body, QString* error)>;

struct RecordRows {
    const char* record;
    AnswerParser parse;
    const char* completeBody;
    std::vector<FieldRow> fields;
};

// The value at path replaced (or removed when value is undefined).
QJsonValue edited(const QJsonValue& node, const QStringList& path, const QJsonValue& value)
{
    const QString head = path.front();
    const QStringList rest = path.mid(1);
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = head.toInt();
        array[index] = rest.isEmpty() ? value : edited(array[index], rest, value);
        return array;
    }
    QJsonObject object = node.toObject();
    if (rest.isEmpty()) {
        if (value.isUndefined())
            object.remove(head);
        else
            object[head] = value;
    } else {
        object[head] = edited(object[head], rest, value);
    }
    return object;
}

QString bodyWith(const char* complete, const char* path, const QJsonValue& value)
{
    const QJsonObject root = QJsonDocument::fromJson(QByteArray(complete)).object();
    const QJsonValue changed = edited(root, QString::fromUtf8(path).split(QLatin1Char('.')), value);
    return QString::fromUtf8(QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact));
}

// A value no reader of this type accepts.
QJsonValue wrongValueFor(FieldType type)
{
    switch (type) {
    case FieldType::Text:
        return QJsonValue(5);
    case FieldType::TextList:
        return QJsonValue(QStringLiteral("x"));
    case FieldType::Time:
        return QJsonValue(-5);
    default:
        return QJsonValue(QStringLiteral("x"));
    }
}

QString lastKey(const char* path)
{
    return QString::fromUtf8(path).split(QLatin1Char('.')).back();
}

template <typename Rec>
AnswerParser parserOf(bool (*parse)(QString, Rec*, QString*))
{
    return [parse](const QString& body, QString* error) {
        Rec rec;
        return parse(body, &rec, error);
    };
}

std::vector<RecordRows> recordRows()
{
    using T = FieldType;
    const FieldMode req = FieldMode::Required;
    const FieldMode opt = FieldMode::Optional;
    return {
        {"LoginRespond", parserOf(parseLoginRespond), kLoginOk,
         {{"ret", T::Integer, req}, {"name", T::Text, req}, {"room_id", T::Text, req}, {"room_token", T::Text, req},
          {"session_id", T::Text, req}, {"check_str", T::Text, req}, {"user_id", T::Decimal, req},
          {"site_id", T::Decimal, req}, {"is_cluster", T::Boolean, opt}, {"room_servers", T::TextList, opt}}},
        {"RoomToken", parserOf(parseRoomToken),
         R"({"ret":0,"name":"n","room_id":"r","room_token":"t","site_id":"1","user_id":"u","room_servers":["s"]})",
         {{"ret", T::Integer, req}, {"name", T::Text, req}, {"room_id", T::Text, req}, {"room_token", T::Text, req},
          {"site_id", T::Text, req}, {"user_id", T::Text, req}, {"room_servers", T::TextList, opt}}},
        {"AppToken", parserOf(parseAppToken), R"({"ret":0,"token":"t"})",
         {{"ret", T::Integer, req}, {"token", T::Text, req}}},
        {"UpdateInfo", parserOf(parseUpdateInfo), R"({"ret":0,"last_version":"v","must_upgrade":true,"need_upgrade":false})",
         {{"ret", T::Integer, req}, {"last_version", T::Text, req}, {"must_upgrade", T::Boolean, req},
          {"need_upgrade", T::Boolean, req}}},
        {"PassValidate", parserOf(parsePassValidate), R"({"ret":0,"msg":"m"})",
         {{"ret", T::Integer, req}, {"msg", T::Text, req}}},
        {"OutgoingDevs", parserOf(parseOutgoingDevs),
         R"({"ret":0,"msg":"m","data":[{"device_type":"t","id":1,"site_id":2,"name":"A","protocol_type":1}]})",
         {{"ret", T::Integer, req}, {"msg", T::Text, req}, {"data.0.device_type", T::Text, req},
          {"data.0.id", T::Decimal, req}, {"data.0.site_id", T::Decimal, req}, {"data.0.name", T::Text, req},
          {"data.0.protocol_type", T::Integer, req}}},
        {"InviteDevRespond", parserOf(parseInviteDevRespond), R"({"ret":0,"device_id":7})",
         {{"ret", T::Integer, req}, {"device_id", T::Decimal, req}}},
        {"CreateLiveRespond", parserOf(parseCreateLiveRespond),
         R"({"ret":0,"data":{"msg":"m","id":"i","rtmp_url":"r","hls_url":"h","publish_url":"p"}})",
         {{"ret", T::Integer, req}, {"data.msg", T::Text, req}, {"data.id", T::Text, req},
          {"data.rtmp_url", T::Text, req}, {"data.hls_url", T::Text, req}, {"data.publish_url", T::Text, req}}},
        {"GetDefPubUrlRespond", parserOf(parseGetDefPubUrlRespond),
         R"({"ret":0,"data":{"rtmpurl":"r","hlsurl":"h","publishurl":"p"}})",
         {{"ret", T::Integer, req}, {"data.rtmpurl", T::Text, req}, {"data.hlsurl", T::Text, req},
          {"data.publishurl", T::Text, req}}},
        {"GetRoomLiveRespond", parserOf(parseGetRoomLiveRespond),
         R"({"ret":0,"msg":"m","data":[{"id":"1","rtmp_url":"r","hls_url":"h","room_id":"9"}]})",
         {{"ret", T::Integer, req}, {"msg", T::Text, req}, {"data.0.id", T::Text, req},
          {"data.0.rtmp_url", T::Text, req}, {"data.0.hls_url", T::Text, req}, {"data.0.room_id", T::Text, req}}},
        {"GetInviteListRespond", parserOf(parseGetInviteListRespond),
         R"({"ret":0,"msg":"m","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":5,"end_time":6,)"
         R"("topic":"T","description":"D","host_id":"2"}]}})",
         {{"ret", T::Integer, req}, {"msg", T::Text, req}, {"data.room_list.0.room_id", T::Text, req},
          {"data.room_list.0.owner_id", T::Text, req}, {"data.room_list.0.start_time", T::Time, req},
          {"data.room_list.0.end_time", T::Time, req}, {"data.room_list.0.topic", T::Text, req},
          {"data.room_list.0.description", T::Text, req}, {"data.room_list.0.host_id", T::Text, req}}},
        {"InviteStatus", parserOf(parseInviteStatus), R"({"ret":0,"msg":"m","call_id":"c","user_id":"u","status":2})",
         {{"ret", T::Integer, opt}, {"msg", T::Text, opt}, {"call_id", T::Text, opt}, {"user_id", T::Text, opt},
          {"status", T::Integer, opt}}},
        {"InviteDevice", parserOf(parseInviteDevice), R"({"ret":0,"msg":"m","call_id":"c","user_id":"u","status":2})",
         {{"ret", T::Integer, opt}, {"msg", T::Text, opt}, {"call_id", T::Text, opt}, {"user_id", T::Text, opt},
          {"status", T::Integer, opt}}},
        {"IsHostInRoom", parserOf(parseIsHostInRoom), R"({"ret":10503,"msg":"m","rest_addr":"r","options":{"is_cluster":true}})",
         {{"msg", T::Text, opt}, {"rest_addr", T::Text, opt}, {"options.is_cluster", T::Boolean, opt}}},
        {"UserDefInfo", parserOf(parseUserDefInfo),
         R"({"ret":0,"msg":"m","data":{"company_name":"C","company_info":"I","is_defined":true,"version":"3",)"
         R"("setting_list":{"pc_config_file_url":"u"},"image_list":{"a":"a.png"}}})",
         {{"msg", T::Text, opt}, {"data.company_name", T::Text, opt}, {"data.company_info", T::Text, opt},
          {"data.version", T::Text, opt}, {"data.setting_list.pc_config_file_url", T::Text, opt},
          {"data.image_list.a", T::Text, opt}}},
    };
}

}  // namespace

TEST(AnswerFields, EveryFieldKeepsItsModeAndType)
{
    for (const RecordRows& record : recordRows()) {
        SCOPED_TRACE(record.record);
        QString error;
        ASSERT_TRUE(record.parse(QString::fromUtf8(record.completeBody), &error)) << error.toStdString();
        for (const FieldRow& field : record.fields) {
            SCOPED_TRACE(field.path);
            const QString key = lastKey(field.path);
            for (const QJsonValue& gone : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
                SCOPED_TRACE(gone.isNull() ? "null" : "absent");
                error.clear();
                const bool ok = record.parse(bodyWith(record.completeBody, field.path, gone), &error);
                if (field.mode == FieldMode::Required) {
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(error, missing(key.toUtf8().constData()));
                } else {
                    EXPECT_TRUE(ok);
                    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                }
            }
            error.clear();
            EXPECT_FALSE(record.parse(bodyWith(record.completeBody, field.path, wrongValueFor(field.type)), &error));
            EXPECT_EQ(error, wrongType(key.toUtf8().constData()));
        }
    }
}
