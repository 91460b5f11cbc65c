#pragma once
// The one handler of the meeting web service. It lives on a worker thread of its own, builds and
// sends every request and turns each finished reply into one answer signal with a success flag
// and a parsed answer record.
#include <functional>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include "RespondRecords.h"

class QNetworkReply;

// The network manager of the handler: it copies the request kind onto each reply, so that the
// reply can be dispatched by its own kind even when several requests are in flight.
class MyNetworkAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

class CHttpHandle : public QObject {
    Q_OBJECT
public:
    // What the handler needs from the settings: the RSA keys shared with the web service, the
    // default access and secret keys of the certificate request, the CA certificates to trust
    // besides the system's, and how long one request may take.
    struct Config {
        QString servicePublicKey;
        QString clientPrivateKey;
        QString accessKey;
        QString secretKey;
        QList<QSslCertificate> caCertificates;
        int timeoutMs = 20000;
    };

    // The handler's defaults, the values the settings fall back to.
    static Config defaultConfig();
    // The configuration of a settings file (group "setting"): "servicePublicKey",
    // "clientPrivateKey", "certAccessKey", "certSecretKey", "caCertificates" (a PEM file, relative
    // to the settings file's application folder when not absolute) and "requestTimeoutMs". A
    // missing or empty key keeps its default.
    static Config configFromSettings(const QString& iniPath, const QString& appDir);

    // The kinds of request: each request carries its kind, and the kind of a finished reply picks
    // its parser and answer signal. Consecutive from 1001.
    enum RequestKind : int {
        kLogin = 1001,
        kHostInRoom,  // 1002
        kParams,  // 1003
        kParamsAtSignIn,  // 1004
        kCertificate,  // 1005
        kAppToken,  // 1006
        kRoomToken,  // 1007
        kRelogin,  // 1008
        kCheckUpdate,  // 1009
        kUserDefine,  // 1010
        kSearchDevs,  // 1011
        kEnumBitData,  // 1012
        kInviteOutgoingDevs,  // 1013
        kRoomPassValidate,  // 1014
        kRoomLock,  // 1015
        kRefreshSession,  // 1016
        kCreateLive,  // 1017
        kDestroyLive,  // 1018
        kLiveByRoomId,  // 1019
        kInvitedList,  // 1020
        kInviteDevice,  // 1021
        kInviteStatus,  // 1022
        kInviteTypes,  // 1023
        kLoginBySession,  // 1024
        kDefPubUrl,  // 1025
    };

    static CHttpHandle* Instance();
    explicit CHttpHandle(QObject* parent = nullptr);
    ~CHttpHandle() override;

    // Both may be called from any thread; they take effect for the next request.
    void setConfig(const Config& config);
    Config config() const;
    // Where the builders read the room token and the POST flag (the room profile in the client).
    // Both functions are called on the worker thread and must be safe there.
    void setProfileSource(std::function<QString()> token, std::function<bool()> usePostRequest);

    void setReqType(int kind);
    int reqType() const { return m_reqType; }

    bool decryptCertificate(QString data, QString& accessKey, QString& secretKey);

signals:
    void sig_http_login_respond(bool ok, LoginRespond respond);
    void sig_host_ckeck_respond(bool ok, IsHostInRoom respond);
    void sig_room_certificate_respond(bool ok, QString accessKey, QString secretKey);
    void sig_room_token_respond(bool ok, RoomToken respond);
    void sig_relogin_token(bool ok, LoginRespond respond);
    void sig_get_param_respond(bool ok, ParamInfo respond);
    void sig_get_param_respond_login(bool ok, ParamInfo respond);
    void sig_check_update_respond(bool ok, UpdateInfo respond);
    void sig_user_define_respond(bool ok, UserDefInfo respond);
    void sig_search_devs_respond(bool ok, OutgoingDevs respond);
    void sig_get_enum_data_respond(bool ok, EnumBitData respond);
    void sig_invite_devs_respond(bool ok, InviteDevRespond respond);
    void sig_room_pass_invalidate(bool ok, PassValidate respond);
    void sig_room_lock_respond(bool ok, RoomLock respond);
    void sig_refresh_session(bool ok, RefreshSession respond);
    void sig_create_user_liver(bool ok, CreateLiveRespond respond);
    void sig_destroy_user_liver(bool ok, DestroyLiveRespond respond);
    void sig_getlive_by_roomid(bool ok, GetRoomLiveRespond respond);
    void sig_get_invite_list(bool ok, GetInviteListRespond respond);
    void sig_invite_device(bool ok, InviteDevice respond);
    void sig_get_invite_status(bool ok, InviteStatus respond);
    void sig_get_invite_types(bool ok, InviteTypes respond);
    void sig_login_by_session(bool ok, LoginRespond respond);
    void sig_get_def_pub_url(bool ok, GetDefPubUrlRespond respond);

public slots:
    bool requestGetToken(QString url, QString ac_key, QString se_key);
    bool requestCertificate(QString url, QString roomId, QString name);
    bool requestRoomToken(QString url, QString roomId, QString name);
    bool requestParams(QString url, QString roomId, bool check_master, QString seesion_id, bool isLgoin, QString token);
    void http_login_request(QString user, QString pwd, QString url);
    void http_relogin_request(QString user, QString pwd, QString url);
    void http_check_update_request(QString sel_version, QString site_id, QString app_scheme, QString url);
    void http_define_info_request(QString url, QString sel_version, QString site_id, quint32 timestamp = 0);
    void http_search_outgoing_devs(QString url, QString site_id, QString proto_ty, QString tag, QString count);
    void http_get_enum_bit_data(QString url);
    void http_invite_outgoing_devs(QString url, QString site_id, QString dev_id, QString room_id, QString token);
    void http_room_pass_validate(QString url, QString room_id, QString password);
    void http_room_lock(QString url, QString room_id, QString seesion_id, bool is_lock);
    void http_refresh_session(QString url, QString session_id, QString token);
    void http_create_user_live(QString url, QString token, QString room_id, QString creator_id, QString liver_name);
    void http_destroy_user_live(QString url, QString room_id, QString liver_id);
    void http_getlive_by_roomid(QString url, QString room_id);
    void http_get_invited_list(QString url, QString user_id, QString session_id);
    void http_invite_device(QString url, QString token, QString room_id, QString userid, QString call_id, QString addr);
    void http_get_invite_status(QString url, QString session_id, QString room_id, QString call_id);
    void http_get_invite_types(QString url);
    void http_login_by_session(QString url, QString session_id);
    void http_get_def_pub_url(QString url, QString session_id, QString room_id);
    void SetSslConfig(QNetworkRequest& request);
    void slot_finished(QNetworkReply* reply);

private:
    using Query = QList<QPair<QString, QString>>;

    void requestLogin(QString user, QString pwd, QString url);
    void requestUpdate(QString sel_version, QString site_id, QString app_scheme, QString url);
    void requestDefineInfo(QString url, QString sel_version, QString site_id, quint32 timestamp);
    void search_outgoing_devs(QString url, QString site_id, QString proto_ty, QString tag, QString count);
    void get_enum_bit_data(QString url);
    void invite_outgoing_devs(QString url, QString site_id, QString dev_id, QString room_id, QString token);
    void room_pass_validate(QString url, QString room_id, QString password);
    void room_lock(QString url, QString room_id, QString seesion_id, bool is_lock);
    void refresh_session(QString url, QString session_id, QString token);

    QNetworkRequest makeRequest(const QString& url, const QString& path, const Query& query, int kind);
    void sendGet(const QNetworkRequest& request);
    void sendPost(QNetworkRequest request, const QByteArray& body);
    void track(QNetworkReply* reply);
    QString profileToken() const;
    bool profileUsePost() const;
    void createManager();
    void retireManager();

    // What an answer signal carries when the parser fails: ret -1 and the parser's error text as
    // msg, only the text, or the record as the parser left it.
    enum class FailedParse { RetAndText, TextOnly, AsParsed };

    // Emits signal for one finished reply: on a network error (unless silentOnTransport) the
    // record with ret set to the error code, otherwise the parser's flag and record.
    template <typename Rec>
    void answer(int error, const QString& body, bool (*parser)(QString, Rec*, QString*), FailedParse rule,
                bool silentOnTransport, void (CHttpHandle::*signal)(bool, Rec));
    void answerCertificate(int error, const QString& body);

    // The managers, their counts and the current kind belong to the worker thread.
    MyNetworkAccessManager* m_manager = nullptr;
    // Requests still in flight per manager: a manager replaced after an unknown network error
    // stays until its last reply has been answered.
    QHash<QNetworkAccessManager*, int> m_inFlight;
    QList<QNetworkAccessManager*> m_retired;
    int m_reqType = kLogin;  // worker thread only

    // Guards the configuration and the profile sources, which other threads set; the
    // sources themselves are called with it released.
    mutable QMutex m_mutex;
    Config m_config;                          // guarded by m_mutex
    std::function<QString()> m_tokenSource;   // guarded by m_mutex
    std::function<bool()> m_usePostSource;    // guarded by m_mutex
};
