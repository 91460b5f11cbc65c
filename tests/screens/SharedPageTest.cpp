// The share picker page: its thumbnail grid and texts, the filter list of windows, starting a
// share from the button or a double-click (once a second), the region of a screen, the zone
// selection round trip, the share selector's placement and the space bar.
#include "CSharedPage.h"
#include "CShareSelector.h"
#include "CZoneSelect.h"
#include "CheckComboBox.h"
#include "MyToolButton.h"
#include "ScreensTestSupport.h"
#include "ui_CSharedPage.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using vexo::ovk::ScreenWindow;

namespace {

// Stands in for the room window: keeps the shares it was asked to start and its visibility calls.
class OwnerStandIn : public QWidget
{
    Q_OBJECT
public:
    // One recorded call of startScreen. The excluded windows are copied out of the caller's
    // vector, so a test can still read them after the page has emptied itself.
    struct Start {
        ScreenWindow screen;
        QVector<ScreenWindow> excluded;
    };
    std::vector<Start> starts;
    std::vector<bool> visibility;

    // Q_INVOKABLE registers the method with the meta-object system, so it can be called by name on
    // a plain QWidget pointer. moc stores the parameter types as they are written, so they keep
    // their full namespace here; the short name from the using line would give a different
    // signature.
    Q_INVOKABLE void startScreen(vexo::ovk::ScreenWindow screen, QVector<vexo::ovk::ScreenWindow>& excluded)
    {
        starts.push_back({screen, excluded});
    }
    Q_INVOKABLE void setWndVisible(bool visible) { visibility.push_back(visible); }
};

// The primary screen as the engine lists it.
ScreenWindow primaryScreenItem()
{
    // The screen's position in QGuiApplication::screens() serves as both id and handle, and its
    // size comes from Qt's geometry, so region percentages can be worked out from the same
    // numbers.
    QScreen* primary = QGuiApplication::primaryScreen();
    const int index = QGuiApplication::screens().indexOf(primary);
    return screenEntry(std::to_string(index), std::to_string(index), primary->geometry().width(),
                       primary->geometry().height());
}

// Reads the texts in layout order, which is the order the items were added. page.buttons() is
// keyed by button pointer, so its order follows memory addresses and says nothing about position.
QStringList buttonTexts(const CSharedPage& page)
{
    QStringList texts;
    QGridLayout* grid = page.listContainer()->findChild<QGridLayout*>();
    for (int i = 0; i < grid->count(); ++i)
        texts << static_cast<QToolButton*>(grid->itemAt(i)->widget())->text();
    return texts;
}

// Takes text rather than numbers so that a test can also enter something that does not parse, such
// as "a".
void setRegion(CSharedPage& page, const char* x, const char* y, const char* w, const char* h)
{
    page.form()->lineEdit_x->setText(x);
    page.form()->lineEdit_y->setText(y);
    page.form()->lineEdit_w->setText(w);
    page.form()->lineEdit_h->setText(h);
}

}  // namespace

TEST(SharedPage, LabelsAndButtonsShowTheFormsTexts)
{
    OwnerStandIn owner;
    CSharedPage page(nullptr, &owner);
    Ui::SharePage* f = page.form();
    const std::pair<QWidget*, const char*> texts[] = {
        {f->lab_x, "x:"},           {f->lab_y, "y:"},         {f->lab_w, "width:"},
        {f->lab_h, "height:"},      {f->label_ex, "过滤窗口"}, {f->pushButton_selectZone, "框选区域"},
        {f->pushButton_shared, "共享屏幕"}};
    for (const auto& [widget, text] : texts) {
        SCOPED_TRACE(widget->objectName().toStdString());
        // QLabel and QAbstractButton each have their own text() and share no base class that
        // offers it, so the cast decides which one to ask. It gives null for the two buttons.
        const QString shown = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                             : qobject_cast<QAbstractButton*>(widget)->text();
        EXPECT_EQ(shown, QString::fromUtf8(text));
    }
    for (QLineEdit* field : {f->lineEdit_x, f->lineEdit_y, f->lineEdit_w, f->lineEdit_h})
        EXPECT_EQ(field->text(), "0") << field->objectName().toStdString();
}

TEST(SharedPage, IsAFixedTopWindowWithAnEmptyListOfFourColumns)
{
    OwnerStandIn owner;
    CSharedPage page(nullptr, &owner);
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(page.isWindow());
    EXPECT_EQ(page.windowTitle(), QString::fromUtf8("共享屏幕"));
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(page.minimumSize(), QSize(840, 480));
    EXPECT_EQ(page.maximumSize(), QSize(840, 480));
    // The region fields below the list are whole inside the window, each at its full height.
    page.resize(page.minimumSize());
    const QRect inside(QPoint(0, 0), page.size());
    for (QWidget* w : std::initializer_list<QWidget*>{page.form()->lab_x, page.form()->lineEdit_x, page.form()->lab_y,
                                                      page.form()->lineEdit_y, page.form()->lineEdit_w,
                                                      page.form()->lineEdit_h, page.form()->pushButton_selectZone}) {
        SCOPED_TRACE(w->objectName().toStdString());
        // The page has not been shown yet, so its layouts may not have run. Activating the
        // parent's layout gives the widget its final geometry before it is measured.
        if (QLayout* layout = w->parentWidget()->layout())
            layout->activate();
        // The widget's own position is relative to its parent, so it is mapped to the page before
        // it is compared with the page's rectangle.
        const QRect r(w->mapTo(&page, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        // Lying inside the window is not enough: a field squeezed flat would pass that check too,
        // so its height is also held against the least its style needs.
        EXPECT_GE(r.height(), w->minimumSizeHint().height());
    }
    EXPECT_TRUE(page.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(page.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The container is the widget that the scroll area moves, so a list taller than the window can
    // be scrolled instead of stretching the page.
    EXPECT_EQ(page.form()->scrollArea->widget(), page.listContainer());
    EXPECT_EQ(page.listContainer()->maximumSize(), QSize(821, 400));
    EXPECT_EQ(page.shareSelector()->parentWidget(), &owner);
    EXPECT_FALSE(page.shareSelector()->isVisible());
    // The selection overlay covers the whole primary screen, so a point inside it is also an
    // offset from that screen's top left corner.
    EXPECT_EQ(page.zoneSelector()->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(page.zoneSelector()->isVisible());
}

TEST(SharedPage, ListHeightGrowsByRowsOfFourFromFourHundred)
{
    CSharedPage page(nullptr, nullptr);
    // A row is 200 high and the list never drops below two rows. Nine items need three rows, so
    // 600; thirteen need four, so 800; one item still gets 400.
    const std::pair<int, int> cases[] = {{0, 400}, {1, 400}, {8, 400}, {9, 600}, {12, 600}, {13, 800}};
    for (auto [count, height] : cases) {
        SCOPED_TRACE(count);
        page.adjustListHeight(count);
        // Maximum and minimum are both checked because the height has to be fixed: with just one
        // of them set, the layout could still choose another.
        EXPECT_EQ(page.listContainer()->maximumSize(), QSize(821, height));
        EXPECT_EQ(page.listContainer()->minimumSize(), QSize(821, height));
    }
}

TEST(SharedPage, ThumbnailsFillRowsOfFourWithTheirTexts)
{
    QTemporaryDir dir;
    QImage(300, 200, QImage::Format_RGB32).save(dir.filePath("p.png"));
    CSharedPage page(nullptr, nullptr);
    // The path is passed with backslashes on purpose. The loop below expects an icon on this first
    // button, so the page has to accept either separator.
    page.addWindowItem(QDir::toNativeSeparators(dir.filePath("p.png")).replace('/', '\\'), screenEntry("0", "0"));
    // A name of 25 characters is cut to its first 19 plus three dots, 22 in all, while the 24
    // characters of the next entry are still shown whole.
    page.addWindowItem(dir.filePath("missing.png"), windowEntry(11, "abcdefghijklmnopqrstuvwxy"));  // 25
    page.addWindowItem(dir.filePath("p.png"), windowEntry(12, "abcdefghijklmnopqrstuvwx"));      // 24
    for (int i = 3; i < 9; ++i)
        page.addWindowItem(dir.filePath("p.png"), windowEntry(20 + i, "w" + std::to_string(i)));
    ASSERT_EQ(page.buttons().size(), 9);
    QGridLayout* grid = page.listContainer()->findChild<QGridLayout*>();
    EXPECT_EQ(grid->rowCount(), 3) << "nine thumbnails take three rows";
    const QStringList texts = buttonTexts(page);
    // The caption of a screen is made by the page; the entry's own name, "Desktop 0", is not
    // shown.
    EXPECT_EQ(texts[0], QString::fromUtf8("桌面 0"));
    EXPECT_EQ(texts[1], "abcdefghijklmnopqrs...");
    EXPECT_EQ(texts[2], "abcdefghijklmnopqrstuvwx");
    for (int i = 0; i < grid->count(); ++i) {
        SCOPED_TRACE(i);
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &row, &column, &rs, &cs);
        // Items fill a row from left to right before the next row begins: index 6 belongs in row
        // 1, column 2.
        EXPECT_EQ(row, i / 4);
        EXPECT_EQ(column, i % 4);
        auto* button = static_cast<MyToolButton*>(grid->itemAt(i)->widget());
        EXPECT_TRUE(button->isCheckable());
        // Checkable and auto-exclusive together make the buttons under one parent act like radio
        // buttons, so checking one thumbnail unchecks the one before.
        EXPECT_TRUE(button->autoExclusive());
        EXPECT_EQ(button->iconSize(), QSize(190, 140));
        EXPECT_GE(button->minimumWidth(), 195);
        EXPECT_EQ(button->icon().isNull(), i == 1) << "a picture that does not load leaves the button without icon";
    }
    // Nine entries were added, of which the first is a screen, so the filter list holds the other
    // eight.
    EXPECT_EQ(page.form()->comboBox_filter->count(), 8) << "only windows can be left out";
}

TEST(SharedPage, AFewThumbnailsSitAtTheTopLeftAndTheFilterLabelIsWhole)
{
    CSharedPage page(nullptr, nullptr);
    page.addWindowItem("none.png", windowEntry(31, "a"));
    page.addWindowItem("none.png", windowEntry(32, "b"));
    page.show();
    page.listContainer()->layout()->activate();
    QGridLayout* grid = page.listContainer()->findChild<QGridLayout*>();
    const QRect first = grid->itemAt(0)->widget()->geometry();
    const QRect second = grid->itemAt(1)->widget()->geometry();
    EXPECT_LE(first.top(), 10) << "not spread down the list";
    EXPECT_LE(first.left(), 10);
    // QRect::right() is left plus width minus one, so two buttons that touch would give 1 here.
    // The limit leaves room for normal layout spacing but not for columns stretched over the list.
    EXPECT_LE(second.left() - first.right(), 10) << "not spread across the list";
    QLabel* label = page.form()->label_ex;
    EXPECT_GE(label->maximumWidth(), label->fontMetrics().horizontalAdvance(label->text()));
}

TEST(SharedPage, ClearingRemovesEveryThumbnailAndResetsTheRegion)
{
    CSharedPage page(nullptr, nullptr);
    for (int i = 0; i < 7; ++i)
        page.addWindowItem("none.png", windowEntry(100 + i, "w"));
    setRegion(page, "1", "2", "3", "4");
    page.clearItems();
    EXPECT_TRUE(page.buttons().isEmpty());
    EXPECT_EQ(page.listContainer()->findChild<QGridLayout*>()->count(), 0);
    // The buttons are removed with a deferred delete, which waits for the event loop. No loop runs
    // in this test, so the pending deletions are carried out by hand before the children are
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.findChildren<MyToolButton*>().isEmpty());
    EXPECT_EQ(page.form()->comboBox_filter->count(), 0);
    for (QLineEdit* field : {page.form()->lineEdit_x, page.form()->lineEdit_y, page.form()->lineEdit_w,
                             page.form()->lineEdit_h})
        EXPECT_EQ(field->text(), "0");
}

TEST(SharedPage, TheShareButtonStartsTheCheckedItemWithTheWindowsLeftOut)
{
    OwnerStandIn owner;
    CSharedPage page(nullptr, &owner);
    page.show();
    page.addWindowItem("none.png", primaryScreenItem());
    page.addWindowItem("none.png", windowEntry(501, "first"));
    page.addWindowItem("none.png", windowEntry(502, "second"));
    page.setItemClicked();
    QListWidget* rows = page.form()->comboBox_filter->listView();
    ASSERT_EQ(rows->count(), 2);
    // The second row is ticked before the first, so that the order of ticking (502, 501) differs
    // from the order of the rows (501, 502) and the check on the excluded list can tell them
    // apart.
    static_cast<QCheckBox*>(rows->itemWidget(rows->item(1)))->setChecked(true);
    static_cast<QCheckBox*>(rows->itemWidget(rows->item(0)))->setChecked(true);
    const std::string checked = primaryScreenItem().id;  // the first offered is chosen at first
    QTest::mouseClick(page.form()->pushButton_shared, Qt::LeftButton);

    ASSERT_EQ(owner.starts.size(), 1u);
    EXPECT_EQ(owner.starts[0].screen.id, checked);
    // The region is kept in percent of the screen. The four fields still hold "0", which counts as
    // no region, so the width stays at 100.
    EXPECT_EQ(owner.starts[0].screen.ext.width, 100.f) << "no region: the whole of it";
    ASSERT_EQ(owner.starts[0].excluded.size(), 2);
    EXPECT_EQ(owner.starts[0].excluded[0].id, "502") << "in the order they were checked";
    EXPECT_EQ(owner.starts[0].excluded[1].id, "501");
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(page.buttons().isEmpty()) << "the page empties itself";
}

// An owner stand-in and its page offering one window, named "a".
struct PageOfOneWindow {
    // Members are built in the order of their declaration, so the owner exists when the page
    // receives its address, and the page is destroyed before it. Swapping the two declarations
    // would break both. Adding the window does not check it; a test that needs a checked item
    // calls setItemClicked itself.
    explicit PageOfOneWindow(unsigned long long window) : page(nullptr, &owner)
    {
        page.addWindowItem("none.png", windowEntry(window, "a"));
    }
    OwnerStandIn owner;
    CSharedPage page;
};

TEST(SharedPage, WithNothingCheckedNothingStartsAndThePageStays)
{
    PageOfOneWindow f(401);
    f.page.show();
    // setItemClicked has not been called, so no button is checked, and the slot must leave both
    // the page and its list untouched for another try.
    f.page.slot_shared_clicked();
    EXPECT_TRUE(f.owner.starts.empty());
    EXPECT_TRUE(f.page.isVisible());
    EXPECT_EQ(f.page.buttons().size(), 1);
}

// The picker opens with the first entry offered chosen, whatever order the buttons were made in
// memory, and the share button shares it.
TEST(SharedPage, TheFirstEntryOfferedIsCheckedAndShared)
{
    OwnerStandIn owner;
    CSharedPage page(nullptr, &owner);
    for (int i = 0; i < 8; ++i)
        page.addWindowItem("none.png", windowEntry(700 + i, "w" + std::to_string(i)));
    page.setItemClicked();
    int checked = 0;
    // This walk follows pointer order, so the entry that should be checked is recognised by its id
    // and not by being met first.
    for (auto it = page.buttons().cbegin(); it != page.buttons().cend(); ++it) {
        SCOPED_TRACE(it.value().id);
        EXPECT_EQ(it.key()->isChecked(), it.value().id == "700");
        checked += it.key()->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    page.slot_shared_clicked();
    ASSERT_EQ(owner.starts.size(), 1u);
    EXPECT_EQ(owner.starts[0].screen.id, "700");
}

TEST(SharedPage, ADoubleClickThatEmptiesThePageLeavesItsButtonIntactUntilItsEventIsDone)
{
    // The memory addresses differ from round to round, which gives a use of a deleted button more
    // chances to show. Each round has its own page, so the limit of one share a second does not
    // carry over.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        PageOfOneWindow f(1000 + round);
        // QPointer turns null when its object is destroyed, so it can tell a button that is merely
        // waiting for deletion from one already gone.
        QPointer<MyToolButton> button = f.page.buttons().firstKey();
        QTest::mouseDClick(button, Qt::LeftButton);
        ASSERT_EQ(f.owner.starts.size(), 1u);
        EXPECT_TRUE(f.page.buttons().isEmpty());
        EXPECT_FALSE(button.isNull()) << "deleted only after its event";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(button.isNull());
    }
}

TEST(SharedPage, ADoubleClickAndTheButtonWithinOneSecondStartOneShare)
{
    PageOfOneWindow f(701);
    MyToolButton* button = f.page.buttons().firstKey();
    QTest::mouseDClick(button, Qt::LeftButton);
    ASSERT_EQ(f.owner.starts.size(), 1u);
    EXPECT_EQ(f.owner.starts[0].screen.id, "701");

    // The first share emptied the page, so a new window is added and checked. Without it the next
    // calls would start nothing simply for lack of an item, and the time limit would not be
    // tested.
    f.page.addWindowItem("none.png", windowEntry(702, "b"));
    f.page.setItemClicked();
    f.page.slot_shared_clicked();
    f.page.slot_itemClicked(f.page.buttons().firstKey());
    EXPECT_EQ(f.owner.starts.size(), 1u) << "dropped within the second";

    MyToolButton stranger;
    f.page.slot_itemClicked(&stranger);
    EXPECT_EQ(f.owner.starts.size(), 1u);
}

TEST(SharedPage, RegionIsAppliedOnlyToTheScreenItWasSelectedOn)
{
    CSharedPage page(nullptr, nullptr);
    const ScreenWindow primary = primaryScreenItem();
    // Both are floats, so the expected values below are not cut by integer division.
    const float W = float(primary.ext.screenWidth), H = float(primary.ext.screenHeight);
    ScreenWindow other = primary;
    // Everything but the handle still equals the primary screen, so it is the handle that decides
    // whether the region belongs to this screen.
    other.handle = "7";
    ScreenWindow window = windowEntry(800, "w");
    struct Case {
        const char* what;
        const char *x, *y, *w, *h;
        ScreenWindow item;
        bool applied;
    } cases[] = {
        {"all positive on the selected screen", "100", "50", "200", "100", primary, true},
        {"a region starting at x = 0", "0", "50", "200", "100", primary, false},
        {"a negative size", "100", "50", "-20", "100", primary, false},
        {"text that is no number", "a", "50", "200", "100", primary, false},
        {"a window", "100", "50", "200", "100", window, false},
        {"another screen", "100", "50", "200", "100", other, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRegion(page, c.x, c.y, c.w, c.h);
        // caculateSize changes the item it is given. Working on a copy keeps c.item as the
        // untouched original for the comparisons in the else branch.
        ScreenWindow item = c.item;
        page.caculateSize(item);
        if (c.applied) {
            // Pixels become percentages of the screen. On a screen of 800 by 600, x = 100 gives
            // 12.5 and a width of 200 gives 25, while y and height are divided by 600.
            EXPECT_FLOAT_EQ(item.ext.x, 100 / W * 100);
            EXPECT_FLOAT_EQ(item.ext.y, 50 / H * 100);
            EXPECT_FLOAT_EQ(item.ext.width, 200 / W * 100);
            EXPECT_FLOAT_EQ(item.ext.height, 100 / H * 100);
        } else {
            // A refused region leaves the item as it came. Bad input in one field is enough: the
            // other three are not applied on their own.
            EXPECT_EQ(item.ext.x, c.item.ext.x);
            EXPECT_EQ(item.ext.width, c.item.ext.width);
        }
    }
}

TEST(SharedPage, ZoneSelectionHidesPageAndOwnerAndWritesTheFields)
{
    OwnerStandIn owner;
    CSharedPage page(nullptr, &owner);
    page.show();
    QTest::mouseClick(page.form()->pushButton_selectZone, Qt::LeftButton);
    EXPECT_TRUE(page.zoneSelector()->isVisible());
    EXPECT_FALSE(page.isVisible());
    // The owner is asked to hide as well, so neither window covers the screen while the user draws
    // the zone.
    EXPECT_EQ(owner.visibility, std::vector<bool>{false});

    CZoneSelect* zone = page.zoneSelector();
    QTest::mousePress(zone, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    // The event is built by hand so that it reports the left button as held. In a move event the
    // changed button is NoButton, and the held ones go in the argument after it.
    QMouseEvent move(QEvent::MouseMove, QPoint(110, 70), zone->mapToGlobal(QPoint(110, 70)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &move);
    EXPECT_EQ(page.form()->lineEdit_x->text(), "10");
    EXPECT_EQ(page.form()->lineEdit_y->text(), "20");
    // Both end points count. From x = 10 to x = 110 are 101 pixels, and from y = 20 to y = 70 are
    // 51. The fields already follow the drag before the button is released.
    EXPECT_EQ(page.form()->lineEdit_w->text(), "101");
    EXPECT_EQ(page.form()->lineEdit_h->text(), "51");
    page.slot_selectZonePos(1.234567f, 2, 3, 4);
    EXPECT_EQ(page.form()->lineEdit_x->text(), "1.23457") << "six significant digits";

    QTest::keyClick(zone, Qt::Key_Escape);
    EXPECT_FALSE(zone->isVisible());
    EXPECT_TRUE(page.isVisible());
    // Leaving with Escape has to undo the hiding in full: one call to hide the owner, then one to
    // show it again.
    EXPECT_EQ(owner.visibility, (std::vector<bool>{false, true}));
}

TEST(SharedPage, ShareSelectorIsPlacedByItsBottomLeftCorner)
{
    OwnerStandIn owner;
    owner.resize(800, 600);
    owner.show();
    CSharedPage page(nullptr, &owner);
    CShareSelector* panel = page.shareSelector();
    // The panel is a window of its own; the points are the owner's.
    const auto corner = [&] { return owner.mapFromGlobal(panel->pos()); };
    page.moveShareSelector(300, 300);
    EXPECT_FALSE(panel->isVisible()) << "a hidden panel is not moved or shown";
    page.showShareSelector(true, 100, 500);
    EXPECT_TRUE(panel->isVisible());
    // The given point is the panel's bottom left corner and the panel is 61 high, so its top lies
    // at 500 - 61 = 439.
    EXPECT_EQ(corner(), QPoint(100, 439));
    // A zero in either coordinate makes the move void as a whole; the other coordinate is not
    // applied by itself.
    for (QPoint p : {QPoint(0, 300), QPoint(300, 0)}) {
        page.moveShareSelector(p.x(), p.y());
        EXPECT_EQ(corner(), QPoint(100, 439));
    }
    page.moveShareSelector(200, 300);
    EXPECT_EQ(corner(), QPoint(200, 239));
    page.showShareSelector(false, 0, 0);
    EXPECT_FALSE(panel->isVisible());
}

TEST(SharedPage, TheSpaceBarOnTheShareButtonStartsNothing)
{
    PageOfOneWindow f(901);
    // An item is checked first, so that the space bar would have something to share if it were
    // taken as a click.
    f.page.setItemClicked();
    f.page.show();
    f.page.form()->pushButton_shared->setFocus();
    QTest::keyClick(f.page.form()->pushButton_shared, Qt::Key_Space);
    EXPECT_TRUE(f.owner.starts.empty());
    QTest::mouseClick(f.page.form()->pushButton_shared, Qt::LeftButton);
    EXPECT_EQ(f.owner.starts.size(), 1u) << "a click still shares";
}

TEST(SharedPage, HidingThePageRemovesTheThumbnailFolder)
{
    ListingScreenModule module;
    module.items = {screenEntry("0", "0")};
    CScreenPage screens(nullptr, &module);
    QMap<QString, ScreenWindow> items;
    CSharedPage page(nullptr, nullptr);
    // Qt sends a hide event only to a widget that was visible, so the page must be shown before
    // hide() can have its effect.
    page.show();
    ASSERT_EQ(screens.GetAllItems(&items), 0);
    // The path is kept in a variable because the static getter answers with an empty string once
    // the folder has been released.
    const QString folder = CScreenPage::thumbnailFolder();
    for (auto it = items.begin(); it != items.end(); ++it)
        page.addWindowItem(it.key(), it.value());
    EXPECT_FALSE(page.buttons().firstKey()->icon().isNull());
    page.hide();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(page.buttons().firstKey()->icon().isNull()) << "the picture stays in the button";
}

#include "SharedPageTest.moc"
