#include "CSetNameDlg.h"

#include "AppUtils.h"
#include "ui_CSetNameDlg.h"

#include <QEvent>

namespace {
const int kMaxNameBytes = 16;
}

CSetNameDlg::CSetNameDlg(QWidget* parent, QString name)
    : QDialog(parent)
    , ui(new Ui::DialogSetting)
    , m_name(name)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("改名"));
    connect(ui->pushButton_ok, &QPushButton::clicked, this, &CSetNameDlg::slot_clickOk);
    // The name is the participant's own choice: shown as typed, never laid out as markup.
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(QStringLiteral("修改用户") + QLatin1Char('"') + m_name + QLatin1Char('"') + QStringLiteral("名字"));
    ui->lineEdit->setMaxLength(kMaxNameBytes);
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &CSetNameDlg::slot_textChanged);
    ui->lineEdit->installEventFilter(this);
}

CSetNameDlg::~CSetNameDlg()
{
    delete ui;
}

int CSetNameDlg::localLength(const QString& text)
{
    return ansiLength(text);
}

void CSetNameDlg::slot_textChanged(QString)
{
    QString text = ui->lineEdit->text();
    if (localLength(text) <= kMaxNameBytes)
        return;
    while (!text.isEmpty() && localLength(text) > kMaxNameBytes)
        text.chop(1);
    ui->lineEdit->setText(text);
}

void CSetNameDlg::slot_clickOk()
{
    const QString text = ui->lineEdit->text().trimmed();
    if (text.isEmpty()) {
        ui->label_tips->setText(QStringLiteral("用户名不能为空！"));
        return;
    }
    const int bytes = localLength(text);
    if (bytes > kMaxNameBytes || bytes < 1) {
        ui->label_tips->setText(QStringLiteral("用户名长度范围:1~16个字符"));
        return;
    }
    m_name = text;
    done(1);
}

bool CSetNameDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->lineEdit && event->type() == QEvent::MouseButtonPress)
        ui->label_tips->clear();
    return QDialog::eventFilter(watched, event);
}
