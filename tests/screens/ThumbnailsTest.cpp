// Thumbnails of what the engine offers, on any display (offscreen here): the table of offered
// items, the private folder, the window placeholder and the icon composition; and that the
// annotation pointer is not followed on a display that is not an X server. Capturing other
// programs' windows and two screens is in the X11 tests.
#include "PointerFollower.h"
#include "ScreensTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using vexo::ovk::ScreenWindow;

namespace {

// A top-level window of one flat colour, shown and painted.
class ColourWindow : public QWidget
{
public:
    // Waits until the window is exposed, so a picture taken afterwards finds its colour. A failure
    // is reported with ADD_FAILURE because the fatal ASSERT macros return from the function, which
    // a constructor does not allow.
    ColourWindow(QColor colour, QRect geometry)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        setGeometry(geometry);
        show();
        if (!QTest::qWaitForWindowExposed(this))
            ADD_FAILURE() << "window never shown";
    }
    unsigned long long id() const { return winId(); }
};

// Returns void because ASSERT_TRUE needs that. A failed save ends just this helper; the calling
// test goes on and fails at its own checks.
void writeSolid(const QString& path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "PNG"));
}

}  // namespace

TEST(Thumbnails, ScreensAndWindowsAreOfferedUnderTheirPicturesInAPrivateFolder)
{
    ColourWindow red(Qt::red, QRect(40, 40, 300, 200));
    ListingScreenModule module;
    // Picture files are numbered by position in this list: the screen becomes 0 and the window 1.
    module.items = {screenEntry("0", "0", 800, 600), windowEntry(red.id(), "red window")};
    CScreenPage page(nullptr, &module);
    QMap<QString, ScreenWindow> items;
    ASSERT_EQ(page.GetAllItems(&items), 0);

    const QString folder = CScreenPage::thumbnailFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(QDir::tempPath()));
    // The mask picks out reading by the group and reading or entering by others. None of those
    // bits may be set on the folder.
    EXPECT_EQ(QFile(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions()) << "only the owner can look at screen contents";
    ASSERT_EQ(items.size(), 2);
    // QMap sorts by key, so "0.png" comes before "1_kkg.png", and first() and last() below are the
    // screen and the window.
    const QStringList paths = items.keys();
    EXPECT_EQ(paths[0], folder + "/0.png");
    EXPECT_EQ(paths[1], folder + "/1_kkg.png") << "a window is offered with its icon composed";
    EXPECT_EQ(items.first().id, "0");
    EXPECT_EQ(items.last().name, "red window");
    for (const char* file : {"0.png", "1.png", "1_icon.png", "1_kkg.png"})
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + file)) << file;
    // Thumbnails are stretched to exactly this size without keeping their proportions: the 300 by
    // 200 window also ends up as 190 by 140.
    EXPECT_EQ(QImage(folder + "/0.png").size(), QSize(190, 140));
    EXPECT_EQ(QImage(folder + "/1.png").size(), QSize(190, 140));
    EXPECT_TRUE(nearColour(centreColour(folder + "/1.png"), Qt::red)) << "the window's own picture";

    QRect rect;
    EXPECT_TRUE(CScreenPage::sharedScreenRect("0", &rect));
    EXPECT_EQ(rect, QGuiApplication::primaryScreen()->geometry());
    // The second argument may be null when only the answer is wanted, not the rectangle.
    EXPECT_FALSE(CScreenPage::sharedScreenRect(red.winId() ? std::to_string(red.id()) : "x", nullptr))
        << "windows have no desktop rectangle";

    CScreenPage::releaseThumbnails();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "no screen contents stay on disk";
    EXPECT_TRUE(CScreenPage::thumbnailFolder().isEmpty());
}

TEST(Thumbnails, AListingFailureIsAnsweredAndChangesNothing)
{
    ListingScreenModule module;
    module.items = {screenEntry("0", "0")};
    CScreenPage page(nullptr, &module);
    QMap<QString, ScreenWindow> items;
    ASSERT_EQ(page.GetAllItems(&items), 0);
    const QString folder = CScreenPage::thumbnailFolder();

    // From here on the module answers with an error and leaves the output list alone, so what is
    // found below must date from the first call.
    module.listResult = 1002;
    EXPECT_EQ(page.GetAllItems(&items), 1002);
    EXPECT_EQ(items.size(), 1) << "the table is left as it was";
    EXPECT_EQ(CScreenPage::thumbnailFolder(), folder) << "no new folder";
    EXPECT_TRUE(CScreenPage::sharedScreenRect("0", nullptr)) << "the rectangles stay";
    CScreenPage::releaseThumbnails();
}

TEST(Thumbnails, WithoutAPrivateFolderScreensAreOfferedWithoutPicturesAndNothingIsWritten)
{
    QTemporaryDir dir;
    // A plain file takes the place of the temporary directory. Nothing can be created beneath a
    // file, so making the private folder fails whatever rights the test runs with.
    QFile notAFolder(dir.filePath("file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    // An unset variable and an empty one both read as empty bytes, so whether it was set is
    // remembered separately for the restore.
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", notAFolder.fileName().toLocal8Bit());
    const QString oldCwd = QDir::currentPath();
    // The working directory moves to the scratch folder, so that a picture written under a
    // relative path would turn up in the last check.
    QDir::setCurrent(dir.path());

    ColourWindow red(Qt::red, QRect(40, 40, 300, 200));
    ListingScreenModule module;
    module.items = {screenEntry("0", "0"), windowEntry(red.id(), "red window")};
    CScreenPage page(nullptr, &module);
    QMap<QString, ScreenWindow> items;
    // The result is stored and checked only after the environment and working directory are
    // restored. A failing ASSERT returns at once and would otherwise leave them changed for later
    // tests in this process.
    const int result = page.GetAllItems(&items);

    QDir::setCurrent(oldCwd);
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(items.size(), 1) << "the screen can still be shared; the window, without its icon file, is not offered";
    EXPECT_EQ(items.first().id, "0");
    EXPECT_TRUE(QPixmap(items.firstKey()).isNull()) << "no picture to show";
    EXPECT_TRUE(CScreenPage::sharedScreenRect("0", nullptr)) << "the screen was measured for remote control";
    EXPECT_TRUE(CScreenPage::thumbnailFolder().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"file"}) << "no picture in the working folder";
}

TEST(Thumbnails, EntriesThatCannotBeOfferedAreLeftOut)
{
    ColourWindow shown(Qt::blue, QRect(10, 10, 200, 100));
    ColourWindow hidden(Qt::green, QRect(10, 10, 200, 100));
    // Hiding keeps the native window alive, so its number is still valid, unlike the one made up
    // for "gone" below.
    hidden.hide();
    ScreenWindow noHandle = windowEntry(1, "no handle");
    noHandle.handle.clear();
    ScreenWindow badHandle = windowEntry(1, "bad handle");
    // The handle starts with digits, so a parser that stops at the first bad character would read
    // 12. The whole text has to be a number.
    badHandle.handle = "12ab";
    ScreenWindow gone = windowEntry(987654321, "gone");
    ScreenWindow screenWithoutId = screenEntry("", "0");
    ListingScreenModule module;
    // Entries left out still use up their number: the hidden window is 3, the screen without id 4
    // and the shown window 5. The file names below and the order of the offered names depend on
    // this.
    module.items = {noHandle, badHandle, gone, windowEntry(hidden.id(), "hidden"), screenWithoutId,
                    windowEntry(shown.id(), "shown")};
    CScreenPage page(nullptr, &module);
    QMap<QString, ScreenWindow> items;
    ASSERT_EQ(page.GetAllItems(&items), 0);
    const QString folder = CScreenPage::thumbnailFolder() + "/";

    QStringList offered;
    for (const ScreenWindow& item : items)
        offered << QString::fromStdString(item.name);
    EXPECT_EQ(offered, (QStringList{"hidden", "Desktop ", "shown"}))
        << "windows without a handle or that no longer exist are left out; a screen is offered even without id";
    EXPECT_EQ(QImage(folder + "3.png").size(), QSize(190, 125)) << "the hidden window's grey placeholder";
    EXPECT_TRUE(nearColour(centreColour(folder + "3.png"), QColor(0x78, 0x78, 0x78)));
    EXPECT_FALSE(QFileInfo::exists(folder + "4.png")) << "a screen without id is not photographed";
    CScreenPage::releaseThumbnails();
}

TEST(Thumbnails, CaptureAnswersTellWhetherAPictureWasTaken)
{
    QTemporaryDir dir;
    ListingScreenModule module;
    CScreenPage page(nullptr, &module);
    ColourWindow shown(Qt::yellow, QRect(0, 0, 120, 90));
    ScreenWindow other = windowEntry(shown.id(), "other type");
    // The window behind this entry is real and visible, so the type alone is the reason for the
    // refusal.
    other.type = 3;
    struct Case {
        const char* what;
        ScreenWindow item;
        int answer;
    } cases[] = {{"screen", screenEntry("0", "0"), 0},
                 {"screen with a malformed number", screenEntry("0", "x"), CScreenPage::kCaptureFailed},
                 {"window", windowEntry(shown.id(), "w"), 0},
                 {"window that does not exist", windowEntry(424242, "gone"), CScreenPage::kCaptureFailed},
                 {"another type", other, CScreenPage::kCaptureFailed},
                 {"no id", screenEntry("", "0"), CScreenPage::kCaptureFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(page.CaptuterImages(c.item, dir.filePath("c.png")), c.answer);
    }
    // The answer speaks of the capture, not of the saving: a result of 0 does not prove that the
    // file exists.
    EXPECT_EQ(page.CaptureDesktop(screenEntry("0", "0"), dir.filePath("missing/d.png")), 0)
        << "photographed, although the file could not be written";
}

TEST(Thumbnails, IconIsLaidIntoTheBottomRightCornerOnlyWhenNarrower)
{
    QTemporaryDir dir;
    writeSolid(dir.filePath("base.png"), QSize(190, 140), Qt::white);
    writeSolid(dir.filePath("dot.png"), QSize(1, 1), Qt::black);
    writeSolid(dir.filePath("icon.png"), QSize(32, 32), Qt::blue);
    writeSolid(dir.filePath("wide.png"), QSize(190, 10), Qt::blue);
    // The arguments are the icon, the picture and then the file to write. A single black pixel as
    // icon shows the exact corner: in a picture of 190 by 140 that is (189, 139).
    ASSERT_EQ(CScreenPage::mergeImage(dir.filePath("dot.png"), dir.filePath("base.png"), dir.filePath("m1.png")), 0);
    QImage merged(dir.filePath("m1.png"));
    ASSERT_EQ(merged.size(), QSize(190, 140));
    EXPECT_EQ(merged.pixelColor(189, 139), QColor(Qt::black));
    EXPECT_EQ(merged.pixelColor(189, 0), QColor(Qt::white));
    EXPECT_EQ(merged.pixelColor(188, 139), QColor(Qt::white));

    ASSERT_EQ(CScreenPage::mergeImage(dir.filePath("icon.png"), dir.filePath("base.png"), dir.filePath("m2.png")), 0);
    merged = QImage(dir.filePath("m2.png"));
    // The icon's top left corner lies at 190 - 32 = 158 and 140 - 32 = 108. The pixels just left
    // of it and just above it must still be white.
    EXPECT_EQ(merged.pixelColor(158, 108), QColor(Qt::blue));
    EXPECT_EQ(merged.pixelColor(157, 108), QColor(Qt::white));
    EXPECT_EQ(merged.pixelColor(158, 107), QColor(Qt::white));

    // The first icon is 190 wide, the same as the picture, and merely 10 high, so the equal width
    // alone causes its refusal. No refused case may leave an output file behind.
    struct Case {
        const char* what;
        QString icon, base;
    } refused[] = {{"icon as wide as the picture", dir.filePath("wide.png"), dir.filePath("base.png")},
                   {"icon missing", dir.filePath("none.png"), dir.filePath("base.png")},
                   {"picture missing", dir.filePath("icon.png"), dir.filePath("none.png")}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CScreenPage::mergeImage(c.icon, c.base, dir.filePath("m3.png")), CScreenPage::kCaptureFailed);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("m3.png")));
    }
}

TEST(PointerFollowerOffscreen, ADisplayThatIsNotAnXServerIsNotFollowed)
{
    PointerFollower& follower = PointerFollower::instance();
    QWidget surface;
    // A target is set first, so that start() cannot be refusing merely because there is nothing to
    // follow for.
    follower.setTarget(&surface);
    EXPECT_FALSE(follower.start());
    EXPECT_FALSE(follower.isRunning());
    EXPECT_EQ(follower.poll(), 0);
    // The follower is a single shared instance that outlives this test, while surface is destroyed
    // at its end, so the pointer is taken back first.
    follower.setTarget(nullptr);
}
