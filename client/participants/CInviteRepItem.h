#pragma once
// One row of the invitation results: who was invited (a device or a called address), when, and
// how the invitation stands (pending, succeeded or failed, with the service's code or a
// time-out). The list widget owns the item while it is in the list; the item's label is a child
// of the list widget, which deletes it when the item leaves the list.
#include <QListWidgetItem>
#include <QPointer>
#include <QString>

class QLabel;
class QListWidget;

class CInviteRepItem : public QListWidgetItem
{
public:
    enum Status { Pending = 0, Succeeded = 1, Failed = 2 };
    // The error of an invitation that ended because no outcome came in time.
    static constexpr int kTimedOut = -1;

    // Appends the item to view and shows it at once.
    CInviteRepItem(QListWidget* view, QString key, QString name);
    ~CInviteRepItem() override;
    CInviteRepItem(const CInviteRepItem&) = delete;
    CInviteRepItem& operator=(const CInviteRepItem&) = delete;

    // Records the outcome and shows it.
    void setResult(int status, int error);
    // Rebuilds the label; does nothing once the item is out of its list.
    void updateDisplay();

    const QString& key() const { return m_key; }
    const QString& name() const { return m_name; }
    const QString& time() const { return m_time; }
    int error() const { return m_error; }
    int status() const { return m_status; }
    // The label's rich text (the name in it escaped); empty before the first display.
    QString displayText() const;

private:
    // The verdict in its colour, for the current status and error.
    QString verdict() const;

    QPointer<QLabel> m_label;
    QString m_key;
    QString m_name;
    QString m_time;
    int m_error = 0;
    int m_status = Pending;
};
