#pragma once
// How the video page places its tiles, whatever the arrangement in use. Layouts hold tile
// pointers only; the video page owns the tiles.
#include <QList>
#include <QString>

class CVideoView;
class QLayout;

class CVideoLayout
{
public:
    virtual void AddVideo(CVideoView* view) = 0;
    virtual CVideoView* RemoveVideoById(const QString& deviceId) = 0;
    virtual CVideoView* RemoveVideoSelective(const QString& deviceId, const QString& uid) = 0;
    virtual void ReplaceVideoId(const QString& oldId, const QString& newId) = 0;
    virtual void RemoveUserVideos(const QString& uid, QList<CVideoView*>* removed) = 0;
    virtual void RemoveAllVideos(bool full, CVideoView* kept) = 0;
    virtual QLayout* getLayout() = 0;
    virtual void createLayout() = 0;
    virtual void AddVideos(const QList<CVideoView*>& views) = 0;
    virtual CVideoView* getCurrentView() = 0;
    virtual void selectVideo(CVideoView* view, int state) = 0;
    virtual void next_page() = 0;
    virtual void per_page() = 0;
    virtual void changeViewWnd(CVideoView* view, int pos) = 0;

protected:
    ~CVideoLayout() = default;
};
