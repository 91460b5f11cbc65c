// The whiteboard page with a second participant: opening the own board (created once, shared
// again later), following another's board, the open flag through removals and closes (a notice
// for another board leaves it alone), asking for empty annotation lists after a share, the
// snapshot tip, the board's tools drawing on the page the room shows, and a board ended with its
// button and made again, which starts as empty as the first; a board shared over the gallery
// keeps the wall in the centre layout until it ends.
#include "CWhiteBoard.h"
#include "AppUtils.h"
#include "BoardTestSupport.h"
#include "CShareSelector.h"
#include "CSharedPage.h"
#include "CVideoPage.h"
#include "RoomToolbars.h"
#include "SharingTestSupport.h"
#include "ui_CShareSelector.h"

#include <QDir>
#include <QPushButton>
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
    // Joined with B in a room whose share choice offers the desktop and the board, shown.
    RoomWindow* joinWithBShowingBothShares()
    {
        ParamInfo params = *CRoomProfile::Instance()->getParamInfo();
        params.is_host_desktop_share_on = params.is_host_white_board_on = true;
        CRoomProfile::Instance()->UpdateParams(params);
        RoomWindow* window = joinWithB();
        if (window) {
            m_frame->show();
            pump();
        }
        return window;
    }
    CWhiteBoard* page(RoomWindow* window) { return window->getWhiteBoard(); }
    std::vector<Whiteboard> roomBoards(RoomWindow* window)
    {
        std::vector<Whiteboard> out;
        IMWhiteboard::getWhiteboard(window->getRoom())->getBoards(out);
        return out;
    }
    std::string self(RoomWindow* window) { return window->getSelfUserId().toStdString(); }

    // The board pages the room shows now.
    static QList<QWidget*> shownBoardPages(RoomWindow* window)
    {
        QList<QWidget*> shown;
        for (QWidget* page : window->findChildren<QWidget*>(QStringLiteral("whiteBoardPage")))
            if (page->isVisible())
                shown << page;
        return shown;
    }
    // 共享 on the room's toolbar, then 白板 in the choice it opens, as the user clicks them; the
    // board page the room shows then, or null.
    QWidget* openBoardByTheButtons(RoomWindow* window)
    {
        window->getFrameToolbar()->screenshare->click();
        CShareSelector* selector = window->getSharedPage()->shareSelector();
        if (!selector->isVisible())
            return nullptr;
        selector->form()->toolButton_shareboard->click();
        pump();
        const QList<QWidget*> shown = shownBoardPages(window);
        return shown.size() == 1 ? shown.first() : nullptr;
    }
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
    EXPECT_EQ(lastTip(window), QStringLiteral("截图成功,已保存到：") + QString::fromStdString(file));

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

// A board ended with its own button is gone for good: the next board the user makes starts with
// an empty sheet, the pen, nothing to undo, and the room takes it as a share of its own.
TEST_F(WhiteBoardTest, ABoardEndedAndMadeAgainStartsEmptyWithThePen)
{
    RoomWindow* window = joinWithBShowingBothShares();
    ASSERT_NE(window, nullptr);
    QWidget* first = openBoardByTheButtons(window);
    ASSERT_NE(first, nullptr) << "the share choice opened no board";
    const std::string firstId = page(window)->openBoardId();
    const QSize size = first->size();
    auto* tools = first->findChild<QWidget*>(QStringLiteral("whiteBoardTools"));
    ASSERT_NE(tools, nullptr);
    // The sheet above the tool row (whose checked button shows the tool).
    const QRect sheet(0, 0, first->width(), tools->y());
    const QImage blank = first->grab().toImage();
    const QPoint from(first->width() / 3, first->height() / 2);
    const QPoint to(first->width() * 2 / 3, first->height() / 2);
    const QRect along = QRect(from, to).normalized().adjusted(-8, -8, 8, 8);
    drag(first, from, to);
    ASSERT_GT(changedPixels(blank, first->grab().toImage(), along), 50) << "the pen drew nothing";
    first->findChild<QToolButton*>(QStringLiteral("board_highlighter"))->click();

    auto* end = first->findChild<QPushButton*>(QStringLiteral("whiteBoardEnd"));
    ASSERT_NE(end, nullptr);
    end->click();
    pump();
    EXPECT_TRUE(shownBoardPages(window).isEmpty()) << "the ended board is still on the screen";
    EXPECT_FALSE(page(window)->isBoardShared());
    EXPECT_TRUE(page(window)->openBoardId().empty());
    EXPECT_TRUE(roomBoards(window).empty());

    t::clearCallLog();
    QWidget* second = openBoardByTheButtons(window);
    ASSERT_NE(second, nullptr) << "no new board after the first ended; tip: " << lastTip(window).toStdString();
    EXPECT_EQ(calls("IMWhiteboard::createBoard"), 1u);
    EXPECT_TRUE(page(window)->isBoardShared());
    EXPECT_FALSE(page(window)->openBoardId().empty());
    EXPECT_NE(page(window)->openBoardId(), firstId);
    ASSERT_EQ(second->size(), size);
    EXPECT_EQ(changedPixels(blank, second->grab().toImage(), sheet), 0) << "the new sheet is not empty";
    auto* pen = second->findChild<QToolButton*>(QStringLiteral("board_pen"));
    ASSERT_NE(pen, nullptr);
    EXPECT_TRUE(pen->isChecked()) << "the new board does not start with the pen";
    EXPECT_FALSE(second->findChild<QToolButton*>(QStringLiteral("board_highlighter"))->isChecked());
    // Nothing to undo on the new board: the old stroke does not come back.
    second->findChild<QToolButton*>(QStringLiteral("board_undo"))->click();
    EXPECT_EQ(changedPixels(blank, second->grab().toImage(), sheet), 0) << "undo brought ink onto the new board";
    // The new board draws with the pen: a narrow stroke, not the highlighter's wide one.
    drag(second, from, to);
    const QImage drawn = second->grab().toImage();
    EXPECT_GT(changedPixels(blank, drawn, along), 50);
    EXPECT_EQ(changedPixels(blank, drawn, QRect(from.x() + 20, from.y() + 6, to.x() - from.x() - 40, 4)), 0)
        << "the stroke is as wide as the highlighter's";
}

// A board lies over the middle of the room: shared while the gallery shows, it turns the wall to
// the centre layout without a tip (the user switched nothing), and the layout button keeps the
// centre, with the automatic-switch tip, until the board ends; then the button shows the gallery
// as before.
TEST_F(WhiteBoardTest, ABoardSharedOverTheGalleryKeepsTheWallInTheCentreUntilItEnds)
{
    RoomWindow* window = joinWithBShowingBothShares();
    ASSERT_NE(window, nullptr);
    CVideoPage* wall = window->getVideoPage();
    QToolButton* layout = window->getSwitchToolbar()->videlayout;
    const QString switched = getStringVar("ovk3.meeting.tip.auto_switch_mode");
    const QString marker = QStringLiteral("marker");
    ASSERT_TRUE(wall->isCenterLayout());
    layout->click();
    pump();
    ASSERT_FALSE(wall->isCenterLayout()) << "the layout button shows no gallery";

    window->showTipsMsg(marker, 3000);
    QWidget* board = openBoardByTheButtons(window);
    ASSERT_NE(board, nullptr) << "the share choice opened no board";
    EXPECT_TRUE(wall->isCenterLayout()) << "the board lies over the gallery's tiles";
    EXPECT_EQ(lastTip(window), marker) << "a tip about a switch the user did not make";

    window->showTipsMsg(marker, 3000);
    layout->click();
    pump();
    EXPECT_TRUE(wall->isCenterLayout()) << "the gallery came beneath the board";
    EXPECT_EQ(lastTip(window), switched);

    board->findChild<QPushButton*>(QStringLiteral("whiteBoardEnd"))->click();
    pump();
    ASSERT_FALSE(page(window)->isBoardShared());
    window->showTipsMsg(marker, 3000);
    layout->click();
    pump();
    EXPECT_FALSE(wall->isCenterLayout()) << "the gallery is still refused after the board ended";
    EXPECT_EQ(lastTip(window), marker);
}
