#include "CSetUrlDlg.h"

#include "CRoomProfile.h"
#include "ui_CSetUrlDlg.h"

CSetUrlDlg::CSetUrlDlg(QString url, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DialogSettingUrl)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    connect(ui->pushButton_ok_url, &QPushButton::clicked, this, &CSetUrlDlg::slot_clickOk);
    ui->lineEdit_url->setText(url);
}

CSetUrlDlg::~CSetUrlDlg()
{
    delete ui;
}

// The text is taken as the user confirms it, empty or not: the web-service client answers every
// request to an address it cannot use as a failure, and sign-in says so.
void CSetUrlDlg::slot_clickOk()
{
    m_address = ui->lineEdit_url->text().trimmed();
    CRoomProfile::Instance()->SetSiteUrl(m_address);
    done(1);
}
