#pragma once
// A strip of small tiles with paging buttons at its ends: horizontal above the centre tile,
// vertical in the floating window.
#include <QBoxLayout>
#include <QPushButton>
#include <QWidget>

#include "CVideoView.h"

class CVideosBar : public QWidget
{
    Q_OBJECT
public:
    // The strip's direction: above the centre tile, or down the side of the floating window.
    static constexpr int kHorizontal = 0;
    static constexpr int kVertical = 1;

    CVideosBar(QWidget* parent, int orientation = kHorizontal);
    ~CVideosBar() override;

    void AddVideo(CVideoView* view);
    CVideoView* RemoveVideoDirectlyById(const QString& deviceId);
    void RemoveVideoDirectlyByDuplicateId(const QString& uid, QList<CVideoView*>* removed);
    CVideoView* RemoveVideoSelective(const QString& deviceId, const QString& uid);
    void RemoveAllVideos();
    void ReplaceVideoId(const QString& oldId, const QString& newId);
    void InsertVideo(CVideoView* view, int pos);
    CVideoView* SelcetVideo(const QString& uid, int state);
    void selectView(CVideoView* view, int state);
    void setSelfUid(const QString& uid) { m_selfUid = uid; }
    void selectOtherOfTwo();
    void selectPageFirst();
    void setFullStautsBar(bool full);
    int CurPageCount();
    bool isFrontBtnShown() const { return !m_frontBtn->isHidden(); }
    bool isBackBtnShown() const { return !m_backBtn->isHidden(); }
    void setTileWidth(int w) { m_tileWidth = w; }
    void setPageSize(int n) { m_pageSize = n; }
    int pageSize() const { return m_pageSize; }
    int pageOffset() const { return m_offset; }
    int pageStep() const { return m_step; }
    int Count() { return m_list.Count(); }
    CVideoList* getVideoList() { return &m_list; }
    int lastIndex();
    bool isIndexShown(int pos) const { return pos >= m_offset && pos < m_offset + m_pageSize; }
    QSize tileSize() const;
    CVideoView* currentView() const { return m_current; }

signals:
    void videoSelected(CVideoView* lastCenter, CVideoView* selectCenter, int st);
    void rightClicked(CVideoView* item);
    void sig_change_views_page();

public slots:
    void onVideoSelectedWarper(CVideoView* item);
    void onVideoSelected(CVideoView* item, int st);
    bool RightPage();
    bool LeftPage();
    void onRightClicked(CVideoView* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ConfigVideoView(CVideoView* view, int pos);
    void UnconfigVideoView(CVideoView* view);
    void videosShow();
    void updatePageBtns();
    // Shows the page that starts at tile offset, with the paging buttons that page needs, and
    // tells the wall the page changed. Returns true (the paging slots' answer).
    bool turnPage(int offset);
    void updateBackBtn();
    void updateFrontBtn();

    int m_tileWidth = 220;
    int m_tileHeight = 120;
    int m_orientation = kHorizontal;
    QBoxLayout* m_outerBox = nullptr;
    QBoxLayout* m_tileBox = nullptr;
    CVideoList m_list;
    CVideoView* m_current = nullptr;
    QPushButton* m_frontBtn = nullptr;
    QPushButton* m_backBtn = nullptr;
    int m_pageSize = 4;
    int m_offset = 0;
    int m_btnThickness = 34;
    int m_step = 2;
    QString m_selfUid;
};
