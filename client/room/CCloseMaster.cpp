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
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->toolButton_close, &QToolButton::clicked, this, &CCloseMaster::slot_clicked_close);
    connect(ui->pushButton_finish, &QPushButton::clicked, this, &CCloseMaster::slot_clicked_finished);
    connect(ui->pushButton_leave, &QPushButton::clicked, this, &CCloseMaster::slot_cliked_leave);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &CCloseMaster::slot_clicked_cancel);
    setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/MasterCloseDialog.qss")));
}

CCloseMaster::~CCloseMaster()
{
    delete ui;
}

void CCloseMaster::slot_clicked_close()
{
    done(0);
}

void CCloseMaster::slot_clicked_finished()
{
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
    if (event->button() == Qt::LeftButton) {
        m_dragOrigin = event->globalPos();
        m_dragging = true;
    }
}

void CCloseMaster::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    move(pos() + (event->globalPos() - m_dragOrigin));
    m_dragOrigin = event->globalPos();
}

void CCloseMaster::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}
