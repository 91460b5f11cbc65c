// The whiteboard dialog: the board it builds from the form (the colour packed into one word),
// the board it opens in a joined room through the room window's whiteboard page, and closing
// that only hides it.
#include "CSetWhiteboard.h"
#include "SettingsTestSupport.h"
#include "ui_CSetWhiteboard.h"

#include <QPushButton>
#include <QSpinBox>

namespace t = vexo::ovk::test;

// Tests the dialog at two depths. The plain cases build it without a room and read back the board
// it describes; the fixture cases join a room of the simulated engine, click the dialog's buttons
// and then look at the room's boards and at the engine's call log. The joined window is held in
// m_frame, which joinRoom fills and TearDown deletes, so one test joins one room. Where a click
// works through the engine, pump() runs before the result is read.
class SetWhiteboardTest : public RoomTest
{
protected:
    // A joined room window, made as the lobby makes one.
    RoomWindow* joinRoom(const std::string& id)
    {
        m_frame = openFrame(QString::fromStdString(id));
        // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns
        // a value. A failed join is recorded and the function goes on, so callers check the
        // pointer they get.
        EXPECT_EQ(m_frame->Join("Me", "u-me", "", true), 0);
        pump();
        return m_frame->getRoomWindow();
    }
    void TearDown() override
    {
        // The QPointer is null if the window is already gone or no room was joined, and deleting
        // null does nothing. The window goes first, before the base fixture takes down what it set
        // up.
        delete m_frame.data();
        RoomTest::TearDown();
    }
    std::vector<vexo::ovk::Whiteboard> boards(RoomWindow* room)
    {
        std::vector<vexo::ovk::Whiteboard> out;
        vexo::ovk::IMWhiteboard::getWhiteboard(room->getRoom())->getBoards(out);
        return out;
    }

    QPointer<CWndManger> m_frame;
};

TEST(SetWhiteboard, ColourWordPacksRedLowestAndAlphaHighest)
{
    struct Case {
        int r, g, b, a;
        quint32 word;
    };
    // Red fills the lowest byte: 1, 2, 3, 4 gives 1 + (2 << 8) + (3 << 16) + (4 << 24) =
    // 0x04030201. Unequal channels show up a swapped pair, and alpha 0x80 sets the top bit, which
    // a signed word would turn negative.
    const Case cases[] = {
        {255, 255, 255, 255, 0xFFFFFFFFu}, {1, 2, 3, 4, 0x04030201u}, {0, 0, 0, 0, 0u}, {0x12, 0, 0xAB, 0x80, 0x80AB0012u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.word, 16).toStdString());
        vexo::ovk::Color colour;
        colour.r = vexo::ovk::uint8(c.r);
        colour.g = vexo::ovk::uint8(c.g);
        colour.b = vexo::ovk::uint8(c.b);
        colour.a = vexo::ovk::uint8(c.a);
        EXPECT_EQ(CSetWhiteboard::colourWord(colour), c.word);
    }
}

TEST(SetWhiteboard, BoardCarriesTheFormAndANewIdWithoutBraces)
{
    CSetWhiteboard dialog(nullptr, nullptr);
    Ui::whiteboardInfo* f = dialog.form();
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("白板信息"));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);

    vexo::ovk::Whiteboard defaults = dialog.buildBoard("u-1");
    EXPECT_EQ(CSetWhiteboard::colourWord(defaults.bgColor), 0xFFFFFFFFu) << "opaque white by default";
    EXPECT_EQ(defaults.width, 800);
    EXPECT_EQ(defaults.height, 500);
    EXPECT_EQ(defaults.name, "") << "an empty name is sent as it is";

    f->lineEdit_name->setText(QStringLiteral("设计图"));
    f->spinBox_w->setValue(5000);   // clamped by the form
    f->spinBox_h->setValue(50);
    f->spinBox_r->setValue(16);
    f->spinBox_g->setValue(32);
    f->spinBox_b->setValue(64);
    f->spinBox_a->setValue(128);
    f->textEdit_descript->setPlainText("not part of the board");
    vexo::ovk::Whiteboard board = dialog.buildBoard("u-1");
    EXPECT_EQ(board.name, std::string("设计图"));
    // A spin box pulls a value outside its range to the nearest limit, so 5000 is read back as
    // 1000 and the height of 50 as 100.
    EXPECT_EQ(board.width, 1000);
    EXPECT_EQ(board.height, 100);
    EXPECT_EQ(board.ownerId, "u-1");
    // 16, 32, 64 and 128 are 0x10, 0x20, 0x40 and 0x80, with alpha on top.
    EXPECT_EQ(CSetWhiteboard::colourWord(board.bgColor), 0x80402010u);
    EXPECT_EQ(board.description, "");
    // winId() creates the native window if there is none yet, so even a dialog never shown has a
    // handle to give.
    EXPECT_EQ(board.hwnd, vexo::ovk::NativeWindow(dialog.winId()));
    EXPECT_EQ(board.parentHwnd, 0u);
    // 32 hex digits and four hyphens; with braces it would be 38.
    EXPECT_EQ(board.id.size(), 36u);
    EXPECT_EQ(board.id.find_first_of("{}"), std::string::npos);
    EXPECT_NE(dialog.buildBoard("u-1").id, board.id) << "each board gets an id of its own";
}

TEST_F(SetWhiteboardTest, OkOpensTheDescribedBoardOnceAndHides)
{
    RoomWindow* room = joinRoom("wb-room");
    ASSERT_NE(room, nullptr);
    CSetWhiteboard dialog(nullptr, room);
    Ui::whiteboardInfo* f = dialog.form();
    f->lineEdit_name->setText("Plan");
    f->spinBox_r->setValue(10);
    f->spinBox_g->setValue(20);
    f->spinBox_b->setValue(30);
    f->spinBox_a->setValue(255);
    dialog.show();
    // Drops the calls made by the join, so that the counts below belong to the clicks.
    t::clearCallLog();

    f->pushButton_board_ok->click();
    pump();
    EXPECT_FALSE(dialog.isVisible());
    const auto created = boards(room);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, "Plan");
    EXPECT_EQ(created[0].ownerId, "u-me");
    EXPECT_EQ(CSetWhiteboard::colourWord(created[0].bgColor), 0xFF1E140Au);
    EXPECT_EQ(t::callsNamed("IMWhiteboard::shareBoard").size(), 1u);

    // A board is open: a second OK opens nothing new.
    dialog.show();
    f->pushButton_board_ok->click();
    pump();
    EXPECT_EQ(boards(room).size(), 1u);
    // The log was not cleared since the first OK, so this one call is that click's.
    EXPECT_EQ(t::callsNamed("IMWhiteboard::createBoard").size(), 1u);
}

TEST_F(SetWhiteboardTest, OwnBoardInTheRoomIsSharedAgainInsteadOfANewOne)
{
    RoomWindow* room = joinRoom("wb-room-2");
    ASSERT_NE(room, nullptr);
    vexo::ovk::Whiteboard own;
    own.id = "own-board";
    own.ownerId = "u-me";
    own.name = "Mine";
    // Made directly at the engine under the user id that joinRoom joins with, so the dialog meets
    // a board of its own user that it did not create.
    ASSERT_EQ(vexo::ovk::IMWhiteboard::getWhiteboard(room->getRoom())->createBoard(own), 0);
    pump();
    t::clearCallLog();

    CSetWhiteboard dialog(nullptr, room);
    dialog.form()->pushButton_board_ok->click();
    pump();
    EXPECT_EQ(boards(room).size(), 1u);
    const auto shared = t::callsNamed("IMWhiteboard::shareBoard");
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_NE(shared[0].args.find("own-board"), std::string::npos);
}

TEST_F(SetWhiteboardTest, CancelAndCloseOnlyHideAndKeepTheValues)
{
    RoomWindow* room = joinRoom("wb-room-3");
    CSetWhiteboard dialog(nullptr, room);
    Ui::whiteboardInfo* f = dialog.form();
    f->lineEdit_name->setText("Draft");
    dialog.show();
    f->pushButton_board_cancel->click();
    EXPECT_FALSE(dialog.isVisible());
    dialog.show();
    // close() returns false when the widget ignores its close event.
    EXPECT_FALSE(dialog.close()) << "the close is refused; the window hides";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(f->lineEdit_name->text(), QString("Draft"));
    EXPECT_TRUE(t::callsNamed("IMWhiteboard::createBoard").empty());
}
