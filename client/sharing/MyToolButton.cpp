// The share picker's thumbnail button; its signal may also be queued, so its type is known to
// the meta-type system.
#include "MyToolButton.h"

#include <QMouseEvent>

MyToolButton::MyToolButton(QWidget* parent)
    : QToolButton(parent)
{
    qRegisterMetaType<MyToolButton*>("MyToolButton*");
}

void MyToolButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked(this);
    QToolButton::mouseDoubleClickEvent(event);
}
