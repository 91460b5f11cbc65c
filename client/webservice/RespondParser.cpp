// The answer parsers. Each answer kind is a table of its fields (key, type, mode, record member)
// read by jsonfields::readFields; the code around a table keeps only what differs between kinds:
// what a body that is not JSON gives, whether a refusal's text is read, and the nested parts.
#include "RespondParser.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "JsonFields.h"
#include "ServiceCodes.h"

using jsonfields::Field;
using jsonfields::Mode;
using jsonfields::Read;
using jsonfields::Reader;
using jsonfields::Type;
using jsonfields::readFields;
using jsonfields::setError;

namespace {

using jsonfields::kRetAccepted;

// What a parser returns for a body that is not a JSON object. The kinds differ and their callers
// rely on it: most answers count as read and leave the record unfilled (ret -1), the list
// answers fail without a text, sign-in and token answers fail with a text of their own.
constexpr bool kNotJsonLeavesRecord = true;
constexpr bool kNotJsonFails = false;

bool failWith(QString* error, const QString& text)
{
    setError(error, text);
    return false;
}

// An answer's body opened as its root object, with a reader of the root's fields.
class Answer {
public:
    Answer(const QString& body, QString* error) : m_isObject(jsonfields::parseObject(body, m_root)), m_reader(m_root, error) {}
    // The reader refers to this object's root.
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    bool isObject() const { return m_isObject; }
    Reader& root() { return m_reader; }

private:
    Json::Value m_root;
    bool m_isObject;
    Reader m_reader;
};

// ret and msg, both required, as every envelope-only answer has them.
template <typename Rec>
const Field<Rec> kEnvelopeFields[] = {
    {"ret", Type::Integer, Mode::Required, &Rec::ret},
    {"msg", Type::Text, Mode::Required, &Rec::msg},
};

enum class Outcome { Failed, Refused, Accepted };

// ret (required); for a refusal its msg (required) goes to refusalMsg. Refused and Failed end the
// parser (true and false); Accepted goes on to the answer's data.
Outcome readRet(Reader& r, int& ret, QString& refusalMsg)
{
    if (r.integer("ret", Mode::Required, ret) == Read::Failed)
        return Outcome::Failed;
    if (ret == kRetAccepted)
        return Outcome::Accepted;
    return r.text("msg", Mode::Required, refusalMsg) == Read::Failed ? Outcome::Failed : Outcome::Refused;
}

// The parser's result when readRet did not accept.
bool endOf(Outcome outcome)
{
    return outcome == Outcome::Refused;
}

std::mutex g_sinkMutex;
std::function<void(bool)> g_clusterSink;  // guarded by g_sinkMutex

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
template <typename Rec>
bool parseEnvelope(const QString& body, Rec* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    return readFields(answer.root(), kEnvelopeFields<Rec>, *rec);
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

// Every element of an array read by one field table and appended to out; an element that fails
// ends the read with the elements before it kept. A null element is appended as a default Item
// when nullIsDefault, and otherwise read like any element (its required fields then fail).
template <typename Item, std::size_t N>
bool readArray(const Json::Value& array, const Field<Item> (&fields)[N], QVector<Item>& out, QString* error,
               bool nullIsDefault = false)
{
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        Item item;
        const Json::Value& element = array[i];
        if (!(nullIsDefault && element.isNull())) {
            Reader e(element, error);
            if (!readFields(e, fields, item))
                return false;
        }
        out.append(item);
    }
    return true;
}

const QString kLiveDataError = QStringLiteral("获取直播信息，无法解析data字段");

const Field<LoginRespond> kLoginFields[] = {
    {"name", Type::Text, Mode::Required, &LoginRespond::name},
    {"room_id", Type::Text, Mode::Required, &LoginRespond::room_id},
    {"room_token", Type::Text, Mode::Required, &LoginRespond::room_token},
    {"session_id", Type::Text, Mode::Required, &LoginRespond::session_id},
    {"check_str", Type::Text, Mode::Required, &LoginRespond::check_str},
    {"user_id", Type::Decimal, Mode::Required, &LoginRespond::user_id},
    {"site_id", Type::Decimal, Mode::Required, &LoginRespond::site_id},
    {"is_cluster", Type::Boolean, Mode::Optional, &LoginRespond::is_cluster},
};

const Field<RoomToken> kRoomTokenFields[] = {
    {"name", Type::Text, Mode::Required, &RoomToken::name},
    {"room_id", Type::Text, Mode::Required, &RoomToken::room_id},
    {"room_token", Type::Text, Mode::Required, &RoomToken::room_token},
    {"site_id", Type::Text, Mode::Required, &RoomToken::site_id},
    {"user_id", Type::Text, Mode::Required, &RoomToken::user_id},
    {"room_servers", Type::TextList, Mode::Optional, &RoomToken::room_servers},
};

const Field<RoomToken> kAppTokenFields[] = {
    {"token", Type::Text, Mode::Required, &RoomToken::room_token},
};

const Field<UpdateInfo> kUpdateFields[] = {
    {"last_version", Type::Text, Mode::Required, &UpdateInfo::last_version},
    {"must_upgrade", Type::Boolean, Mode::Required, &UpdateInfo::must_upgrade},
    {"need_upgrade", Type::Boolean, Mode::Required, &UpdateInfo::need_upgrade},
};

const Field<UserDefData> kUserDefTexts[] = {
    {"company_name", Type::Text, Mode::Unchecked, &UserDefData::company_name},
    {"company_info", Type::Text, Mode::Unchecked, &UserDefData::company_info},
};

const Field<DevItem> kDevItemFields[] = {
    {"device_type", Type::Text, Mode::Required, &DevItem::device_type},
    {"id", Type::Decimal, Mode::Required, &DevItem::id},
    {"site_id", Type::Decimal, Mode::Required, &DevItem::site_id},
    {"name", Type::Text, Mode::Required, &DevItem::name},
    {"protocol_type", Type::Integer, Mode::Required, &DevItem::protocol_type},
};

const Field<InviteDevRespond> kInviteDevFields[] = {
    {"ret", Type::Integer, Mode::Required, &InviteDevRespond::ret},
    {"device_id", Type::Decimal, Mode::Required, &InviteDevRespond::device_id},
};

const Field<CreateLiveData> kCreateLiveFields[] = {
    {"msg", Type::Text, Mode::Required, &CreateLiveData::msg},
    {"id", Type::Text, Mode::Required, &CreateLiveData::id},
    {"rtmp_url", Type::Text, Mode::Required, &CreateLiveData::rtmp_url},
    {"hls_url", Type::Text, Mode::Required, &CreateLiveData::hls_url},
    {"publish_url", Type::Text, Mode::Required, &CreateLiveData::publish_url},
};

const Field<GetDefPubUrlRespond> kDefPubUrlFields[] = {
    {"rtmpurl", Type::Text, Mode::Required, &GetDefPubUrlRespond::rtmpurl},
    {"hlsurl", Type::Text, Mode::Required, &GetDefPubUrlRespond::hlsurl},
    {"publishurl", Type::Text, Mode::Required, &GetDefPubUrlRespond::publishurl},
};

const Field<RoomLiveInfo> kRoomLiveFields[] = {
    {"id", Type::Text, Mode::Required, &RoomLiveInfo::id},
    {"rtmp_url", Type::Text, Mode::Required, &RoomLiveInfo::rtmp_url},
    {"hls_url", Type::Text, Mode::Required, &RoomLiveInfo::hls_url},
    {"room_id", Type::Text, Mode::Required, &RoomLiveInfo::room_id},
};

const Field<InviteMeetingInfo> kMeetingFields[] = {
    {"room_id", Type::Text, Mode::Required, &InviteMeetingInfo::room_id},
    {"owner_id", Type::Text, Mode::Required, &InviteMeetingInfo::owner_id},
    {"start_time", Type::Time, Mode::Required, &InviteMeetingInfo::start_time},
    {"end_time", Type::Time, Mode::Required, &InviteMeetingInfo::end_time},
    {"topic", Type::Text, Mode::Required, &InviteMeetingInfo::topic},
    {"description", Type::Text, Mode::Required, &InviteMeetingInfo::description},
    {"host_id", Type::Text, Mode::Required, &InviteMeetingInfo::host_id},
};

const Field<InviteStatus> kInviteStateFields[] = {
    {"ret", Type::Integer, Mode::Optional, &InviteStatus::ret},
    {"msg", Type::Text, Mode::Optional, &InviteStatus::msg},
    {"call_id", Type::Text, Mode::Optional, &InviteStatus::call_id},
    {"user_id", Type::Text, Mode::Optional, &InviteStatus::user_id},
    {"status", Type::Integer, Mode::Optional, &InviteStatus::status},
};

}  // namespace

void setLoginClusterSink(std::function<void(bool)> sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_clusterSink = std::move(sink);
}

bool parseLoginRespond(QString body, LoginRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return failWith(error, QStringLiteral("解析logindata失败"));
    Reader& r = answer.root();
    const Outcome outcome = readRet(r, rec->ret, rec->msg);
    if (outcome != Outcome::Accepted)
        return endOf(outcome);
    if (!readFields(r, kLoginFields, *rec))
        return false;
    // Handed over before the list of servers is read: a broken list still fails the sign-in,
    // but the profile has the flag the service sent.
    handClusterFlag(rec->is_cluster);
    READ_OR_FAIL(r.textList("room_servers", Mode::Optional, rec->room_servers));
    return true;
}

bool parseIsHostInRoom(QString body, IsHostInRoom* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return failWith(error, QStringLiteral("解析hostinroom失败"));
    Reader& r = answer.root();
    READ_OR_FAIL(r.integer("ret", Mode::Unchecked, rec->ret));
    READ_OR_FAIL(r.text("msg", Mode::Unchecked, rec->msg));
    if (rec->ret != servicecode::kRoomElsewhere)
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

namespace {
// Both token answers: ret (required), and only for an accepted request the given fields.
template <std::size_t N>
bool parseTokenAnswer(const QString& body, RoomToken* rec, QString* error, const Field<RoomToken> (&fields)[N])
{
    Answer answer(body, error);
    if (!answer.isObject())
        return failWith(error, QStringLiteral("解析roomtoken失败"));
    Reader& r = answer.root();
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != kRetAccepted)
        return true;
    return readFields(r, fields, *rec);
}
}  // namespace

bool parseRoomToken(QString body, RoomToken* rec, QString* error)
{
    return parseTokenAnswer(body, rec, error, kRoomTokenFields);
}

bool parseAppToken(QString body, RoomToken* rec, QString* error)
{
    return parseTokenAnswer(body, rec, error, kAppTokenFields);
}

bool parseCertificateData(QString body, QString* data, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return failWith(error, QStringLiteral("解析certificate失败"));
    Reader& r = answer.root();
    int ret = -1;
    QString msg;
    const Outcome outcome = readRet(r, ret, msg);
    if (outcome == Outcome::Failed)
        return false;
    // A refusal fails here, its text as the error.
    if (outcome == Outcome::Refused)
        return failWith(error, msg);
    READ_OR_FAIL(r.text("data", Mode::Required, *data));
    return true;
}

bool parseUpdateInfo(QString body, UpdateInfo* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Reader& r = answer.root();
    const Outcome outcome = readRet(r, rec->ret, rec->msg);
    if (outcome != Outcome::Accepted)
        return endOf(outcome);
    return readFields(r, kUpdateFields, *rec);
}

bool parseUserDefInfo(QString body, UserDefInfo* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Reader& r = answer.root();
    READ_OR_FAIL(r.integer("ret", Mode::Unchecked, rec->ret));
    if (rec->ret != kRetAccepted)
        return false;
    READ_OR_FAIL(r.text("msg", Mode::Unchecked, rec->msg));
    Json::Value data;
    READ_OR_FAIL(r.child("data", Mode::Unchecked, data));
    Reader d(data, error);
    if (!readFields(d, kUserDefTexts, rec->data))
        return false;
    // is_defined comes as a flag or as the text of a number ("0" is false).
    Json::Value defined;
    if (data.isObject() && data.isMember("is_defined"))
        defined = data["is_defined"];
    if (defined.isString()) {
        rec->data.is_defined = std::atoi(defined.asCString()) != 0;
    } else if (!jsonfields::toBool(defined, rec->data.is_defined)) {
        return failWith(error, jsonfields::wrongTypeText(QStringLiteral("is_defined")));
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
            if (!jsonfields::toText(v, url))
                return failWith(error, jsonfields::wrongTypeText(QString::fromStdString(name)));
            rec->data.image_list.append(url);
        }
    }
    return true;
}

namespace {
// The device answers: ret (required); only for an accepted request msg (required) and then the
// data member, which must be there (absentText otherwise). False with result set ends the parser.
template <typename Rec>
bool openDeviceAnswer(Reader& r, Rec* rec, const char* dataKey, const QString& absentText, bool wantArray,
                      Json::Value& data, bool& result)
{
    result = false;
    READ_OR_FAIL(r.integer("ret", Mode::Required, rec->ret));
    if (rec->ret != kRetAccepted) {
        result = true;
        return false;
    }
    READ_OR_FAIL(r.text("msg", Mode::Required, rec->msg));
    return r.requiredChild(dataKey, data, absentText, wantArray) != Read::Failed;
}
}  // namespace

bool parseEnumBitData(QString body, EnumBitData* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Json::Value bits;
    bool result = false;
    if (!openDeviceAnswer(answer.root(), rec, "enum_bit_data", QStringLiteral("无法解析enum_bit_data字段"), false, bits, result))
        return result;
    Json::Value protoType;
    READ_OR_FAIL(Reader(bits, error).child("proto_type", Mode::Optional, protoType));
    return readIntMap(protoType, "proto_type", rec->proto_type, error);
}

bool parseOutgoingDevs(QString body, OutgoingDevs* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Json::Value data;
    bool result = false;
    if (!openDeviceAnswer(answer.root(), rec, "data", QStringLiteral("获取外部设备，无法解析data字段"), true, data, result))
        return result;
    return readArray(data, kDevItemFields, rec->data, error, true);
}

bool parseInviteDevRespond(QString body, InviteDevRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    return readFields(answer.root(), kInviteDevFields, *rec);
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

namespace {
// The live answers: ret (required), a refusal's msg (required) into refusalMsg, and for an
// accepted request the object data, which must be there.
bool openLiveAnswer(Reader& r, int& ret, QString& refusalMsg, Json::Value& data, bool& result)
{
    const Outcome outcome = readRet(r, ret, refusalMsg);
    if (outcome != Outcome::Accepted) {
        result = endOf(outcome);
        return false;
    }
    result = false;
    return r.requiredChild("data", data, kLiveDataError) != Read::Failed;
}
}  // namespace

bool parseCreateLiveRespond(QString body, CreateLiveRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Json::Value data;
    bool result = false;
    if (!openLiveAnswer(answer.root(), rec->ret, rec->data.msg, data, result))
        return result;
    Reader d(data, error);
    return readFields(d, kCreateLiveFields, rec->data);
}

bool parseGetDefPubUrlRespond(QString body, GetDefPubUrlRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonLeavesRecord;
    Json::Value data;
    bool result = false;
    if (!openLiveAnswer(answer.root(), rec->ret, rec->msg, data, result))
        return result;
    Reader d(data, error);
    return readFields(d, kDefPubUrlFields, *rec);
}

namespace {
// The list answers: ret and msg (required), and for an accepted request the member data, which
// must be there. False with *result set ends the parser.
template <typename Rec>
bool openListAnswer(Reader& r, Rec* rec, bool wantArray, Json::Value& data, bool& result)
{
    result = false;
    if (!readFields(r, kEnvelopeFields<Rec>, *rec))
        return false;
    if (rec->ret != kRetAccepted) {
        result = true;
        return false;
    }
    return r.requiredChild("data", data, QString(), wantArray) != Read::Failed;
}
}  // namespace

bool parseGetRoomLiveRespond(QString body, GetRoomLiveRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonFails;
    Json::Value data;
    bool result = false;
    if (!openListAnswer(answer.root(), rec, true, data, result))
        return result;
    return readArray(data, kRoomLiveFields, rec->data, error);
}

bool parseGetInviteListRespond(QString body, GetInviteListRespond* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonFails;
    Json::Value data;
    bool result = false;
    if (!openListAnswer(answer.root(), rec, false, data, result))
        return result;
    Json::Value list;
    READ_OR_FAIL(Reader(data, error).child("room_list", Mode::Optional, list, true));
    return readArray(list, kMeetingFields, rec->room_list, error);
}

namespace {
bool parseInviteState(const QString& body, InviteStatus* rec, QString* error)
{
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonFails;
    return readFields(answer.root(), kInviteStateFields, *rec);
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
    Answer answer(body, error);
    if (!answer.isObject())
        return kNotJsonFails;
    Reader& r = answer.root();
    if (!readFields(r, kEnvelopeFields<InviteTypes>, *rec))
        return false;
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QString()));
    return readIntMap(data, "data", rec->data, error);
}
