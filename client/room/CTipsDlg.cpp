#include "CTipsDlg.h"

#include "ui_CTipsDlg.h"

#include "AppUtils.h"

#include <QPainter>
#include <QStyleOption>

CTipsDlg::CTipsDlg(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::TipsDialog)
    , m_closeTimer(this)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.note"));
    // The form leaves both empty: the notice shows the warning picture and a close cross.
    const QPixmap warn(getAppDir() + QStringLiteral("custom/images/warn_tips.png"));
    if (!warn.isNull())
        ui->label_warn->setPixmap(warn.scaled(ui->label_warn->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->btn_clos_dlg->setText(QStringLiteral("×"));
    connect(&m_closeTimer, &QTimer::timeout, this, &CTipsDlg::close_tips);
    connect(ui->btn_clos_dlg, &QPushButton::clicked, this, &CTipsDlg::close_tips);
    hide();
}

CTipsDlg::~CTipsDlg()
{
    delete ui;
}

QString CTipsDlg::message() const
{
    return ui->label_msg->text();
}

bool CTipsDlg::isCloseBtnVisible() const
{
    return !ui->btn_clos_dlg->isHidden();
}

void CTipsDlg::showTips(QString msg, bool bAutoHide)
{
    if (bAutoHide)
        m_closeTimer.start(3000);
    // Notices carry participants' names: never read as markup.
    ui->label_msg->setTextFormat(Qt::PlainText);
    ui->label_msg->setText(msg);
    show();
    activateWindow();
    raise();
}

void CTipsDlg::close_tips()
{
    hide();
    m_closeTimer.stop();
    ui->label_msg->clear();
}

void CTipsDlg::setCloseBtnVisible(bool bVisible)
{
    ui->btn_clos_dlg->setVisible(bVisible);
}

void CTipsDlg::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
