// Every answer parser, as tables of bodies and the records they give.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "ParamInfo.h"
#include "RespondParser.h"

namespace {

// Expected text for a key that is absent or null. The tests compare it to the parser's own message
// with EXPECT_EQ, so wording and punctuation must stay identical to what the parser writes. For
// msg the result is 协议版本不匹配，缺少关键字msg!.
QString missing(const char* key)
{
    return QStringLiteral("协议版本不匹配，缺少关键字%1!").arg(QLatin1String(key));
}

// Counterpart of missing() for a key that is present but holds a value the reader refuses. Range
// errors use this text too: a start_time of -5 is reported as a wrong type, not with a message of
// its own.
QString wrongType(const char* key)
{
    return QStringLiteral("协议版本不匹配，关键字%1类型错误!").arg(QLatin1String(key));
}

// Used by the login table and by the LoginRespond row in recordRows, so a changed value here has
// to be followed in both. The msg of "ok" is there on purpose: the login test expects it to stay
// out of the record when ret is 0. The two ids are JSON numbers although the record keeps them as
// text.
const char* kLoginOk =
    R"({"ret":0,"msg":"ok","name":"Ann","room_id":"800100","room_token":"tok","session_id":"sid",)"
    R"("check_str":"chk","user_id":42,"site_id":7,"is_cluster":true,"room_servers":["a:1","b:2"]})";

// A room-parameter answer with every field: flags all false but network_status, which lets the
// network figures be read; texts and numbers each of its own.
const char* const kParamsAnswer =
    R"({"ret":0,"msg":"m-params","data":{"force_used":false,"only_host_desktop_share":false,"only_host_invite_device":false,)"
    R"("is_lock":false,"is_have_password":false,"is_auto_record":false,"have_dicom":false,"is_simulcast_on":false,)"
    R"("is_cloud_record":false,"is_white_board":false,"is_host_white_board_on":false,"is_user_white_board_on":false,)"
    R"("is_host_audio_on":false,"is_host_video_on":false,"is_user_audio_on":false,"is_user_video_on":false,)"
    R"("is_meeting_code_on":false,"is_host_invite_device_on":false,"is_user_invite_device_on":false,)"
    R"("is_host_desktop_share_on":false,"is_user_desktop_share_on":false,"is_have_chat":false,"is_have_inviting":false,)"
    R"("is_host_have_liver":false,"is_user_have_liver":false,"is_host_phone_call_on":false,"is_user_phone_call_on":false,)"
    R"("force_use_site_params":false,"is_remote_control_on":false,"is_auto_avc_mode":false,"is_show_text":false,)"
    R"("network_status":true,"audio_codec":"opus","record_kind":"mix","resolution":"1280x720","videoquality_center":"q-center",)"
    R"("videoquality_gallery":"q-gallery","videoquality_thumbnail":"q-thumb","video_codec":"h264","max_bandwidth":2048,)"
    R"("min_bandwidth":256,"singlescreen_maxuser_gallery":9,"frame_rate":25,"room_type":6,"data_encrypt_type":3,)"
    R"("network_data":{"sampling_time":41,"sampling_count":42,"loss_scale":43,"signal_level":44,"packet_loss_ratio":45}}})";

}  // namespace

// One sign-in body with the state expected after the parse. The record columns are checked on
// failing rows too, because a parse that stops half way keeps what it had already read.
struct LoginCase {
    const char* name;
    const char* body;
    // The parser's return value, which says whether the answer could be read and not whether the
    // service agreed: a refusal with code 10101 and a msg counts as true.
    bool ok;
    int ret;
    // Empty means the parser must not have written to the error text, since the loop hands it an
    // empty string.
    QString error;
    QString userId;
    QString roomToken;
    // How often the sink must be called during this one parse. It is 1 once the parser gets as far
    // as is_cluster, even when that field is absent and false is reported, and 0 when the parse
    // ends earlier.
    int clusterCalls;
    // Value last handed to the sink. In rows with no call it is the false the loop starts with, so
    // it has meaning only together with clusterCalls.
    bool cluster;
};

// Partly filled records pin the reading order. Without check_str the room_token is already "t"
// while user_id is still empty, so check_str is read between them. With a bad room_servers both
// ids' checks have passed and the sink has been called once, so the server list comes after the
// cluster report.
TEST(LoginParser, Table)
{
    // Rows that differ in one thing from a good body show which rule ended the parse. A ret that
    // is text leaves the record at -1, because ret itself could not be read, while later failures
    // leave ret at 0. Text that isn't JSON and JSON whose root is an array end with the same
    // message.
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
        // The lambda holds references to calls and flag, which live for one pass of the loop. The
        // next pass installs a new sink before it parses, so the parser does not meet the old one
        // after its locals are gone.
        setLoginClusterSink([&](bool f) {
            ++calls;
            flag = f;
        });
        // A fresh record for each row; with a reused one, a value from the row before could pass
        // for something this parse had read.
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
    // After the loop the last sink still refers to locals that no longer exist. Clearing it is
    // needed before the parse below, which reaches is_cluster and would otherwise call into them.
    // It also keeps this sink out of later tests that parse sign-in answers.
    setLoginClusterSink(nullptr);

    // The good body once more, for members the table has no column for. It also shows that the
    // parser must work with no sink installed.
    LoginRespond rec;
    QString error;
    ASSERT_TRUE(parseLoginRespond(QString::fromUtf8(kLoginOk), &rec, &error));
    // The answer carries the number 7; the record holds its decimal digits as text.
    EXPECT_EQ(rec.site_id, QStringLiteral("7"));
    EXPECT_EQ(rec.room_servers, (QStringList{QStringLiteral("a:1"), QStringLiteral("b:2")}));
    EXPECT_TRUE(rec.is_cluster);
    // The body does have a msg, but the parser copies it only for a refusal, as the row "refused
    // with msg" demands.
    EXPECT_TRUE(rec.msg.isEmpty());
}

// Pins the state a caller sees when a parser gives up before reading anything. A ret of -1 can't
// be mistaken for the service's 0, which matters because some parsers return true for text that is
// not JSON and leave the record as it was built.
TEST(RecordDefaults, FailureUntilFilled)
{
    EXPECT_EQ(LoginRespond().ret, -1);
    EXPECT_FALSE(LoginRespond().is_cluster);
    // The two invitation records start at 0 instead, since their answers may leave out ret:
    // parseInviteDevice on {} must succeed and give ret 0.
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
    // The copy is made before the write, so if the two lists still shared storage, the new topic
    // would turn up in a as well.
    GetInviteListRespond b = a;
    b.room_list[0].topic = QStringLiteral("changed");
    EXPECT_TRUE(a.room_list[0].topic.isEmpty());
}

// Expected outcome for answers that consist of ret and msg alone. One row serves four parsers, so
// a rule changed for one of them breaks the shared table.
struct SimpleCase {
    const char* name;
    const char* body;
    bool ok;
    // Holds -1 where ret itself could not be read, and the service's value where the failure came
    // later, as in the row without msg.
    int ret;
    QString msg;
    QString error;
};

// Runs each body through the four parsers that read just the envelope and compares the results
// through their common base. ret is read before msg: a missing or mistyped msg fails the parse but
// leaves ret filled.
TEST(EnvelopeParsers, Table)
{
    // The less expected rules are in the last rows. Text that is not JSON gives true with ret
    // still -1 and no message, so a caller has to look at ret as well as at the result. A null ret
    // counts as missing. Numbers are cut, not rounded, so 3.9 becomes 3, and the boolean true is
    // taken as 1.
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
        // One error text per parser, so that a message left by one can't be taken for the message
        // of another.
        QString e1, e2, e3, e4;
        const QString body = QString::fromUtf8(c.body);
        EXPECT_EQ(parsePassValidate(body, &p, &e1), c.ok);
        EXPECT_EQ(parseRoomLock(body, &l, &e2), c.ok);
        EXPECT_EQ(parseRefreshSession(body, &r, &e3), c.ok);
        EXPECT_EQ(parseDestroyLiveRespond(body, &d, &e4), c.ok);
        // The casts give the braced list a single element type, without which the loop could not
        // deduce one from four different pointer types.
        for (const BaseRespond* rec : {static_cast<BaseRespond*>(&p), static_cast<BaseRespond*>(&l),
                                       static_cast<BaseRespond*>(&r), static_cast<BaseRespond*>(&d)}) {
            EXPECT_EQ(rec->ret, c.ret);
            EXPECT_EQ(rec->msg, c.msg);
        }
        EXPECT_EQ(e1, c.error);
        EXPECT_EQ(e4, c.error);
    }
}

// Two parsers fill the same RoomToken record from differently shaped answers. The site and user
// ids are texts here, whereas the sign-in answer has them as numbers, so the two readers can't be
// swapped.
TEST(TokenParsers, Table)
{
    RoomToken room;
    QString error;
    EXPECT_TRUE(parseRoomToken(QStringLiteral(R"({"ret":0,"name":"n","room_id":"r","room_token":"t","site_id":"1","user_id":"u9","room_servers":["s"]})"), &room, &error));
    EXPECT_EQ(room.user_id, QStringLiteral("u9"));
    EXPECT_EQ(room.room_servers, QStringList{QStringLiteral("s")});

    // A refusal counts as a readable answer and gives true, but its msg is not kept, although the
    // body has one. The sign-in parser differs here: it copies msg and even fails without it.
    RoomToken refused;
    EXPECT_TRUE(parseRoomToken(QStringLiteral(R"({"ret":10502,"msg":"locked"})"), &refused, &error));
    EXPECT_EQ(refused.ret, 10502);
    EXPECT_TRUE(refused.msg.isEmpty());

    // Broken JSON makes this parser return false with a message naming roomtoken, unlike the
    // envelope parsers, which return true for it.
    RoomToken broken;
    EXPECT_FALSE(parseRoomToken(QStringLiteral("{"), &broken, &error));
    EXPECT_EQ(error, QStringLiteral("解析roomtoken失败"));

    // The application answer calls its field token, but the value goes into room_token, so callers
    // read both kinds of token from one member. The missing-field message still names the key of
    // the answer, token.
    RoomToken app;
    EXPECT_TRUE(parseAppToken(QStringLiteral(R"({"ret":0,"token":"abc"})"), &app, &error));
    EXPECT_EQ(app.room_token, QStringLiteral("abc"));
    RoomToken appMissing;
    // error is shared with the calls above and may still hold the roomtoken text; clearing it ties
    // the comparison below to this call.
    error.clear();
    EXPECT_FALSE(parseAppToken(QStringLiteral(R"({"ret":0})"), &appMissing, &error));
    EXPECT_EQ(error, missing("token"));
}

// This parser gives back a bare text instead of a record, so there is no ret for the caller to
// inspect. A refusal therefore has to be a failure: code 10201 returns false and the service's
// msg, "refused", becomes the error text.
TEST(CertificateParser, Table)
{
    // data must stay empty in the failing rows, so a caller can't pick up half a certificate from
    // an answer that was turned down.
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
        // The body doubles as the label of the row in a failure report.
        SCOPED_TRACE(c.body);
        QString data;
        QString error;
        EXPECT_EQ(parseCertificateData(QString::fromUtf8(c.body), &data, &error), c.ok);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(error, c.error);
    }
}

// An answer that is not JSON is accepted here and shows up as ret -1 with must_upgrade false, so
// an error page from a server does not force an upgrade.
TEST(UpdateParser, Table)
{
    UpdateInfo notJson;
    QString error;
    EXPECT_TRUE(parseUpdateInfo(QStringLiteral("<html/>"), &notJson, &error));
    EXPECT_EQ(notJson.ret, -1);
    EXPECT_FALSE(notJson.must_upgrade);

    // The flag is given as the number 1 and must be read as true: the boolean reader takes numbers
    // as well as true and false.
    UpdateInfo ok;
    EXPECT_TRUE(parseUpdateInfo(QStringLiteral(R"({"ret":0,"last_version":"v4","must_upgrade":1,"need_upgrade":false})"), &ok, &error));
    EXPECT_EQ(ok.last_version, QStringLiteral("v4"));
    EXPECT_TRUE(ok.must_upgrade);
    EXPECT_FALSE(ok.need_upgrade);

    // Text is where the boolean reader draws the line. "yes" is refused with a type error and is
    // not quietly taken as true or false.
    UpdateInfo textFlag;
    EXPECT_FALSE(parseUpdateInfo(QStringLiteral(R"({"ret":0,"last_version":"v4","must_upgrade":"yes","need_upgrade":false})"), &textFlag, &error));
    EXPECT_EQ(error, wrongType("must_upgrade"));
}

// Covers the parser that reports a refusal by its result alone. With ret 5 it returns false and
// leaves the caller's error text as it was, so false from it does not mean there is a new message
// to show.
TEST(UserDefParser, ImagesInNameOrderAndRefusal)
{
    UserDefInfo rec;
    // Starts with a marker and not an empty string; otherwise clearing the text would look the
    // same as leaving it alone.
    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(parseUserDefInfo(QStringLiteral(R"({"ret":5,"msg":"no"})"), &rec, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));

    // The images are listed zeta first in the body and must come out ordered by name, a.png before
    // z.png, with the null entry mid skipped rather than kept as an empty text. The single address
    // from setting_list becomes a list of one. is_defined may be text, and "12abc" counts as true.
    UserDefInfo full;
    ASSERT_TRUE(parseUserDefInfo(QStringLiteral(
        R"({"ret":0,"msg":"m","data":{"company_name":"C","company_info":"I","is_defined":"12abc","version":"3",)"
        R"("setting_list":{"pc_config_file_url":"http://x/cfg"},"image_list":{"zeta":"z.png","alpha":"a.png","mid":null}}})"), &full, &error));
    EXPECT_TRUE(full.data.is_defined);
    EXPECT_EQ(full.data.setting_list, QStringList{QStringLiteral("http://x/cfg")});
    EXPECT_EQ(full.data.image_list, (QStringList{QStringLiteral("a.png"), QStringLiteral("z.png")}));

    // The text "0" has to give false, so the flag depends on the value and not just on the text
    // being non-empty. The other members of data, and msg, may be absent and then stay empty.
    UserDefInfo zero;
    ASSERT_TRUE(parseUserDefInfo(QStringLiteral(R"({"ret":0,"data":{"is_defined":"0"}})"), &zero, &error));
    EXPECT_FALSE(zero.data.is_defined);
    EXPECT_TRUE(zero.data.company_name.isEmpty());

    // data as a list is refused, although the members inside data may be left out one by one.
    UserDefInfo badData;
    EXPECT_FALSE(parseUserDefInfo(QStringLiteral(R"({"ret":0,"data":[1]})"), &badData, &error));
}

// Covers answers with nested maps and lists, where two kinds of message meet: an absent container
// has a text of its own, while an absent field inside an element is reported through missing().
TEST(DeviceParsers, Table)
{
    QString error;
    EnumBitData noBits;
    EXPECT_FALSE(parseEnumBitData(QStringLiteral(R"({"ret":0,"msg":""})"), &noBits, &error));
    EXPECT_EQ(error, QStringLiteral("无法解析enum_bit_data字段"));

    // Null entries are dropped from the map: of sip, h323 and x, two remain. A kind that is null
    // therefore looks just like one the service did not send.
    EnumBitData bits;
    ASSERT_TRUE(parseEnumBitData(QStringLiteral(R"({"ret":0,"msg":"","enum_bit_data":{"proto_type":{"sip":2,"h323":1,"x":null}}})"), &bits, &error));
    EXPECT_EQ(bits.proto_type.size(), 2);
    EXPECT_EQ(bits.proto_type.value(QStringLiteral("sip")), 2);

    // A null element in a list is treated differently from a null in a map. It keeps its place as
    // a default device, so the list has 3 entries and the second real device stays at index 2,
    // matching its position in the answer.
    OutgoingDevs devs;
    ASSERT_TRUE(parseOutgoingDevs(QStringLiteral(
        R"({"ret":0,"msg":"","data":[{"device_type":"t","id":1,"site_id":2,"name":"A","protocol_type":1},null,)"
        R"({"device_type":"s","id":3,"site_id":4,"name":"B","protocol_type":2}]})"), &devs, &error));
    ASSERT_EQ(devs.data.size(), 3);
    EXPECT_TRUE(devs.data[1].name.isEmpty());
    EXPECT_EQ(devs.data[2].id, QStringLiteral("3"));

    // The second device lacks id, so the parse fails, yet the first stays in the list. The element
    // that failed is not added, which is why the size is 1 and not 2. Callers must go by the
    // result before using the list.
    OutgoingDevs partial;
    error.clear();
    EXPECT_FALSE(parseOutgoingDevs(QStringLiteral(
        R"({"ret":0,"msg":"","data":[{"device_type":"t","id":1,"site_id":2,"name":"A","protocol_type":1},{"device_type":"t"}]})"), &partial, &error));
    EXPECT_EQ(partial.data.size(), 1);
    EXPECT_EQ(error, missing("id"));

    OutgoingDevs noData;
    EXPECT_FALSE(parseOutgoingDevs(QStringLiteral(R"({"ret":0,"msg":""})"), &noData, &error));
    EXPECT_EQ(error, QStringLiteral("获取外部设备，无法解析data字段"));

    // The device id is read even though ret is 3, and no msg is required. The number 77 is kept as
    // the text "77".
    InviteDevRespond invite;
    EXPECT_TRUE(parseInviteDevRespond(QStringLiteral(R"({"ret":3,"device_id":77})"), &invite, &error));
    EXPECT_EQ(invite.device_id, QStringLiteral("77"));
    EXPECT_EQ(invite.ret, 3);
}

// Pins where each live-stream parser puts its message and what it does without data; the three
// parsers that take a data field do not agree on that.
TEST(LiveParsers, Table)
{
    QString error;
    // Both levels of the body have a msg. On success the inner one ends up in data.msg, so the
    // values must differ for the check to tell them apart.
    CreateLiveRespond created;
    ASSERT_TRUE(parseCreateLiveRespond(QStringLiteral(
        R"({"ret":0,"msg":"top","data":{"msg":"inner","id":"l1","rtmp_url":"r","hls_url":"h","publish_url":"p"}})"), &created, &error));
    EXPECT_EQ(created.data.msg, QStringLiteral("inner"));
    EXPECT_EQ(created.data.publish_url, QStringLiteral("p"));

    // A refusal has no data, so the outer msg is copied to data.msg. Callers can thus read the
    // message from one place whatever the outcome.
    CreateLiveRespond refused;
    ASSERT_TRUE(parseCreateLiveRespond(QStringLiteral(R"({"ret":9,"msg":"top"})"), &refused, &error));
    EXPECT_EQ(refused.data.msg, QStringLiteral("top"));

    // With ret 0 the missing data is an error, whereas the refusal above, equally without data, is
    // accepted.
    CreateLiveRespond noData;
    EXPECT_FALSE(parseCreateLiveRespond(QStringLiteral(R"({"ret":0,"msg":"top"})"), &noData, &error));
    EXPECT_EQ(error, QStringLiteral("获取直播信息，无法解析data字段"));

    // The keys of this answer are written without underscores, rtmpurl and not rtmp_url, and the
    // values land directly in the record instead of in a nested data member.
    GetDefPubUrlRespond pub;
    ASSERT_TRUE(parseGetDefPubUrlRespond(QStringLiteral(R"({"ret":0,"msg":"","data":{"rtmpurl":"r","hlsurl":"h","publishurl":"p"}})"), &pub, &error));
    EXPECT_EQ(pub.hlsurl, QStringLiteral("h"));

    GetRoomLiveRespond lives;
    ASSERT_TRUE(parseGetRoomLiveRespond(QStringLiteral(R"({"ret":0,"msg":"","data":[{"id":"1","rtmp_url":"r","hls_url":"h","room_id":"9"}]})"), &lives, &error));
    ASSERT_EQ(lives.data.size(), 1);
    EXPECT_EQ(lives.data[0].room_id, QStringLiteral("9"));

    GetRoomLiveRespond noLives;
    // The text left by the failed CreateLiveRespond parse may still be in error. Without this line
    // the emptiness check below could fail for a reason unrelated to the parser it is about.
    error.clear();
    // Fails without a message of its own, so a caller that wants to show something has to supply
    // the text itself.
    EXPECT_FALSE(parseGetRoomLiveRespond(QStringLiteral(R"({"ret":0,"msg":""})"), &noLives, &error));
    EXPECT_TRUE(error.isEmpty());
    GetRoomLiveRespond notJson;
    EXPECT_FALSE(parseGetRoomLiveRespond(QStringLiteral("x"), &notJson, &error));
}

// Covers the invitation answers, which differ in how much they let the service leave out: a list
// answer may lack room_list, a state answer may lack everything, but the answer with the
// invitation kinds must have data.
TEST(InviteParsers, Table)
{
    QString error;
    GetInviteListRespond list;
    ASSERT_TRUE(parseGetInviteListRespond(QStringLiteral(
        R"({"ret":0,"msg":"","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":1700000000,"end_time":1700003600,)"
        R"("topic":"T","description":"D","host_id":"2"}]}})"), &list, &error));
    ASSERT_EQ(list.room_list.size(), 1);
    EXPECT_EQ(list.room_list[0].end_time, 1700003600);

    // An absent room_list means no invitations, not a bad answer: the parse succeeds with an empty
    // list.
    GetInviteListRespond empty;
    EXPECT_TRUE(parseGetInviteListRespond(QStringLiteral(R"({"ret":0,"msg":"","data":{}})"), &empty, &error));
    EXPECT_TRUE(empty.room_list.isEmpty());

    // Times must not be negative. -5 is a well-formed number, yet the reader refuses it with the
    // same message it uses for a wrong type.
    GetInviteListRespond negative;
    EXPECT_FALSE(parseGetInviteListRespond(QStringLiteral(
        R"({"ret":0,"msg":"","data":{"room_list":[{"room_id":"1","owner_id":"2","start_time":-5,"end_time":1,"topic":"T","description":"D","host_id":"2"}]}})"), &negative, &error));
    EXPECT_EQ(error, wrongType("start_time"));

    // An empty object is a complete answer here. ret stays at the 0 it was built with, which
    // therefore can't tell "the service said 0" from "the service said nothing".
    InviteDevice device;
    EXPECT_TRUE(parseInviteDevice(QStringLiteral("{}"), &device, &error));
    EXPECT_EQ(device.ret, 0);
    EXPECT_EQ(device.status, 0);
    InviteStatus status;
    EXPECT_TRUE(parseInviteStatus(QStringLiteral(R"({"ret":0,"call_id":"c","user_id":"u","status":2})"), &status, &error));
    EXPECT_EQ(status.status, 2);
    // The record from the line above is reused, as just the returned false matters for text that
    // is not JSON.
    EXPECT_FALSE(parseInviteStatus(QStringLiteral("x"), &status, &error));

    // The body lists b before a; the map gives its keys in sorted order, so the order in which the
    // service sent them is lost.
    InviteTypes types;
    ASSERT_TRUE(parseInviteTypes(QStringLiteral(R"({"ret":0,"msg":"","data":{"b":2,"a":1}})"), &types, &error));
    EXPECT_EQ(types.data.keys(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    InviteTypes noTypes;
    EXPECT_FALSE(parseInviteTypes(QStringLiteral(R"({"ret":0,"msg":""})"), &noTypes, &error));
}

// The is_cluster member is a text that holds a small JSON object, not a flag. It is filled for
// code 10503 together with rest_addr. With ret 0 both stay empty even though the body carries
// them, so an empty text means the question did not arise.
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

    // Without options the text is still produced, with false inside. After a 10503 that parsed,
    // callers can therefore read the text as JSON without first testing it for emptiness.
    IsHostInRoom noOptions;
    ASSERT_TRUE(parseIsHostInRoom(QStringLiteral(R"({"ret":10503})"), &noOptions, &error));
    EXPECT_EQ(noOptions.is_cluster, QStringLiteral("{\"is_cluster\":false}"));

    // Absent options are fine, but options that are not an object fail the parse. The second call
    // reuses the record, since the result and the message are what is checked.
    IsHostInRoom badOptions;
    EXPECT_FALSE(parseIsHostInRoom(QStringLiteral(R"({"ret":10503,"options":"x"})"), &badOptions, &error));
    EXPECT_FALSE(parseIsHostInRoom(QStringLiteral("x"), &badOptions, &error));
    EXPECT_EQ(error, QStringLiteral("解析hostinroom失败"));
}

namespace {

// Builds a good parameter answer with room for extra members of data. The argument goes in right
// after the last member, so it must be empty or begin with a comma. singlescreen_maxuser_gallery
// is required by the parser but left out here, so callers add it with the value they need.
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

// Parsing parameters also sets two globals, the sides of the gallery grid. The side is the whole
// part of the square root of the user count: 16 gives 4, 10 gives 3 because 3 times 3 is 9 and 4
// times 4 is already too many, and 3 gives 1. Zero and negative counts give 0, so no root of a
// negative number may leak out.
TEST(ParamInfoParser, GridValues)
{
    struct Case {
        int users;
        int side;
    } cases[] = {{16, 4}, {10, 3}, {25, 5}, {3, 1}, {1, 1}, {0, 0}, {-4, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.users);
        // 99 is not an expected side in any row. Without the reset, a parser that left the globals
        // alone could pass on the value of the row before.
        galleryGridRows = galleryGridColumns = 99;
        ParamInfo info;
        QString error;
        ASSERT_TRUE(parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":%1").arg(c.users)), &info, &error));
        EXPECT_EQ(galleryGridRows, c.side);
        EXPECT_EQ(galleryGridColumns, c.side);
    }
}

namespace {
// Global because a Qt message handler is a plain function and can't capture a local list. It
// outlives the test, so the test empties it first.
QStringList g_messages;
// Stores the bare text and drops the kind of message, so a line of whatever level counts towards
// the number the test expects.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages.append(text);
}
}  // namespace

// A service that does not send is_simulcast_on is logged, but the parse still succeeds with the
// flag false. Two answers are parsed under the handler, one without the field and one with it, and
// a single line in total shows that the second adds nothing.
TEST(ParamInfoParser, MissingSimulcastIsLoggedOnce)
{
    g_messages.clear();
    // The handler holds for the whole process, so the former one is kept to be put back.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    ParamInfo info;
    QString error;
    const bool ok = parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":4")), &info, &error);
    ParamInfo with;
    parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":4,\"is_simulcast_on\":true")), &with, &error);
    // Restored before the checks: a failing ASSERT leaves the test at once, and the handler would
    // stay installed for the tests that follow.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(info.is_simulcast_on);
    ASSERT_EQ(g_messages.size(), 1);
    // The two checks fix the marker and the ending of the line and leave open whatever the logger
    // puts in front of the marker.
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

    // A marker for the checks that follow: answers that are refused, or fail before the gallery
    // size is read, must leave the grid as an earlier answer set it.
    galleryGridRows = 7;
    // With ret 10501 the data is not looked at, so force_used stays false although the body says
    // true. The call still gives true, as the refusal itself was readable.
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
    // Takes the field out together with its leading comma, which keeps the rest valid JSON.
    // Without that the test would see the behaviour for broken text instead of the one for a
    // missing field.
    body.replace(QStringLiteral(",\"video_codec\":\"h264\""), QString());
    EXPECT_FALSE(parseParamInfo(body, &noCodec, &error));
    EXPECT_EQ(error, missing("video_codec"));
    // The next checks pin the reading order. Flags and the earlier texts are already filled when
    // video_codec turns out to be missing, while the numbers, max_bandwidth among them, still have
    // their defaults. The grid comes from one of those numbers, so it keeps its 7.
    EXPECT_TRUE(noCodec.force_used);
    EXPECT_EQ(noCodec.videoquality_thumbnail, QStringLiteral("l"));
    EXPECT_EQ(noCodec.max_bandwidth, 0);
    EXPECT_EQ(galleryGridRows, 7);

    ParamInfo wrong;
    EXPECT_FALSE(parseParamInfo(paramsBody(QStringLiteral(",\"singlescreen_maxuser_gallery\":\"many\"")), &wrong, &error));
    EXPECT_EQ(error, wrongType("singlescreen_maxuser_gallery"));

    // Gives true with ret -1, like the envelope parsers, so the result alone does not show that
    // there were parameters.
    ParamInfo notJson;
    EXPECT_TRUE(parseParamInfo(QStringLiteral("<html>"), &notJson, &error));
    EXPECT_EQ(notJson.ret, -1);

    ParamInfo copy = full;
    // Set after the copy is made, so the true can reach assigned below only through the
    // assignment.
    copy.use_local_bitrate = true;
    ParamInfo assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.use_local_bitrate);
}

// Every field of every answer record, one row each: a complete answer with one field taken away,
// made null, or given a value of the wrong type must end as the field's mode and type say.
namespace {

// Selects the wrong value a field is tried with; it does not name the C++ type of the member.
// Decimal is a number in the answer that the record keeps as text, such as device id 7. Time is a
// number that must not be negative.
enum class FieldType { Text, Integer, Boolean, Decimal, Time, TextList };
// The mode decides what absent and null lead to: a failure with the missing() text, or success
// with no text at all. A value of the wrong type fails in both modes.
enum class FieldMode { Required, Optional };

struct FieldRow {
    const char* path;  // dotted, array elements by index: "data.0.id"
    FieldType type;
    FieldMode mode;
};

using AnswerParser = std::function<bool(const QString& body, QString* error)>;

// A parser with one good answer and the fields to spoil in it. The parser is wrapped so that
// records of different types fit in one list.
struct RecordRows {
    const char* record;
    AnswerParser parse;
    // Must parse without error and contain each listed field at a place where the parser really
    // reads it. The IsHostInRoom row uses 10503 for that reason: with ret 0 its rest_addr and
    // options are skipped, and a wrong type in them would go unnoticed.
    const char* completeBody;
    // A field left out here is not varied. The IsHostInRoom and UserDefInfo rows, for instance,
    // have no entry for ret.
    std::vector<FieldRow> fields;
};

// The value at path replaced (or removed when value is undefined).
QJsonValue edited(const QJsonValue& node, const QStringList& path, const QJsonValue& value)
{
    // Takes one step of the path and leaves the rest to the recursion, so the path must not be
    // empty. For data.0.id the steps are the object's data, element 0 of that list, then id. Qt's
    // JSON values are copied, so each level puts the changed child back into its own copy and
    // returns that; the caller's node stays as it was.
    const QString head = path.front();
    const QStringList rest = path.mid(1);
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = head.toInt();
        // Elements are replaced or descended into, not taken out. The paths in the tables end at
        // an object member, so removal is needed only in the branch below.
        array[index] = rest.isEmpty() ? value : edited(array[index], rest, value);
        return array;
    }
    QJsonObject object = node.toObject();
    if (rest.isEmpty()) {
        // Undefined takes the key out, whereas null is stored as a value. That gives the absent
        // and null cases two different bodies.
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
    // Each call starts again from the complete text, so changes do not pile up and one body
    // differs from the good answer in exactly one field.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray(complete)).object();
    const QJsonValue changed = edited(root, QString::fromUtf8(path).split(QLatin1Char('.')), value);
    return QString::fromUtf8(QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact));
}

// A value no reader of this type accepts.
QJsonValue wrongValueFor(FieldType type)
{
    // The value has to be one that the lenient readers refuse as well. A number would not do for
    // Boolean, because must_upgrade 1 is read as true, and a text would not do for Text.
    switch (type) {
    case FieldType::Text:
        return QJsonValue(5);
    case FieldType::TextList:
        return QJsonValue(QStringLiteral("x"));
    // A number of the right kind but below zero, so this case tests the range rule; a text would
    // test only the type.
    case FieldType::Time:
        return QJsonValue(-5);
    default:
        return QJsonValue(QStringLiteral("x"));
    }
}

// Messages name the last key and not the whole path: for data.0.id the parser reports id.
QString lastKey(const char* path)
{
    return QString::fromUtf8(path).split(QLatin1Char('.')).back();
}

// Turns a parser for one record type into the common signature. The record is created inside the
// call and dropped afterwards, so a run can't see values from the one before, and the caller gets
// just the result and the message. Rec is deduced from the function passed in.
template <typename Rec>
AnswerParser parserOf(bool (*parse)(QString, Rec*, QString*))
{
    return [parse](const QString& body, QString* error) {
        Rec rec;
        return parse(body, &rec, error);
    };
}

// Built in loops by type and mode because the answer has too many fields to write out row by row.
// FieldRow stores the pointers it is given, which works because they point to string literals that
// last as long as the program.
std::vector<FieldRow> paramInfoRows()
{
    using T = FieldType;
    std::vector<FieldRow> rows{{"ret", T::Integer, FieldMode::Required}, {"msg", T::Text, FieldMode::Required}};
    for (const char* flag : {"data.force_used", "data.only_host_desktop_share", "data.only_host_invite_device", "data.is_lock",
                             "data.is_have_password", "data.is_auto_record", "data.have_dicom"})
        rows.push_back({flag, T::Boolean, FieldMode::Required});
    for (const char* flag :
         {"data.is_simulcast_on", "data.is_cloud_record", "data.is_white_board", "data.is_host_white_board_on",
          "data.is_user_white_board_on", "data.is_host_audio_on", "data.is_host_video_on", "data.is_user_audio_on",
          "data.is_user_video_on", "data.is_meeting_code_on", "data.is_host_invite_device_on",
          "data.is_user_invite_device_on", "data.is_host_desktop_share_on", "data.is_user_desktop_share_on",
          "data.is_have_chat", "data.is_have_inviting", "data.is_host_have_liver", "data.is_user_have_liver",
          "data.is_host_phone_call_on", "data.is_user_phone_call_on", "data.force_use_site_params",
          "data.is_remote_control_on", "data.is_auto_avc_mode", "data.network_status", "data.is_show_text"})
        rows.push_back({flag, T::Boolean, FieldMode::Optional});
    for (const char* text : {"data.audio_codec", "data.record_kind", "data.resolution", "data.videoquality_center",
                             "data.videoquality_gallery", "data.videoquality_thumbnail", "data.video_codec"})
        rows.push_back({text, T::Text, FieldMode::Required});
    for (const char* number : {"data.max_bandwidth", "data.min_bandwidth", "data.singlescreen_maxuser_gallery",
                               "data.frame_rate", "data.room_type", "data.data_encrypt_type"})
        rows.push_back({number, T::Integer, FieldMode::Required});
    // These figures are read only while network_status is true, which kParamsAnswer makes sure of.
    // Otherwise the wrong type tried on them would be ignored and the test would miss the failure
    // it expects.
    for (const char* number : {"data.network_data.sampling_time", "data.network_data.sampling_count",
                               "data.network_data.loss_scale", "data.network_data.signal_level",
                               "data.network_data.packet_loss_ratio"})
        rows.push_back({number, T::Integer, FieldMode::Optional});
    return rows;
}

// One row per answer shape, not per record type: RoomToken appears twice because two parsers fill
// it from different keys. When a field is added to a parser, it needs an entry here and a value in
// the complete body.
std::vector<RecordRows> recordRows()
{
    using T = FieldType;
    // Short names keep a row readable; a mode given wrongly here shows up as a failure in the
    // absent or the null case.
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
        {"ParamInfo", parserOf(parseParamInfo), kParamsAnswer, paramInfoRows()},
        {"UserDefInfo", parserOf(parseUserDefInfo),
         R"({"ret":0,"msg":"m","data":{"company_name":"C","company_info":"I","is_defined":true,"version":"3",)"
         R"("setting_list":{"pc_config_file_url":"u"},"image_list":{"a":"a.png"}}})",
         {{"msg", T::Text, opt}, {"data.company_name", T::Text, opt}, {"data.company_info", T::Text, opt},
          {"data.version", T::Text, opt}, {"data.setting_list.pc_config_file_url", T::Text, opt},
          {"data.image_list.a", T::Text, opt}}},
    };
}

}  // namespace

// For each field the good answer is tried with the field absent, then null, then of the wrong
// type. The expected message is made from the last key of the path, so a parser that fails for
// another field is caught even though its result is the expected false.
TEST(AnswerFields, EveryFieldKeepsItsModeAndType)
{
    for (const RecordRows& record : recordRows()) {
        SCOPED_TRACE(record.record);
        QString error;
        // Stops the test here, since failures seen with spoiled bodies mean nothing if the
        // unspoiled one does not parse.
        ASSERT_TRUE(record.parse(QString::fromUtf8(record.completeBody), &error)) << error.toStdString();
        for (const FieldRow& field : record.fields) {
            SCOPED_TRACE(field.path);
            const QString key = lastKey(field.path);
            // The two cases must end alike: the parsers make no difference between a key that is
            // not there and one that is null.
            for (const QJsonValue& gone : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
                SCOPED_TRACE(gone.isNull() ? "null" : "absent");
                // The optional branch demands an empty text, so a message from the previous body
                // must not linger.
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
            // Outside the mode check on purpose: an optional field may be absent, but if it is
            // there its type must fit.
            EXPECT_FALSE(record.parse(bodyWith(record.completeBody, field.path, wrongValueFor(field.type)), &error));
            EXPECT_EQ(error, wrongType(key.toUtf8().constData()));
        }
    }
}

// Every field of every answer lands in its own member: each answer below gives every field a
// value of its own (the table checks that no two are alike), and every member the parser fills
// must hold the value of its own field, so that two fields read into each other's members show.
// Flags can only be true or false: each is turned over on its own, the others kept.
namespace {

using Values = QMap<QString, QString>;
using ValuesOf = std::function<bool(const QString& body, Values& seen)>;

// These overloads and shownJson must write equal values alike, as the test compares their texts.
// The member's type picks the overload. Pass a QString and not a bare literal: a char pointer
// converts to bool ahead of QString and would come out as "true".
QString shown(const QString& v) { return v; }
QString shown(int v) { return QString::number(v); }
QString shown(qint64 v) { return QString::number(v); }
// Without this one a flag would be promoted to int and show as 1 or 0, which shownJson, writing
// true and false, would not match.
QString shown(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString shown(const QStringList& v) { return v.join(QLatin1Char(',')); }

// A value of the answer as the members show it: numbers as digits, a list of texts (or an
// object of texts, in name order) joined by commas.
QString shownJson(const QJsonValue& v)
{
    if (v.isBool())
        return shown(v.toBool());
    // A JSON number arrives as a double. Going through a whole number makes 1700000001 come out as
    // plain digits, as the integer members do, and not in exponent form; a fraction would be lost.
    if (v.isDouble())
        return QString::number(static_cast<qint64>(v.toDouble()));
    if (v.isString())
        return v.toString();
    // Null and undefined fall through to here with no parts and give an empty text.
    QStringList parts;
    if (v.isArray())
        for (const QJsonValue& e : v.toArray())
            parts << shownJson(e);
    // Keys come in sorted order, the same order in which the user-look parser lists its images. So
    // {"alpha":"a.png","zeta":"z.png"} becomes a.png,z.png and can be compared with the joined
    // member.
    if (v.isObject())
        for (const QString& k : v.toObject().keys())
            parts << shownJson(v.toObject().value(k));
    return parts.join(QLatin1Char(','));
}

QJsonValue valueAt(const QJsonValue& root, const QString& path)
{
    // Follows a dotted path, reading a step as an index while the node is a list. A step that
    // leads nowhere gives undefined and not an error, and the closing check of the last test
    // relies on that to find members without a field.
    QJsonValue node = root;
    for (const QString& part : path.split(QLatin1Char('.')))
        node = node.isArray() ? node.toArray().at(part.toInt()) : node.toObject().value(part);
    return node;
}

// The paths of the answer's single values (a list of texts counts as one value).
void leaves(const QJsonValue& v, const QString& path, QStringList& out)
{
    // The root has an empty path and gets no dot, so its members are called ret and not .ret.
    const QString prefix = path.isEmpty() ? path : path + QLatin1Char('.');
    // An empty object adds no path at all, so nothing would be checked for it.
    if (v.isObject()) {
        for (const QString& k : v.toObject().keys())
            leaves(v.toObject().value(k), prefix + k, out);
    } else if (v.isArray() && !v.toArray().isEmpty() && v.toArray().first().isObject()) {
        // Lists whose first element is an object are entered by index, giving paths such as
        // data.1.room_id. Other lists, room_servers among them, and empty ones end up below as a
        // single path.
        for (int i = 0; i < v.toArray().size(); ++i)
            leaves(v.toArray().at(i), prefix + QString::number(i), out);
    } else {
        out << path;
    }
}

// Joins a parser with a function that writes the record's members under the paths of their fields.
// Callers name the record type themselves, as it can't be deduced from a lambda passed where a
// std::function is expected.
template <typename Rec>
ValuesOf valuesOf(bool (*parse)(QString, Rec*, QString*), std::function<void(const Rec&, Values&)> members)
{
    return [parse, members](const QString& body, Values& seen) {
        Rec rec;
        QString error;
        const bool ok = parse(body, &rec, &error);
        // Runs even if the parse failed, so the report also shows which members were left at their
        // defaults.
        members(rec, seen);
        // Success with a message left behind counts as failure too.
        return ok && error.isEmpty();
    };
}

// For records that keep both ret and msg. Rows whose answer has no msg must record ret by
// themselves, because the last check of the test rejects a recorded path that the answer does not
// contain.
void envelope(int ret, const QString& msg, Values& v)
{
    v[QStringLiteral("ret")] = shown(ret);
    v[QStringLiteral("msg")] = shown(msg);
}

// at is the path of the list element including its closing dot, such as data.room_list.0., so the
// field name can simply be appended.
void meeting(const InviteMeetingInfo& m, const QString& at, Values& v)
{
    v[at + QStringLiteral("room_id")] = shown(m.room_id);
    v[at + QStringLiteral("owner_id")] = shown(m.owner_id);
    v[at + QStringLiteral("start_time")] = shown(m.start_time);
    v[at + QStringLiteral("end_time")] = shown(m.end_time);
    v[at + QStringLiteral("topic")] = shown(m.topic);
    v[at + QStringLiteral("description")] = shown(m.description);
    v[at + QStringLiteral("host_id")] = shown(m.host_id);
}

// Paths are made from the keys in the map and not from a fixed list. A key the parser made up
// would thus be recorded as well and found to have no field in the answer.
void intMap(const QMap<QString, int>& map, const QString& at, Values& v)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        v[at + it.key()] = shown(it.value());
}

// Each name is the key in the answer, next to the member it should land in. The name becomes part
// of a path, so a misspelt one fails the test instead of being passed over. A new parameter needs
// a line here and a value in kParamsAnswer.
void paramMembers(const ParamInfo& p, Values& v)
{
    envelope(p.ret, p.msg, v);
    const std::pair<const char*, bool> flags[] = {
        {"force_used", p.force_used},
        {"only_host_desktop_share", p.only_host_desktop_share},
        {"only_host_invite_device", p.only_host_invite_device},
        {"is_lock", p.is_lock},
        {"is_have_password", p.is_have_password},
        {"is_auto_record", p.is_auto_record},
        {"have_dicom", p.have_dicom},
        {"is_simulcast_on", p.is_simulcast_on},
        {"is_cloud_record", p.is_cloud_record},
        {"is_white_board", p.is_white_board},
        {"is_host_white_board_on", p.is_host_white_board_on},
        {"is_user_white_board_on", p.is_user_white_board_on},
        {"is_host_audio_on", p.is_host_audio_on},
        {"is_host_video_on", p.is_host_video_on},
        {"is_user_audio_on", p.is_user_audio_on},
        {"is_user_video_on", p.is_user_video_on},
        {"is_meeting_code_on", p.is_meeting_code_on},
        {"is_host_invite_device_on", p.is_host_invite_device_on},
        {"is_user_invite_device_on", p.is_user_invite_device_on},
        {"is_host_desktop_share_on", p.is_host_desktop_share_on},
        {"is_user_desktop_share_on", p.is_user_desktop_share_on},
        {"is_have_chat", p.is_have_chat},
        {"is_have_inviting", p.is_have_inviting},
        {"is_host_have_liver", p.is_host_have_liver},
        {"is_user_have_liver", p.is_user_have_liver},
        {"is_host_phone_call_on", p.is_host_phone_call_on},
        {"is_user_phone_call_on", p.is_user_phone_call_on},
        {"force_use_site_params", p.force_use_site_params},
        {"is_remote_control_on", p.is_remote_control_on},
        {"is_auto_avc_mode", p.is_auto_avc_mode},
        {"network_status", p.network_status},
        {"is_show_text", p.is_show_text},
    };
    for (const auto& f : flags)
        v[QStringLiteral("data.") + QLatin1String(f.first)] = shown(f.second);
    const std::pair<const char*, QString> texts[] = {
        {"audio_codec", p.audio_codec},
        {"record_kind", p.record_kind},
        {"resolution", p.resolution},
        {"videoquality_center", p.videoquality_center},
        {"videoquality_gallery", p.videoquality_gallery},
        {"videoquality_thumbnail", p.videoquality_thumbnail},
        {"video_codec", p.video_codec},
    };
    for (const auto& f : texts)
        v[QStringLiteral("data.") + QLatin1String(f.first)] = shown(f.second);
    // The network names carry a dot of their own, so with the prefix they become paths two levels
    // deep, such as data.network_data.loss_scale.
    const std::pair<const char*, int> numbers[] = {
        {"max_bandwidth", p.max_bandwidth},
        {"min_bandwidth", p.min_bandwidth},
        {"singlescreen_maxuser_gallery", p.singlescreen_maxuser_gallery},
        {"frame_rate", p.frame_rate},
        {"room_type", p.room_type},
        {"data_encrypt_type", p.data_encrypt_type},
        {"network_data.sampling_time", p.network_data.sampling_time},
        {"network_data.sampling_count", p.network_data.sampling_count},
        {"network_data.loss_scale", p.network_data.loss_scale},
        {"network_data.signal_level", p.network_data.signal_level},
        {"network_data.packet_loss_ratio", p.network_data.packet_loss_ratio},
    };
    for (const auto& f : numbers)
        v[QStringLiteral("data.") + QLatin1String(f.first)] = shown(f.second);
}

// One answer with the function that parses it and reports its members by path. The two lists at
// the end have defaults, so ordinary rows stop after values, and a row that needs just the second
// has to give an empty first one.
struct OwnValuesRow {
    const char* what;
    const char* body;
    ValuesOf values;
    // Flags that decide whether other fields are read at all; they are not turned over.
    QStringList gates = {};
    // Fields the parser checks but keeps in no member.
    QStringList unseen = {};
};

// The rows hold their functions by value, which lets them be used after the local lambdas here are
// gone. Refusals have rows of their own, because other members are filled then than on success.
std::vector<OwnValuesRow> ownValuesRows()
{
    // Written for the base record and usable for the four envelope answers, since a reference to a
    // derived record binds to it.
    auto baseValues = [](const BaseRespond& r, Values& v) { envelope(r.ret, r.msg, v); };
    // Leaves out msg, because the answer in this row has none and a recorded path without a field
    // is reported as a mistake. The refused sign-in has its own row for that member.
    auto login = [](const LoginRespond& r, Values& v) {
        v[QStringLiteral("ret")] = shown(r.ret);
        v[QStringLiteral("name")] = shown(r.name);
        v[QStringLiteral("room_id")] = shown(r.room_id);
        v[QStringLiteral("room_token")] = shown(r.room_token);
        v[QStringLiteral("session_id")] = shown(r.session_id);
        v[QStringLiteral("check_str")] = shown(r.check_str);
        v[QStringLiteral("user_id")] = shown(r.user_id);
        v[QStringLiteral("site_id")] = shown(r.site_id);
        v[QStringLiteral("is_cluster")] = shown(r.is_cluster);
        v[QStringLiteral("room_servers")] = shown(r.room_servers);
    };
    auto token = [](const RoomToken& r, Values& v) {
        v[QStringLiteral("ret")] = shown(r.ret);
        v[QStringLiteral("name")] = shown(r.name);
        v[QStringLiteral("room_id")] = shown(r.room_id);
        v[QStringLiteral("room_token")] = shown(r.room_token);
        v[QStringLiteral("site_id")] = shown(r.site_id);
        v[QStringLiteral("user_id")] = shown(r.user_id);
        v[QStringLiteral("room_servers")] = shown(r.room_servers);
    };
    // Shared by the two invitation records, which hold the same fields. The InviteDevice row
    // captures this lambda by copy, as the row outlives the function.
    auto invite = [](const InviteStatus& r, Values& v) {
        envelope(r.ret, r.msg, v);
        v[QStringLiteral("call_id")] = shown(r.call_id);
        v[QStringLiteral("user_id")] = shown(r.user_id);
        v[QStringLiteral("status")] = shown(r.status);
    };
    return {
        {"sign-in", R"({"ret":0,"name":"Ann","room_id":"800101","room_token":"tok-r","session_id":"sid-s",)"
                    R"("check_str":"chk-c","user_id":4201,"site_id":7302,"is_cluster":true,"room_servers":["a:1","b:2"]})",
         valuesOf<LoginRespond>(parseLoginRespond, login)},
        {"sign-in refused", R"({"ret":10101,"msg":"bad user"})",
         valuesOf<LoginRespond>(parseLoginRespond, [](const LoginRespond& r, Values& v) { envelope(r.ret, r.msg, v); })},
        {"room token", R"({"ret":0,"name":"name-n","room_id":"room-r","room_token":"token-t","site_id":"site-s",)"
                       R"("user_id":"user-u","room_servers":["srv-a","srv-b"]})",
         valuesOf<RoomToken>(parseRoomToken, token)},
        {"application token", R"({"ret":0,"token":"app-token"})",
         valuesOf<RoomToken>(parseAppToken, [](const RoomToken& r, Values& v) {
             v[QStringLiteral("ret")] = shown(r.ret);
             // The path is the key in the answer, token, and the value comes from room_token, the
             // member this parser uses for it.
             v[QStringLiteral("token")] = shown(r.room_token);
         })},
        {"certificate", R"({"ret":0,"data":"cert-data"})",
         [](const QString& body, Values& v) {
             // Written out by hand because valuesOf needs a record, and this parser fills a plain
             // text. The ret it checks is kept nowhere, so the row lists ret as unseen.
             QString data;
             QString error;
             const bool ok = parseCertificateData(body, &data, &error);
             v[QStringLiteral("data")] = data;
             return ok;
         },
         {},
         {QStringLiteral("ret")}},
        {"update", R"({"ret":0,"last_version":"v4.2","must_upgrade":true,"need_upgrade":false})",
         valuesOf<UpdateInfo>(parseUpdateInfo, [](const UpdateInfo& r, Values& v) {
             v[QStringLiteral("ret")] = shown(r.ret);
             v[QStringLiteral("last_version")] = shown(r.last_version);
             v[QStringLiteral("must_upgrade")] = shown(r.must_upgrade);
             v[QStringLiteral("need_upgrade")] = shown(r.need_upgrade);
         })},
        {"update refused", R"({"ret":31,"msg":"no update"})",
         valuesOf<UpdateInfo>(parseUpdateInfo, [](const UpdateInfo& r, Values& v) { envelope(r.ret, r.msg, v); })},
        {"user's own look", R"({"ret":0,"msg":"m-ok","data":{"company_name":"C-name","company_info":"C-info",)"
                            R"("is_defined":true,"version":"ver-3","setting_list":{"pc_config_file_url":"http://x/cfg"},)"
                            R"("image_list":{"alpha":"a.png","zeta":"z.png"}}})",
         valuesOf<UserDefInfo>(parseUserDefInfo, [](const UserDefInfo& r, Values& v) {
             envelope(r.ret, r.msg, v);
             v[QStringLiteral("data.company_name")] = shown(r.data.company_name);
             v[QStringLiteral("data.company_info")] = shown(r.data.company_info);
             v[QStringLiteral("data.is_defined")] = shown(r.data.is_defined);
             v[QStringLiteral("data.version")] = shown(r.data.version);
             // Recorded under the object's path and not under pc_config_file_url, since the member
             // is a list for the whole object. The test climbs from the field to this path.
             v[QStringLiteral("data.setting_list")] = shown(r.data.setting_list);
             v[QStringLiteral("data.image_list")] = shown(r.data.image_list);
         })},
        {"password check", R"({"ret":10103,"msg":"m-pass"})", valuesOf<PassValidate>(parsePassValidate, baseValues)},
        {"room lock", R"({"ret":10104,"msg":"m-lock"})", valuesOf<RoomLock>(parseRoomLock, baseValues)},
        {"session refresh", R"({"ret":10105,"msg":"m-refresh"})", valuesOf<RefreshSession>(parseRefreshSession, baseValues)},
        {"live ended", R"({"ret":10106,"msg":"m-destroy"})", valuesOf<DestroyLiveRespond>(parseDestroyLiveRespond, baseValues)},
        {"protocol kinds", R"({"ret":0,"msg":"m-bits","enum_bit_data":{"proto_type":{"sip":2,"h323":5}}})",
         valuesOf<EnumBitData>(parseEnumBitData, [](const EnumBitData& r, Values& v) {
             envelope(r.ret, r.msg, v);
             intMap(r.proto_type, QStringLiteral("enum_bit_data.proto_type."), v);
         })},
        {"outside devices", R"({"ret":0,"msg":"m-devs","data":[{"device_type":"type-a","id":11,"site_id":12,"name":"Dev A",)"
                            R"("protocol_type":13},{"device_type":"type-b","id":21,"site_id":22,"name":"Dev B","protocol_type":23}]})",
         valuesOf<OutgoingDevs>(parseOutgoingDevs, [](const OutgoingDevs& r, Values& v) {
             envelope(r.ret, r.msg, v);
             for (int i = 0; i < r.data.size(); ++i) {
                 const QString at = QStringLiteral("data.%1.").arg(i);
                 v[at + QStringLiteral("device_type")] = shown(r.data[i].device_type);
                 v[at + QStringLiteral("id")] = shown(r.data[i].id);
                 v[at + QStringLiteral("site_id")] = shown(r.data[i].site_id);
                 v[at + QStringLiteral("name")] = shown(r.data[i].name);
                 v[at + QStringLiteral("protocol_type")] = shown(r.data[i].protocol_type);
             }
         })},
        {"device invited", R"({"ret":3,"device_id":77})",
         valuesOf<InviteDevRespond>(parseInviteDevRespond, [](const InviteDevRespond& r, Values& v) {
             v[QStringLiteral("ret")] = shown(r.ret);
             v[QStringLiteral("device_id")] = shown(r.device_id);
         })},
        {"live created", R"({"ret":0,"data":{"msg":"inner","id":"live-1","rtmp_url":"rtmp://r/live",)"
                         R"("hls_url":"http://h/live.m3u8","publish_url":"rtmp://p/pub"}})",
         valuesOf<CreateLiveRespond>(parseCreateLiveRespond, [](const CreateLiveRespond& r, Values& v) {
             v[QStringLiteral("ret")] = shown(r.ret);
             v[QStringLiteral("data.msg")] = shown(r.data.msg);
             v[QStringLiteral("data.id")] = shown(r.data.id);
             v[QStringLiteral("data.rtmp_url")] = shown(r.data.rtmp_url);
             v[QStringLiteral("data.hls_url")] = shown(r.data.hls_url);
             v[QStringLiteral("data.publish_url")] = shown(r.data.publish_url);
         })},
        {"live refused", R"({"ret":9,"msg":"top"})",
         valuesOf<CreateLiveRespond>(parseCreateLiveRespond, [](const CreateLiveRespond& r, Values& v) {
             // The outer msg is expected in data.msg, so that member is recorded under the path
             // msg.
             envelope(r.ret, r.data.msg, v);
         })},
        {"default live addresses", R"({"ret":0,"data":{"rtmpurl":"rtmp://r/def","hlsurl":"http://h/def.m3u8","publishurl":"rtmp://p/def"}})",
         valuesOf<GetDefPubUrlRespond>(parseGetDefPubUrlRespond, [](const GetDefPubUrlRespond& r, Values& v) {
             v[QStringLiteral("ret")] = shown(r.ret);
             v[QStringLiteral("data.rtmpurl")] = shown(r.rtmpurl);
             v[QStringLiteral("data.hlsurl")] = shown(r.hlsurl);
             v[QStringLiteral("data.publishurl")] = shown(r.publishurl);
         })},
        {"room's lives", R"({"ret":0,"msg":"m-lives","data":[{"id":"live-1","rtmp_url":"rtmp://r/1","hls_url":"http://h/1.m3u8",)"
                         R"("room_id":"room-1"},{"id":"live-2","rtmp_url":"rtmp://r/2","hls_url":"http://h/2.m3u8","room_id":"room-2"}]})",
         valuesOf<GetRoomLiveRespond>(parseGetRoomLiveRespond, [](const GetRoomLiveRespond& r, Values& v) {
             envelope(r.ret, r.msg, v);
             for (int i = 0; i < r.data.size(); ++i) {
                 const QString at = QStringLiteral("data.%1.").arg(i);
                 v[at + QStringLiteral("id")] = shown(r.data[i].id);
                 v[at + QStringLiteral("rtmp_url")] = shown(r.data[i].rtmp_url);
                 v[at + QStringLiteral("hls_url")] = shown(r.data[i].hls_url);
                 v[at + QStringLiteral("room_id")] = shown(r.data[i].room_id);
             }
         })},
        {"room's lives refused", R"({"ret":10601,"msg":"m-no-lives"})",
         valuesOf<GetRoomLiveRespond>(parseGetRoomLiveRespond, [](const GetRoomLiveRespond& r, Values& v) {
             envelope(r.ret, r.msg, v);
             // The paths cover only fields the answer has, so they can't show that the list stayed
             // empty; that is checked here.
             EXPECT_TRUE(r.data.isEmpty());
         })},
        {"invitations refused", R"({"ret":10602,"msg":"m-no-list"})",
         valuesOf<GetInviteListRespond>(parseGetInviteListRespond, [](const GetInviteListRespond& r, Values& v) {
             envelope(r.ret, r.msg, v);
             EXPECT_TRUE(r.room_list.isEmpty());
         })},
        {"invitations", R"({"ret":0,"msg":"m-list","data":{"room_list":[{"room_id":"room-1","owner_id":"owner-1",)"
                        R"("start_time":1700000001,"end_time":1700003601,"topic":"topic-1","description":"desc-1","host_id":"host-1"},)"
                        R"({"room_id":"room-2","owner_id":"owner-2","start_time":1700000002,"end_time":1700003602,)"
                        R"("topic":"topic-2","description":"desc-2","host_id":"host-2"}]}})",
         valuesOf<GetInviteListRespond>(parseGetInviteListRespond, [](const GetInviteListRespond& r, Values& v) {
             envelope(r.ret, r.msg, v);
             for (int i = 0; i < r.room_list.size(); ++i)
                 meeting(r.room_list[i], QStringLiteral("data.room_list.%1.").arg(i), v);
         })},
        {"invitation state", R"({"ret":4,"msg":"m-state","call_id":"call-c","user_id":"user-u","status":2})",
         valuesOf<InviteStatus>(parseInviteStatus, invite)},
        {"device invitation", R"({"ret":5,"msg":"m-device","call_id":"call-d","user_id":"user-d","status":3})",
         valuesOf<InviteDevice>(parseInviteDevice, [invite](const InviteDevice& r, Values& v) { invite(r, v); })},
        {"invitation kinds", R"({"ret":0,"msg":"m-types","data":{"b":2,"a":1}})",
         valuesOf<InviteTypes>(parseInviteTypes, [](const InviteTypes& r, Values& v) {
             envelope(r.ret, r.msg, v);
             intMap(r.data, QStringLiteral("data."), v);
         })},
        {"host elsewhere", R"({"ret":10503,"msg":"m-host","rest_addr":"http://rest","options":{"is_cluster":true}})",
         valuesOf<IsHostInRoom>(parseIsHostInRoom, [](const IsHostInRoom& r, Values& v) {
             envelope(r.ret, r.msg, v);
             v[QStringLiteral("rest_addr")] = shown(r.rest_addr);
             // The member holds JSON text, so it is parsed again and the flag inside is compared.
             // When the test turns the flag over, the text has to follow.
             v[QStringLiteral("options.is_cluster")] =
                 shownJson(QJsonDocument::fromJson(r.is_cluster.toUtf8()).object().value(QStringLiteral("is_cluster")));
         })},
        {"room parameters",
         kParamsAnswer,
         valuesOf<ParamInfo>(parseParamInfo, paramMembers), {QStringLiteral("data.network_status")}},
    };
}

}  // namespace

// Works in both directions: each field must be shown by a member with the right value, and each
// recorded member must belong to a field. The values differ within an answer, so a parser that put
// name into room_id would show the wrong text instead of passing by chance.
TEST(AnswerFields, EveryFieldLandsInItsOwnMember)
{
    for (const OwnValuesRow& row : ownValuesRows()) {
        SCOPED_TRACE(row.what);
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray(row.body)).object();
        // Text that does not parse gives an empty object, with no paths and hence nothing to
        // check, so the row would pass unnoticed.
        ASSERT_FALSE(answer.isEmpty()) << "the row's answer is not JSON";
        QStringList paths;
        leaves(answer, QString(), paths);
        // The table's own promise: no two values (flags aside) are alike.
        QMap<QString, QString> pathOf;
        for (const QString& path : paths) {
            const QJsonValue v = valueAt(answer, path);
            // Flags have just two values and can't be told apart this way; turning them over one
            // at a time does that job.
            if (v.isBool())
                continue;
            // A list of texts is compared as one joined value, so two lists may share an element
            // but not their whole content.
            EXPECT_FALSE(pathOf.contains(shownJson(v)))
                << path.toStdString() << " has the value of " << pathOf.value(shownJson(v)).toStdString();
            pathOf[shownJson(v)] = path;
        }
        // The answer as it stands, then with each flag turned over.
        std::vector<QJsonObject> answers{answer};
        // An answer with n flags that are not gates leads to n + 1 bodies. The room parameters
        // have 32 flags with network_status as the gate, so 31 are turned over and 32 bodies are
        // parsed. Turning the gate over would stop the network figures from being read, and their
        // members would rightly not match.
        for (const QString& path : paths)
            if (valueAt(answer, path).isBool() && !row.gates.contains(path))
                answers.push_back(edited(answer, path.split(QLatin1Char('.')), QJsonValue(!valueAt(answer, path).toBool()))
                                      .toObject());
        for (const QJsonObject& body : answers) {
            SCOPED_TRACE(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
            // Starts empty for each body, so a path recorded for an earlier one can't hide that it
            // is missing now.
            Values seen;
            EXPECT_TRUE(row.values(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)), seen));
            for (const QString& path : paths) {
                if (row.unseen.contains(path))
                    continue;
                // A list, or an object of texts, is one member: its path or one above it.
                QString member = path;
                // Drops the last step until a recorded path is found or no dot is left.
                // data.image_list.alpha is not recorded, so the search goes up to data.image_list,
                // and the whole object is then compared as a.png,z.png.
                while (!seen.contains(member) && member.contains(QLatin1Char('.')))
                    member = member.left(member.lastIndexOf(QLatin1Char('.')));
                ASSERT_TRUE(seen.contains(member)) << "no member shows " << path.toStdString();
                // The expected value is taken from the body just parsed and not from the original
                // answer, because a flag may have been turned over. Both sides become std::string
                // so that a failure prints readable text.
                EXPECT_EQ(seen.value(member).toStdString(), shownJson(valueAt(body, member)).toStdString())
                    << member.toStdString();
            }
            // The reverse check. A path recorded by the row but absent from the body points to a
            // misspelt name in the table or to an entry the parser invented.
            for (auto it = seen.begin(); it != seen.end(); ++it)
                EXPECT_FALSE(valueAt(body, it.key()).isUndefined()) << it.key().toStdString() << " has no field in the answer";
        }
    }
}
