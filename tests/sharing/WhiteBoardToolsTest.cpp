// The whiteboard's tool row does what each tool's name says: the highlighter marks wide and lets
// what lies under it show through, the arrow has its head, the eraser takes only the marks it
// passes over (undo brings them back), text is typed where the user clicked, and save writes the
// board with its marks into the user's picture folder and says where.
#include "BoardTestSupport.h"
#include "SharingTestSupport.h"

#include <QDir>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <climits>

namespace {

// White, as the board's sheet is.
bool isSheet(QRgb p)
{
    return qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235;
}

// Rows of column x, between the rows top and bottom, that carry ink.
int inkRows(const QImage& image, int x, int top, int bottom)
{
    int rows = 0;
    for (int y = top; y <= bottom; ++y)
        rows += isSheet(image.pixel(x, y)) ? 0 : 1;
    return rows;
}

// An environment variable set for one test and given back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The horizontal extent of the red ink (the pen's and the text's colour) within rect; 0 for none.
int redInkWidth(const QImage& image, const QRect& rect)
{
    int left = INT_MAX;
    int right = -1;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) < 120 && qBlue(p) < 120) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return right < 0 ? 0 : right - left + 1;
}

// The application's style sheet for one test, given back afterwards.
class ScopedStyleSheet
{
public:
    explicit ScopedStyleSheet(const QString& sheet) : m_old(qApp->styleSheet()) { qApp->setStyleSheet(sheet); }
    ~ScopedStyleSheet() { qApp->setStyleSheet(m_old); }

private:
    QString m_old;
};

// Counts the Esc presses that reach a widget.
class EscCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

}  // namespace

class WhiteBoardToolsTest : public SharingTest
{
protected:
    // The local user's default board, shared in the room; its page, or null.
    QWidget* openBoard()
    {
        m_window = joinRoom(true, {"u-b"});
        if (!m_window)
            return nullptr;
        m_window->createWhiteBoard(true);
        pump();
        return m_window->findChild<QWidget*>(QStringLiteral("whiteBoardPage"));
    }
    QToolButton* tool(QWidget* board, const char* name)
    {
        return board->findChild<QToolButton*>(QStringLiteral("board_") + QLatin1String(name));
    }
    QImage shown(QWidget* board) { return board->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    RoomWindow* m_window = nullptr;
};

TEST_F(WhiteBoardToolsTest, TheHighlighterMarksWideAndTranslucentlyOverThePensInk)
{
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    const int midX = board->width() / 2;
    const int midY = board->height() / 2;
    // The pen, down the middle; the highlighter across it.
    drag(board, QPoint(midX, midY - 80), QPoint(midX, midY + 80));
    ASSERT_NE(tool(board, "highlighter"), nullptr);
    tool(board, "highlighter")->click();
    drag(board, QPoint(midX - 150, midY), QPoint(midX + 150, midY));
    const QImage image = shown(board);

    const QRgb alone = image.pixel(midX + 80, midY);
    EXPECT_FALSE(isSheet(alone)) << "the highlighter left no ink";
    EXPECT_GT(qGreen(alone), 180) << "the highlighter's ink is not a light colour: " << std::hex << alone;
    EXPECT_GE(inkRows(image, midX + 80, midY - 20, midY + 20), 12) << "the highlighter's mark is not wide";
    const QRgb crossing = image.pixel(midX, midY);
    EXPECT_LT(qGreen(crossing), qGreen(alone) - 60)
        << "the pen's red does not show through the highlighter: " << std::hex << crossing;
}

TEST_F(WhiteBoardToolsTest, TheArrowEndsInAHead)
{
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_NE(tool(board, "arrow"), nullptr);
    tool(board, "arrow")->click();
    const QPoint from(board->width() / 3, board->height() / 2);
    const QPoint to(board->width() * 2 / 3, board->height() / 2);
    drag(board, from, to);
    const QImage image = shown(board);
    // Beside the shaft near its end, where only the head has ink; at its start there is none.
    EXPECT_FALSE(isSheet(image.pixel(to.x() - 10, to.y() - 4))) << "no head above the shaft";
    EXPECT_FALSE(isSheet(image.pixel(to.x() - 10, to.y() + 4))) << "no head below the shaft";
    EXPECT_TRUE(isSheet(image.pixel(from.x() + 10, from.y() - 4))) << "ink beside the shaft's start";
}

TEST_F(WhiteBoardToolsTest, TheEraserTakesOnlyTheMarkItPassesOverAndUndoBringsItBack)
{
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    const int left = board->width() / 3;
    const int right = board->width() * 2 / 3;
    const int upper = board->height() / 2 - 60;
    const int lower = board->height() / 2 + 60;
    drag(board, QPoint(left, upper), QPoint(right, upper));
    drag(board, QPoint(left, lower), QPoint(right, lower));
    const QRect upperEnd(left, upper - 5, 30, 10);
    const QRect lowerEnd(left, lower - 5, 30, 10);
    const QImage drawn = shown(board);

    ASSERT_NE(tool(board, "eraser"), nullptr);
    tool(board, "eraser")->click();
    drag(board, QPoint(board->width() / 2, upper - 40), QPoint(board->width() / 2, upper + 30));
    const QImage erased = shown(board);
    EXPECT_GT(changedPixels(drawn, erased, upperEnd), 20) << "the mark the eraser crossed stayed";
    EXPECT_EQ(changedPixels(drawn, erased, lowerEnd), 0) << "the eraser took a mark it never touched";

    ASSERT_NE(tool(board, "undo"), nullptr);
    tool(board, "undo")->click();
    // The sheet above the tool row (whose checked button changes with the tool).
    const QWidget* tools = board->findChild<QWidget*>(QStringLiteral("whiteBoardTools"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(changedPixels(drawn, shown(board), QRect(0, 0, board->width(), tools->y())), 0)
        << "undo did not bring the erased mark back";
}

TEST_F(WhiteBoardToolsTest, TextIsTypedWhereTheUserClicked)
{
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    const QImage blank = shown(board);
    ASSERT_NE(tool(board, "text"), nullptr);
    tool(board, "text")->click();
    const QPoint at(board->width() / 3, board->height() / 2);
    QTest::mouseClick(board, Qt::LeftButton, Qt::NoModifier, at);
    auto* field = board->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr) << "a click with the text tool opens no place to type";
    EXPECT_LT((field->pos() - at).manhattanLength(), 4) << "the text opens away from the click";
    QTest::keyClicks(field, QStringLiteral("Hello"));
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    EXPECT_TRUE(!board->findChild<QLineEdit*>() || !board->findChild<QLineEdit*>()->isVisible())
        << "the typing place stayed after Enter";
    const QImage written = shown(board);
    EXPECT_GT(changedPixels(blank, written, QRect(at, QSize(60, 26))), 30) << "the text does not show where clicked";
    EXPECT_EQ(changedPixels(blank, written, QRect(at + QPoint(0, 80), QSize(60, 26))), 0) << "ink away from the text";

    tool(board, "undo")->click();
    EXPECT_EQ(changedPixels(blank, shown(board), QRect(at, QSize(60, 26))), 0) << "undo did not take the text back";
}

// What is typed shows at the size it is drawn at once kept, also under a style sheet that sizes
// every widget's font (the client's does). Esc in the field drops what was typed there and nothing
// else: the board keeps its marks and stays, and the key goes no further (to the room, where it
// would leave full screen).
TEST_F(WhiteBoardToolsTest, TextKeepsItsSizeWhenKeptAndEscDropsOnlyTheTextBeingTyped)
{
    ScopedStyleSheet sheet(QStringLiteral("QWidget{font-size:12px}"));
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    EscCounter roomEsc;
    m_window->installEventFilter(&roomEsc);
    tool(board, "text")->click();
    const QPoint at(board->width() / 3, board->height() / 2);
    const QRect around(at - QPoint(4, 4), QSize(300, 40));
    QTest::mouseClick(board, Qt::LeftButton, Qt::NoModifier, at);
    auto* field = board->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("Hello there"));
    const int typed = redInkWidth(shown(board), around);
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    const QImage kept = shown(board);
    const int drawn = redInkWidth(kept, around);
    ASSERT_GT(drawn, 40) << "the kept text does not show";
    EXPECT_NEAR(typed, drawn, drawn / 10) << "typed " << typed << " px wide, drawn " << drawn << " px";

    const QPoint below = at + QPoint(0, 80);
    QTest::mouseClick(board, Qt::LeftButton, Qt::NoModifier, below);
    QPointer<QLineEdit> second;
    for (QLineEdit* f : board->findChildren<QLineEdit*>())
        if (f->isVisible())
            second = f;
    ASSERT_FALSE(second.isNull()) << "no second field";
    QTest::keyClicks(second, QStringLiteral("Dropped"));
    QTest::keyClick(second, Qt::Key_Escape);
    pump();
    EXPECT_TRUE(second.isNull() || !second->isVisible()) << "Esc left the field open";
    EXPECT_EQ(changedPixels(kept, shown(board), board->rect()), 0) << "Esc changed the board's marks";
    EXPECT_EQ(board->findChild<QLineEdit*>() ? board->findChild<QLineEdit*>()->isVisible() : false, false);
    EXPECT_TRUE(board->isVisible()) << "Esc in the field closed the board";
    EXPECT_EQ(roomEsc.count, 0) << "the field's Esc reached the room";
    tool(board, "undo")->click();
    EXPECT_EQ(redInkWidth(shown(board), around), 0) << "the kept text is the last mark: undo takes it, not a dropped one";
    m_window->removeEventFilter(&roomEsc);
}

TEST_F(WhiteBoardToolsTest, SaveWritesTheBoardWithItsMarksIntoThePictureFolderAndSaysWhere)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnv homeVar("HOME", home.path().toLocal8Bit());
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QWidget* board = openBoard();
    ASSERT_NE(board, nullptr);
    drag(board, QPoint(board->width() / 3, board->height() / 2), QPoint(board->width() * 2 / 3, board->height() / 2));
    ASSERT_NE(tool(board, "save"), nullptr) << "the board offers no save";
    tool(board, "save")->click();
    pump();

    const QDir pictures(home.path() + "/Pictures");
    const QStringList files = pictures.entryList({QStringLiteral("*.bmp")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "no picture in " << pictures.path().toStdString();
    const QString path = pictures.filePath(files.first());
    EXPECT_EQ(lastTip(m_window), QStringLiteral("截图成功,已保存到：") + path);
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull()) << "the picture does not read back";
    ASSERT_EQ(saved.size(), board->size());
    EXPECT_FALSE(isSheet(saved.pixel(board->width() / 2, board->height() / 2))) << "the picture lacks the stroke";
    EXPECT_TRUE(isSheet(saved.pixel(board->width() / 2, board->height() / 2 + 60))) << "ink beside the stroke";
}
