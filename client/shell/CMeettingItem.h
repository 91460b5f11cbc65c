#pragma once
// A meeting row of a lobby list that is chosen by clicking: subject and room number, and the
// row's join and details buttons only while the row is the selected one.
#include "CitemBase.h"
#include "RespondRecords.h"

class QLabel;
class QPushButton;

class CMeettingItem : public CitemBase
{
    Q_OBJECT
public:
    explicit CMeettingItem(InviteMeetingInfo info, QWidget* parent = nullptr);
    ~CMeettingItem() override;

    // Shows the row buttons on the selected row and hides them on every other.
    void setSelected(bool selected) override;
    bool isSelected() const { return m_selected; }
    const InviteMeetingInfo& info() const { return m_info; }
    QLabel* topicLabel() const { return m_topic; }
    QLabel* roomLabel() const { return m_room; }
    QPushButton* joinButton() const { return m_join; }
    QPushButton* detailButton() const { return m_detail; }

signals:
    void sig_join_meeting(InviteMeetingInfo info);
    void sig_meeting_detail(InviteMeetingInfo info);

private:
    InviteMeetingInfo m_info;
    QLabel* m_topic = nullptr;
    QLabel* m_room = nullptr;
    QPushButton* m_join = nullptr;
    QPushButton* m_detail = nullptr;
    bool m_selected = false;
};
