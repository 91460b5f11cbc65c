// The inviting machinery of the invitation page: calls to phone numbers and device addresses,
// the search and invitation of outgoing devices, and the result of every invitation, which ends
// with the web service's answer, the invited party joining, or the time-out.
#include "CinvitePage.h"

#include "CInviteRepItem.h"
#include "CRoomProfile.h"
#include "HttpSender.h"
#include "LogLine.h"
#include "QCheckBoxEx.h"
#include "ui_CinvitePage.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegExp>
#include <QTimerEvent>
#include <QUuid>

#include <algorithm>
#include <iterator>

const QString CinvitePage::kDeviceKeyPrefix = QStringLiteral("device-id-");

namespace {

// Call types whose meaning the client knows.
constexpr int kTypeRtsp = 1;
constexpr int kTypePhone = 3;
constexpr int kTypeRtmp = 5;
constexpr int kTypeBoxesPerRow = 4;
constexpr int kTypeBoxWidth = 80;
constexpr int kTypeBoxHeight = 20;

// Whole-address patterns per call type, tried in order; one whole match suffices. They are
// QRegExp patterns used exactly as written: the dot stands for any character, the comma in the
// number's set is a member of it, and a trailing ".*" takes any rest of the address. They only
// catch plain typing mistakes; the service judges the address it is asked to call.
constexpr int kOtherTypes = -1;
struct AddressRule {
    int type;
    const char* pattern;
};
const AddressRule kAddressRules[] = {
    {kTypePhone, "^[1][3,4,5,7,8][0-9]{9}$"},
    {kTypeRtmp, "^((([a-z0-9]{1,20}.){1,3})([a-z0-9]{1,3}([:]?)([0-9]{1,5})?).*)"},
    {kOtherTypes, "^(([a-z0-9:]{1,25})@(([a-z0-9]{1,20}.){1,3})([a-z0-9]{1,3}([:]?)([0-9]{1,5})?).*)"},
    {kOtherTypes, "^(([a-z0-9:]{1,25})//(([a-z0-9]{1,20}.){1,3})([a-z0-9]{1,3}([/]?)([0-9]{1,5})?).*)"},
};

bool addressMatches(int type, const QString& address)
{
    const bool ownRule = std::any_of(std::begin(kAddressRules), std::end(kAddressRules),
                                     [type](const AddressRule& r) { return r.type == type; });
    for (const AddressRule& rule : kAddressRules) {
        if (rule.type != (ownRule ? type : kOtherTypes))
            continue;
        QRegExp expression(QString::fromLatin1(rule.pattern), Qt::CaseSensitive, QRegExp::RegExp);
        if (expression.exactMatch(address))
            return true;
    }
    return false;
}

int selectedType(const QComboBox* box)
{
    return box->currentIndex() < 0 ? 0 : box->currentData(Qt::UserRole).toInt();
}

bool sameDevice(const DevItem& a, const DevItem& b)
{
    return a.id == b.id && a.name == b.name && a.site_id == b.site_id && a.device_type == b.device_type
        && a.protocol_type == b.protocol_type;
}

}  // namespace

void CinvitePage::slot_update_types(bool, InviteTypes types)
{
    ui->comboBox_inviteType->clear();
    const bool phone = mayPhoneCall();
    for (auto it = types.data.cbegin(); it != types.data.cend(); ++it) {
        if (it.value() == kTypePhone && !phone)
            continue;
        const QString text = it.value() == kTypePhone ? QStringLiteral("电话") : it.key();
        ui->comboBox_inviteType->addItem(text, it.value());
    }
    ui->comboBox_inviteType->setCurrentIndex(-1);
}

bool CinvitePage::checkInviteAddress()
{
    return addressMatches(selectedType(ui->comboBox_inviteType), ui->lineEdit_inviteAddr->text());
}

void CinvitePage::slot_call()
{
    ui->label_error_tip->clear();
    if (!checkInviteAddress()) {
        ui->label_error_tip->setText(QStringLiteral("请输入正确的邀请格式！"));
        return;
    }
    const int type = selectedType(ui->comboBox_inviteType);
    const QString prefix = type == kTypePhone ? QStringLiteral("pstn") : ui->comboBox_inviteType->currentText();
    QString address = ui->lineEdit_inviteAddr->text();
    // Without a call type there is nothing to separate: the address goes as entered (it may
    // name its type itself, as sip:1000@host does), not behind a lone colon.
    QString full;
    if (!prefix.isEmpty())
        full = prefix + ((type == kTypeRtsp || type == kTypeRtmp) ? QStringLiteral("://") : QStringLiteral(":"));
    if (type == kTypeRtsp) {
        // user//host/554 is how the address field takes user@host:554.
        address.replace(QStringLiteral("//"), QStringLiteral("@"));
        address.replace(QLatin1Char('/'), QLatin1Char(':'));
    }
    full += address;

    {
        QMutexLocker lock(&m_requestMutex);
        for (CInviteRepItem* item : qAsConst(m_pendingInvitations)) {
            if (item->name() == full) {
                ui->label_error_tip->setText(QStringLiteral("正在邀请！"));
                return;
            }
        }
    }

    const QString callId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    startInvitation(callId, new CInviteRepItem(ui->list_invite_result, callId, full));
    CRoomProfile* profile = CRoomProfile::Instance();
    emit HttpSender::Instance()->sig_inviteDevice(profile->getSiteUrl(), profile->getToken(), profile->getRoomId(),
                                                  callId, callId, full);
    if (m_statusPollTimer == 0)
        m_statusPollTimer = startTimer(kStatusPollMs, Qt::CoarseTimer);

    addHistoryItem(type, address, QDateTime::currentSecsSinceEpoch());
    saveInviteHistory();
    ui->btn_result_page->setChecked(true);
    slot_result_page();
}

void CinvitePage::startInvitation(const QString& key, CInviteRepItem* item)
{
    {
        QMutexLocker lock(&m_requestMutex);
        m_pendingInvitations.insert(key, item);
    }
    QMutexLocker lock(&m_timerMutex);
    m_invitationTimers.insert(startTimer(kInvitationTimeoutMs, Qt::CoarseTimer), key);
}

void CinvitePage::slot_update_types(bool, EnumBitData types)
{
    int position = 0;
    for (auto it = types.proto_type.cbegin(); it != types.proto_type.cend(); ++it, ++position) {
        auto* box = new QCheckBoxEx(it.key(), this);
        box->value = it.value();
        box->setFixedSize(kTypeBoxWidth, kTypeBoxHeight);
        m_typeBoxes.append(box);
        ui->gridLayout_types->addWidget(box, position / kTypeBoxesPerRow, position % kTypeBoxesPerRow);
    }
}

void CinvitePage::slot_selall_types()
{
    const Qt::CheckState state = ui->checkBox_selAll_types->checkState();
    for (int i = 0; i < ui->gridLayout_types->count(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(ui->gridLayout_types->itemAt(i)->widget()))
            box->setCheckState(state);
}

void CinvitePage::slot_selall_devs()
{
    const Qt::CheckState state = ui->checkBox_selAll_devs->checkState();
    QTableWidget* table = ui->tableWidget;
    for (int column = 0; column < table->columnCount(); ++column)
        for (int row = 0; row < table->rowCount(); ++row)
            if (auto* box = qobject_cast<QCheckBox*>(table->cellWidget(row, column)))
                box->setCheckState(state);
}

void CinvitePage::slot_enquire()
{
    // The key narrows what is shown once the answers are in.
    const QString key = ui->lineEdit_enquire_key->text();
    LOG_LINE << "search outgoing devices, key:" << key;
    m_pendingSearches = 0;
    m_foundDevices.clear();
    CRoomProfile* profile = CRoomProfile::Instance();
    for (QCheckBoxEx* box : qAsConst(m_typeBoxes)) {
        if (!box->isChecked())
            continue;
        ++m_pendingSearches;
        emit HttpSender::Instance()->sig_http_search_outgoing_devs(profile->getSiteUrl(), profile->getSiteId(),
                                                                   QString::number(box->value), QString(), QString());
    }
    ui->tableWidget->clear();
    ui->tableWidget->setRowCount(0);
}

void CinvitePage::slot_update_devs(bool, OutgoingDevs devs)
{
    for (const DevItem& device : qAsConst(devs.data)) {
        const bool known = std::any_of(m_foundDevices.cbegin(), m_foundDevices.cend(),
                                       [&device](const DevItem& d) { return sameDevice(d, device); });
        if (!known)
            m_foundDevices.append(device);
    }
    if (--m_pendingSearches < 1)
        endSearch();
}

void CinvitePage::endSearch()
{
    m_pendingSearches = 0;
    const QString key = ui->lineEdit_enquire_key->text().trimmed();
    QVector<DevItem> shown;
    for (const DevItem& device : qAsConst(m_foundDevices))
        if (key.isEmpty() || device.name.contains(key, Qt::CaseInsensitive))
            shown.append(device);
    showDevsinfo(shown, false);
}

void CinvitePage::showDevsinfo(QVector<DevItem> devsInfo, bool bAppend)
{
    if (devsInfo.isEmpty())
        return;
    QTableWidget* table = ui->tableWidget;
    if (!bAppend) {
        table->clear();
        table->setRowCount(0);
        m_devFillIndex = 0;
    }
    table->setColumnCount(2);
    table->setColumnWidth(0, table->width() / 2);
    table->setColumnWidth(1, table->width() / 2);
    table->setRowCount((m_devFillIndex + devsInfo.size() + 1) / 2);
    for (int k = 0; k < devsInfo.size(); ++k) {
        const int position = m_devFillIndex + k;
        auto* box = new QCheckBoxEx(devsInfo[k].name, this);
        box->id = devsInfo[k].id;
        table->setCellWidget(position / 2, position % 2, box);
    }
    m_devFillIndex += devsInfo.size();
}

void CinvitePage::slot_invite_devs()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    QTableWidget* table = ui->tableWidget;
    for (int column = 0; column < table->columnCount(); ++column) {
        for (int row = 0; row < table->rowCount(); ++row) {
            auto* box = qobject_cast<QCheckBoxEx*>(table->cellWidget(row, column));
            if (!box || !box->isChecked())
                continue;
            const QString key = kDeviceKeyPrefix + box->id;
            {
                QMutexLocker lock(&m_requestMutex);
                if (m_pendingInvitations.contains(key))
                    continue;
            }
            startInvitation(key, new CInviteRepItem(ui->list_invite_result, box->id, box->name()));
            emit HttpSender::Instance()->sig_http_invite_outgoing_devs(profile->getSiteUrl(), profile->getSiteId(),
                                                                       box->id, m_roomId, profile->getToken());
        }
    }
    ui->btn_result_page->setChecked(true);
    slot_result_page();
}

void CinvitePage::slot_handle_invite_respond(bool, InviteDevRespond respond)
{
    // The service only passes the invitation on: whether the device comes is not known here, so
    // an accepted one ends without a verdict and a refused one with the service's code.
    updateInviteInfo(kDeviceKeyPrefix + respond.device_id, false, respond.ret);
}

void CinvitePage::slot_handle_invite_respond(bool ok, InviteDevice respond)
{
    slot_handle_invite_status_respond(ok, respond);
}

void CinvitePage::slot_handle_invite_status_respond(bool, InviteStatus respond)
{
    const QString key = respond.call_id;
    if (respond.ret == 0 && respond.status == CInviteRepItem::Pending)
        return;  // still ringing
    updateInviteInfo(key, respond.ret == 0 && respond.status == CInviteRepItem::Succeeded, respond.ret);
}

void CinvitePage::updateInviteInfo(QString userId, bool bsuc, int error)
{
    if (userId.isEmpty())
        return;
    CInviteRepItem* item = nullptr;
    {
        QMutexLocker lock(&m_requestMutex);
        item = m_pendingInvitations.take(userId);
    }
    if (!item)
        return;
    item->setResult(bsuc ? CInviteRepItem::Succeeded : CInviteRepItem::Failed, error);
    // Cleared from the result list while it was pending: the page kept it for this outcome only.
    if (!item->listWidget())
        delete item;
}

void CinvitePage::pollCallStatus()
{
    QStringList calls;
    {
        QMutexLocker lock(&m_requestMutex);
        for (const QString& key : m_pendingInvitations.keys())
            if (!key.startsWith(kDeviceKeyPrefix))
                calls.append(key);
    }
    if (calls.isEmpty()) {
        killPageTimer(m_statusPollTimer);
        return;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    for (const QString& callId : qAsConst(calls))
        emit HttpSender::Instance()->sig_getInviteStatus(profile->getSiteUrl(), profile->getSessionId(),
                                                         profile->getRoomId(), callId);
}

void CinvitePage::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_statusPollTimer) {
        pollCallStatus();
        return;
    }
    QString key;
    {
        QMutexLocker lock(&m_timerMutex);
        if (!m_invitationTimers.contains(id)) {
            QWidget::timerEvent(event);
            return;
        }
        killTimer(id);
        key = m_invitationTimers.take(id);
    }
    updateInviteInfo(key, false, CInviteRepItem::kTimedOut);
}

void CinvitePage::slot_clear_result()
{
    // The list empties. A pending invitation keeps its item out of sight, so that its outcome
    // still finds it and the same address is not called twice meanwhile.
    QSet<QListWidgetItem*> pending;
    {
        QMutexLocker lock(&m_requestMutex);
        for (CInviteRepItem* item : qAsConst(m_pendingInvitations))
            pending.insert(item);
    }
    QListWidget* list = ui->list_invite_result;
    while (list->count() > 0) {
        QListWidgetItem* item = list->takeItem(0);
        if (!pending.contains(item))
            delete item;
    }
}
