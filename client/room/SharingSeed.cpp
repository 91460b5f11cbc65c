#include "SharingSeed.h"

#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

CScreenPage::CScreenPage(QWidget* parent, IMScreen* module)
    : CDetailMod(parent, module)
{
}

void CScreenPage::onRoomLeft() {}

CWhiteBoard::CWhiteBoard(QWidget* parent, IMWhiteboard* module)
    : CDetailMod(parent, module)
{
}

void CWhiteBoard::RemoveWhiteBoard()
{
    auto* window = qobject_cast<RoomWindow*>(parent);
    if (!module || !window)
        return;
    std::vector<Whiteboard> boards;
    if (module->getBoards(boards) != 0)
        return;
    const std::string self = window->getSelfUserId().toStdString();
    for (const Whiteboard& board : boards)
        if (!self.empty() && board.ownerId == self)
            module->removeBoard(board.id);
    m_boardOpen = false;
}

void CWhiteBoard::OpenWhiteBoard(const Whiteboard& board)
{
    LOG_LINE << ",bid=" << board.id.c_str();
    if (m_boardOpen) {
        LOG_LINE << "OpenWhiteBoard exist board";
        return;
    }
    auto* window = qobject_cast<RoomWindow*>(parent);
    if (!module || !window)
        return;
    std::vector<Whiteboard> boards;
    module->getBoards(boards);
    const std::string self = window->getSelfUserId().toStdString();
    for (const Whiteboard& own : boards) {
        if (!self.empty() && own.ownerId == self) {
            module->shareBoard(own.id);
            m_boardOpen = true;
            return;
        }
    }
    module->createBoard(board);
    module->shareBoard(board.id);
    m_boardOpen = true;
}

CLivePage::CLivePage(RoomWindow* roomWindow)
    : QWidget(nullptr)
    , m_roomWindow(roomWindow)
{
    setObjectName("livePage");
}

CSharedPage::CSharedPage(QWidget* parent, RoomWindow* roomWindow)
    : QWidget(parent)
    , m_roomWindow(roomWindow)
{
    setObjectName("sharedPage");
}
