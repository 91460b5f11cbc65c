#pragma once
// One tile of the video wall: the render host with the participant's name, the muted-microphone
// tip, statistics labels and two small buttons over the picture; a dark card with the name
// while nothing is rendered. Showing and hiding the tile asks its video page to subscribe or
// drop the stream.
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QWidget>

#include "CVideoView_qt.h"

// View states a tile, a strip selection and the page's records carry.
enum E_VIDEO_STATUS {
    E_VIDEO_NORMAL = 0,
    E_VIDEO_LECTURE = 4,
    E_VIDEO_LOCKED = 5,
    E_VIDEO_FOCUS = 6,
    E_VIDEO_SHARED = 7,
};

class CVideoView : public QWidget
{
    Q_OBJECT
public:
    CVideoView(QWidget* ownerPage, unsigned char renderFlag = 0);
    ~CVideoView() override;

    // identity
    void setDeviceId(const QString& id) { m_deviceId = id; }
    QString getDeviceId() const { return m_deviceId; }
    void setUserId(const QString& id) { m_userId = id; }
    QString getUserId() const { return m_userId; }
    QString getUid() const { return m_userId; }
    void setUserName(const QString& name);
    QString getUserName() const { return m_userName; }
    QString describe() const;

    // flags
    void setRendering(bool on);
    const bool& isRendering() const { return m_rendering; }
    void setSelected(bool on);
    bool isSelected() const { return m_selected; }
    void setCenterMode(bool on);
    bool isCenterMode() const { return m_centerMode; }
    void setFixedSizeMode(bool on);
    bool isFixedSizeMode() const { return m_fixedSize; }
    void clearFlags();
    void setIsSelf(bool self) { m_self = self; }
    bool isSelf() const { return m_self; }
    void setStatus(int status) { m_status = status; }
    int getStatus() const { return m_status; }
    void setSubscribed(bool on) { m_subscribed = on; }
    const bool& isSubscribed() const { return m_subscribed; }
    void setKicked() { m_kicked = true; }
    bool isKicked() const { return m_kicked; }
    void setKeepSubscribed(bool on) { m_keepSubscribed = on; }
    bool isKeepSubscribed() const { return m_keepSubscribed; }
    void setMenuEnabled(bool on) { m_menuOnHover = on; }

    // labels and buttons
    void setNameText(const QString& text);
    void setAudioTipVisible(bool visible);
    void setStatsText(const QString& bitrate, const QString& size);
    void showStats(bool show);
    void setNameLabelOffset(int offset);
    void setLayoutMode(int centreButtonTop);
    // The centre button for the host, or on the user's own tile: a control that acts on the
    // tile's status (cancel the focus, back to the speaker).
    void setMenuMode(int status);
    // The centre button of another's focus tile for a participant who is not host: it says that
    // the tile is the focus video and is no control (he may not change the focus): it takes no
    // click, no keyboard focus, and a click there is the tile's.
    void setGuestMenuMode(int status);
    // Whether the centre button acts when clicked (false while it is the guest's mark only).
    bool centreButtonActs() const { return m_centerBtnActs; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QPushButton* centreButton() const { return m_centerBtn; }
    QPushButton* menuButton() const { return m_menuBtn; }

    // rendering
    vexo::ovk::IVideoRenderSink* getRender();
    vexo::ovk::IVideoRenderSink* getShareRender(unsigned char renderFlag);
    bool setRenderMode(int mode);
    void refreshRender();
    CVideoView_qt* renderWidget() const { return m_render; }

    // subscription through the owner page
    void subscribevideo();
    void unsubscirbevideo();

    bool hasHeightForWidth() const override { return m_fixedSize || QWidget::hasHeightForWidth(); }
    int heightForWidth(int w) const override { return m_fixedSize ? w : QWidget::heightForWidth(w); }

signals:
    void doubleClick(CVideoView* view);
    void click(CVideoView* view);
    void rightClick(CVideoView* view);
    void sig_status_selected(CVideoView* view);

public slots:
    void slot_menu_btn_clicked();
    void slot_video_select_mode();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void relayoutLabels(int w, int h);
    // The name, and the muted-microphone tip left of it, in the bottom-left corner of a tile h
    // pixels high, or raised above the room's toolbar by the name offset.
    void placeNameAtFoot(int h);
    void placeNameRaised(int h);
    // Makes the centre button a control, or a mark that the pointer and the keyboard pass by.
    void setCentreButtonActs(bool acts);
    bool avcMode() const;

    CVideoView_qt* m_render = nullptr;
    QLabel* m_audioTip = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_bitrateLabel = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QString m_deviceId;
    QString m_userId;
    QString m_userName;
    bool m_selected = false;
    bool m_rendering = false;
    int m_border = 2;
    QPushButton* m_menuBtn = nullptr;
    QPushButton* m_centerBtn = nullptr;
    bool m_self = false;
    QWidget* m_owner = nullptr;
    bool m_centerMode = false;
    bool m_fixedSize = false;
    int m_status = 0;
    bool m_menuOnHover = true;
    int m_nameOffset = 0;
    int m_centerBtnTop = 2;
    bool m_centerBtnActs = true;
    bool m_subscribed = false;
    unsigned char m_renderFlag = 0;
    bool m_kicked = false;
    bool m_keepSubscribed = false;
};

// Tile pointers of a grid page, strip or float window, guarded by their own lock. The list
// owns no tile.
class CVideoList
{
public:
    virtual ~CVideoList();

    void AppendVideo(CVideoView* view);
    void InsertVideo(int pos, CVideoView* view);
    bool Contains(CVideoView* view);
    void RemoveVideo(CVideoView* view);
    void RemoveFirst();
    void RemoveLast();
    void MoveVideo(CVideoView* view, int to);
    int Count();
    bool IsEmpty();
    CVideoView* GetVideo(int pos);
    CVideoView* First();
    CVideoView* Last();
    int IndexOf(CVideoView* view);
    CVideoView* FindVideoByUid(const QString& uid);
    CVideoView* TakeVideoById(const QString& deviceId, int* found = nullptr);
    CVideoView* TakeDuplicateVideo(const QString& deviceId, const QString& uid, int* found, CVideoView** candidate);
    CVideoView* RemoveVideoDirectlyByDuplicateId(const QString& uid, QList<CVideoView*>* removed, int* found = nullptr);
    bool ChangeVideoId(const QString& oldId, const QString& newId);
    void ClearAllVideos();
    void RefreshAllRender();
    QList<CVideoView*> snapshot();

private:
    QList<CVideoView*> m_list;  // guarded by m_mutex
    QMutex m_mutex;
};
