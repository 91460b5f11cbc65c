/*
 * Passes the typed password on as a signal and leaves the window open with its text. The receiver
 * therefore decides what follows: hide the prompt, or call retypePassword() to ask again.
 * Cancelling empties and hides the prompt without a signal.
 */
#include "CPassValidateDlg.h"

#include "ui_CPassValidateDlg.h"

CPassValidateDlg::CPassValidateDlg(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::passValidateDlg>())
{
    // Must come first: it creates the widgets connected below.
    ui->setupUi(this);
    connect(ui->lineEdit_password, &QLineEdit::returnPressed, this, &CPassValidateDlg::slot_confirm_click);
    connect(ui->btn_confirm, &QPushButton::clicked, this, &CPassValidateDlg::slot_confirm_click);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &CPassValidateDlg::slot_cancel_click);
    // A fixed little window above the others: nothing to minimise, maximise or resize. The
    // fixed-size hint only binds on Windows; the fixed size does it everywhere.
    setFixedSize(size());
    // Changing the flags hides a window that is already shown, so this belongs before the first
    // showing.
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint) |
                   Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("请输入密码"));
}

CPassValidateDlg::~CPassValidateDlg() = default;

QString CPassValidateDlg::getPassword() const
{
    return ui->lineEdit_password->text();
}

void CPassValidateDlg::clearPassword()
{
    ui->lineEdit_password->clear();
}

void CPassValidateDlg::retypePassword()
{
    raise();
    // Keyboard focus takes effect only in the active window, hence the activation before
    // setFocus().
    activateWindow();
    ui->lineEdit_password->setFocus();
    ui->lineEdit_password->selectAll();
}

void CPassValidateDlg::slot_confirm_click()
{
    emit sig_confirm_click(ui->lineEdit_password->text());
}

void CPassValidateDlg::slot_cancel_click()
{
    clearPassword();
    hide();
}
