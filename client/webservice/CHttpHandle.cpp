#include "CHttpHandle.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QMutexLocker>
#include <QSettings>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>
#include <json/json.h>

#include "JsonFields.h"
#include "LogRedact.h"
#include "RespondParser.h"
#include "RsaCrypt.h"
#include "LogLine.h"

namespace {

const char kCertificateMarker[] = "$$OVK$$";
const int kCertificateMarkerLength = 7;
static_assert(CHttpHandle::kRelogin == 1008 && CHttpHandle::kDefPubUrl == 1025, "the kinds are the service's numbers");
const int kFirstKind = CHttpHandle::kLogin;
const int kLastKind = CHttpHandle::kDefPubUrl;

// Each kind has its own user attribute on the request, counted from QNetworkRequest::User.
QNetworkRequest::Attribute kindAttribute(int kind)
{
    return static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + (kind - (kFirstKind - 1)));
}

// RFC 3986: everything but letters, digits and "-._~" is escaped, so "&", "=", "#" and "+" in a
// value can not change the query.
QString encodeValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

// In a builder: an empty site address is refused, nothing sent, with the builder's own
// "url is empty" log line.
#define REFUSE_EMPTY_URL(url)              \
    do {                                   \
        if ((url).isEmpty()) {             \
            LOG_LINE << "url is empty";    \
            return;                        \
        }                                  \
    } while (0)

namespace {

// A sign-in request the builder refuses is never sent, so no reply would answer it, and the
// sign-in waiting for that answer would wait for good: it is answered as unreachable instead.
void answerUnsentSignIn(CHttpHandle* handle, int kind)
{
    LoginRespond unsent;
    unsent.ret = QNetworkReply::HostNotFoundError;
    if (kind == CHttpHandle::kRelogin)
        emit handle->sig_relogin_token(false, unsent);
    else
        emit handle->sig_http_login_respond(false, unsent);
}

}  // namespace

QNetworkReply* MyNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    for (int kind = kFirstKind; kind <= kLastKind; ++kind) {
        const QVariant value = request.attribute(kindAttribute(kind));
        if (value.isValid()) {
            reply->setProperty("requestKind", value);
            break;
        }
    }
    return reply;
}

CHttpHandle::Config CHttpHandle::defaultConfig()
{
    Config config;
    // The demo web service's public key and the client's private key; the settings file can
    // replace both (they are provisioned together with the service).
    config.servicePublicKey = QStringLiteral(
        "-----BEGIN PUBLIC KEY-----\n"
        "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC2dkbvufyfxOE1S6mLF6qDCGJj\n"
        "tgqRnHgBLwNfHwdYCdWxxAwzEoi6OD9r4AnUjsRAnCtHs+H2pMM7lFqquXctiqHk\n"
        "Z++8jG1sgt1NNRhOsjhC+tk5sXHXEavTN8Xfb7vrfGMARTsTWLAv9FSBaEpOEdz9\n"
        "eDlo2hpsB3o38/zfaQIDAQAB\n"
        "-----END PUBLIC KEY-----\n");
    config.clientPrivateKey = QStringLiteral(
        "-----BEGIN RSA PRIVATE KEY-----\n"
        "MIICXQIBAAKBgQD475qcT7JizR8dIspxH1WnEiupearE6eDTASg+TlsNycYhsH4X\n"
        "/hVvgb/w/IWMXuBcIBHlXQKYaJT9OgR54kyoUwWVHYxZihSpRsp7RErqfPGzht+G\n"
        "2gR0tYg2c287ltGK688ESHiPSBX8N41NgP9M7v2iLKqmuTIflGksxZ5FQQIDAQAB\n"
        "AoGBAMZdL+fE/hIK//MYqRaxcHBcY1x97h1RfOzHLElR6O64zWBFIoV925jqXIfs\n"
        "wYKUi9X9XCVYE1xdYfPTSoPRV2DryPEgxr+DPHX+7efMGD1B/EtoI0NBtNwV2St8\n"
        "s0/f9/y2yyAz2/hwChcOeIhRUZlmgtrS3qxVFX4wDSGG3iwBAkEA/n8nUxlEb7Dn\n"
        "7TWnpQ+OR1EFpI5yjd3tWre+oE2SOTVarHIQEhgizWq0U9aRLec0JPu6aqvSBUS/\n"
        "yRdPkxQvYQJBAPpoCp0j9PrhH8p+6nIqx5uE4LTYzPA7Q/Pyx+K+2lr8+eeHZByX\n"
        "S7+EDdnw7dEDfC1+TtlvQ26AE5+Yx3x5QeECQQDUYv9JfUu8vnE/aEipGqtNXxOL\n"
        "egml1XCxBakDlNkT/y/VvDcnMpdQwN0PHoD4QvwkZSP0w8G4/d/kDR0ujGjhAkAB\n"
        "tD+OPjZmlq2etSpnSH8/QbI9yNPsNpsJx/cwRdg6kkopFzTJNQZg8Uce2pLjv0BT\n"
        "Fu72b9lnoRuBFIsW/8RBAkAt6xsAKHzODoZeR0WonnxxzfGBmKJ3D5X8PbU1Qo2h\n"
        "5mpKQYFn4eIOOWWgcCl0TdNc5hGvO2B7/rJmGBPQPPMt\n"
        "-----END RSA PRIVATE KEY-----\n");
    config.accessKey = QStringLiteral("plix_wanbur");
    config.secretKey = QStringLiteral("plix_hurdol");
    return config;
}

CHttpHandle::Config CHttpHandle::configFromSettings(const QString& iniPath, const QString& appDir)
{
    Config config = defaultConfig();
    QSettings settings(iniPath, QSettings::IniFormat);
    auto text = [&settings](const char* key, QString& field) {
        const QString value = settings.value(QStringLiteral("setting/") + QLatin1String(key)).toString();
        if (!value.isEmpty())
            field = value;
    };
    text("servicePublicKey", config.servicePublicKey);
    text("clientPrivateKey", config.clientPrivateKey);
    text("certAccessKey", config.accessKey);
    text("certSecretKey", config.secretKey);
    const QString caFile = settings.value(QStringLiteral("setting/caCertificates")).toString();
    if (!caFile.isEmpty()) {
        const QString path = QDir::isAbsolutePath(caFile) ? caFile : QDir(appDir).filePath(caFile);
        config.caCertificates = QSslCertificate::fromPath(path, QSsl::Pem);
    }
    bool ok = false;
    const int timeout = settings.value(QStringLiteral("setting/requestTimeoutMs")).toInt(&ok);
    if (ok && timeout > 0)
        config.timeoutMs = timeout;
    return config;
}

CHttpHandle* CHttpHandle::Instance()
{
    static CHttpHandle* instance = new CHttpHandle();
    return instance;
}

CHttpHandle::CHttpHandle(QObject* parent) : QObject(parent), m_config(defaultConfig())
{
    registerRespondMetaTypes();
    createManager();
}

CHttpHandle::~CHttpHandle() = default;

void CHttpHandle::setConfig(const Config& config)
{
    QMutexLocker lock(&m_mutex);
    m_config = config;
}

CHttpHandle::Config CHttpHandle::config() const
{
    QMutexLocker lock(&m_mutex);
    return m_config;
}

void CHttpHandle::setProfileSource(std::function<QString()> token, std::function<bool()> usePostRequest)
{
    QMutexLocker lock(&m_mutex);
    m_tokenSource = std::move(token);
    m_usePostSource = std::move(usePostRequest);
}

QString CHttpHandle::profileToken() const
{
    std::function<QString()> source;
    {
        QMutexLocker lock(&m_mutex);
        source = m_tokenSource;
    }
    return source ? source() : QString();
}

bool CHttpHandle::profileUsePost() const
{
    std::function<bool()> source;
    {
        QMutexLocker lock(&m_mutex);
        source = m_usePostSource;
    }
    return source ? source() : true;
}

void CHttpHandle::setReqType(int kind)
{
    m_reqType = kind;
}

void CHttpHandle::createManager()
{
    m_manager = new MyNetworkAccessManager(this);
    connect(m_manager, &QNetworkAccessManager::finished, this, &CHttpHandle::slot_finished);
}

void CHttpHandle::retireManager()
{
    // The next request starts on a fresh manager with empty connection and authentication
    // caches. The old one keeps delivering the replies it still has in flight (clearing its
    // caches would cancel them) and goes once the last of them has been answered.
    MyNetworkAccessManager* old = m_manager;
    createManager();
    if (m_inFlight.value(old, 0) <= 0) {
        m_inFlight.remove(old);
        old->deleteLater();
    } else {
        m_retired.append(old);
    }
}

void CHttpHandle::SetSslConfig(QNetworkRequest& request)
{
    // Peers are verified against the system's CAs and the configured ones.
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::SecureProtocols);
    const QList<QSslCertificate> extra = config().caCertificates;
    if (!extra.isEmpty()) {
        QList<QSslCertificate> cas = ssl.caCertificates();
        cas.append(extra);
        ssl.setCaCertificates(cas);
    }
    request.setSslConfiguration(ssl);
}

QNetworkRequest CHttpHandle::makeRequest(const QString& url, const QString& path, const Query& query, int kind)
{
    QUrl target(url + path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QStringList pairs;
        for (const auto& item : query)
            pairs.append(item.first + QLatin1Char('=') + encodeValue(item.second));
        target.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    QNetworkRequest request(target);
    SetSslConfig(request);
    request.setAttribute(kindAttribute(kind), kind);
    request.setTransferTimeout(config().timeoutMs);
    return request;
}

void CHttpHandle::track(QNetworkReply* reply)
{
    ++m_inFlight[reply->manager()];
    // The transfer time-out covers a silent peer; this one a peer that trickles. Either way the
    // reply ends cancelled and its caller hears back.
    QTimer::singleShot(config().timeoutMs, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

void CHttpHandle::sendGet(const QNetworkRequest& request)
{
    track(m_manager->get(request));
}

void CHttpHandle::sendPost(QNetworkRequest request, const QByteArray& body)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded;charset=UTF-8"));
    track(m_manager->post(request, body));
}

// ---- request slots and builders ------------------------------------------------------------

void CHttpHandle::http_login_request(QString user, QString pwd, QString url)
{
    setReqType(kLogin);
    requestLogin(user, pwd, url);
}

void CHttpHandle::http_relogin_request(QString user, QString pwd, QString url)
{
    setReqType(kRelogin);
    requestLogin(user, pwd, url);
}

void CHttpHandle::requestLogin(QString user, QString pwd, QString url)
{
    LOG_LINE << "login request,site=" << url << ",user=" << user;
    if (url.isEmpty()) {
        LOG_LINE << "url is empty";
        answerUnsentSignIn(this, m_reqType);
        return;
    }
    if (user.size() > 50) {
        LOG_LINE << "invalid :user length > 50";
        answerUnsentSignIn(this, m_reqType);
        return;
    }
    if (pwd.size() > 50) {
        LOG_LINE << "invalid :pwd length > 50";
        answerUnsentSignIn(this, m_reqType);
        return;
    }
    if (url.endsWith(QLatin1Char('/')) || url.endsWith(QLatin1Char('\\')))
        url.chop(1);
    const bool usePost = profileUsePost();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(pwd.toUtf8(), QCryptographicHash::Md5).toHex());
    const QString publicKey = config().servicePublicKey;
    RsaCrypt rsa;
    const QString encUser = rsa.pubEncrypt(user, publicKey);
    const QString encPwd = rsa.pubEncrypt(digest, publicKey);
    LOG_LINE << "before:" << secretForLog(encUser) << "," << secretForLog(encPwd);
    const int kind = m_reqType;
    if (usePost) {
        QNetworkRequest request = makeRequest(url, QStringLiteral("/ovk2api/v1/auth/login"), {}, kind);
        const QString body = QStringLiteral("email=") + encodeValue(encUser) + QStringLiteral("&password=") + encodeValue(encPwd);
        sendPost(request, body.toUtf8());
    } else {
        sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/auth/login"),
                            {{QStringLiteral("email"), encUser}, {QStringLiteral("password"), encPwd}}, kind));
    }
}

bool CHttpHandle::requestParams(QString url, QString roomId, bool check_master, QString seesion_id, bool isLgoin, QString token)
{
    if (url.isEmpty() || roomId.isEmpty()) {
        LOG_LINE << "requestParams url , roomid is empty";
        return false;
    }
    const int kind = isLgoin ? kParamsAtSignIn : kParams;
    setReqType(kind);
    Query query{{QStringLiteral("room_id"), roomId},
                {QStringLiteral("check_have_host"), check_master ? QStringLiteral("true") : QStringLiteral("false")}};
    if (!seesion_id.isEmpty())
        query.append({QStringLiteral("session_id"), seesion_id});
    // With the session goes the room token this client holds: the service ties that token, and
    // no other asked from the same address, to the session (a service that does not read it
    // ignores it).
    if (token.isEmpty() && !seesion_id.isEmpty())
        token = profileToken();
    if (!token.isEmpty())
        query.append({QStringLiteral("token"), token});
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/room/get_room_params"), query, kind));
    return true;
}

bool CHttpHandle::requestCertificate(QString url, QString roomId, QString name)
{
    if (url.isEmpty() || roomId.isEmpty() || name.isEmpty()) {
        LOG_LINE << "requestCertificate url , roomid or name is empty";
        return false;
    }
    setReqType(kCertificate);
    const Config cfg = config();
    const qint64 seconds = QDateTime::currentMSecsSinceEpoch() / 1000;
    const QString plain = QStringLiteral("{\"access_key\":%1,\"secret_key\":%2,\"timestamp\":%3}")
                              .arg(QString::fromStdString(Json::valueToQuotedString(cfg.accessKey.toUtf8().constData())),
                                   QString::fromStdString(Json::valueToQuotedString(cfg.secretKey.toUtf8().constData())))
                              .arg(seconds);
    const QString encrypted = RsaCrypt().pubEncrypt(plain, cfg.servicePublicKey);
    QNetworkRequest request = makeRequest(url, QStringLiteral("/ovk2api/v1/certificate/get"), {}, kCertificate);
    sendPost(request, (QStringLiteral("data=") + encodeValue(encrypted)).toUtf8());
    return true;
}

bool CHttpHandle::requestGetToken(QString url, QString ac_key, QString se_key)
{
    if (url.isEmpty() || ac_key.isEmpty() || se_key.isEmpty()) {
        LOG_LINE << "requestGetToken key is null";
        return false;
    }
    setReqType(kAppToken);
    sendGet(makeRequest(url, QStringLiteral("/sdkapi/v2/app/get_token"),
                        {{QStringLiteral("access_key"), ac_key}, {QStringLiteral("secret_key"), se_key}}, kAppToken));
    return true;
}

bool CHttpHandle::requestRoomToken(QString url, QString roomId, QString name)
{
    if (url.isEmpty() || roomId.isEmpty() || name.isEmpty()) {
        LOG_LINE << "requestRoomToken url , roomid or name is empty";
        return false;
    }
    setReqType(kRoomToken);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                        {{QStringLiteral("room_id"), roomId}, {QStringLiteral("name"), name}}, kRoomToken));
    return true;
}

void CHttpHandle::http_check_update_request(QString sel_version, QString site_id, QString app_scheme, QString url)
{
    setReqType(kCheckUpdate);
    requestUpdate(sel_version, site_id, app_scheme, url);
}

void CHttpHandle::requestUpdate(QString sel_version, QString site_id, QString app_scheme, QString url)
{
    LOG_LINE << "check update request,site=" << url << ",site_id=" << site_id << "app_scheme" << app_scheme;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/system/get_version"),
                        {{QStringLiteral("self_version"), sel_version},
                         {QStringLiteral("client_type"), QStringLiteral("pc")},
                         {QStringLiteral("site_id"), site_id},
                         {QStringLiteral("app_scheme"), app_scheme}},
                        kCheckUpdate));
    LOG_LINE << "requestUpdate end";
}

void CHttpHandle::http_define_info_request(QString url, QString sel_version, QString site_id, quint32 timestamp)
{
    setReqType(kUserDefine);
    requestDefineInfo(url, sel_version, site_id, timestamp);
}

void CHttpHandle::requestDefineInfo(QString url, QString sel_version, QString site_id, quint32 timestamp)
{
    LOG_LINE << "get user define info request,site=" << url << ",site_id=" << site_id << "timestamp:" << timestamp;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/system/get_rtc_user_defined_info"),
                        {{QStringLiteral("version"), sel_version},
                         {QStringLiteral("client_type"), QStringLiteral("pc")},
                         {QStringLiteral("site_id"), site_id}},
                        kUserDefine));
}

void CHttpHandle::http_search_outgoing_devs(QString url, QString site_id, QString proto_ty, QString tag, QString count)
{
    setReqType(kSearchDevs);
    search_outgoing_devs(url, site_id, proto_ty, tag, count);
}

void CHttpHandle::search_outgoing_devs(QString url, QString site_id, QString proto_ty, QString tag, QString count)
{
    LOG_LINE << "search_outgoing_devs,site=" << url << ",site_id=" << site_id << "proto_type" << proto_ty << "tag" << tag << "count" << count;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/device/search_outgoing_devices"),
                        {{QStringLiteral("site_id"), site_id}, {QStringLiteral("proto_type"), proto_ty}, {QStringLiteral("token"), profileToken()}},
                        kSearchDevs));
}

void CHttpHandle::http_get_enum_bit_data(QString url)
{
    setReqType(kEnumBitData);
    get_enum_bit_data(url);
}

void CHttpHandle::get_enum_bit_data(QString url)
{
    LOG_LINE << "get_enum_bit_data,site=" << url;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/device/get_enum_bit_data"), {{QStringLiteral("token"), profileToken()}}, kEnumBitData));
}

void CHttpHandle::http_invite_outgoing_devs(QString url, QString site_id, QString dev_id, QString room_id, QString token)
{
    setReqType(kInviteOutgoingDevs);
    invite_outgoing_devs(url, site_id, dev_id, room_id, token);
}

void CHttpHandle::invite_outgoing_devs(QString url, QString site_id, QString dev_id, QString room_id, QString token)
{
    LOG_LINE << "invite_outgoing_devs,site=" << url << ",site_id=" << site_id << "room_id" << room_id << "token" << secretForLog(token);
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/device/invite_outgoing_device"),
                        {{QStringLiteral("site_id"), site_id},
                         {QStringLiteral("device_id"), dev_id},
                         {QStringLiteral("room_id"), room_id},
                         {QStringLiteral("access_token"), token}},
                        kInviteOutgoingDevs));
}

void CHttpHandle::http_room_pass_validate(QString url, QString room_id, QString password)
{
    setReqType(kRoomPassValidate);
    room_pass_validate(url, room_id, password);
}

void CHttpHandle::room_pass_validate(QString url, QString room_id, QString password)
{
    LOG_LINE << "room_pass_validate,site=" << url << ",room_id=" << room_id;
    REFUSE_EMPTY_URL(url);
    // The room token goes with the password: the service admits that token, not whichever one
    // the same address asked last (a service that does not read it ignores it).
    Query query{{QStringLiteral("room_id"), room_id}, {QStringLiteral("password"), password}};
    const QString token = profileToken();
    if (!token.isEmpty())
        query.append({QStringLiteral("token"), token});
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/room/room_pass_validate"), query, kRoomPassValidate));
}

void CHttpHandle::http_room_lock(QString url, QString room_id, QString seesion_id, bool is_lock)
{
    setReqType(kRoomLock);
    room_lock(url, room_id, seesion_id, is_lock);
}

void CHttpHandle::room_lock(QString url, QString room_id, QString seesion_id, bool is_lock)
{
    LOG_LINE << "room_lock,site=" << url << ",room_id=" << room_id << ",is_lock" << is_lock;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/room/room_lock"),
                        {{QStringLiteral("room_id"), room_id},
                         {QStringLiteral("session_id"), seesion_id},
                         {QStringLiteral("is_lock"), is_lock ? QStringLiteral("true") : QStringLiteral("false")},
                         {QStringLiteral("token"), profileToken()}},
                        kRoomLock));
}

void CHttpHandle::http_refresh_session(QString url, QString session_id, QString token)
{
    setReqType(kRefreshSession);
    refresh_session(url, session_id, token);
}

void CHttpHandle::refresh_session(QString url, QString session_id, QString token)
{
    LOG_LINE << "refresh_session,site=" << url << ",session_id=" << secretForLog(session_id) << ",room_token" << secretForLog(token);
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/auth/refresh"),
                        {{QStringLiteral("session_id"), session_id}, {QStringLiteral("room_token"), token}}, kRefreshSession));
}

void CHttpHandle::http_create_user_live(QString url, QString token, QString room_id, QString creator_id, QString liver_name)
{
    setReqType(kCreateLive);
    LOG_LINE << "http_create_user_live,site=" << url << ",room_id=" << room_id << ",creator_id" << creator_id << ",token=" << secretForLog(token);
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/live/createUserLive"),
                        {{QStringLiteral("accessToken"), token},
                         {QStringLiteral("room_id"), room_id},
                         {QStringLiteral("creator_id"), creator_id},
                         {QStringLiteral("liver_name"), liver_name}},
                        kCreateLive));
}

void CHttpHandle::http_destroy_user_live(QString url, QString room_id, QString liver_id)
{
    setReqType(kDestroyLive);
    LOG_LINE << "http_destroy_user_live,site=" << url << ",room_id=" << room_id << ",liver_id" << liver_id;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/live/destroyLive"),
                        {{QStringLiteral("room_id"), room_id}, {QStringLiteral("liver_id"), liver_id}, {QStringLiteral("token"), profileToken()}},
                        kDestroyLive));
}

void CHttpHandle::http_getlive_by_roomid(QString url, QString room_id)
{
    setReqType(kLiveByRoomId);
    LOG_LINE << "http_getlive_by_roomid,site=" << url << ",room_id=" << room_id;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"),
                        {{QStringLiteral("room_id"), room_id}, {QStringLiteral("token"), profileToken()}}, kLiveByRoomId));
}

void CHttpHandle::http_get_invited_list(QString url, QString user_id, QString session_id)
{
    setReqType(kInvitedList);
    LOG_LINE << "http_get_invite_list,site=" << url << ",user_id=" << user_id << ",session_id" << secretForLog(session_id);
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/room/get_invited_list"),
                        {{QStringLiteral("user_id"), user_id}, {QStringLiteral("session_id"), session_id}}, kInvitedList));
}

void CHttpHandle::http_invite_device(QString url, QString token, QString room_id, QString userid, QString call_id, QString addr)
{
    setReqType(kInviteDevice);
    LOG_LINE << "http_invite_device,site=" << url;
    REFUSE_EMPTY_URL(url);
    const QNetworkRequest request = makeRequest(url, QStringLiteral("/ovk2api/v1/room/invite_device"),
                                                {{QStringLiteral("access_token"), token},
                                                 {QStringLiteral("room_id"), room_id},
                                                 {QStringLiteral("user_id"), userid},
                                                 {QStringLiteral("call_id"), call_id},
                                                 {QStringLiteral("addr"), addr}},
                                                kInviteDevice);
    LOG_LINE << "INVITE_DEVICE url" << urlForLog(request.url());
    sendGet(request);
}

void CHttpHandle::http_get_invite_status(QString url, QString session_id, QString room_id, QString call_id)
{
    setReqType(kInviteStatus);
    LOG_LINE << "http_get_invite_status" << ",site=" << url;
    REFUSE_EMPTY_URL(url);
    // The room token the call was placed with follows the request's own fields: a guest's call
    // is read by its token (a service that does not read it ignores it).
    Query query{{QStringLiteral("session_id"), session_id}, {QStringLiteral("room_id"), room_id}, {QStringLiteral("call_id"), call_id}};
    const QString token = profileToken();
    if (!token.isEmpty())
        query.append({QStringLiteral("token"), token});
    const QNetworkRequest request = makeRequest(url, QStringLiteral("/ovk2api/v1/room/get_invite_status"), query, kInviteStatus);
    LOG_LINE << "GET_INVITE_STATUS url" << urlForLog(request.url());
    sendGet(request);
}

void CHttpHandle::http_get_invite_types(QString url)
{
    setReqType(kInviteTypes);
    LOG_LINE << "http_get_invite_types" << ",site=" << url;
    REFUSE_EMPTY_URL(url);
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/room/get_invite_types"), {{QStringLiteral("token"), profileToken()}}, kInviteTypes));
}

void CHttpHandle::http_login_by_session(QString url, QString session_id)
{
    setReqType(kLoginBySession);
    LOG_LINE << "http_login_by_session" << ",site=" << url << ",session_id" << secretForLog(session_id);
    if (url.isEmpty()) {
        LOG_LINE << "url is empty";
        answerUnsentSignIn(this, kLoginBySession);
        return;
    }
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/auth/single_login"), {{QStringLiteral("session_id"), session_id}}, kLoginBySession));
}

void CHttpHandle::http_get_def_pub_url(QString url, QString session_id, QString room_id)
{
    setReqType(kDefPubUrl);
    LOG_LINE << "http_get_def_pub_url" << ",site=" << url << ",session_id" << secretForLog(session_id) << ",roomid" << room_id;
    // Sent even with an empty address: the network layer fails it and the page hears back.
    sendGet(makeRequest(url, QStringLiteral("/ovk2api/v1/liver/get_default_publish_url"),
                        {{QStringLiteral("session_id"), session_id},
                         {QStringLiteral("room_id"), room_id},
                         {QStringLiteral("token"), profileToken()}},
                        kDefPubUrl));
}

// ---- answers ---------------------------------------------------------------------------------

namespace {

template <typename Rec>
void setMessage(Rec& rec, const QString& text)
{
    rec.msg = text;
}

void setMessage(CreateLiveRespond& rec, const QString& text)
{
    rec.data.msg = text;
}

}  // namespace

template <typename Rec>
void CHttpHandle::answer(int error, const QString& body, bool (*parser)(QString, Rec*, QString*), FailedParse rule,
                         bool silentOnTransport, void (CHttpHandle::*signal)(bool, Rec))
{
    Rec rec;
    if (error != QNetworkReply::NoError) {
        if (silentOnTransport)
            return;
        rec.ret = error;
        emit(this->*signal)(false, rec);
        return;
    }
    QString errorText;
    const bool ok = parser(body, &rec, &errorText);
    if (!ok) {
        if (rule == FailedParse::RetAndText)
            rec.ret = -1;
        if (rule == FailedParse::RetAndText || rule == FailedParse::TextOnly)
            setMessage(rec, errorText);
    }
    emit(this->*signal)(ok, rec);
}

void CHttpHandle::answerCertificate(int error, const QString& body)
{
    if (error != QNetworkReply::NoError) {
        emit sig_room_certificate_respond(false, QString(), QString());
        return;
    }
    QString data;
    QString errorText;
    QString accessKey;
    QString secretKey;
    // The keys count only when both the answer and its decryption succeed.
    const bool ok = parseCertificateData(body, &data, &errorText) && decryptCertificate(data, accessKey, secretKey);
    if (!ok) {
        emit sig_room_certificate_respond(false, QString(), QString());
        return;
    }
    emit sig_room_certificate_respond(true, accessKey, secretKey);
}

void CHttpHandle::slot_finished(QNetworkReply* reply)
{
    if (!reply)
        return;
    const int error = static_cast<int>(reply->error());
    QString errorText = reply->errorString();
    // Qt names the whole address in its error texts; the query may hold tokens.
    errorText.replace(reply->url().toString(), urlForLog(reply->url()));
    LOG_LINE << "http respond code = " << error << ",errstr = " << errorText;

    QVariant kindValue = reply->property("requestKind");
    if (!kindValue.isValid()) {
        for (int kind = kFirstKind; kind <= kLastKind && !kindValue.isValid(); ++kind)
            kindValue = reply->request().attribute(kindAttribute(kind));
    }
    if (kindValue.isValid()) {
        const int kind = kindValue.toInt();
        if (kind != m_reqType) {
            LOG_LINE << "vars:" << kind << "_r_type" << m_reqType;
            m_reqType = kind;
        }
    }

    QString body;
    if (error == QNetworkReply::NoError) {
        const QByteArray bytes = reply->readAll();
        QTextCodec* codec = QTextCodec::codecForName("utf8");
        body = codec ? codec->toUnicode(bytes) : QString::fromUtf8(bytes);
        const char* message = nullptr;
        switch (m_reqType) {
        case kHostInRoom: message = "slot_finished HOST_IN_ROOM "; break;
        case kParams:
        case kParamsAtSignIn: message = "slot_finished GET_PARAMS  "; break;
        case kCheckUpdate: message = "slot_finished CHECK_UPDATE"; break;
        case kUserDefine: message = "slot_finished USER_DEFINE_INFO"; break;
        case kSearchDevs: message = "slot_finished SEARCH_OUT_DEVS"; break;
        case kEnumBitData: message = "slot_finished ENUM_BIT_DATA"; break;
        case kInviteOutgoingDevs: message = "slot_finished INVITE_OUT_DVES"; break;
        case kRoomPassValidate: message = "slot_finised ROOM_PASS_VALIDATE"; break;
        case kRoomLock: message = "slot_finished ROOM_LOCK"; break;
        case kRefreshSession: message = "slot_finished REFRESH_SESSION"; break;
        case kCreateLive: message = "slot_finished CREATE_LIVE"; break;
        case kDestroyLive: message = "slot_finished DESTROY_LIVE"; break;
        case kLiveByRoomId: message = "slot_finished GETLIVE_BY_ROOMID"; break;
        case kInvitedList: message = "slot_finished GET_INVITE_LIST"; break;
        case kInviteDevice: message = "slot_finished INVITE_DEVICE"; break;
        case kInviteStatus: message = "slot_finished GET_INVITE_STATUS"; break;
        case kInviteTypes: message = "slot_finished GET_INVITE_TYPES"; break;
        case kDefPubUrl: message = "slot_finished SET_RTMPADDR"; break;
        default: break;
        }
        if (message) {
            if (m_reqType == kParams || m_reqType == kParamsAtSignIn)
                LOG_LINE << message << redactBodyForLog(bytes) << ",type=" << m_reqType;
            else
                LOG_LINE << message << redactBodyForLog(bytes);
        }
    }

    switch (m_reqType) {
    case kLogin:
    case kLoginBySession: answer(error, body, parseLoginRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_http_login_respond); break;
    case kHostInRoom: answer(error, body, parseIsHostInRoom, FailedParse::RetAndText, false, &CHttpHandle::sig_host_ckeck_respond); break;
    case kParams: answer(error, body, parseParamInfo, FailedParse::RetAndText, false, &CHttpHandle::sig_get_param_respond); break;
    case kParamsAtSignIn: answer(error, body, parseParamInfo, FailedParse::RetAndText, false, &CHttpHandle::sig_get_param_respond_login); break;
    case kCertificate: answerCertificate(error, body); break;
    case kAppToken: answer(error, body, parseAppToken, FailedParse::RetAndText, false, &CHttpHandle::sig_room_token_respond); break;
    case kRoomToken: answer(error, body, parseRoomToken, FailedParse::RetAndText, false, &CHttpHandle::sig_room_token_respond); break;
    case kCheckUpdate: answer(error, body, parseUpdateInfo, FailedParse::RetAndText, true, &CHttpHandle::sig_check_update_respond); break;
    case kUserDefine: answer(error, body, parseUserDefInfo, FailedParse::RetAndText, false, &CHttpHandle::sig_user_define_respond); break;
    case kSearchDevs: answer(error, body, parseOutgoingDevs, FailedParse::RetAndText, true, &CHttpHandle::sig_search_devs_respond); break;
    case kEnumBitData: answer(error, body, parseEnumBitData, FailedParse::RetAndText, true, &CHttpHandle::sig_get_enum_data_respond); break;
    case kInviteOutgoingDevs: answer(error, body, parseInviteDevRespond, FailedParse::TextOnly, true, &CHttpHandle::sig_invite_devs_respond); break;
    case kRoomPassValidate: answer(error, body, parsePassValidate, FailedParse::RetAndText, false, &CHttpHandle::sig_room_pass_invalidate); break;
    case kRoomLock: answer(error, body, parseRoomLock, FailedParse::RetAndText, false, &CHttpHandle::sig_room_lock_respond); break;
    case kRefreshSession: answer(error, body, parseRefreshSession, FailedParse::RetAndText, false, &CHttpHandle::sig_refresh_session); break;
    case kCreateLive: answer(error, body, parseCreateLiveRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_create_user_liver); break;
    case kDestroyLive: answer(error, body, parseDestroyLiveRespond, FailedParse::TextOnly, false, &CHttpHandle::sig_destroy_user_liver); break;
    case kLiveByRoomId: answer(error, body, parseGetRoomLiveRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_getlive_by_roomid); break;
    case kInvitedList: answer(error, body, parseGetInviteListRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_get_invite_list); break;
    case kInviteDevice: answer(error, body, parseInviteDevice, FailedParse::AsParsed, false, &CHttpHandle::sig_invite_device); break;
    case kInviteStatus: answer(error, body, parseInviteStatus, FailedParse::AsParsed, false, &CHttpHandle::sig_get_invite_status); break;
    case kInviteTypes: answer(error, body, parseInviteTypes, FailedParse::TextOnly, false, &CHttpHandle::sig_get_invite_types); break;
    case kDefPubUrl: answer(error, body, parseGetDefPubUrlRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_get_def_pub_url); break;
    default: answer(error, body, parseLoginRespond, FailedParse::RetAndText, false, &CHttpHandle::sig_relogin_token); break;
    }

    QNetworkAccessManager* manager = reply->manager();
    reply->deleteLater();
    if (manager && m_inFlight.contains(manager) && --m_inFlight[manager] <= 0) {
        m_inFlight.remove(manager);
        if (m_retired.removeOne(manager))
            manager->deleteLater();
    }
    if (error == QNetworkReply::UnknownNetworkError)
        retireManager();
}

bool CHttpHandle::decryptCertificate(QString data, QString& accessKey, QString& secretKey)
{
    QStringList pieces;
    int start = 0;
    const QString marker = QString::fromLatin1(kCertificateMarker);
    for (;;) {
        const int pos = data.indexOf(marker, start);
        if (pos <= 0) {
            pieces.append(data.mid(start));
            break;
        }
        pieces.append(data.mid(start, pos - start));
        start = pos + kCertificateMarkerLength;
    }
    const QString privateKey = config().clientPrivateKey;
    QString plain;
    RsaCrypt rsa;
    for (const QString& piece : pieces)
        plain += rsa.priDecrypt(piece, privateKey);

    Json::Value root;
    if (!jsonfields::parseObject(plain, root))
        return false;
    QString access;
    QString secret;
    jsonfields::Reader reader(root, nullptr);
    if (reader.text("access_key", jsonfields::Mode::Required, access) != jsonfields::Read::Ok
        || reader.text("secret_key", jsonfields::Mode::Required, secret) != jsonfields::Read::Ok)
        return false;
    if (access.isEmpty() || secret.isEmpty())
        return false;
    accessKey = access;
    secretKey = secret;
    return true;
}
