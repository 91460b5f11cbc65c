#include "CChatPageUI.h"

#include "AppUtils.h"
#include "CTextEdit.h"
#include "ChatMsgItem.h"
#include "LogLine.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

using vexo::ovk::User;

namespace {

const char kWindowStyle[] =
    "QListWidget::item{border: 0px solid #8AA0B8;}"
    "QComboBox#usersName_combox {max-width: 90px;min-width: 90px; max-height: 18px;min-height: 18px;"
    "background-color:rgb(230,230,230); border-width:0px; }"
    "QComboBox#usersName_combox::drop-down{subcontrol-origin: padding;subcontrol-position: top right; width: 20px;"
    "height:20px;background-color:rgb(230,230,230)}";
const char kEverybody[] = "所有人";
const char kMe[] = "我";
constexpr int kRowMargin = 10;
constexpr int kTimeRowHeight = 24;
constexpr int kInputHeight = 80;
constexpr int kTipHeight = 40;

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

bool isEnter(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

CChatPageUI::CChatPageUI(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
    setFixedHeight(kHeight);
    setObjectName("chatWindow");
    setStyleSheet(kWindowStyle);

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_list = new QListWidget(this);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setStyleSheet("background-color: rgb(245,245,245)");

    m_bottomRow = new QHBoxLayout();
    m_sendTo = new QLabel(QStringLiteral("发送给:"), this);
    m_sendTo->setFixedWidth(65);
    m_sendTo->setStyleSheet("background-color: rgb(245,245,245);padding-left:3px");
    m_recipients = new QComboBox(this);
    m_recipients->setObjectName("usersName_combox");
    m_privateLabel = new QLabel(QStringLiteral("(私聊)"), this);
    m_privateLabel->setFixedWidth(50);
    m_privateLabel->setStyleSheet("background-color: rgb(245,245,245);color:rgb(250,0,0);");
    m_privateLabel->hide();
    m_bottomRow->addWidget(m_sendTo);
    m_bottomRow->addWidget(m_recipients);
    m_bottomRow->addWidget(m_privateLabel);
    m_bottomRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_input = new CTextEdit(this);
    m_input->setFixedHeight(kInputHeight);
    m_input->setPlaceholderText(QStringLiteral("请输入消息..."));
    m_input->setFontFamily(QString::fromUtf8("微软雅黑"));
    m_input->setFontPointSize(10);
    m_input->installEventFilter(this);

    m_mainLayout->addWidget(m_list);
    m_mainLayout->addLayout(m_bottomRow);
    m_mainLayout->addWidget(m_input);

    m_tip = new QLabel(this);
    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setStyleSheet(
        "background-color: rgb(255,240,180);color: rgb(180,160,130);font: 12pt ;font-weight:bold; padding-left:25px");
    m_tip->hide();
    m_tipClose = new QPushButton(QStringLiteral("×"), this);
    m_tipClose->setObjectName("btn_close_leavetip_label");
    m_tipClose->setCursor(Qt::PointingHandCursor);
    m_tipClose->setFlat(true);
    m_tipClose->hide();

    connect(m_recipients, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CChatPageUI::slot_combox_select);
    connect(m_tipClose, &QPushButton::clicked, this, &CChatPageUI::slot_closeTipLabel);

    User everybody;
    everybody.userName = kEverybody;
    addUser(everybody);
    m_lastSenderId = "id";
    m_lastRecipientId = "id";

    setWindowTitle(getStringVar("ovk3.meeting.chat"));
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint) |
                   Qt::WindowStaysOnTopHint);
}

CChatPageUI::~CChatPageUI() = default;

void CChatPageUI::setSelfInfo(const QString& name, const QString& uid)
{
    if (uid.isEmpty())
        return;
    m_selfName = name;
    m_selfId = uid;
}

// ---- rows ------------------------------------------------------------------------------------------

void CChatPageUI::appendRow(QWidget* widget, const QSize& hint)
{
    auto* row = new QListWidgetItem(m_list);
    if (hint.isValid())
        row->setSizeHint(hint);
    m_list->setItemWidget(row, widget);
    if (auto* item = qobject_cast<ChatMsgItem*>(widget)) {
        m_newest = item;
        m_newestRow = row;
    }
}

void CChatPageUI::addTimeAndHeader(const QString& peerName, const QString& peerId, bool own, const QDateTime& time,
                                   bool isPublic)
{
    if (!m_lastTime.isValid() || time > m_lastTime.addSecs(kTimeGapSeconds)) {
        // The row tells when the message was written, not when it was shown.
        auto* label = new QLabel(time.toString("yyyy/MM/dd hh:mm:ss"), this);
        label->setFixedHeight(30);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet("background-color:rgb(245,245,245);");
        appendRow(label, QSize(width() - kRowMargin, kTimeRowHeight));
    }
    m_lastTime = time;

    bool due = false;
    if (own && peerId != m_lastRecipientId) {
        m_lastRecipientId = peerId;
        due = true;
    }
    if (!own && peerId != m_lastSenderId) {
        m_lastSenderId = peerId;
        due = true;
    }
    if (own != m_lastOwn || isPublic != m_lastPublic)
        due = true;
    m_lastOwn = own;
    m_lastPublic = isPublic;
    if (!due)
        return;
    ChatMsgItem* header = own ? new ChatMsgItem(this, QString::fromUtf8(kMe), peerName, isPublic, ChatMsgItem::Own)
                              : new ChatMsgItem(this, peerName,
                                                QString::fromUtf8(isPublic ? kEverybody : kMe), isPublic,
                                                ChatMsgItem::Received);
    appendRow(header, QSize());
    if (!isActiveWindow())
        header->layoutItem();
}

void CChatPageUI::appendTextItem(ChatMsgItem* item)
{
    appendRow(item, QSize(width() - kRowMargin, item->bubbleSize().height() + 15));
}

void CChatPageUI::addReceivedMessage(const QString& text, const QString& senderName, const QString& senderId,
                                     uint time, bool isPublic)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(time)).toLocalTime();
    addTimeAndHeader(senderName, senderId, false, when, isPublic);
    auto* item = new ChatMsgItem(this, senderName, text, ChatMsgItem::Received);
    appendTextItem(item);
    m_list->setCurrentItem(m_newestRow);
    m_list->scrollToBottom();
    if (!isActiveWindow())
        item->layoutItem();
}

void CChatPageUI::sendOwnMessage(const QString& text, const QString& toUserId, const QString& toUserName)
{
    const bool isPublic = toUserId.isEmpty();
    addTimeAndHeader(toUserName, toUserId, true, QDateTime::currentDateTime(), isPublic);
    auto* item = new ChatMsgItem(this, m_selfName, text, ChatMsgItem::Own);
    appendTextItem(item);
    m_list->scrollToBottom();
    connect(item, &ChatMsgItem::sig_reSendMsg, this, &CChatPageUI::slot_resendMsg);
    item->setToUserId(toUserId);
    item->setToUserName(toUserName);
    item->layoutItem();
    emit sig_sendMssage(text, toUserId, item);
}

void CChatPageUI::getItemSize(int width, int height)
{
    if (m_newestRow)
        m_newestRow->setSizeHint(QSize(width, height));
}

void CChatPageUI::scrollToNewest()
{
    m_list->scrollToBottom();
    if (m_newestRow)
        m_list->scrollToItem(m_newestRow);
}

void CChatPageUI::sendInput()
{
    if (m_tip->isVisible())
        return;
    const QString text = m_input->toPlainText().trimmed();
    m_input->clear();
    if (text.isEmpty()) {
        scrollToNewest();
        return;
    }
    sendOwnMessage(text, m_recipients->currentData().toString(), m_recipients->currentText());
}

void CChatPageUI::slot_resendMsg(const QString& strMsg, const QString& uid, const QString& uName, ChatMsgItem* item)
{
    // The button that was clicked is in view: the search starts at the top row of the view.
    const int top = m_list->indexAt(QPoint(0, 0)).row();
    for (int i = qMax(top, 0); i < m_list->count(); ++i) {
        QListWidgetItem* row = m_list->item(i);
        if (m_list->itemWidget(row) != item)
            continue;
        if (m_newest == item) {
            m_newest = nullptr;
            m_newestRow = nullptr;
        }
        delete m_list->takeItem(i);
        break;
    }
    // Copies: the arguments may belong to the item that is going away.
    const QString text = strMsg;
    const QString id = uid;
    const QString name = uName;
    sendOwnMessage(text, id, name);
}

// ---- recipients ------------------------------------------------------------------------------------

int CChatPageUI::indexOfRecipient(const QString& uid) const
{
    for (int i = 0; i < m_recipients->count(); ++i)
        if (m_recipients->itemData(i).toString() == uid)
            return i;
    return -1;
}

void CChatPageUI::addUser(const User& user)
{
    const QString uid = fromStd(user.userId);
    if (indexOfRecipient(uid) >= 0)
        return;
    m_recipients->addItem(fromStd(user.userName), uid);
    if (!m_leftRecipientId.isEmpty() && uid == m_leftRecipientId)
        m_recipients->setCurrentIndex(m_recipients->count() - 1);
}

void CChatPageUI::removeUser(const std::string& userId)
{
    const QString uid = fromStd(userId);
    const QString selectedId = m_recipients->currentData().toString();
    const int index = indexOfRecipient(uid);
    if (index < 0)
        return;
    const QString name = m_recipients->itemText(index);
    m_recipients->removeItem(index);
    if (selectedId != uid)
        return;
    m_leftRecipientId = uid;
    m_tip->setText(QStringLiteral("%1不在此会议中").arg(name));
    const int y = m_sendTo->y();
    m_tip->setGeometry(0, y - 42, width(), kTipHeight);
    m_tipClose->setGeometry(width() - 30, y - 30, 16, 16);
    m_tip->show();
    m_tip->raise();
    m_tipClose->show();
    m_tipClose->raise();
    m_input->setEnabled(false);
}

void CChatPageUI::updateUser(const User& user)
{
    const QString uid = fromStd(user.userId);
    const int index = indexOfRecipient(uid);
    if (index < 0)
        return;
    m_recipients->setItemData(index, uid);
    m_recipients->setItemText(index, fromStd(user.userName));
}

void CChatPageUI::slot_combox_select(int index)
{
    m_privateLabel->setVisible(index != 0);
    slot_closeTipLabel();
}

void CChatPageUI::slot_closeTipLabel()
{
    m_leftRecipientId.clear();
    m_tip->hide();
    m_tipClose->hide();
    m_input->setEnabled(true);
    m_recipients->setEnabled(true);
}

// ---- window events ---------------------------------------------------------------------------------

bool CChatPageUI::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isEnter(key)) {
            if (event->type() == QEvent::KeyPress)
                sendInput();
            else
                m_input->clear();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CChatPageUI::showEvent(QShowEvent* event)
{
    if (m_newest)
        getItemSize(m_newest->bubbleSize().width(), m_newest->bubbleSize().height() + 20);
    QWidget::showEvent(event);
}

void CChatPageUI::closeEvent(QCloseEvent* event)
{
    if (!m_leftRecipientId.isEmpty())
        slot_closeTipLabel();
    QWidget::closeEvent(event);
}
