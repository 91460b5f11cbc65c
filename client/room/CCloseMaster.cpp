/*
 * Shows a frameless dialog with three outcomes, each button slot passing its own code to done(),
 * which closes the dialog and hands the code to the caller. Mouse events that reach the dialog
 * itself go to m_drag.
 */
#include "CCloseMaster.h"

#include "AppUtils.h"
#include "ui_CCloseMaster.h"

#include <QMouseEvent>

CCloseMaster::CCloseMaster(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
    , ui(new Ui::close_master)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.meeting.leave"));
    // Parts that the style sheet leaves unpainted let the desktop show through, which on Windows
    // needs the frameless flag set above.
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->toolButton_close, &QToolButton::clicked, this, &CCloseMaster::slot_clicked_close);
    connect(ui->pushButton_finish, &QPushButton::clicked, this, &CCloseMaster::slot_clicked_finished);
    connect(ui->pushButton_leave, &QPushButton::clicked, this, &CCloseMaster::slot_cliked_leave);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &CCloseMaster::slot_clicked_cancel);
    setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/MasterCloseDialog.qss")));
}

CCloseMaster::~CCloseMaster()
{
    // Frees only the form object; its widgets are children of the dialog.
    delete ui;
}

void CCloseMaster::slot_clicked_close()
{
    done(0);
}

void CCloseMaster::slot_clicked_finished()
{
    // 2 is neither QDialog::Accepted (1) nor QDialog::Rejected (0), so callers have to compare the
    // number itself.
    done(2);
}

void CCloseMaster::slot_cliked_leave()
{
    done(1);
}

void CCloseMaster::slot_clicked_cancel()
{
    done(0);
}

void CCloseMaster::mousePressEvent(QMouseEvent* event)
{
    m_drag.press(event);
}

void CCloseMaster::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.move(this, event);
}

void CCloseMaster::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
