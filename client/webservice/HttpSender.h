/*
 * Offers one signal per kind of web request and holds no state of its own. initConnect must run
 * before the first emit, since a signal without a connection is simply lost. The connections check
 * parameter types at compile time, but two QString arguments swapped at an emit compile unnoticed.
 */
#pragma once
// The request front on the GUI thread: pages emit its signals, and each reaches the web-service
// handler's request slot on the handler's worker thread.
#include <QObject>
#include <QString>

class CHttpHandle;

class HttpSender : public QObject {
    Q_OBJECT
public:
    static HttpSender* Instance();
    explicit HttpSender(QObject* parent = nullptr) : QObject(parent) {}

    void initConnect();
    // The variant without arguments passes the shared CHttpHandle::Instance(); this one lets the
    // caller choose which handler receives the requests.
    void initConnect(CHttpHandle* handle);

signals:
    // In this signal and the next two the url comes last; in the others it comes first.
    void sig_http_login_request(QString user, QString pwd, QString url);
    void sig_http_relogin_request(QString user, QString pwd, QString url);
    void sig_http_check_update_request(QString sel_version, QString site_id, QString app_scheme, QString url);
    // An emit without a timestamp carries 0: the default is filled in at the emit, not by the
    // slot.
    void sig_http_define_info_request(QString url, QString sel_version, QString site_id, quint32 timestamp = 0);
    void sig_http_search_outgoing_devs(QString url, QString site_id, QString proto_ty, QString tag, QString count);
    void sig_http_get_enum_bit_data(QString url);
    void sig_http_invite_outgoing_devs(QString url, QString site_id, QString dev_id, QString room_id, QString token);
    void sig_http_room_pass_validate(QString url, QString room_id, QString password);
    void sig_http_room_lock(QString url, QString room_id, QString seesion_id, bool is_lock);
    void sig_http_refresh_session(QString url, QString session_id, QString token);
    void sig_requestRoomToken(QString url, QString roomId, QString name);
    void sig_requestCertificate(QString url, QString roomId, QString name);
    void sig_requestGettoken(QString url, QString ac_key, QString se_key);
    void sig_requestParams(QString url, QString roomId, bool check_master, QString seesion_id, bool isLgoin, QString token);
    void sig_createUserLive(QString url, QString token, QString room_id, QString creator_id, QString liver_name);
    void sig_destroyUserLive(QString url, QString room_id, QString liver_id);
    void sig_getLiveByRoomid(QString url, QString room_id);
    void sig_getInvitedList(QString url, QString user_id, QString session_id);
    // The token is the second argument here and in sig_createUserLive, but the last in
    // sig_http_invite_outgoing_devs, sig_http_refresh_session and sig_requestParams.
    void sig_inviteDevice(QString url, QString token, QString room_id, QString userid, QString call_id, QString addr);
    void sig_getInviteStatus(QString url, QString session_id, QString room_id, QString call_id);
    void sig_getInviteTypes(QString url);
    void sig_loginbySessionid(QString url, QString session_id);
    void sig_getDefPubUrl(QString url, QString session_id, QString room_id);
};
