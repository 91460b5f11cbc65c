/*
 * Joins the signals of the GUI-side sender to handler slots with the same parameters, so a page
 * starts a request just by emitting. Qt chooses direct or queued delivery at each emit by
 * comparing threads, so once the handler lives on its worker thread the slot runs there and the
 * emit returns at once. Answers do not come back this way; the handler reports them through its
 * own signals.
 */
#include "HttpSender.h"

#include "CHttpHandle.h"
#include "LogLine.h"

HttpSender* HttpSender::Instance()
{
    // A local static is initialised once even when threads race to the first call, and being a
    // plain pointer it runs no destructor at exit.
    static HttpSender* instance = new HttpSender();
    return instance;
}

void HttpSender::initConnect()
{
    initConnect(CHttpHandle::Instance());
}

// Call it once per handler: connect adds a new link each time, so a second call would make one
// emit send its request twice.
void HttpSender::initConnect(CHttpHandle* h)
{
    LOG_LINE << "initConnect b";
    connect(this, &HttpSender::sig_http_login_request, h, &CHttpHandle::http_login_request);
    connect(this, &HttpSender::sig_http_relogin_request, h, &CHttpHandle::http_relogin_request);
    connect(this, &HttpSender::sig_http_check_update_request, h, &CHttpHandle::http_check_update_request);
    connect(this, &HttpSender::sig_http_define_info_request, h, &CHttpHandle::http_define_info_request);
    connect(this, &HttpSender::sig_http_search_outgoing_devs, h, &CHttpHandle::http_search_outgoing_devs);
    connect(this, &HttpSender::sig_http_get_enum_bit_data, h, &CHttpHandle::http_get_enum_bit_data);
    connect(this, &HttpSender::sig_http_invite_outgoing_devs, h, &CHttpHandle::http_invite_outgoing_devs);
    connect(this, &HttpSender::sig_http_room_pass_validate, h, &CHttpHandle::http_room_pass_validate);
    connect(this, &HttpSender::sig_http_room_lock, h, &CHttpHandle::http_room_lock);
    connect(this, &HttpSender::sig_http_refresh_session, h, &CHttpHandle::http_refresh_session);
    // This slot and the three after it return a bool, which the connection drops.
    connect(this, &HttpSender::sig_requestCertificate, h, &CHttpHandle::requestCertificate);
    connect(this, &HttpSender::sig_requestRoomToken, h, &CHttpHandle::requestRoomToken);
    connect(this, &HttpSender::sig_requestParams, h, &CHttpHandle::requestParams);
    connect(this, &HttpSender::sig_requestGettoken, h, &CHttpHandle::requestGetToken);
    connect(this, &HttpSender::sig_createUserLive, h, &CHttpHandle::http_create_user_live);
    connect(this, &HttpSender::sig_destroyUserLive, h, &CHttpHandle::http_destroy_user_live);
    connect(this, &HttpSender::sig_getLiveByRoomid, h, &CHttpHandle::http_getlive_by_roomid);
    connect(this, &HttpSender::sig_getInvitedList, h, &CHttpHandle::http_get_invited_list);
    connect(this, &HttpSender::sig_inviteDevice, h, &CHttpHandle::http_invite_device);
    connect(this, &HttpSender::sig_getInviteStatus, h, &CHttpHandle::http_get_invite_status);
    connect(this, &HttpSender::sig_getInviteTypes, h, &CHttpHandle::http_get_invite_types);
    connect(this, &HttpSender::sig_loginbySessionid, h, &CHttpHandle::http_login_by_session);
    connect(this, &HttpSender::sig_getDefPubUrl, h, &CHttpHandle::http_get_def_pub_url);
    LOG_LINE << "initConnect e";
}
