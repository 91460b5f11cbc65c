/*
 * Declares an arrangement in which the strip holds the participants' tiles while the centre and
 * share views are the layout's own, created and deleted with it. The video page reaches all three
 * through the getters to connect their signals and attach renders.
 */
#pragma once
// The default arrangement of the wall: one large centre tile (or the shared screen) under a
// paged strip of the participants' tiles.
#include <QObject>
#include <QVBoxLayout>

#include "CVideoLayout.h"
#include "CVideosBar.h"

class CVideoOneCenterLayout : public QObject, public CVideoLayout
{
    Q_OBJECT
public:
    explicit CVideoOneCenterLayout(QWidget* ownerPage);
    ~CVideoOneCenterLayout() override;

    void AddVideo(CVideoView* view) override;
    CVideoView* RemoveVideoById(const QString& deviceId) override;
    CVideoView* RemoveVideoSelective(const QString& deviceId, const QString& uid) override;
    void ReplaceVideoId(const QString& oldId, const QString& newId) override;
    void RemoveUserVideos(const QString& uid, QList<CVideoView*>* removed) override;
    void RemoveAllVideos(bool full, CVideoView* kept) override;
    QLayout* getLayout() override { return m_box; }
    void createLayout() override;
    void AddVideos(const QList<CVideoView*>& views) override;
    // The current view here is the large centre view, not the strip tile of the same participant.
    CVideoView* getCurrentView() override { return m_center; }
    void selectVideo(CVideoView* view, int state) override;
    void next_page() override {}
    void per_page() override {}
    void changeViewWnd(CVideoView* view, int pos) override;

    CVideosBar* getVideosBar() { return m_bar; }
    CVideoView* getCenterView() { return m_center; }
    CVideoView* getShareView() { return m_share; }
    void showShare(bool show);
    void refreshAfterAdd();
    void refreshAfterRemove();

private:
    // Null before createLayout and after a full RemoveAllVideos; the widgets below live as long as
    // the layout object.
    QVBoxLayout* m_box = nullptr;
    CVideosBar* m_bar = nullptr;
    CVideoView* m_center = nullptr;
    CVideoView* m_share = nullptr;
    QWidget* m_owner = nullptr;
};
