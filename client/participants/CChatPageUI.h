#pragma once
// The chat window of one meeting: the message list with its time and header rows, the
// recipient selector ("所有人" or one participant) and the input field. Own messages show at
// once and leave as a signal to the chat page; a refused one keeps a resend button.
#include <ovkengine/ovkengine.h>

#include <QDateTime>
#include <QString>
#include <QWidget>

class ChatMsgItem;
class CTextEdit;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

class CChatPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit CChatPageUI(QWidget* parent);
    ~CChatPageUI() override;

    void setSelfInfo(const QString& name, const QString& uid);
    void addUser(const vexo::ovk::User& user);
    void removeUser(const std::string& userId);
    void updateUser(const vexo::ovk::User& user);
    // time: seconds since 1970 (UTC).
    void addReceivedMessage(const QString& text, const QString& senderName, const QString& senderId, uint time,
                            bool isPublic);
    void sendOwnMessage(const QString& text, const QString& toUserId, const QString& toUserName);
    void getItemSize(int width, int height);
    // Sends what the input field holds to the selected recipient.
    void sendInput();

    QListWidget* messageList() const { return m_list; }
    CTextEdit* inputField() const { return m_input; }
    QComboBox* recipients() const { return m_recipients; }
    QLabel* tipLabel() const { return m_tip; }
    QLabel* privateLabel() const { return m_privateLabel; }
    QPushButton* tipCloseButton() const { return m_tipClose; }
    ChatMsgItem* newestItem() const { return m_newest; }
    QString selfName() const { return m_selfName; }
    QString selfId() const { return m_selfId; }

    static constexpr int kWidth = 430;
    static constexpr int kHeight = 450;
    static constexpr int kTimeGapSeconds = 60;

signals:
    void sig_sendMssage(const QString& strMsg, const QString& uid, ChatMsgItem* item);

public slots:
    void slot_resendMsg(const QString& strMsg, const QString& uid, const QString& uName, ChatMsgItem* item);
    void slot_combox_select(int index);
    void slot_closeTipLabel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A time row when the message is more than a minute after the previous one, and a header
    // row when the peer, the direction or public/private changed.
    void addTimeAndHeader(const QString& peerName, const QString& peerId, bool own, const QDateTime& time,
                          bool isPublic);
    void appendRow(QWidget* widget, const QSize& hint);
    void appendTextItem(ChatMsgItem* item);
    int indexOfRecipient(const QString& uid) const;
    void scrollToNewest();

    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_bottomRow = nullptr;
    ChatMsgItem* m_newest = nullptr;
    QListWidgetItem* m_newestRow = nullptr;
    QListWidget* m_list = nullptr;
    CTextEdit* m_input = nullptr;
    QComboBox* m_recipients = nullptr;
    QLabel* m_sendTo = nullptr;
    QLabel* m_privateLabel = nullptr;
    QLabel* m_tip = nullptr;
    QPushButton* m_tipClose = nullptr;
    QString m_selfId;
    QString m_selfName;
    QString m_lastSenderId = "id";
    QString m_lastRecipientId = "id";
    QDateTime m_lastTime;
    QString m_leftRecipientId;
    // Direction and kind of the last message that went through the header check, per window.
    bool m_lastOwn = false;
    bool m_lastPublic = false;
};
