// The share picker's thumbnail button; its signal may also be queued, so its type is known to
// the meta-type system.
#include "MyToolButton.h"

#include <QMouseEvent>
#include <QPointer>

MyToolButton::MyToolButton(QWidget* parent)
    : QToolButton(parent)
{
    qRegisterMetaType<MyToolButton*>("MyToolButton*");
}

void MyToolButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A receiver may destroy the button (a share empties the picker).
    QPointer<MyToolButton> self(this);
    if (event->button() == Qt::LeftButton)
        emit doubleClicked(this);
    if (self)
        QToolButton::mouseDoubleClickEvent(event);
}
