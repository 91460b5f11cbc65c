#pragma once
// Changes the web-service address kept by the room profile.
#include <QDialog>
#include <QString>

namespace Ui {
class DialogSettingUrl;
}

class CSetUrlDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSetUrlDlg(QString url, QWidget* parent = nullptr);
    ~CSetUrlDlg() override;

    QString address() const { return m_address; }
    Ui::DialogSettingUrl* form() const { return ui; }

public slots:
    void slot_clickOk();

private:
    Ui::DialogSettingUrl* ui = nullptr;
    QString m_address;
};
