// Thumbnails on a real X server with two screens: each screen photographed from its own place
// with its rectangle recorded, windows of another X client (no Qt window in this program)
// photographed by their X11 id with the program icon from _NET_WM_ICON, the placeholder of a
// window that is not shown, and icon properties that lie about their size.
#include "ScreensTestSupport.h"
#include "X11TestClient.h"

#include <QApplication>
#include <QWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

using vexo::ovk::ScreenWindow;

namespace {

// One icon as _NET_WM_ICON stores it: width, height, then the ARGB pixels row by row. A 16 by 16
// icon takes 2 + 256 = 258 words, and further icons simply follow. The cast keeps the product from
// wrapping at 32 bits.
std::vector<uint32_t> solidIcon(uint32_t w, uint32_t h, uint32_t argb)
{
    std::vector<uint32_t> words{w, h};
    words.insert(words.end(), size_t(w) * h, argb);
    return words;
}

}  // namespace

TEST(X11Thumbnails, EachScreenIsPhotographedWhereItIsAndItsRectangleKept)
{
    SKIP_WITHOUT_X11();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "Xvfb's two screens joined by Xinerama";
    ASSERT_EQ(screens[0]->geometry(), QRect(0, 0, 640, 480));
    // Both screens start at the origin and overlap, so the top-left corner cannot tell them apart;
    // the bottom-right one can.
    ASSERT_EQ(screens[1]->geometry(), QRect(0, 0, 800, 600));
    // Red over the first screen; the second, larger one shows green below and right of it.
    ForeignClient client;
    client.window(QRect(0, 0, 800, 600), 0x00ff00);
    // Must come second to lie on top of the green window, which then shows only beyond x 639 or y
    // 479.
    client.window(QRect(0, 0, 640, 480), 0xff0000);

    const QMap<QString, ScreenWindow> items =
        collectItems({screenEntry("s0", "0"), screenEntry("s1", "1"), screenEntry("s9", "9")});
    ASSERT_EQ(items.size(), 3);
    const QString folder = CScreenPage::thumbnailFolder() + "/";
    struct Case {
        const char* id;
        // Files are numbered by the order of the entries, not by screen number: "s9" is the third
        // entry and gets 2.png, although it falls back to screen 1.
        int file;
        int screen;
        QColor corner;
    } cases[] = {{"s0", 0, 0, Qt::red}, {"s1", 1, 1, Qt::green}, {"s9", 2, 1, Qt::green}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QImage picture(folder + QString::number(c.file) + ".png");
        ASSERT_EQ(picture.size(), QSize(190, 140));
        // Sampled two pixels in from the edge of the 190 by 140 picture, as scaling may blend the
        // outermost ones. The top left is red for both screens.
        EXPECT_TRUE(nearColour(picture.pixelColor(2, 2), Qt::red));
        EXPECT_TRUE(nearColour(picture.pixelColor(187, 137), c.corner)) << "a number no screen has takes the last screen";
        QRect rect;
        ASSERT_TRUE(CScreenPage::sharedScreenRect(c.id, &rect));
        EXPECT_EQ(rect, screens[c.screen]->geometry());
    }
    CScreenPage::releaseThumbnails();
}

TEST(X11Thumbnails, AnotherProgramsWindowIsOfferedWithItsPictureAndIcon)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t blue = client.window(QRect(50, 60, 320, 240), 0x0000ff);
    client.setIcon(blue, solidIcon(16, 16, 0xff808080));
    // Three icons in one property, of 258, 1026 and 16386 words. Their widths 16, 32 and 128 are
    // 16, 0 and 96 away from 32, so the orange one must win, though it is neither the first nor
    // the largest.
    std::vector<uint32_t> icons = solidIcon(16, 16, 0xff808080);
    const std::vector<uint32_t> orange = solidIcon(32, 32, 0xffff8000);
    icons.insert(icons.end(), orange.begin(), orange.end());
    const std::vector<uint32_t> big = solidIcon(128, 128, 0xff000000);
    icons.insert(icons.end(), big.begin(), big.end());
    client.setIcon(blue, icons);

    const QMap<QString, ScreenWindow> items = collectItems({windowEntry(blue, "blue")});
    const QString folder = CScreenPage::thumbnailFolder() + "/";
    // The item is keyed by the path of its composed picture; the plain picture and the icon lie
    // beside it under the same number.
    ASSERT_EQ(items.keys(), QStringList{folder + "0_kkg.png"});
    EXPECT_TRUE(nearColour(centreColour(folder + "0.png"), Qt::blue));
    const QImage icon(folder + "0_icon.png");
    EXPECT_EQ(icon.size(), QSize(32, 32)) << "of the window's icons the one nearest 32 wide";
    EXPECT_EQ(icon.pixelColor(5, 5), QColor(0xff, 0x80, 0x00));
    const QImage merged(folder + "0_kkg.png");
    // The last pixel of a 190 by 140 picture belongs to the icon, while (10, 10) is far from it
    // and must still show the window.
    EXPECT_EQ(merged.pixelColor(189, 139), QColor(0xff, 0x80, 0x00)) << "icon in the bottom-right corner";
    EXPECT_TRUE(nearColour(merged.pixelColor(10, 10), Qt::blue));
    CScreenPage::releaseThumbnails();
}

TEST(X11Thumbnails, ThisProgramsWindowIsPhotographedWithoutWhatCoversIt)
{
    SKIP_WITHOUT_X11();
    QWidget own;
    own.setAutoFillBackground(true);
    QPalette palette = own.palette();
    palette.setColor(QPalette::Window, Qt::red);
    own.setPalette(palette);
    own.setGeometry(100, 100, 300, 200);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own, kX11ExposeWaitMs));
    ForeignClient client;
    // Spans x 150 to 349 and y 150 to 249, hiding the centre of the widget near (250, 200). A
    // picture taken from the screen would be blue there.
    client.window(QRect(150, 150, 200, 100), 0x0000ff);  // over the middle of the window

    ListingScreenModule module;
    CScreenPage page(nullptr, &module);
    QTemporaryDir dir;
    ASSERT_EQ(page.CaptureWindow(windowEntry(own.winId(), "own"), dir.filePath("own.png")), 0);
    EXPECT_TRUE(nearColour(centreColour(dir.filePath("own.png")), Qt::red));
}

TEST(X11Thumbnails, WindowsThatAreNotShownGetTheGreyPlaceholder)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    const xcb_window_t unmapped = client.window(QRect(10, 10, 200, 150), 0xff00ff, false);
    // Spans x -400 to -201: mapped, but without a single pixel on the desktop.
    const xcb_window_t leftOfDesktop = client.window(QRect(-400, 10, 200, 150), 0xff00ff);
    for (xcb_window_t w : {unmapped, leftOfDesktop}) {
        SCOPED_TRACE(w == unmapped ? "not mapped" : "wholly left of the desktop");
        const QMap<QString, ScreenWindow> items = collectItems({windowEntry(w, "w")});
        const QString folder = CScreenPage::thumbnailFolder() + "/";
        EXPECT_EQ(items.size(), 1) << "offered with the placeholder, its icon composed on it";
        // The placeholder is 125 high and a photograph 140, so the size alone tells them apart.
        // Its grey is compared without tolerance.
        EXPECT_EQ(QImage(folder + "0.png").size(), QSize(190, 125));
        EXPECT_TRUE(nearColour(centreColour(folder + "0.png"), QColor(0x78, 0x78, 0x78), 0));
        CScreenPage::releaseThumbnails();
    }
}

TEST(X11Thumbnails, WindowPartlyLeftOfTheDesktopIsMeasuredByItsRealSize)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    // Reaches from x -100 to 199, so a third of its width is off the desktop. With all 300 pixels
    // scaled to 190, the sample at 170 is window column 268 or desktop column 168, which is on
    // screen.
    const xcb_window_t w = client.window(QRect(-100, 20, 300, 200), 0x00ffff);
    ListingScreenModule module;
    CScreenPage page(nullptr, &module);
    QTemporaryDir dir;
    EXPECT_EQ(page.CaptureWindow(windowEntry(w, "w"), dir.filePath("w.png")), 0);
    const QImage picture(dir.filePath("w.png"));
    EXPECT_EQ(picture.size(), QSize(190, 140));
    EXPECT_TRUE(nearColour(picture.pixelColor(170, 70), Qt::cyan)) << "the visible part of the window";
}

TEST(X11Thumbnails, IconPropertiesThatLieAboutTheirSizeAreIgnored)
{
    SKIP_WITHOUT_X11();
    ForeignClient client;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
    } cases[] = {{"size past the end", {64, 64, 0xffffffff, 0xffffffff}},
                 {"zero size", {0, 0}},
                 {"huge size", {0xffffffff, 0xffffffff, 1, 2, 3}},
                 {"only a width", {32}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xcb_window_t w = client.window(QRect(0, 0, 100, 100), 0x202020);
        client.setIcon(w, c.words);
        const QMap<QString, ScreenWindow> items = collectItems({windowEntry(w, "w")});
        // A bad icon must not cost the window its place in the list.
        EXPECT_EQ(items.size(), 1) << "offered with the generic program icon";
        const QImage icon(CScreenPage::thumbnailFolder() + "/0_icon.png");
        EXPECT_FALSE(icon.isNull());
        EXPECT_LE(icon.width(), 32);
        CScreenPage::releaseThumbnails();
    }
}
