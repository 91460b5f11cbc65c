/*
 * Spreads the gallery's tiles over grid pages in a stacked layout and keeps the pages packed as
 * tiles come, go or move. createLayout has to run first, since adding does nothing without the
 * stack, and again after RemoveAllVideos, which gives the stack up. Removing one tile or a user's
 * tiles ends in UpdateLayoutPageEx, which refills the gap from the trailing page and deletes pages
 * that run empty. Turning or dropping a page hands the video subscription to the page then shown,
 * and notifyPageButtons tells the room window which ways can still be paged.
 */
#include "CVideoOneByOneLayout.h"

#include "CVideoPage.h"
#include "LogLine.h"
#include "RoomWindow.h"

CVideoOneByOneLayout::CVideoOneByOneLayout(CVideoPage* ownerPage)
    : QObject(ownerPage)
    , m_owner(ownerPage)
{
}

CVideoOneByOneLayout::~CVideoOneByOneLayout()
{
    // Pages and the stack belong to the video page; a stack nobody installed goes here.
    if (m_stack && !m_stack->parentWidget())
        delete m_stack;
    m_stack = nullptr;
    m_owner = nullptr;
}

Clayoutpage* CVideoOneByOneLayout::newPage()
{
    auto* page = new Clayoutpage(m_owner);
    page->setToolbarOffset(m_toolbarOffset);
    connect(page, &Clayoutpage::doubleClick, this, &CVideoOneByOneLayout::onVideoSelected, Qt::UniqueConnection);
    connect(page, &Clayoutpage::rightClick, this, &CVideoOneByOneLayout::onvideoRightClick, Qt::UniqueConnection);
    // The first page put into an empty stack becomes the current one; later pages are added
    // without being turned to.
    m_stack->addWidget(page);
    return page;
}

void CVideoOneByOneLayout::setToolbarOffset(int offset)
{
    m_toolbarOffset = offset;
    for (int i = 0; i < pageCount(); ++i)
        if (Clayoutpage* page = pageAt(i))
            page->setToolbarOffset(offset);
}

Clayoutpage* CVideoOneByOneLayout::pageAt(int index)
{
    if (!m_stack || index < 0 || index >= m_stack->count())
        return nullptr;
    return qobject_cast<Clayoutpage*>(m_stack->widget(index));
}

Clayoutpage* CVideoOneByOneLayout::currentPage()
{
    return m_stack ? qobject_cast<Clayoutpage*>(m_stack->currentWidget()) : nullptr;
}

Clayoutpage* CVideoOneByOneLayout::trailingPage()
{
    return pageCount() >= 2 ? pageAt(pageCount() - 1) : nullptr;
}

// Called only for a page that has run empty. The buttons are refreshed after the removal, so that
// they follow the new index and count.
void CVideoOneByOneLayout::dropPage(Clayoutpage* page)
{
    m_stack->removeWidget(page);
    delete page;
    notifyPageButtons(currentIndex(), pageCount());
}

void CVideoOneByOneLayout::createLayout()
{
    m_stack = new QStackedLayout();
    newPage();
    m_selected = nullptr;
}

void CVideoOneByOneLayout::AddVideo(CVideoView* view)
{
    if (!m_stack || !view)
        return;
    // Removing the last tile of the only page deletes that page too, so a stack can exist without
    // pages; pageAt(pageCount() - 1) below would then be null.
    if (m_stack->count() == 0) {
        newPage()->AddItem(view);
        return;
    }
    for (int i = 0; i < pageCount(); ++i)
        if (pageAt(i)->GetVideoList().Contains(view))
            return;
    Clayoutpage* last = pageAt(pageCount() - 1);
    if (last->isFull()) {
        Clayoutpage* page = newPage();
        page->AddItem(view);
        // The view stays on its page. If page 0 of now two is shown, 0 + 1 <= 1 holds and the way
        // to the right opens.
        notifyPageButtons(currentIndex(), pageCount());
        LOG_LINE << "=====AddVideo new page add item: uid:" << view->getDeviceId();
    } else {
        last->AddItem(view);
        LOG_LINE << "===== AddVideo add item: uid:" << view->getDeviceId();
    }
}

void CVideoOneByOneLayout::AddVideos(const QList<CVideoView*>& views)
{
    if (!m_stack)
        return;
    for (CVideoView* v : views)
        AddVideo(v);
    notifyPageButtons(currentIndex(), pageCount());
}

CVideoView* CVideoOneByOneLayout::RemoveVideoById(const QString& deviceId)
{
    // The count from before the removal: UpdateLayoutPageEx compares the index with it to tell
    // whether the tile came from the last page.
    const int n = pageCount();
    for (int i = 0; i < n; ++i) {
        Clayoutpage* page = pageAt(i);
        if (CVideoView* v = page->RemoveItem(deviceId, nullptr)) {
            UpdateLayoutPage(i, n, page, trailingPage());
            return v;
        }
    }
    return nullptr;
}

CVideoView* CVideoOneByOneLayout::RemoveVideoSelective(const QString& deviceId, const QString& uid)
{
    const int n = pageCount();
    for (int i = 0; i < n; ++i) {
        Clayoutpage* page = pageAt(i);
        if (CVideoView* v = page->RemoveDuplicateItem(deviceId, uid)) {
            UpdateLayoutPage(i, n, page, trailingPage());
            return v;
        }
    }
    return nullptr;
}

void CVideoOneByOneLayout::ReplaceVideoId(const QString& oldId, const QString& newId)
{
    for (int i = 0; i < pageCount(); ++i)
        if (pageAt(i)->ChangeItemId(oldId, newId))
            return;
}

void CVideoOneByOneLayout::RemoveUserVideos(const QString& uid, QList<CVideoView*>* removed)
{
    QList<CVideoView*> taken;
    const int n = pageCount();
    for (int i = 0; i < n; ++i) {
        Clayoutpage* page = pageAt(i);
        page->RemoveItemsOfUser(uid, &taken);
        // The loop must end after re-packing, which may have deleted pages and made n stale.
        if (!taken.isEmpty()) {
            UpdateLayoutPageEx(i, n, page, trailingPage(), taken.size());
            break;
        }
    }
    if (removed)
        removed->append(taken);
}

// last is a reference because it moves on when its page is deleted, so repeated calls go on
// draining from the new end. Once a single page is left, last is null and further calls change
// nothing.
bool CVideoOneByOneLayout::pullFromLast(Clayoutpage* page, Clayoutpage*& last)
{
    if (!last)
        return false;
    if (last != page) {
        if (CVideoView* v = last->TakeLastItem())
            page->AddItem(v);
    } else {
        page->RelayoutSingle();
    }
    if (!last->isEmpty())
        return false;
    dropPage(last);
    last = trailingPage();
    return true;
}

void CVideoOneByOneLayout::UpdateLayoutPage(int index, int count, Clayoutpage* page, Clayoutpage* last)
{
    UpdateLayoutPageEx(index, count, page, last, 1);
}

// index and count describe the stack before any page is dropped. Example: page 0 of three loses
// two tiles and page 2 holds one. The first pull moves that tile to page 0 and deletes page 2, the
// second takes the last tile of page 1.
void CVideoOneByOneLayout::UpdateLayoutPageEx(int index, int count, Clayoutpage* page, Clayoutpage* last, int removed)
{
    LOG_LINE << "index:" << index << ",cnt:" << count;
    bool dropped = false;
    if (index == count - 1 && page->isEmpty()) {
        dropPage(page);
        dropped = true;
    } else {
        // The pull stands before the || so that it still runs after an earlier round has dropped a
        // page; the other way round, short-circuiting would skip it and leave gaps.
        for (int k = 0; k < removed; ++k)
            dropped = pullFromLast(page, last) || dropped;
    }
    if (dropped)
        back_to_pre_page();
}

void CVideoOneByOneLayout::RemoveAllVideos(bool, CVideoView* kept)
{
    if (!m_stack)
        return;
    const int n = m_stack->count();
    for (int i = 0; i < n; ++i) {
        // Index 0 each time, because taking a page out moves the following ones down.
        Clayoutpage* page = pageAt(0);
        if (!page)
            break;
        page->RemoveAllItems(kept);
        m_stack->removeWidget(page);
        delete page;
    }
    // A stack installed on a widget belongs to that widget and is only forgotten here; one never
    // installed has no other owner.
    if (!m_stack->parentWidget())
        delete m_stack;
    m_stack = nullptr;
}

void CVideoOneByOneLayout::selectVideo(CVideoView* view, int state)
{
    if (state == E_VIDEO_LECTURE)
        onVideoSelected(view);
}

// The tile is returned whatever the state, but selectVideo marks it only for E_VIDEO_LECTURE.
CVideoView* CVideoOneByOneLayout::selectById(const QString& uid, int state)
{
    for (int i = 0; i < pageCount(); ++i)
        if (CVideoView* v = pageAt(i)->FindItemByUid(uid)) {
            selectVideo(v, state);
            return v;
        }
    return nullptr;
}

void CVideoOneByOneLayout::updateCurPageVideoIsSub(int index, bool show)
{
    if (index < 0 || index >= pageCount())
        return;
    LOG_LINE << "<<=========>> SetPageVideoSub index:" << index << ",show:" << show;
    pageAt(index)->SetPageVideoSub(show);
}

void CVideoOneByOneLayout::notifyPageButtons(int current, int count)
{
    if (!m_owner)
        return;
    RoomWindow* window = m_owner->roomWindow();
    if (!window)
        return;
    // For page 1 of 3 both ways are open (0 >= 0 and 2 <= 2). Without pages the index is -1 and
    // the count 0, so both are closed.
    window->setPageButtonsVisible(current - 1 >= 0, current + 1 <= count - 1);
    window->updatePageButtons();
}

void CVideoOneByOneLayout::slot_right_page()
{
    // The old index is kept because both pages need a call after the turn: one to drop its
    // streams, one to take them up. On the last page only the buttons are refreshed.
    const int c = currentIndex();
    const int n = pageCount();
    if (m_stack && c + 1 <= n - 1) {
        m_stack->setCurrentIndex(c + 1);
        updateCurPageVideoIsSub(c, false);
        updateCurPageVideoIsSub(c + 1, true);
    }
    notifyPageButtons(currentIndex(), n);
}

void CVideoOneByOneLayout::slot_left_page()
{
    const int c = currentIndex();
    const int n = pageCount();
    if (m_stack && c - 1 >= 0) {
        m_stack->setCurrentIndex(c - 1);
        updateCurPageVideoIsSub(c, false);
        updateCurPageVideoIsSub(c - 1, true);
    }
    notifyPageButtons(currentIndex(), n);
}

void CVideoOneByOneLayout::back_to_pre_page()
{
    const int n = pageCount();
    if (n >= 1) {
        m_stack->setCurrentIndex(n - 1);
        // Pages left behind drop their streams, as turning a page does.
        for (int i = 0; i < n - 1; ++i)
            updateCurPageVideoIsSub(i, false);
        updateCurPageVideoIsSub(n - 1, true);
    }
    notifyPageButtons(currentIndex(), n);
}

// Keeps at most one tile marked through this method: the previous one is unmarked when another is
// chosen. Choosing the same tile again leaves it marked, and null changes nothing.
void CVideoOneByOneLayout::onVideoSelected(CVideoView* selected)
{
    if (!selected)
        return;
    if (!selected->isSelected()) {
        selected->setSelected(true);
        selected->update();
    }
    if (m_selected && m_selected != selected) {
        m_selected->setSelected(false);
        m_selected->update();
    }
    m_selected = selected;
}

void CVideoOneByOneLayout::onvideoRightClick(CVideoView* selected)
{
    emit videoRightClick(selected);
}

void CVideoOneByOneLayout::changeViewWnd(CVideoView* view, int pos)
{
    if (!m_stack || !view || pos < 0)
        return;
    // Where the tile is now and which page the target position falls on, both counted over
    // all pages in order.
    int target = -1, remainder = pos, offset = 0, current = -1, m = 0;
    for (int j = 0; j < pageCount(); ++j) {
        Clayoutpage* page = pageAt(j);
        if (!page) {
            LOG_LINE << "changeViewWnd error i:" << j;
            return;
        }
        const int onPage = page->GetVideoList().IndexOf(view);
        if (onPage >= 0)
            current = offset + onPage;
        m = page->GetVideoList().Count();
        // With pages of 4, 4 and 2 tiles, position 5 fails on page 0 (3 < 5), leaves remainder 1
        // and lands on page 1 at place 1. The walk goes on after that, so that offset ends as the
        // total.
        if (target < 0) {
            if (m - 1 >= remainder)
                target = j;
            else
                remainder -= m;
        }
        offset += m;
    }
    // Positions run from 0 to the total less one; a position equal to the total is refused, not
    // taken as an append.
    if (target < 0) {
        LOG_LINE << "allvideosize:index=" << offset << "," << pos << ",uid:" << view->getUid() << ","
                 << view->getUserName();
        return;
    }
    if (current == pos)
        return;
    const bool shown = target == currentIndex();
    CVideoView* cur = view;
    // The tile each call hands back is carried to the page before, and null ends the walk. With
    // two pages of 4, moving from 0 to 5 starts on page 1 at place 1 and goes on to page 0 at
    // place 3.
    if (current >= 0 && current < pos) {
        // The tile moves back: the pages from its old place to the target pull forward.
        for (int j = target; j >= 0 && cur; --j) {
            Clayoutpage* page = pageAt(j);
            const int at = j == target ? remainder : page->GetVideoList().Count() - 1;
            cur = page->AddItemFront(cur, at, view);
        }
    } else {
        for (int j = target; j < pageCount() && cur; ++j)
            cur = pageAt(j)->AddItemBack(cur, j == target ? remainder : 0, view);
        // A tile from outside the gallery pushes the very last one onto a page of its own.
        if (cur)
            AddVideo(cur);
    }
    if (shown)
        view->subscribevideo();
}
