#pragma once
// One scheduled meeting in the lobby's list: date, time range, subject and room number, and,
// while the mouse is over it, the button that starts (own meeting) or joins it.
#include "CitemBase.h"
#include "RespondRecords.h"

class QLabel;
class QPushButton;
class QStackedWidget;

class Cmitem : public CitemBase
{
    Q_OBJECT
public:
    explicit Cmitem(InviteMeetingInfo info);
    ~Cmitem() override;

    const InviteMeetingInfo& info() const { return m_info; }
    QLabel* dateLabel() const { return m_date; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* topicLabel() const { return m_topic; }
    QLabel* roomLabel() const { return m_room; }
    QStackedWidget* buttonStack() const { return m_stack; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* joinButton() const { return m_join; }

signals:
    void sig_start_meeting(InviteMeetingInfo sif);
    void sig_join_meeting(InviteMeetingInfo sif);

public slots:
    void slot_start_meeting();
    void slot_join_meeting();
    void setOwnedMeeting(bool bOwned);
    void showButtons(bool show);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fillFields();

    InviteMeetingInfo m_info;
    QLabel* m_date = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_topic = nullptr;
    QLabel* m_room = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_join = nullptr;
};
