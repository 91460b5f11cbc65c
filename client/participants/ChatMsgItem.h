#pragma once
// One row of the chat window's message list: a header row (who speaks to whom) or a text row
// (the message in a rounded bubble, blue on the right for own messages, grey on the left for
// received ones, with a resend button when sending failed).
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class mQPlainTextEdit;

class ChatMsgItem : public QWidget
{
    Q_OBJECT
public:
    enum Kind { Received = 1, Own = 2 };

    // A text row; the chat window's width sizes the bubble.
    ChatMsgItem(QWidget* chatWindow, const QString& senderName, const QString& text, int kind);
    // A header row.
    ChatMsgItem(QWidget* chatWindow, const QString& from, const QString& to, bool isPublic, int kind);

    void setToUserId(const QString& uid) { m_toUserId = uid; }
    QString toUserId() const { return m_toUserId; }
    // The recipient's whole display name, passed on by a resend.
    void setToUserName(const QString& name) { m_toUserName = name; }
    QSize bubbleSize() const { return m_bubbleSize; }
    bool isHeader() const { return m_header; }
    int kind() const { return m_kind; }
    QString text() const { return m_text; }
    // A text row keeps the first character of the sender's name (a whole surrogate pair).
    QString keptName() const { return m_name; }
    // Places the bubble or the header label for the item's width.
    void layoutItem();
    // Shows the resend button (sending failed) or hides it.
    void setResendVisible(bool failed);
    QPushButton* resendButton() const { return m_resend; }
    mQPlainTextEdit* textWidget() const { return m_textWidget; }
    QLabel* headerLabel() const { return m_headerLabel; }

    // The bubble of text in the chat window's font for a window of that width.
    static QSize computeBubbleSize(const QString& text, int chatWindowWidth);
    // The header's rich text; every name is escaped, so a name is never read as markup.
    static QString headerHtml(const QString& from, const QString& to, bool isPublic, int kind);

signals:
    void sendItemSize(int width, int height);
    void sig_reSendMsg(const QString& strMsg, const QString& uid, const QString& uName, ChatMsgItem* item);

public slots:
    void slot_reSendMsg();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override {}

private:
    void layoutBubble();
    void layoutHeader();

    QString m_text;
    QString m_name;
    QString m_toUserId;
    QString m_toUserName;
    int m_kind = Received;
    QWidget* m_chatWindow = nullptr;
    QSize m_bubbleSize;
    bool m_header = false;
    bool m_public = true;
    QString m_from;
    QString m_to;
    mQPlainTextEdit* m_textWidget = nullptr;
    QLabel* m_headerLabel = nullptr;
    QPushButton* m_resend = nullptr;
};
