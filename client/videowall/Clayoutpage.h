#pragma once
// One page of the gallery: up to rows x columns tiles in a square-ish grid that widens as tiles
// arrive. The page holds tile pointers only; the video page owns the tiles. Tiles taken off the
// page go back to the page's parent widget, hidden, which drops their subscription unless they
// are marked to keep it.
#include <QWidget>

#include <memory>

#include "CVideoView.h"

namespace Ui {
class layout_page;
}

class Clayoutpage : public QWidget
{
    Q_OBJECT
public:
    // The most tiles one page ever shows, whatever capacity the room parameters ask for.
    static constexpr int kMaxTiles = 25;
    // Page capacity (rows and columns) when the room parameters give none worth using.
    static constexpr int kDefaultSide = 3;

    explicit Clayoutpage(QWidget* parent);
    ~Clayoutpage() override;

    // Smallest column count c with c x c at least n (1 for n <= 1, at most 5).
    static int columnsFor(int tiles);

    // Appends the tile; refused without a user id, when the page holds it or holds 25 tiles.
    void AddItem(CVideoView* view);
    // Puts view at pos and pushes the following tiles back; returns the tile pushed off the
    // page, or null. A pos beyond the last tile is logged and refused.
    CVideoView* AddItemBack(CVideoView* view, int pos, CVideoView* other);
    // Puts view at pos and pulls the earlier tiles forward; returns the tile pushed off the
    // front, or null. A pos beyond the last tile is logged and refused.
    CVideoView* AddItemFront(CVideoView* view, int pos, CVideoView* other);

    // Takes the tile of the device off the page; keep stays subscribed. Null when not here.
    CVideoView* RemoveItem(const QString& deviceId, CVideoView* keep);
    CVideoView* RemoveDuplicateItem(const QString& deviceId, const QString& uid);
    // Takes every tile of the user off; they are appended to removed when it is given.
    void RemoveItemsOfUser(const QString& uid, QList<CVideoView*>* removed = nullptr);
    void RemoveAllItems(CVideoView* keep);
    // Drops the last tile from the list only (it stays placed and visible).
    CVideoView* TakeLastItem();
    bool ChangeItemId(const QString& oldId, const QString& newId);

    void Relayout(int first, int last, int columns);
    void RelayoutFrom(int first);
    void RelayoutLast();
    void RelayoutSingle();

    // Writes the cell of the last tile AddItem placed; true when the page takes no more tiles.
    bool isFull(int* row, int* column);
    bool isFull() { return isFull(nullptr, nullptr); }
    bool isEmpty() { return m_list.IsEmpty(); }
    CVideoView* FindItemByUid(const QString& uid) { return m_list.FindVideoByUid(uid); }
    // First position of a tile of the same user; 0 when the user has none here.
    int IndexOfItem(CVideoView* view);
    CVideoList& GetVideoList() { return m_list; }
    int capacity() const;
    int rowCapacity() const { return m_rows; }
    int columnCapacity() const { return m_columns; }
    int columns() const { return m_curColumns; }
    // Grid cell of a tile on this page, (-1, -1) when it is not placed.
    QPoint cellOf(CVideoView* view) const;

    void SetPageVideoSub(bool sub);
    // The room's toolbar lies over the page's foot by offset pixels (0 while it is hidden): the
    // names of the bottom row's tiles are raised above it.
    void setToolbarOffset(int offset);

signals:
    void doubleClick(CVideoView* view);
    void rightClick(CVideoView* view);

public slots:
    void slot_rightClick(CVideoView* view);

private:
    // AddItemBack (back) and AddItemFront: view goes to pos, the tiles between pos and the
    // place that was freed move one cell; returns the tile pushed off the page, or null.
    CVideoView* insertShifting(CVideoView* view, int pos, CVideoView* other, bool back);
    void placeAt(CVideoView* view, int pos, int columns);
    void takeOffGrid(CVideoView* view);
    // Hands a tile taken off the list back to the parent widget, hidden and disconnected.
    void release(CVideoView* view);
    // Closes the gap a removal left at pos with the column count the page now needs.
    void closeGapFrom(int pos);
    // Raises the names of the bottom row's tiles by the toolbar offset, the others' not at all.
    void raiseBottomNames();

    std::unique_ptr<Ui::layout_page> ui;
    CVideoList m_list;
    int m_curColumns = 0;
    QWidget* m_parent = nullptr;
    int m_lastRow = -1;
    int m_lastColumn = -1;
    int m_rows = kDefaultSide;
    int m_columns = kDefaultSide;
    int m_toolbarOffset = 0;  // height of the room's toolbar over the page's foot, 0 without
};
