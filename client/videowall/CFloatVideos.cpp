/*
 * Builds and drives a frameless window, always on top, that shows the room's video in one of four
 * modes: a speaker label, one small tile, a vertical strip of tiles or one large tile. A mode
 * button's toggled signal runs a slot that calls enterMode, sizes the window and turns the stack
 * to its page. Tiles in the strip are borrowed: they go into m_bar and come back through giveBack
 * under m_owner. slot_resize_self refits the strip and keeps its size in m_stripSize, which the
 * small and strip modes read when entered.
 */
#include "CFloatVideos.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppUtils.h"
#include "LogLine.h"

namespace {
const char kSpeakerPrefix[] = "说话者:";
// The label mode's window and the speaker label in it, for a short name.
constexpr int kLabelModeWidth = 228;
constexpr int kLabelModeHeight = 60;
constexpr int kLabelLeft = 6;
// The least width of the label, wider than the window in label mode; the window cuts off what it
// does not cover.
constexpr int kLabelWidth = 391;
constexpr int kLabelHeight = 30;

QVBoxLayout* pageBox(QWidget* page)
{
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    return box;
}
}  // namespace

// The window has no Qt parent, so deleting owner does not by itself delete it; owner is kept as
// the parent that borrowed tiles return to.
CFloatVideos::CFloatVideos(QWidget* owner) : QWidget(nullptr), m_owner(owner)
{
    setObjectName("floatWidget");
    resize(228, 206);
    setMinimumSize(0, 60);
    auto* vlayout = new QVBoxLayout(this);
    vlayout->setObjectName("vlayout");
    vlayout->setSpacing(0);
    vlayout->setContentsMargins(0, 0, 0, 0);

    auto* buttons = new QWidget(this);
    buttons->setObjectName("widget_btn");
    buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttons->setMinimumHeight(28);
    buttons->setMaximumHeight(28);
    buttons->setBaseSize(0, 28);
    // The position in these arrays is also the button's index, the stack page and the Page value.
    // The arrays, the order of addWidget below and the enum must change together.
    const char* names[4] = {"toolButton_hide", "toolButton_mini", "toolButton_muti", "toolButton_max"};
    // The buttons carry no words ("..."): a picture and a tip say what each mode is.
    const char* pictures[4] = {"toolbar/float_hide.png", "toolbar/float_mini.png", "toolbar/float_muti.png",
                               "toolbar/float_max.png"};
    const char* tips[4] = {"隐藏视频", "单个小画面", "多个画面", "单个大画面"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(buttons);
        b->setObjectName(names[i]);
        b->setGeometry(30 * i, 0, 25, 20);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCheckable(true);
        // enterMode keeps one button checked, with signals blocked, so Qt's own exclusive handling
        // stays off.
        b->setAutoExclusive(false);
        b->setText("...");
        b->setIcon(imageIcon(pictures[i]));
        b->setIconSize(QSize(16, 16));
        b->setToolTip(QString::fromUtf8(tips[i]));
        m_buttons[i] = b;
    }
    vlayout->addWidget(buttons);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName("stackedWidget");
    auto* pageHide = new QWidget(m_stack);
    pageHide->setObjectName("page_hide");
    m_label = new QLabel(QString::fromUtf8(kSpeakerPrefix), pageHide);
    m_label->setObjectName("label_hide");
    // The speaker's name is his own choice: shown as typed, never laid out as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setGeometry(kLabelLeft, 0, kLabelWidth, kLabelHeight);
    auto* pageMini = new QWidget(m_stack);
    pageMini->setObjectName("page_mini");
    auto* pageMuti = new QWidget(m_stack);
    pageMuti->setObjectName("page_muti");
    auto* pageMax = new QWidget(m_stack);
    pageMax->setObjectName("page_max");
    for (QWidget* p : {pageHide, pageMini, pageMuti, pageMax})
        m_stack->addWidget(p);
    vlayout->addWidget(m_stack);

    m_mini = new CVideoView(owner);
    m_max = new CVideoView(owner);
    for (CVideoView* v : {m_mini, m_max})
        v->setMenuEnabled(false);
    // Adding a tile to the layout moves it from owner to the page, which makes it a child inside
    // this window.
    pageBox(pageMini)->addWidget(m_mini);
    pageBox(pageMax)->addWidget(m_max);
    m_bar = new CVideosBar(pageMuti, CVideosBar::kVertical);
    m_bar->setPageSize(4);
    m_bar->setTileWidth(220);
    pageBox(pageMuti)->addWidget(m_bar);

    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QString::fromUtf8("会议视频"));
    const QPoint place = defaultPlace();
    setGeometry(place.x(), place.y(), 160, 200);
    // Checked before the signals are connected, so slot_min_wnd does not run: the page is chosen
    // without a resize or a subscription.
    m_buttons[kMiniPage]->setChecked(true);
    m_stack->setCurrentIndex(kMiniPage);
    connect(m_buttons[kLabelPage], &QToolButton::toggled, this, &CFloatVideos::slot_hide_wnd);
    connect(m_buttons[kMiniPage], &QToolButton::toggled, this, &CFloatVideos::slot_min_wnd);
    connect(m_buttons[kStripPage], &QToolButton::toggled, this, &CFloatVideos::slot_muti_wnd);
    connect(m_buttons[kMaxPage], &QToolButton::toggled, this, &CFloatVideos::slot_max_wnd);
    connect(m_bar, &CVideosBar::sig_change_views_page, this, &CFloatVideos::slot_resize_self);
    QWidget::hide();
}

CFloatVideos::~CFloatVideos()
{
    m_dragging = false;
    // Borrowed tiles go back to m_owner first: one still parented inside this window would be
    // destroyed with it.
    RemoveAllVideos(true);
    LOG_LINE << "CFloatVideos::~CFloatVideos";
    // The single tiles were made with the video page as parent; they go with this window.
    delete m_max;
    delete m_mini;
}

QRect CFloatVideos::screenGeometry() const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return QRect(0, 0, 1280, 720);
    // A stored index past the end, as after a screen was unplugged, falls back to the first
    // screen.
    return screens.value(m_screen, screens.first())->geometry();
}

QPoint CFloatVideos::defaultPlace() const
{
    const QRect g = screenGeometry();
    // The top left corner for a window near the screen's right edge. On the 1280 wide fallback
    // screen x is 1200 - kTilePitch.
    return QPoint(g.x() + g.width() - kTilePitch - 80, g.y() + kTilePitch);
}

void CFloatVideos::AddVideo(CVideoView* view)
{
    if (!view || view->getUid().isEmpty())
        return;
    m_bar->AddVideo(view);
    slot_resize_self();
}

void CFloatVideos::AddVideos(const QList<CVideoView*>& views)
{
    m_bar->setTileWidth(220);
    for (CVideoView* v : views)
        AddVideo(v);
}

void CFloatVideos::InsertVideo(CVideoView* view, int index)
{
    if (!view || view->getUid().isEmpty())
        return;
    m_bar->InsertVideo(view, index);
}

CVideoView* CFloatVideos::RemoveVideoDirectlyById(const QString& id)
{
    CVideoView* v = giveBack(m_bar->RemoveVideoDirectlyById(id));
    slot_resize_self();
    return v;
}

CVideoView* CFloatVideos::RemoveVideoSelective(const QString& id, const QString& duplicateId)
{
    CVideoView* v = giveBack(m_bar->RemoveVideoSelective(id, duplicateId));
    slot_resize_self();
    return v;
}

void CFloatVideos::RemoveVideoDirectlyByDuplicateId(const QString& duplicateId, QList<CVideoView*>* removed)
{
    // Collected in a local list, so the tiles are given back even when the caller passes null. The
    // caller's list is appended to, not replaced.
    QList<CVideoView*> taken;
    m_bar->RemoveVideoDirectlyByDuplicateId(duplicateId, &taken);
    for (CVideoView* v : taken)
        giveBack(v);
    if (removed)
        removed->append(taken);
    slot_resize_self();
}

void CFloatVideos::ReplaceVideoId(const QString& oldId, const QString& newId)
{
    m_bar->ReplaceVideoId(oldId, newId);
}

void CFloatVideos::RemoveAllVideos(bool)
{
    // Listed before the bar is emptied, because its RemoveAllVideos returns nothing to give back.
    const QList<CVideoView*> tiles = m_bar->getVideoList()->snapshot();
    m_bar->RemoveAllVideos();
    for (CVideoView* v : tiles)
        giveBack(v);
}

// Null passes through, so the removers can hand over a failed lookup unchecked. A tile already
// under m_owner is left as it is, shown or hidden.
CVideoView* CFloatVideos::giveBack(CVideoView* view)
{
    if (view && view->parentWidget() != m_owner) {
        view->setParent(m_owner);
        view->hide();
    }
    return view;
}

void CFloatVideos::setScreenIndex(int n)
{
    if (n >= 0 && n < QGuiApplication::screens().size()) {
        // show() compares the two indexes and moves the window when they differ. Setting the same
        // index twice makes them equal, and the window then stays where the user dragged it.
        m_prevScreen = m_screen;
        m_screen = n;
    } else {
        m_screen = 0;
    }
}

void CFloatVideos::setSpeaker(const QString& name)
{
    m_label->setText(QString::fromUtf8(kSpeakerPrefix) + name);
    fitSpeakerLabel();
}

void CFloatVideos::fitSpeakerLabel()
{
    // The style sheet gives the label its font.
    m_label->ensurePolished();
    const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2;
    m_label->setGeometry(kLabelLeft, 0, qMax(kLabelWidth, textWidth), kLabelHeight);
    // In the other modes only the label changes; slot_hide_wnd calls this again to size the
    // window.
    if (!m_buttons[kLabelPage]->isChecked())
        return;
    // A text width of 300 gives 6 + 300 + 6 = 312; one of 100 gives 112, so the window stays at
    // 228.
    int width = qMax(kLabelModeWidth, kLabelLeft + textWidth + kLabelLeft);
    const QRect screen = screenGeometry();
    if (screen.width() > 0)
        width = qMin(width, screen.width());
    if (width == this->width())
        return;
    resize(width, height());
    // A window near the screen's right edge grows to the left, as the large mode does.
    if (screen.width() > 0 && geometry().right() > screen.right())
        move(screen.right() - width + 1, y());
}

QString CFloatVideos::speakerText() const
{
    return m_label->text();
}

// QWidget::show is not virtual, so these checks run only for calls made through CFloatVideos.
// Exactly one tile in the strip leaves the window unshown; an empty strip does not.
void CFloatVideos::show()
{
    if (m_bar->Count() == 1)
        return;
    if (m_prevScreen != m_screen || !m_placed) {
        m_placed = true;
        move(defaultPlace());
    }
    // The default place may put a wide large mode past the screen's right edge; entering the mode
    // again pulls it back.
    if (m_stack->currentIndex() == kMaxPage)
        slot_max_wnd(true);
    QWidget::show();
}

void CFloatVideos::hide()
{
    QWidget::hide();
}

void CFloatVideos::enterMode(Page page)
{
    for (int i = 0; i < 4; ++i) {
        // Without the block, setChecked would emit toggled and run the mode slots again from
        // inside a switch.
        QSignalBlocker block(m_buttons[i]);
        m_buttons[i]->setChecked(i == page);
        if (i != page)
            m_stack->widget(i)->hide();
    }
}

void CFloatVideos::slot_hide_wnd(bool on)
{
    // The button going off needs no work: the slot of the one going on does the whole switch.
    if (!on)
        return;
    enterMode(kLabelPage);
    m_stack->widget(kLabelPage)->show();
    resize(kLabelModeWidth, kLabelModeHeight);
    // Needs the button checked by enterMode and the height set by the resize above, which it keeps
    // while it widens the window.
    fitSpeakerLabel();
    m_stack->setCurrentIndex(kLabelPage);
    m_mini->unsubscirbevideo();
    m_max->unsubscirbevideo();
}

void CFloatVideos::slot_min_wnd(bool on)
{
    if (!on)
        return;
    enterMode(kMiniPage);
    // An unset QSize is -1 wide, so 228 is used until a strip size is stored.
    resize(m_stripSize.width() > 0 ? m_stripSize.width() : 228, 206);
    m_mini->refreshRender();
    m_stack->setCurrentIndex(kMiniPage);
    m_mini->subscribevideo();
    m_max->unsubscirbevideo();
}

void CFloatVideos::slot_muti_wnd(bool on)
{
    if (!on)
        return;
    enterMode(kStripPage);
    if (m_stripSize.isValid() && !m_stripSize.isEmpty())
        resize(m_stripSize);
    m_stack->setCurrentIndex(kStripPage);
    m_bar->getVideoList()->RefreshAllRender();
}

void CFloatVideos::slot_max_wnd(bool on)
{
    if (!on)
        return;
    enterMode(kMaxPage);
    resize(m_largeSize);
    const QRect g = screenGeometry();
    // QRect::right() is x + width - 1, hence the + 1 below: on a 1920 wide screen starting at 0, a
    // 640 wide window moves to 1280 and ends at 1919.
    if (geometry().right() > g.right())
        move(g.right() - width() + 1, y());
    m_max->refreshRender();
    m_stack->setCurrentIndex(kMaxPage);
    m_max->subscribevideo();
    m_mini->unsubscirbevideo();
}

void CFloatVideos::slot_resize_self()
{
    const int n = m_bar->CurPageCount();
    // The 4 is the page size set in the constructor. With 5 tiles and 3 on the current page, the
    // bar is asked to page back, and sizing waits for a later call, such as one from
    // sig_change_views_page.
    if (n < 4 && m_bar->Count() > n) {
        m_bar->LeftPage();
        return;
    }
    int h = n * kTilePitch + 40;
    if (m_bar->isFrontBtnShown())
        h += 34;
    if (m_bar->isBackBtnShown())
        h += 34;
    if (h > 0 && h != height()) {
        QRect r = geometry();
        r.setBottom(r.top() + h);
        // Stored while another mode shows too, for slot_muti_wnd to apply on entry; resizing at
        // once would change the mode on screen.
        m_stripSize = QSize(228, r.height());
        if (m_stack->currentIndex() == kStripPage)
            setGeometry(r);
    }
}

void CFloatVideos::mousePressEvent(QMouseEvent* event)
{
    // Qt's default double click handler calls mousePressEvent, so the second click arrives here
    // too and must not start a drag.
    if (event->type() == QEvent::MouseButtonDblClick)
        return;
    m_dragging = true;
    // The grab point within the window. Pressed at 500,300 with the window at 450,280 it is 50,20;
    // a move to 510,300 puts the window at 460,280.
    m_pressPos = event->globalPos() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void CFloatVideos::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void CFloatVideos::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - m_pressPos);
    QWidget::mouseMoveEvent(event);
}

void CFloatVideos::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape ends here and is not passed to the base class; the window keeps its mode and
        // leaves the reaction to the signal's receiver.
        emit sig_esc_key_press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CFloatVideos::showEvent(QShowEvent* event)
{
    // Stays-on-top alone does not lift it over the room in full screen, which the window manager
    // stacks above every window but the room's own: the room's window owns it.
    keepOverOwnerWindow(this, m_owner);
    QWidget::showEvent(event);
}

void CFloatVideos::closeEvent(QCloseEvent* event)
{
    // Closing a window that is already hidden sends no signal.
    if (isVisible()) {
        LOG_LINE << "float videos close, application will quit";
        emit sig_floatWnd_closed();
    }
    QWidget::closeEvent(event);
}
