/*
 * Checks the client's free helper functions for the application folder, string tables, style
 * sheets, text encoding, folder copies, room numbers and window geometry. Tests that need files of
 * their own make a TempAppDir, which points getAppDir() at a temporary folder and clears that
 * override when it goes out of scope, so what they write is what the helpers read. The style sheet
 * test sets and clears the override by hand, because it reads the project's real client folder.
 * The geometry tests work on real widgets, the primary screen and the mouse pointer, so they need
 * a running QApplication.
 */
#include "AppUtils.h"
#include "ClientTestSupport.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

TEST(AppDir, EndsInSlashAndFollowsTheOverride)
{
    // Taken before the override, so the last check can show that leaving the inner scope brings
    // the normal folder back.
    const QString own = getAppDir();
    EXPECT_TRUE(own.endsWith('/'));
    EXPECT_TRUE(QFileInfo(own).isAbsolute());
    {
        TempAppDir app;
        EXPECT_NE(getAppDir(), own);
        EXPECT_TRUE(getAppDir().endsWith('/'));
    }
    EXPECT_EQ(getAppDir(), own);
}

TEST(StringVar, LooksUpWholeDottedKeysAndYieldsEmptyForAnythingElse)
{
    TempAppDir app;
    // The flat dotted keys stand next to a nested object on purpose: a lookup that walked down
    // "ovk3", "meeting", "id" would find a text where none may be found. Standard JSON has no
    // comments, so the reader has to cope with the first line itself.
    app.write("custom/stringVars.json", u8R"({
        // comments are allowed in the table
        "ovk3.note": "提示",
        "ovk3.meeting.tip.lack_video_device": "没有摄像头",
        "ovk3": { "meeting": { "id": "nested, not a key" } },
        "ovk3.empty": "",
        "ovk3.array": [],
        "ovk3.list": ["a"],
        "ovk3.number": 5,
        "ovk3.null": null
    })");
    struct Case { const char* key; QString text; };
    // QString() compares equal to an empty string, so these rows accept a null or an empty result
    // alike. Arrays, numbers and null are not turned into text: 5 gives nothing, not "5".
    const Case cases[] = {
        {"ovk3.note", QString::fromUtf8("提示")},
        {"ovk3.meeting.tip.lack_video_device", QString::fromUtf8("没有摄像头")},
        {"ovk3.meeting.id", QString()},
        {"ovk3.missing", QString()},
        {"ovk3.empty", QString()},
        {"ovk3.array", QString()},
        {"ovk3.list", QString()},
        {"ovk3.number", QString()},
        {"ovk3.null", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getStringVar(c.key), c.text) << c.key;
    EXPECT_EQ(getStringVarsPath(), QString("custom/stringVars.json"));
}

TEST(StringVar, BrokenOrMissingTableIsTriedAgainAtTheNextLookup)
{
    TempAppDir app;
    // Three lookups of one path: no file, a file cut off in the middle, then a good one. If either
    // failure were remembered as an empty table, the third lookup would still come back empty.
    EXPECT_EQ(getStringVar("ovk3.note"), QString());
    app.write("custom/stringVars.json", "{ \"ovk3.note\": ");
    EXPECT_EQ(getStringVar("ovk3.note"), QString());
    app.write("custom/stringVars.json", "{ \"ovk3.note\": \"ok\" }");
    EXPECT_EQ(getStringVar("ovk3.note"), QString("ok"));
    // Parsed once: the cached table stands while its path stays the same.
    app.write("custom/stringVars.json", "{ \"ovk3.note\": \"changed\" }");
    EXPECT_EQ(getStringVar("ovk3.note"), QString("ok"));
}

// Both files hold the same key, so a cache that forgot to compare paths would answer "A" for
// b.json. Going back to a.json shows that the switch works in both directions.
TEST(JsonStringVar, AlternatingPathsReadEachFile)
{
    TempAppDir app;
    app.write("a.json", "{\"k\":\"A\"}");
    app.write("b.json", "{\"k\":\"B\"}");
    EXPECT_EQ(getJsonStringVar(app.path("a.json"), "k"), QString("A"));
    EXPECT_EQ(getJsonStringVar(app.path("b.json"), "k"), QString("B"));
    EXPECT_EQ(getJsonStringVar(app.path("a.json"), "k"), QString("A"));
    EXPECT_EQ(getJsonStringVar(QString(), "k"), QString());
}

TEST(ReadFileWithAbsPath, ReplacesEveryPlaceholder)
{
    TempAppDir app;
    // Nothing stands between the placeholder and the path after it, because getAppDir() already
    // ends in a slash. The lower-case word at the end must survive, as the match is
    // case-sensitive.
    app.write("custom/qss/x.qss", "a{image:url(ABSOLUTE_PATHcustom/images/a.png)} b{image:url(ABSOLUTE_PATHb.png)} absolute_path");
    const QString text = readFileWithAbsPath("custom/qss/x.qss");
    EXPECT_EQ(text, "a{image:url(" + getAppDir() + "custom/images/a.png)} b{image:url(" + getAppDir()
                        + "b.png)} absolute_path");
    EXPECT_EQ(readFileWithAbsPath("custom/qss/missing.qss"), QString());
}

TEST(Utf8ToAnsi, ChineseCostsTwoBytes)
{
    // Two Chinese characters at two bytes each and two ASCII letters make 6; left in UTF-8 the
    // text would take 3 + 3 + 2 = 8.
    EXPECT_EQ(utf8ToAnsi(u8"会议ab").size(), 6);
    EXPECT_EQ(utf8ToAnsi("plain"), QByteArray("plain"));
    EXPECT_EQ(utf8ToAnsi(nullptr), QByteArray());
}

TEST(CopyDirectory, CopiesTreesAndRespectsOverwrite)
{
    TempAppDir app;
    app.write("src/a.txt", "new a");
    app.write("src/sub/b.txt", "b");
    app.write("dst/a.txt", "old a");

    // Without overwrite, a file already in the target makes the call return false and keeps its
    // old content.
    EXPECT_FALSE(copyDirectory(app.path("src"), app.path("dst"), false));
    QFile a(app.path("dst/a.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("old a"));
    // A QFile cannot be opened while it is already open, and this object reads the file again
    // after the second copy.
    a.close();

    EXPECT_TRUE(copyDirectory(app.path("src"), app.path("dst"), true));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("new a"));
    EXPECT_TRUE(QFile::exists(app.path("dst/sub/b.txt")));

    EXPECT_TRUE(copyDirectory(app.path("src"), app.path("fresh"), false));
    EXPECT_TRUE(QFile::exists(app.path("fresh/sub/b.txt")));
    // Only the last level of the target is made.
    EXPECT_FALSE(copyDirectory(app.path("src"), app.path("no/such/target"), false));
}

// Groups of three and four digits, then the rest; a dash only between two groups, whatever the
// length: one that fills its groups exactly (3, 7) ends without one.
TEST(RoomNumber, GroupedWithADashBetweenGroupsOnly)
{
    // What follows the first seven digits stays in one piece: 123456789012 splits into 123, 4567
    // and 89012, not into a fourth group.
    const struct {
        const char* number;
        const char* grouped;
    } cases[] = {
        {"", ""},
        {"1", "1"},
        {"12", "12"},
        {"123", "123"},
        {"1234", "123-4"},
        {"800100", "800-100"},
        {"1234567", "123-4567"},
        {"12345678", "123-4567-8"},
        {"12345678901", "123-4567-8901"},
        {"123456789012", "123-4567-89012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(groupedRoomNumber(QString::fromLatin1(c.number)), QString::fromLatin1(c.grouped));
    }
}

TEST(CenterPos, HalvesRoundTowardsZero)
{
    struct Case { int baseW, baseH, w, h, x, y; };
    // The offset is half the difference in size, added to the base's corner at (100, 50). A width
    // of 401 in 400 gives -1 / 2 = 0, so x stays 100, where rounding down would give 99. For 403 x
    // 305 the offsets are -3 / 2 = -1 and -5 / 2 = -2, hence 99 and 48.
    const Case cases[] = {
        {400, 300, 200, 100, 200, 150},
        {400, 300, 401, 100, 100, 150},
        {400, 300, 403, 305, 99, 48},
    };
    for (const Case& c : cases) {
        QWidget base;
        base.setGeometry(100, 50, c.baseW, c.baseH);
        // In Qt setGeometry() places the area inside a window's frame and move() places the frame,
        // so the corner is set both ways.
        base.move(100, 50);
        QWidget widget;
        widget.resize(c.w, c.h);
        int x = -1, y = -1;
        getCenterPos(&base, &widget, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    QWidget one;
    // 7 and 8 are marks: with either widget null the outputs must be left untouched, not set to
    // zero.
    int x = 7, y = 8;
    getCenterPos(nullptr, &one, &x, &y);
    getCenterPos(&one, nullptr, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
}

TEST(ReadFileWithAbsPath, ShippedStyleSheetReachesItsPictures)
{
    const QString source = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR"));
    ASSERT_FALSE(source.isEmpty());
    setAppDir(source + "/client");
    const QString sheet = readFileWithAbsPath("custom/qss/loginframe.qss");
    const QString appDir = source + "/client/";
    // Cleared as soon as the sheet is read, since no TempAppDir does it here and later tests would
    // otherwise run against the project's folder.
    setAppDir(QString());
    EXPECT_FALSE(sheet.isEmpty());
    EXPECT_FALSE(sheet.contains("ABSOLUTE_PATH"));
    // Every picture the sheet names is below the application folder and shipped.
    auto urls = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
    // The capture is whatever stands between the brackets, so a quoted url would keep its quotes
    // and fail the prefix check.
    while (urls.hasNext()) {
        const QString path = urls.next().captured(1);
        EXPECT_TRUE(path.startsWith(appDir)) << path.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
}

// A window goes in the middle of the screen's free area; one larger than the area keeps its
// top-left corner inside it.
TEST(WindowPlace, CentredOnTheScreenAndNeverOutsideIt)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // The corners are worked out from the real free area, so the rows fit different screens. On a
    // free area of 1920 x 1080 at (0, 0), the small window goes to (910, 500). One 300 taller than
    // the area would start 150 above it if simply centred, so its y is held at the area's top.
    struct Case {
        const char* name;
        QSize size;
        QPoint corner;
    } cases[] = {
        {"small", QSize(100, 80), QPoint(area.x() + (area.width() - 100) / 2, area.y() + (area.height() - 80) / 2)},
        {"as large as the area", area.size(), area.topLeft()},
        {"taller than the area", QSize(100, area.height() + 300), QPoint(area.x() + (area.width() - 100) / 2, area.y())},
        {"wider than the area", QSize(area.width() + 300, 50), QPoint(area.x(), area.y() + (area.height() - 50) / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centredOnScreen(c.size, screen), c.corner);
        // Without a screen the result has to match the one for the primary screen.
        EXPECT_EQ(centredOnScreen(c.size, nullptr), c.corner);
    }
}

// The pointer is on a frameless window from its first pixel to its last, and nowhere around it;
// never on a hidden window or on none.
TEST(PointerOnWindow, TheWindowsOwnAreaEdgesIncluded)
{
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // The window covers x from 200 to 200 + 160 - 1 = 359 and y from 150 to 150 + 60 - 1 = 209.
    // The rows below sit on those last pixels and one step beyond them.
    window.setGeometry(200, 150, 160, 60);
    window.show();
    struct Case {
        const char* name;
        QPoint pointer;
        bool on;
    } cases[] = {
        {"top-left pixel", QPoint(200, 150), true},
        {"bottom-right pixel", QPoint(359, 209), true},
        {"left of it", QPoint(199, 150), false},
        {"above it", QPoint(200, 149), false},
        {"right of it", QPoint(360, 209), false},
        {"below it", QPoint(359, 210), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(c.pointer);
        // Some platforms do not let a program move the pointer; stopping here keeps that from
        // looking like a wrong answer of the function.
        ASSERT_EQ(QCursor::pos(), c.pointer);
        EXPECT_EQ(pointerOnFramelessWindow(&window), c.on);
    }
    // The pointer now rests well inside the window, so hiding it is the only thing that can change
    // the next answer.
    QCursor::setPos(QPoint(280, 180));
    EXPECT_TRUE(pointerOnFramelessWindow(&window));
    window.hide();
    EXPECT_FALSE(pointerOnFramelessWindow(&window)) << "a hidden window";
    EXPECT_FALSE(pointerOnFramelessWindow(nullptr));
}
