#pragma once
// A tool button with a small red badge in its top-right corner (unread messages and the like).
#include <QLabel>
#include <QString>
#include <QToolButton>

class CNumToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit CNumToolButton(QWidget* parent = nullptr);

    // Shows text in a round red badge sized to it.
    void setNum(QString text);
    // Shows text in the badge as it is; a text that trims to "1" clears and hides the badge.
    void setTipText(QString text);
    // Shows the badge with what it holds, or clears and hides it (the stored text stays).
    void showTip(bool show);
    QString tipText() const;

    const QLabel& badge() const { return m_badge; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel m_badge;
    QString m_tipText;
};
