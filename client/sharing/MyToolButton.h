#pragma once
// A thumbnail button of the share picker: a double-click with the left button starts the share
// of what it shows, so the button reports that double-click with itself.
#include <QMetaType>
#include <QToolButton>

class MyToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit MyToolButton(QWidget* parent = nullptr);

signals:
    void doubleClicked(MyToolButton* button);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

Q_DECLARE_METATYPE(MyToolButton*)
