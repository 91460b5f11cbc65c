/*
 * Creates, feeds and tears down the engine's render view inside a native child window. GetRender
 * builds the view and its stream on demand, RecreateRender replaces them for another flag, and
 * DestroyRender ends them. Paint and resize events act only on a view that exists.
 */
#include "CVideoView_qt.h"

#include <QMouseEvent>

using vexo::ovk::IVideoRenderSink;
using vexo::ovk::IVideoRenderView;

// The view's only stream fills the whole window.
static constexpr int kStream = 0;

CVideoView_qt::CVideoView_qt(QWidget* parent, int renderFlag) : QWidget(parent), m_renderFlag(renderFlag)
{
    // Only the engine's render view draws here: Qt paints nothing of the widget itself.
    setAttribute(Qt::WA_PaintOnScreen);
    setFocusPolicy(Qt::StrongFocus);
    show();
    setMouseTracking(true);
}

CVideoView_qt::~CVideoView_qt()
{
    DestroyRender();
}

IVideoRenderSink* CVideoView_qt::GetRender()
{
    // If the view was made but its stream failed, the view is kept and the next call tries only
    // the stream again.
    if (m_sink)
        return m_sink;
    if (!m_view) {
        // Asking for the window id gives the widget its native window.
        m_view = IVideoRenderView::CreateVideoRenderView(1, vexo::ovk::NativeWindow(winId()), false, m_renderFlag != 0);
        if (!m_view)
            return nullptr;
    }
    m_sink = m_view->addRenderStream(kStream, 0, kRenderStretch, 0.0f, 0.0f, 1.0f, 1.0f);
    if (m_sink) {
        m_sink->setEnabled(true);
        m_view->startRender(kStream);
    }
    return m_sink;
}

IVideoRenderSink* CVideoView_qt::RecreateRender(unsigned char renderFlag)
{
    if (int(renderFlag) == m_renderFlag)
        return GetRender();
    DestroyRender();
    m_renderFlag = renderFlag;
    return GetRender();
}

bool CVideoView_qt::setRenderMode(int mode)
{
    return m_view ? m_view->setRenderMode(kStream, mode) : false;
}

void CVideoView_qt::RefreshRender()
{
    if (m_view)
        m_view->refresh(true);
}

void CVideoView_qt::DestroyRender()
{
    if (!m_view)
        return;
    // The members are cleared first, so a paint or resize during the teardown finds no view to
    // refresh. The stream is stopped and removed before its view is destroyed.
    IVideoRenderView* view = m_view;
    m_view = nullptr;
    m_sink = nullptr;
    view->stopRender(kStream);
    view->removeRenderStream(kStream);
    IVideoRenderView::DestroyVideoRenderView(view);
}

// A null engine goes with WA_PaintOnScreen, which takes the widget out of Qt's own painting.
QPaintEngine* CVideoView_qt::paintEngine() const
{
    return nullptr;
}

void CVideoView_qt::paintEvent(QPaintEvent* event)
{
    event->ignore();
    RefreshRender();
}

void CVideoView_qt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->refresh(false);
}

void CVideoView_qt::mousePressEvent(QMouseEvent* event)
{
    // Ignored mouse events travel on to the tile, which turns them into its signals.
    event->ignore();
}

void CVideoView_qt::mouseReleaseEvent(QMouseEvent* event)
{
    event->ignore();
}

void CVideoView_qt::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
}
