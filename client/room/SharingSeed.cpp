#include "SharingSeed.h"

#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

CScreenPage::CScreenPage(QWidget* parent, IMScreen* module)
    : CDetailMod(parent, module)
{
}

void CScreenPage::onRoomLeft() {}

CSharedPage::CSharedPage(QWidget* parent, RoomWindow* roomWindow)
    : QWidget(parent)
    , m_roomWindow(roomWindow)
{
    setObjectName("sharedPage");
}
