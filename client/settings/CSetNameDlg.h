#pragma once
// Asks for a participant's new display name: never empty, at most 16 bytes in the local 8-bit
// encoding.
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

    // Bytes of text in the local 8-bit encoding.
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
