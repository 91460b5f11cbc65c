// The room's first screen: every toolbar button can be seen and clicked at the window's
// minimum size (no button under another or under the room id), and each shows its picture.
// Then the toolbars one by one: record button sets, the space bar, checkable buttons, menu
// entries, the switch toolbar's width, the network picture and the tracking container.
#include "AppUtils.h"
#include "CFloatVideos.h"
#include "CShareSelector.h"
#include "CNumToolButton.h"
#include "CRoomProfile.h"
#include "RecordToolbar.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "ScreenToolbar.h"

#include <QBoxLayout>
#include <QLayout>
#include <QAction>
#include <QApplication>
#include <QMetaMethod>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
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

int colourDistance(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

// The ink of a text drawn on a plate of one colour: of the pixels in area, the one that stands
// out most from the plate (anti-aliased edges stand out less than the strokes' middle).
QRgb inkOn(const QImage& picture, const QRect& area, QRgb plate)
{
    QRgb ink = plate;
    const QRect r = area & picture.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (colourDistance(picture.pixel(x, y), plate) > colourDistance(ink, plate))
                ink = picture.pixel(x, y);
    return ink;
}

// The widget as the screen shows it over a plate of the given colour.
QImage renderedOn(QWidget* widget, QRgb plate)
{
    QImage picture(widget->size(), QImage::Format_RGB32);
    picture.fill(plate);
    widget->render(&picture);
    return picture;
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

// The frame toolbar lays out its fourteen buttons in order, with the stretches between them and
// no spacing of its own; each button has its English tool tip (no translator is installed) and
// the pointing hand. Only the four buttons read as on/off are checkable.
TEST(RoomToolbars, FrameToolbarLaysOutItsButtonsAndStretchesInOrder)
{
    QWidget parent;
    FrameToolbar bar(&parent, false);
    QLayout* box = static_cast<QWidget&>(bar).layout();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->spacing(), 0);
    EXPECT_EQ(box->contentsMargins(), QMargins());
    struct Item {
        const char* name;  // empty: a stretch
        int stretch;
        const char* tip;
        bool checkable;
    } items[] = {{"microphone", 0, "Microphone", true},      {"microphoneSelect", 0, "MicrophoneSelect", false},
                 {"locacamera", 0, "Video", true},           {"locacameraSelect", 0, "VideoSelect", false},
                 {"", 7, "", false},                         {"inviteing", 0, "Inviting", false},
                 {"", 0, "", false},                         {"userslist", 0, "Users", false},
                 {"", 0, "", false},                         {"chatslist", 0, "Chats", false},
                 {"", 0, "", false},                         {"startRecord", 0, "Record", true},
                 {"pauseRecord", 0, "Pause Record", false},  {"restoreRecord", 0, "Restore Record", false},
                 {"stopRecord", 0, "Stop Record", false},    {"", 0, "", false},
                 {"screenshare", 0, "Share screen", true},   {"", 0, "", false},
                 {"morelist", 0, "More", false},             {"", 8, "", false},
                 {"room_exit", 0, "Leave room", false}};
    auto* hbox = qobject_cast<QBoxLayout*>(box);
    ASSERT_NE(hbox, nullptr);
    ASSERT_EQ(hbox->count(), int(sizeof(items) / sizeof(items[0])));
    for (int i = 0; i < hbox->count(); ++i) {
        const Item& item = items[i];
        SCOPED_TRACE(std::to_string(i) + " " + item.name);
        QLayoutItem* at = hbox->itemAt(i);
        EXPECT_EQ(hbox->stretch(i), item.stretch);
        if (!*item.name) {
            EXPECT_NE(at->spacerItem(), nullptr) << "a stretch";
            continue;
        }
        auto* button = qobject_cast<QToolButton*>(at->widget());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), QString(item.name));
        EXPECT_EQ(button->toolTip(), QString(item.tip));
        EXPECT_EQ(button->isCheckable(), item.checkable);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
}

// The room information lays out its three widgets itself, 10 pixels apart, 20 pixels high; the
// switch toolbar's two buttons sit without spacing.
TEST(RoomToolbars, RoomInformationAndSwitchToolbarLayouts)
{
    QWidget parent;
    RoomInfoToolBar info(&parent);
    auto* box = qobject_cast<QBoxLayout*>(static_cast<QWidget&>(info).layout());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->spacing(), 10);
    EXPECT_EQ(box->contentsMargins(), QMargins());
    EXPECT_EQ(info.minimumHeight(), 20);
    EXPECT_EQ(info.maximumHeight(), 20);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemAt(0)->widget(), info.lable_roomid);
    EXPECT_EQ(box->itemAt(1)->widget(), info.roomlockTip);
    EXPECT_EQ(box->itemAt(2)->widget(), info.lable_netState);
    info.setRoomId("800100");
    EXPECT_EQ(info.lable_roomid->text(), QStringLiteral("会议ID:800100"));

    SwitchToolbar switches(&parent);
    EXPECT_EQ(static_cast<QWidget&>(switches).layout()->spacing(), 0);
    EXPECT_TRUE(switches.videlayout->hasMouseTracking());
    EXPECT_TRUE(switches.hasMouseTracking());
}

TEST(RoomToolbars, RecordSlotsKeepOneSetOfRecordButtons)
{
    QWidget parent;
    FrameToolbar bar(&parent, false);
    parent.show();
    struct Step {
        const char* name;
        void (FrameToolbar::*slot)();
        bool start, pause, restore, stop;
    } steps[] = {
        {"start", &FrameToolbar::slot_click_startRecord, false, false, false, true},
        {"pause", &FrameToolbar::slot_click_pauseRecord, false, false, true, true},
        {"restore", &FrameToolbar::slot_click_restoreRecord, false, true, false, true},
        {"stop", &FrameToolbar::slot_click_stopRecord, true, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        (bar.*s.slot)();
        EXPECT_EQ(!bar.startRecord->isHidden(), s.start);
        EXPECT_EQ(!bar.pauseRecord->isHidden(), s.pause);
        EXPECT_EQ(!bar.restoreRecord->isHidden(), s.restore);
        EXPECT_EQ(!bar.stopRecord->isHidden(), s.stop);
    }
    // The buttons run the same slots when clicked.
    bar.startRecord->click();
    EXPECT_TRUE(bar.startRecord->isHidden());
    EXPECT_FALSE(bar.stopRecord->isHidden());
    bar.stopRecord->click();
    EXPECT_FALSE(bar.startRecord->isHidden());
    EXPECT_TRUE(bar.stopRecord->isHidden());
}

TEST(RoomToolbars, SpaceDoesNotClickAFocusedButtonExceptTheChatButton)
{
    QWidget parent;
    FrameToolbar frame(&parent, false);
    SwitchToolbar switches(&parent);
    switches.videlayout->show();
    parent.show();
    struct Case {
        QAbstractButton* button;
        bool clicked;
    } cases[] = {
        {frame.microphone, false}, {frame.locacamera, false}, {frame.userslist, false},  {frame.room_exit, false},
        {frame.morelist, false},   {frame.chatslist, true},   {switches.fullscreen, false}, {switches.videlayout, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QSignalSpy clicks(c.button, &QAbstractButton::clicked);
        c.button->setFocus();
        QTest::keyClick(c.button, Qt::Key_Space);
        EXPECT_EQ(clicks.count(), c.clicked ? 1 : 0);
        // Other keys and the mouse still reach it.
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(clicks.count(), c.clicked ? 2 : 1);
    }
}

TEST(RoomToolbars, ButtonsReadAsOnOffAreCheckable)
{
    QWidget parent;
    FrameToolbar frame(&parent, false);
    SwitchToolbar switches(&parent);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{frame.microphone, frame.locacamera, frame.screenshare,
                                                                     frame.startRecord, switches.fullscreen}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->isCheckable());
        b->setChecked(true);
        EXPECT_TRUE(b->isChecked());
    }
}

TEST(RoomToolbars, MenuEntriesFollowTheirItem)
{
    QWidget parent;
    FrameToolbar bar(&parent, true);
    EXPECT_EQ(bar.switchbitstream->text(), getStringVar("ovk3.meeting.hide_bitstream"));
    bar.updateMenuItem(true, 1);
    EXPECT_EQ(bar.outboundcall->text(), QStringLiteral("解除锁定"));
    bar.updateMenuItem(false, 1);
    EXPECT_EQ(bar.outboundcall->text(), QStringLiteral("锁定会议"));
    bar.updateMenuItem(false, 0);
    EXPECT_EQ(bar.switchbitstream->text(), getStringVar("ovk3.meeting.show_bitstream"));
    EXPECT_EQ(bar.switchbitstream->toolTip(), bar.switchbitstream->text());
    EXPECT_FALSE(bar.isBitstreamShown());
    const QString lock = bar.outboundcall->text();
    const QString bits = bar.switchbitstream->text();
    bar.updateMenuItem(true, 2);
    EXPECT_EQ(bar.outboundcall->text(), lock);
    EXPECT_EQ(bar.switchbitstream->text(), bits);
}

TEST(RoomToolbars, SwitchToolbarWidthCountsItsShownButtons)
{
    QWidget parent;
    SwitchToolbar bar(&parent);
    const int spacing = static_cast<QWidget&>(bar).layout()->spacing();
    EXPECT_EQ(bar.visibleWidth(), bar.fullscreen->sizeHint().width());
    bar.videlayout->show();
    EXPECT_EQ(bar.visibleWidth(), bar.fullscreen->sizeHint().width() + spacing +
                                      bar.videlayout->sizeHint().width());
    // Squeezed by an earlier, narrower placement, the buttons still count whole.
    bar.setGeometry(0, 0, 20, 30);
    static_cast<QWidget&>(bar).layout()->activate();
    EXPECT_EQ(bar.visibleWidth(), bar.fullscreen->sizeHint().width() + spacing +
                                      bar.videlayout->sizeHint().width());
    bar.videlayout->hide();
    bar.fullscreen->hide();
    EXPECT_EQ(bar.visibleWidth(), 0);
}

// Moves over the switch toolbar are passed on to the room window's auto-hide.
TEST(RoomToolbars, SwitchToolbarPassesMouseMovesOn)
{
    QWidget parent;
    parent.setMouseTracking(true);
    int moves = 0;
    class Counter : public QObject
    {
    public:
        explicit Counter(int* n) : m_n(n) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseMove)
                ++*m_n;
            return false;
        }
        int* m_n;
    } counter(&moves);
    parent.installEventFilter(&counter);
    SwitchToolbar bar(&parent);
    parent.show();
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    EXPECT_EQ(moves, 1);
}

TEST(RoomToolbars, NetworkPictureShowsAndKeepsTheLastGoodOne)
{
    QWidget parent;
    RoomInfoToolBar bar(&parent);
    parent.show();
    EXPECT_FALSE(bar.lable_netState->isVisible());
    bar.setNetStateIcon(getAppDir() + "custom/images/network/n02.png");
    EXPECT_TRUE(bar.lable_netState->isVisible());
    const qint64 key = bar.lable_netState->pixmap(Qt::ReturnByValue).cacheKey();
    bar.setNetStateIcon(getAppDir() + "custom/images/network/missing.png");
    EXPECT_TRUE(bar.lable_netState->isVisible());
    EXPECT_EQ(bar.lable_netState->pixmap(Qt::ReturnByValue).cacheKey(), key);
}

TEST(RoomToolbars, TrackingWidgetRestartsItsTimeOnlyWhenSetAndShown)
{
    QWidget parent;
    TrackingWidget widget(&parent);
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);  // no time: nothing to restart, no crash
    // The time runs on its owner's clock: a move dates it at the clock's moment.
    qint64 ms = 1000;
    TrackTime time([&ms] { return ms; });
    ms += 700;
    widget.setTrackTime(&time);
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(time.elapsed(), 700) << "hidden: not restarted";
    parent.show();
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(time.elapsed(), 0);
    ms += 300;
    EXPECT_EQ(time.elapsed(), 300);
    widget.setTrackTime(nullptr);
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(time.elapsed(), 300) << "a time no longer handed over is left alone";
}

// The toolbars tell nothing by signals of their own: the room window connects their buttons,
// and the tracking container restarts the time it was handed.
TEST(RoomToolbars, NoToolbarDeclaresASignal)
{
    const QMetaObject* classes[] = {&ToolbarBase::staticMetaObject,    &FrameToolbar::staticMetaObject,
                                    &SwitchToolbar::staticMetaObject,  &RoomInfoToolBar::staticMetaObject,
                                    &TrackingWidget::staticMetaObject, &RecordToolbar::staticMetaObject,
                                    &ScreenToolbar::staticMetaObject};
    for (const QMetaObject* meta : classes) {
        SCOPED_TRACE(meta->className());
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            EXPECT_NE(meta->method(i).methodType(), QMetaMethod::Signal) << meta->method(i).methodSignature().data();
    }
}

// The floating video window's mode buttons have no words: each shows its own picture and a tip.
TEST(RoomToolbars, FloatWindowModeButtonsShowPicturesAndTips)
{
    CFloatVideos floatWnd(nullptr);
    QList<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        QToolButton* b = floatWnd.modeButton(i);
        SCOPED_TRACE(b->objectName().toStdString());
        ASSERT_FALSE(b->icon().isNull());
        EXPECT_FALSE(b->toolTip().isEmpty());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        const QImage picture = b->icon().pixmap(16, 16).toImage();
        EXPECT_FALSE(pictures.contains(picture)) << "a picture of its own";
        pictures << picture;
    }
}

// The share selector's two buttons take their pictures from the application's style sheet.
TEST(RoomToolbars, ShareSelectorButtonsTakeTheirPicturesFromTheStyleSheet)
{
    ClientStyle style;
    QWidget owner;
    CShareSelector selector(&owner);
    selector.ensurePolished();
    for (const char* name : {"toolButton_sharewnd", "toolButton_shareboard"}) {
        SCOPED_TRACE(name);
        QToolButton* b = selector.findChild<QToolButton*>(name);
        ASSERT_NE(b, nullptr);
        b->ensurePolished();
        EXPECT_FALSE(b->icon().isNull());
    }
}

// A disabled menu entry or tool button is drawn greyed: its text stands out less from its plate
// than an enabled one's and is still drawn. The tray's menu during a meeting (加入会议 and 注销
// do nothing then) and the room's bars of tool buttons, whose colours the style sheet sets.
TEST(RoomToolbars, DisabledEntriesAndToolButtonsAreDrawnGreyed)
{
    ClientStyle style;
    const QRgb light = qRgb(255, 255, 255);
    const QRgb dark = qRgb(32, 35, 40);

    {
        SCOPED_TRACE("menu");
        QMenu menu;
        QAction* on = menu.addAction(QStringLiteral("加入会议"));
        QAction* off = menu.addAction(QStringLiteral("加入会议"));
        off->setEnabled(false);
        menu.ensurePolished();
        menu.resize(menu.sizeHint());
        // The sheet gives menus a white plate.
        const QImage picture = renderedOn(&menu, light);
        const int enabled = colourDistance(inkOn(picture, menu.actionGeometry(on), light), light);
        const int disabled = colourDistance(inkOn(picture, menu.actionGeometry(off), light), light);
        EXPECT_GT(disabled, 60) << "the text is still drawn";
        EXPECT_LT(disabled * 3, enabled * 2) << "enabled " << enabled << ", disabled " << disabled;
    }

    // Tool buttons in each place the sheet gives them a colour: the main window's, the room's
    // toolbar, the switch and record bars, the share toolbar.
    QWidget mainWindow;
    QWidget roomToolbar;
    roomToolbar.setObjectName("roomToolbarinFrame");
    QWidget room;
    SwitchToolbar switchBar(&room);
    RecordToolbar recordBar(&room);
    ScreenToolbar screenBar(nullptr, nullptr);
    struct Case {
        const char* name;
        QWidget* parent;
        QRgb plate;
    } cases[] = {
        {"main window", &mainWindow, light},
        {"room toolbar", &roomToolbar, dark},
        {"switch toolbar", &switchBar, dark},
        {"record toolbar", &recordBar, dark},
        {"share toolbar", &screenBar, dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int distance[2] = {0, 0};
        for (bool enabled : {true, false}) {
            QToolButton button(c.parent);
            button.setText(QStringLiteral("注销"));
            button.setEnabled(enabled);
            button.ensurePolished();
            button.resize(button.sizeHint());
            // Inside the frame a plain button draws around its text.
            const QRect text = button.rect().adjusted(3, 3, -3, -3);
            distance[enabled] = colourDistance(inkOn(renderedOn(&button, c.plate), text, c.plate), c.plate);
        }
        EXPECT_GT(distance[false], 60) << "the text is still drawn";
        EXPECT_LT(distance[false] * 3, distance[true] * 2) << "enabled " << distance[true] << ", disabled " << distance[false];
    }
}
