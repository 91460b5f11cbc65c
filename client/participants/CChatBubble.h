#pragma once
// The popup over the room window with the newest chat message that arrived while the chat
// window was closed: it shows for ten seconds, and a click on its text opens the chat window.
#include "ui_CChatBubble.h"

#include <QString>
#include <QWidget>

class CChatBubble : public QWidget, public Ui_chatBubbleDlg
{
    Q_OBJECT
public:
    explicit CChatBubble(QWidget* parent);

    // Shows who spoke to whom and the text (cut to 38 characters and "..." from 40 on) and
    // starts the ten seconds again.
    void showMessage(const QString& senderName, const QString& recipient, const QString& text, bool isPublic);
    // Only while shown: left edge at the middle of the parent, top 60 above the parent's bottom
    // less the offset.
    void updatePos(int bottomOffset);
    // Shows the bubble in that place, above the parent's other children. The place comes first:
    // beside a video the bubble is a window of the X server's own, which would otherwise show for
    // a moment where it was made, in the parent's corner, and the video beneath keeps that picture.
    void popUp(int bottomOffset);
    int closeTimerId() const { return m_closeTimer; }

    static constexpr int kShowMs = 10000;

signals:
    void sig_clcik_bubbleMsg();

public slots:
    void slot_click_closebtn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void stopCloseTimer();

    int m_closeTimer = 0;
};
