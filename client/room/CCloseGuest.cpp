/*
 * Shows a frameless dialog whose buttons each end it through done(), so the dialog's result code
 * carries the answer. The caller can set the message and hide the cancel button beforehand. Mouse
 * events that reach the dialog itself are passed on to m_drag.
 */
#include "CCloseGuest.h"

#include "AppUtils.h"
#include "ui_CCloseGuest.h"

#include <QMouseEvent>

CCloseGuest::CCloseGuest(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
    , ui(new Ui::close_guest)
{
    ui->setupUi(this);
    // This replaces the whole set of flags and would hide a window already on screen, so it is
    // done before the dialog is first shown.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.meeting.leave"));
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
    // The form object is no QObject, so no parent deletes it; the widgets it points to belong to
    // the dialog.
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
    // toolButton_close stays connected and still ends the dialog with 0.
    ui->pushButton_cancel->hide();
}

void CCloseGuest::mousePressEvent(QMouseEvent* event)
{
    m_drag.press(event);
}

void CCloseGuest::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.move(this, event);
}

void CCloseGuest::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
