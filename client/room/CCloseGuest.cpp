#include "CCloseGuest.h"

#include "AppUtils.h"
#include "ui_CCloseGuest.h"

#include <QMouseEvent>

CCloseGuest::CCloseGuest(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
    , ui(new Ui::close_guest)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->toolButton_close, &QToolButton::clicked, this, &CCloseGuest::slot_clicked_close);
    connect(ui->pushButton_leave, &QPushButton::clicked, this, &CCloseGuest::slot_cliked_leave);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &CCloseGuest::slot_clicked_cancel);
    setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/GuestCloseDialog.qss")));
    // The reason message may carry a participant's name: shown as it is, never as markup.
    ui->label_tips->setTextFormat(Qt::PlainText);
}

CCloseGuest::~CCloseGuest()
{
    delete ui;
}

void CCloseGuest::setTips(QString text)
{
    ui->label_tips->setText(text);
}

QString CCloseGuest::tips() const
{
    return ui->label_tips->text();
}

void CCloseGuest::slot_clicked_close()
{
    done(0);
}

void CCloseGuest::slot_cliked_leave()
{
    done(1);
}

void CCloseGuest::slot_clicked_cancel()
{
    done(0);
}

void CCloseGuest::hide_cancle()
{
    ui->pushButton_cancel->hide();
}

void CCloseGuest::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragOrigin = event->globalPos();
        m_dragging = true;
    }
}

void CCloseGuest::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    move(pos() + (event->globalPos() - m_dragOrigin));
    m_dragOrigin = event->globalPos();
}

void CCloseGuest::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}
