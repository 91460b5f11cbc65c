#include "Clayoutpage.h"

#include <QGridLayout>

#include "LogLine.h"
#include "ParamInfo.h"
#include "ui_layout_page.h"

Clayoutpage::Clayoutpage(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::layout_page)
    , m_parent(parent)
{
    ui->setupUi(this);
    ui->widget->setAttribute(Qt::WA_TranslucentBackground);
    ui->widget->setFixedHeight(1);
    // The capacity the room parameters asked for when the page was made; later answers only
    // reach pages made after them.
    m_rows = galleryGridRows > 1 ? galleryGridRows : kDefaultSide;
    m_columns = galleryGridColumns > 1 ? galleryGridColumns : kDefaultSide;
}

Clayoutpage::~Clayoutpage()
{
    // Tiles still placed are children of the page and go with it; the list deletes nothing.
    m_list.ClearAllVideos();
}

int Clayoutpage::columnsFor(int tiles)
{
    int c = 1;
    while (c * c < tiles && c < 5)
        ++c;
    return c;
}

int Clayoutpage::capacity() const
{
    // A page never shows more than kMaxTiles, so a larger room parameter must not make the
    // gallery wait for a 26th tile that AddItem would refuse.
    return qMin(m_rows * m_columns, kMaxTiles);
}

bool Clayoutpage::isFull(int* row, int* column)
{
    if (row)
        *row = m_lastRow;
    if (column)
        *column = m_lastColumn;
    return m_list.Count() >= capacity();
}

int Clayoutpage::IndexOfItem(CVideoView* view)
{
    if (!view)
        return 0;
    const QList<CVideoView*> tiles = m_list.snapshot();
    for (int i = 0; i < tiles.size(); ++i)
        if (tiles[i]->getUid() == view->getUid())
            return i;
    return 0;
}

QPoint Clayoutpage::cellOf(CVideoView* view) const
{
    const int index = ui->gridLayout->indexOf(view);
    if (index < 0)
        return QPoint(-1, -1);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    ui->gridLayout->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}

void Clayoutpage::placeAt(CVideoView* view, int pos, int columns)
{
    QGridLayout* grid = ui->gridLayout;
    if (!grid || !view || columns <= 0)
        return;
    if (grid->indexOf(view) >= 0) {
        grid->removeWidget(view);
    } else {
        // The grid sizes its tiles to the page: a free tile's 160 x 90 minimum would make four or
        // five rows (or columns) larger than the smallest room and cut the last ones off.
        view->setMinimumSize(0, 0);
        view->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    grid->addWidget(view, pos / columns, pos % columns);
}

void Clayoutpage::takeOffGrid(CVideoView* view)
{
    if (ui->gridLayout && view)
        ui->gridLayout->removeWidget(view);
}

void Clayoutpage::AddItem(CVideoView* view)
{
    if (!view || view->getUid().isEmpty() || m_list.Contains(view))
        return;
    const int n = m_list.Count();
    if (n >= kMaxTiles)
        return;
    m_list.AppendVideo(view);
    const int c = columnsFor(n + 1);
    if (c >= 3 && c == m_curColumns + 1) {
        Relayout(c - 1, n, c);
    } else {
        placeAt(view, n, c);
        m_lastRow = n / c;
        m_lastColumn = n % c;
    }
    view->show();
    m_curColumns = c;
    connect(view, &CVideoView::rightClick, this, &Clayoutpage::slot_rightClick, Qt::UniqueConnection);
    raiseBottomNames();
}

CVideoView* Clayoutpage::AddItemBack(CVideoView* view, int pos, CVideoView* other)
{
    return insertShifting(view, pos, other, true);
}

CVideoView* Clayoutpage::AddItemFront(CVideoView* view, int pos, CVideoView* other)
{
    return insertShifting(view, pos, other, false);
}

CVideoView* Clayoutpage::insertShifting(CVideoView* view, int pos, CVideoView* other, bool back)
{
    const int n = m_list.Count();
    if (!view || pos < 0 || pos > n - 1) {
        LOG_LINE << (back ? "AddItemBack" : "AddItemFront") << " failed,index:size=" << pos << "," << n;
        return nullptr;
    }
    const int c = n == 1 ? 2 : columnsFor(n);
    // The tile leaves its own place when it is here, else the other tile leaves its place,
    // else the tile at the far end is pushed off the page.
    CVideoView* pushed = nullptr;
    int freed = back ? n - 1 : 0;
    if (m_list.Contains(view)) {
        freed = m_list.IndexOf(view);
        m_list.RemoveVideo(view);
    } else if (other && m_list.Contains(other)) {
        freed = m_list.IndexOf(other);
        m_list.RemoveVideo(other);
    } else {
        pushed = back ? m_list.Last() : m_list.First();
        m_list.RemoveVideo(pushed);
    }
    m_list.InsertVideo(pos, view);
    for (int i = qMin(pos, freed); i <= qMax(pos, freed); ++i)
        placeAt(m_list.GetVideo(i), i, c);
    view->show();
    connect(view, &CVideoView::rightClick, this, &Clayoutpage::slot_rightClick, Qt::UniqueConnection);
    if (pushed)
        disconnect(pushed, &CVideoView::rightClick, this, &Clayoutpage::slot_rightClick);
    raiseBottomNames();
    return pushed;
}

void Clayoutpage::Relayout(int first, int last, int columns)
{
    last = qMin(last, m_list.Count() - 1);
    if (first > last || first < 0)
        return;
    for (int i = first; i <= last; ++i)
        placeAt(m_list.GetVideo(i), i, columns);
    raiseBottomNames();
}

void Clayoutpage::RelayoutFrom(int first)
{
    const int n = m_list.Count();
    if (n < first + 1)
        return;
    Relayout(first, n, n == 1 ? 2 : columnsFor(n));
}

void Clayoutpage::RelayoutLast()
{
    RelayoutFrom(m_list.Count() - 1);
}

void Clayoutpage::RelayoutSingle()
{
    if (m_list.Count() == 1)
        RelayoutFrom(0);
}

void Clayoutpage::closeGapFrom(int pos)
{
    const int n = m_list.Count();
    if (n == 0) {
        m_curColumns = 0;
        m_lastRow = m_lastColumn = -1;
        return;
    }
    // A narrower grid moves every tile; the same width only those after the gap.
    const int c = columnsFor(n);
    Relayout(c == m_curColumns ? qMax(pos, 0) : 0, n - 1, c);
    m_curColumns = c;
    m_lastRow = (n - 1) / c;
    m_lastColumn = (n - 1) % c;
    raiseBottomNames();  // the bottom row may be another one now
}

void Clayoutpage::setToolbarOffset(int offset)
{
    m_toolbarOffset = offset;
    raiseBottomNames();
}

void Clayoutpage::raiseBottomNames()
{
    const QList<CVideoView*> tiles = m_list.snapshot();
    int bottom = -1;
    for (CVideoView* v : tiles)
        bottom = qMax(bottom, cellOf(v).y());
    for (CVideoView* v : tiles)
        v->setNameLabelOffset(cellOf(v).y() == bottom ? m_toolbarOffset : 0);
}

void Clayoutpage::release(CVideoView* view)
{
    view->setNameLabelOffset(0);
    takeOffGrid(view);
    view->setParent(m_parent);
    disconnect(view, &CVideoView::rightClick, this, &Clayoutpage::slot_rightClick);
    view->hide();
}

CVideoView* Clayoutpage::RemoveItem(const QString& deviceId, CVideoView* keep)
{
    int pos = -1;
    const QList<CVideoView*> before = m_list.snapshot();
    for (int i = 0; i < before.size() && pos < 0; ++i)
        if (before[i]->getDeviceId() == deviceId)
            pos = i;
    CVideoView* view = m_list.TakeVideoById(deviceId);
    if (!view)
        return nullptr;
    view->setKeepSubscribed(false);
    if (view == keep)
        view->setKeepSubscribed(true);
    release(view);
    closeGapFrom(pos);
    return view;
}

CVideoView* Clayoutpage::RemoveDuplicateItem(const QString& deviceId, const QString& uid)
{
    const QList<CVideoView*> before = m_list.snapshot();
    int found = 0;
    CVideoView* candidate = nullptr;
    CVideoView* view = m_list.TakeDuplicateVideo(deviceId, uid, &found, &candidate);
    if (!view)
        return nullptr;
    release(view);
    closeGapFrom(before.indexOf(view));
    return view;
}

void Clayoutpage::RemoveItemsOfUser(const QString& uid, QList<CVideoView*>* removed)
{
    const QList<CVideoView*> before = m_list.snapshot();
    QList<CVideoView*> taken;
    m_list.RemoveVideoDirectlyByDuplicateId(uid, &taken);
    if (taken.isEmpty())
        return;
    int first = before.size();
    for (CVideoView* v : taken) {
        first = qMin(first, before.indexOf(v));
        release(v);
    }
    closeGapFrom(first);
    if (removed)
        removed->append(taken);
}

void Clayoutpage::RemoveAllItems(CVideoView* keep)
{
    while (!m_list.IsEmpty()) {
        CVideoView* first = m_list.First();
        first->clearFlags();
        RemoveItem(first->getDeviceId(), keep);
        // The list keeps a tile whose user is being kicked out (and a tile without device id
        // is never found by it); the page still has to let go of it.
        if (m_list.First() == first) {
            m_list.RemoveVideo(first);
            if (first->parentWidget() != m_parent || !first->isHidden())
                release(first);
        }
    }
    closeGapFrom(0);
}

CVideoView* Clayoutpage::TakeLastItem()
{
    CVideoView* last = m_list.Last();
    if (!last)
        return nullptr;
    m_list.RemoveLast();
    disconnect(last, &CVideoView::rightClick, this, &Clayoutpage::slot_rightClick);
    RelayoutLast();
    return last;
}

bool Clayoutpage::ChangeItemId(const QString& oldId, const QString& newId)
{
    return m_list.ChangeVideoId(oldId, newId);
}

void Clayoutpage::SetPageVideoSub(bool sub)
{
    for (CVideoView* v : m_list.snapshot()) {
        LOG_LINE << "name:" << v->getUserName() << ",uid:" << v->getUid() << ",visible:" << v->isVisible()
                 << ",sub:" << v->isSubscribed() << ",render:" << v->isRendering() << ",did:" << v->getDeviceId();
        if (v->getDeviceId().isEmpty())
            continue;
        if (sub)
            v->subscribevideo();
        else
            v->unsubscirbevideo();
    }
}

void Clayoutpage::slot_rightClick(CVideoView* view)
{
    emit rightClick(view);
}
