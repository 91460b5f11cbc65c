#pragma once
// A small notice box with a warning picture, one line of text and a close button.
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui {
class TipsDialog;
}

class CTipsDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CTipsDlg(QWidget* parent);
    ~CTipsDlg() override;

    QString message() const;
    QTimer* closeTimer() { return &m_closeTimer; }
    bool isCloseBtnVisible() const;

public slots:
    void showTips(QString msg, bool bAutoHide = true);
    void close_tips();
    void setCloseBtnVisible(bool bVisible);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::TipsDialog* ui = nullptr;
    QTimer m_closeTimer;
};
