// Region selection for a screen share. The window itself is only half opaque, so the filled
// selection reads as a lighter patch over the desktop it will share.
#include "CZoneSelect.h"

#include "AppUtils.h"
#include "LogLine.h"
#include "ShareCapture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace {
constexpr Qt::WindowFlags kOverlayFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
constexpr qreal kOverlayOpacity = 0.5;
}  // namespace

CZoneSelect::CZoneSelect(QRect area, QWidget* parent)
    : QWidget(parent)
    , m_area(area)
    , m_confirm(std::make_unique<QPushButton>())
{
    setWindowFlags(kOverlayFlags);
    // Window lists show a frameless window by its title; the confirm button is one of its own.
    setWindowTitle(getStringVar("ovk3.window.zone_select"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(kOverlayOpacity);
    setGeometry(m_area);

    m_confirm->setObjectName("pushButton_select_ok");
    m_confirm->setWindowFlags(kOverlayFlags);
    m_confirm->setWindowTitle(windowTitle());
    m_confirm->setText(QString::fromUtf8("确认"));
    m_confirm->hide();
    connect(m_confirm.get(), &QPushButton::clicked, this, &CZoneSelect::slot_selectZoneConfirm);
    LOG_LINE << "CZoneSelect::CZoneSelect";
}

CZoneSelect::~CZoneSelect() = default;

void CZoneSelect::slot_selectZoneConfirm(bool flag)
{
    m_selection = QRect();
    m_confirm->hide();
    update();
    emit signal_selectZoneOk(flag);
}

void CZoneSelect::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPoint = event->pos();
    m_selection = QRect(m_pressPoint, QSize(0, 0));  // null until the first move
    emit signal_selectZonePos(float(m_pressPoint.x()), float(m_pressPoint.y()), 0.f, 0.f);
    m_confirm->show();
    update();
}

void CZoneSelect::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_selection.setBottomRight(event->pos());
    m_confirm->move(event->pos() - QPoint(m_confirm->width(), m_confirm->height()));
    emit signal_selectZonePos(float(m_selection.left()), float(m_selection.top()), float(m_selection.width()),
                              float(m_selection.height()));
    update();
}

void CZoneSelect::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        update();
}

void CZoneSelect::keyPressEvent(QKeyEvent* event)
{
    // Key_Enter is the keypad's Enter; the main Enter key is Key_Return.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter) {
        slot_selectZoneConfirm(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CZoneSelect::showEvent(QShowEvent* event)
{
    // Sent before the window is mapped, so the photograph holds the screen without it.
    m_backdrop = sharecapture::compositingActive() ? QImage() : sharecapture::grabDesktop(-1, m_area);
    QWidget::showEvent(event);
    // A tool window is not always given the keyboard by the window manager; Escape and Enter
    // must reach it.
    activateWindow();
}

void CZoneSelect::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, m_backdrop);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (m_selection.isNull())
        return;
    painter.setPen(Qt::NoPen);
    QColor fill = m_fill;
    // The window's own opacity halves the fill where a compositor blends it; over the
    // photograph the fill is blended here instead.
    fill.setAlpha(m_backdrop.isNull() ? 255 : 128);
    painter.setBrush(fill);
    painter.drawRect(m_selection);
}
