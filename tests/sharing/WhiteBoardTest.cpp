// The whiteboard page with a second participant: opening the own board (created once, shared
// again later), following another's board, the open flag through removals and closes (a notice
// for another board leaves it alone), asking for empty annotation lists after a share, the
// snapshot tip, and the board's tools drawing on the page the room shows.
#include "CWhiteBoard.h"
#include "BoardTestSupport.h"
#include "SharingTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vexo::ovk;

namespace {

Whiteboard boardOf(const std::string& id, const std::string& owner)
{
    Whiteboard b;
    b.id = id;
    b.ownerId = owner;
    b.name = "board " + id;
    b.width = 800;
    b.height = 600;
    return b;
}

}  // namespace

class WhiteBoardTest : public SharingTest
{
protected:
    RoomWindow* joinWithB() { return joinRoom(true, {"u-b"}); }
    CWhiteBoard* page(RoomWindow* window) { return window->getWhiteBoard(); }
    std::vector<Whiteboard> roomBoards(RoomWindow* window)
    {
        std::vector<Whiteboard> out;
        IMWhiteboard::getWhiteboard(window->getRoom())->getBoards(out);
        return out;
    }
    std::string self(RoomWindow* window) { return window->getSelfUserId().toStdString(); }
};

TEST_F(WhiteBoardTest, OpeningCreatesAndSharesTheOwnBoardOnce)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    page(window)->OpenWhiteBoard(boardOf("b-1", self(window)));
    pump();
    EXPECT_TRUE(page(window)->isBoardShared());
    EXPECT_EQ(page(window)->openBoardId(), "b-1");
    EXPECT_EQ(calls("IMWhiteboard::createBoard"), 1u);
    EXPECT_EQ(calls("IMWhiteboard::shareBoard"), 1u) << "the own share notice does not share again";
    ASSERT_EQ(roomBoards(window).size(), 1u);

    t::clearCallLog();
    page(window)->OpenWhiteBoard(boardOf("b-2", self(window)));
    pump();
    EXPECT_TRUE(t::callLog().empty()) << "while a board is open nothing reaches the engine";
}

TEST_F(WhiteBoardTest, AnOwnBoardInTheRoomIsSharedAgainInsteadOfANewOne)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    IMWhiteboard* boards = IMWhiteboard::getWhiteboard(window->getRoom());
    ASSERT_EQ(boards->createBoard(boardOf("mine-1", self(window))), 0);
    ASSERT_EQ(boards->createBoard(boardOf("mine-2", self(window))), 0);
    pump();
    t::clearCallLog();
    page(window)->OpenWhiteBoard(boardOf("fresh", self(window)));
    pump();
    EXPECT_EQ(calls("IMWhiteboard::createBoard"), 0u);
    ASSERT_EQ(t::callsNamed("IMWhiteboard::shareBoard").size(), 1u);
    EXPECT_NE(t::callsNamed("IMWhiteboard::shareBoard")[0].args.find("mine-1"), std::string::npos)
        << "the first own board of the engine's list";
    EXPECT_EQ(page(window)->openBoardId(), "mine-1");
}

TEST_F(WhiteBoardTest, AnotherParticipantsBoardIsFollowedAndItsEmptyAnnotationsAskedFor)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::CreateBoard, "first"), 0);
    pump();
    const std::string first = roomBoards(window).at(0).id;
    EXPECT_EQ(calls("IMWhiteboard::setBoardWindow"), 1u) << "the page's window for the other's board";
    EXPECT_TRUE(page(window)->isBoardShared()) << "the share notice opens it here";
    EXPECT_EQ(page(window)->openBoardId(), first);
    QTimer* timer = page(window)->annotationListTimer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), CWhiteBoard::kAnnotationListDelayMs);
    EXPECT_EQ(page(window)->boardList().size(), 1u);

    // A second board of u-b is created while one is open here: only logged.
    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::CreateBoard, "second"), 0);
    ASSERT_EQ(t::participantDo(m_roomId, "u-b", t::Action::Annotate, first, "line"), 0);
    pump();
    page(window)->RemoveWhiteBoard(std::string("nobody"));   // refresh the page's list
    ASSERT_EQ(page(window)->boardList().size(), 2u);
    t::clearCallLog();
    // Due at once instead of after three seconds: the page's own timer runs its slot.
    timer->start(0);
    QCoreApplication::processEvents();
    const auto requests = t::callsNamed("IMAnnotationInternal::requestAnnotationList");
    ASSERT_EQ(requests.size(), 1u) << "only the board without annotations";
    EXPECT_EQ(requests[0].args.find(first), std::string::npos);
}

TEST_F(WhiteBoardTest, ARemoveOrCloseNoticeClearsTheFlagOnlyForTheBoardOpenHere)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    IMWhiteboard* boards = IMWhiteboard::getWhiteboard(window->getRoom());
    ASSERT_EQ(boards->createBoard(boardOf("other", "u-b")), 0);
    pump();
    page(window)->OpenWhiteBoard(boardOf("own", self(window)));
    pump();
    ASSERT_EQ(page(window)->openBoardId(), "own");

    struct Step {
        const char* what;
        std::function<void()> act;
        bool open;
    };
    const Step steps[] = {
        {"close notice of another board", [&] { page(window)->slot_onCloseBoardNotify("other"); }, true},
        {"remove notice of another board", [&] { boards->removeBoard("other"); }, true},
        {"close notice of the own board", [&] { boards->closeBoard("own"); }, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        pump();
        EXPECT_EQ(page(window)->isBoardShared(), s.open);
    }
    EXPECT_EQ(calls("IMWhiteboard::closeBoard"), 2u) << "the own close, answered once by the page";
}

TEST_F(WhiteBoardTest, ALeavingParticipantsFirstBoardIsRemoved)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    IMWhiteboard* boards = IMWhiteboard::getWhiteboard(window->getRoom());
    ASSERT_EQ(boards->createBoard(boardOf("b-first", "u-b")), 0);
    ASSERT_EQ(boards->createBoard(boardOf("b-second", "u-b")), 0);
    pump();
    page(window)->OpenWhiteBoard(boardOf("own", self(window)));
    pump();
    page(window)->RemoveWhiteBoard(std::string("u-b"));
    pump();
    std::vector<std::string> left;
    for (const Whiteboard& b : roomBoards(window))
        left.push_back(b.id);
    EXPECT_EQ(left, (std::vector<std::string>{"b-second", "own"}));
    EXPECT_TRUE(page(window)->isBoardShared()) << "the own board stays open";

    page(window)->RemoveWhiteBoard(std::string("u-nobody"));
    EXPECT_TRUE(page(window)->isBoardShared());
}

TEST_F(WhiteBoardTest, LeavingRemovesTheOwnBoardsAndForgetsTheOpenOne)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    IMWhiteboard* boards = IMWhiteboard::getWhiteboard(window->getRoom());
    ASSERT_EQ(boards->createBoard(boardOf("b-other", "u-b")), 0);
    pump();
    page(window)->OpenWhiteBoard(boardOf("own", self(window)));
    pump();
    page(window)->RemoveWhiteBoard();
    pump();
    ASSERT_EQ(roomBoards(window).size(), 1u);
    EXPECT_EQ(roomBoards(window)[0].id, "b-other") << "the other's board is his";
    EXPECT_FALSE(page(window)->isBoardShared());
}

TEST_F(WhiteBoardTest, TheSnapshotTipNamesTheFileOrTellsTheFailure)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    page(window)->OpenWhiteBoard(boardOf("own", self(window)));
    pump();
    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath(QStringLiteral("白板截图.bmp")).toStdString();
    IMWhiteboard* boards = IMWhiteboard::getWhiteboard(window->getRoom());
    ASSERT_EQ(boards->saveBoardBmp("own", file), 0);
    pump();
    EXPECT_EQ(lastTip(window), QStringLiteral("截图成功,已保存到当前目录下的文件名：") + QString::fromStdString(file));

    ASSERT_EQ(boards->saveBoardBmp("own", dir.path().toStdString() + "/missing/dir/x.bmp"), 0);
    pump();
    EXPECT_EQ(lastTip(window), QStringLiteral("截图失败!"));
}

TEST_F(WhiteBoardTest, TheBoardsToolsDrawWhereTheMouseGoesAndUndoTakesTheStrokeBack)
{
    RoomWindow* window = joinWithB();
    ASSERT_NE(window, nullptr);
    window->createWhiteBoard(true);
    pump();
    auto* board = window->findChild<QWidget*>(QStringLiteral("whiteBoardPage"));
    ASSERT_NE(board, nullptr) << "the shared board has no page in the room";
    const QPoint from(board->width() / 3, board->height() / 2);
    const QPoint to(board->width() * 2 / 3, board->height() / 2 + 40);
    const QRect along = QRect(from, to).normalized().adjusted(-8, -8, 8, 8);
    const QRect away(board->width() / 3, board->height() / 2 + 80, board->width() / 3, 40);
    const QImage blank = board->grab().toImage();
    auto* tools = board->findChild<QWidget*>(QStringLiteral("whiteBoardTools"));
    ASSERT_NE(tools, nullptr) << "the board has no tools";
    // The sheet above the tool row (whose checked button changes with the tool).
    const QRect sheet(0, 0, board->width(), tools->y());

    struct Case {
        const char* tool;
        QRect marked;  // where the drag must leave ink
    };
    const Case cases[] = {
        {"pen", along},
        {"line", along},
        // The rectangle's edges run through the drag's corners, far from the straight line.
        {"rectangle", QRect(from.x() - 4, to.y() - 4, 8, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        auto* button = board->findChild<QToolButton*>(QStringLiteral("board_") + c.tool);
        ASSERT_NE(button, nullptr) << "no tool button";
        button->click();
        drag(board, from, to);
        const QImage drawn = board->grab().toImage();
        EXPECT_GT(changedPixels(blank, drawn, c.marked), c.marked.width() * c.marked.height() / 50)
            << "the stroke left no ink where the mouse went";
        EXPECT_EQ(changedPixels(blank, drawn, away), 0) << "ink away from the stroke";

        board->findChild<QToolButton*>(QStringLiteral("board_undo"))->click();
        EXPECT_EQ(changedPixels(blank, board->grab().toImage(), sheet), 0) << "undo left ink";
    }
}
