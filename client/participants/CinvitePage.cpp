// The invitation page itself: its form and wiring, the join link and its QR code, the copy
// actions, which views the local user may open and how wide the window is. The calls, devices
// and results are in CinvitePageCalls.cpp, the call history in CinvitePageHistory.cpp.
#include "CinvitePage.h"

#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CInviteRepItem.h"
#include "CRoomProfile.h"
#include "HttpSender.h"
#include "InviteQr.h"
#include "LogLine.h"
#include "RoomWindow.h"
#include "ui_CinvitePage.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QMutexLocker>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The copy row's place in the page's column: under the separating line, or alone at the top
// when the user may open no view.
constexpr int kCopyRowIndex = 3;
constexpr int kCopyRowTopIndex = 0;
// The window that shows only the copy row.
constexpr int kCopyOnlyWidth = 440;
constexpr int kCopyOnlyHeight = 50;
constexpr int kPageHeight = 465;
// Between the column and the result list.
constexpr int kResultGap = 10;
constexpr int kTipMs = 3000;

enum StackPage { kQrCodePage = 0, kCallPage = 1, kDevicePage = 2 };

const char kPasswordMask[] = "******";

// A query value with everything but letters, digits and "-._~" percent-encoded, so that no
// character of it can end the value or the query.
QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

CinvitePage::CinvitePage(QString inviteSite, QString roomId, RoomWindow* roomWindow)
    : QWidget(nullptr)
    , ui(new Ui::invite_page)
    , m_inviteSite(std::move(inviteSite))
    , m_roomId(std::move(roomId))
    , m_roomWindow(roomWindow)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("邀请他人加入会议"));
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setWindowModality(Qt::WindowModal);
    m_copyRow = ui->verticalLayout->itemAt(kCopyRowIndex);
    // The code is drawn when the window is shown; until then the label holds nothing.
    ui->label_qrcode->clear();

    ui->btn_result_page->hide();
    ui->tableWidget->horizontalHeader()->hide();
    ui->tableWidget->verticalHeader()->hide();
    ui->tableWidget->setShowGrid(false);
    ui->tableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->tableWidget->setStyleSheet(QStringLiteral("border:none"));
    ui->tableWidget->setSortingEnabled(false);
    ui->list_invite_result->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->listWidget_inviteHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->lineEdit_inviteAddr->setPlaceholderText(QStringLiteral("邀请地址"));
    ui->lineEdit_enquire_key->setPlaceholderText(QStringLiteral("请输入检索关键字"));

    connect(ui->pushButton_cp_url, &QPushButton::clicked, this, &CinvitePage::slot_cp_url);
    connect(ui->pushButton_cp_invite, &QPushButton::clicked, this, &CinvitePage::slot_cp_invate);
    connect(ui->btn_devs_page, &QPushButton::clicked, this, &CinvitePage::slot_switch_devsPage);
    connect(ui->btn_qrCode_page, &QPushButton::clicked, this, &CinvitePage::slot_switch_qrcodePage);
    // The device view has no way in of its own: 搜索设备 beside the call view opens it.
    connect(ui->btn_search_page, &QPushButton::clicked, this, &CinvitePage::slot_switch_searchPage);
    connect(ui->btn_result_page, &QPushButton::clicked, this, &CinvitePage::slot_result_page);
    connect(ui->btn_clear_result, &QPushButton::clicked, this, &CinvitePage::slot_clear_result);
    connect(ui->btn_clearHistory, &QPushButton::clicked, this, &CinvitePage::slot_clear_invite_history);
    connect(ui->btn_call, &QPushButton::clicked, this, &CinvitePage::slot_call);
    connect(ui->btn_enquire, &QPushButton::clicked, this, &CinvitePage::slot_enquire);
    connect(ui->btn_invite_devices, &QPushButton::clicked, this, &CinvitePage::slot_invite_devs);
    connect(ui->checkBox_selAll_devs, &QCheckBox::stateChanged, this, &CinvitePage::slot_selall_devs);
    connect(ui->checkBox_selAll_types, &QCheckBox::stateChanged, this, &CinvitePage::slot_selall_types);
    connect(ui->listWidget_inviteHistory, &QListWidget::itemClicked, this, &CinvitePage::slot_historyItem_clicked);

    // The handler lives on its worker thread: these answers arrive queued on the GUI thread.
    CHttpHandle* http = CHttpHandle::Instance();
    connect(http, &CHttpHandle::sig_get_enum_data_respond, this,
            QOverload<bool, EnumBitData>::of(&CinvitePage::slot_update_types));
    connect(http, &CHttpHandle::sig_search_devs_respond, this, &CinvitePage::slot_update_devs);
    connect(http, &CHttpHandle::sig_invite_devs_respond, this,
            QOverload<bool, InviteDevRespond>::of(&CinvitePage::slot_handle_invite_respond));
    connect(http, &CHttpHandle::sig_get_invite_types, this,
            QOverload<bool, InviteTypes>::of(&CinvitePage::slot_update_types));
    connect(http, &CHttpHandle::sig_invite_device, this,
            QOverload<bool, InviteDevice>::of(&CinvitePage::slot_handle_invite_respond));
    connect(http, &CHttpHandle::sig_get_invite_status, this, &CinvitePage::slot_handle_invite_status_respond);

    hide();
}

CinvitePage::~CinvitePage()
{
    {
        QMutexLocker lock(&m_timerMutex);
        for (auto it = m_invitationTimers.cbegin(); it != m_invitationTimers.cend(); ++it)
            killTimer(it.key());
        m_invitationTimers.clear();
    }
    killPageTimer(m_statusPollTimer);
    // The result items in the list go with the form's list; those cleared from it while pending
    // are the page's. Nothing may reach them afterwards.
    QMutexLocker lock(&m_requestMutex);
    for (CInviteRepItem* item : qAsConst(m_pendingInvitations))
        if (!item->listWidget())
            delete item;
    m_pendingInvitations.clear();
}

bool CinvitePage::isHost() const
{
    return m_roomWindow && m_roomWindow->isHost();
}

bool CinvitePage::mayShowQrCode() const
{
    return CRoomProfile::Instance()->getParamInfo()->is_meeting_code_on;
}

bool CinvitePage::mayInvite() const
{
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    return isHost() ? params->is_host_invite_device_on : params->is_user_invite_device_on;
}

bool CinvitePage::mayPhoneCall() const
{
    const ParamInfo* params = CRoomProfile::Instance()->getParamInfo();
    return isHost() ? params->is_host_phone_call_on : params->is_user_phone_call_on;
}

void CinvitePage::showTip(const QString& text)
{
    // The open window covers the room: its notices show inside it, where the user looks.
    if (!isVisible()) {
        if (m_roomWindow)
            m_roomWindow->showTipsMsg(text, kTipMs);
        return;
    }
    if (!m_tipLabel) {
        m_tipLabel = new QLabel(this);
        m_tipLabel->setObjectName(QStringLiteral("invite_tip"));
        m_tipLabel->setTextFormat(Qt::PlainText);
        m_tipLabel->setWordWrap(true);
        m_tipLabel->setAlignment(Qt::AlignCenter);
        m_tipLabel->setStyleSheet(QStringLiteral(
            "QLabel#invite_tip{background:rgba(40,40,40,220);color:white;border-radius:6px;padding:10px;}"));
        m_tipTimer = new QTimer(this);
        m_tipTimer->setSingleShot(true);
        connect(m_tipTimer, &QTimer::timeout, m_tipLabel, &QWidget::hide);
    }
    m_tipLabel->setText(text);
    const int w = qMax(100, width() - 60);
    m_tipLabel->setFixedWidth(w);
    // Measured with its style sheet (padding) applied: before the first showing it is not.
    m_tipLabel->ensurePolished();
    const QRect textRect = m_tipLabel->fontMetrics().boundingRect(QRect(0, 0, w - 24, 1000),
                                                                  Qt::AlignCenter | Qt::TextWordWrap, text);
    m_tipLabel->setFixedHeight(qMax(m_tipLabel->heightForWidth(w), textRect.height() + 24));
    m_tipLabel->move((width() - w) / 2, (height() - m_tipLabel->height()) / 2);
    m_tipLabel->show();
    m_tipLabel->raise();
    m_tipTimer->start(kTipMs);
}

QString CinvitePage::genJoinUrl()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    ui->label_pwd_tip->hide();
    QString passwordDigest;
    if (profile->isHavePassword()) {
        ui->label_pwd_tip->show();
        // Only the password the meeting really has goes into the link; the digest of an empty
        // text would send everyone who follows the link to a refusal.
        const QString password = profile->getRoomPassword();
        if (!password.isEmpty())
            passwordDigest = QString::fromLatin1(
                QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
        const bool owner = m_roomWindow && m_roomWindow->isRoomOwner();
        ui->label_invite_pwd->setText(owner && !password.isEmpty() ? password : QString::fromLatin1(kPasswordMask));
    }

    // The link is opened by a browser: a web address with a host, encrypted or not (the
    // site the meeting service names is the one its users reach).
    QUrl link(m_inviteSite.trimmed(), QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || link.host().isEmpty()) {
        LOG_LINE << "invite site is not a web address, no join link:" << m_inviteSite;
        return QString();
    }
    QString path = link.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    link.setPath(path + QStringLiteral("/j"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), queryValue(m_roomId));
    if (!passwordDigest.isEmpty())
        query.addQueryItem(QStringLiteral("pwd"), passwordDigest);
    link.setQuery(query);
    link.setFragment(QString());
    return link.toString(QUrl::FullyEncoded);
}

void CinvitePage::slot_cp_url()
{
    const QString link = genJoinUrl();
    if (link.isEmpty()) {
        showTip(QStringLiteral("邀请地址无效，请检查邀请站点设置！"));
        return;
    }
    QApplication::clipboard()->setText(link);
    showTip(QStringLiteral("复制成功，请粘贴到支持webrtc的浏览器地址栏！"));
}

void CinvitePage::slot_cp_invate()
{
    const QString link = genJoinUrl();
    if (link.isEmpty()) {
        showTip(QStringLiteral("邀请地址无效，请检查邀请站点设置！"));
        return;
    }
    // The product's name may end in "会议" itself ("Talvane 视频会议"): the word is not said twice.
    const QString product = getStringVar(QStringLiteral("ovk3.name"));
    const QString meeting = QStringLiteral("会议");
    const QString text = QStringLiteral("您好：您被邀请参加一个%1。在 PC、 Mac、 Android、 IPhone/IPad，"
                                        "安卓手机/平板上，点击下面链接即可轻松加入 :")
                             .arg(product.endsWith(meeting) ? product : product + meeting);
    QApplication::clipboard()->setText(text + link);
    showTip(QStringLiteral("复制成功，请粘贴到您的微信/QQ上发给您的好友！"));
}

void CinvitePage::showQrCode(const QString& link)
{
    const QImage image = makeQrImage(link.toUtf8(), qMin(ui->label_qrcode->width(), ui->label_qrcode->height()));
    if (image.isNull()) {
        ui->label_qrcode->setPixmap(QPixmap());
        ui->label_qrcode->setText(link.isEmpty() ? QStringLiteral("无法生成二维码：\n邀请站点地址无效")
                                                 : QStringLiteral("无法生成二维码"));
        return;
    }
    ui->label_qrcode->setPixmap(QPixmap::fromImage(image));
}

void CinvitePage::placeCopyRow(int index)
{
    const int current = ui->verticalLayout->indexOf(m_copyRow);
    if (current < 0 || current == index)
        return;
    ui->verticalLayout->takeAt(current);
    ui->verticalLayout->insertItem(index, m_copyRow);
}

void CinvitePage::widenForResults()
{
    if (ui->btn_result_page->isChecked() && width() == ui->line->width())
        setFixedWidth(width() + ui->list_invite_result->width() + kResultGap);
}

void CinvitePage::show()
{
    const QString link = genJoinUrl();
    showQrCode(link);

    const bool qrCode = mayShowQrCode();
    const bool invite = mayInvite();
    if (!qrCode && !invite) {
        setFixedSize(kCopyOnlyWidth, kCopyOnlyHeight);
        placeCopyRow(kCopyRowTopIndex);
        QWidget::show();
        return;
    }
    setFixedHeight(kPageHeight);
    widenForResults();
    placeCopyRow(kCopyRowIndex);

    if (!invite) {
        slot_switch_qrcodePage();
        ui->btn_qrCode_page->show();
        ui->btn_devs_page->hide();
    } else if (!qrCode) {
        slot_switch_devsPage();
        ui->btn_qrCode_page->hide();
        ui->btn_devs_page->show();
    } else {
        ui->btn_qrCode_page->show();
        ui->btn_devs_page->show();
    }
    // The device search goes with the calls: both invite from outside the room.
    ui->btn_search_page->setVisible(invite);
    QWidget::show();
}

void CinvitePage::slot_switch_qrcodePage()
{
    ui->stackedWidget->setCurrentIndex(kQrCodePage);
    ui->btn_devs_page->setChecked(false);
    ui->btn_search_page->setChecked(false);
    ui->btn_qrCode_page->setChecked(true);
    ui->btn_result_page->hide();
    if (width() > ui->line->width())
        setFixedWidth(ui->line->width());
}

void CinvitePage::slot_switch_devsPage()
{
    showInvitingView(kCallPage, ui->btn_devs_page);
}

void CinvitePage::slot_switch_searchPage()
{
    showInvitingView(kDevicePage, ui->btn_search_page);
    // The device types fill the type row once, on the view's first showing.
    if (ui->btn_search_page->isChecked() && m_firstDeviceShowing) {
        m_firstDeviceShowing = false;
        emit HttpSender::Instance()->sig_http_get_enum_bit_data(CRoomProfile::Instance()->getSiteUrl());
    }
}

void CinvitePage::showInvitingView(int index, QPushButton* button)
{
    if (!mayInvite()) {
        button->setChecked(false);
        showTip(QStringLiteral("权限不足"));
        return;
    }
    ui->stackedWidget->setCurrentIndex(index);
    for (QPushButton* b : {ui->btn_qrCode_page, ui->btn_devs_page, ui->btn_search_page})
        b->setChecked(b == button);
    ui->btn_result_page->show();
    showOutboundPage(true);
    widenForResults();
}

void CinvitePage::slot_result_page()
{
    // The result list lies beside the column of views.
    const int resultPart = ui->list_invite_result->width() + kResultGap;
    const bool show = ui->btn_result_page->isChecked();
    const int w = show ? ui->stackedWidget->width() + resultPart : width() - resultPart;
    ui->btn_result_page->setText(show ? QStringLiteral("<<") : QStringLiteral(">>"));
    // Resizing keeps the window where it is.
    setFixedWidth(w);
}

void CinvitePage::showOutboundPage(bool bShow)
{
    if (!bShow) {
        hide();
        return;
    }
    if (m_firstOutboundShowing) {
        m_firstOutboundShowing = false;
        emit HttpSender::Instance()->sig_getInviteTypes(CRoomProfile::Instance()->getSiteUrl());
        loadInviteHistory();
    }
    activateWindow();
}

void CinvitePage::updateRoomId(QString roomid)
{
    m_roomId = std::move(roomid);
}

void CinvitePage::paintEvent(QPaintEvent*)
{
    // Lets the style sheets paint the page's background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

QStringList CinvitePage::pendingInvitationKeys() const
{
    return m_pendingInvitations.keys();
}

CInviteRepItem* CinvitePage::pendingItem(const QString& key) const
{
    return m_pendingInvitations.value(key, nullptr);
}

QList<int> CinvitePage::invitationTimerIds() const
{
    return m_invitationTimers.keys();
}

void CinvitePage::killPageTimer(int& id)
{
    if (id != 0) {
        killTimer(id);
        id = 0;
    }
}
