#pragma once
// The lobby's wait animation: a small frameless child drawn over the lobby while it is busy.
#include <QWidget>

class QLabel;
class QMovie;

class CWaitTipWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CWaitTipWidget(QWidget* parent = nullptr);
    ~CWaitTipWidget() override;

    void showTip(bool show);
    QMovie* movie() const { return m_movie; }

private:
    QLabel* m_label = nullptr;
    QMovie* m_movie = nullptr;
};
