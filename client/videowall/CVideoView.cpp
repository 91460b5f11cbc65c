/*
 * Builds a video tile from a render host with labels and buttons over it, and keeps lists of such
 * tiles behind a lock. A resize or a change of selection, tip or button position runs through
 * relayoutLabels, which places the children from the tile's size and the stored name offset.
 * Showing and hiding drive the stream: the two events call the owner page by method name, and the
 * flags for the user's own tile and for a kept subscription hold such calls back. setRendering
 * switches between the render host and the painted card. The list methods lock one by one, so a
 * sequence of calls is not atomic.
 */
#include "CVideoView.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "LogLine.h"

namespace {

// Where a name raised above the room's toolbar stands in a tile offset pixels of whose foot the
// toolbar lies over. Never above the tile's top: the tile cuts off what lies outside it, and in a
// short tile (a small room's gallery of four rows) the toolbar's height would put the name there.
int raisedNameTop(int tileHeight, int offset)
{
    // A tile 180 high with offset 40 gives 110; one 60 high gives -10, which becomes 0.
    return qMax(0, tileHeight - offset - 30);
}

}  // namespace

CVideoView::CVideoView(QWidget* ownerPage, unsigned char renderFlag)
    : QWidget(ownerPage), m_owner(ownerPage), m_renderFlag(renderFlag)
{
    // Made before the labels and buttons because Qt stacks siblings in order of creation: the
    // later children lie over the picture.
    m_render = new CVideoView_qt(this, renderFlag);
    m_audioTip = new QLabel(this);
    m_audioTip->setObjectName("video_audioTip");
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName("video_labname");
    m_bitrateLabel = new QLabel(this);
    m_bitrateLabel->setObjectName("video_bitstream");
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setObjectName("video_size_lab");

    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_nameLabel->setMargin(1);
    m_nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_nameLabel->setFixedHeight(20);
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->hide();

    for (QLabel* l : {m_bitrateLabel, m_sizeLabel}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setTextFormat(Qt::PlainText);
        l->setWindowFlags(l->windowFlags() | Qt::WindowStaysOnTopHint);
        l->hide();
    }
    m_bitrateLabel->setGeometry(2, 2, 50, 12);
    m_sizeLabel->setGeometry(2, 15, 30, 12);
    // The height is still the provisional one here; resizeEvent places the tip again once the tile
    // has its real size.
    m_audioTip->setGeometry(2, height() - 20, 20, 20);

    // The menu button and the audio tip get their pictures from the application's style sheet,
    // by their object names.
    m_menuBtn = new QPushButton(this);
    m_menuBtn->setObjectName("usermenu");
    m_menuBtn->hide();
    connect(m_menuBtn, &QPushButton::clicked, this, &CVideoView::slot_menu_btn_clicked);
    m_centerBtn = new QPushButton(this);
    m_centerBtn->setObjectName("center_wnd_btn");
    connect(m_centerBtn, &QPushButton::clicked, this, &CVideoView::slot_video_select_mode);
    m_centerBtn->hide();
    m_centerBtn->setAttribute(Qt::WA_TranslucentBackground);

    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The render host shows itself in its own constructor, so it is hidden again until
    // setRendering(true); until then the card painted by paintEvent is seen.
    m_render->hide();
}

CVideoView::~CVideoView()
{
    // Without an owner both subscription calls return at once, so the teardown below cannot reach
    // the page.
    m_owner = nullptr;
    delete m_bitrateLabel;
    delete m_audioTip;
    delete m_menuBtn;
    delete m_nameLabel;
    delete m_sizeLabel;
    delete m_centerBtn;
    delete m_render;
}

bool CVideoView::avcMode() const
{
    // Asked anew on each call, so a change of mode shows only when a name or button is next set or
    // the card is next painted.
    return CRoomProfile::Instance()->isAutoAvcMode();
}

void CVideoView::setUserName(const QString& name)
{
    // Changes the text only; whether the label is seen is decided by setNameText.
    m_userName = name;
    m_nameLabel->setText(name);
    m_nameLabel->adjustSize();
}

QString CVideoView::describe() const
{
    // Text for the log lines of the list and the strip.
    return "videoid:" + m_deviceId + ",userid:" + m_userId + ",name:" + m_userName;
}

// An empty text only hides the label. Any other text is shown only while a picture is rendered,
// since the card carries the name itself otherwise; in the mode reported by avcMode the label
// stays blank.
void CVideoView::setNameText(const QString& text)
{
    m_nameLabel->hide();
    if (text.isEmpty())
        return;
    if (m_centerMode) {
        QFont f("Times");
        f.setPixelSize(24);
        m_nameLabel->setFont(f);
        m_nameLabel->setFixedHeight(30);
    }
    m_nameLabel->setVisible(m_rendering);
    m_nameLabel->setText(avcMode() ? QString() : text);
    // The label's height is fixed, so only its width follows the text.
    m_nameLabel->adjustSize();
}

void CVideoView::setRendering(bool on)
{
    // Must be set before setNameText, which reads it to decide whether the label is visible.
    m_rendering = on;
    if (on) {
        setNameText(m_userName);
        m_render->show();
    } else {
        setNameText(QString());
        m_render->hide();
    }
    repaint();
}

// The frame turns green only for a selected tile whose status is E_VIDEO_LECTURE, so set the
// status first: setStatus itself repaints nothing.
void CVideoView::setSelected(bool on)
{
    if (m_selected == on)
        return;
    m_selected = on;
    relayoutLabels(width(), height());
    repaint();
}

// The larger name font is not applied here but by the next setNameText with a text that is not
// empty.
void CVideoView::setCenterMode(bool on)
{
    m_centerMode = on;
    setAudioTipVisible(false);
}

void CVideoView::setFixedSizeMode(bool on)
{
    // While this is set, heightForWidth answers with the width itself. Turning it on touches no
    // size: the caller sets the minimum and maximum.
    m_fixedSize = on;
    if (!on) {
        // Goes back to the constructor's limits and lifts the maximum that a strip sets equal to
        // the minimum; with that left in place the tile could not grow in its next layout.
        setMinimumSize(160, 90);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

// Resets the bare fields without a repaint or a new layout. The size limits stay as they are until
// setFixedSizeMode(false) is called, and a later setSelected(false) finds nothing to change.
void CVideoView::clearFlags()
{
    m_selected = false;
    m_centerMode = false;
    m_fixedSize = false;
}

void CVideoView::setAudioTipVisible(bool visible)
{
    m_audioTip->setVisible(visible);
    // The name starts right of the tip or at the tile's edge, so it has to move when the tip comes
    // or goes.
    relayoutLabels(width(), height());
}

void CVideoView::setStatsText(const QString& bitrate, const QString& size)
{
    // The two texts change only as a pair: if one is empty, the labels keep what they last showed.
    if (bitrate.isEmpty() || size.isEmpty())
        return;
    m_bitrateLabel->clear();
    m_bitrateLabel->setText(bitrate);
    m_bitrateLabel->adjustSize();
    m_sizeLabel->clear();
    m_sizeLabel->setText(size);
    m_sizeLabel->adjustSize();
    // New figures also bring the labels up, even after showStats(false).
    m_bitrateLabel->show();
    m_sizeLabel->show();
}

void CVideoView::showStats(bool show)
{
    m_bitrateLabel->setVisible(show);
    m_sizeLabel->setVisible(show);
    if (show)
        m_sizeLabel->raise();
}

void CVideoView::setNameLabelOffset(int offset)
{
    // Kept because later resizes place the name by it in relayoutLabels.
    m_nameOffset = offset;
    // Without the toolbar the name goes back to the tile's foot, where a resize puts it.
    if (offset > 0)
        placeNameRaised(height());
    else
        placeNameAtFoot(height());
}

// The argument is the centre button's top edge in pixels, used by the menu modes too.
void CVideoView::setLayoutMode(int centreButtonTop)
{
    m_centerBtnTop = centreButtonTop;
    relayoutLabels(width(), height());
}

void CVideoView::setCentreButtonActs(bool acts)
{
    m_centerBtnActs = acts;
    // With this attribute the pointer's events pass the button by and reach the tile below it.
    m_centerBtn->setAttribute(Qt::WA_TransparentForMouseEvents, !acts);
    m_centerBtn->setFocusPolicy(acts ? Qt::StrongFocus : Qt::NoFocus);
    // A new focus policy does not take away focus the button already has.
    if (!acts)
        m_centerBtn->clearFocus();
    // A mark does not look like a button: light words on a dark ground, without a frame.
    m_centerBtn->setStyleSheet(acts ? QString()
                                    : QStringLiteral("QPushButton#center_wnd_btn{border:none;border-radius:3px;"
                                                     "background:rgba(0,0,0,110);color:white;}"));
}

// The button is shown for the focus and locked states only, and for neither while avcMode holds.
// The locked text gets 135 pixels instead of 100, the same widths relayoutLabels uses.
void CVideoView::setMenuMode(int status)
{
    // An earlier setGuestMenuMode may have left the button as a mark, so it is made a control
    // again first.
    setCentreButtonActs(true);
    m_centerBtn->setText(QString());
    m_centerBtn->repaint();
    if (status == E_VIDEO_FOCUS && !avcMode()) {
        m_centerBtn->setText(getStringVar("ovk3.meeting.cancel_focus_video"));
        m_centerBtn->setGeometry(5, m_centerBtnTop, 100, 25);
        m_centerBtn->show();
    } else if (status == E_VIDEO_LOCKED && !avcMode()) {
        m_centerBtn->setText(getStringVar("ovk3.meeting.switch_to_speaker"));
        m_centerBtn->setGeometry(5, m_centerBtnTop, 135, 25);
        m_centerBtn->show();
    } else {
        m_centerBtn->hide();
    }
}

void CVideoView::setGuestMenuMode(int status)
{
    m_centerBtn->setText(QString());
    m_centerBtn->repaint();
    const bool avc = avcMode();
    if (status == E_VIDEO_FOCUS) {
        // Nothing a participant could do from here: the host sets and ends another's focus.
        setCentreButtonActs(false);
        m_centerBtn->setText(avc ? QString() : getStringVar("ovk3.meeting.set_focus_video"));
        m_centerBtn->setGeometry(5, m_centerBtnTop, 100, 25);
        if (!avc)
            m_centerBtn->show();
    }
    if (avc)
        m_centerBtn->hide();
}

vexo::ovk::IVideoRenderSink* CVideoView::getRender()
{
    return m_render ? m_render->GetRender() : nullptr;
}

// Another flag makes a new view, after which a sink given out earlier is no longer valid. Returns
// null if no sink could be made.
vexo::ovk::IVideoRenderSink* CVideoView::getShareRender(unsigned char renderFlag)
{
    if (!m_render)
        return nullptr;
    vexo::ovk::IVideoRenderSink* sink = m_render->RecreateRender(renderFlag);
    // A view kept because the flag is unchanged may still have a mode set through setRenderMode,
    // so stretching is set again.
    m_render->setRenderMode(CVideoView_qt::kRenderStretch);
    return sink;
}

bool CVideoView::setRenderMode(int mode)
{
    return m_render ? m_render->setRenderMode(mode) : false;
}

void CVideoView::refreshRender()
{
    if (m_render)
        m_render->RefreshRender();
}

// The owner page is reached by name: the screen-sharing page owns a tile too and has no such
// operations, and a tile must not depend on the page class that places it.
void CVideoView::subscribevideo()
{
    // The subscribed flag is not looked at, so each call asks the page anew. The flag is not
    // changed here either; it is set from outside through setSubscribed.
    if (!m_owner || m_deviceId.isEmpty() || m_self)
        return;
    // A direct connection runs the page's method before this returns. invokeMethod finds it only
    // if it is a slot or marked invokable; otherwise it returns false, which is ignored.
    QMetaObject::invokeMethod(m_owner, "ReSubVideo", Qt::DirectConnection, Q_ARG(QString, m_deviceId));
}

void CVideoView::unsubscirbevideo()
{
    // The keep flag lets a strip page its current tile out of sight without losing the stream.
    if (!m_owner || m_deviceId.isEmpty() || !m_subscribed || m_self || m_keepSubscribed)
        return;
    QMetaObject::invokeMethod(m_owner, "UnSubVideo", Qt::DirectConnection, Q_ARG(QString, m_deviceId));
}

void CVideoView::slot_menu_btn_clicked()
{
    emit rightClick(this);
}

void CVideoView::slot_video_select_mode()
{
    // A mark is no control, whatever clicked it.
    if (!m_centerBtnActs)
        return;
    emit sig_status_selected(this);
}

void CVideoView::placeNameAtFoot(int h)
{
    // At height 90 with a name 20 high, both the tip and the name start at 69.
    m_audioTip->move(2, h - 21);
    // isHidden tells whether the tip itself is hidden, not whether the tile is on screen, so the
    // place is right for a hidden tile too.
    m_nameLabel->move(m_audioTip->isHidden() ? 1 : 20, h - m_nameLabel->height() - 1);
}

void CVideoView::placeNameRaised(int h)
{
    // The muted-microphone tip goes up with the name: left at the foot, under the toolbar, a
    // muted participant would show no mark while the toolbar shows.
    const int top = raisedNameTop(h, m_nameOffset);
    m_audioTip->move(2, top);
    m_nameLabel->move(m_audioTip->isHidden() ? 2 : 20, top);
}

void CVideoView::relayoutLabels(int w, int h)
{
    // The picture is inset by the border so that the frame painted by the tile stays visible: a
    // tile of 160 by 90 with border 2 gives a picture of 156 by 86 at (2, 2).
    m_render->setGeometry(QRect(0, 0, w, h).adjusted(m_border, m_border, -m_border, -m_border));
    placeNameAtFoot(h);
    m_nameLabel->adjustSize();
    // A centre, or a gallery tile of the bottom row, whose foot lies under the room's toolbar
    // keeps its name above the toolbar.
    if (m_nameOffset > 0)
        placeNameRaised(h);
    // The button keeps to the top right corner; a width of 160 puts its left edge at 132. Each new
    // layout hides it until the pointer moves again.
    m_menuBtn->setGeometry(w - 28, 2, 26, 22);
    m_menuBtn->hide();
    m_centerBtn->setGeometry(15, m_centerBtnTop, m_status == E_VIDEO_LOCKED ? 135 : 100, 25);
}

void CVideoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    // While a picture is rendered the card is left out, since the render host covers that area.
    if (!m_rendering) {
        const QRect card(2, 2, w - 4, h - 4);
        p.fillRect(card, QColor(34, 34, 34));
        QFont f("Microsoft YaHei");
        f.setPointSize(m_centerMode ? 34 : 16);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(card, Qt::AlignCenter | Qt::TextWrapAnywhere, avcMode() ? QString() : m_userName);
    }
    if (!m_centerMode) {
        // Both conditions are needed for green: a tile selected in another state keeps the white
        // frame.
        QPen pen(m_selected && m_status == E_VIDEO_LECTURE ? Qt::green : Qt::white);
        pen.setWidth(m_border);
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::BevelJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, w, h);
    }
}

void CVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_audioTip->resize(18, 20);
    relayoutLabels(width(), height());
}

void CVideoView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Places the name again with the offset already stored.
    if (m_centerMode)
        setNameLabelOffset(m_nameOffset);
}

void CVideoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Paging a strip shows and hides its tiles, so the streams asked for follow the visible page.
    subscribevideo();
}

void CVideoView::hideEvent(QHideEvent* event)
{
    unsubscirbevideo();
    QWidget::hideEvent(event);
}

void CVideoView::mousePressEvent(QMouseEvent* event)
{
    // An ignored press goes on to the parent widget; in a strip, CVideosBar accepts it.
    event->ignore();
}

// Releases over the picture arrive here too, because the render host ignores its mouse events and
// Qt hands them to the parent with the position translated. A release outside the tile, after a
// drag, counts as no click.
void CVideoView::mouseReleaseEvent(QMouseEvent* event)
{
    // Puts the button and the name back on top of the other children.
    m_centerBtn->raise();
    m_nameLabel->raise();
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit click(this);
    // A right click opens the tile's menu, as its menu button does.
    if (event->button() == Qt::RightButton && rect().contains(event->pos()))
        emit rightClick(this);
    event->accept();
}

// Qt sends a press and release before the double click and another release after it, so listeners
// also get click around this signal.
void CVideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
    emit doubleClick(this);
}

void CVideoView::enterEvent(QEvent*)
{
    if (m_menuOnHover && !m_centerMode)
        m_menuBtn->show();
}

void CVideoView::mouseMoveEvent(QMouseEvent*)
{
    if (m_menuBtn->isHidden() && !m_centerMode)
        m_menuBtn->show();
}

void CVideoView::leaveEvent(QEvent*)
{
    // Moving onto the menu button is no leave of the tile, as the button is its child, so it stays
    // up to be clicked.
    m_menuBtn->hide();
}

// ---- CVideoList ------------------------------------------------------------------------------

CVideoList::~CVideoList()
{
    // Drops the pointers only; the tiles live on.
    ClearAllVideos();
}

// Neither null nor a tile already listed is refused here; the strip checks both before it appends.
void CVideoList::AppendVideo(CVideoView* view)
{
    // The mutex is not recursive: a method holding it must not call another locking method of the
    // same list, or it would wait for itself.
    QMutexLocker lock(&m_mutex);
    m_list.append(view);
}

void CVideoList::InsertVideo(int pos, CVideoView* view)
{
    QMutexLocker lock(&m_mutex);
    // A position out of range is clamped: in a list of three, 9 appends and -1 puts the tile
    // first.
    m_list.insert(qBound(0, pos, m_list.size()), view);
}

bool CVideoList::Contains(CVideoView* view)
{
    QMutexLocker lock(&m_mutex);
    return m_list.contains(view);
}

void CVideoList::RemoveVideo(CVideoView* view)
{
    QMutexLocker lock(&m_mutex);
    m_list.removeOne(view);
}

void CVideoList::RemoveFirst()
{
    QMutexLocker lock(&m_mutex);
    if (!m_list.isEmpty())
        m_list.removeFirst();
}

void CVideoList::RemoveLast()
{
    QMutexLocker lock(&m_mutex);
    if (!m_list.isEmpty())
        m_list.removeLast();
}

// The target is the index after the move: A moved to 2 in A, B, C gives B, C, A. A null or
// unlisted tile or an index out of range changes nothing.
void CVideoList::MoveVideo(CVideoView* view, int to)
{
    QMutexLocker lock(&m_mutex);
    if (!view || to < 0 || to >= m_list.size())
        return;
    const int from = m_list.indexOf(view);
    if (from >= 0)
        m_list.move(from, to);
}

int CVideoList::Count()
{
    QMutexLocker lock(&m_mutex);
    return m_list.size();
}

bool CVideoList::IsEmpty()
{
    QMutexLocker lock(&m_mutex);
    return m_list.isEmpty();
}

// Null for a position out of range, which a caller may meet if the list shrinks after its Count.
CVideoView* CVideoList::GetVideo(int pos)
{
    QMutexLocker lock(&m_mutex);
    return pos >= 0 && pos < m_list.size() ? m_list.at(pos) : nullptr;
}

CVideoView* CVideoList::First()
{
    QMutexLocker lock(&m_mutex);
    return m_list.isEmpty() ? nullptr : m_list.first();
}

CVideoView* CVideoList::Last()
{
    QMutexLocker lock(&m_mutex);
    return m_list.isEmpty() ? nullptr : m_list.last();
}

int CVideoList::IndexOf(CVideoView* view)
{
    QMutexLocker lock(&m_mutex);
    return m_list.indexOf(view);
}

// The first match in list order wins when a user has several tiles.
CVideoView* CVideoList::FindVideoByUid(const QString& uid)
{
    QMutexLocker lock(&m_mutex);
    for (CVideoView* v : m_list)
        if (v && v->getUid() == uid)
            return v;
    return nullptr;
}

// A kicked tile is returned but stays in the list, so a result does not prove it was removed. The
// counter is added to, not set, so the caller must start it at zero.
CVideoView* CVideoList::TakeVideoById(const QString& deviceId, int* found)
{
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_list.size(); ++i) {
        CVideoView* v = m_list.at(i);
        if (v && v->getDeviceId() == deviceId) {
            if (found)
                ++*found;
            if (!v->isKicked())
                m_list.removeAt(i);
            return v;
        }
    }
    return nullptr;
}

// Takes the device's tile if it belongs to another user, or if this user has more than one tile.
// With tiles (d1, u1) and (d2, u1), asking for d1 and u1 takes the first; with (d1, u1) alone
// nothing is taken and the tile is only reported as candidate.
CVideoView* CVideoList::TakeDuplicateVideo(const QString& deviceId, const QString& uid, int* found,
                                           CVideoView** candidate)
{
    QMutexLocker lock(&m_mutex);
    CVideoView* cand = nullptr;
    int sameUser = 0;
    for (int i = 0; i < m_list.size(); ++i) {
        CVideoView* v = m_list.at(i);
        if (!v)
            continue;
        if (v->getDeviceId() == deviceId) {
            if (found)
                ++*found;
            cand = v;
            if (v->getUid() != uid) {
                // Removing inside the loop is harmless because the method returns before the index
                // is used again.
                m_list.removeAt(i);
                if (candidate)
                    *candidate = v;
                return v;
            }
        }
        if (v->getUid() == uid)
            ++sameUser;
    }
    // Written on this path even when nothing matched, so the caller then gets null.
    if (candidate)
        *candidate = cand;
    if (cand && sameUser > 1) {
        m_list.removeOne(cand);
        return cand;
    }
    return nullptr;
}

// Takes out every tile of the user and hands them over through the removed list; the return value
// is only the last of them, or null.
CVideoView* CVideoList::RemoveVideoDirectlyByDuplicateId(const QString& uid, QList<CVideoView*>* removed, int* found)
{
    QMutexLocker lock(&m_mutex);
    CVideoView* last = nullptr;
    for (int i = 0; i < m_list.size();) {
        CVideoView* v = m_list.at(i);
        if (v && v->getUid() == uid) {
            // The next tile moves into this index, so the index advances only when nothing was
            // removed.
            m_list.removeAt(i);
            if (removed)
                removed->append(v);
            if (found)
                ++*found;
            LOG_LINE_FN << "item :" << v->describe();
            last = v;
        } else {
            ++i;
        }
    }
    return last;
}

// Renames the first tile with the old id and stops. Only the tile's id changes; no subscription is
// asked for or dropped.
bool CVideoList::ChangeVideoId(const QString& oldId, const QString& newId)
{
    QMutexLocker lock(&m_mutex);
    for (CVideoView* v : m_list)
        if (v && v->getDeviceId() == oldId) {
            v->setDeviceId(newId);
            return true;
        }
    return false;
}

void CVideoList::ClearAllVideos()
{
    QMutexLocker lock(&m_mutex);
    m_list.clear();
}

void CVideoList::RefreshAllRender()
{
    // Works on a copy so that the lock is not held while the tiles refresh.
    QList<CVideoView*> copy = snapshot();
    for (CVideoView* v : copy)
        if (v && !v->isHidden())
            v->refreshRender();
}

QList<CVideoView*> CVideoList::snapshot()
{
    QMutexLocker lock(&m_mutex);
    // QList shares its data until one side changes it, so the copy is cheap and later changes to
    // the list do not reach it.
    return m_list;
}
