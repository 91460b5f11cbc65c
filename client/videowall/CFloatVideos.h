#pragma once
// The small always-on-top window that keeps the meeting's videos in view while the room window
// is in full screen or the local screen is shared: a speaker label, one tile, a vertical strip
// of tiles or one large tile, chosen by four buttons on its top row. The video page fills and
// empties its strip; the tiles stay the page's.
#include <QPoint>
#include <QSize>
#include <QStackedWidget>
#include <QWidget>

#include "CVideosBar.h"

class QLabel;
class QToolButton;

class CFloatVideos : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTilePitch = 160;

    explicit CFloatVideos(QWidget* owner);
    ~CFloatVideos() override;

    void AddVideo(CVideoView* view);
    void AddVideos(const QList<CVideoView*>& views);
    void InsertVideo(CVideoView* view, int index);
    CVideoView* RemoveVideoDirectlyById(const QString& id);
    CVideoView* RemoveVideoSelective(const QString& id, const QString& duplicateId);
    void RemoveVideoDirectlyByDuplicateId(const QString& duplicateId, QList<CVideoView*>* removed);
    void ReplaceVideoId(const QString& oldId, const QString& newId);
    void RemoveAllVideos(bool full);
    // n below the desktop's screen count becomes the current screen; otherwise screen 0.
    void setScreenIndex(int n);
    int screenIndex() const { return m_screen; }
    void setSpeaker(const QString& name);
    QString speakerText() const;

    CVideosBar* getVideosBar() { return m_bar; }
    CVideoView* getMiniView() { return m_mini; }
    CVideoView* getMaxView() { return m_max; }
    CVideoView* getFirstView() { return m_mini; }
    CVideoView* getSecondView() { return m_max; }
    QStackedWidget* getStack() { return m_stack; }
    QToolButton* modeButton(int page) const { return m_buttons[page]; }
    QSize stripSize() const { return m_stripSize; }

signals:
    void sig_esc_key_press();
    void sig_floatWnd_closed();

public slots:
    void slot_hide_wnd(bool on);
    void slot_min_wnd(bool on);
    void slot_muti_wnd(bool on);
    void slot_max_wnd(bool on);
    void slot_resize_self();
    void show();
    void hide();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Every showing, by show() or setVisible(), tells the window manager the room owns the window.
    void showEvent(QShowEvent* event) override;

private:
    enum Page { kLabelPage = 0, kMiniPage = 1, kStripPage = 2, kMaxPage = 3 };
    QRect screenGeometry() const;
    QPoint defaultPlace() const;
    // Checks the mode's button, unchecks the others and shows only the mode's page.
    void enterMode(Page page);
    // The speaker label takes the width of its whole text; in the label mode the window too.
    void fitSpeakerLabel();
    // Tiles that leave the strip go back to the video page, not into this window.
    CVideoView* giveBack(CVideoView* view);

    QWidget* m_owner = nullptr;
    bool m_dragging = false;
    QPoint m_pressPos;
    CVideosBar* m_bar = nullptr;
    int m_screen = 0;
    int m_prevScreen = 0;
    bool m_placed = false;
    CVideoView* m_mini = nullptr;
    CVideoView* m_max = nullptr;
    QSize m_stripSize;
    QSize m_largeSize{400, 256};
    QStackedWidget* m_stack = nullptr;
    QLabel* m_label = nullptr;
    QToolButton* m_buttons[4] = {};
};
