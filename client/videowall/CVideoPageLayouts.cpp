// The video page's layouts: switching the wall between the centre layout and the paged gallery,
// moving the wall into the float window for a screen share and back, the gallery's pages, and the
// wall's order, subscription quality and statistics.

#include "CVideoPage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstring>

#include "CFloatVideos.h"
#include "CVideoPageShared.h"
#include "CWndManger.h"
#include "LogLine.h"
#include "RoomWindow.h"

using namespace vexo::ovk;

// ---- wall order, subscription quality and statistics --------------------------------------------

void CVideoPage::moveVideo(int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return;
    CVideoView* moved = nullptr;
    {
        QMutexLocker lock(&_views_mutex);
        if (from >= _views.size() || to >= _views.size())
            return;
        moved = _views.takeAt(from);
        _views.insert(to, moved);
    }
    if (_cur_layout)
        _cur_layout->changeViewWnd(moved, to);
    // Only the strip that holds the tile re-places it; the other leaves it alone.
    _float_videos->InsertVideo(moved, to);
}

void CVideoPage::changeSubscribedVideoQuality(vexo::DeviceId deviceId, int quality)
{
    LOG_LINE << ".deviceId:" << fromStd(deviceId);
    if (module)
        module->setSubscribeQuality(deviceId, quality);
}

void CVideoPage::UpdateOneByOneQuality()
{
    LOG_LINE << "begin.";
    if (module) {
        QMutexLocker lock(&_views_mutex);
        for (CVideoView* v : _views)
            if (v && !v->getDeviceId().isEmpty())
                module->setSubscribeQuality(v->getDeviceId().toStdString(), _quality_gallery);
    }
    LOG_LINE << "end";
}

bool CVideoPage::statsTexts(const MediaStats& stats, QString& rate, QString& size)
{
    // One buffer for every pass (GUI thread only); only the two label texts are new.
    static char text[128];
    constexpr uint32 kBitsPerKbit = 1024;
    std::memset(text, 0, sizeof(text));
    if (stats.recvBitrate == 0 && stats.sendBitrate == 0)
        return false;
    const long kbps = long(std::max(stats.recvBitrate, stats.sendBitrate) / kBitsPerKbit);
    std::snprintf(text, sizeof(text), "%ldkbps %ldfps", kbps, long(stats.frameRate));
    rate = QString::fromLatin1(text);
    std::memset(text, 0, sizeof(text));
    std::snprintf(text, sizeof(text), "%ldx%ld", long(stats.width), long(stats.height));
    size = QString::fromLatin1(text);
    return true;
}

void CVideoPage::updateVideoStats()
{
    RoomWindow* w = room();
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views) {
        if (!v)
            continue;
        QString rate;
        QString size;
        if (v->isRendering() && w && statsTexts(w->getStreamStats(v->getDeviceId().toStdString()), rate, size))
            v->setStatsText(rate, size);
        else
            v->showStats(false);
    }
}

void CVideoPage::hideAllStats()
{
    QMutexLocker lock(&_views_mutex);
    for (CVideoView* v : _views)
        if (v)
            v->showStats(false);
}

void CVideoPage::updateAudioTip(QString userId, bool flag)
{
    if (CVideoView* tile = findVideoWnd(userId))
        tile->setAudioTipVisible(!flag);
    if (_float_videos->getFirstView()->getUid() == userId) {
        _float_videos->getFirstView()->setAudioTipVisible(!flag);
        _float_videos->getSecondView()->setAudioTipVisible(!flag);
    }
}

// ---- layout switching and the float window -------------------------------------------------------

CFloatVideos* CVideoPage::getFloatVideos()
{
    return _float_videos;
}

void CVideoPage::connectFloatStrip(bool on)
{
    CVideosBar* bar = getFloatVideos()->getVideosBar();
    if (on) {
        connect(bar, &CVideosBar::videoSelected, this, &CVideoPage::videoShowinCenter, Qt::UniqueConnection);
        connect(bar, &CVideosBar::rightClicked, this, &CVideoPage::videoRightClick, Qt::UniqueConnection);
    } else {
        disconnect(bar, &CVideosBar::videoSelected, this, &CVideoPage::videoShowinCenter);
        disconnect(bar, &CVideosBar::rightClicked, this, &CVideoPage::videoRightClick);
    }
}

void CVideoPage::markLecturer()
{
    if (_view_states[kSlotLecture].isEmpty())
        return;
    if (CVideoView* tile = findVideoWnd(fromStd(_view_states[kSlotLecture].userId))) {
        tile->setStatus(E_VIDEO_LECTURE);
        tile->setSelected(true);
    }
}

void CVideoPage::changeVideosLayout(bool isFull, bool bChanged)
{
    QString selectedUid;
    int selectedState = 0;
    ChangeSelected(selectedUid, selectedState);
    CVideoView* view = findVideoWnd(selectedUid);
    LOG_LINE << "isFull=" << isFull << ",bChanged=" << bChanged << ",viewWnd=" << static_cast<void*>(view);
    // The registry stays as it is: every tile keeps its one entry whichever strip held it.
    _cur_layout->RemoveAllVideos(true, view);
    delete layout();
    if (bChanged)
        setCenterMode(!_is_center);
    RoomWindow* window = room();
    if (_is_center) {
        _cur_layout = _center_layout;
        _center_layout->createLayout();
        setLayout(_center_layout->getLayout());
        if (window) {
            window->setPageButtonsVisible(false, false);
            window->updatePageButtons();
        }
        if (isFull) {
            showfloateOnly(true, 0);
            if (!isLocalScreenPublished())
                _center_layout->getCenterView()->show();
        } else {
            if (_is_float)
                showfloateOnly(false, 0);
            _center_layout->AddVideos(getViews());
        }
    } else {
        _center_layout->getCenterView()->hide();
        _center_layout->getShareView()->hide();
        if (_is_float)
            showfloateOnly(false, 0);
        CVideoOneByOneLayout* gallery = getOneByOneLayout();
        _cur_layout = gallery;
        gallery->createLayout();
        setLayout(gallery->getLayout());
        gallery->AddVideos(getViews());
        UpdateOneByOneQuality();
    }
    if (view) {
        if (_is_center)
            _center_layout->getVideosBar()->SelcetVideo(view->getUid(), selectedState);
        else
            _cur_layout->selectVideo(view, selectedState);
    }
    if (selectedState != E_VIDEO_LECTURE)
        markLecturer();
    // Only the gallery's right clicks reach the room window through the page; one connection,
    // however often the gallery is rebuilt, so that a click opens one menu.
    if (_is_center)
        disconnect(_onebyone_layout, &CVideoOneByOneLayout::videoRightClick, this, &CVideoPage::videoRightClick);
    else
        connect(_onebyone_layout, &CVideoOneByOneLayout::videoRightClick, this, &CVideoPage::videoRightClick,
                Qt::UniqueConnection);
    updateGeometry();
    if (RoomWindow* w = room())
        w->resetRecordLayout();
    LOG_LINE << ",end.";
}

void CVideoPage::showfloatpage(bool show, int screenNum)
{
    LOG_LINE << "begin.show:" << show << ",screenNum:" << screenNum;
    _is_float = show;
    CFloatVideos* floatWnd = getFloatVideos();
    if (avcMode()) {
        floatWnd->hide();
        LOG_LINE << "end0.";
        return;
    }
    QString selectedUid;
    int selectedState = 0;
    if (show) {
        QList<CVideoView*> views = _is_center ? _center_layout->getVideosBar()->getVideoList()->snapshot()
                                              : QList<CVideoView*>();
        if (views.isEmpty())
            views = getViews();
        LOG_LINE << "views:" << views.size();
        ChangeSelected(selectedUid, selectedState);
        _cur_layout->RemoveAllVideos(false, findVideoWnd(selectedUid));
        floatWnd->setScreenIndex(screenNum);
        floatWnd->AddVideos(views);
        connectFloatStrip(true);
        UpdateOneByOneQuality();
        updateLecturWnd();
        floatWnd->getVideosBar()->SelcetVideo(selectedUid, selectedState);
        if (getVideoCount() > 1) {
            floatWnd->show();
            activateWindow();
        }
    } else {
        const QList<CVideoView*> views = floatWnd->getVideosBar()->getVideoList()->snapshot();
        LOG_LINE << "view size:" << views.size();
        floatWnd->hide();
        floatWnd->RemoveAllVideos(false);
        connectFloatStrip(false);
        _cur_layout->AddVideos(views);
        if (_is_center) {
            ChangeSelected(selectedUid, selectedState);
            _center_layout->getVideosBar()->SelcetVideo(selectedUid, selectedState);
            LOG_LINE << "end1";
        }
    }
    markLecturer();
    LOG_LINE << "end.";
}

void CVideoPage::showfloateOnly(bool show, int screenNum)
{
    _is_float = show;
    LOG_LINE << "begin.";
    CFloatVideos* floatWnd = getFloatVideos();
    if (show) {
        floatWnd->setScreenIndex(screenNum);
        floatWnd->AddVideos(getViews());
        connectFloatStrip(true);
        QString selectedUid;
        int selectedState = 0;
        ChangeSelected(selectedUid, selectedState);
        floatWnd->getVideosBar()->SelcetVideo(selectedUid, selectedState);
        updateLecturWnd();
        if (getVideoCount() > 1) {
            floatWnd->show();
            activateWindow();
        }
    } else {
        floatWnd->hide();
        floatWnd->RemoveAllVideos(false);
        connectFloatStrip(false);
    }
    LOG_LINE << "end.";
}

void CVideoPage::showFloatWnd(int, bool show)
{
    if (avcMode())
        return;
    RoomWindow* window = room();
    showfloatpage(show, window ? window->getCurrentScreenNum() : 0);
    _center_layout->getCenterView()->refreshRender();
}

void CVideoPage::updateUserName(const QString& userId, const QString&)
{
    const QString display = displayName(userId);
    if (CVideoView* tile = findVideoWnd(userId)) {
        tile->setUserName(display);
        tile->repaint();
    }
    if (!_is_center)
        return;
    QList<CVideoView*> large{_center_layout->getCenterView()};
    if (_is_float)
        large << _float_videos->getFirstView() << _float_videos->getSecondView();
    for (CVideoView* v : large)
        if (v->getUid() == userId) {
            v->setUserName(display);
            v->repaint();
        }
}

void CVideoPage::slot_pre_page()
{
    if (_cur_layout)
        _cur_layout->per_page();
}

void CVideoPage::slot_next_page()
{
    if (_cur_layout)
        _cur_layout->next_page();
}

void CVideoPage::slot_floatWndClose()
{
    LOG_LINE << "begin.";
    // The program ends, but through the room's frame closing as the user's own close would: it
    // asks the host how to leave, stops the recording, leaves the room, ends a local share with
    // its toolbar and tells the lobby. Quitting straight away would leave all that undone.
    // The frame closes once the float window's close event is over: leaving the room deletes
    // this page and the float window with it, which their own event handlers must not see.
    RoomWindow* window = room();
    QPointer<CWndManger> frame = window ? window->GetSelfMgr() : nullptr;
    QPointer<CFloatVideos> floatWnd = _float_videos;
    QTimer::singleShot(0, QCoreApplication::instance(), [frame, floatWnd] {
        if (frame && !frame->close()) {
            // The host chose to stay: the float window, closed meanwhile, comes back.
            if (floatWnd)
                floatWnd->show();
            return;
        }
        QCoreApplication::quit();
    });
}
