#pragma once
// Asks for a participant's new display name: never empty, at most 16 bytes in the client's 8-bit
// code page (GBK): eight Chinese characters or sixteen ASCII ones.
#include <QDialog>
#include <QString>

namespace Ui {
class DialogSetting;
}

class CSetNameDlg : public QDialog
{
    Q_OBJECT
public:
    CSetNameDlg(QWidget* parent, QString name);
    ~CSetNameDlg() override;

    QString getName() const { return m_name; }
    Ui::DialogSetting* form() const { return ui; }

    // Bytes of text in the client's 8-bit code page (GBK).
    static int localLength(const QString& text);

public slots:
    void slot_clickOk();
    void slot_textChanged(QString text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::DialogSetting* ui = nullptr;
    QString m_name;
};
