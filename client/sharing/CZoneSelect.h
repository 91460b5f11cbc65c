#pragma once
// A half-transparent window over one screen on which the user drags the rectangle to share;
// the rectangle is reported in the window's own coordinates while it is dragged.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

class QPushButton;

class CZoneSelect : public QWidget
{
    Q_OBJECT
public:
    // area: the screen rectangle to cover (it becomes the window's geometry).
    CZoneSelect(QRect area, QWidget* parent);
    ~CZoneSelect() override;

    // The confirm button that follows the cursor (a window of its own).
    QPushButton* confirmButton() const { return m_confirm.get(); }
    QRect selection() const { return m_selection; }

signals:
    void signal_selectZoneOk(bool);
    // Left, top, width and height of the selection, in the window's coordinates.
    void signal_selectZonePos(float x, float y, float w, float h);

public slots:
    // Clears the selection, hides the confirm button and reports the end of the selection.
    void slot_selectZoneConfirm(bool);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QRect m_area;
    QRect m_selection;
    QPoint m_pressPoint;
    std::unique_ptr<QPushButton> m_confirm;
    QColor m_fill{"#616F76"};
    // Without a compositing manager the half-transparent window would hide the screen behind
    // black: the screen is then photographed as the window opens and painted as its background.
    QImage m_backdrop;
};
