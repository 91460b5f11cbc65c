#pragma once
// Moves a frameless dialog by a drag with the left button anywhere on it.
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

class DialogDrag
{
public:
    void press(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_origin = event->globalPos();
        m_dragging = true;
    }
    void move(QWidget* dialog, QMouseEvent* event)
    {
        if (!m_dragging)
            return;
        dialog->move(dialog->pos() + (event->globalPos() - m_origin));
        m_origin = event->globalPos();
    }
    void release() { m_dragging = false; }

private:
    bool m_dragging = false;
    QPoint m_origin;
};
