#pragma once
// The render host of a video tile. The engine hands I420 frames to the sink this widget gives
// out; the widget keeps the latest picture and paints it itself, so video shows on every
// windowing system Qt runs on (X11, offscreen) and a tile can be grabbed like any widget.
#include <QImage>
#include <QMutex>
#include <QWidget>

#include "ovkengine/ovk_render.h"

class CVideoView_qt : public QWidget
{
    Q_OBJECT
public:
    explicit CVideoView_qt(QWidget* parent = nullptr, int renderFlag = 0);
    ~CVideoView_qt() override;

    // The sink to attach to a stream; made on the first call and kept until DestroyRender.
    vexo::ovk::IVideoRenderSink* GetRender();
    // With another flag the old sink goes (whoever attached it must detach it first) and a new
    // one is made; with the same flag this is GetRender.
    vexo::ovk::IVideoRenderSink* RecreateRender(unsigned char renderFlag);
    // Scaling of the picture in the tile (setRenderMode's modes).
    enum RenderMode { kRenderFit = 0, kRenderFill = 1, kRenderStretch = 2 };
    // Scaling: fit (bars), fill (crop), stretch. False without a sink or for another mode.
    bool setRenderMode(int mode);
    void RefreshRender();
    void DestroyRender();

    int renderFlag() const { return m_renderFlag; }
    int renderMode() const { return m_mode; }
    // Frames drawn since the sink was made, and a copy of the latest picture (tests, statistics).
    quint64 framesReceived() const;
    QImage lastPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class FrameSink;
    friend class FrameSink;
    void takeFrame(const vexo::ovk::VideoFrame& frame);

    FrameSink* m_sink = nullptr;
    int m_renderFlag = 0;
    int m_mode = 0;
    mutable QMutex m_pictureMutex;   // frames may come from the engine's thread
    QImage m_picture;      // guarded by m_pictureMutex
    quint64 m_frames = 0;  // guarded by m_pictureMutex
};

// I420 to 32-bit RGB (BT.601, limited range) into a picture of the frame's size; false for a
// frame whose planes or strides do not fit its size.
bool convertI420ToImage(const vexo::ovk::VideoFrame& frame, QImage& out);
