#pragma once
// A short notice over the room: a frameless strip that closes itself after a while, or stays
// (sticky) until it is hidden, refusing ordinary notices meanwhile.
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui {
class tipMsg;
}

class CTipsMsg : public QWidget
{
    Q_OBJECT
public:
    CTipsMsg(QWidget* parent, int durationMs);
    ~CTipsMsg() override;

    // ms 0 keeps the duration last used.
    void showTipMsg(QString text, int ms);
    void showStickyTipMsg(QString text, bool show);

    QString text() const { return m_text; }
    int duration() const { return m_duration; }
    bool isSticky() const { return m_sticky; }
    QTimer* closeTimer() { return &m_closeTimer; }
    QString labelText() const;

public slots:
    void slot_close_wnd();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::tipMsg* ui = nullptr;
    QString m_text;
    QTimer m_closeTimer;
    int m_duration = 3000;
    bool m_sticky = false;
};
