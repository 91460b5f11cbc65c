#pragma once
// The render host of a video tile: a plain widget with a native window of its own, into which
// the engine's render view draws the stream attached to the sink this widget gives out. Qt paints
// nothing of the picture here; a paint or resize only asks the view to refresh.
#include <QWidget>

#include "ovkengine/ovk_render.h"

class CVideoView_qt : public QWidget
{
    Q_OBJECT
public:
    explicit CVideoView_qt(QWidget* parent = nullptr, int renderFlag = 0);
    ~CVideoView_qt() override;

    // The sink to attach to a stream: the render view is made on the native window at the first
    // call, with its one stream started; kept until DestroyRender.
    vexo::ovk::IVideoRenderSink* GetRender();
    // With another flag the view is torn down (whoever attached its sink must detach it first)
    // and made anew with that flag; with the same flag this is GetRender.
    vexo::ovk::IVideoRenderSink* RecreateRender(unsigned char renderFlag);
    // Scaling of the picture in the tile (the render view's modes).
    enum RenderMode { kRenderFit = 0, kRenderFill = 1, kRenderStretch = 2 };
    // The view's answer; false without a view.
    bool setRenderMode(int mode);
    void RefreshRender();
    void DestroyRender();

    int renderFlag() const { return m_renderFlag; }
    // The engine's view drawing into this widget, null before the first GetRender.
    vexo::ovk::IVideoRenderView* renderView() const { return m_view; }

    // None: Qt never draws on the widget itself, only the view does.
    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    vexo::ovk::IVideoRenderView* m_view = nullptr;
    vexo::ovk::IVideoRenderSink* m_sink = nullptr;
    int m_renderFlag = 0;
};
