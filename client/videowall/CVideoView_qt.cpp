#include "CVideoView_qt.h"

#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <algorithm>


using vexo::ovk::IVideoRenderSink;
using vexo::ovk::VideoFrame;

namespace {
inline uchar clampByte(int v)
{
    return uchar(v < 0 ? 0 : (v > 255 ? 255 : v));
}
}  // namespace

bool convertI420ToImage(const VideoFrame& f, QImage& out)
{
    if (f.width <= 0 || f.height <= 0 || f.width > 7680 || f.height > 4320 || !f.y || !f.u || !f.v)
        return false;
    const int cw = (f.width + 1) / 2;
    if (f.strideY < f.width || f.strideU < cw || f.strideV < cw)
        return false;
    if (out.width() != f.width || out.height() != f.height || out.format() != QImage::Format_RGB32)
        out = QImage(f.width, f.height, QImage::Format_RGB32);
    for (int row = 0; row < f.height; ++row) {
        const vexo::uint8* y = f.y + size_t(row) * f.strideY;
        const vexo::uint8* u = f.u + size_t(row / 2) * f.strideU;
        const vexo::uint8* v = f.v + size_t(row / 2) * f.strideV;
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < f.width; ++col) {
            const int c = 298 * (int(y[col]) - 16);
            const int d = int(u[col / 2]) - 128;
            const int e = int(v[col / 2]) - 128;
            dst[col] = qRgb(clampByte((c + 409 * e + 128) >> 8), clampByte((c - 100 * d - 208 * e + 128) >> 8),
                            clampByte((c + 516 * d + 128) >> 8));
        }
    }
    return true;
}

class CVideoView_qt::FrameSink : public IVideoRenderSink
{
public:
    explicit FrameSink(CVideoView_qt* host) : m_host(host) {}
    vexo::int32 renderFrame(const VideoFrame& frame) override
    {
        if (!m_enabled)
            return 0;
        m_host->takeFrame(frame);
        return 0;
    }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    CVideoView_qt* m_host;
    bool m_enabled = false;
};

CVideoView_qt::CVideoView_qt(QWidget* parent, int renderFlag) : QWidget(parent), m_renderFlag(renderFlag)
{
    // The render flag asks for a picture that fills the area rather than fitting into it.
    m_mode = renderFlag ? kRenderFill : kRenderFit;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    show();
}

CVideoView_qt::~CVideoView_qt()
{
    DestroyRender();
}

IVideoRenderSink* CVideoView_qt::GetRender()
{
    if (!m_sink) {
        m_sink = new FrameSink(this);
        m_sink->setEnabled(true);
    }
    return m_sink;
}

IVideoRenderSink* CVideoView_qt::RecreateRender(unsigned char renderFlag)
{
    if (int(renderFlag) == m_renderFlag)
        return GetRender();
    DestroyRender();
    m_renderFlag = renderFlag;
    m_mode = renderFlag ? kRenderFill : kRenderFit;
    return GetRender();
}

bool CVideoView_qt::setRenderMode(int mode)
{
    if (!m_sink || mode < kRenderFit || mode > kRenderStretch)
        return false;
    m_mode = mode;
    update();
    return true;
}

void CVideoView_qt::RefreshRender()
{
    if (m_sink)
        repaint();
}

void CVideoView_qt::DestroyRender()
{
    if (!m_sink)
        return;
    FrameSink* sink = m_sink;
    m_sink = nullptr;
    delete sink;
    QMutexLocker lock(&m_pictureMutex);
    m_picture = QImage();
    m_frames = 0;
}

quint64 CVideoView_qt::framesReceived() const
{
    QMutexLocker lock(&m_pictureMutex);
    return m_frames;
}

QImage CVideoView_qt::lastPicture() const
{
    QMutexLocker lock(&m_pictureMutex);
    return m_picture.copy();
}

void CVideoView_qt::takeFrame(const VideoFrame& frame)
{
    {
        QMutexLocker lock(&m_pictureMutex);
        if (!convertI420ToImage(frame, m_picture))
            return;
        ++m_frames;
    }
    // update() posts the repaint; from another thread it has to be queued to the widget's own.
    QMetaObject::invokeMethod(this, "update", Qt::AutoConnection);
}

void CVideoView_qt::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QImage picture;
    {
        QMutexLocker lock(&m_pictureMutex);
        picture = m_picture;
    }
    if (picture.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF area(rect());
    if (m_mode == kRenderStretch) {
        p.drawImage(area, picture);
        return;
    }
    const double sx = area.width() / picture.width(), sy = area.height() / picture.height();
    const double scale = m_mode == kRenderFill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF shown(picture.width() * scale, picture.height() * scale);
    const QRectF target(area.center().x() - shown.width() / 2, area.center().y() - shown.height() / 2, shown.width(),
                        shown.height());
    p.setClipRect(area);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture);
}

void CVideoView_qt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_sink)
        update();
}

void CVideoView_qt::mousePressEvent(QMouseEvent* event)
{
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
