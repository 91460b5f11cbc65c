#pragma once
// The share picker: one thumbnail button per screen and window the engine offers, an optional
// region of a screen, and windows to leave out of the picture. Sharing from the button or by a
// double-click hands the choice to the owner (the room window), which starts the share. The page
// also owns the share selector panel and the zone selector.
//
// The owner is reached through its invokable members by name, startScreen(vexo::ovk::ScreenWindow,
// QVector<vexo::ovk::ScreenWindow>&) and setWndVisible(bool), so the page needs only a widget as
// its owner; a missing member is logged.
#include "CShareSelector.h"

#include <ovkengine/ovkengine.h>

#include <QMap>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>

class CZoneSelect;
class MyToolButton;
class QGridLayout;

namespace Ui {
class SharePage;
}

class CSharedPage : public QWidget
{
    Q_OBJECT
public:
    // parent: none for the room window's picker (a top-level window); owner: the room window.
    CSharedPage(QWidget* parent, QWidget* owner);
    ~CSharedPage() override;

    // Adds one thumbnail button for item with the picture at path (shown without an icon when
    // the picture does not load); windows are also offered in the filter list.
    void addWindowItem(QString path, vexo::ovk::ScreenWindow item);
    // Removes every thumbnail and filter row and resets the region fields to "0".
    void clearItems();
    // Sizes the thumbnail list for count thumbnails: rows of four, 200 pixels each, at least 400.
    void adjustListHeight(int count);
    // Checks the first button of the table.
    void setItemClicked();

    // Shows the share selector with its bottom-left corner at (x, y), or hides it.
    void showShareSelector(bool show, int x, int y);
    // Moves a visible share selector so that its bottom-left corner is at (x, y); nothing for a
    // hidden one or a point with x or y not above 0.
    void moveShareSelector(int x, int y);

    static bool isHighFps() { return false; }
    static bool screenFlagOption() { return false; }

    // Writes the region of the four fields into a screen item as percent of that screen. Only
    // when all four are above 0, the item is a screen and it is the screen the region was
    // selected on; otherwise the item is left as it was.
    void caculateSize(vexo::ovk::ScreenWindow& item);

    Ui::SharePage* form() const { return ui.get(); }
    CShareSelector* shareSelector() const { return m_selector.data(); }
    CZoneSelect* zoneSelector() const { return m_zone; }
    QWidget* listContainer() const { return m_container; }
    const QMap<MyToolButton*, vexo::ovk::ScreenWindow>& buttons() const { return m_buttons; }

public slots:
    void slot_shared_clicked();
    void slot_itemClicked(MyToolButton* button);
    void slot_select_zone();
    void slot_selectZoneOk(bool);
    void slot_selectZonePos(float x, float y, float w, float h);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Starts the share of item with the checked filter rows, then hides and empties the page.
    void shareItem(vexo::ovk::ScreenWindow item);
    // False (logged) while a share was started less than a second ago; else starts the guard.
    bool passClickGuard();
    void setOwnerVisible(bool visible);
    // Moves the share selector's bottom-left corner to (x, y) of its owner.
    void placeShareSelector(int x, int y);

    std::unique_ptr<Ui::SharePage> ui;
    QWidget* m_container = nullptr;      // owned by the scroll area
    QGridLayout* m_grid = nullptr;       // owned by the container
    QPointer<QWidget> m_owner;
    QMap<MyToolButton*, vexo::ovk::ScreenWindow> m_buttons;
    QPointer<CShareSelector> m_selector;  // child of the owner (or of the page without owner)
    QTimer m_clickGuard;
    CZoneSelect* m_zone = nullptr;  // child of the page
    int m_zoneScreen = -1;          // the screen the zone selector covers, its place in screens()
    QRect m_zoneArea;
};
