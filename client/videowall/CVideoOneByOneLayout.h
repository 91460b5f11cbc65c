#pragma once
// The gallery: the tiles in grid pages of which one is shown at a time. New tiles go to the last
// page, a new page opens when the last one is full, removals pull tiles forward so that only
// the last page is ever short, and only the shown page's tiles keep their video subscribed.
// The layout owns neither the tiles nor the pages: both are children of the video page.
#include <QObject>
#include <QPointer>
#include <QStackedLayout>

#include "CVideoLayout.h"
#include "Clayoutpage.h"

class CVideoPage;

class CVideoOneByOneLayout : public QObject, public CVideoLayout
{
    Q_OBJECT
public:
    explicit CVideoOneByOneLayout(CVideoPage* ownerPage);
    ~CVideoOneByOneLayout() override;

    void AddVideo(CVideoView* view) override;
    CVideoView* RemoveVideoById(const QString& deviceId) override;
    CVideoView* RemoveVideoSelective(const QString& deviceId, const QString& uid) override;
    void ReplaceVideoId(const QString& oldId, const QString& newId) override;
    void RemoveUserVideos(const QString& uid, QList<CVideoView*>* removed) override;
    void RemoveAllVideos(bool full, CVideoView* kept) override;
    QLayout* getLayout() override { return m_stack; }
    void createLayout() override;
    void AddVideos(const QList<CVideoView*>& views) override;
    CVideoView* getCurrentView() override { return m_selected; }
    void selectVideo(CVideoView* view, int state) override;
    void changeViewWnd(CVideoView* view, int pos) override;

    // The shown page, or null without page stack.
    Clayoutpage* currentPage();
    Clayoutpage* pageAt(int index);
    int pageCount() const { return m_stack ? m_stack->count() : 0; }
    int currentIndex() const { return m_stack ? m_stack->currentIndex() : -1; }
    // The room's toolbar covers the foot of the pages by offset pixels (0 while it is hidden);
    // every page, and each page opened later, raises the names of its bottom row above it.
    void setToolbarOffset(int offset);
    // The tile of the user on the first page that has one, selected with the view state.
    CVideoView* selectById(const QString& uid, int state);
    void clearSelectedView() { m_selected = nullptr; }
    void UpdateLayoutPage(int index, int count, Clayoutpage* page, Clayoutpage* last);
    void UpdateLayoutPageEx(int index, int count, Clayoutpage* page, Clayoutpage* last, int removed);
    void updateCurPageVideoIsSub(int index, bool show);
    void notifyPageButtons(int current, int count);

signals:
    void videoRightClick(CVideoView* view);

public slots:
    void slot_right_page();
    void slot_left_page();
    void back_to_pre_page();
    void onVideoSelected(CVideoView* selected);
    void onvideoRightClick(CVideoView* selected);
    void next_page() override { slot_right_page(); }
    void per_page() override { slot_left_page(); }

private:
    Clayoutpage* newPage();
    // The page at the end of the stack when there are at least two, else null.
    Clayoutpage* trailingPage();
    void dropPage(Clayoutpage* page);
    // One step of re-packing: the trailing page gives its last tile to page; true when that
    // emptied and deleted the trailing page.
    bool pullFromLast(Clayoutpage* page, Clayoutpage*& last);

    CVideoView* m_selected = nullptr;
    QPointer<QStackedLayout> m_stack;
    CVideoPage* m_owner = nullptr;
    int m_toolbarOffset = 0;  // what the room's toolbar covers of the pages' foot
};
