// The room's first screen: every toolbar button can be seen and clicked at the window's
// minimum size (no button under another or under the room id), and each shows its picture.
#include "AppUtils.h"
#include "CRoomProfile.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

namespace t = vexo::ovk::test;

namespace {

// The application style sheet the client runs with, for as long as it lives.
class ClientStyle
{
public:
    ClientStyle() { qApp->setStyleSheet(readFileWithAbsPath("custom/qss/loginframe.qss")); }
    ~ClientStyle() { qApp->setStyleSheet(QString()); }
};

QRect inRoom(QWidget* widget, RoomWindow* room)
{
    return QRect(widget->mapTo(room, QPoint(0, 0)), widget->size());
}

}  // namespace

TEST_F(RoomTest, ToolbarButtonsNeitherOverlapNorHideAtTheMinimumSize)
{
    ClientStyle style;
    CWndManger* frame = openFrame("room-toolbar");
    RoomWindow* room = frame->getRoomWindow();
    ASSERT_EQ(frame->Join("Carol", "u-carol", "", true), 0);
    pump();
    frame->show();
    pump();
    struct Size {
        const char* name;
        QSize size;
    } sizes[] = {{"minimum", room->minimumSize()}, {"opened", room->size()}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.name);
        room->resize(s.size);
        pump();
        ASSERT_EQ(room->size(), s.size);
        const QRect window = room->rect();
        QLabel* roomId = room->getRoomInfoToolBar()->lable_roomid;
        ASSERT_TRUE(roomId->isVisible());
        const QRect idRect = inRoom(roomId, room);
        std::vector<QToolButton*> buttons;
        for (QWidget* bar : std::initializer_list<QWidget*>{room->getFrameToolbar(), room->getSwitchToolbar()}) {
            for (QToolButton* b : bar->findChildren<QToolButton*>())
                if (b->isVisible())
                    buttons.push_back(b);
        }
        ASSERT_GE(buttons.size(), 10u);
        for (size_t i = 0; i < buttons.size(); ++i) {
            QToolButton* b = buttons[i];
            SCOPED_TRACE(b->objectName().toStdString());
            const QRect r = inRoom(b, room);
            EXPECT_TRUE(window.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            EXPECT_FALSE(r.intersects(idRect));
            EXPECT_GE(r.width(), b->minimumSizeHint().width());
            // A picture on every button: none is a blank square.
            EXPECT_FALSE(b->icon().isNull());
            for (size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(r.intersects(inRoom(buttons[j], room))) << buttons[j]->objectName().toStdString();
        }
        // The room id is read whole.
        EXPECT_LE(roomId->fontMetrics().horizontalAdvance(roomId->text()), roomId->contentsRect().width())
            << roomId->text().toStdString();
        // The toolbar is at the bottom, below the room information.
        EXPECT_EQ(inRoom(room->getFrameToolbar(), room).bottom(), window.bottom());
    }
    delete frame;
    pump();
}
