#include "CSetUrlDlg.h"

#include "CRoomProfile.h"
#include "ui_CSetUrlDlg.h"

#include <QUrl>

CSetUrlDlg::CSetUrlDlg(QString url, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DialogSettingUrl)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    connect(ui->pushButton_ok_url, &QPushButton::clicked, this, &CSetUrlDlg::slot_clickOk);
    ui->lineEdit_url->setText(url);
    // The tip goes under the row: beside it, it pushed 确定 aside as it appeared and was cut at
    // the dialog's edge.
    ui->verticalLayout->removeWidget(ui->label_tips);
    ui->verticalLayout->setContentsMargins(10, 0, 12, 0);
    ui->label_tips->setGeometry(10, height() - 32, width() - 20, 26);
}

CSetUrlDlg::~CSetUrlDlg()
{
    delete ui;
}

void CSetUrlDlg::slot_clickOk()
{
    const QString address = ui->lineEdit_url->text().trimmed();
    // Every request goes to this address: one that names no web server would leave sign-in and
    // joining without an answer, so the dialog keeps what was stored and says why.
    if (address.isEmpty()) {
        ui->label_tips->setText(QStringLiteral("请输入服务器地址"));
        return;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty()) {
        ui->label_tips->setText(QStringLiteral("地址须以 http:// 或 https:// 开头"));
        return;
    }
    ui->label_tips->clear();
    m_address = address;
    CRoomProfile::Instance()->SetSiteUrl(m_address);
    done(1);
}
