#include "CSetWhiteboard.h"

#include "LogLine.h"
#include "CUsersPage.h"
#include "RoomWindow.h"
#include "SharingSeed.h"
#include "ui_CSetWhiteboard.h"

#include <QCloseEvent>
#include <QUuid>

CSetWhiteboard::CSetWhiteboard(QWidget* parent, RoomWindow* room)
    : QWidget(parent)
    , ui(new Ui::whiteboardInfo)
    , m_room(room)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("白板信息"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    connect(ui->pushButton_board_ok, &QPushButton::clicked, this, &CSetWhiteboard::slot_setwhiteboard);
    connect(ui->pushButton_board_cancel, &QPushButton::clicked, this, &CSetWhiteboard::slot_cancelwhiteboard);
    hide();
}

CSetWhiteboard::~CSetWhiteboard() = default;

quint32 CSetWhiteboard::colourWord(const vexo::ovk::Color& colour)
{
    return quint32(colour.r) | (quint32(colour.g) << 8) | (quint32(colour.b) << 16) | (quint32(colour.a) << 24);
}

vexo::ovk::Whiteboard CSetWhiteboard::buildBoard(const std::string& ownerId)
{
    vexo::ovk::Whiteboard board;
    board.name = ui->lineEdit_name->text().toUtf8().toStdString();
    board.width = ui->spinBox_w->value();
    board.height = ui->spinBox_h->value();
    board.ownerId = ownerId;
    board.bgColor.r = vexo::ovk::uint8(ui->spinBox_r->value());
    board.bgColor.g = vexo::ovk::uint8(ui->spinBox_g->value());
    board.bgColor.b = vexo::ovk::uint8(ui->spinBox_b->value());
    board.bgColor.a = vexo::ovk::uint8(ui->spinBox_a->value());
    board.hwnd = vexo::ovk::NativeWindow(winId());
    board.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8().toStdString();
    return board;
}

void CSetWhiteboard::slot_setwhiteboard()
{
    hide();
    CUsersPage* users = m_room ? m_room->getUsersPage() : nullptr;
    CWhiteBoard* boards = m_room ? m_room->getWhiteBoard() : nullptr;
    if (!boards) {
        LOG_LINE << "no whiteboard page";
        return;
    }
    const vexo::ovk::Whiteboard board = buildBoard(users ? users->getSelfUserId().toUtf8().toStdString() : std::string());
    LOG_LINE << "bid=" << board.id.c_str() << " colour=" << QString::number(colourWord(board.bgColor), 16);
    boards->OpenWhiteBoard(board);
}

void CSetWhiteboard::slot_cancelwhiteboard()
{
    hide();
}

void CSetWhiteboard::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}
