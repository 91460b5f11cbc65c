#pragma once
// The small window in which the user types a meeting room's password. It only collects the
// text: the join page has the web service check it and takes it for the join once accepted.
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class passValidateDlg;
}

class CPassValidateDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CPassValidateDlg(QWidget* parent = nullptr);
    ~CPassValidateDlg() override;

    // The text as typed (the password itself, not its digest).
    QString getPassword() const;
    void clearPassword();
    // Brings the prompt forward with its text selected, so that the user types the password again.
    void retypePassword();
    Ui::passValidateDlg* form() const { return ui.get(); }

signals:
    // The typed text, on the confirm button or Return; the prompt stays open and keeps it.
    void sig_confirm_click(QString password);

protected slots:
    void slot_confirm_click();
    // Empties the field and hides the prompt, so that the next showing starts empty.
    void slot_cancel_click();

private:
    std::unique_ptr<Ui::passValidateDlg> ui;
};
