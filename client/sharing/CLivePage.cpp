/*
 * Runs a room's live in two halves: a record made at the web service and a push of the room's
 * stream to that record's publish address. Starting is a chain of answers: default addresses, the
 * user's confirmation, the created record, then the push, whose success turns the live state on.
 * Ways back to no live pass through setLiveState(false), which clears the stored addresses and
 * stops the push. m_pushAttempt numbers the pushes so that late results are dropped, and
 * m_createAsked marks a create answer as this page's own.
 */
#include "CLivePage.h"

#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "CVideoPage.h"
#include "HttpSender.h"
#include "LogLine.h"
#include "RoomWindow.h"
#include "ui_CLivePage.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPointer>
#include <QUrlQuery>

#include <ovkengine/ovk_live.h>

using namespace vexo::ovk;

namespace {

constexpr int kTipMs = 3000;

// Addresses are long: each field shows its address from the start.
void showAddress(QLineEdit* field, const QString& address)
{
    field->setText(address);
    field->setCursorPosition(0);
}
// The push address as the user sees it: the stream key and any user part hidden, as in logs.
QString hiddenKeyAddress(const QString& address)
{
    QUrl url(address);
    // Text without a usable host cannot be split into parts to hide, so it is masked as a whole;
    // an empty address stays empty.
    if (!url.isValid() || url.host().isEmpty())
        return address.isEmpty() ? address : QStringLiteral("***");
    url.setUserInfo(QString());
    if (url.hasQuery()) {
        QUrlQuery query(url);
        QUrlQuery shown;
        // Names stay and values are masked: key=abc is shown as key=***.
        for (const auto& item : query.queryItems())
            shown.addQueryItem(item.first, QStringLiteral("***"));
        url.setQuery(shown);
    }
    return url.toString();
}
const char kFocusVideoKey[] = "meeting_focusVideo";
const char kPlayerPath[] = "/ckplayer/rtmpPlayer.html";

}  // namespace

CLivePage::CLivePage(RoomWindow* owner)
    : QWidget(nullptr)
    , ui(new Ui::livePage)
    , m_owner(owner)
{
    ui->setupUi(this);
    // The page has no parent widget and is a window of its own. The flags keep it above the other
    // windows and stop the user from resizing it, since the code sets its heights.
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    connect(ui->btn_copyLiveAddr, SIGNAL(clicked()), this, SLOT(slot_copyLiveAddr()));
    connect(ui->btn_watchLive, SIGNAL(clicked()), this, SLOT(slot_wathcLive()));
    // One click runs both: the start handler stops at a running live, the stop handler at none.
    connect(ui->btn_liveContrl, SIGNAL(clicked()), this, SLOT(slot_startLive()));
    connect(ui->btn_liveContrl, SIGNAL(clicked()), this, SLOT(slot_stopLive()));
    connect(ui->btn_confirm, SIGNAL(clicked()), this, SLOT(slot_setLiveAddr()));
    // The answers come queued from the web-service thread.
    CHttpHandle* http = CHttpHandle::Instance();
    connect(http, SIGNAL(sig_create_user_liver(bool, CreateLiveRespond)), this,
            SLOT(slot_startLive_respond(bool, CreateLiveRespond)));
    connect(http, SIGNAL(sig_destroy_user_liver(bool, DestroyLiveRespond)), this,
            SLOT(slot_stopLive_respond(bool, DestroyLiveRespond)));
    connect(http, SIGNAL(sig_getlive_by_roomid(bool, GetRoomLiveRespond)), this,
            SLOT(slot_getroomLive_respond(bool, GetRoomLiveRespond)));
    connect(http, SIGNAL(sig_get_def_pub_url(bool, GetDefPubUrlRespond)), this,
            SLOT(slot_getDefPubUrl_respond(bool, GetDefPubUrlRespond)));
    setWindowTitle(QStringLiteral("直播"));
    ui->comboBox->setObjectName("live_combox");
    // Gives the new form its no-live look; with no push running, the stopPush inside only raises
    // the attempt number.
    setLiveState(false);
}

CLivePage::~CLivePage()
{
    // Ends the push only; the record at the service is deleted by endOwnLive, not here.
    stopPush();
}

void CLivePage::stopPush()
{
    // Raised even when nothing is being pushed, so that the callback of any earlier start finds
    // another number and is ignored.
    ++m_pushAttempt;
    if (m_pushing)
        stopRoomLive(m_pushRoomId);
    m_pushing = false;
}

void CLivePage::endOwnLive()
{
    // Read first, because stopPush resets the flag. The destroy request goes out only for a live
    // pushed from here, so one that was merely found by the room query is left running.
    const bool pushed = m_pushing;
    const QString id = m_liveRecord.data.id;
    stopPush();
    if (pushed && !id.isEmpty()) {
        CRoomProfile* profile = CRoomProfile::Instance();
        emit HttpSender::Instance()->sig_destroyUserLive(profile->getSiteUrl(), profile->getRoomId(), id);
    }
    setLiveState(false);
}

void CLivePage::tip(const QString& text)
{
    if (m_owner)
        m_owner->showTipsMsg(text, kTipMs);
}

void CLivePage::showLivePage()
{
    // A live already known is not asked for again. Otherwise the window is shown at once and
    // slot_getroomLive_respond updates it when the answer comes.
    if (m_liveRecord.data.id.isEmpty()) {
        CRoomProfile* profile = CRoomProfile::Instance();
        emit HttpSender::Instance()->sig_getLiveByRoomid(profile->getSiteUrl(), profile->getRoomId());
    }
    show();
}

void CLivePage::clearLiveAddresses()
{
    m_liveRecord.data.id.clear();
    m_liveRecord.data.hls_url.clear();
    m_liveRecord.data.rtmp_url.clear();
    // A later live gets its own push address; this one's key must not show for it.
    m_liveRecord.data.publish_url.clear();
}

// Before a call with true, m_liveRecord must already hold the addresses, as the fields are filled
// from it.
void CLivePage::setLiveState(bool live)
{
    if (live) {
        showAddress(ui->lineEdit_rtmpAddr, m_liveRecord.data.rtmp_url);
        showAddress(ui->lineEdit_hlsAddr, m_liveRecord.data.hls_url);
        showAddress(ui->lineEdit_pubAddr, hiddenKeyAddress(m_liveRecord.data.publish_url));
        ui->btn_liveContrl->setText(QStringLiteral("停止直播"));
        ui->stackedWidget->setCurrentIndex(1);
    } else {
        ui->btn_liveContrl->setText(QStringLiteral("开始直播"));
        ui->stackedWidget->setCurrentIndex(0);
        clearLiveAddresses();
        // Stopping here means that no push goes on once the page has returned to the no-live
        // state, whichever way it got there.
        stopPush();
    }
    m_live = live;
    // Comes last, because the layout is chosen from m_live and from the texts of the address
    // fields.
    updateLayout();
}

void CLivePage::updateLayout()
{
    if (!m_live) {
        setFixedHeight(kStatusHeight);
        return;
    }
    // With only one address, the combo box is set to that item and disabled, so playerUrl cannot
    // pick the empty one. With both, the user's choice stays.
    const bool noRtmp = ui->lineEdit_rtmpAddr->text().isEmpty();
    const bool noHls = ui->lineEdit_hlsAddr->text().isEmpty();
    if (noRtmp && noHls) {
        setFixedHeight(kStatusHeight);
    } else {
        setFixedHeight(kAddressHeight);
        if (noHls)
            ui->comboBox->setCurrentIndex(kRtmpItem);
        else if (noRtmp)
            ui->comboBox->setCurrentIndex(kHlsItem);
        ui->comboBox->setEnabled(!noRtmp && !noHls);
    }
    // widget_2 holds the settings that slot_getDefPubUrl_respond opens in this same place under
    // the line, so one must hide when the other shows.
    ui->widget_2->hide();
    ui->widget->show();
    ui->widget->move(ui->line->geometry().bottomLeft());
}

bool CLivePage::hasLiveRight() const
{
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    // Host and other participants have separate rights; without a room window the user counts as
    // no host.
    const bool host = m_owner && m_owner->isHost();
    return host ? params->is_host_have_liver : params->is_user_have_liver;
}

bool CLivePage::checkLiveRight()
{
    if (hasLiveRight())
        return true;
    tip(QStringLiteral("权限不足！"));
    hide();
    return false;
}

std::string CLivePage::focusId() const
{
    // In automatic AVC mode the focus is the AVC user, otherwise the focus video. Without a video
    // page the result is empty, which slot_startLive treats as no focus set.
    CVideoPage* video = m_owner ? m_owner->getVideoPage() : nullptr;
    if (!video)
        return std::string();
    return CRoomProfile::Instance()->isAutoAvcMode() ? video->getAvcUserId().toStdString() : video->getFocusVideoId();
}

void CLivePage::slot_startLive()
{
    if (!checkLiveRight() || m_live)
        return;
    if (focusId().empty()) {
        tip(QStringLiteral("请设置焦点视频！"));
        return;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    LOG_LINE << ",slot_startLive url= " << profile->getSiteUrl() << ",sessinid=" << (profile->getSessionId().isEmpty() ? "none" : "set")
             << ",roomid=" << profile->getRoomId();
    // Nothing is created yet: the answer opens the settings, and only confirming them asks the
    // service for a live.
    emit HttpSender::Instance()->sig_getDefPubUrl(profile->getSiteUrl(), profile->getSessionId(), profile->getRoomId());
}

void CLivePage::slot_getDefPubUrl_respond(bool, GetDefPubUrlRespond respond)
{
    if (respond.ret != 0) {
        LOG_LINE << "default live addresses refused, ret=" << respond.ret << ",msg=" << respond.msg;
        return;
    }
    setFixedHeight(kSettingsHeight);
    ui->widget_2->move(ui->line->geometry().bottomLeft());
    ui->widget_2->show();
    ui->widget->hide();
    // These values are only displayed; m_liveRecord keeps its content, and the live's own
    // addresses arrive with the create answer.
    showAddress(ui->lineEdit_rtmpAddr, respond.rtmpurl);
    showAddress(ui->lineEdit_hlsAddr, respond.hlsurl);
    showAddress(ui->lineEdit_pubAddr, hiddenKeyAddress(respond.publishurl));
}

void CLivePage::slot_setLiveAddr()
{
    // Reached only from the settings that a start with the right opened; the service holds
    // the right as well.
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString room = profile->getRoomId();
    // Set before the request goes out, so that slot_startLive_respond accepts the answer.
    m_createAsked = true;
    emit HttpSender::Instance()->sig_createUserLive(profile->getSiteUrl(), profile->getToken(), room,
                                                    m_owner ? m_owner->getSelfUserId() : QString(), room);
}

void CLivePage::slot_startLive_respond(bool, CreateLiveRespond respond)
{
    LOG_LINE << "create live answered, ret=" << respond.ret << ",id=" << respond.data.id;
    // An answer this page did not ask for (a request of a room window that is gone) is not
    // this page's live: pushing into it would start a second live beside the one it makes.
    if (!m_createAsked)
        return;
    m_createAsked = false;
    m_liveRecord = respond;
    if (respond.ret != 0) {
        tip(respond.data.msg);
        return;
    }
    // The live is on once the server takes the room's stream, not when the service made it.
    IRoom* room = m_owner ? m_owner->getRoom() : nullptr;
    // The callback keeps its own number: if attempt 4 is stopped, the counter becomes 5 and the
    // result of 4 is dropped. The QPointer covers a page deleted before the result arrives.
    const int attempt = ++m_pushAttempt;
    QPointer<CLivePage> self(this);
    const Result started = room ? startRoomLive(room, respond.data.publish_url.toStdString(),
                                                [self, attempt](Result r) {
                                                    if (self && self->m_pushAttempt == attempt)
                                                        self->onPushResult(r);
                                                })
                                : Result(kErrNotJoined);
    LOG_LINE << "live push start, result=" << started;
    // A start refused at once, also for want of a room, takes the same failure path as a result
    // that comes later.
    if (started != kOk) {
        onPushResult(started);
        return;
    }
    m_pushing = true;
    // Kept so that stopPush can end the push by id, without needing the room object.
    m_pushRoomId = room->getRoomId();
}

void CLivePage::onPushResult(Result result)
{
    LOG_LINE << "live push outcome, result=" << result;
    // m_pushing is cleared first on failure, so that the stopPush inside setLiveState(false) does
    // not try to stop a push that has failed.
    if (result != kOk) {
        // Nothing reaches the viewers: the live made at the service ends again.
        m_pushing = false;
        tip(QStringLiteral("直播失败：无法连接直播服务器！"));
        CRoomProfile* profile = CRoomProfile::Instance();
        // The request has to go out before setLiveState(false), which clears the id it carries.
        if (!m_liveRecord.data.id.isEmpty())
            emit HttpSender::Instance()->sig_destroyUserLive(profile->getSiteUrl(), profile->getRoomId(),
                                                             m_liveRecord.data.id);
        setLiveState(false);
        return;
    }
    setLiveState(true);
    // Read again, since the focus may have changed between the click and this result. It is then
    // written to the room's app data.
    const std::string focus = focusId();
    LOG_LINE << "slot_startLive_respond: focusid=" << focus.c_str();
    if (!focus.empty() && m_owner && m_owner->getRoom())
        m_owner->getRoom()->updateAppData(kFocusVideoKey, focus);
}

void CLivePage::slot_stopLive()
{
    if (!checkLiveRight() || !m_live)
        return;
    CRoomProfile* profile = CRoomProfile::Instance();
    // m_live stays true until the service answers; slot_stopLive_respond then changes the state.
    emit HttpSender::Instance()->sig_destroyUserLive(profile->getSiteUrl(), profile->getRoomId(), m_liveRecord.data.id);
}

void CLivePage::slot_stopLive_respond(bool, DestroyLiveRespond respond)
{
    // 1: the service no longer knows the live; it is over as well.
    if (respond.ret == 0 || respond.ret == 1)
        setLiveState(false);
}

void CLivePage::slot_getroomLive_respond(bool, GetRoomLiveRespond respond)
{
    // A refused query and an empty list are treated alike, as no live in this room.
    if (respond.ret != 0 || respond.data.isEmpty()) {
        setLiveState(false);
        return;
    }
    // Only the first live of the answer is used.
    const RoomLiveInfo& live = respond.data.first();
    // The push address belongs to the live created here; another live does not show it.
    if (live.id != m_liveRecord.data.id)
        m_liveRecord.data.publish_url.clear();
    m_liveRecord.data.hls_url = live.hls_url;
    m_liveRecord.data.rtmp_url = live.rtmp_url;
    // Replaced only after the comparison above, which needs the old id.
    m_liveRecord.data.id = live.id;
    setLiveState(true);
}

QUrl CLivePage::playerUrl() const
{
    QUrl url(CRoomProfile::Instance()->getSiteUrl(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only an http or https site address with a host is accepted. Otherwise the result is an empty
    // URL, on which copying and watching just log and return.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    const QString stream = ui->comboBox->currentIndex() == kRtmpItem ? m_liveRecord.data.rtmp_url : m_liveRecord.data.hls_url;
    if (stream.isEmpty())
        return QUrl();
    QString path = url.path();
    // Site paths /a and /a/ both lead to /a/ckplayer/rtmpPlayer.html, without a double slash.
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + QLatin1String(kPlayerPath));
    QUrlQuery query;
    // Fully encoded, so that the stream address's own "?", "&" and "=" stay inside the value.
    query.addQueryItem(QStringLiteral("src"), QString::fromLatin1(QUrl::toPercentEncoding(stream)));
    url.setQuery(query);
    return url;
}

void CLivePage::slot_copyLiveAddr()
{
    const QUrl url = playerUrl();
    if (url.isEmpty()) {
        LOG_LINE << "no player address to copy";
        return;
    }
    // The encoded form keeps the escapes inside src; a decoded one could turn them back into plain
    // characters and change the query.
    QApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded));
    tip(QStringLiteral("复制成功，请粘贴到浏览器地址栏"));
}

void CLivePage::slot_wathcLive()
{
    const QUrl url = playerUrl();
    if (url.isEmpty()) {
        LOG_LINE << "no player address to open";
        return;
    }
    QDesktopServices::openUrl(url);
}
