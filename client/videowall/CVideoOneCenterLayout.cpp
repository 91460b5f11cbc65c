/*
 * Keeps the strip, the centre tile and the share tile in one vertical box and decides which of
 * them are visible. Tiles are added to and removed from the strip, and a refresh then sets the
 * visibility by the strip's count. The centre is a view of its own with its own device and user
 * ids, so removals and id changes compare with it separately. When what it shows goes away, the
 * strip is asked to select its first tile.
 */
#include "CVideoOneCenterLayout.h"

#include "CRoomProfile.h"
#include "LogLine.h"

// The three widgets exist before createLayout runs, because the video page connects to their
// signals first. They stay hidden until a refresh or showShare shows them.
CVideoOneCenterLayout::CVideoOneCenterLayout(QWidget* ownerPage) : QObject(ownerPage), m_owner(ownerPage)
{
    m_bar = new CVideosBar(ownerPage, CVideosBar::kHorizontal);
    m_bar->hide();
    m_bar->setPageSize(2);
    m_center = new CVideoView(ownerPage, 0);
    m_center->hide();
    m_center->setCenterMode(true);
    m_share = new CVideoView(ownerPage, 1);
    m_share->hide();
}

CVideoOneCenterLayout::~CVideoOneCenterLayout()
{
    LOG_LINE << "CVideoOneCenterLayout::~CVideoOneCenterLayout";
    // The tiles still in the strip belong to the video page; they leave before the strip goes.
    m_bar->RemoveAllVideos();
    delete m_share;
    delete m_center;
    delete m_bar;
}

void CVideoOneCenterLayout::AddVideo(CVideoView* view)
{
    if (!view || view->getUid().isEmpty())
        return;
    LOG_LINE << "this is center render=" << static_cast<void*>(m_center->getRender());
    m_bar->AddVideo(view);
    refreshAfterAdd();
}

CVideoView* CVideoOneCenterLayout::RemoveVideoById(const QString& deviceId)
{
    // The tile leaves the strip before the strip selects again, so that the removed one is no
    // longer among its tiles.
    CVideoView* view = m_bar->RemoveVideoDirectlyById(deviceId);
    if (deviceId == m_center->getDeviceId())
        m_bar->selectPageFirst();
    refreshAfterRemove();
    return view;
}

CVideoView* CVideoOneCenterLayout::RemoveVideoSelective(const QString& deviceId, const QString& uid)
{
    CVideoView* view = m_bar->RemoveVideoSelective(deviceId, uid);
    // Unlike removal by device alone, the centre is given up only if the strip really released a
    // tile; a tile that stays keeps its place in the centre.
    if (view && deviceId == m_center->getDeviceId())
        m_bar->selectPageFirst();
    refreshAfterRemove();
    return view;
}

void CVideoOneCenterLayout::ReplaceVideoId(const QString& oldId, const QString& newId)
{
    // Without this the centre would keep the old id, and a later removal by the new one would not
    // match it.
    if (oldId == m_center->getDeviceId())
        m_center->setDeviceId(newId);
    m_bar->ReplaceVideoId(oldId, newId);
}

void CVideoOneCenterLayout::RemoveUserVideos(const QString& uid, QList<CVideoView*>* removed)
{
    m_bar->RemoveVideoDirectlyByDuplicateId(uid, removed);
    if (uid == m_center->getUid())
        m_bar->selectPageFirst();
    refreshAfterRemove();
}

void CVideoOneCenterLayout::RemoveAllVideos(bool full, CVideoView*)
{
    m_bar->RemoveAllVideos();
    // A plain clearing empties only the strip; the full one also takes the arrangement apart,
    // after which getLayout returns null until createLayout runs again.
    if (!full)
        return;
    m_bar->hide();
    m_center->hide();
    if (m_box) {
        m_center->clearFlags();
        m_box->removeWidget(m_center);
        m_box->removeWidget(m_bar);
        m_box = nullptr;
    }
}

void CVideoOneCenterLayout::createLayout()
{
    // Constructing the box with the owner installs it there, which Qt refuses while the widget
    // still has another layout.
    m_box = new QVBoxLayout(m_owner);
    m_box->addWidget(m_bar);
    m_box->addWidget(m_center);
    m_box->addWidget(m_share);
    m_bar->hide();
    m_center->hide();
    m_share->hide();
    m_center->setCenterMode(true);
    m_share->setCenterMode(true);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(0);
}

void CVideoOneCenterLayout::AddVideos(const QList<CVideoView*>& views)
{
    for (CVideoView* v : views)
        AddVideo(v);
}

void CVideoOneCenterLayout::selectVideo(CVideoView* view, int state)
{
    m_bar->onVideoSelected(view, state);
}

void CVideoOneCenterLayout::changeViewWnd(CVideoView* view, int pos)
{
    if (view && !view->getUid().isEmpty())
        m_bar->InsertVideo(view, pos);
}

void CVideoOneCenterLayout::showShare(bool show)
{
    // One is hidden before the other is shown, so the two never share the box's space.
    if (show) {
        m_center->hide();
        m_share->show();
        m_share->repaint();
    } else {
        m_share->hide();
        m_center->show();
    }
}

void CVideoOneCenterLayout::refreshAfterAdd()
{
    const int n = m_bar->Count();
    CVideoView* large = m_share->isRendering() ? m_share : m_center;
    // With a single tile the strip would add nothing to the large view. In the auto AVC mode it
    // stays hidden whatever the count.
    if (n == 1 || CRoomProfile::Instance()->isAutoAvcMode()) {
        m_bar->hide();
        large->show();
    } else if (n >= 2) {
        m_bar->show();
        large->show();
    }
}

// Only ever hides: with two or more tiles left, everything stays as it was.
void CVideoOneCenterLayout::refreshAfterRemove()
{
    const int n = m_bar->Count();
    if (n == 0) {
        m_bar->hide();
        m_center->hide();
    } else if (n == 1) {
        m_bar->hide();
    }
}
