/*
 * Shows a row or column of video tiles one page at a time, with a paging button at either end.
 * m_list and m_tileBox hold the tiles in the same order; m_offset is the index of the page's first
 * tile and m_pageSize the length of a page. Changes to these are followed by videosShow, which
 * shows or hides the tiles, and by an update of the buttons. Selection moves m_current and its
 * kept subscription, then tells listeners through videoSelected. A removed tile is handed back to
 * the strip's parent, not deleted.
 */
#include "CVideosBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include "AppUtils.h"
#include "LogLine.h"

namespace {

// What tells the two strips' paging buttons apart: their object names and their arrows.
struct PagerLook {
    const char* frontName;
    const char* backName;
    const char* frontIcon;
    const char* backIcon;
};

// Front leads to later tiles and back to earlier ones, hence the right and down arrows for front.
const PagerLook kHorizontalLook = {"videosbar_front", "videosbar_back", "toolbar/page_right.png", "toolbar/page_left.png"};
const PagerLook kVerticalLook = {"videosbar_down", "videosbar_up", "toolbar/page_down.png", "toolbar/page_up.png"};

// The vertical strip's tiles are this much taller than the horizontal one's (pixels).
constexpr int kVerticalExtraTileHeight = 40;

}  // namespace

CVideosBar::CVideosBar(QWidget* parent, int orientation) : QWidget(parent), m_orientation(orientation)
{
    m_frontBtn = new QPushButton(this);
    m_backBtn = new QPushButton(this);
    const bool horizontal = orientation == kHorizontal;
    if (horizontal) {
        m_outerBox = new QHBoxLayout(this);
        m_tileBox = new QHBoxLayout();
    } else {
        // Has to come before the buttons are sized and a tile is added, as both take the height
        // from this field.
        m_tileHeight += kVerticalExtraTileHeight;
        m_outerBox = new QVBoxLayout(this);
        m_tileBox = new QVBoxLayout();
    }
    const Qt::Alignment across = horizontal ? Qt::AlignVCenter : Qt::AlignHCenter;
    m_outerBox->setAlignment(across);
    m_tileBox->setAlignment(across);
    const PagerLook& look = horizontal ? kHorizontalLook : kVerticalLook;
    m_frontBtn->setObjectName(look.frontName);
    m_backBtn->setObjectName(look.backName);
    m_frontBtn->setToolTip(horizontal ? tr("Front") : tr("Down"));
    m_backBtn->setToolTip(horizontal ? tr("Back") : tr("Up"));
    m_frontBtn->setIcon(imageIcon(QLatin1String(look.frontIcon)));
    m_backBtn->setIcon(imageIcon(QLatin1String(look.backIcon)));
    for (QPushButton* b : {m_backBtn, m_frontBtn}) {
        if (horizontal) {
            b->setMaximumWidth(m_btnThickness);
            b->resize(m_btnThickness, m_tileHeight);
        } else {
            b->setMaximumHeight(m_btnThickness);
            b->resize(m_tileWidth, m_btnThickness);
        }
    }
    // The horizontal strip keeps its buttons beside the tiles, centred in the row.
    if (horizontal)
        m_outerBox->addStretch();
    // Back, tiles, front: the buttons stand at the ends their arrows point to.
    m_outerBox->addWidget(m_backBtn);
    m_outerBox->addLayout(m_tileBox);
    m_outerBox->addWidget(m_frontBtn);
    if (horizontal)
        m_outerBox->addStretch();
    m_outerBox->setSpacing(2);
    m_outerBox->setContentsMargins(2, 2, 2, 2);
    for (QPushButton* b : {m_backBtn, m_frontBtn}) {
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        b->setText(QString());
        b->setIconSize(QSize(24, 24));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        // Stays hidden until an update finds a page on that side.
        b->hide();
    }
    connect(m_frontBtn, &QPushButton::clicked, this, &CVideosBar::RightPage);
    connect(m_backBtn, &QPushButton::clicked, this, &CVideosBar::LeftPage);
    setMouseTracking(true);
}

CVideosBar::~CVideosBar()
{
    // Tiles still in the strip are its child widgets, so Qt deletes them with it; one that must
    // live on has to be removed first.
    m_list.ClearAllVideos();
}

QSize CVideosBar::tileSize() const
{
    return QSize(m_tileWidth, m_tileHeight);
}

// Gives 0 for an empty list as well as for a single tile.
int CVideosBar::lastIndex()
{
    const int n = m_list.Count();
    return n > 0 ? n - 1 : 0;
}

void CVideosBar::AddVideo(CVideoView* view)
{
    if (!view)
        return;
    // Adding a tile twice only brings its visibility up to date.
    if (m_list.Contains(view)) {
        videosShow();
        return;
    }
    // The list comes first: with -1, ConfigVideoView takes lastIndex() as the layout position,
    // which is the new tile's only once it is listed.
    m_list.AppendVideo(view);
    ConfigVideoView(view, -1);
    if (m_list.Count() > m_pageSize)
        updatePageBtns();
}

void CVideosBar::ConfigVideoView(CVideoView* view, int pos)
{
    view->setParent(this);
    view->setMinimumSize(tileSize());
    view->setSizePolicy(m_orientation != kHorizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Preferred);
    view->setFixedSizeMode(true);
    // Unique connections keep a tile that is configured again from sending each signal twice.
    connect(view, &CVideoView::doubleClick, this, &CVideosBar::onVideoSelectedWarper, Qt::UniqueConnection);
    connect(view, &CVideoView::rightClick, this, &CVideosBar::onRightClicked, Qt::UniqueConnection);
    const int at = pos < 0 ? lastIndex() : pos;
    m_tileBox->insertWidget(at, view);
    if (isIndexShown(at)) {
        // A maximum equal to the minimum pins the tile to tileSize.
        view->setMaximumSize(view->minimumSize());
        // Needed even for a tile that was visible before, since setParent hides it.
        view->show();
    } else {
        view->hide();
    }
}

// Undoes ConfigVideoView and leaves the tile hidden under the strip's parent. The tile must not be
// null, and taking it from the list is the caller's part.
void CVideosBar::UnconfigVideoView(CVideoView* view)
{
    LOG_LINE << "begin";
    disconnect(view, &CVideoView::doubleClick, this, &CVideosBar::onVideoSelectedWarper);
    disconnect(view, &CVideoView::rightClick, this, &CVideosBar::onRightClicked);
    m_tileBox->removeWidget(view);
    view->setParent(parentWidget());
    view->setFixedSizeMode(false);
    view->setKeepSubscribed(false);
    view->hide();
    if (view == m_current) {
        view->setSelected(false);
        // Otherwise the next selection would still change the flags of a tile that has left.
        m_current = nullptr;
    }
    LOG_LINE << "item :" << view->describe();
}

CVideoView* CVideosBar::RemoveVideoDirectlyById(const QString& deviceId)
{
    LOG_LINE << "id=" << deviceId;
    CVideoView* view = m_list.TakeVideoById(deviceId);
    LOG_LINE << "item=" << view;
    if (view) {
        UnconfigVideoView(view);
        updatePageBtns();
    }
    return view;
}

void CVideosBar::RemoveVideoDirectlyByDuplicateId(const QString& uid, QList<CVideoView*>* removed)
{
    // Without a list to return them in, the tiles would be lost to the caller, so nothing is
    // removed.
    if (!removed)
        return;
    // The caller's list may already hold tiles: with 2 in it and 3 found, only indexes 2 to 4 are
    // unconfigured.
    const int before = removed->size();
    m_list.RemoveVideoDirectlyByDuplicateId(uid, removed);
    LOG_LINE << "duplicateId=" << uid << ",list size=" << removed->size();
    for (int i = before; i < removed->size(); ++i)
        UnconfigVideoView(removed->at(i));
    videosShow();
    updatePageBtns();
}

// Returns a tile only when it was taken out. If the device's tile is the user's only one, it stays
// in the strip, stops rendering and shows its card, and the result is null.
CVideoView* CVideosBar::RemoveVideoSelective(const QString& deviceId, const QString& uid)
{
    LOG_LINE << "id=" << deviceId << ",duplicateId=" << uid;
    if (deviceId.isEmpty() || uid.isEmpty()) {
        LOG_LINE << "CVideosBar::RemoveVideoByDuplicateId id/duplicateId is invalid";
        return nullptr;
    }
    CVideoView* candidate = nullptr;
    CVideoView* view = m_list.TakeDuplicateVideo(deviceId, uid, nullptr, &candidate);
    if (view) {
        UnconfigVideoView(view);
        return view;
    }
    if (candidate) {
        candidate->setRendering(false);
        if (!candidate->isSubscribed())
            videosShow();
    }
    return nullptr;
}

void CVideosBar::RemoveAllVideos()
{
    // Every tile leaves by pointer: a tile marked kicked is kept by a removal by id and
    // would otherwise be met again and again.
    while (CVideoView* view = m_list.First()) {
        view->clearFlags();
        m_list.RemoveVideo(view);
        UnconfigVideoView(view);
    }
    updatePageBtns();
    m_offset = 0;
    m_step = 2;
}

void CVideosBar::ReplaceVideoId(const QString& oldId, const QString& newId)
{
    m_list.ChangeVideoId(oldId, newId);
}

// Moves a tile that is already in the strip; a new one goes through AddVideo first.
void CVideosBar::InsertVideo(CVideoView* view, int pos)
{
    if (!view || pos < 0 || !m_list.Contains(view))
        return;
    // Taken out before it is put back, so that pos means the final index, as it does in MoveVideo.
    m_tileBox->removeWidget(view);
    m_tileBox->insertWidget(pos, view);
    m_list.MoveVideo(view, pos);
    videosShow();
}

CVideoView* CVideosBar::SelcetVideo(const QString& uid, int state)
{
    LOG_LINE << ",uid:" << uid << ",st:" << state;
    CVideoView* view = m_list.FindVideoByUid(uid);
    if (!view) {
        LOG_LINE << "selectVide failed, didn't find the view;"
                 << "_wnd_list size:" << m_list.Count() << ",selectUid:" << uid << ",st:" << state;
        return nullptr;
    }
    // With two tiles both marks are set outright, so the other tile loses its mark even if it was
    // not m_current.
    if (state == E_VIDEO_LECTURE && m_list.Count() == 2) {
        CVideoView* previous = m_current;
        CVideoView* first = m_list.GetVideo(0);
        CVideoView* second = m_list.GetVideo(1);
        CVideoView* taken = first->getUid() == uid ? first : second;
        CVideoView* other = taken == first ? second : first;
        // Before setSelected, whose repaint picks the frame colour by this status.
        taken->setStatus(E_VIDEO_LECTURE);
        taken->setSelected(true);
        other->setSelected(false);
        m_current = taken;
        // Withdrawn before it is granted below: when the same tile is chosen again, the opposite
        // order would leave it without the flag.
        if (previous)
            previous->setKeepSubscribed(false);
        taken->setKeepSubscribed(true);
        emit videoSelected(previous, taken, E_VIDEO_LECTURE);
        return view;
    }
    view->setStatus(state);
    onVideoSelected(view, state);
    LOG_LINE << " e";
    repaint();
    return view;
}

// Unlike SelcetVideo, leaves the tile's own status as it is.
void CVideosBar::selectView(CVideoView* view, int state)
{
    onVideoSelected(view, state);
}

// Picks the tile that is not the user's own; if neither is, the first. Does nothing without an own
// id or with a count other than two.
void CVideosBar::selectOtherOfTwo()
{
    if (m_selfUid.isEmpty() || m_list.Count() != 2)
        return;
    CVideoView* first = m_list.GetVideo(0);
    onVideoSelected(first->getUid() == m_selfUid ? m_list.GetVideo(1) : first, E_VIDEO_NORMAL);
}

void CVideosBar::selectPageFirst()
{
    CVideoView* view = m_offset < m_list.Count() ? m_list.GetVideo(m_offset) : m_list.First();
    // Only announces the tile: m_current and the kept subscription do not change.
    if (view)
        emit videoSelected(nullptr, view, E_VIDEO_NORMAL);
}

void CVideosBar::setFullStautsBar(bool full)
{
    LOG_LINE << " full:" << full;
    // A single tile is not worth a strip, so leaving full screen shows it only from two tiles on.
    if (full || m_list.Count() <= 1)
        hide();
    else
        show();
}

int CVideosBar::CurPageCount()
{
    const int c = m_list.Count(), o = m_offset, s = m_pageSize;
    // The last page may be short: 5 tiles, offset 2 and page size 4 give 3.
    if (o + s > c && s <= c)
        return c - o;
    return qMin(c, s);
}

void CVideosBar::onVideoSelectedWarper(CVideoView* item)
{
    onVideoSelected(item, E_VIDEO_LOCKED);
}

// Every state makes the tile current and keeps its stream, but only E_VIDEO_LECTURE moves the
// selected mark. A null tile is ignored.
void CVideosBar::onVideoSelected(CVideoView* item, int st)
{
    if (!item)
        return;
    CVideoView* previous = m_current;
    if (st == E_VIDEO_LECTURE) {
        if (!item->isSelected()) {
            item->setSelected(true);
            item->repaint();
        }
        if (m_current && m_current != item) {
            m_current->setSelected(false);
            m_current->repaint();
        }
    }
    if (previous)
        previous->setKeepSubscribed(false);
    m_current = item;
    item->setKeepSubscribed(true);
    // A tile on a page that is not shown may have no stream yet, and no show event will ask for
    // it.
    if (!item->isSubscribed())
        item->subscribevideo();
    emit videoSelected(previous, m_current, st);
}

bool CVideosBar::RightPage()
{
    const int c = m_list.Count();
    int offset = m_offset + m_step;
    // Pulled back so that the last page is full: 7 tiles, page size 4 and a step from 0 to 4 give
    // offset 3.
    if (offset >= c || offset + m_pageSize >= c)
        offset = qMax(0, c - m_pageSize);
    return turnPage(offset);
}

bool CVideosBar::LeftPage()
{
    LOG_LINE << "begin.";
    const int c = m_list.Count();
    int offset = m_offset;
    if (offset > 0) {
        offset -= m_step;
        if (offset < 0)
            offset = 0;
        else if (offset + m_pageSize >= c)
            offset = qMax(0, c - m_pageSize);
    }
    return turnPage(offset);
}

bool CVideosBar::turnPage(int offset)
{
    m_backBtn->hide();
    m_frontBtn->hide();
    // Set before the calls below, which work from it.
    m_offset = offset;
    updateBackBtn();
    updateFrontBtn();
    videosShow();
    update();
    emit sig_change_views_page();
    return true;
}

void CVideosBar::onRightClicked(CVideoView* item)
{
    if (item)
        emit rightClicked(item);
}

void CVideosBar::videosShow()
{
    LOG_LINE << "begin.";
    bool anyShown = false;
    // A copy, so the list is not locked while show and hide run the tiles' events, which call out
    // to their page.
    const QList<CVideoView*> views = m_list.snapshot();
    for (int j = 0; j < views.size(); ++j) {
        CVideoView* v = views.at(j);
        if (isIndexShown(j)) {
            v->setMaximumSize(v->minimumSize());
            v->show();
            anyShown = true;
        } else {
            v->hide();
        }
    }
    // Going back a page can only help while there is a page before this one; at offset 0 a
    // step back would land here again without end.
    if (!anyShown && m_offset > 0)
        LeftPage();
    LOG_LINE << "end.";
}

void CVideosBar::updateBackBtn()
{
    m_backBtn->setVisible(m_offset >= 1);
}

void CVideosBar::updateFrontBtn()
{
    // With 6 tiles and page size 4, offset 1 leaves one more and shows the button; offset 2 leaves
    // none.
    m_frontBtn->setVisible(m_list.Count() - m_offset - m_pageSize >= 1);
}

void CVideosBar::updatePageBtns()
{
    updateBackBtn();
    updateFrontBtn();
}

void CVideosBar::mousePressEvent(QMouseEvent* event)
{
    // Presses that the tiles ignore end here and do not reach the strip's parent; double clicks
    // are passed on.
    event->accept();
}

void CVideosBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void CVideosBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
}

void CVideosBar::resizeEvent(QResizeEvent* event)
{
    // Only the horizontal strip fits its page to the width. Two tile widths are set aside, and a
    // page has at most 4 tiles: room for 5 gives 3, room for 6 or more gives 4.
    if (m_orientation == kHorizontal && m_tileWidth > 0) {
        const int n = event->size().width() / m_tileWidth;
        // Fewer than three tile widths leave room for no tile beside the buttons by the rule;
        // one tile a page is still shown.
        const int size = qMax(1, qMin(n - 2, 4));
        if (event->size() != event->oldSize() && size != m_pageSize) {
            // Has to be stored before the refresh, which decides by page size what is shown.
            m_pageSize = size;
            videosShow();
            updatePageBtns();
            // From here a turn moves by a whole page.
            m_step = m_pageSize;
        } else {
            m_pageSize = size;
        }
    }
    QWidget::resizeEvent(event);
}

void CVideosBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}
