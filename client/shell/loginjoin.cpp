#include "loginjoin.h"

#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CPassValidateDlg.h"
#include "CRoomProfile.h"
#include "CSerializeUserData.h"
#include "CSetPageSimple.h"
#include "CWndManger.h"
#include "HttpSender.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "RecordFolders.h"
#include "brelclient.h"
#include "loginframe.h"
#include "ui_loginjoin.h"
#include "ServiceCodes.h"
#include "ShellStates.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMovie>
#include <QWindow>

namespace {

// Room numbers are at most eleven digits with their two dashes; addresses ("sip...") longer.
constexpr int kRoomNumberLength = 13;
constexpr int kAddressLength = 50;
// A participant name takes at most this many bytes in the local 8-bit encoding.
constexpr int kNameBytes = 16;
// How many room numbers the user data keeps.
constexpr int kKeptRoomIds = 3;

// Letters typed into an empty room-number field start an address; digits a room number. Only
// the GUI thread uses it.
bool g_alphaEntry = false;

// Setting a line edit's limit sets its text again, which drops a selection the user made
// (Ctrl+A, Shift+arrows): the limit is only touched when it changes.
void setLimit(QLineEdit* edit, int length)
{
    if (edit->maxLength() != length)
        edit->setMaxLength(length);
}

bool isAddress(const QString& text)
{
    return text.contains(QLatin1String("sip"));
}

// The join answers that fail the road share their texts; kBadPassword only comes with a token.
QString failureText(int ret, const QString& msg)
{
    switch (ret) {
    case servicecode::kBadPassword: return getStringVar(QStringLiteral("ovk3.join.fail.get_room_token"));
    case servicecode::kRoomMissing: return getStringVar(QStringLiteral("ovk3.join.fail.meeting_is_closed"));
    case servicecode::kRoomIdWrong: return getStringVar(QStringLiteral("ovk3.join.fail.roomid_wrong"));
    case servicecode::kTooManyTries: return servicecode::tooManyTriesText();
    case -1: return msg;
    default: return getStringVar(QStringLiteral("ovk3.join.fail.connect_net"));
    }
}

}  // namespace

QString roomIdDisplayForm(const QString& text)
{
    if (isAddress(text))
        return text;
    QString shown = text;
    shown.remove(QLatin1Char('-'));
    if (shown.size() >= 3)
        shown.insert(3, QLatin1Char('-'));
    if (shown.size() >= 8)
        shown.insert(8, QLatin1Char('-'));
    return shown;
}

QString roomIdForRequest(const QString& text)
{
    return text.trimmed().remove(QLatin1Char('-'));
}

loginjoin::loginjoin(loginframe* owner, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::joinpage>())
    , m_owner(owner)
{
    ui->setupUi(this);
    setWindowTitle(getStringVar(QStringLiteral("ovk3.name")));
    roomEdit()->setPlaceholderText(QStringLiteral("请输入会议号"));
    nameEdit()->setPlaceholderText(QStringLiteral("请输入您的参会名(姓名或昵称)"));
    roomEdit()->setAlignment(Qt::AlignCenter);
    nameEdit()->setAlignment(Qt::AlignCenter);
    ui->comboBox_roomId->setCompleter(nullptr);
    ui->comboBox_roomId->installEventFilter(this);
    // Without a picture from the style sheet the button still says what it does.
    ui->pushButton_join->setText(getStringVar(QStringLiteral("ovk3.join")));
    ui->pushButton_join->setEnabled(true);

    m_loading = new QMovie(getAppDir() + QStringLiteral("custom/images/loading.gif"));
    ui->label_load_1->setMovie(m_loading);
    m_loading->start();

    CHttpHandle* handle = CHttpHandle::Instance();
    connect(handle, &CHttpHandle::sig_room_token_respond, this, &loginjoin::slot_room_token);
    connect(handle, &CHttpHandle::sig_room_certificate_respond, this, &loginjoin::slot_room_certificate);
    connect(handle, &CHttpHandle::sig_get_param_respond, this, &loginjoin::slot_get_param_info);
    connect(handle, &CHttpHandle::sig_room_pass_invalidate, this, &loginjoin::slot_pass_validate_result);
    connect(ui->pushButton_join, &QPushButton::clicked, this, &loginjoin::slot_join_room_meeting);
    connect(roomEdit(), &QLineEdit::returnPressed, this, &loginjoin::slot_return_join);
    connect(nameEdit(), &QLineEdit::returnPressed, this, &loginjoin::slot_return_join);
    connect(ui->comboBox_roomId, &QComboBox::currentTextChanged, this, &loginjoin::slot_combox_roomid_changed);

    ui->checkBox_con_audio->setChecked(true);
    ui->checkBox_con_video->setChecked(true);
    ui->checkBox_use_curname->setChecked(CRoomProfile::Instance()->isUserNext());
    CSerializeUserData* userData = m_owner ? m_owner->userData() : nullptr;
    if (userData && CRoomProfile::Instance()->isUserNext())
        nameEdit()->setText(userData->userName);
    if (userData) {
        bool address = false;
        // Newest first.
        for (int i = userData->roomIds.size() - 1; i >= 0; --i) {
            const QString& id = userData->roomIds[i];
            address = address || isAddress(id);
            ui->comboBox_roomId->addItem(roomIdDisplayForm(id));
        }
        setRoomLimit(address);
    }

    m_passDlg = new CPassValidateDlg(nullptr);
    connect(m_passDlg, &CPassValidateDlg::sig_confirm_click, this, &loginjoin::slot_pass_validate);
    connect(nameEdit(), &QLineEdit::textChanged, this, &loginjoin::slot_name_changed);
}

loginjoin::~loginjoin()
{
    m_owner = nullptr;
    delete m_passDlg;
    delete m_loading;
    // A meeting window still open goes with the page; its destroyed() finds no owner to call.
    if (m_wndManager) {
        disconnect(m_wndManager, nullptr, this, nullptr);
        delete m_wndManager;
    }
}

QLineEdit* loginjoin::roomEdit() const { return ui->comboBox_roomId->lineEdit(); }
QLineEdit* loginjoin::nameEdit() const { return ui->comboBox_userName->lineEdit(); }
QCheckBox* loginjoin::useCurrentNameBox() const { return ui->checkBox_use_curname; }
QCheckBox* loginjoin::audioBox() const { return ui->checkBox_con_audio; }
QCheckBox* loginjoin::videoBox() const { return ui->checkBox_con_video; }
int loginjoin::currentPage() const { return ui->stackedWidget->currentIndex(); }

void loginjoin::setRoomLimit(bool address)
{
    setLimit(roomEdit(), address ? kAddressLength : kRoomNumberLength);
}

void loginjoin::reportStatus(int userState)
{
    if (m_owner)
        m_owner->updateActionStatus(shellstate::kSignedIn, userState);
}

void loginjoin::failBack(const QString& text, bool info)
{
    ui->stackedWidget->setCurrentIndex(kEntryPage);
    m_meetingNow = false;
    if (info)
        showInfoTip(text, this);
    else
        showErrorTip(text, this);
}

// ---- room-number entry ----

bool loginjoin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui->comboBox_roomId)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space)
            return true;
        roomKeyPress(key);
    } else if (event->type() == QEvent::KeyRelease) {
        roomKeyRelease(static_cast<QKeyEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

void loginjoin::roomKeyPress(QKeyEvent* key)
{
    QLineEdit* edit = roomEdit();
    m_keyCursor = edit->cursorPosition();
    const int code = key->key();
    const QString text = edit->text();
    if ((code >= 65 && code <= 90) || (code >= 97 && code <= 122)) {
        if (text.isEmpty()) {
            g_alphaEntry = true;
            setLimit(edit, kAddressLength);
        }
    } else if (code >= 48 && code <= 57) {
        if (text.isEmpty()) {
            setLimit(edit, kRoomNumberLength);
            g_alphaEntry = false;
        }
    } else if (edit->hasSelectedText()) {
        // Backspace and Delete take the selection alone.
    } else if (code == Qt::Key_Backspace) {
        // A dash goes together with the digit before it.
        if (m_keyCursor > 1 && text.at(m_keyCursor - 1) == QLatin1Char('-'))
            edit->backspace();
    } else if (code == Qt::Key_Delete) {
        if (m_keyCursor < text.size() && text.at(m_keyCursor) == QLatin1Char('-'))
            edit->del();
    }
}

void loginjoin::roomKeyRelease(QKeyEvent* key)
{
    QLineEdit* edit = roomEdit();
    // A key that leaves a selection (Ctrl+A, Shift+arrows) changed no text; putting the text or
    // the cursor back would drop what the user selected.
    if (edit->hasSelectedText())
        return;
    int position = edit->cursorPosition();
    const int code = key->key();
    if (code == Qt::Key_Home || code == Qt::Key_End || code == Qt::Key_Left || code == Qt::Key_Right) {
        edit->setCursorPosition(position);
        return;
    }
    QString text = edit->text();
    if (text.isEmpty()) {
        g_alphaEntry = false;
    } else if (text.contains(QLatin1String("sip")) || text.contains(QLatin1String("SIP"))) {
        setLimit(edit, kAddressLength);
        g_alphaEntry = true;
    } else {
        setLimit(edit, kRoomNumberLength);
        g_alphaEntry = false;
    }
    const int before = text.size();
    if (!g_alphaEntry)
        text = roomIdDisplayForm(text);
    if (text == edit->text())
        return;
    edit->setText(text);
    if (position < text.size() && text.at(position) == QLatin1Char('-'))
        ++position;
    position += text.size() - before;
    edit->setCursorPosition(qBound(0, position, int(text.size())));
}

void loginjoin::slot_combox_roomid_changed(QString text)
{
    setRoomLimit(isAddress(text));
    roomEdit()->setText(text);
}

void loginjoin::slot_name_changed(QString joinName)
{
    QString name = joinName;
    while (!name.isEmpty() && ansiLength(name) > kNameBytes)
        name.chop(1);
    if (name != joinName)
        nameEdit()->setText(name);
}

// ---- the join road ----

void loginjoin::slot_join_room_bymainpage(QString username, QString room_id, QString userid)
{
    if (m_meetingNow) {
        if (m_wndManager)
            m_wndManager->activateWindow();
        return;
    }
    ui->checkBox_con_audio->setChecked(CSetPageSimple::Instance()->isOpenMicOnJoin());
    ui->checkBox_con_video->setChecked(CSetPageSimple::Instance()->isOpenCameraOnJoin());
    m_lobbyRoomId = room_id;
    m_lobbyUserId = userid;
    m_fromLobby = true;
    ui->checkBox_use_curname->hide();
    nameEdit()->setText(username);
    QString shown = room_id;
    if (!isAddress(room_id)) {
        // Grouped as the room's title shows it: the field holds a whole number, not one being
        // typed, so no dash waits for digits after its last group.
        shown = groupedRoomNumber(room_id);
        setLimit(roomEdit(), kRoomNumberLength);
    } else {
        setLimit(roomEdit(), kAddressLength);
    }
    roomEdit()->setText(shown);
    centreOnItsScreen(this);
    showNormal();
    activateWindow();
    emit sig_update_status(shellstate::kJoinFromLobby, shellstate::kSignedIn);
}

void loginjoin::joinHandedOver(QString username, QString roomId, QString userid)
{
    slot_join_room_bymainpage(username, roomId, userid);
    // Only the lobby's own room is entered without the lock and password checks: a scheduled
    // meeting's room handed over here is checked as a typed number is, unless it is that room.
    if (!m_meetingNow)
        m_lobbyRoomId = m_lobby ? m_lobby->loginRespond().room_id : QString();
    slot_join_room_meeting();
}

void loginjoin::slot_return_join()
{
    slot_join_room_meeting();
}

void loginjoin::slot_join_room_meeting()
{
    if (m_meetingNow) {
        LOG_LINE << "meeting now ,not need join";
        return;
    }
    if (!m_fromLobby)
        ui->checkBox_use_curname->show();
    m_roomId = roomEdit()->text();
    m_openAudio = ui->checkBox_con_audio->isChecked();
    m_openVideo = ui->checkBox_con_video->isChecked();
    m_name = nameEdit()->text();
    CRoomProfile::Instance()->setIsUserNext(ui->checkBox_use_curname->isChecked());
    m_name = m_name.trimmed();
    m_roomId = roomIdForRequest(m_roomId);
    if (m_roomId.contains(QLatin1Char(' '))) {
        showInfoTip(getStringVar(QStringLiteral("ovk3.join.fail.roomid_contain_space")), this);
        return;
    }
    if (m_roomId.isEmpty()) {
        showInfoTip(getStringVar(QStringLiteral("ovk3.join.fail.roomid_is_empty")), this);
        return;
    }
    if (m_name.isEmpty()) {
        const QPointer<loginjoin> alive(this);
        showInfoTip(getStringVar(QStringLiteral("ovk3.join.fail.user_name_empty")), this);
        if (alive)
            ui->comboBox_userName->setEditText(QString());
        return;
    }
    // Without an address the request builder sends nothing, and no answer would ever end the
    // connecting page.
    if (CRoomProfile::Instance()->getSiteUrl().isEmpty()) {
        LOG_LINE << "no service address";
        failBack(getStringVar(QStringLiteral("ovk3.join.fail.connect_net")));
        return;
    }
    ui->stackedWidget->setCurrentIndex(kLoadingPage);
    requestTokenRoad();
    if (!m_fromLobby) {
        m_meetingNow = true;
        LOG_LINE << "joining，set meeting now";
    }
}

void loginjoin::requestTokenRoad()
{
    const QString url = CRoomProfile::Instance()->getSiteUrl();
    if (CRoomProfile::Instance()->isUseLoginCertificate())
        emit HttpSender::Instance()->sig_requestCertificate(url, m_roomId, m_name);
    else
        emit HttpSender::Instance()->sig_requestRoomToken(url, m_roomId, m_name);
}

void loginjoin::slot_room_certificate(bool ok, QString akey, QString skey)
{
    LOG_LINE << "slot_room_certificate b,result =" << ok;
    // Empty keys would make the token request send nothing and leave the page connecting.
    if (ok && !akey.isEmpty() && !skey.isEmpty()) {
        emit HttpSender::Instance()->sig_requestGettoken(CRoomProfile::Instance()->getSiteUrl(), akey, skey);
        return;
    }
    failBack(getStringVar(QStringLiteral("ovk3.join.fail.connect_net")));
}

void loginjoin::slot_room_token(bool ok, RoomToken rt)
{
    LOG_LINE << "slot_room_token b,result =" << ok << ",rt=" << rt.msg << "," << rt.room_id << "," << rt.site_id
             << "," << rt.user_id << ", token length " << rt.room_token.size();
    if (ok && rt.ret == 0) {
        if (m_owner)
            m_owner->initSdkWithToken(rt.room_token, true);
        CRoomProfile::Instance()->setSiteId(rt.site_id);
        CRoomProfile::Instance()->setToken(rt.room_token);
        return;
    }
    if (rt.ret == -1)
        LOG_LINE << "rt.msg = " << rt.msg;
    failBack(failureText(rt.ret == 0 ? 1 : rt.ret, rt.msg));
}

void loginjoin::requestRoomParams(bool engineReady)
{
    LOG_LINE << "requestRoomParams" << engineReady;
    if (!engineReady) {
        // The sign-in frame has told the user why; the form is usable again.
        ui->stackedWidget->setCurrentIndex(kEntryPage);
        m_meetingNow = false;
        return;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    if (m_fromLobby)
        emit HttpSender::Instance()->sig_requestParams(profile->getSiteUrl(), m_roomId, true, profile->getSessionId(),
                                                       false, QString());
    else
        emit HttpSender::Instance()->sig_requestParams(profile->getSiteUrl(), m_roomId, true, QString(), false,
                                                       profile->getToken());
}

void loginjoin::slot_get_param_info(bool ok, ParamInfo info)
{
    m_meetingNow = false;
    if (!(ok && info.ret == 0)) {
        if (info.ret == -1)
            LOG_LINE << "pinfo.msg = " << info.msg;
        else if (info.ret != servicecode::kRoomMissing && info.ret != servicecode::kRoomIdWrong)
            LOG_LINE << "isRoom.ret = " << info.ret;
        // kBadPassword belongs to the token; here it is one more failure of the connection.
        failBack(failureText(info.ret == servicecode::kBadPassword || info.ret == 0 ? 1 : info.ret, info.msg));
        return;
    }
    m_paramInfo = info;
    // The lobby hands over its user's own room: joined with that number unchanged, its owner is
    // neither stopped at its lock nor asked for its password here (the engine still refuses a
    // room he locked). A number typed by a guest, or changed on the page, is checked.
    const bool checked = !m_fromLobby || m_roomId != m_lobbyRoomId;
    if (checked && info.is_lock) {
        const QPointer<loginjoin> alive(this);
        showInfoTip(QStringLiteral("房间已经锁定，禁止加入会议！"), nullptr);
        if (alive)
            ui->stackedWidget->setCurrentIndex(kEntryPage);
        return;
    }
    if (checked && info.is_have_password) {
        ui->stackedWidget->setCurrentIndex(kEntryPage);
        // Over the join page, not wherever the window manager puts a new window; a page not
        // (yet) on the screen has no place to go by, and the prompt takes the middle of its
        // screen instead of the screen's corner. Placed again once shown: a window manager may
        // place a window it maps anew by its own rules.
        const auto place = [this] {
            QRect page = frameGeometry();
            if (!isVisible() || page.topLeft() == QPoint(0, 0))
                page = QRect(centredOnScreen(frameGeometry().size(), screen()), frameGeometry().size());
            m_passDlg->move(page.center() - QPoint(m_passDlg->width() / 2, m_passDlg->height() / 2));
        };
        place();
        m_passDlg->show();
        place();
        m_passDlg->activateWindow();
        return;
    }
    if (m_owner && m_owner->isEngineReady()) {
        joinRoom();
        return;
    }
    CHttpHandle::Instance()->setReqType(CRoomProfile::Instance()->isUseLoginCertificate() ? 1005 : 1007);
    requestTokenRoad();
}

void loginjoin::slot_pass_validate(QString pwd)
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(pwd.toUtf8(), QCryptographicHash::Md5).toHex());
    emit HttpSender::Instance()->sig_http_room_pass_validate(CRoomProfile::Instance()->getSiteUrl(), m_roomId, digest);
}

void loginjoin::slot_pass_validate_result(bool ok, PassValidate pv)
{
    if (ok && pv.ret == 0 && pv.msg == QLatin1String("success")) {
        m_paramInfo.join_password = m_passDlg->getPassword();
        m_passDlg->clearPassword();
        m_passDlg->hide();
        if (m_owner && m_owner->isEngineReady()) {
            joinRoom();
        } else {
            CHttpHandle::Instance()->setReqType(CRoomProfile::Instance()->isUseLoginCertificate() ? 1005 : 1007);
            requestTokenRoad();
        }
        ui->stackedWidget->setCurrentIndex(kLoadingPage);
        return;
    }
    const QPointer<loginjoin> alive(this);
    if (pv.ret == -1) {
        LOG_LINE << "validate.msg=" << pv.msg;
        showErrorTip(pv.msg, this);
    } else if (pv.ret == servicecode::kTooManyTries) {
        showErrorTip(servicecode::tooManyTriesText(), this);
    } else {
        showErrorTip(QStringLiteral("密码错误"), this);
    }
    // The closed error box hands the keyboard back to this page: the prompt takes it again.
    if (alive && m_passDlg && m_passDlg->isVisible())
        m_passDlg->retypePassword();
}

void loginjoin::joinRoom()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    profile->UpdateParams(m_paramInfo);
    LOG_LINE << "joinRoom _joinRoomId " << m_roomId;
    profile->SetRoomID(m_roomId);
    if (!m_wndManager)
        m_wndManager = new CWndManger(m_roomId, nullptr);
    m_wndManager->setAttribute(Qt::WA_DeleteOnClose);
    bool dummy = false;
    bool& linkLaunch = m_owner ? m_owner->linkLaunchFlag() : dummy;
    // A link may let the room's parameters keep a device off, never turn one on: the boxes hold
    // what the user agreed to.
    if (m_fromLobby) {
        const bool takeSite = linkLaunch && m_paramInfo.force_use_site_params;
        const bool camera = takeSite ? m_paramInfo.is_host_video_on && m_openVideo : m_openVideo;
        const bool microphone = takeSite ? m_paramInfo.is_host_audio_on && m_openAudio : m_openAudio;
        m_wndManager->setVideoOpen(camera);
        m_wndManager->setAutoOpenAV(microphone);
        m_wndManager->setIsNotifyDlg(CSetPageSimple::Instance()->isConfirmOnLeave());
        // The room window makes a user joining "as self" the room's host and owner: only the
        // user's own room is joined so; any other keeps the user's id without those rights.
        const bool ownRoom = m_lobby && m_roomId == m_lobby->loginRespond().room_id;
        if (m_paramInfo.msg == QLatin1String("success"))
            m_wndManager->Join(m_name, m_lobbyUserId, m_paramInfo.join_password, ownRoom);
        else
            m_wndManager->Join(m_name, QString(), m_paramInfo.join_password, false);
    } else {
        const bool camera = linkLaunch ? m_paramInfo.is_user_video_on && m_openVideo : m_openVideo;
        const bool microphone = linkLaunch ? m_paramInfo.is_user_audio_on && m_openAudio : m_openAudio;
        m_wndManager->setAutoOpenAV(microphone);
        m_wndManager->setVideoOpen(camera);
        m_wndManager->Join(m_name, QString(), m_paramInfo.join_password, false);
        m_lobbyUserId.clear();
        m_lobbyRoomId.clear();
    }
    linkLaunch = false;
    connect(m_wndManager, &CWndManger::sig_close_hide, this, &loginjoin::slot_close_meetingroom, Qt::UniqueConnection);
    connect(m_wndManager, &QObject::destroyed, this, &loginjoin::slot_destroy_meeting, Qt::UniqueConnection);
    connect(m_wndManager, &CWndManger::sig_mgr_wnd_joinresult, this, &loginjoin::slot_join_result,
            Qt::UniqueConnection);
}

void loginjoin::slot_join_result(Result re)
{
    LOG_LINE << "joinresult" << re;
    if (re == 0 && m_wndManager) {
        const bool owner = m_wndManager->IsRoomOwner();
        if (m_owner)
            m_owner->setMeetingIdle(false);
        reportStatus(m_fromLobby ? (owner ? shellstate::kInMeeting : shellstate::kInMeetingByNumber) : shellstate::kGuestMeeting);
        m_wndManager->showNormal();
        m_wndManager->activateWindow();
        m_wndManager->move(centredOnScreen(m_wndManager->frameGeometry().size(), screen()));
        hide();
        m_meetingNow = true;
        rememberJoin();
    } else {
        m_meetingNow = false;
        show();
        if (m_owner)
            m_owner->setMeetingIdle(true);
        roomEdit()->clear();
    }
    // The password of this join is spent; the next one asks again.
    m_paramInfo.join_password.clear();
    ui->stackedWidget->setCurrentIndex(kEntryPage);
    LOG_LINE << "joinresult";
}

void loginjoin::rememberJoin()
{
    CSerializeUserData* userData = m_owner ? m_owner->userData() : nullptr;
    if (!userData)
        return;
    userData->userName = nameEdit()->text();
    if (!userData->containsRoomId(m_roomId)) {
        while (userData->roomIds.size() >= kKeptRoomIds)
            userData->roomIds.removeFirst();
        userData->roomIds.append(m_roomId);
        ui->comboBox_roomId->addItem(m_roomId);
    }
    userData->SaveData();
}

void loginjoin::slot_close_meetingroom(int reason)
{
    LOG_LINE << "close meeting, reason" << reason;
    m_lobbyRoomId.clear();
    m_name.clear();
    m_lobbyUserId.clear();
    m_meetingNow = false;
    if (m_owner)
        m_owner->setMeetingIdle(true);
    if (m_fromLobby) {
        reportStatus(shellstate::kInLobby);
        if (m_lobby)
            m_lobby->slot_close_meetingroom(reason);
    } else {
        // Placed explicitly: the window manager puts a window shown again without a place of its
        // own in the screen's corner, and a move to where Qt believes the window still stands
        // would change nothing, so the place goes to the window itself.
        const QPoint centre = centredOnScreen(frameGeometry().size(), screen());
        if (QWindow* native = windowHandle())
            native->setFramePosition(centre);
        else
            move(centre);
        show();
        reportStatus(shellstate::kSignedOut);
        if (m_owner)
            m_owner->dispatchLaunchMap();
    }
    if (m_wndManager)
        convertRecordings(m_wndManager->getMixQuarnetsFolder());
}

void loginjoin::slot_destroy_meeting()
{
    LOG_LINE << "loginin destroy.b";
    m_meetingNow = false;
    if (!m_fromLobby && m_owner)
        m_owner->uinitEngin();
    m_wndManager = nullptr;
    LOG_LINE << "loginin destroy.e";
}

// ---- the link and the lobby ----

void loginjoin::joinFromLaunchParams(QString id, QString name, QString pwd, bool video, bool audio)
{
    Q_UNUSED(pwd);
    m_wantsVideo = video;
    m_wantsAudio = audio;
    ui->comboBox_roomId->setEditText(id);
    ui->comboBox_userName->setEditText(name);
    ui->checkBox_con_video->setChecked(video);
    ui->checkBox_con_audio->setChecked(audio);
    if (video || audio) {
        // Whoever made the link does not decide that this user's camera or microphone goes on.
        const QString devices = video && audio ? QStringLiteral("摄像头和麦克风")
                                : video        ? QStringLiteral("摄像头")
                                               : QStringLiteral("麦克风");
        const QString question = QStringLiteral("是否加入会议 %1 并开启%2？").arg(roomIdForRequest(id), devices);
        // A quit while the question is open takes the page down with it.
        const QPointer<loginjoin> alive(this);
        if (showNotifyTip(question, nullptr) != 1 || !alive) {
            if (alive)
                LOG_LINE << "link join declined";
            return;
        }
    }
    slot_join_room_meeting();
}

void loginjoin::setFromMainPage(bool fromMainPage)
{
    m_fromLobby = fromMainPage;
    ui->checkBox_use_curname->setVisible(!fromMainPage);
}

void loginjoin::closeEvent(QCloseEvent* event)
{
    ui->stackedWidget->setCurrentIndex(kEntryPage);
    emit sig_close_wnd(m_fromLobby);
    QWidget::closeEvent(event);
}
